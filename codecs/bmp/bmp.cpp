// The BMP codec's recogniser and registration.
#include "codecs/bmp/bmp.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

bool BMPRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    // The low byte comes first, so 0x4D42 is 0x42 'B' followed by 0x4D 'M'; nothing after these
    // two bytes is tested.
    return RSGetLE16(RSPeek<2>(stream, keep.Start()).data()) == 0x4D42;
}

void RSRegisterBMPCodec()
{
    RSRegisterCodec(ioBMP, {.Read = BMPRead, .Write = BMPWrite, .Recognise = BMPRecognise, .FrameCount = {}});
}
