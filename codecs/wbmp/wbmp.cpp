// The WBMP codec's registration: nothing is built yet.
#include "codecs/wbmp/wbmp.h"

#include "codecs/rscodec.h"
#include "meta/rsfileformats.h"

void RSRegisterWBMPCodec()
{
    RSRegisterCodec(ioWBMP, {.Read = {}, .Write = {}, .Recognise = {}, .FrameCount = {}});
}
