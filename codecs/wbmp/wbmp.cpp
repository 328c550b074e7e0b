// The WBMP codec's registration (no recogniser: the format has no signature).
#include "codecs/wbmp/wbmp.h"

#include "codecs/rscodec.h"
#include "meta/rsfileformats.h"

void RSRegisterWBMPCodec()
{
    RSRegisterCodec(ioWBMP, {.Read = WBMPRead, .Write = WBMPWrite, .Recognise = {}, .FrameCount = {}});
}
