// The PCX codec's recogniser and registration.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "meta/rsfileformats.h"

bool PCXRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    const auto h = RSPeek<2>(stream, keep.Start());
    // The version byte is unsigned, so one comparison covers 0 to 5.
    return h[0] == 0x0A && h[1] <= 5;
}

void RSRegisterPCXCodec()
{
    // FrameCount stays empty here; DCX registers a page counter.
    RSRegisterCodec(ioPCX, {.Read = PCXRead, .Write = PCXWrite, .Recognise = PCXRecognise, .FrameCount = {}});
}
