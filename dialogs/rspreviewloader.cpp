/*
 * Serves the newest preview request on one worker thread and sends the results back as queued
 * signals. Request and Cancel raise the id under FLock and abort the I/O object at work; Run takes
 * the stored request and Work carries it out, checking between steps whether its id is still
 * wanted. Post compares the id again on delivery, so late results of an older request are dropped.
 * FNext holds a single request, so quick successive ones replace each other instead of queuing up.
 */
#include "dialogs/rspreviewloader.h"

#include "core/pixels/rsbitmap.h"
#include "core/render/rsbitmapresample.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"
#include "view/rsbitmapqimage.h"

#include <QMetaObject>

#include <filesystem>
#include <system_error>

namespace {

// Loads one frame of a file into target, reduced to a box when w and h are
// positive. False when nothing could be read.
bool LoadFrame(TRastrumIO& io, const std::string& fileName, int32_t frame, int32_t w, int32_t h, bool exifThumbnail)
{
    TIOParams& params = io.Params();
    params.PrepareScaledLoad(w, h, false);
    if (w > 0 && exifThumbnail) params.SetGetThumbnail(true);
    params.SetImageIndex(frame);
    bool ok = false;
    try {
        ok = io.LoadFromFileAuto(fileName);
    } catch (...) {
        ok = false;
    }
    TRSBitmap* target = io.Bitmap();
    return ok && !io.Aborting() && target && !target->IsEmpty();
}

// Shrinks bitmap to fit a box (keeping its aspect ratio); true when it did.
bool ShrinkToBox(TRSBitmap& bitmap, int32_t w, int32_t h)
{
    // A picture already inside the box is never enlarged: 200x100 in a box of 233x217 returns
    // false, while 800x100 is resampled because one side is too long.
    if (w <= 0 || h <= 0 || (bitmap.Width() <= w && bitmap.Height() <= h)) return false;
    return RSResample(bitmap, w, h, rfFastLinear, true, true);
}

QImage ThumbnailImage(TRSBitmap& bitmap)
{
    const TRSPixelFormat f = bitmap.PixelFormat();
    if (f == rsCMYK || f == rsRGB48 || f == rsCIELab) bitmap.ConvertTo(rs24RGB);
    return RSBitmapToQImage(bitmap);
}

} // namespace

TRSPreviewLoader::TRSPreviewLoader(QObject* parent) : QObject(parent)
{
    FThread = std::thread([this] { Run(); });
}

TRSPreviewLoader::~TRSPreviewLoader()
{
    {
        // Setting the flag under FLock keeps the worker from missing it between testing its wait
        // condition and falling asleep. Ids start at 1, so an FWanted of 0 makes any running
        // request stale, and the abort flag spares the join from waiting for a whole file.
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
        FWanted = 0;
        if (FRunningIO) FRunningIO->SetAborting(true);
    }
    FWake.notify_all();
    FThread.join();
}

uint64_t TRSPreviewLoader::Request(const TRSPreviewRequest& request)
{
    std::lock_guard<std::mutex> lock(FLock);
    FNext = request;
    FPending = true;
    FLatest = ++FNextId;
    // Set before the running I/O is told to abort, so that Work finds itself stale when its load
    // breaks off and does not report a failure.
    FWanted = FLatest;
    FFinished = false;
    if (FRunningIO) FRunningIO->SetAborting(true);
    FWake.notify_all();
    return FLatest;
}

void TRSPreviewLoader::Cancel()
{
    std::lock_guard<std::mutex> lock(FLock);
    FPending = false;
    FLatest = ++FNextId; // nothing earlier is reported any more
    FWanted = FLatest;
    // The end of a cancelled request is dropped by Post, so Busy would stay true if this were not
    // set here.
    FFinished = true;
    if (FRunningIO) FRunningIO->SetAborting(true);
}

bool TRSPreviewLoader::Stale(uint64_t id)
{
    return FWanted.load() != id;
}

void TRSPreviewLoader::Post(uint64_t id, std::function<void()> fn)
{
    // Queued to this object: the events die with it, and the destructor
    // joins the worker before that, so no call can outlive the object.
    QMetaObject::invokeMethod(
        this,
        [this, id, fn = std::move(fn)] {
            // Checked on delivery too, because a newer request may have come in while this event
            // waited in the queue.
            if (id == FLatest) fn();
        },
        Qt::QueuedConnection);
}

void TRSPreviewLoader::Run()
{
    for (;;) {
        TRSPreviewRequest request;
        uint64_t id;
        {
            std::unique_lock<std::mutex> lock(FLock);
            // The condition also catches a request made while Work was busy, when nobody was
            // waiting for the notification.
            FWake.wait(lock, [this] { return FStop || FPending; });
            if (FStop) return;
            request = FNext;
            id = FLatest;
            FPending = false;
        }
        try {
            Work(id, request);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is turned into
            // a failed request.
            Finish(id, false);
        }
    }
}

