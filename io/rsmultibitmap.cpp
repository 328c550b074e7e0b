/*
 * Keeps an ordered list of images: FImages holds the data of each entry, FParams its I/O
 * parameters at the same index, and FStore the pixels, reached through the entry's Record. An
 * entry without a Record is a reference, loaded from its file or callback when its bitmap or size
 * is first asked for. GetBitmap hands a picture out and ReleaseBitmap gives it back, a pair that
 * Operate wraps around an edit. In virtual mode the entries are left alone and OnVirtualGetImage
 * supplies sizes, pixels and parameters. Methods that take FLock call one another, so the same
 * thread must be able to take it again.
 */
#include "io/rsmultibitmap.h"

#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/render/rsbitmapresample.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdownload.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <optional>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The colour a load fills with: system colours have no value on this side.
TColor LoadBackground(TColor c)
{
    // A top byte of 0xFF marks a system colour: 0xFF00000F becomes clWhite, while 0x000000FF
    // passes unchanged.
    return (uint32_t(c) & 0xFF000000u) == 0xFF000000u ? clWhite : c;
}

// Counts days in the Gregorian calendar by 400-year eras of 146097 days. For 30 December 1899, era
// is 4, yoe 299, doy 304 and doe 109511, which gives 584388 + 109511 - 719468 = -25569.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February belong to the year before, which puts a leap day at the very end of the
    // counted year, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before the month: 0 for March,
    // 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

} // namespace

// Splits at the last "::", and only when nothing but digits follows: "a.gif::3" gives "a.gif" and
// 3. "a.gif::" and "a::b" come back whole with frame 0, so hasSuffix is what tells an explicit
// "::0" from no suffix.
std::pair<std::u16string, int32_t> RSSplitFrameName(const std::u16string& name, bool* hasSuffix)
{
    if (hasSuffix) *hasSuffix = false;
    const size_t at = name.rfind(u"::");
    if (at == std::u16string::npos || at + 2 >= name.size()) return {name, 0};
    int64_t frame = 0;
    for (size_t i = at + 2; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < u'0' || c > u'9') return {name, 0};
        // Capped after each digit, so a very long number ends at INT32_MAX and the 64-bit product
        // cannot overflow.
        frame = std::min<int64_t>(frame * 10 + (c - u'0'), INT32_MAX);
    }
    if (hasSuffix) *hasSuffix = true;
    return {name.substr(0, at), int32_t(frame)};
}

