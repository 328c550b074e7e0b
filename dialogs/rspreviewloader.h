// Loads the pictures of the dialogs' preview on a thread of its own, so that a
// large file never blocks the dialog: first what the file says about itself
// (parameters only) and its frame count, then the picture, reduced to the
// preview's size unless the full size is asked for, then the thumbnails of
// every frame for multi-frame files. A new request stops the one running.
#pragma once

#include "meta/rsioparams.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TRastrumIO;
class TRSBitmap;

struct TRSPreviewRequest {
    std::string FileName;
    bool LoadImage = true; // false: parameters and frame count only
    bool FullSize = false;
    int32_t Width = 0, Height = 0; // the box a reduced picture fits in
    int32_t Frame = 0; // frame or page to show
    bool GetExifThumbnail = false;
    bool AutoAdjustDPI = false, FilteredAdjustDPI = false;
    // Thumbnails of every frame of this size when the file has more than one.
    bool Thumbnails = false;
    int32_t ThumbWidth = 175, ThumbHeight = 189;
};

// What the worker found out; shared with the GUI thread once complete.
struct TRSPreviewInfo {
    uint64_t Id = 0;
    std::string FileName;
    int32_t FileType = 0;
    int32_t FrameCount = 1;
    int64_t FileSize = 0;
    std::shared_ptr<TIOParams> Params; // as the parameter read (or the load) left them
};

struct TRSPreviewPicture {
    uint64_t Id = 0;
    int32_t Frame = 0;
    bool Reduced = false; // smaller than the file's picture
    std::shared_ptr<TRSBitmap> Bitmap;
    std::shared_ptr<TIOParams> Params;
};

class TRSPreviewLoader : public QObject {
    Q_OBJECT
public:
    explicit TRSPreviewLoader(QObject* parent = nullptr);
    ~TRSPreviewLoader() override;

    // Starts a request (stopping the running one) and returns its id.
    uint64_t Request(const TRSPreviewRequest& request);
    // Stops the running request; nothing more of it is reported.
    void Cancel();
    // Whether the newest request has not reported its end yet (GUI thread).
    bool Busy() const { return !FFinished; }
    uint64_t CurrentId() const { return FLatest; }

signals:
    void InfoReady(const TRSPreviewInfo& info);
    void PictureReady(const TRSPreviewPicture& picture);
    void ThumbnailReady(quint64 id, int frame, const QImage& image);
    // The request ended (ok false: the file could not be read).
    void Finished(quint64 id, bool ok);
    void Progress(quint64 id, int percent);

private:
    void Run();
    void Work(uint64_t id, const TRSPreviewRequest& request);
    bool Stale(uint64_t id);
    // Runs fn on the GUI thread while this object lives and id is current.
    void Post(uint64_t id, std::function<void()> fn);
    // Reports the end of request id.
    void Finish(uint64_t id, bool ok);

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::thread FThread;
    bool FStop = false;
    bool FPending = false;
    TRSPreviewRequest FNext;
    uint64_t FNextId = 0;
    uint64_t FLatest = 0; // GUI thread's view of the newest request
    bool FFinished = true; // GUI thread: the newest request has ended
    std::atomic<uint64_t> FWanted{0}; // the worker's view of it
    TRastrumIO* FRunningIO = nullptr; // the worker's I/O object while it works
};
