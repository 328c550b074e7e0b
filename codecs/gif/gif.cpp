// The GIF codec's recogniser, frame counter and registration.
#include "codecs/gif/gif.h"
#include "codecs/gif/gifformat.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"

namespace {

// The map of the file at the stream position, which is left as found.
bool MapAt(TRSStream& stream, rsgif::TFile& file)
{
    const int64_t start = stream.Position();
    bool ok;
    {
        // The inner block destroys the reader before the position is restored, so nothing its
        // destructor does to the stream can undo the seek.
        rsgif::TInput in(stream);
        ok = rsgif::ScanFile(in, file);
    }
    stream.SetPosition(start);
    return ok;
}

} // namespace

bool GIFRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    // Only the three letters are compared; the version digits after them are not checked.
    const auto h = RSPeek<3>(stream, keep.Start());
    return h[0] == 'G' && h[1] == 'I' && h[2] == 'F';
}

int32_t GIFFrameCount(TRSStream& stream)
{
    rsgif::TFile file;
    // The result is ignored, so a file whose scan fails still counts the frames gathered.
    MapAt(stream, file);
    return int32_t(file.Frames.size());
}

bool GIFFrameTimes(TRSStream& stream, std::vector<int32_t>& delays, int32_t& loopCount)
{
    rsgif::TFile file;
    const bool ok = MapAt(stream, file);
    // Both outputs are filled even when the scan fails, so callers must check the result.
    delays.clear();
    for (const rsgif::TFrame& f : file.Frames) delays.push_back(f.Delay());
    loopCount = file.LoopCount;
    return ok;
}

void RSRegisterGIFCodec()
{
    RSRegisterCodec(
        ioGIF, {.Read = GIFRead, .Write = GIFWrite, .Recognise = GIFRecognise, .FrameCount = GIFFrameCount});
}
