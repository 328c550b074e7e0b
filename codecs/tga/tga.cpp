// The TGA codec's recogniser and registration.
#include "codecs/tga/tga.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

// TGA files open with no signature, so the 18-byte header is judged by whether its fields are
// plausible. The peek leaves the stream where it stood, ready for the reader that follows.
bool RSIsTGAStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<18>(s, keep.Start());
    const uint8_t type = h[2], depth = h[16];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && h[1] < 2 && RSGetLE16(h.data() + 12) != 0 && RSGetLE16(h.data() + 14) != 0;
}

void RSRegisterTGACodec()
{
    // A TGA file holds one picture, so no frame counter is given.
    RSRegisterCodec(ioTGA, {.Read = TGARead, .Write = TGAWrite, .Recognise = RSIsTGAStream, .FrameCount = {}});
}
