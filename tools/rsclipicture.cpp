// Reading and writing pictures for the rastrum command line.
#include "tools/rsclipicture.h"

#include "codecs/rscodec.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rsdetect.h"
#include "tools/rsclikeep.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rastrumcli {

void InitToolSettings()
{
    // The reference leads to settings shared by the whole process, so this has to run before the
    // reads and writes that are to follow them.
    TRSGlobalSettings& s = RSGlobalSettings();
    s.SetEnableCMS(false);
    s.SetDefaultDpiX(1);
    s.SetDefaultDpiY(1);
    s.SetAutoSetBitDepth(false);
}

namespace {

// A signal handler may portably write only a type such as this one; volatile makes the polling
// code read it afresh.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int signal)
{
    gInterrupted = 1;
    // Restoring the default action lets a second signal end the process at once, even if no codec
    // is polling at that moment.
    std::signal(signal, SIG_DFL);
}

} // namespace

void CatchInterrupts()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted()
{
    return gInterrupted != 0;
}

std::string FormatName(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row ? row->FullName : std::string();
}

bool CanRead(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    if (!row || !row->ReadFunction) return false;
    // An internal format needs a registered codec besides the function in its row; for other
    // formats the function suffices.
    const TRSCodecEntry* codec = row->Internal ? RSGetCodec(fileType) : nullptr;
    return !row->Internal || (codec && codec->Read);
}

bool CanWrite(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    if (!row || !row->WriteFunction) return false;
    const TRSCodecEntry* codec = row->Internal ? RSGetCodec(fileType) : nullptr;
    return !row->Internal || (codec && codec->Write);
}

std::string ReadFailure(int32_t t)
{
    // The tests go from the general to the particular: no format found, a format without a reader
    // here, and last a reader that refused the file.
    if (t == 0) return "not a picture in a known format";
    if (!CanRead(t)) return FormatName(t) + " files cannot be read by this build";
    return "damaged or unsupported " + FormatName(t) + " file";
}

namespace {

// The optional tells input that was put back but is empty from no input put back at all.
std::optional<std::vector<uint8_t>> gUnreadInput;

} // namespace

void UnreadStandardInput(std::vector<uint8_t> data)
{
    // Only one block is held: a second call before the next read replaces the first.
    gUnreadInput = std::move(data);
}