// Returns days since 30 December 1899 with the time as a fraction: "2000:01:01 12:00:00" gives
// 36526.5. Text that is too short, malformed or out of range gives 0, which TakeLoaded treats as
// no date.
double RSEXIFDateTimeToDate(const std::string& text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19 || std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return 0;
    // 30 December 1899 is day 0.
    const int64_t days = DaysFromCivil(y, mo, d) - DaysFromCivil(1899, 12, 30);
    return double(days) + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

TRSImageInfo::TRSImageInfo(const TRSImageInfo& other)
{
    *this = other;
}

// The two records are copied as pointers, so both infos then refer to the same stored picture,
// while the dictionary is cloned and becomes independent. A field added to the type must be added
// here too, or copies lose it.
TRSImageInfo& TRSImageInfo::operator=(const TRSImageInfo& other)
{
    if (this == &other) return *this;
    Record = other.Record;
    ViewRecord = other.ViewRecord;
    Background = other.Background;
    FileName = other.FileName;
    CallbackIndex = other.CallbackIndex;
    Date = other.Date;
    Value = other.Value;
    TopText = other.TopText;
    BottomText = other.BottomText;
    InfoText = other.InfoText;
    Loading = other.Loading;
    Checked = other.Checked;
    EXIFDate = other.EXIFDate;
    CachedText = other.CachedText;
    OriginalWidth = other.OriginalWidth;
    OriginalHeight = other.OriginalHeight;
    HasFrameSuffix = other.HasFrameSuffix;
    Dictionary = other.Dictionary ? other.Dictionary->Clone() : nullptr;
    return *this;
}

// ---------------------------------------------------------------------------

TRSCustomMultiBitmap::TRSCustomMultiBitmap()
{
    NewStore(false);
}

TRSCustomMultiBitmap::~TRSCustomMultiBitmap() = default;

// Replaces the store together with the pictures in it. Entries must be cleared first, as Clear and
// SetInMemory do, because their records belong to the old store. The cache size has to be handed
// to each new store.
void TRSCustomMultiBitmap::NewStore(bool inMemory)
{
    FStore = std::make_unique<TRSVirtualImageList>("ILIST", inMemory);
    FStore->SetCacheSize(FCacheSize);
}

TRSImageInfo& TRSCustomMultiBitmap::Entry(int32_t index)
{
    if (!ValidIndex(index)) throw ERSException("Invalid Index");
    return FImages[size_t(index)];
}

const TRSImageInfo& TRSCustomMultiBitmap::Entry(int32_t index) const
{
    if (!ValidIndex(index)) throw ERSException("Invalid Index");
    return FImages[size_t(index)];
}

// An index of -1 reports a change to the list as a whole, otherwise the entry that changed. The
// handler runs while FLock is held and may call back into the list, so a reference to an entry
// should not be used across this call.
void TRSCustomMultiBitmap::Changed(int32_t index)
{
    FModified = true;
    if (OnChange) OnChange(*this, index);
}

int32_t TRSCustomMultiBitmap::Count() const
{
    std::lock_guard lock(FLock);
    return FVirtual ? FVirtualCount : int32_t(FImages.size());
}

// Out-of-range positions are clamped: with 3 entries, 9 appends at 3 and -1 inserts at 0. Callers
// must go on with the returned index. Inserting moves entries, which ends references to them, and
// the change is left for the caller to report.
int32_t TRSCustomMultiBitmap::InsertBlank(int32_t index)
{
    index = std::clamp(index, 0, int32_t(FImages.size()));
    TRSImageInfo info;
    info.Background = FDefaultBackground;
    FImages.insert(FImages.begin() + index, std::move(info));
    FParams.Insert(index);
    return index;
}

void TRSCustomMultiBitmap::DropRecords(TRSImageInfo& info)
{
    if (info.Record) FStore->Delete(info.Record);
    if (info.ViewRecord) FStore->Delete(info.ViewRecord);
    info.Record.reset();
    info.ViewRecord.reset();
}

// The former record is deleted before the new one is added, so a replaced picture does not stay
// behind in the store. The original size becomes that of the given bitmap; LoadInto may overwrite
// it afterwards.
void TRSCustomMultiBitmap::PackInto(TRSImageInfo& info, TRSBitmap& bitmap)
{
    if (info.Record) {
        FStore->Delete(info.Record);
        info.Record.reset();
    }
    info.Record = FStore->AddBitmap(bitmap);
    info.OriginalWidth = bitmap.Width();
    info.OriginalHeight = bitmap.Height();
}

// ---------------------------------------------------------------- inserting

void TRSCustomMultiBitmap::InsertImage(int32_t index)
{
    std::lock_guard lock(FLock);
    if (FVirtual) return;
    InsertBlank(index);
    Changed(-1);
}

void TRSCustomMultiBitmap::InsertImage(int32_t index, TRSBitmap& bitmap)
{
    std::lock_guard lock(FLock);
    if (FVirtual) return;
    index = InsertBlank(index);
    Changed(-1);
    // SetImage makes its own report, so a handler first hears of the new blank entry and then of
    // its picture.
    SetImage(index, &bitmap);
    if (FKeepParams && bitmap.IOParams()) FParams.SetParams(index, bitmap.IOParams());
}

void TRSCustomMultiBitmap::InsertImage(int32_t index, int32_t width, int32_t height, TRSPixelFormat format)
{
    std::lock_guard lock(FLock);
    if (FVirtual) return;
    index = InsertBlank(index);
    Changed(-1);
    TRSBitmap blank;
    // When the allocation fails the entry stays in the list, blank.
    if (!blank.Allocate(width, height, format)) return;
    for (int32_t y = 0; y < blank.Height(); ++y) std::memset(blank.ScanLine(y), 0, size_t(blank.RowLen()));
    // An 8-bit picture needs colours for its indexes; with 256 black ones the zeroed pixels show
    // as black.
    if (format == rs8p) blank.Palette().assign(256, TRGB{0, 0, 0});
    SetImage(index, &blank);
}

// The blank entry goes in first because LoadInto writes into an existing one. For "x.gif::2" the
// file opened is "x.gif" and the frame is 2; a stream is read at frame 0.
bool TRSCustomMultiBitmap::InsertLoaded(int32_t index, TRSStream* stream, const std::string* fileName, int32_t fileType)
{
    std::lock_guard lock(FLock);
    if (FVirtual) return false;
    index = InsertBlank(index);
    int32_t frame = 0;
    std::string name;
    if (fileName) {
        bool suffixed = false;
        auto [base, k] = RSSplitFrameName(RSUtf8ToUtf16(*fileName), &suffixed);
        frame = k;
        name = RSUtf16ToUtf8(base);
    }
    if (!LoadInto(index, stream, fileName ? &name : nullptr, fileType, frame)) {
        // A failed load leaves no empty entry behind.
        FImages.erase(FImages.begin() + index);
        FParams.Delete(index);
        return false;
    }
    // The entry keeps the full name with its suffix, so the name still tells which frame it came
    // from.
    if (fileName) SetImageFileName(index, RSUtf8ToUtf16(*fileName));
    Changed(-1);
    return true;
}

bool TRSCustomMultiBitmap::InsertImage(int32_t index, const std::string& fileName)
{
    return InsertLoaded(index, nullptr, &fileName, 0);
}

bool TRSCustomMultiBitmap::InsertImage(int32_t index, TRSStream& stream, int32_t fileType)
{
    return InsertLoaded(index, &stream, nullptr, fileType);
}

void TRSCustomMultiBitmap::InsertImage(int32_t index, TRSCustomMultiBitmap& other)
{
    std::lock_guard lock(FLock);
    std::lock_guard otherLock(other.FLock);
    if (FVirtual) return;
    // A snapshot first: other may be this container.
    const std::vector<TRSImageInfo> images = other.FImages;
    // Parameters are copied up front for the same reason: inserting into this container would
    // shift those of other while they are read. Entries without parameters are held as null to
    // keep the positions aligned.
    std::vector<std::unique_ptr<TIOParams>> params;
    for (int32_t k = 0; k < int32_t(images.size()); ++k) {
        const TIOParams* p = other.FParams.Existing(k);
        params.push_back(p ? std::make_unique<TIOParams>(*p) : nullptr);
    }
    TRSVirtualImageList& from = other.Store();
    index = std::clamp(index, 0, int32_t(FImages.size()));
    for (size_t k = 0; k < images.size(); ++k) {
        // Position index + k keeps the order of the source and makes the new entries one unbroken
        // block.
        const int32_t at = InsertBlank(index + int32_t(k));
        TRSImageInfo info = images[k];
        // These records belong to the store of other, so the pixels are unpacked and added to this
        // store instead. An entry that had no record stays a reference and loads later by its name
        // or callback.
        info.Record.reset();
        info.ViewRecord.reset();
        if (images[k].Record) {
            TRSBitmap copy;
            if (from.CopyToBitmap(images[k].Record, copy)) info.Record = FStore->AddBitmap(copy);
        }
        FImages[size_t(at)] = std::move(info);
        if (FKeepParams && params[k]) FParams.SetParams(at, params[k].get());
    }
    Changed(-1);
}

// ---------------------------------------------------------------- changing

void TRSCustomMultiBitmap::SetImage(int32_t index, TRSBitmap* bitmap)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !bitmap || !ValidIndex(index)) return;
    PackInto(FImages[size_t(index)], *bitmap);
    Changed(index);
}

