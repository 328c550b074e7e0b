// TRSMultiBitmap: a list of images with per-image information and, optionally,
// per-image I/O parameters. The pixels live packed in a TRSVirtualImageList;
// an image may also be only a reference ("name::k", frame k of a file) loaded
// through TRastrumIO on first access, or, in virtual mode, come from the
// application on demand.
#pragma once

#include "core/base/rsdefs.h"
#include "core/base/rsdictionary.h"
#include "core/base/rsresamplefilter.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsimagelist.h"
#include "meta/rsiomultiparams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class TRSStream;
class TRastrumIO;
class TRSCustomMultiBitmap;

// The default background of new images: the window colour as a system colour
// (the Qt side resolves it); loads fill with white in its place.
constexpr TColor RSMultiBitmapDefaultBackground = TColor(0xFF000005u);

// What a container needs of a view that owns it (a thumbnail view).
class TRSMultiBitmapOwner {
public:
    virtual ~TRSMultiBitmapOwner() = default;
    // Loads entry index into the container (an image that is only a reference).
    virtual void LoadEntry(TRSCustomMultiBitmap& sender, int32_t index) = 0;
    // The content changed: at the outermost EndUpdate, at Update, and when the
    // virtual count changes.
    virtual void Refresh(TRSCustomMultiBitmap& sender) = 0;
};

// The information kept for one image.
struct TRSImageInfo {
    TRSImageRecordPtr Record; // the packed image, or none
    TRSImageRecordPtr ViewRecord; // a second record, for an owning view
    TColor Background = RSMultiBitmapDefaultBackground;
    std::u16string FileName; // "name::k" names frame k of name
    int32_t CallbackIndex = -1; // -1: none
    double Date = 0; // days since 30 December 1899
    int32_t Value = 0;
    std::u16string TopText, BottomText, InfoText;
    bool Loading = false;
    bool Checked = false;
    double EXIFDate = 0;
    std::u16string CachedText;
    int32_t OriginalWidth = 0, OriginalHeight = 0;
    bool HasFrameSuffix = false;
    std::unique_ptr<TRSDictionary> Dictionary; // created on first use

    TRSImageInfo() = default;
    // Copies share the records and clone the dictionary.
    TRSImageInfo(const TRSImageInfo& other);
    TRSImageInfo& operator=(const TRSImageInfo& other);
    TRSImageInfo(TRSImageInfo&&) noexcept = default;
    TRSImageInfo& operator=(TRSImageInfo&&) noexcept = default;
};

// Splits "name::k" at the last "::" when k is all digits: (name, k). Any other
// name is (name, 0) with hasSuffix false (':' is legal in file names).
std::pair<std::u16string, int32_t> RSSplitFrameName(const std::u16string& name, bool* hasSuffix = nullptr);

// Days since 30 December 1899 of an EXIF date-time ("YYYY:MM:DD HH:MM:SS");
// 0 when the text is not one.
double RSEXIFDateTimeToDate(const std::string& text);

class TRSCustomMultiBitmap {
public:
    static constexpr int32_t DefaultCacheSize = 100;

    virtual ~TRSCustomMultiBitmap() = 0;
    TRSCustomMultiBitmap(const TRSCustomMultiBitmap&) = delete;
    TRSCustomMultiBitmap& operator=(const TRSCustomMultiBitmap&) = delete;

