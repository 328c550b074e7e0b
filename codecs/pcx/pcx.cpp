// The PCX codec's recogniser and registration.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "meta/rsfileformats.h"

bool PCXRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    const std::vector<uint8_t> h = RSPeekAt(stream, keep.Start(), 0, 2);
    return h[0] == 0x0A && h[1] <= 5;
}

void RSRegisterPCXCodec()
{
    RSRegisterCodec(ioPCX, {.Read = {}, .Write = {}, .Recognise = PCXRecognise, .FrameCount = {}});
}