void TRSPreviewLoader::Work(uint64_t id, const TRSPreviewRequest& request)
{
    auto fail = [this, id] { Finish(id, false); };
    const std::string& name = request.FileName;
    if (!RSFileExists(name)) return fail();

    TRSBitmap target;
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    io.SetAutoAdjustDPI(request.AutoAdjustDPI);
    io.SetFilteredAdjustDPI(request.FilteredAdjustDPI);
    int32_t lastPercent = -1;
    io.OnProgress = [&](void*, int32_t percent) {
        // A newer request stops this one at the codec's next progress step.
        if (Stale(id)) {
            io.SetAborting(true);
            return;
        }
        if (percent == lastPercent) return;
        lastPercent = percent;
        Post(id, [this, id, percent] { emit Progress(id, percent); });
    };
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Test and registration share one lock: an earlier Request is noticed here, a later one
        // finds FRunningIO and aborts it.
        if (Stale(id)) return;
        FRunningIO = &io;
    }
    // Unregisters io before it goes, so that no request reaches a dead object.
    struct TUnregister {
        TRSPreviewLoader* Loader;
        ~TUnregister()
        {
            std::lock_guard<std::mutex> lock(Loader->FLock);
            Loader->FRunningIO = nullptr;
        }
    } unregister{this};

    auto info = std::make_shared<TRSPreviewInfo>();
    info->Id = id;
    info->FileName = name;
    std::error_code ec;
    info->FileSize = int64_t(std::filesystem::file_size(std::filesystem::path(name), ec));
    if (ec) info->FileSize = 0;
    info->FileType = FindFileFormat(name, ffContentOnly);
    const bool paramsOk = io.ParamsFromFile(name);
    if (Stale(id)) return;
    info->FrameCount = std::max(io.FileFrameCount(name), 1);
    info->Params = std::make_shared<TIOParams>(io.Params());
    // Without readable parameters only a picture request goes on, since the load may still supply
    // them; InfoReady is then posted after the load instead of here.
    if (!paramsOk && !request.LoadImage) return fail();
    if (paramsOk) Post(id, [this, info] { emit InfoReady(*info); });
    if (!request.LoadImage) {
        Finish(id, true);
        return;
    }

    // A frame past the end shows the last one: 7 in a file of 3 frames becomes 2.
    const int32_t frame = std::clamp(request.Frame, 0, info->FrameCount - 1);
    const int32_t w = request.FullSize ? 0 : request.Width;
    const int32_t h = request.FullSize ? 0 : request.Height;
    if (!LoadFrame(io, name, frame, w, h, request.GetExifThumbnail)) {
        if (!Stale(id)) fail();
        return;
    }
    if (Stale(id)) return;
    if (!paramsOk) {
        // The load told what the parameter read could not.
        info->Params = std::make_shared<TIOParams>(io.Params());
        Post(id, [this, info] { emit InfoReady(*info); });
    }
    auto picture = std::make_shared<TRSPreviewPicture>();
    picture->Id = id;
    picture->Frame = frame;
    const TIOParams& loaded = io.Params();
    const int32_t fileWidth = loaded.OriginalWidth > 0 ? loaded.OriginalWidth : loaded.Width();
    // The width test covers a load that already came out small: a file 4000 wide read at 200 needs
    // no shrinking for a box 233 wide, yet 200 < 4000 marks it as reduced.
    picture->Reduced = ShrinkToBox(target, w, h) || (fileWidth > 0 && target.Width() < fileWidth);
    picture->Params = std::make_shared<TIOParams>(loaded);
    picture->Bitmap = std::make_shared<TRSBitmap>();
    // Moved into a bitmap of its own, because the thumbnail loads below fill target again while
    // the receiver uses the picture.
    target.MoveTo(*picture->Bitmap);
    Post(id, [this, picture] { emit PictureReady(*picture); });

    if (request.Thumbnails && info->FrameCount > 1) {
        for (int32_t i = 0; i < info->FrameCount; ++i) {
            if (Stale(id)) return;
            if (!LoadFrame(io, name, i, request.ThumbWidth, request.ThumbHeight, false)) continue;
            ShrinkToBox(target, request.ThumbWidth, request.ThumbHeight);
            QImage image = ThumbnailImage(target);
            Post(id, [this, id, i, image] { emit ThumbnailReady(id, i, image); });
        }
    }
    Finish(id, true);
}

void TRSPreviewLoader::Finish(uint64_t id, bool ok)
{
    Post(id, [this, id, ok] {
        FFinished = true;
        emit Finished(id, ok);
    });
}