// The records are dropped before the erase, since the entry holds the pointers needed to delete
// them from the store.
void TRSCustomMultiBitmap::DeleteImage(int32_t index)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !ValidIndex(index)) return;
    DropRecords(FImages[size_t(index)]);
    FImages.erase(FImages.begin() + index);
    FParams.Delete(index);
    Changed(-1);
}

// Swapping in a fresh store discards the pictures at once instead of record by record. The new one
// keeps the in-memory choice of the old one.
void TRSCustomMultiBitmap::Clear()
{
    std::lock_guard lock(FLock);
    FImages.clear();
    FParams.Clear();
    NewStore(FStore->InMemory());
    Changed(-1);
}

void TRSCustomMultiBitmap::Exchange(int32_t i, int32_t j)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !ValidIndex(i) || !ValidIndex(j) || i == j) return;
    std::swap(FImages[size_t(i)], FImages[size_t(j)]);
    // The parameters are matched to entries by position alone, so they must move along with them.
    FParams.Exchange(i, j);
    Changed(-1);
}

// ---------------------------------------------------------------- bitmaps

std::shared_ptr<TRSBitmap> TRSCustomMultiBitmap::VirtualBitmap(int32_t index)
{
    if (index < 0 || index >= FVirtualCount || !OnVirtualGetImage) return nullptr;
    // One scratch bitmap serves every index, so the next virtual access overwrites what an earlier
    // caller still holds. Copy it, as CopyToBitmap does, to keep it.
    if (!FScratch) FScratch = std::make_shared<TRSBitmap>();
    int32_t w = 0, h = 0;
    OnVirtualGetImage(*this, index, nullptr, FScratch.get(), w, h);
    return FScratch->IsEmpty() ? nullptr : FScratch;
}

std::shared_ptr<TRSBitmap> TRSCustomMultiBitmap::GetBitmap(int32_t index)
{
    std::lock_guard lock(FLock);
    if (FVirtual) return VirtualBitmap(index);
    if (!ValidIndex(index)) return nullptr;
    LoadReference(index);
    // Taken only after LoadReference, because loading can run handlers that change the list and
    // move its entries.
    TRSImageInfo& e = FImages[size_t(index)];
    if (!e.Record) return nullptr;
    // Must be asked before the store hands the bitmap out. Only the first holder's bitmap receives
    // the parameters, so a second GetBitmap does not overwrite what the first holder has set on
    // it.
    const bool first = !FStore->HandedOutBitmap(e.Record);
    std::shared_ptr<TRSBitmap> b = FStore->GetBitmap(e.Record);
    if (b && first && FKeepParams) b->SetIOParams(std::make_unique<TIOParams>(FParams.Params(index)));
    return b;
}

// A change is reported only when the store accepted the release and the edits were kept. With
// saveChanges false the list is not marked as modified.
void TRSCustomMultiBitmap::ReleaseBitmap(int32_t index, bool saveChanges)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !ValidIndex(index)) return;
    TRSImageInfo& e = FImages[size_t(index)];
    if (!e.Record || !FStore->ReleaseBitmap(e.Record, saveChanges)) return;
    if (saveChanges) Changed(index);
}