std::vector<uint8_t> ReadStandardInput()
{
    if (gUnreadInput) {
        // The block is handed out once. After the reset, the next call reads the descriptor
        // itself.
        std::vector<uint8_t> data = std::move(*gUnreadInput);
        gUnreadInput.reset();
        return data;
    }
    std::vector<uint8_t> data;
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A read broken off by a signal has delivered nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            throw TFileError{"(standard input)", std::strerror(errno)};
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

namespace {

// Fails with the system's reason when a file cannot be opened for reading.
void CheckReadable(const std::string& file)
{
    // A file that cannot be opened is reported with the system's reason,
    // whatever its format.
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw TFileError{file, std::strerror(errno)};
    struct stat st { };
    // Opening a directory for reading succeeds on POSIX systems, so it needs a test of its own.
    // The error is thrown only after the descriptor is closed.
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (directory) throw TFileError{file, std::strerror(EISDIR)};
}

// Shows an operation's progress on the bar while it lives.
class TProgressScope {
public:
    TProgressScope(TRastrumIO& io, TProgressBar& bar, const char* stage) : FIO(io), FBar(bar)
    {
        // The codecs poll Aborting between rows: an interrupt stops them there.
        io.OnProgress = [&io, &bar, stage](void*, int32_t percent) {
            // The callback runs in the thread of the codec's work, so the flag set by the signal
            // handler becomes an abort request here, outside the handler.
            if (Interrupted()) io.SetAborting(true);
            bar.Show(stage, percent);
        };
    }
    ~TProgressScope()
    {
        // The callback holds references to io and bar, so it must not stay behind when the scope
        // ends, by an exception or otherwise.
        FIO.OnProgress = nullptr;
        FBar.Clear();
    }
    // The destructor of a copy would remove the callback while the first scope still needs it.
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TRastrumIO& FIO;
    TProgressBar& FBar;
};

} // namespace

void ReadInput(const TFileSpec& input, std::unique_ptr<TRSMemoryStream>& data,
    const std::function<bool(TRSMemoryStream&)>& fromStream, const std::function<bool(const std::string&)>& fromFile)
{
    bool ok;
    try {
        if (input.IsStd()) {
            // The caller owns the buffer. It stays null for a named file, which is how later steps
            // tell the two kinds of input apart.
            data = std::make_unique<TRSMemoryStream>(ReadStandardInput());
            ok = fromStream(*data);
        } else {
            CheckReadable(input.Name);
            ok = fromFile(input.Name);
        }
    } catch (const TFileError&) {
        // This error already names the file and the reason, so it passes on unchanged.
        throw;
    } catch (const std::exception& e) {
        throw TFileError{input.Shown(), e.what()};
    }
    if (!ok) {
        // The readers returned false without a reason. The type given by the user, or else the one
        // found from the content, selects the message.
        int32_t t = input.Type;
        if (t == 0) t = data ? FindStreamFormat(*data) : FindFileFormat(input.Name, ffContentOnly);
        throw TFileError{input.Shown(), ReadFailure(t)};
    }
}

TRSJpegQuality EstimateJpegQuality(const std::string& file, TRSMemoryStream* data)
{
    try {
        if (data) {
            // The picture was read from this same stream before, so the estimate has to start over
            // from the beginning.
            data->SetPosition(0);
            return RSJpegEstimateQuality(*data);
        }
        TRSFileStream stream(file, TRSFileMode::OpenRead);
        return RSJpegEstimateQuality(stream);
    } catch (const std::exception&) {
        return {};
    }
}

TPicture::TPicture() : FBitmap(std::make_unique<TRSBitmap>()), FIO(std::make_unique<TRastrumIO>())
{
    // FIO works on the bitmap that FBitmap owns, so replacing that object would require attaching
    // the new one.
    FIO->SetAttachedBitmap(FBitmap.get());
}

void TPicture::Load(const TFileSpec& input, int32_t index, TProgressBar& bar)
{
    TRastrumIO& io = *FIO;
    // A reference, not a copy: the options set here steer the load, and afterwards the same object
    // holds what the reader found.
    TIOParams& p = io.Params();
    io.SetNativePixelFormat(true);
    p.BMP_HandleTransparency = true;
    // The orientation is applied (or not) by the caller, for every format alike.
    p.SetEnableAdjustOrientation(false);
    p.SetImageIndex(index);
    std::unique_ptr<TRSMemoryStream> data;
    {
        TProgressScope progress(io, bar, "reading");
        ReadInput(
            input, data, [&](TRSMemoryStream& s) { return io.LoadFromStream(s, input.Type); },
            [&](const std::string& name) {
                return input.Type ? io.LoadFromFileFormat(name, input.Type) : io.LoadFromFile(name, true);
            });
    }
    // Tested before any result is used, since an interrupted read may have left half a picture.
    if (Interrupted()) throw TInterrupted{};
    // Recorded now because PrepareSave later changes BitsPerSample in the same parameters, while
    // ReadLosses needs the file's own depth.
    FSourceType = p.FileType;
    FSourceBits = p.BitsPerSample;
    FSourceFrames = std::max(1, p.ImageCount());
    // Frames count from 0, so index 3 of a 3-frame file is refused and 2 is the last valid one. A
    // reader that reports no count is not checked.
    if (index > 0 && p.ImageCount() > 0 && index >= p.ImageCount())
        throw TFileError{input.Shown(),
            "has no frame " + std::to_string(index) + " (" + std::to_string(p.ImageCount()) +
                (p.ImageCount() == 1 ? " frame)" : " frames)")};
    if (FSourceType == ioJPEG) FSourceQuality = EstimateJpegQuality(input.Name, data.get());
    // A plane that is opaque everywhere says nothing: formats without alpha lose nothing.
    FBitmap->HasAlphaChannel(true);
    if (!RestoreFileKind(*FBitmap, p)) throw TFileError{input.Shown(), "not enough memory to read it"};
}

void TPicture::Save(const TFileSpec& output, int32_t type, TProgressBar& bar)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(type);
    const std::string shown = output.IsStd() ? "(standard output)" : output.Name;
    if (!row || !row->WriteFunction)
        throw TFileError{shown, (row ? row->FullName : "this") + std::string(" format cannot be written")};
    // Separate from the test above so that the message can tell a format without any writer from
    // one whose codec is not in this build.
    if (!CanWrite(type)) throw TFileError{shown, row->FullName + " files cannot be written by this build"};
    TRastrumIO& io = *FIO;
    // Standard output is filled from memory only after the writer has finished, so a failed or
    // interrupted save sends no bytes.
    TRSMemoryStream data;
    try {
        TProgressScope progress(io, bar, "writing");
        if (output.IsStd())
            io.SaveToStream(data, type);
        else
            io.SaveToFile(output.Name, type);
    } catch (const std::exception& e) {
        // Stopping a writer may surface as an exception, so an interrupt is looked for before the
        // error is reported as a failure.
        if (Interrupted()) throw TInterrupted{};
        throw TFileError{shown, e.what()};
    }
    if (Interrupted()) throw TInterrupted{};
    // With interrupts ruled out just before, an abort that is still set comes from the writer
    // itself.
    if (io.Aborting()) throw TFileError{shown, "the " + row->FullName + " writer failed"};
    if (!output.IsStd()) return;
    const uint8_t* p = data.Memory();
    size_t left = data.Data().size();
    while (left > 0) {
        // A pipe may take fewer bytes than offered: with 100 left and 60 taken, the next round
        // starts 60 further on and offers 40.
        const ssize_t n = ::write(1, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw TFileError{shown, std::strerror(errno)};
        }
        p += n;
        left -= size_t(n);
    }
}

} // namespace rastrumcli
