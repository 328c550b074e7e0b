// GIF animations on the rastrum command line.
#include "tools/rscligif.h"

#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "io/rsmultibitmap.h"
#include "meta/rsioparams.h"
#include "tools/rsclipicture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rastrumcli {

bool GIFTimes(TRSStream& stream, std::vector<int32_t>& delays, int32_t& loop)
{
    return GIFFrameTimes(stream, delays, loop);
}

// Builds a fragment that opens with a comma because PrintText appends it straight after the frame
// count. A negative loop count adds nothing, so a GIF without one shows its delays alone.
std::string GIFTimesText(const std::vector<int32_t>& delays, int32_t loop)
{
    std::string text = ", delays";
    // GIF delays count hundredths of a second, so a stored 10 becomes 100 ms.
    for (size_t i = 0; i < delays.size(); ++i) text += (i ? ", " : " ") + std::to_string(delays[i] * 10);
    text += " ms";
    if (loop == 0) text += ", looping for ever";
    if (loop > 0) text += ", looping " + std::to_string(loop) + (loop == 1 ? " time" : " times");
    return text;
}

std::string GIFTimesJson(const std::vector<int32_t>& delays, int32_t loop)
{
    // Opens with a comma as well: PrintJson places the fragment behind "frames", inside an object
    // that is still open.
    std::string text = ", \"delays_ms\": [";
    for (size_t i = 0; i < delays.size(); ++i) text += (i ? ", " : "") + std::to_string(delays[i] * 10);
    // A loop of 0 stays 0 and means for ever; null is kept for a GIF that has no loop count.
    return text + "], \"loop\": " + (loop < 0 ? std::string("null") : std::to_string(loop));
}

bool IsAnimatedGIF(const TFileSpec& input, std::unique_ptr<TRSMemoryStream>& data)
{
    if (input.IsStd()) {
        // Standard input can be read only once, so its bytes are held here. An animation leaves
        // them in data for ConvertAnimatedGIF; anything else goes back through
        // UnreadStandardInput.
        data = std::make_unique<TRSMemoryStream>(ReadStandardInput());
        if (GIFRecognise(*data) && GIFFrameCount(*data) > 1) return true;
        UnreadStandardInput(data->TakeData());
        data.reset();
        return false;
    }
    try {
        TRSFileStream file(input.Name, TRSFileMode::OpenRead);
        TRSBufferedReadStream in(file);
        return GIFRecognise(in) && GIFFrameCount(in) > 1;
    } catch (const std::exception&) {
        // A file that cannot be opened or parsed counts as no animation. RunOne then goes on to
        // its ordinary load of the same input.
        return false;
    }
}

