// TRastrumIO: reads pictures from files, streams and URLs into a bitmap (or the
// current layer of an attached view) and writes them back, through the codecs
// of the format registry.
#pragma once

#include "core/base/rsdefs.h"
#include "codecs/rscodec.h"
#include "io/rsdetect.h"
#include "io/rsiodialogs.h"
#include "codecs/rsprogress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
class TRastrumIO;
class TRSCustomMultiBitmap;
struct TRSFileLayer;

// The depth a save of source as type takes from the source's pixel format
// (bits per sample and samples per pixel). One sample of a portable map is a
// gray, so a palette of colours is written there as a pixmap.
void RSSaveDepthFromFormat(TIOParams& params, TRSBitmap& source, int32_t type);

enum TRSIOSeekDestination : uint8_t {
    rsioSeekFirst = 0,
    rsioSeekPrior = 1,
    rsioSeekNext = 2,
    rsioSeekLast = 3
};

// Private event numbers of the view (custom QEvent types on the Qt side).
constexpr int32_t RS_EVENT_REFRESH = 8024; // refresh layout
constexpr int32_t RS_EVENT_IMAGELOADED = 8026; // a background load hands over its picture
constexpr int32_t RS_EVENT_PROGRESS = 8046; // progress of a background operation
constexpr int32_t RS_EVENT_IOEND = 8047; // end of a background operation

// What the I/O object needs of an attached image view. The Qt side's view
// implements it; tests implement it with a queue.
class TRSIOView {
public:
    virtual ~TRSIOView() = default;
    // The bitmap of the current layer; null when that layer holds none.
    virtual TRSBitmap* CurrentBitmap() = 0;
    // Makes layer 0 (always an image layer) the current one.
    virtual void SelectLayer0() = 0;
    // Whether loads for this view run on background threads.
    virtual bool AsyncLoading() = 0;
    // Mirrors the I/O state: 0 idle, 1 loading, 2 saving.
    virtual void SetIOState(uint8_t state) = 0;
    virtual uint8_t IOState() = 0;
    // The picture of the current layer changed (called on the GUI thread).
    virtual void Refresh() = 0;
    // An I/O operation on the view's picture ended (called on the GUI thread).
    virtual void IOEnded() = 0;
    virtual TColor Background() = 0;
    virtual void SetBackground(TColor color) = 0;
    // OnImageSeek: may change the index; true when the handler is assigned.
    virtual bool ImageSeek(TRSIOSeekDestination, int32_t& /*index*/, const std::string& /*fileName*/) { return false; }
    // Runs task later on the GUI thread (a posted event of the given type).
    // Called from background threads; must not block.
    virtual void Post(int32_t eventType, std::function<void()> task) = 0;
    // Whether the view's window can receive posted events.
    virtual bool CanPost() { return true; }
    // A view detaches itself (SetAttachedRastrum(nullptr)) before it goes; that
    // stops and waits for the background operations that deliver to it.
};

// Runs a codec's reader or writer as the dispatch does: a lack of memory, or
// a library error (ERSException) the codec let through, ends the operation as
// Aborting; ERSCodecError and anything else pass on to the caller.
void RSRunCodecReader(
    const TRSCodecReader& reader, TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);
