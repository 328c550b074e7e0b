// Load and save dispatch.
#include "io/rastrumio.h"

#include "core/pixels/rsbitmap.h"
#include "core/stream/rsbufstream.h"
#include "meta/rsioparams.h"
#include "core/render/rsbitmapresample.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "core/base/rstext.h"
#include "core/base/rsbytes.h"
#include "io/rsdownload.h"
#include "io/rsiolayers.h"
#include "io/rsmultibitmap.h"
#include "codecs/tiff/tiff.h"
#include "meta/rsiosettings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool HasStreamHeader(int32_t fileType)
{
    return RSStreamHeaderMagic(fileType) != nullptr;
}

// Formats whose writers take only rs24RGB or rs1g pictures.
bool SavesAs24(int32_t fileType)
{
    return fileType == ioGIF || fileType == ioPCX || fileType == ioJPEG || fileType == ioDCX || fileType == ioTGA ||
        fileType == ioICO;
}

std::string Utf8(const std::u16string& s)
{
    return RSUtf16ToUtf8(s);
}
std::u16string Utf16(const std::string& s)
{
    return RSUtf8ToUtf16(s);
}

// Removes a file, ignoring errors (the temporary file of a failed save).
void RemoveQuietly(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(path), ec);
}

} // namespace

// The load a background thread is running (see FGeneration).
thread_local uint64_t t_generation = 0;

// The record of one background operation, owned by FThreads. The thread fills in Id itself and
// sets Done as its last act, both under FThreadsLock; ReapThreads joins and frees a record only
// once Done is set.
struct TRastrumIO::TRSIOThread {
    std::thread Thread;
    std::thread::id Id;
    bool Done = false;
};

// ------------------------------------------------------------------ lifetime

namespace {

// A reset parameter record of an I/O object takes the size of its picture.
// Background threads never ask (they must not touch a view).
void InstallSizeHook()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIOParams::IOOwnerSizeHook = [](TRastrumIO* io, int32_t& width, int32_t& height) {
            if (!io || io->IsIOThread()) return false;
            TRSBitmap* bitmap = io->Bitmap();
            if (!bitmap) return false;
            width = bitmap->Width();
            height = bitmap->Height();
            return true;
        };
    });
}

} // namespace

TRastrumIO::TRastrumIO() : FTarget(new TRSBitmap), FOwnsTarget(true)
{
    // The hook is in place before the first parameter record exists, and FTarget is already set by
    // the initializer list, so a reset of FParams finds a picture to measure.
    InstallSizeHook();
    FParams = std::make_unique<TIOParams>(this);
}

TRastrumIO::~TRastrumIO()
{
    // Background operations are told to stop: their results would have nowhere to go.
    WaitThreads(true);
    // Tasks already posted to the view hold only a weak reference to this token. Once it is gone
    // they return without running, so none of them reaches the destroyed object.
    FToken.reset();
    FView = nullptr;
    if (FOwnsTarget) delete FTarget;
}

// ---------------------------------------------------------------- attachment

void TRastrumIO::SetAttachedRastrum(TRSIOView* view)
{
    if (view == FView) return;
    WaitThreads(true);
    ++FGeneration; // a picture still on its way belongs to the old attachment
    // WaitThreads(true) raised the flag, also when nothing was running; it is lowered here so that
    // the new attachment does not start out as aborted.
    SetAborting(false);
    FView = view;
    if (!view) {
        if (!FOwnsTarget) {
            FTarget = new TRSBitmap;
            FOwnsTarget = true;
        }
        return;
    }
    // A bitmap is freed only when this object made it; one given to SetAttachedBitmap belongs to
    // the caller. While a view is attached FTarget stays null, because Bitmap() asks the view for
    // its current picture each time.
    if (FOwnsTarget) delete FTarget;
    FTarget = nullptr;
    FOwnsTarget = false;
}

void TRastrumIO::SetAttachedBitmap(TRSBitmap* bitmap)
{
    if (!bitmap) {
        // A null bitmap means going back to a picture of its own. With a view attached, or with an
        // own picture already in place, there is nothing to change.
        if (FView || FOwnsTarget) return;
        FTarget = new TRSBitmap;
        FOwnsTarget = true;
        return;
    }
    // Attaching the current target again has to stop here: if this object owns it, the code below
    // would delete it and then keep the pointer to it.
    if (bitmap == FTarget) return;
    WaitThreads(true);
    ++FGeneration;
    SetAborting(false);
    FView = nullptr;
    if (FOwnsTarget) delete FTarget;
    FTarget = bitmap;
    FOwnsTarget = false;
}

TRSBitmap* TRastrumIO::Bitmap()
{
    return FView ? FView->CurrentBitmap() : FTarget;
}

// Without a view, the record carried by the bitmap itself wins over FParams; with a view it is
// FParams. The reference can therefore name another record after a change of attachment, so it
// should not be kept across one.
TIOParams& TRastrumIO::Params()
{
    if (!FView && FTarget && FTarget->IOParams()) return *FTarget->IOParams();
    return *FParams;
}

TColor TRastrumIO::Background() const
{
    return FView ? FView->Background() : FBackground;
}

void TRastrumIO::SetBackground(TColor color)
{
    if (FView)
        FView->SetBackground(color);
    else
        FBackground = color;
}

bool TRastrumIO::NativePixelFormat()
{
    return Params().IsNativePixelFormat;
}
void TRastrumIO::SetNativePixelFormat(bool value)
{
    Params().IsNativePixelFormat = value;
}

// ------------------------------------------------------------------- threads

int32_t TRastrumIO::ThreadCount()
{
    std::lock_guard<std::mutex> lock(FThreadsLock);
    return FRunning;
}

bool TRastrumIO::IsIOThread()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(FThreadsLock);
    // Finished threads are passed over, because the system may give the id of an ended thread to a
    // new one.
    for (const auto& t : FThreads)
        if (!t->Done && t->Id == self) return true;
    return false;
}

bool TRastrumIO::RunsSynchronously()
{
    // Work runs on the calling thread without a view, with FAsynchronous off, or when the caller
    // already is a background operation. The last case keeps a load made inside a job from
    // starting a second thread.
    return !FView || !FAsynchronous || IsIOThread();
}