namespace {

// Every frame as stored, with its parameters, into the container.
void ReadFrames(TRSStream& in, const TFileSpec& input, TRSMultiBitmap& frames, TProgressBar& bar)
{
    // At least 1, since the progress percentage below divides by it.
    const int32_t count = std::max(GIFFrameCount(in), 1);
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = true;
    GIFReadFrames(in, settings, request, false, [&](TRSBitmap& frame, TIOParams& params) {
        const int32_t k = frames.AppendImage(frame);
        frames.ImageParams(k) = params;
        // With 4 frames the first shows 25 and the last 100.
        bar.Show("reading", (k + 1) * 100 / count);
        return !Interrupted();
    });
    bar.Clear();
    // Tested before the abort check, so that stopping the read by a signal is not reported as a
    // damaged file.
    if (Interrupted()) throw TInterrupted{};
    if (progress.Aborted() || frames.Count() == 0) throw TFileError{input.Shown(), "damaged GIF file"};
}

// Chooses between the bytes held from standard input and the named file, and turns stream and
// codec errors into TFileError. TInterrupted is not an ERSException and passes through.
void ReadFrames(const TFileSpec& input, TRSStream* data, TRSMultiBitmap& frames, TProgressBar& bar)
{
    try {
        if (data) {
            // IsAnimatedGIF has already read from this stream, so it is rewound first.
            data->SetPosition(0);
            return ReadFrames(*data, input, frames, bar);
        }
        TRSFileStream file(input.Name, TRSFileMode::OpenRead);
        TRSBufferedReadStream in(file);
        ReadFrames(in, input, frames, bar);
    } catch (const ERSException& e) {
        throw TFileError{input.Shown(), e.what()};
    }
}

// The frames of the container as one animation.
bool WriteFrames(TRSMultiBitmap& frames, TRSStream& out, TProgressBar& bar)
{
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TRSGIFWriter writer(out, request);
    for (int32_t k = 0; k < frames.Count() && !Interrupted(); ++k) {
        std::shared_ptr<TRSBitmap> frame = frames.GetBitmap(k);
        const bool ok = frame && writer.Add(*frame, frames.ImageParams(k));
        // Released before the result is tested, so a frame that failed is let go too.
        frames.ReleaseBitmap(k, false);
        if (!ok) return false;
        bar.Show("writing", (k + 1) * 100 / frames.Count());
    }
    bar.Clear();
    // The loop also ends early on a signal; raising here keeps a partial animation from being
    // finished and returned as a success.
    if (Interrupted()) throw TInterrupted{};
    return writer.Finish();
}

// Writes the file beside its final name (the file a link names) and renames
// it over that when complete, with the permissions of the file it replaces.
void WriteFile(TRSMultiBitmap& frames, const std::string& name, TProgressBar& bar)
{
    std::error_code ec;
    fs::path target = fs::absolute(name);
    // Without this the rename would replace the link itself and leave the file it points to
    // unchanged.
    if (fs::is_symlink(target, ec)) target = fs::canonical(target, ec);
    // The temporary file sits in the target's own folder because rename works only within one file
    // system. For "out.gif" the pattern is ".out.gif.XXXXXX", and mkstemp overwrites the X's in
    // place.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw TFileError{name, std::strerror(errno)};
    struct stat st { };
    // The umask can be read only by setting it, so it is zeroed for a moment and put back at once.
    // It is needed because mkstemp creates the file for its owner alone, while a new output should
    // get the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~mask);
    ::close(fd);
    bool ok = false;
    try {
        TRSFileStream file(pattern, TRSFileMode::OpenReadWrite);
        TRSBufferedWriteStream out(file);
        ok = WriteFrames(frames, out, bar);
        // Flushed inside the try, so an error in the last buffered bytes also removes the
        // temporary file.
        out.Flush();
    } catch (...) {
        ::unlink(pattern.c_str());
        throw;
    }
    // The rename is not attempted when the writer failed, which leaves an existing target as it
    // was.
    if (!ok || ::rename(pattern.c_str(), target.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const int err = errno;
        ::unlink(pattern.c_str());
        throw TFileError{name, ok ? std::strerror(err) : "the GIF writer failed"};
    }
}

} // namespace

void ConvertAnimatedGIF(const TFileSpec& input, TRSStream* data, const TFileSpec& output, TProgressBar& bar)
{
    std::error_code ec;
    // The error code overload yields false instead of throwing when the output does not exist yet.
    if (!output.IsStd() && !input.IsStd() && fs::equivalent(input.Name, output.Name, ec))
        throw TFileError{output.Name, "is the input itself; write to another name or folder"};
    TRSMultiBitmap frames;
    ReadFrames(input, data, frames, bar);
    if (!output.IsStd()) return WriteFile(frames, output.Name, bar);
    TRSMemoryStream bytes;
    if (!WriteFrames(frames, bytes, bar)) throw TFileError{"(standard output)", "the GIF writer failed"};
    const size_t n = bytes.Data().size();
    // Output is buffered, so a full disk or closed pipe may show only at the flush; both results
    // are checked.
    if (std::fwrite(bytes.Memory(), 1, n, stdout) != n || std::fflush(stdout) != 0)
        throw TFileError{"(standard output)", std::strerror(errno)};
}

} // namespace rastrumcli