    // ---- images (indexes from 0)
    // The number of images (the virtual count in virtual mode).
    int32_t Count() const;
    // A blank entry at index (appended when index >= Count).
    void InsertImage(int32_t index);
    // A blank entry holding a copy of bitmap (and, with KeepParams, of the
    // parameters the bitmap carries).
    void InsertImage(int32_t index, TRSBitmap& bitmap);
    // A blank entry holding a new image of that size and format, filled with 0.
    void InsertImage(int32_t index, int32_t width, int32_t height, TRSPixelFormat format);
    // A new entry loaded from the file (frame "::k" of a suffixed name) or the
    // stream. False, and no entry left behind, when the load failed.
    bool InsertImage(int32_t index, const std::string& fileName);
    bool InsertImage(int32_t index, TRSStream& stream, int32_t fileType = 0);
    // Every image of other, in order, from index on, with its information,
    // dictionary and (with KeepParams) parameters; references stay references.
    void InsertImage(int32_t index, TRSCustomMultiBitmap& other);
    // The same at index Count; they return the new index (-1 when a load failed).
    int32_t AppendImage()
    {
        return Append([&](int32_t at) { InsertImage(at); });
    }
    int32_t AppendImage(TRSBitmap& bitmap)
    {
        return Append([&](int32_t at) { InsertImage(at, bitmap); });
    }
    int32_t AppendImage(int32_t width, int32_t height, TRSPixelFormat format)
    {
        return Append([&](int32_t at) { InsertImage(at, width, height, format); });
    }
    int32_t AppendImage(const std::string& fileName)
    {
        return Append([&](int32_t at) { return InsertImage(at, fileName); });
    }
    int32_t AppendImage(TRSStream& stream, int32_t fileType = 0)
    {
        return Append([&](int32_t at) { return InsertImage(at, stream, fileType); });
    }
    int32_t AppendImage(TRSCustomMultiBitmap& other)
    {
        return Append([&](int32_t at) { InsertImage(at, other); });
    }

    // Packs a copy of bitmap as the entry's image (its previous one deleted
    // first). Nothing for a bad index or a null bitmap, nor in virtual mode.
    void SetImage(int32_t index, TRSBitmap* bitmap);
    void DeleteImage(int32_t index);
    // Deletes every image and makes a new store.
    void Clear();
    // Swaps two entries and their parameters.
    void Exchange(int32_t i, int32_t j);

    // The image as a bitmap (a reference is loaded first), shared by every
    // caller until all have released it; with KeepParams it carries a copy of
    // the entry's parameters. Null for a bad index or an entry without image.
    // The holder's bitmap stays valid whatever happens to the entry.
    std::shared_ptr<TRSBitmap> GetBitmap(int32_t index);
    // Gives a bitmap from GetBitmap back; with saveChanges its pixels are packed
    // over the image and a change event (index) follows.
    void ReleaseBitmap(int32_t index, bool saveChanges);
    // Raises "Invalid Index" for a bad index, "Invalid image" for an entry
    // without image.
    void CopyToBitmap(int32_t index, TRSBitmap& bitmap);
    // From the handed-out bitmap when there is one, else from the packed image
    // (a reference is loaded first); 0 without image.
    int32_t ImageWidth(int32_t index) { return ImageSize(index).first; }
    int32_t ImageHeight(int32_t index) { return ImageSize(index).second; }

    // Loads frame `frame` of the file (an "http://", "https://" or "ftp://"
    // address is downloaded first) or of the stream into entry index. fileType
    // 0: from the name, or from the content for streams. False for a bad index,
    // in virtual mode, or when the load failed (the entry is then unchanged).
    bool LoadImage(int32_t index, const std::string& fileName, int32_t fileType = 0, int32_t frame = 0);
    bool LoadImage(int32_t index, TRSStream& stream, int32_t fileType = 0, int32_t frame = 0);
    // Every frame of the file, inserted at 0, 1, ...: as references "name::k"
    // (loaded on first access; true when the file has frames), or loaded now
    // (true unless a load failed; params, when given, supplies each frame's
    // load settings and receives its parameters). Raises "Unsupported operation
    // for virtual multi-bitmap" in virtual mode.
    bool FillFromFile(const std::string& fileName, TIOMultiParams* params = nullptr, bool asReferences = false);

    // Replaces the content with the source's (a null source just clears);
    // keepParams: the parameters come along. Any other kind of source raises
    // "Unrecognized source".
    void Assign(TRSBitmap* source, bool keepParams = true);
    void Assign(TRSCustomMultiBitmap* source, bool keepParams = true);
    template <class T>
    requires(!std::is_base_of_v<TRSCustomMultiBitmap, T> && !std::is_base_of_v<TRSBitmap, T>) void Assign(
        T* source, bool = true)
    {
        if (source) throw ERSException("Unrecognized source");
        Clear();
    }