// Fills a bitmap owned by the caller, so nothing has to be released. A bad index or a missing
// picture throws here, where GetBitmap returns null.
void TRSCustomMultiBitmap::CopyToBitmap(int32_t index, TRSBitmap& bitmap)
{
    std::lock_guard lock(FLock);
    if (FVirtual) {
        if (index < 0 || index >= FVirtualCount) throw ERSException("Invalid Index");
        std::shared_ptr<TRSBitmap> b = VirtualBitmap(index);
        if (!b) throw ERSException("Invalid image");
        bitmap.Assign(*b);
        return;
    }
    if (!ValidIndex(index)) throw ERSException("Invalid Index");
    LoadReference(index);
    TRSImageInfo& e = FImages[size_t(index)];
    if (!e.Record || !FStore->CopyToBitmap(e.Record, bitmap)) throw ERSException("Invalid image");
}

std::pair<int32_t, int32_t> TRSCustomMultiBitmap::ImageSize(int32_t index)
{
    std::lock_guard lock(FLock);
    int32_t w = 0, h = 0;
    if (FVirtual) {
        // The null bitmap tells the handler that only the size is wanted.
        if (index >= 0 && index < FVirtualCount && OnVirtualGetImage)
            OnVirtualGetImage(*this, index, nullptr, nullptr, w, h);
        return {w, h};
    }
    if (!ValidIndex(index)) return {0, 0};
    // Asking for the size of a reference loads its whole picture.
    LoadReference(index);
    const TRSImageRecordPtr& r = FImages[size_t(index)].Record;
    // A bitmap that is handed out may have been resized without being released yet, so its present
    // size goes before the size in the store.
    if (auto b = FStore->HandedOutBitmap(r)) return {b->Width(), b->Height()};
    return {FStore->Width(r), FStore->Height(r)};
}

// ---------------------------------------------------------------- loading

void TRSCustomMultiBitmap::TakeLoaded(int32_t index, TRSBitmap& bitmap, TIOParams& params)
{
    // Shared last step of both ways of loading. It does not call Changed: LoadImage and the
    // inserting callers report for themselves, and a reference filled in by mere reading does not
    // mark the list as modified.
    TRSImageInfo& e = FImages[size_t(index)];
    if (FKeepParams) FParams.SetParams(index, &params);
    PackInto(e, bitmap);
    if (RSGlobalSettings().UseEXIFDateTime()) {
        const double date = RSEXIFDateTimeToDate(params.EXIF_DateTimeOriginal);
        // A missing or unreadable EXIF date gives 0 and leaves the date the entry already had.
        if (date > 0) e.Date = date;
    }
}