void RSRunCodecWriter(
    const TRSCodecWriter& writer, TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

class TRastrumIO {
public:
    TRastrumIO();
    ~TRastrumIO();
    TRastrumIO(const TRastrumIO&) = delete;
    TRastrumIO& operator=(const TRastrumIO&) = delete;

    // ---- attachment (setting one clears the others)
    TRSIOView* AttachedRastrum() const { return FView; }
    void SetAttachedRastrum(TRSIOView* view);
    TRSBitmap* AttachedBitmap() const { return FOwnsTarget ? nullptr : FTarget; }
    // Null is ignored while a view is attached; otherwise it gives back an owned, empty target.
    void SetAttachedBitmap(TRSBitmap* bitmap);
    // The bitmap operations read and write (never null unless a view without
    // a bitmap layer is attached).
    TRSBitmap* Bitmap();
    // The target's own parameters when it carries some, else the component's.
    TIOParams& Params();

    // ---- options
    TColor Background() const;
    void SetBackground(TColor color);
    bool StreamHeaders() const { return FStreamHeaders; }
    void SetStreamHeaders(bool value) { FStreamHeaders = value; }
    bool AutoAdjustDPI() const { return FAutoAdjustDPI; }
    void SetAutoAdjustDPI(bool value) { FAutoAdjustDPI = value; }
    bool FilteredAdjustDPI() const { return FFilteredAdjustDPI; }
    void SetFilteredAdjustDPI(bool value) { FFilteredAdjustDPI = value; }
    bool WicFastLoading() const { return FWicFastLoading; }
    void SetWicFastLoading(bool value) { FWicFastLoading = value; }
    bool NativePixelFormat();
    void SetNativePixelFormat(bool value);
    // Composed GIF frames: 0 never reused; 1 reused while Seek runs (the
    // default); 2 always reused for the next frame of the same file; 3 every
    // frame of a file kept. Changing it drops what is kept.
    uint8_t GIFCacheMode() const { return FGIFCacheMode; }
    void SetGIFCacheMode(uint8_t mode)
    {
        if (mode == FGIFCacheMode) return;
        FGIFCacheMode = mode;
        std::lock_guard<std::mutex> lock(FCodecCache.Lock);
        FCodecCache.Cache.reset();
    }

    // ---- state
    bool Aborting() const { return FAborting.load() != 0; }
    void SetAborting(bool value) { FAborting.store(value ? 1 : 0); }
    uint8_t IOState() const { return FIoState; }
    bool Seeking() const { return FSeeking; }
    // The extension the last URL download's content type suggested (".png").
    const std::string& URLExtension() const { return FUrlExtension; }
    // What the codec of the last load or save changed or left out so that it
    // could succeed (a text key it repaired, a profile it could not write).
    std::vector<std::string> Warnings() const;

    // ---- events: OnProgress(sender, percent), OnFinishWork(sender)
    TRSProgressEvent OnProgress;
    std::function<void(void* sender)> OnFinishWork;

    // ---- loading (true on success, i.e. not Aborting; a background load that
    // was started counts as success)
    bool LoadFromFile(const std::string& fileName, bool checkUnknown = false);
    bool LoadFromFileFormat(const std::string& fileName, int32_t fileType);
    bool LoadFromFileAuto(const std::string& fileName);
    bool LoadFromStream(TRSStream& stream, int32_t fileType = 0);
    bool LoadFromURL(const std::string& url);
    bool ParamsFromFile(const std::string& fileName, int32_t fileType = 0);
    bool ParamsFromFile(const std::string& fileName, bool useExtension);
    bool ParamsFromStream(TRSStream& stream, int32_t fileType = 0);
    bool ParamsFromBuffer(const void* buffer, int64_t size, int32_t fileType = 0);
    int32_t FileFrameCount(const std::string& fileName);
    int32_t Seek(TRSIOSeekDestination destination, const std::string& fileName = "");

    // Per-format loaders (the TIFF pair returns the page count, -1 when aborted).
    int32_t LoadFromFileTIFF(const std::string& fileName);
    int32_t LoadFromStreamTIFF(TRSStream& stream);
    bool LoadFromFileGIF(const std::string& f) { return TypedFileLoad(f, ioGIF); }
    bool LoadFromStreamGIF(TRSStream& s) { return TypedStreamLoad(s, ioGIF); }
    bool LoadFromFileJpeg(const std::string& f) { return TypedFileLoad(f, ioJPEG); }
    bool LoadFromStreamJpeg(TRSStream& s) { return TypedStreamLoad(s, ioJPEG); }
    bool LoadFromFilePCX(const std::string& f) { return TypedFileLoad(f, ioPCX); }
    bool LoadFromStreamPCX(TRSStream& s) { return TypedStreamLoad(s, ioPCX); }
    bool LoadFromFileBMP(const std::string& f) { return TypedFileLoad(f, ioBMP); }
    bool LoadFromStreamBMP(TRSStream& s) { return TypedStreamLoad(s, ioBMP); }
    bool LoadFromFileICO(const std::string& f) { return TypedFileLoad(f, ioICO); }
    bool LoadFromStreamICO(TRSStream& s) { return TypedStreamLoad(s, ioICO); }
    bool LoadFromFileCUR(const std::string& f) { return TypedFileLoad(f, ioCUR); }
    bool LoadFromStreamCUR(TRSStream& s) { return TypedStreamLoad(s, ioCUR); }
    bool LoadFromFilePNG(const std::string& f) { return TypedFileLoad(f, ioPNG); }
    bool LoadFromStreamPNG(TRSStream& s) { return TypedStreamLoad(s, ioPNG); }
    bool LoadFromFileTGA(const std::string& f) { return TypedFileLoad(f, ioTGA); }
    bool LoadFromStreamTGA(TRSStream& s) { return TypedStreamLoad(s, ioTGA); }
    bool LoadFromFilePXM(const std::string& f) { return TypedFileLoad(f, ioPXM); }
    bool LoadFromStreamPXM(TRSStream& s) { return TypedStreamLoad(s, ioPXM); }
    bool LoadFromFileWBMP(const std::string& f) { return TypedFileLoad(f, ioWBMP); }
    bool LoadFromStreamWBMP(TRSStream& s) { return TypedStreamLoad(s, ioWBMP); }
    bool LoadFromFileDCX(const std::string& f) { return TypedFileLoad(f, ioDCX); }
    bool LoadFromStreamDCX(TRSStream& s) { return TypedStreamLoad(s, ioDCX); }
    bool LoadFromFilePSD(const std::string& f) { return TypedFileLoad(f, ioPSD); }
    bool LoadFromStreamPSD(TRSStream& s) { return TypedStreamLoad(s, ioPSD); }
    bool LoadFromFileJP2(const std::string& f) { return TypedFileLoad(f, ioJP2); }
    bool LoadFromStreamJP2(TRSStream& s) { return TypedStreamLoad(s, ioJP2); }
    bool LoadFromFileJ2K(const std::string& f) { return TypedFileLoad(f, ioJ2K); }
    bool LoadFromStreamJ2K(TRSStream& s) { return TypedStreamLoad(s, ioJ2K); }
    bool LoadFromFileWMF(const std::string& f) { return TypedFileLoad(f, ioWMF); }
    bool LoadFromStreamWMF(TRSStream& s) { return TypedStreamLoad(s, ioWMF); }
    bool LoadFromFileEMF(const std::string& f) { return TypedFileLoad(f, ioEMF); }
    bool LoadFromStreamEMF(TRSStream& s) { return TypedStreamLoad(s, ioEMF); }
    bool LoadFromFileRAW(const std::string& f) { return TypedFileLoad(f, ioCameraRaw); }
    bool LoadFromStreamRAW(TRSStream& s) { return TypedStreamLoad(s, ioCameraRaw); }
    bool LoadFromFileDICOM(const std::string& f) { return TypedFileLoad(f, ioDICOM); }
    bool LoadFromStreamDICOM(TRSStream& s) { return TypedStreamLoad(s, ioDICOM); }
    bool LoadFromFileLayers(const std::string& f) { return TypedFileLoad(f, ioLayers); }
    bool LoadFromStreamLayers(TRSStream& s) { return TypedStreamLoad(s, ioLayers); }
    bool LoadFromFileRSV(const std::string& f) { return TypedFileLoad(f, ioRSV); }
    bool LoadFromStreamRSV(TRSStream& s) { return TypedStreamLoad(s, ioRSV); }
    bool LoadFromFileALL(const std::string& f) { return TypedFileLoad(f, ioALL); }
    bool LoadFromStreamALL(TRSStream& s) { return TypedStreamLoad(s, ioALL); }
    bool LoadFromFileHDP(const std::string& f) { return TypedFileLoad(f, ioHDP); }
    bool LoadFromStreamHDP(TRSStream& s) { return TypedStreamLoad(s, ioHDP); }
    bool LoadFromFileDDS(const std::string& f) { return TypedFileLoad(f, ioDDS); }
    bool LoadFromStreamDDS(TRSStream& s) { return TypedStreamLoad(s, ioDDS); }
    bool LoadFromFileHEIF(const std::string& f) { return TypedFileLoad(f, ioHEIF); }
    bool LoadFromStreamHEIF(TRSStream& s) { return TypedStreamLoad(s, ioHEIF); }
    bool LoadFromFileWebP(const std::string& f) { return TypedFileLoad(f, ioWebP); }
    bool LoadFromStreamWebP(TRSStream& s) { return TypedStreamLoad(s, ioWebP); }
    // A raw bitmap has no file form of its own: it is read from a stream only.
    bool LoadFromStreamRawBitmap(TRSStream& s) { return TypedStreamLoad(s, ioRawBitmap); }

    // ---- file dialogs (io/rsiodialogs.h): the chosen name, "" when cancelled
    // or when no dialogs are registered. The open dialog also sets
    // Params().ImageIndex to the frame chosen in its preview.
    std::string ExecuteOpenDialog(const std::string& initialDir = "", const std::string& fileName = "",
        TRSShowFormats showFormats = rssfImagesAndVideos, int32_t autoSetFilterFileType = -1,
        int32_t filterDefault = -1, const std::string& filter = "", const std::string& title = "",
        bool alwaysAnimate = false, const std::string& extendedFilters = "", int32_t filterIndex = 1);
    std::string ExecuteSaveDialog(const std::string& initialDir = "", const std::string& fileName = "",
        TRSShowFormats showFormats = rssfImagesAndVideos, int32_t autoSetFilterFileType = -1,
        int32_t filterDefault = -1, const std::string& filter = "", const std::string& title = "",
        bool alwaysAnimate = false, const std::string& extendedFilters = "", int32_t filterIndex = 1,
        bool overwritePrompt = true);

    // ---- saving (success: Aborting false afterwards)
    void SaveToFile(const std::string& fileName, int32_t fileType = 0);
    void SaveToStream(TRSStream& stream, int32_t fileType = 0);
    void SaveToFileTIFF(const std::string& f) { SaveToFile(f, ioTIFF); }
    void SaveToStreamTIFF(TRSStream& s) { SaveToStream(s, ioTIFF); }
    // Every image of pages, in order, as the pages of one TIFF file; each page
    // with the container's parameters for it when the container keeps them,
    // else with Params(). The attached picture plays no part (put an edited
    // page into the container first). No images: ERSException "Bitmap is not valid".
    void SaveToFileTIFF(const std::string& f, TRSCustomMultiBitmap& pages) { SaveTIFFPages(&f, nullptr, pages); }
    void SaveToStreamTIFF(TRSStream& s, TRSCustomMultiBitmap& pages) { SaveTIFFPages(nullptr, &s, pages); }
    void SaveToFileGIF(const std::string& f) { SaveToFile(f, ioGIF); }
    void SaveToStreamGIF(TRSStream& s) { SaveToStream(s, ioGIF); }
    void SaveToFileJpeg(const std::string& f) { SaveToFile(f, ioJPEG); }
    void SaveToStreamJpeg(TRSStream& s) { SaveToStream(s, ioJPEG); }
    void SaveToFilePCX(const std::string& f) { SaveToFile(f, ioPCX); }
    void SaveToStreamPCX(TRSStream& s) { SaveToStream(s, ioPCX); }
    void SaveToFileBMP(const std::string& f) { SaveToFile(f, ioBMP); }
    void SaveToStreamBMP(TRSStream& s) { SaveToStream(s, ioBMP); }
    void SaveToFilePNG(const std::string& f) { SaveToFile(f, ioPNG); }
    void SaveToStreamPNG(TRSStream& s) { SaveToStream(s, ioPNG); }
    void SaveToFileICO(const std::string& f) { SaveToFile(f, ioICO); }
    void SaveToStreamICO(TRSStream& s) { SaveToStream(s, ioICO); }
    void SaveToFileTGA(const std::string& f) { SaveToFile(f, ioTGA); }
    void SaveToStreamTGA(TRSStream& s) { SaveToStream(s, ioTGA); }
    void SaveToFilePXM(const std::string& f) { SaveToFile(f, ioPXM); }
    void SaveToStreamPXM(TRSStream& s) { SaveToStream(s, ioPXM); }
    void SaveToFileJP2(const std::string& f) { SaveToFile(f, ioJP2); }
    void SaveToStreamJP2(TRSStream& s) { SaveToStream(s, ioJP2); }
    void SaveToFileJ2K(const std::string& f) { SaveToFile(f, ioJ2K); }
    void SaveToStreamJ2K(TRSStream& s) { SaveToStream(s, ioJ2K); }
    void SaveToFileWBMP(const std::string& f) { SaveToFile(f, ioWBMP); }
    void SaveToStreamWBMP(TRSStream& s) { SaveToStream(s, ioWBMP); }
    void SaveToFilePS(const std::string& f) { SaveToFile(f, ioPS); }
    void SaveToStreamPS(TRSStream& s) { SaveToStream(s, ioPS); }
    void SaveToFilePDF(const std::string& f) { SaveToFile(f, ioPDF); }
    void SaveToStreamPDF(TRSStream& s) { SaveToStream(s, ioPDF); }
    void SaveToFileDCX(const std::string& f) { SaveToFile(f, ioDCX); }
    void SaveToStreamDCX(TRSStream& s) { SaveToStream(s, ioDCX); }
    void SaveToFilePSD(const std::string& f) { SaveToFile(f, ioPSD); }
    void SaveToStreamPSD(TRSStream& s) { SaveToStream(s, ioPSD); }
    void SaveToFileRSV(const std::string& f) { SaveToFile(f, ioRSV); }
    void SaveToStreamRSV(TRSStream& s) { SaveToStream(s, ioRSV); }
    void SaveToFileLayers(const std::string& f) { SaveToFile(f, ioLayers); }
    void SaveToStreamLayers(TRSStream& s) { SaveToStream(s, ioLayers); }
    void SaveToFileALL(const std::string& f) { SaveToFile(f, ioALL); }
    void SaveToStreamALL(TRSStream& s) { SaveToStream(s, ioALL); }
    void SaveToFileDICOM(const std::string& f) { SaveToFile(f, ioDICOM); }
    void SaveToStreamDICOM(TRSStream& s) { SaveToStream(s, ioDICOM); }
    void SaveToFileHDP(const std::string& f) { SaveToFile(f, ioHDP); }
    void SaveToStreamHDP(TRSStream& s) { SaveToStream(s, ioHDP); }
    void SaveToFileDDS(const std::string& f) { SaveToFile(f, ioDDS); }
    void SaveToStreamDDS(TRSStream& s) { SaveToStream(s, ioDDS); }
    void SaveToFileSVG(const std::string& f) { SaveToFile(f, ioSVG); }
    void SaveToStreamSVG(TRSStream& s) { SaveToStream(s, ioSVG); }

    // ---- background work
    // Waits until no background operation runs; with abortFirst they are told to stop.
    void WaitThreads(bool abortFirst = false);
    // Number of background operations running.
    int32_t ThreadCount();
    // Whether the calling thread is one of this object's background threads.
    bool IsIOThread();

    // Progress dispatcher handed to codecs: OnProgress, posted to the view's
    // GUI thread when called on a background thread.
    void DoProgress(void* sender, int32_t percent);
    // Ends an operation: 100 percent, OnFinishWork, state idle.
    void DoFinishWork();

    // Rescales the target after a load whose horizontal and vertical
    // resolutions differ (done automatically with AutoAdjustDPI on).
    void AdjustDPI(TRSBitmap& bitmap, TIOParams& params);

private:
    struct TRSIOThread;
    struct TToken { }; // lives as long as this object; posted tasks hold it weakly

    bool TypedFileLoad(const std::string& fileName, int32_t fileType);
    bool TypedStreamLoad(TRSStream& stream, int32_t fileType);
    bool TypedLoad(const std::string& fileName, int32_t fileType);
    TRSCodecReader ReaderFor(int32_t fileType);
    bool LoadFileJob(const std::string& fileName, int32_t fileType, TIOParams& params, bool worker);
    bool StreamJob(TRSStream& stream, int32_t fileType, TIOParams& params);
    bool URLJob(const std::string& url, TIOParams& params);
    // Decodes into a scratch bitmap; true when that gave a picture (also the
    // rows of a truncated file: Aborting then stays set).
    // source: the file the stream reads, "" for other streams.
    bool Decode(TRSStream& stream, int32_t fileType, const TRSCodecReader& reader, TRSBitmap& scratch,
        TIOParams& params, int64_t dataSize, const std::string& source, std::vector<TRSFileLayer>* layers = nullptr);
    // Ends a load: hands a decoded picture over (posted to the GUI thread from
    // a background thread) and finishes the operation.
    void FinishLoad(bool ok, std::unique_ptr<TRSBitmap> scratch, std::unique_ptr<TIOParams> params,
        std::shared_ptr<std::vector<TRSFileLayer>> layers = nullptr);
    void CommitLoad(TRSBitmap& scratch, TIOParams* params, std::vector<TRSFileLayer>* layers = nullptr);
    // The list a layered file's layers are read into for the attached view, or null.
    std::shared_ptr<std::vector<TRSFileLayer>> LayersFor(int32_t fileType, const TIOParams& params);
    bool ParamsFrom(TRSStream* stream, int32_t fileType, const std::string* fileName);
    void SaveTyped(const std::string* fileName, TRSStream* stream, int32_t fileType);
    void BeginSave(TRSProgressRec& progress);
    void SaveTIFFPages(const std::string* fileName, TRSStream* stream, TRSCustomMultiBitmap& pages);
    void SaveJob(
        const std::string* fileName, TRSStream* stream, int32_t fileType, const TRSCodecWriter& writer, bool generic);
    void SaveStreamJob(TRSStream& stream, int32_t fileType, const TRSCodecWriter& writer, TRSBitmap& source,
        TIOParams& params, TRSCodecRequest& request);
    void SaveFileJob(const std::string& fileName, int32_t fileType, const TRSCodecWriter& writer, TRSBitmap& source,
        TIOParams& params, TRSCodecRequest& request);

    void CheckTarget(bool saving);
    bool RunsSynchronously();
    bool StartThread(std::function<void()> work);
    void ReapThreads();
    void SetIOStateValue(uint8_t state);
    void FillProgress(TRSProgressRec& progress);
    void ApplyDefaultDpi(TIOParams& params);
    void PostOrRun(int32_t eventType, std::function<void()> task);
    void SetWarnings(std::vector<std::string> warnings);

    std::unique_ptr<TIOParams> FParams;
    TRSBitmap* FTarget = nullptr;
    bool FOwnsTarget = false;
    TRSIOView* FView = nullptr;
    TColor FBackground = 0;
    bool FStreamHeaders = false;
    bool FAutoAdjustDPI = false;
    bool FFilteredAdjustDPI = false;
    bool FWicFastLoading = false;
    std::atomic<uint8_t> FAborting{0};
    std::atomic<uint8_t> FIoState{0};
    bool FAsynchronous = false;
    bool FSeeking = false;
    std::string FUrlExtension;
    mutable std::mutex FWarningsLock;
    std::vector<std::string> FWarnings;
    uint8_t FGIFCacheMode = 1;
    // What codecs keep between loads (composed GIF frames).
    TRSCodecCacheSlot FCodecCache;
    // Counts loads started on the GUI thread; a background result is handed
    // over only while no later load has started.
    uint64_t FGeneration = 0;

    std::mutex FThreadsLock;
    std::condition_variable FThreadsDone;
    std::vector<std::unique_ptr<TRSIOThread>> FThreads;
    int32_t FRunning = 0;
    std::shared_ptr<TToken> FToken = std::make_shared<TToken>();
};