    // The bitmap operations on one image, with the container's progress event;
    // "Cannot access image" when the image cannot be had. Nothing in virtual mode.
    void Flip(int32_t index, TRSBitmap::TRSFlipDirection direction);
    // quality as TRSAntialiasMode; the first form takes the global default.
    void Rotate(int32_t index, double angle);
    void Rotate(int32_t index, double angle, uint8_t quality, TColor background = clWhite);
    // The first forms take the global default filter.
    void ResampleTo(int32_t index, int32_t width, int32_t height);
    void ResampleTo(int32_t index, int32_t width, int32_t height, TResampleFilter filter);
    void ResampleBy(int32_t index, double factor);
    void ResampleBy(int32_t index, double factor, TResampleFilter filter);

    // ---- per-entry information; a bad index raises "Invalid Index"
    const TRSImageInfo& ImageInfo(int32_t index) const;
    std::u16string ImageFileName(int32_t index) const { return Field(index, &TRSImageInfo::FileName); }
    // Clears the callback index; a "::k" suffix marks the name as a frame.
    void SetImageFileName(int32_t index, const std::u16string& name);
    TColor ImageBackground(int32_t index) const { return Field(index, &TRSImageInfo::Background); }
    void SetImageBackground(int32_t index, TColor color) { SetField(index, &TRSImageInfo::Background, color); }
    double ImageDate(int32_t index) const { return Field(index, &TRSImageInfo::Date); }
    void SetImageDate(int32_t index, double date) { SetField(index, &TRSImageInfo::Date, date); }
    int32_t ImageCallbackIndex(int32_t index) const { return Field(index, &TRSImageInfo::CallbackIndex); }
    void SetImageCallbackIndex(int32_t index, int32_t value) { SetField(index, &TRSImageInfo::CallbackIndex, value); }
    int32_t ImageOriginalWidth(int32_t index) const { return Field(index, &TRSImageInfo::OriginalWidth); }
    int32_t ImageOriginalHeight(int32_t index) const { return Field(index, &TRSImageInfo::OriginalHeight); }
    void SetImageOriginalSize(int32_t index, int32_t width, int32_t height);
    TRSDictionary& ImageDictionary(int32_t index);
    // The entry of the parameter list; in virtual mode fresh scratch parameters
    // filled by the get-image callback.
    TIOParams& ImageParams(int32_t index);

    // ---- per-image information in a snapshot (written by a thumbnail view
    // after the store): record indexes into Store() and, when viewStore is
    // given, into that second store; background, file name, callback index,
    // date, value, top, information and bottom texts, checked flag and the
    // dictionary's brace form. Written as version ImageInfoVersion.
    static constexpr int32_t ImageInfoVersion = 9;
    void SaveImageInfo(int32_t index, TRSStream& stream, const TRSVirtualImageList* viewStore = nullptr) const;
    // Reads one entry's information into entry index (appended when index is
    // Count) as a snapshot of that version wrote it: no dictionary before 9.
    // The texts of versions before 8 have a layout this library does not
    // know; they and damaged data raise ERSStreamError "Stream read error".
    void LoadImageInfo(
        int32_t index, TRSStream& stream, int32_t version, const TRSVirtualImageList* viewStore = nullptr);

