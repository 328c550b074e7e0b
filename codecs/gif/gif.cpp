// The GIF codec's recogniser, frame counter and registration.
#include "codecs/gif/gif.h"
#include "codecs/gif/gifformat.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"

bool GIFRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    const auto h = RSPeek<3>(stream, keep.Start());
    return h[0] == 'G' && h[1] == 'I' && h[2] == 'F';
}

int32_t GIFFrameCount(TRSStream& stream)
{
    const int64_t start = stream.Position();
    rsgif::TFile file;
    {
        rsgif::TInput in(stream);
        rsgif::ScanFile(in, file);
    }
    stream.SetPosition(start);
    return int32_t(file.Frames.size());
}

void RSRegisterGIFCodec()
{
    RSRegisterCodec(
        ioGIF, {.Read = GIFRead, .Write = GIFWrite, .Recognise = GIFRecognise, .FrameCount = GIFFrameCount});
}
