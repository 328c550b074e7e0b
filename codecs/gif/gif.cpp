// The GIF codec's recogniser and registration.
#include "codecs/gif/gif.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "meta/rsfileformats.h"

bool GIFRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    const auto h = RSPeek<3>(stream, keep.Start());
    return h[0] == 'G' && h[1] == 'I' && h[2] == 'F';
}

void RSRegisterGIFCodec()
{
    RSRegisterCodec(ioGIF, {.Read = {}, .Write = {}, .Recognise = GIFRecognise, .FrameCount = {}});
}