    // ---- settings
    bool KeepParams() const { return FKeepParams; }
    void SetKeepParams(bool value) { FKeepParams = value; }
    int32_t CacheSize() const;
    void SetCacheSize(int32_t value);
    // Changing it discards every image and makes a new store.
    bool InMemory() const;
    void SetInMemory(bool value);
    TColor DefaultBackground() const { return FDefaultBackground; }
    void SetDefaultBackground(TColor color) { FDefaultBackground = color; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    TIOMultiParams& ParamsList() { return FParams; }
    // The store of the packed images. Loading it from a snapshot replaces its
    // records: the entries get theirs back from LoadImageInfo.
    TRSVirtualImageList& Store() { return *FStore; }
    TRSMultiBitmapOwner* Owner() const { return FOwner; }
    void SetOwner(TRSMultiBitmapOwner* owner) { FOwner = owner; }

    // ---- update nesting: inside it Update only marks an update as pending; the
    // outermost EndUpdate refreshes the owning view
    void BeginUpdate();
    void EndUpdate();
    void Update();
    int32_t UpdateCount() const { return FUpdateCount; }

    // ---- virtual mode: images and parameters come from OnVirtualGetImage, and
    // the operations that change images do nothing
    bool VirtualMode() const { return FVirtual; }
    void SetVirtualMode(bool value);
    int32_t VirtualCount() const { return FVirtualCount; }
    void SetVirtualCount(int32_t count);
    // (sender, index, parameters to fill or null, bitmap to fill or null, out width, out height)
    std::function<void(TRSCustomMultiBitmap& sender, int32_t index, TIOParams* params, TRSBitmap* bitmap,
        int32_t& width, int32_t& height)>
        OnVirtualGetImage;

    // ---- events
    // (sender, index); index -1 = many.
    std::function<void(TRSCustomMultiBitmap& sender, int32_t index)> OnChange;
    std::function<void(TRSCustomMultiBitmap& sender, int32_t percent)> OnProgress;
    // Produces the image of an entry whose callback index is 0 or more: fills
    // bitmap (left empty: "Load Error") and params.
    std::function<void(
        TRSCustomMultiBitmap& sender, int32_t index, int32_t callbackIndex, TRSBitmap& bitmap, TIOParams& params)>
        OnLoadImage;
    virtual bool HasLoadCallback() const { return bool(OnLoadImage); }

protected:
    TRSCustomMultiBitmap();

private:
    bool ValidIndex(int32_t index) const { return index >= 0 && index < int32_t(FImages.size()); }
    TRSImageInfo& Entry(int32_t index);
    const TRSImageInfo& Entry(int32_t index) const;
    template <class T>
    T Field(int32_t index, T TRSImageInfo::*field) const
    {
        std::lock_guard lock(FLock);
        return Entry(index).*field;
    }
    template <class T>
    void SetField(int32_t index, T TRSImageInfo::*field, T value)
    {
        std::lock_guard lock(FLock);
        Entry(index).*field = value;
    }
    std::pair<int32_t, int32_t> ImageSize(int32_t index);
    template <class S>
    void AssignFrom(S* source, bool keepParams);
    // Runs insert at index Count; the index, or -1 in virtual mode or when
    // insert reports a failure.
    template <class F>
    int32_t Append(F insert)
    {
        std::lock_guard lock(FLock);
        if (FVirtual) return -1;
        const int32_t at = int32_t(FImages.size());
        if constexpr (std::is_same_v<decltype(insert(at)), bool>)
            return insert(at) ? at : -1;
        else
            insert(at);
        return at;
    }
    int32_t InsertBlank(int32_t index);
    void Changed(int32_t index);
    void NewStore(bool inMemory);
    void DropRecords(TRSImageInfo& info);
    void PackInto(TRSImageInfo& info, TRSBitmap& bitmap);
    void LoadReference(int32_t index);
    // io: an I/O object to load through (the frames of one file share what it
    // keeps between loads); null for one of its own.
    bool LoadInto(int32_t index, TRSStream* stream, const std::string* fileName, int32_t fileType, int32_t frame,
        const TIOParams* settings = nullptr, TRastrumIO* io = nullptr);
    void TakeLoaded(int32_t index, TRSBitmap& bitmap, TIOParams& params);
    bool InsertLoaded(int32_t index, TRSStream* stream, const std::string* fileName, int32_t fileType);
    std::shared_ptr<TRSBitmap> VirtualBitmap(int32_t index);
    void Operate(int32_t index, const std::function<void(TRSBitmap&)>& operation);

    mutable std::recursive_mutex FLock;
    std::vector<TRSImageInfo> FImages;
    TIOMultiParams FParams;
    bool FKeepParams = true;
    std::unique_ptr<TRSVirtualImageList> FStore;
    int32_t FCacheSize = DefaultCacheSize;
    TColor FDefaultBackground = RSMultiBitmapDefaultBackground;
    int32_t FUpdateCount = 0;
    bool FUpdatePending = false;
    bool FModified = false;
    TRSMultiBitmapOwner* FOwner = nullptr;
    bool FVirtual = false;
    int32_t FVirtualCount = 0;
    std::shared_ptr<TRSBitmap> FScratch;
    TIOParams FScratchParams;
};

class TRSMultiBitmap : public TRSCustomMultiBitmap {
public:
    TRSMultiBitmap() = default;
    ~TRSMultiBitmap() override = default;
};