void TRastrumIO::WaitThreads(bool abortFirst)
{
    // A background operation never waits for itself.
    if (IsIOThread()) return;
    {
        std::unique_lock<std::mutex> lock(FThreadsLock);
        // The stop request is repeated while waiting: a thread that was just
        // starting may have cleared the flag.
        for (;;) {
            if (abortFirst) SetAborting(true);
            if (FRunning == 0) break;
            // The wait gives up the lock, which the worker needs for its last step. It ends on
            // notify_all or after 10 ms, and then the stop request is repeated.
            FThreadsDone.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    ReapThreads();
}

void TRastrumIO::ReapThreads()
{
    // Finished records are moved out under the lock and joined after it is released, so
    // ThreadCount and IsIOThread in other threads do not wait for the joins. A worker calling this
    // never joins itself, since its own record is not Done yet.
    std::vector<std::unique_ptr<TRSIOThread>> done;
    {
        std::lock_guard<std::mutex> lock(FThreadsLock);
        auto it = std::stable_partition(
            FThreads.begin(), FThreads.end(), [](const std::unique_ptr<TRSIOThread>& t) { return !t->Done; });
        for (auto d = it; d != FThreads.end(); ++d) done.push_back(std::move(*d));
        FThreads.erase(it, FThreads.end());
    }
    for (auto& t : done)
        if (t->Thread.joinable()) t->Thread.join();
}

bool TRastrumIO::StartThread(std::function<void()> work)
{
    ReapThreads();
    // The lock is held until the record is in FThreads and counted. The new thread blocks on its
    // first step, writing Id, until then, so by the time work() runs IsIOThread recognizes it and
    // FRunning includes it.
    std::lock_guard<std::mutex> lock(FThreadsLock);
    auto t = std::make_unique<TRSIOThread>();
    TRSIOThread* raw = t.get();
    try {
        raw->Thread = std::thread([this, raw, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> l(FThreadsLock);
                raw->Id = std::this_thread::get_id();
            }
            try {
                work();
            } catch (...) {
                // Every failure on a background thread ends as Aborting.
                SetAborting(true);
                // The report of the end calls listeners, which may throw. An exception leaving the
                // thread function would terminate the program, so it stops here.
                try {
                    DoFinishWork();
                } catch (...) {
                }
            }
            std::lock_guard<std::mutex> l(FThreadsLock);
            // Done and FRunning change under one lock, so a count of zero means that every record
            // can be reaped. After this block the thread no longer uses the I/O object, and
            // WaitThreads still joins it before the destructor goes on.
            raw->Done = true;
            --FRunning;
            FThreadsDone.notify_all();
        });
    } catch (...) {
        // The system refused the thread. Nothing was counted or stored, and the caller reports the
        // end to listeners.
        SetAborting(true);
        return false;
    }
    ++FRunning;
    FThreads.push_back(std::move(t));
    return true;
}

// ---------------------------------------------------------- events and state

void TRastrumIO::PostOrRun(int32_t eventType, std::function<void()> task)
{
    // Only a background thread posts, and only to a view that can take posts. Otherwise the task
    // runs at once on the calling thread, which for a view without posting can be the background
    // thread itself.
    if (FView && FView->CanPost() && IsIOThread()) {
        std::weak_ptr<TToken> alive = FToken;
        FView->Post(eventType, [alive, task = std::move(task)] {
            if (alive.lock()) task();
        });
    } else {
        task();
    }
}

void TRastrumIO::DoProgress(void* sender, int32_t percent)
{
    if (!OnProgress) return;
    PostOrRun(RS_EVENT_PROGRESS, [this, sender, percent] {
        // The handler is tested again because a posted task runs later, when OnProgress may have
        // been cleared.
        if (OnProgress) OnProgress(sender, percent);
    });
}

void TRastrumIO::DoFinishWork()
{
    DoProgress(this, 100);
    // The state goes back to 0 in the same task as the handler and after it. Run on the GUI
    // thread, that also resets the state of the view, which SetIOStateValue leaves alone when
    // called from a background thread.
    PostOrRun(RS_EVENT_IOEND, [this] {
        if (OnFinishWork) OnFinishWork(this);
        SetIOStateValue(0);
    });
}

void TRastrumIO::SetIOStateValue(uint8_t state)
{
    // The values used here are 0 for idle, 1 for loading and 2 for saving. FIoState is set from
    // whatever thread calls; the view is told only outside background threads.
    FIoState = state;
    if (FView && !IsIOThread()) FView->SetIOState(state);
}

void TRastrumIO::FillProgress(TRSProgressRec& progress)
{
    progress.OnProgress = [this](void* sender, int32_t percent) { DoProgress(sender, percent); };
    progress.Sender = this;
    progress.IO = this;
    // The codec and this object share one flag. SetAborting(true) from another thread stops a
    // running codec, and a codec that aborts leaves Aborting() true, which is how the callers here
    // learn that it failed.
    progress.Aborting = &FAborting;
}

std::vector<std::string> TRastrumIO::Warnings() const
{
    std::lock_guard<std::mutex> lock(FWarningsLock);
    return FWarnings;
}

void TRastrumIO::SetWarnings(std::vector<std::string> warnings)
{
    std::lock_guard<std::mutex> lock(FWarningsLock);
    FWarnings = std::move(warnings);
}

void TRastrumIO::ApplyDefaultDpi(TIOParams& params)
{
    // A resolution of 0 or 1 counts as not given, and each axis is judged alone: 300 by 0 keeps
    // the 300 and takes the default only for Y.
    if (params.DpiX() < 2) params.SetDpiX(RSGlobalSettings().DefaultDpiX());
    if (params.DpiY() < 2) params.SetDpiY(RSGlobalSettings().DefaultDpiY());
}

void TRastrumIO::CheckTarget(bool saving)
{
    if (FView) {
        // On a background thread the checks were made before it started.
        if (IsIOThread()) return;
        // A load still running may be about to replace the picture, so it is waited for, not
        // stopped, before the view is asked for its bitmap.
        if (FView->AsyncLoading()) WaitThreads(false);
        if (!FView->CurrentBitmap()) FView->SelectLayer0();
        if (!FView->CurrentBitmap()) throw ERSException("Active layer does not contain a bitmap");
        return;
    }
    // An empty bitmap will do as the target of a load, but there is nothing in it to save.
    if (!FTarget || (saving && FTarget->IsEmpty())) throw ERSException("Bitmap is not valid");
}

// ------------------------------------------------------------------- loading

bool TRastrumIO::LoadFromFile(const std::string& fileName, bool checkUnknown)
{
    // The flag starts out as failed, so the end below that attempts nothing reports a failure. A
    // file load lowers it again once its file is open.
    SetAborting(true);
    if (RSIsURL(fileName)) return LoadFromURL(fileName);
    const int32_t t = RSExtractFileExt(fileName) == ".avi" ? ioAVI : FileNameToFileType(fileName);
    // With checkUnknown the typed load itself falls back to the format the
    // content names, also when it runs in the background; a load that was
    // started counts as success and is not retried.
    if (t != 0) return TypedLoad(fileName, checkUnknown ? -t : t);
    if (checkUnknown) {
        if (const int32_t d = FindFileFormat(fileName, ffContentOnly)) return TypedLoad(fileName, d);
    }
    // Nothing was attempted; listeners still see the end.
    DoFinishWork();
    return false;
}

bool TRastrumIO::LoadFromFileFormat(const std::string& fileName, int32_t fileType)
{
    if (fileType == 0) {
        // Nothing to load: failed, and listeners still see the end.
        SetAborting(true);
        DoFinishWork();
        return false;
    }
    return TypedLoad(fileName, std::abs(fileType));
}

bool TRastrumIO::LoadFromFileAuto(const std::string& fileName)
{
    return TypedLoad(fileName, FindFileFormat(fileName, ffFallbackToExtension));
}

bool TRastrumIO::TypedFileLoad(const std::string& fileName, int32_t fileType)
{
    return TypedLoad(fileName, fileType);
}

int32_t TRastrumIO::LoadFromFileTIFF(const std::string& fileName)
{
    if (!TypedLoad(fileName, ioTIFF)) return -1;
    // The result is the number of pages, and a TIFF that reports no count still has one. A failed
    // load is -1, so 0 is never returned.
    return std::max(Params().ImageCount(), 1);
}

int32_t TRastrumIO::LoadFromStreamTIFF(TRSStream& stream)
{
    if (!LoadFromStream(stream, ioTIFF)) return -1;
    return std::max(Params().ImageCount(), 1);
}

bool TRastrumIO::TypedStreamLoad(TRSStream& stream, int32_t fileType)
{
    return LoadFromStream(stream, fileType);
}

// fileType < 0: load as -fileType, and when that fails try the format the
// content names (the check-unknown retry of LoadFromFile).
bool TRastrumIO::TypedLoad(const std::string& fileName, int32_t fileType)
{
    if (!FView && !FTarget) return false;
    if (RSIsURL(fileName)) return LoadFromURL(fileName);
    const bool retry = fileType < 0;
    int32_t t = std::abs(fileType);
    if (t == 0) {
        t = FindFileFormat(fileName, ffContentOnly);
        if (t == 0) {
            SetAborting(true);
            DoFinishWork();
            return false;
        }
    }
    if (t != ioLayers) CheckTarget(false);
    if (t == ioSVG) {
        if (GetFileFormatInfo(ioSVGReader))
            t = ioSVGReader;
        else if (GetFileFormatInfo(ioSVGReaderAlt))
            t = ioSVGReaderAlt;
    }
    const TRSFileFormatInfo* row = GetFileFormatInfo(t);
    const TRSCodecEntry* codec = row && row->Internal ? RSGetCodec(t) : nullptr;
    const bool readable = row && (row->Internal ? codec && codec->Read : bool(row->ReadFunction));
    // The record is emptied too, so that Params() does not go on describing the file loaded before
    // under a load that failed.
    auto fail = [&] {
        SetAborting(true);
        Params().ResetInfo();
        Params().FileName.clear();
        Params().FileType = 0;
        DoFinishWork();
        return false;
    };
    if (!readable) {
        // Without a codec of our own the content may still name one.
        if (retry) {
            const int32_t d = FindFileFormat(fileName, ffContentOnly);
            if (d != 0 && d != t) return TypedLoad(fileName, d);
        }
        // No row, a platform-only format (video, metafiles, imaging component)
        // or a codec not built: the load ends cleanly as failed.
        return fail();
    }

    const bool wasAsync = FAsynchronous;
    if (!IsIOThread()) ++FGeneration; // a picture still on its way from an earlier load is dropped
    // A view set to load asynchronously switches FAsynchronous on for this call alone; wasAsync
    // puts it back at the end. This happens only while the view reports no operation in progress.
    if (FView && FView->AsyncLoading() && !IsIOThread() && FView->IOState() == 0) {
        WaitThreads(true);
        FAsynchronous = true;
    }
    bool result;
    if (!RunsSynchronously()) {
        // Runs the same load on a thread of its own with a copy of the
        // parameters; the picture is handed over on the GUI thread.
        SetAborting(false);
        SetIOStateValue(1);
        auto params = std::make_shared<TIOParams>(Params());
        // The job carries the number of the load that started it. A job started as 5 posts its
        // picture with a 5; if another load or attachment has made FGeneration 6 by then,
        // FinishLoad's task drops the picture instead of replacing the newer one.
        const uint64_t generation = FGeneration;
        result = StartThread([this, fileName, fileType, params, generation] {
            t_generation = generation;
            LoadFileJob(fileName, fileType, *params, true);
        });
        // The thread never ran, so nobody else would report the end; without this the state would
        // stay at loading.
        if (!result) {
            SetAborting(true);
            DoFinishWork();
        }
    } else {
        result = LoadFileJob(fileName, fileType, Params(), false);
    }
    FAsynchronous = wasAsync;
    return result;
}

// Gives one callable for both kinds of format, or an empty one when nothing can read it, which
// callers test before use. Internal codecs go through RSRunCodecReader, which turns a lack of
// memory and most library errors into an abort; a registered function is called directly and its
// exceptions reach the caller.
TRSCodecReader TRastrumIO::ReaderFor(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    if (!row) return {};
    if (row->Internal) {
        const TRSCodecEntry* codec = RSGetCodec(fileType);
        if (!codec || !codec->Read) return {};
        return [read = codec->Read](TRSStream& s, TRSBitmap& b, TIOParams& p, TRSCodecRequest& request) {
            RSRunCodecReader(read, s, b, p, request);
        };
    }
    if (!row->ReadFunction) return {};
    TRSReadFunction read = row->ReadFunction;
    return [read](TRSStream& s, TRSBitmap& b, TIOParams& p, TRSCodecRequest& request) {
        // A registered function learns only whether parameters alone are wanted and how to report
        // progress. The mask, the layers and the other fields of the request do not reach it.
        read(s, b, p, request.ParamsOnly, request.Progress());
    };
}

bool TRastrumIO::Decode(TRSStream& stream, int32_t fileType, const TRSCodecReader& reader, TRSBitmap& scratch,
    TIOParams& params, int64_t dataSize, const std::string& source, std::vector<TRSFileLayer>* layers)
{
    TRSProgressRec progress;
    FillProgress(progress);
    TRSBitmap mask;
    TRSCodecRequest request(progress);
    request.DataSize = dataSize;
    request.NoFileHeader = params.BMP_NoFileHeader;
    request.NativePixelFormat = params.IsNativePixelFormat;
    request.AlphaMask = &mask;
    request.Layers = layers;
    request.Cache = &FCodecCache;
    request.CacheMode = FGIFCacheMode;
    request.Seeking = FSeeking;
    request.SourceName = source;
    reader(stream, scratch, params, request);
    SetWarnings(std::move(request.Warnings));
    // A codec that counts its rows and stopped part way (a truncated JPEG)
    // still gives the rows it read; the load stays failed.
    const bool partial = Aborting() && request.RowsRead > 0 && !scratch.IsEmpty();
    // A reader that returns without aborting but leaves no picture has failed as well. Raising the
    // flag makes both cases look the same to the caller.
    if ((Aborting() && !partial) || scratch.IsEmpty()) {
        SetAborting(true);
        return false;
    }
    // The codec delivers transparency as a picture of its own. It becomes the alpha channel only
    // when it matches the decoded picture in both directions; an empty mask or one of another size
    // is left out.
    if (!mask.IsEmpty() && mask.Width() == scratch.Width() && mask.Height() == scratch.Height()) {
        if (mask.PixelFormat() != rs8g) mask.ConvertTo(rs8g);
        auto plane = std::make_unique<TRSBitmap>();
        mask.MoveTo(*plane);
        // The codec wrote the mask row by row after filling it: Full is stale.
        plane->SetFull(plane->IsAllWhite());
        scratch.ReplaceAlphaChannel(std::move(plane));
    }
    // The defaults go in before AdjustDPI, which compares the two axes. A file giving 300 by 1
    // would otherwise be stretched by that ratio.
    ApplyDefaultDpi(params);
    if (FAutoAdjustDPI) AdjustDPI(scratch, params);
    params.FileType = fileType;
    // For a picture cut short the result is true while the flag stays up. FinishLoad then hands
    // over the rows that were read, yet the jobs return ok && !Aborting(), so the caller still
    // sees false.
    if (partial) SetAborting(true);
    return true;
}

bool TRastrumIO::LoadFileJob(const std::string& fileName, int32_t fileType, TIOParams& params, bool worker)
{
    const bool retry = fileType < 0;
    int32_t t = std::abs(fileType);
    const std::string path = std::filesystem::absolute(std::filesystem::path(fileName)).string();
    auto scratch = std::make_unique<TRSBitmap>();
    std::shared_ptr<std::vector<TRSFileLayer>> layers;
    bool ok = false;
    try {
        auto attempt = [&](int32_t type) {
            TRSCodecReader reader = ReaderFor(type);
            if (!reader) return false;
            // While the file is being opened the operation counts as failed, so an exception from
            // the constructor leaves the right state behind. Only an open file lowers the flag.
            SetAborting(true);
            TRSFileStream file(path, TRSFileMode::OpenRead);
            SetAborting(false);
            if (!worker) SetIOStateValue(1);
            params.ResetInfo();
            TRSBufferedReadStream in(file);
            // Each attempt gets a new picture and a new layer list, so a retry with another format
            // does not inherit what the failed one left.
            scratch = std::make_unique<TRSBitmap>();
            layers = LayersFor(type, params);
            return Decode(in, type, reader, *scratch, params, 0, path, layers.get());
        };
        ok = attempt(t);
        if (!ok && retry) {
            const int32_t d = FindFileFormat(fileName, ffContentOnly);
            // The second attempt is made only if the content names another format. JPEG data in a
            // file called photo.png fails as PNG and is then read as JPEG; a damaged PNG names PNG
            // again and is not decoded twice.
            if (d != 0 && d != t) {
                ok = attempt(d);
                t = d;
            }
        }
    } catch (...) {
        SetAborting(true);
        // The end is reported before the exception goes on, so listeners are told and the state
        // does not stay at loading.
        DoFinishWork();
        if (!worker) throw; // on a background thread every failure ends as Aborting
        return false;
    }
    if (ok) params.FileName = Utf16(fileName);
    // A background job worked on its own copy of the parameters and has to pass it along. A direct
    // load already wrote into Params(), and the null tells CommitLoad that there is nothing to
    // copy.
    FinishLoad(ok, std::move(scratch), worker ? std::make_unique<TIOParams>(params) : nullptr, std::move(layers));
    return ok && !Aborting();
}

std::shared_ptr<std::vector<TRSFileLayer>> TRastrumIO::LayersFor(int32_t fileType, const TIOParams& params)
{
    // A null list means that the file's layers are not wanted: the format has none to offer here,
    // the parameters switch them off, or the view does not take layers.
    if (fileType != ioPSD || !params.PSD_LoadLayers || !RSIOLayerViewOf(FView)) return nullptr;
    return std::make_shared<std::vector<TRSFileLayer>>();
}

void TRastrumIO::FinishLoad(bool ok, std::unique_ptr<TRSBitmap> scratch, std::unique_ptr<TIOParams> params,
    std::shared_ptr<std::vector<TRSFileLayer>> layers)
{
    if (!ok) {
        SetAborting(true);
        DoFinishWork();
        return;
    }
    if (IsIOThread() && FView) {
        // std::function must be copyable, which a closure holding a unique_ptr is not. The shared
        // pointers also keep the picture and its parameters alive until the posted task has run or
        // been dropped.
        std::shared_ptr<TRSBitmap> bitmap(std::move(scratch));
        std::shared_ptr<TIOParams> p(std::move(params));
        const uint64_t generation = t_generation;
        PostOrRun(RS_EVENT_IMAGELOADED, [this, bitmap, p, generation, layers] {
            if (generation == FGeneration) CommitLoad(*bitmap, p.get(), layers.get());
        });
    } else {
        CommitLoad(*scratch, params.get(), layers.get());
    }
    // Called after the commit was run or posted, so the report of the end is queued behind the
    // picture.
    DoFinishWork();
}

void TRastrumIO::CommitLoad(TRSBitmap& scratch, TIOParams* params, std::vector<TRSFileLayer>* layers)
{
    TRSBitmap* target = Bitmap();
    // A posted commit runs later than its load, and the view may have no current bitmap by then;
    // the picture is dropped.
    if (!target) return;
    // The parameters change before the pixels do, so a handler of the target's change event
    // already finds those of the new picture.
    if (params) Params().Assign(*params);
    // A GIF names the colour behind its picture: the transparent one, else the background.
    const TIOParams& p = Params();
    if (p.FileType == ioGIF) SetBackground(RSTRGBToColor(p.GIF_FlagTranspColor ? p.GIF_TranspColor : p.GIF_Background));
    // Taken before the move, since scratch no longer holds the picture afterwards and
    // TakeFileLayers needs its size.
    const int32_t width = scratch.Width(), height = scratch.Height();
    scratch.MoveTo(*target); // the target's change event fires here
    // The layers of a layered file go to the view's layer list.
    if (TRSIOLayerView* lv = RSIOLayerViewOf(FView); lv && layers && !layers->empty())
        lv->TakeFileLayers(*layers, Params().PSD_ReplaceLayers, width, height);
    if (FView) {
        FView->Refresh();
        FView->IOEnded();
    }
}

bool TRastrumIO::LoadFromStream(TRSStream& stream, int32_t fileType)
{
    SetAborting(true);
    int32_t t = fileType;
    if (t == 0) t = FindStreamFormat(stream);
    if (t != ioLayers) CheckTarget(false);
    if (!GetFileFormatInfo(t)) {
        DoFinishWork();
        return false;
    }
    if (!IsIOThread()) ++FGeneration;
    // Stream loads start no thread, whatever the view is set to: the stream is the caller's and is
    // finished with when this returns.
    return StreamJob(stream, t, Params());
}

bool TRastrumIO::StreamJob(TRSStream& stream, int32_t t, TIOParams& params)
{
    TRSCodecReader reader = ReaderFor(t);
    if (!reader) {
        SetAborting(true);
        params.ResetInfo();
        DoFinishWork();
        return false;
    }
    const bool worker = IsIOThread();
    SetAborting(false);
    if (!worker) SetIOStateValue(1);
    params.ResetInfo();
    auto scratch = std::make_unique<TRSBitmap>();
    std::shared_ptr<std::vector<TRSFileLayer>> layers = LayersFor(t, params);
    bool ok = false;
    try {
        const int64_t start = stream.Position();
        const int64_t size = stream.Size();
        int64_t dataSize = 0;
        int64_t end = -1; // where the stream is left, when a header says
        bool headerOk = true;
        if (FStreamHeaders && HasStreamHeader(t)) {
            uint8_t head[12] = {};
            const int64_t got = stream.Read(head, 12);
            // The name ends at the first zero byte or after five characters. The bytes P, C, X, 0
            // give "PCX", while any other fourth byte makes the string longer and the older header
            // is not recognized.
            const std::string magic(
                reinterpret_cast<const char*>(head), strnlen(reinterpret_cast<const char*>(head), 5));
            if (t == ioPCX && got >= 4 && magic == "PCX") {
                // The older 4-byte header: the data runs to the end of the stream.
                stream.SetPosition(start + 4);
                dataSize = size - (start + 4);
            } else if (got == 12 && magic == RSStreamHeaderMagic(t)) {
                const int32_t length = int32_t(RSGetLE32(head + 8));
                // A length that is negative or runs past the stream is refused.
                if (length < 0 || start + 12 + int64_t(length) > size) {
                    headerOk = false;
                } else {
                    dataSize = length;
                    end = start + 12 + length;
                }
            } else {
                headerOk = false;
            }
        } else if (t == ioPCX) {
            // Without a header PCX is the one format told how many bytes it has: everything from
            // the current position to the end.
            dataSize = size - start;
        }
        // With a bad header no codec runs; ok stays false and FinishLoad reports the failure.
        if (headerOk) {
            TRSBufferedReadStream in(stream);
            ok = Decode(in, t, reader, *scratch, params, dataSize, std::string(), layers.get());
        }
        // The buffered reader may have taken more or less from the stream than the data holds.
        // Placing it behind the data lets a caller read what follows, also after a failed decode.
        if (end >= 0) stream.SetPosition(end);
    } catch (...) {
        SetAborting(true);
        DoFinishWork();
        if (!worker) throw;
        return false;
    }
    // A stream has no name. Clearing the old one keeps Seek from reopening the file of an earlier
    // picture.
    if (ok) params.FileName.clear();
    FinishLoad(ok, std::move(scratch), worker ? std::make_unique<TIOParams>(params) : nullptr, std::move(layers));
    return ok && !Aborting();
}

bool TRastrumIO::LoadFromURL(const std::string& url)
{
    if (!RSIsURL(url)) {
        SetAborting(true);
        DoFinishWork();
        return false;
    }
    if (FView && FView->AsyncLoading() && !IsIOThread()) {
        // Checked here because CheckTarget returns at once on a background thread; a missing
        // bitmap must raise before the thread starts.
        CheckTarget(false);
        WaitThreads(true);
        SetAborting(false);
        SetIOStateValue(1);
        auto params = std::make_shared<TIOParams>(Params());
        const uint64_t generation = ++FGeneration;
        if (StartThread([this, url, params, generation] {
                t_generation = generation;
                URLJob(url, *params);
            }))
            return true;
        DoFinishWork();
        return false;
    }
    if (!IsIOThread()) ++FGeneration;
    return URLJob(url, Params());
}

bool TRastrumIO::URLJob(const std::string& url, TIOParams& params)
{
    SetAborting(false);
    if (!IsIOThread()) SetIOStateValue(1);
    TRSMemoryStream data;
    // The download watches the same abort flag as the codecs, so WaitThreads(true) also ends a
    // transfer that is under way.
    TRSDownloadResult r = RSDownload(url, data, FAborting, [this](int32_t percent) { DoProgress(this, percent); });
    FUrlExtension = r.Extension;
    if (!r.Ok) {
        SetAborting(true);
        DoFinishWork();
        return false;
    }
    data.SetPosition(0);
    // The content decides the format, and the name in the address is only the second choice. It is
    // cut at the query or fragment first: "photo.png?size=2" is judged as "photo.png".
    int32_t t = FindStreamFormat(data);
    if (t == 0) {
        std::string path = url.substr(0, url.find_first_of("?#"));
        t = FileNameToFileType(path);
    }
    if (t != ioLayers) CheckTarget(false);
    if (!GetFileFormatInfo(t)) {
        SetAborting(true);
        DoFinishWork();
        return false;
    }
    return StreamJob(data, t, params);
}

// ------------------------------------------------------ parameter-only reads

bool TRastrumIO::ParamsFromFile(const std::string& fileName, int32_t fileType)
{
    int32_t t = fileType;
    if (t == 0) t = FindFileFormat(fileName, ffFallbackToExtension);
    // A format that cannot be found and a file that cannot be opened both go through ParamsFrom
    // with no stream, so that the record is marked and listeners hear of the end in one place.
    if (t == 0) return ParamsFrom(nullptr, 0, &fileName);
    std::unique_ptr<TRSFileStream> file;
    try {
        file = std::make_unique<TRSFileStream>(
            std::filesystem::absolute(std::filesystem::path(fileName)).string(), TRSFileMode::OpenRead);
    } catch (...) {
        return ParamsFrom(nullptr, 0, &fileName);
    }
    return ParamsFrom(file.get(), t, &fileName);
}

bool TRastrumIO::ParamsFromFile(const std::string& fileName, bool useExtension)
{
    // An extension that names no format gives 0, and then the other overload looks at the file
    // itself.
    return ParamsFromFile(fileName, useExtension ? FileNameToFileType(fileName) : 0);
}

bool TRastrumIO::ParamsFromStream(TRSStream& stream, int32_t fileType)
{
    int32_t t = fileType;
    if (t == 0) t = FindStreamFormat(stream);
    return ParamsFrom(&stream, t, nullptr);
}

bool TRastrumIO::ParamsFromBuffer(const void* buffer, int64_t size, int32_t fileType)
{
    if (!buffer || size < 0) return ParamsFrom(nullptr, 0, nullptr);
    TRSReadOnlyMemoryStream stream(buffer, size_t(size));
    return ParamsFromStream(stream, fileType);
}

bool TRastrumIO::ParamsFrom(TRSStream* stream, int32_t fileType, const std::string* fileName)
{
    TIOParams& params = Params();
    auto fail = [&] {
        params.FileType = 0;
        SetAborting(true);
        DoFinishWork();
        return false;
    };
    if (!stream || fileType == 0) return fail();
    params.ResetInfo();
    params.FileType = fileType;
    TRSCodecReader reader = ReaderFor(fileType);
    if (!reader) return fail();
    TRSProgressRec progress; // no callback; its own abort flag
    try {
        const int64_t start = stream->Position();
        TRSBufferedReadStream in(*stream);
        TRSBitmap scratch;
        TRSCodecRequest request(progress);
        request.ParamsOnly = true;
        // The codec is told the length of the rest of the stream, since a stream may be handed
        // over part way through.
        request.DataSize = stream->Size() - start;
        request.IgnoreAlpha = true;
        request.NoFileHeader = params.BMP_NoFileHeader;
        request.NativePixelFormat = params.IsNativePixelFormat;
        reader(in, scratch, params, request);
    } catch (...) {
        // Unlike a load, a parameter read does not let exceptions out: they end as false with
        // FileType 0 and the abort flag raised.
        return fail();
    }
    if (progress.Aborted()) return fail();
    ApplyDefaultDpi(params); // the resolution a load would report
    params.FileType = fileType;
    if (fileName) params.FileName = Utf16(*fileName);
    SetAborting(false);
    DoFinishWork();
    return true;
}

int32_t TRastrumIO::FileFrameCount(const std::string& fileName)
{
    const int32_t t = FindFileFormat(fileName, ffFallbackToExtension);
    // No media reader on this platform: undetectable files and videos have no frames to count.
    if (t == 0 || t == ioAVI) return 0;
    const TRSCodecEntry* codec = RSGetCodec(t);
    // The results differ in meaning: 0 says the file cannot be counted or read, 1 that its format
    // has no frame counter and is taken as a single picture.
    if (!codec || !codec->FrameCount) return 1;
    try {
        TRSFileStream file(std::filesystem::absolute(std::filesystem::path(fileName)).string(), TRSFileMode::OpenRead);
        TRSBufferedReadStream in(file);
        return std::max(codec->FrameCount(in), 0);
    } catch (...) {
        return 0;
    }
}

int32_t TRastrumIO::Seek(TRSIOSeekDestination destination, const std::string& fileName)
{
    TIOParams& params = Params();
    const int32_t count = params.ImageCount();
    const int32_t current = params.ImageIndex();
    int32_t index = 0;
    switch (destination) {
    case rsioSeekFirst:
        index = 0;
        break;
    case rsioSeekPrior:
        index = std::max(0, current - 1);
        break;
    case rsioSeekNext:
        // With 5 frames and the last one (4) shown, this gives min(4, 5) = 4, so nothing is
        // reloaded below and 4 is returned. With a count of 0 it gives -1, which is raised to 0
        // after the switch.
        index = std::min(count - 1, current + 1);
        break;
    case rsioSeekLast:
        index = count - 1;
        break;
    }
    index = std::max(index, 0); // a file without a frame count still has frame 0
    const std::string name = fileName.empty() ? Utf8(params.FileName) : fileName;
    FSeeking = true;
    struct TSeekingReset {
        bool& flag;
        ~TSeekingReset() { flag = false; }
    } reset{FSeeking};
    if (FView) FView->ImageSeek(destination, index, name);
    // Staying on the same frame needs no load, but a file named by the caller is always loaded,
    // even at the same index. The index is stored first because the reader takes the frame to
    // decode from the parameters.
    if (!fileName.empty() || index != current) {
        params.SetImageIndex(index);
        if (!LoadFromFile(name, true)) return -1;
    }
    return index;
}

// -------------------------------------------------------------------- saving

namespace {

// Whether every palette entry in use is a gray.
bool GrayPalette(const TRSBitmap& b)
{
    // A palette that does not say how many entries it uses is checked in full; a claimed number
    // larger than the palette is cut to its length.
    const int32_t used = b.PaletteUsed() > 0 ? std::min(b.PaletteUsed(), b.PaletteLength()) : b.PaletteLength();
    for (int32_t i = 0; i < used; ++i) {
        const TRGB c = b.PaletteEntry(i);
        if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
}

} // namespace

void RSSaveDepthFromFormat(TIOParams& params, TRSBitmap& source, int32_t type)
{
    params.SetPixelFormatInfo(source.PixelFormat());
    // A palette picture with real colours needs three samples per pixel in this format. One whose
    // palette holds only grays keeps the depth set above.
    if (type == ioPXM && source.PixelFormat() == rs8p && !GrayPalette(source)) params.SamplesPerPixel = 3;
}

void TRastrumIO::SaveToFile(const std::string& fileName, int32_t fileType)
{
    int32_t t = fileType;
    // The format is taken from the first source that names one: the argument, the file's
    // extension, the type in the parameters, and JPEG at last.
    if (t < 1) t = SaveTypeNamedByExtension(fileName, false, true);
    if (t == 0) t = Params().FileType; // the format last loaded
    if (t == 0) t = ioJPEG;
    if (RSIOImageMagickAvailable() && t == ioWebP) t = ioWebPMagick;
    SaveTyped(&fileName, nullptr, t);
}

void TRastrumIO::SaveToStream(TRSStream& stream, int32_t fileType)
{
    int32_t t = fileType;
    if (t == 0) t = Params().FileType;
    if (t == 0) t = ioJPEG;
    if (RSIOImageMagickAvailable() && t == ioWebP) t = ioWebPMagick;
    SaveTyped(nullptr, &stream, t);
}

void TRastrumIO::SaveTyped(const std::string* fileName, TRSStream* stream, int32_t t)
{
    // These three formats are let through without a current bitmap, so SaveJob has to test for a
    // missing one itself.
    if (t != ioPDF && t != ioLayers && t != ioSVG) CheckTarget(true);
    if (t == ioLayers && !FView) throw ERSException("Must be attached to a TRastrumView to save in RSN format");
    const TRSFileFormatInfo* row = GetFileFormatInfo(t);
    TRSCodecWriter writer;
    if (row && row->Internal) {
        const TRSCodecEntry* codec = RSGetCodec(t);
        if (codec && codec->Write)
            writer = [write = codec->Write](TRSStream& s, TRSBitmap& b, TIOParams& p, TRSCodecRequest& request) {
                RSRunCodecWriter(write, s, b, p, request);
            };
    } else if (row && row->WriteFunction) {
        TRSWriteFunction write = row->WriteFunction;
        writer = [write](TRSStream& s, TRSBitmap& b, TIOParams& p, TRSCodecRequest& request) {
            write(s, b, p, request.Progress());
        };
    }
    if (!writer) {
        // No writer for the format (a read-only format, or a codec not built).
        SetAborting(true);
        DoFinishWork();
        return;
    }
    // The last argument marks a registered writer, for which SaveJob converts the picture to
    // rs24RGB unless it is that or rs1g already.
    SaveJob(fileName, stream, t, writer, !(row && row->Internal));
}

namespace {

// A bitmap taken from a container with GetBitmap, given back on every path.
struct TPageHold {
    TRSCustomMultiBitmap& Pages;
    int32_t Index;
    std::shared_ptr<TRSBitmap> Bitmap;
    TPageHold(TRSCustomMultiBitmap& pages, int32_t index) : Pages(pages), Index(index), Bitmap(pages.GetBitmap(index))
    {
    }
    ~TPageHold()
    {
        if (Bitmap) Pages.ReleaseBitmap(Index, false);
    }
    bool Valid() const { return Bitmap && !Bitmap->IsEmpty(); }
};

} // namespace

// The state of a save that starts.
void TRastrumIO::BeginSave(TRSProgressRec& progress)
{
    SetAborting(false);
    FillProgress(progress);
    SetIOStateValue(2);
    SetWarnings({});
}

// Page 0 starts the file, every later page is added behind the pages before
// it; the file counts its offsets from where it starts in the stream.
void TRastrumIO::SaveTIFFPages(const std::string* fileName, TRSStream* stream, TRSCustomMultiBitmap& pages)
{
    // An empty container and an unusable first page raise before BeginSave, so no save has been
    // announced and no file touched.
    if (pages.Count() == 0) throw ERSException("Bitmap is not valid");
    const TPageHold first(pages, 0);
    if (!first.Valid()) throw ERSException("Bitmap is not valid");
    TRSProgressRec progress;
    BeginSave(progress);
    TRSCodecRequest request(progress);
    const bool autoDepth = RSGlobalSettings().AutoSetBitDepth();
    const TRSCodecWriter writer = [&](TRSStream& s, TRSBitmap&, TIOParams& own, TRSCodecRequest& r) {
        const int64_t start = s.Position();
        for (int32_t k = 0; k < pages.Count() && !r.Aborted(); ++k) {
            // Made anew in each pass, so page k is given back before page k + 1 is fetched. Only
            // page 0 stays held throughout, because the save job takes it as its source.
            std::optional<TPageHold> later;
            if (k > 0) later.emplace(pages, k);
            const TPageHold& page = k == 0 ? first : *later;
            if (!page.Valid()) return r.Abort();
            // A copy in either case: the page index and the depth set below must not leak into the
            // container's records or into the parameters of the whole save.
            TIOParams p = pages.KeepParams() ? pages.ImageParams(k) : own;
            if (autoDepth) RSSaveDepthFromFormat(p, *page.Bitmap, ioTIFF);
            p.SetImageIndex(k);
            int32_t count = 0;
            RSRunCodecWriter(
                [&](TRSStream& out, TRSBitmap& b, TIOParams& x, TRSCodecRequest& q) {
                    if (k == 0) {
                        TIFFWrite(out, b, x, q);
                        count = 1;
                    } else {
                        out.SetPosition(start);
                        count = TIFFInsertPage(out, b, x, q);
                    }
                },
                s, *page.Bitmap, p, r);
            // After page k the file must hold k + 1 pages, so the third page (k = 2) must give 3.
            // A write that RSRunCodecWriter ended early leaves count at 0 and is caught here as
            // well.
            if (count != k + 1) r.Abort();
        }
    };
    if (stream)
        SaveStreamJob(*stream, ioTIFF, writer, *first.Bitmap, Params(), request);
    else
        SaveFileJob(*fileName, ioTIFF, writer, *first.Bitmap, Params(), request);
}

void TRastrumIO::SaveJob(
    const std::string* fileName, TRSStream* stream, int32_t t, const TRSCodecWriter& writer, bool generic)
{
    TRSProgressRec progress;
    BeginSave(progress);
    TRSCodecRequest request(progress);
    TIOParams& params = Params();
    TRSBitmap* source = Bitmap();
    if (!source) {
        SetAborting(true);
        DoFinishWork();
        return;
    }
    if (RSGlobalSettings().AutoSetBitDepth()) {
        RSSaveDepthFromFormat(params, *source, t);
        if (t == ioGIF || t == ioPCX) {
            // These formats store at most 8 bits per sample and three samples, so the depth of a
            // 16-bit or four-channel source is cut down to what can be written.
            params.BitsPerSample = std::min(params.BitsPerSample, 8);
            params.SamplesPerPixel = std::min(params.SamplesPerPixel, 3);
        }
    }
    // A view of several layers saves them as the file's layers, with their merge
    // as the picture.
    TRSFileLayers layers;
    TRSBitmap merged;
    TRSIOLayerView* layerView = t == ioPSD ? RSIOLayerViewOf(FView) : nullptr;
    // A view with a single layer is saved like any other picture. The list and the merge are
    // locals of this method; the request may point to them because the save runs to its end on
    // this thread.
    if (layerView && layerView->IOLayerCount() > 1) {
        if (!layerView->GiveFileLayers(layers, merged)) {
            SetAborting(true);
            DoFinishWork();
            return;
        }
        request.Layers = &layers;
        source = &merged;
    }
    if (t == ioPSD && fileName && RSExtractFileExt(*fileName) == ".psb") params.PSD_LargeDocument = true;
    // A copy is converted when the format needs it: the caller's picture stays as it is.
    std::unique_ptr<TRSBitmap> converted;
    if ((generic || SavesAs24(t)) && source->PixelFormat() != rs24RGB && source->PixelFormat() != rs1g) {
        converted = std::make_unique<TRSBitmap>(*source);
        if (!converted->ConvertTo(rs24RGB)) {
            SetAborting(true);
            DoFinishWork();
            return;
        }
        source = converted.get();
    }

    if (stream)
        SaveStreamJob(*stream, t, writer, *source, params, request);
    else
        SaveFileJob(*fileName, t, writer, *source, params, request);
}

// Streams: with StreamHeaders on, TIFF, JPEG and PCX data follow a 12-byte
// header of their magic and length.
void TRastrumIO::SaveStreamJob(TRSStream& stream, int32_t t, const TRSCodecWriter& writer, TRSBitmap& source,
    TIOParams& params, TRSCodecRequest& request)
{
    const int64_t start = stream.Position();
    const bool header = FStreamHeaders && HasStreamHeader(t);
    if (header) {
        // The length is not known until the codec is done, so twelve zero bytes hold the place of
        // the header and are overwritten afterwards.
        const uint8_t zero[12] = {};
        stream.WriteBuffer(zero, 12);
    }
    writer(stream, source, params, request);
    SetWarnings(request.Warnings);
    if (header && !(t == ioPCX && Aborting())) {
        const int64_t end = stream.Position();
        // For a header at 100 and data ending at 5112 the length is 5000. It is stored capped at
        // 2147483647, since StreamJob reads the field as a signed number and refuses a negative
        // one.
        const int64_t length = end - start - 12;
        uint8_t head[12] = {};
        const char* magic = RSStreamHeaderMagic(t);
        std::memcpy(head, magic, std::strlen(magic));
        RSPutLE32(head + 8, uint32_t(int32_t(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()))));
        stream.SetPosition(start);
        stream.WriteBuffer(head, 12);
        // The position goes back behind the data, so that whatever the caller writes next does not
        // land on top of it.
        stream.SetPosition(end);
    }
    DoFinishWork();
}

namespace {

// The file a save replaces: the one a link names, not the link.
std::filesystem::path SaveTarget(const std::string& fileName)
{
    namespace fs = std::filesystem;
    fs::path target = fs::absolute(fs::path(fileName));
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        // A link that leads nowhere cannot be resolved and keeps its own path.
        const fs::path real = fs::canonical(target, ec);
        if (!ec) target = real;
    }
    return target;
}

// A new empty file beside target with the permissions of the file it will
// replace (existing), or the usual ones; "" with errno set when none can be made.
std::string MakeTempBeside(const std::filesystem::path& target, const struct stat* existing)
{
    // The temporary file lies in the target's folder because a rename works only within one file
    // system. For photo.tif the name is like .photo.tif.a1B2c3, with the six characters filled in
    // by mkstemp.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return {};
    mode_t mode;
    if (existing) {
        mode = existing->st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. mkstemp gives the
        // owner alone access; with a mask of 022 the file gets 0644, as a newly created file
        // usually would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    return std::string(temp.data());
}

} // namespace

// Files: written beside the target under a temporary name and renamed over it
// only when complete, so a failed save leaves the old file.
void TRastrumIO::SaveFileJob(const std::string& fileName, int32_t t, const TRSCodecWriter& writer, TRSBitmap& source,
    TIOParams& params, TRSCodecRequest& request)
{
    const std::filesystem::path target = SaveTarget(fileName);
    struct stat st { };
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // Ends the save for good: it reports the end and then throws, so the lines after a call of it
    // run only when the check before it passed.
    const auto fail = [&](int err) {
        SetAborting(true);
        DoFinishWork();
        throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(err));
    };
    if (exists && S_ISDIR(st.st_mode)) fail(EISDIR);
    // A file the user may not write stays as it is (the rename below would
    // otherwise replace it, as the folder allows).
    if (exists && ::access(target.c_str(), W_OK) != 0) fail(errno);
    // A device or pipe is written in place: renaming a file over it would
    // replace the device itself.
    const bool inPlace = exists && !S_ISREG(st.st_mode);
    const std::string tempName = inPlace ? target.string() : MakeTempBeside(target, exists ? &st : nullptr);
    if (tempName.empty()) fail(errno);
    try {
        {
            // The temporary file is opened for reading as well, because adding TIFF pages goes
            // back to the start of what was already written.
            TRSFileStream file(tempName, inPlace ? TRSFileMode::OpenWrite : TRSFileMode::OpenReadWrite);
            {
                TRSBufferedWriteStream out(file);
                writer(out, source, params, request);
                SetWarnings(request.Warnings);
                // Flushed by hand, so that a failed write raises inside the try and the size
                // checked below counts every byte. The file is closed at the end of the block,
                // before the rename.
                out.Flush();
            }
            // A writer that produced nothing without complaint has failed too; otherwise an empty
            // file would replace the old one.
            if (!inPlace && file.Size() == 0) SetAborting(true);
        }
        if (!inPlace && Aborting()) {
            RemoveQuietly(tempName);
        } else if (!inPlace && ::rename(tempName.c_str(), target.c_str()) != 0) {
            // Kept before the removal, which makes system calls of its own and may change errno.
            const int err = errno;
            RemoveQuietly(tempName);
            throw EFCreateError("Cannot create file \"" + target.string() + "\". " + std::strerror(err));
        }
    } catch (...) {
        if (!inPlace) RemoveQuietly(tempName);
        SetAborting(true);
        DoFinishWork();
        throw;
    }
    // Only a completed save gives the parameters the new name and type. SaveToFile and Seek fall
    // back on them later, so a failed save must not point them at a file that was not written.
    if (!Aborting()) {
        params.FileName = Utf16(fileName);
        params.FileType = t;
    }
    DoFinishWork();
}