// Loads into entry index through a TRastrumIO (with the load settings of
// settings, when given): from the stream, else from the file. False (entry
// unchanged) when the load failed.
bool TRSCustomMultiBitmap::LoadInto(int32_t index, TRSStream* stream, const std::string* fileName, int32_t fileType,
    int32_t frame, const TIOParams* settings, TRastrumIO* shared)
{
    // Exceptions are turned into false, so callers have only the return value to check and can
    // undo their blank entry.
    try {
        TRSBitmap bitmap;
        std::optional<TRastrumIO> own;
        // An I/O object of its own is built only when the caller did not bring one to share across
        // frames.
        TRastrumIO& io = shared ? *shared : own.emplace();
        io.SetAttachedBitmap(&bitmap);
        const TColor background = LoadBackground(FImages[size_t(index)].Background);
        io.SetBackground(background);
        io.SetAutoAdjustDPI(RSGlobalSettings().AutoAdjustDPI());
        if (OnProgress) io.OnProgress = [this](void*, int32_t percent) { OnProgress(*this, percent); };
        if (settings) io.Params() = *settings;
        // Must follow the assignment of settings, which would replace the frame with the one
        // stored there.
        io.Params().SetImageIndex(frame);
        bool ok;
        TRSMemoryStream downloaded;
        const bool url = !stream && fileName && RSIsURL(*fileName);
        // An address with a known type is downloaded to memory and then read as a stream, since
        // the stream call takes a type. The buffer is declared outside this block because the load
        // below still reads from it. The flag stays 0, so nothing stops this download early.
        if (url && fileType != 0) {
            std::atomic<uint8_t> aborting{0};
            if (!RSDownload(*fileName, downloaded, aborting, {}).Ok) return false;
            // The download leaves the position behind the last byte written; reading has to start
            // at 0.
            downloaded.SetPosition(0);
            stream = &downloaded;
        }
        if (url && fileType == 0)
            ok = io.LoadFromURL(*fileName); // the type from the content, else from the address
        else if (stream)
            ok = io.LoadFromStream(*stream, fileType);
        else if (fileType != 0)
            ok = io.LoadFromFileFormat(*fileName, fileType);
        else
            ok = io.LoadFromFile(*fileName, true);
        // A progress handler may have changed the list meanwhile.
        if (!ok || bitmap.IsEmpty() || !ValidIndex(index)) return false;
        TRSImageInfo& e = FImages[size_t(index)];
        // Compared with the resolved colour, so only a background set by the load is taken over.
        // An entry with a system colour loads on clWhite and keeps its system colour if the file
        // brings none.
        if (io.Background() != background) e.Background = io.Background();
        TIOParams params = io.Params();
        TakeLoaded(index, bitmap, params);
        if (!e.Record) return false;
        // Replaces the decoded size noted by PackInto when the loader gives the original one: a
        // 4000 x 3000 picture decoded at 1000 x 750 then keeps 4000 x 3000 here.
        if (params.OriginalWidth > 0 && params.OriginalHeight > 0) {
            e.OriginalWidth = params.OriginalWidth;
            e.OriginalHeight = params.OriginalHeight;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The name is used as given, without splitting off a "::" suffix; the frame parameter selects the
// frame.
bool TRSCustomMultiBitmap::LoadImage(int32_t index, const std::string& fileName, int32_t fileType, int32_t frame)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !ValidIndex(index)) return false;
    if (!LoadInto(index, nullptr, &fileName, fileType, frame)) return false;
    TRSImageInfo& e = FImages[size_t(index)];
    // A name the entry already has is kept, even when the picture comes from another file.
    if (e.FileName.empty()) SetImageFileName(index, RSUtf8ToUtf16(fileName));
    Changed(index);
    return true;
}

bool TRSCustomMultiBitmap::LoadImage(int32_t index, TRSStream& stream, int32_t fileType, int32_t frame)
{
    std::lock_guard lock(FLock);
    if (FVirtual || !ValidIndex(index)) return false;
    if (!LoadInto(index, &stream, nullptr, fileType, frame)) return false;
    Changed(index);
    return true;
}

// An entry that is only a reference gets its image (before GetBitmap,
// CopyToBitmap and the size accessors). Every failure leaves it without one.
void TRSCustomMultiBitmap::LoadReference(int32_t index)
{
    TRSImageInfo& e = FImages[size_t(index)];
    if (e.Record) return;
    // With an owner set, loading is left to it entirely and the code below does not run.
    if (FOwner) {
        FOwner->LoadEntry(*this, index);
        return;
    }
    try {
        TRSBitmap bitmap;
        TIOParams params;
        // A callback index counts only while a callback is installed; otherwise the file name is
        // used, where "a.gif::4" means frame 4 of "a.gif". With neither, the entry quietly stays
        // without a picture.
        if (e.CallbackIndex < 0 || !HasLoadCallback()) {
            if (e.FileName.empty()) return;
            const auto [name, frame] = RSSplitFrameName(e.FileName);
            TRastrumIO io;
            io.SetAttachedBitmap(&bitmap);
            const TColor background = LoadBackground(e.Background);
            io.SetBackground(background);
            io.SetAutoAdjustDPI(RSGlobalSettings().AutoAdjustDPI());
            io.Params().SetImageIndex(frame);
            // This and the other throws here go to the catch below, which leaves Record null, so
            // the next access tries again.
            if (!io.LoadFromFile(RSUtf16ToUtf8(name), true)) throw ERSException("Load Error");
            // A 1 x 1 picture is what a failed decode leaves.
            if (bitmap.Width() < 2 && bitmap.Height() < 2) throw ERSException("Load Error");
            params = io.Params();
            if (io.Background() != background) e.Background = io.Background();
        } else {
            OnLoadImage(*this, index, e.CallbackIndex, bitmap, params);
            if (bitmap.IsEmpty()) throw ERSException("Load Error");
        }
        TakeLoaded(index, bitmap, params);
    } catch (...) {
        // The entry stays without image.
    }
}

bool TRSCustomMultiBitmap::FillFromFile(const std::string& fileName, TIOMultiParams* params, bool asReferences)
{
    std::lock_guard lock(FLock);
    if (FVirtual) throw ERSException("Unsupported operation for virtual multi-bitmap");
    // The new entries go in at 0, 1, 2 and so on, which pushes entries already in the list behind
    // them.
    const int32_t frames = TRastrumIO().FileFrameCount(fileName);
    bool ok = true;
    if (asReferences) {
        for (int32_t k = 0; k < frames; ++k) {
            InsertBlank(k);
            // Nothing is decoded yet: the suffix records the frame, so that LoadReference can
            // fetch it when it is needed.
            SetImageFileName(k, RSUtf8ToUtf16(fileName + "::" + std::to_string(k)));
        }
        if (frames > 0) Changed(-1);
        ok = frames > 0;
    } else {
        // The handler is set aside and replaced per frame by one that scales to the whole file:
        // with 4 frames, frame 1 at 50 percent reports (100 + 50) / 4 = 37.
        const auto progress = std::move(OnProgress);
        // One I/O object for every frame: a GIF's frame k continues from frame k - 1.
        TRastrumIO io;
        io.SetGIFCacheMode(2);
        // A frame count of 0 still gets one attempt, so the load itself decides whether the file
        // can be read.
        for (int32_t k = 0; k < std::max(frames, 1) && ok; ++k) {
            InsertBlank(k);
            if (progress)
                OnProgress = [&](TRSCustomMultiBitmap& s, int32_t p) {
                    progress(s, (k * 100 + p) / std::max(frames, 1));
                };
            ok = LoadInto(k, nullptr, &fileName, 0, k, params ? &params->Params(k) : nullptr, &io);
            // Only the failing frame is removed. Frames loaded before it stay in the list although
            // the result is false.
            if (!ok) {
                FImages.erase(FImages.begin() + k);
                FParams.Delete(k);
                break;
            }
            SetImageFileName(k, RSUtf8ToUtf16(fileName));
            // Hands the parameters kept for this frame back to the caller, replacing the load
            // settings that were passed in.
            if (params) params->SetParams(k, &FParams.Params(k));
        }
        // The replacement refers to local variables of this loop and must not outlive it.
        OnProgress = progress;
        Changed(-1);
    }
    Update();
    return ok;
}

// ---------------------------------------------------------------- assigning

// Clears, then inserts the source at 0 with KeepParams as asked.
template <class S>
void TRSCustomMultiBitmap::AssignFrom(S* source, bool keepParams)
{
    std::lock_guard lock(FLock);
    // Assigning the container to itself must stop before Clear, which would destroy the source. A
    // null source leaves the list empty.
    if (static_cast<void*>(source) == this) return;
    Clear();
    if (!source) return;
    const bool keep = FKeepParams;
    // InsertImage reads this member to decide about parameters, so it is switched for that one
    // call and then put back.
    FKeepParams = keepParams;
    InsertImage(0, *source);
    FKeepParams = keep;
}

void TRSCustomMultiBitmap::Assign(TRSBitmap* source, bool keepParams)
{
    AssignFrom(source, keepParams);
}

void TRSCustomMultiBitmap::Assign(TRSCustomMultiBitmap* source, bool keepParams)
{
    AssignFrom(source, keepParams);
}

// ---------------------------------------------------------------- operations

void TRSCustomMultiBitmap::Operate(int32_t index, const std::function<void(TRSBitmap&)>& operation)
{
    // Runs an edit on the handed-out bitmap and packs the result back into the store. The callers
    // below differ only in the operation they pass. In virtual mode nothing happens; an entry
    // without a picture throws.
    std::lock_guard lock(FLock);
    if (FVirtual) return;
    std::shared_ptr<TRSBitmap> b = GetBitmap(index);
    if (!b) throw ERSException("Cannot access image");
    // The bitmap may carry a progress handler of its own. It is put aside while progress goes to
    // this list and is restored on both ways out.
    auto progress = std::move(b->OnProgress);
    b->OnProgress = [this](TRSBitmap&, int32_t percent) {
        if (OnProgress) OnProgress(*this, percent);
    };
    try {
        operation(*b);
    } catch (...) {
        b->OnProgress = std::move(progress);
        // Released without saving, so a half-finished edit is dropped and the stored picture stays
        // as it was.
        ReleaseBitmap(index, false);
        throw;
    }
    b->OnProgress = std::move(progress);
    ReleaseBitmap(index, true);
    Update();
}

void TRSCustomMultiBitmap::Flip(int32_t index, TRSBitmap::TRSFlipDirection direction)
{
    Operate(index, [&](TRSBitmap& b) { b.Flip(direction); });
}

void TRSCustomMultiBitmap::Rotate(int32_t index, double angle)
{
    Rotate(index, angle, RSGlobalSettings().DefaultRotateAntiAlias());
}

void TRSCustomMultiBitmap::Rotate(int32_t index, double angle, uint8_t quality, TColor background)
{
    Operate(index, [&](TRSBitmap& b) { b.Rotate(angle, quality, background); });
}

void TRSCustomMultiBitmap::ResampleTo(int32_t index, int32_t width, int32_t height)
{
    ResampleTo(index, width, height, RSGlobalSettings().DefaultResampleFilter());
}

void TRSCustomMultiBitmap::ResampleTo(int32_t index, int32_t width, int32_t height, TResampleFilter filter)
{
    Operate(index, [&](TRSBitmap& b) { RSResample(b, width, height, filter); });
}

void TRSCustomMultiBitmap::ResampleBy(int32_t index, double factor)
{
    ResampleBy(index, factor, RSGlobalSettings().DefaultResampleFilter());
}

void TRSCustomMultiBitmap::ResampleBy(int32_t index, double factor, TResampleFilter filter)
{
    Operate(index, [&](TRSBitmap& b) {
        // A factor of 0 leaves the pixels alone, yet the entry is still packed again and reported
        // as changed.
        if (factor != 0) RSScale(b, factor, filter);
    });
}

// ---------------------------------------------------------------- per entry

const TRSImageInfo& TRSCustomMultiBitmap::ImageInfo(int32_t index) const
{
    // The reference is used after the lock is gone, so it holds only until the list next changes.
    std::lock_guard lock(FLock);
    return Entry(index);
}

void TRSCustomMultiBitmap::SetImageFileName(int32_t index, const std::u16string& name)
{
    std::lock_guard lock(FLock);
    TRSImageInfo& e = Entry(index);
    e.FileName = name;
    // A new name replaces the callback as the source: with -1, LoadReference goes to the file. A
    // picture already loaded stays as it is.
    e.CallbackIndex = -1;
    RSSplitFrameName(name, &e.HasFrameSuffix);
}

void TRSCustomMultiBitmap::SetImageOriginalSize(int32_t index, int32_t width, int32_t height)
{
    std::lock_guard lock(FLock);
    TRSImageInfo& e = Entry(index);
    e.OriginalWidth = width;
    e.OriginalHeight = height;
}

// Created on first access, so even a caller that only reads leaves an empty dictionary on the
// entry.
TRSDictionary& TRSCustomMultiBitmap::ImageDictionary(int32_t index)
{
    std::lock_guard lock(FLock);
    TRSImageInfo& e = Entry(index);
    if (!e.Dictionary) e.Dictionary = std::make_unique<TRSDictionary>();
    return *e.Dictionary;
}

TIOParams& TRSCustomMultiBitmap::ImageParams(int32_t index)
{
    std::lock_guard lock(FLock);
    if (FVirtual) {
        // Virtual entries share this one object: it is reset and filled on each call, so an
        // earlier result is overwritten and edits to it are not kept.
        FScratchParams = TIOParams();
        int32_t w = 0, h = 0;
        if (index >= 0 && index < FVirtualCount && OnVirtualGetImage)
            OnVirtualGetImage(*this, index, &FScratchParams, nullptr, w, h);
        return FScratchParams;
    }
    // Called only for its range check, which throws on a bad index before the parameters are
    // touched.
    Entry(index);
    return FParams.Params(index);
}

// ---------------------------------------------------------------- snapshots

namespace {

[[noreturn]] void Damaged()
{
    throw ERSStreamError("Stream read error");
}

// The count is in UTF-16 units and not characters, with no terminator: two units take 4 + 4 = 8
// bytes, and an empty text takes 4.
void WriteWide(TRSStream& s, const std::u16string& text)
{
    s.WriteI32(int32_t(text.size()));
    for (char16_t c : text) s.WriteU16(uint16_t(c));
}

// int32 count of UTF-16 units, then the units; read in pieces so that a count
// larger than the stream fails at its end rather than in an allocation.
std::u16string ReadWide(TRSStream& s)
{
    const int32_t n = s.ReadI32();
    if (n < 0) Damaged();
    std::u16string text;
    uint8_t piece[8192];
    for (int64_t left = n; left > 0;) {
        // A piece holds 4096 units, so a text of 5000 is read as 4096 and then 904.
        const int64_t take = std::min<int64_t>(left, sizeof piece / 2);
        s.ReadBuffer(piece, take * 2);
        for (int64_t i = 0; i < take; ++i) text.push_back(char16_t(RSGetLE16(piece + 2 * i)));
        left -= take;
    }
    return text;
}

int32_t RecordIndex(const TRSVirtualImageList* store, const TRSImageRecordPtr& record)
{
    return store && record ? store->IndexOf(record.get()) : -1;
}

// Reverses RecordIndex: -1 stands for no record, and other numbers outside the store mean a
// damaged stream.
TRSImageRecordPtr RecordAt(const TRSVirtualImageList* store, int32_t index)
{
    if (index == -1) return nullptr;
    if (!store || index < 0 || index >= store->Count()) Damaged();
    return store->Record(index);
}

} // namespace

// Writes a picture as its position in the store, not its pixels, so the store must be restored
// with its records in the same order before LoadImageInfo runs. The field order here must match
// the reading side.
void TRSCustomMultiBitmap::SaveImageInfo(int32_t index, TRSStream& stream, const TRSVirtualImageList* viewStore) const
{
    std::lock_guard lock(FLock);
    const TRSImageInfo& e = Entry(index);
    stream.WriteI32(RecordIndex(FStore.get(), e.Record));
    // Nothing in the stream says whether this number is present, so saving and loading must agree
    // on passing a view store.
    if (viewStore) stream.WriteI32(RecordIndex(viewStore, e.ViewRecord));
    stream.WriteI32(e.Background);
    WriteWide(stream, e.FileName);
    stream.WriteI32(e.CallbackIndex);
    stream.WriteF64(e.Date);
    stream.WriteI32(e.Value);
    WriteWide(stream, e.TopText);
    WriteWide(stream, e.InfoText);
    WriteWide(stream, e.BottomText);
    stream.WriteU8(e.Checked ? 1 : 0);
    // An entry without a dictionary writes an empty text, which the reader takes as none.
    WriteWide(stream, e.Dictionary ? e.Dictionary->Dump(0) : std::u16string());
}

void TRSCustomMultiBitmap::LoadImageInfo(
    int32_t index, TRSStream& stream, int32_t version, const TRSVirtualImageList* viewStore)
{
    std::lock_guard lock(FLock);
    // An index equal to the number of entries is allowed and appends, so a list can be read back
    // from 0 upwards.
    if (index < 0 || index > int32_t(FImages.size())) throw ERSException("Invalid Index");
    if (version < 8 || version > ImageInfoVersion) Damaged();
    // Everything is read before the entry changes.
    TRSImageInfo info;
    info.Record = RecordAt(FStore.get(), stream.ReadI32());
    if (viewStore) info.ViewRecord = RecordAt(viewStore, stream.ReadI32());
    info.Background = stream.ReadI32();
    info.FileName = ReadWide(stream);
    // The suffix flag is not stored; it is worked out again from the name.
    RSSplitFrameName(info.FileName, &info.HasFrameSuffix);
    info.CallbackIndex = stream.ReadI32();
    info.Date = stream.ReadF64();
    info.Value = stream.ReadI32();
    info.TopText = ReadWide(stream);
    info.InfoText = ReadWide(stream);
    info.BottomText = ReadWide(stream);
    info.Checked = stream.ReadU8() != 0;
    // Version 8 ends before the dictionary, so reading one there would run into the data that
    // follows.
    if (version >= 9) {
        const std::u16string brace = ReadWide(stream);
        if (!brace.empty()) {
            info.Dictionary = std::make_unique<TRSDictionary>();
            if (!info.Dictionary->Parse(brace)) Damaged();
        }
    }
    if (info.Record) {
        // The original size is not in the stream either, so the size of the stored picture takes
        // its place.
        info.OriginalWidth = info.Record->Width;
        info.OriginalHeight = info.Record->Height;
    }
    if (index == int32_t(FImages.size())) {
        // Makes the matching place in FParams as well, which a plain append to FImages would miss.
        InsertBlank(index);
    } else if (FImages[size_t(index)].Record && FImages[size_t(index)].Record != info.Record) {
        // Deleted only when it differs from the record just read; otherwise the new info would
        // point at a deleted picture.
        FStore->Delete(FImages[size_t(index)].Record);
    }
    FImages[size_t(index)] = std::move(info);
    Changed(index);
}

// ---------------------------------------------------------------- settings

int32_t TRSCustomMultiBitmap::CacheSize() const
{
    std::lock_guard lock(FLock);
    return FCacheSize;
}

void TRSCustomMultiBitmap::SetCacheSize(int32_t value)
{
    std::lock_guard lock(FLock);
    // At least 1 is enforced. The value is also kept in the member so that a later NewStore can
    // apply it again.
    FCacheSize = std::max(value, 1);
    FStore->SetCacheSize(FCacheSize);
}

bool TRSCustomMultiBitmap::InMemory() const
{
    std::lock_guard lock(FLock);
    return FStore->InMemory();
}

// Changing the mode discards the images and parameters instead of moving them to the new store.
// Setting the present mode again changes nothing.
void TRSCustomMultiBitmap::SetInMemory(bool value)
{
    std::lock_guard lock(FLock);
    if (value == FStore->InMemory()) return;
    FImages.clear();
    FParams.Clear();
    NewStore(value);
    Changed(-1);
}

void TRSCustomMultiBitmap::BeginUpdate()
{
    std::lock_guard lock(FLock);
    ++FUpdateCount;
}

// Calls nest, and only the outermost one refreshes the owner, once, and only if Update was called
// meanwhile. Three Updates inside one pair lead to a single Refresh. An extra call without a
// BeginUpdate is ignored.
void TRSCustomMultiBitmap::EndUpdate()
{
    std::lock_guard lock(FLock);
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FUpdatePending) {
        FUpdatePending = false;
        if (FOwner) FOwner->Refresh(*this);
    }
}

void TRSCustomMultiBitmap::Update()
{
    std::lock_guard lock(FLock);
    if (FUpdateCount > 0) {
        // Only noted while an update block is open; EndUpdate does the refresh.
        FUpdatePending = true;
        return;
    }
    if (FOwner) FOwner->Refresh(*this);
}

// The real entries are kept while virtual mode is on and can be reached again once it is switched
// off.
void TRSCustomMultiBitmap::SetVirtualMode(bool value)
{
    std::lock_guard lock(FLock);
    if (value == FVirtual) return;
    FVirtual = value;
    Changed(-1);
}

void TRSCustomMultiBitmap::SetVirtualCount(int32_t count)
{
    std::lock_guard lock(FLock);
    count = std::max(count, 0);
    if (count == FVirtualCount) return;
    FVirtualCount = count;
    FParams.SetCount(count);
    if (FOwner) FOwner->Refresh(*this);
}