// ------------------------------------------------------------ running codecs

namespace {

// Runs one codec call; a lack of memory, or a library error the codec let
// through, ends the operation as Aborting. ERSCodecError is for the caller.
template <class F>
void RunCodec(TRSCodecRequest& request, F&& call)
{
    try {
        call();
    } catch (const std::bad_alloc&) {
        request.Abort();
    } catch (const ERSCodecError&) {
        // Handlers are tried in order, so this one has to stand before the one for ERSException,
        // which would turn the error into a plain abort. Exceptions of other types pass through to
        // the caller.
        throw;
    } catch (const ERSException&) {
        request.Abort();
    }
}

} // namespace

void RSRunCodecReader(
    const TRSCodecReader& reader, TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    RunCodec(request, [&] { reader(stream, target, params, request); });
}

void RSRunCodecWriter(
    const TRSCodecWriter& writer, TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    RunCodec(request, [&] { writer(stream, source, params, request); });
}

// ---------------------------------------------------------------- resolution

void TRastrumIO::AdjustDPI(TRSBitmap& bitmap, TIOParams& params)
{
    const int32_t dx = params.DpiX(), dy = params.DpiY();
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (dx == dy || dx <= 0 || dy <= 0 || w <= 0 || h <= 0 || params.Width() <= 0 || params.Height() <= 0) return;
    // The shorter side is changed, so that both axes end at the resolution of the longer one. A
    // picture of 1000 by 500 at 200 by 100 dpi gets a height of 500 / 100 * 200 = 1000; one of 500
    // by 1000 at 100 by 200 dpi gets a width of 1000. The 64-bit numbers keep the product below
    // from overflowing.
    int64_t nw = w, nh = h;
    if (h < w)
        nh = int64_t(std::trunc(double(h) / dy * dx));
    else
        nw = int64_t(std::trunc(double(w) / dx * dy));
    // Extreme ratios from a header would ask for absurd pictures.
    if (nw < 1 || nh < 1 || nw > std::numeric_limits<int32_t>::max() || nh > std::numeric_limits<int32_t>::max() ||
        nw * nh > (int64_t(1) << 31))
        return;
    bool done;
    if (FFilteredAdjustDPI) {
        // The filtered way works on rs24RGB, so other formats are converted first and the picture
        // stays in that format.
        done = bitmap.PixelFormat() == rs24RGB || bitmap.ConvertTo(rs24RGB);
        done = done && RSResample(bitmap, int32_t(nw), int32_t(nh), RSGlobalSettings().DefaultResampleFilter());
    } else {
        done = RSResample(bitmap, int32_t(nw), int32_t(nh), rfNone); // nearest neighbour, own format
    }
    // Without a resampled picture the resolution and size stay as they were, so that the
    // parameters keep matching the pixels.
    if (!done) return;
    // The same test as above picks the axis that was resampled, and it takes the resolution of the
    // other one: in the first example DpiY becomes 200. Equal values also make a second call
    // return at once.
    if (h < w)
        params.SetDpiY(dx);
    else
        params.SetDpiX(dy);
    params.SetWidth(int32_t(nw));
    params.SetHeight(int32_t(nh));
}
