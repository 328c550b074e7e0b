/*
 * Owns the pixel storage of a bitmap and gives access to it by row and by pixel. Allocate derives
 * the row length from size, format and alignment, then LayOut chooses among one heap block,
 * several segments and a temporary file, falling back from one to another. ScanLine hides that
 * choice, along with row flipping and virtual bitmaps, and the pixel accessors go through it. With
 * file storage it keeps a single current row, so a row pointer lasts only until another row is
 * asked for, unless ScanLineLock fetched it. Storage changes first drop the fetched rows, then
 * free the old memory or file.
 */
#include "core/pixels/rsbitmap.h"

#include <sys/mman.h>

#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsbitmapsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Number of allocation attempts still to be refused; shared by all bitmaps and not synchronised
// between threads.
int32_t gFailAllocations = 0;

bool InjectedFailure()
{
    if (gFailAllocations > 0) {
        --gFailAllocations;
        return true;
    }
    return false;
}

// Spare bytes behind each heap block, segment and virtual row buffer, beyond the pixels
// themselves.
constexpr int64_t kSlack = 128;
constexpr int64_t kMaxBlock = int64_t(1) << 46; // refuse absurd sizes before asking the system

} // namespace

// Returns 0 when the system does not tell; callers treat that as unknown, not as no memory.
int64_t RSPhysicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return int64_t(pages) * int64_t(page);
}

// The table is indexed by the enum value, so its order must follow TRSPixelFormat. An invalid
// format gives an empty string, not null.
const char* RSPixelFormatName(TRSPixelFormat f)
{
    static const char* names[RSPixelFormatCount] = {
        "rsNull", "rs1g", "rs8p", "rs8g", "rs16g", "rs24RGB", "rs32f", "rsCMYK", "rsRGB48", "rsCIELab", "rs32RGB"};
    return RSIsValidPixelFormat(f) ? names[f] : "";
}

// Bytes per row, with the bits rounded up to the alignment, which is also given in bits. Five
// 24-bit pixels are 120 bits: alignment 32 gives 16 bytes, alignment 8 gives 15. Arguments it
// cannot serve give -1, which Allocate turns into a failed allocation.
int64_t RSRowLen(int64_t width, int32_t bitCount, int32_t alignment)
{
    if (width < 0 || bitCount < 0 || alignment <= 0 || alignment % 8 != 0) return -1;
    if (width > (int64_t(1) << 40)) return -1;
    int64_t bits = width * bitCount;
    if (alignment == 32) return ((bits + 31) / 32) * 4;
    return ((bits + alignment - 1) / alignment) * (alignment / 8);
}

// Counts attempts, not bitmaps: one Allocate can use up several. With segments and the file
// fallback enabled, n = 1 only pushes an ordinary in-memory bitmap of two or more rows on to
// segments; it takes 3 to make it fail.
void TRSBitmap::FailNextAllocations(int32_t n)
{
    gFailAllocations = n;
}

// ---------------------------------------------------------------------------
// construction

void TRSBitmap::Init()
{
    // A negative limit means automatic: physical memory divided by 1.1, about 91 percent of it, or
    // 32 MB when the amount is unknown. A limit of 0 is taken literally and sends every non-empty
    // rsMemory bitmap to a file.
    const int64_t limit = RSGlobalSettings().MemoryBitmapLimit();
    if (limit >= 0) {
        FMemoryLimit = limit;
    } else {
        int64_t phys = RSPhysicalMemory();
        FMemoryLimit = phys > 0 ? int64_t(double(phys) / 1.1) : 33554432;
    }
    FDisplayProfile.Assign(TRSICC::BuiltInSRGB());
}

TRSBitmap::TRSBitmap()
{
    Init();
}

TRSBitmap::TRSBitmap(int32_t width, int32_t height, TRSPixelFormat format)
{
    Init();
    Allocate(width, height, format);
    // Allocate ends in Changed(), which sets the flag; a new bitmap must start unmodified.
    FModified = false;
}

TRSBitmap::TRSBitmap(int32_t width, int32_t height, TColor color, int32_t alpha)
{
    Init();
    AllocateAndFill(width, height, color, alpha);
    FModified = false;
}

// Copies a rectangle whose right and bottom edges are inclusive: left 10 and right 19 give a width
// of 10. The size is computed in 64 bits because the difference of two extreme coordinates
// overflows 32 bits; reversed edges clamp to an empty bitmap.
TRSBitmap::TRSBitmap(const TRSBitmap& source, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    Init();
    const int64_t w64 = int64_t(right) - left + 1, h64 = int64_t(bottom) - top + 1;
    const int32_t w = int32_t(std::clamp<int64_t>(w64, 0, INT32_MAX)),
                  h = int32_t(std::clamp<int64_t>(h64, 0, INT32_MAX));
    // Must precede Allocate, which derives the row length from it.
    FRowAlignment = source.FRowAlignment;
    if (Allocate(w, h, source.FFormat)) {
        FPalette = source.FPalette;
        FPaletteUsed = source.FPaletteUsed;
        if (w > 0 && h > 0 && !IsEmpty()) {
            // Parts outside the source stay as allocated; clear them for a defined result.
            for (int32_t y = 0; y < h; ++y) std::memset(ScanLine(y), 0, size_t(FRowLen));
            CopyRect(const_cast<TRSBitmap&>(source), *this, left, top, w, h, 0, 0, false);
            if (source.FAlpha) {
                TRSBitmap* a = AlphaChannel();
                CopyRect(*source.FAlpha, *a, left, top, w, h, 0, 0, false);
                // Parts of the rectangle outside the source hold zeros, so the channel may not
                // claim to be at its maximum throughout.
                a->FFull = false;
            }
        }
    }
    FModified = false;
}

TRSBitmap::TRSBitmap(const TRSBitmap& source) : TRSBaseBitmap()
{
    Init();
    Assign(source);
    FModified = false;
}

TRSBitmap& TRSBitmap::operator=(const TRSBitmap& source)
{
    if (this != &source) Assign(source);
    return *this;
}

TRSBitmap::TRSBitmap(TRSBitmap&& source) noexcept
{
    Init();
    source.MoveTo(*this);
    FModified = false;
}

TRSBitmap& TRSBitmap::operator=(TRSBitmap&& source) noexcept
{
    if (this != &source) source.MoveTo(*this);
    return *this;
}

TRSBitmap::~TRSBitmap()
{
    // Sub-bitmaps can outlive this object; clearing their parent keeps them from following a
    // dangling pointer.
    for (TRSSubBitmap* sub : FSubBitmaps) sub->FParent = nullptr;
    FCanvas.reset();
    // Releasing fetched rows may raise, and an exception must not leave a destructor. FreeStorage
    // still has to run afterwards.
    try {
        ReleaseFetched();
    } catch (...) {
    }
    FreeStorage();
}

void TRSBitmap::Changed()
{
    FModified = true;
    if (OnChange) OnChange(*this);
}

// ---------------------------------------------------------------------------
// storage

void TRSBitmap::ReleaseFetched()
{
    FFileRow = nullptr;
    FFileRowIndex = -1;
    FLocked.clear();
    if (FFileBuffer->IsOpen()) FFileBuffer->ReleaseAll();
}

// Leaves width, height and row length alone, so callers must set them to match. Errors on closing
// the file are swallowed, and the memory is freed regardless.
void TRSBitmap::FreeStorage()
{
    FFileRow = nullptr;
    FFileRowIndex = -1;
    FLocked.clear();
    try {
        FFileBuffer->Close();
    } catch (...) {
    }
    // FData points to an aligned place inside FRawBlock, so only FRawBlock may go to free(). An
    // external block belongs to someone else and is merely forgotten.
    if (FRawBlock && !FMemoryExternal) std::free(FRawBlock);
    FRawBlock = nullptr;
    FData = nullptr;
    FMemoryExternal = false;
    for (auto* s : FSegments) std::free(s);
    FSegments.clear();
    FRowsPerSegment = 0;
}

// Large pictures are filled row by row right after allocation (decoders,
// resampling); on systems that hand out transparent huge pages on request this
// cuts the page faults of that first write by a factor of 512. Only the 2 MB
// aligned interior of the block is advised; failure changes nothing.
static void AdviseHugePages(void* p, size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 4 * kHuge) return;
    // The start rounds up and the end rounds down to 2 MB: a 9 MB block at address 3 MB is advised
    // from 4 MB to 12 MB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

bool TRSBitmap::AllocMemory(int64_t size)
{
    // An empty bitmap succeeds without a block; ScanLine then finds no row in range.
    if (size <= 0) return true;
    if (size > kMaxBlock || InjectedFailure()) return false;
    // Up to 63 bytes are lost by rounding FData up to a multiple of 64, which still leaves at
    // least kSlack bytes behind the pixels.
    size_t total = size_t(size + kSlack + 63);
    // Every mode gets zeroed memory here: the row padding then never carries
    // stale process memory into streams and files. (The ordinary heap and the
    // zero-filled blocks of the modes are one allocator on this platform.)
    void* p = std::calloc(1, total);
    if (!p) return false;
    AdviseHugePages(p, total);
    FRawBlock = static_cast<uint8_t*>(p);
    FData = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
    return true;
}

// Splits the rows over separately allocated blocks when one large block cannot be had, doubling
// the number of pieces after each failure. Rows are never divided between segments. Since n starts
// at 4 and must stay below the height, bitmaps of four rows or fewer are refused.
bool TRSBitmap::AllocSegments()
{
    if (FHeight < 2 || InjectedFailure()) return false;
    for (int64_t n = 4; n < FHeight; n *= 2) {
        int64_t rps = (FHeight + n - 1) / n;
        int64_t segSize = FRowLen * rps;
        // The first split is tried at any size; finer ones stop once a segment would drop below 10
        // MB.
        if (segSize < 10485760 && n > 4) return false;
        std::vector<uint8_t*> segs;
        // Rounding up the rows per segment can make fewer than n segments enough: 9 rows with n =
        // 8 give 2 rows each, hence 5 segments.
        int64_t count = (FHeight + rps - 1) / rps;
        bool ok = true;
        for (int64_t i = 0; i < count; ++i) {
            void* p = std::calloc(1, size_t(segSize + kSlack));
            if (!p) {
                ok = false;
                break;
            }
            segs.push_back(static_cast<uint8_t*>(p));
        }
        if (ok) {
            FSegments = std::move(segs);
            FRowsPerSegment = int32_t(rps);
            return true;
        }
        for (auto* s : segs) std::free(s);
    }
    return false;
}

// Turns a failure to create the file into false, so that LayOut can try something else.
bool TRSBitmap::AllocFile(int64_t size)
{
    if (InjectedFailure()) return false;
    try {
        FFileBuffer->Create(size, "IMG", RSGlobalSettings().EffectiveTempPath());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string TRSBitmap::TempFileName() const
{
    return FLocation == rsFile ? FFileBuffer->FileName() : std::string();
}

// Lays out storage for the current width, height, format and row length.
bool TRSBitmap::LayOut()
{
    // FLocation is decided anew and overwritten here: a file bitmap that fits the limit moves to
    // memory, and a memory bitmap above it moves to a file. If the file cannot be created, memory
    // is tried even above the limit.
    const auto& s = RSGlobalSettings();
    int64_t size = FRowLen * FHeight;
    if (FLocation == rsFile && size <= FMemoryLimit) FLocation = rsMemory;
    if (FLocation == rsMemory && size > FMemoryLimit) FLocation = rsFile;
    if (FLocation == rsFile) {
        if (!AllocFile(size))
            FLocation = rsMemory;
        else
            return true;
    }
    if (FLocation == rsMemory) {
        if (AllocMemory(size)) return true;
        if (s.AllowSegmentedMemory() && AllocSegments()) return true;
        if (!s.FileStorageFallback()) return false;
        FLocation = rsFile;
        return AllocFile(size);
    }
    // rsTBitmap: one contiguous block with 32-bit rows that a platform image wraps.
    int64_t phys = RSPhysicalMemory();
    if (phys > 0 && phys < size) return false;
    return AllocMemory(size);
}

// Returns true without touching pixels, alpha or profile when size and format already match.
// Otherwise the old image is gone even if the allocation fails, and the bitmap is then left with
// zero size.
bool TRSBitmap::Allocate(int32_t width, int32_t height, TRSPixelFormat format)
{
    if (!RSIsValidPixelFormat(format)) return false;
    if (!FNeedRealloc && width == FWidth && height == FHeight && format == FFormat) return true;
    const bool badSize = width < 0 || height < 0;
    if (badSize) {
        width = 0;
        height = 0;
    }
    FCanvas.reset();
    ReleaseFetched();
    FreeStorage();
    FAlpha.reset();
    FInputProfile.Clear();
    FLastAllocationError.clear();

    if (FLocation == rsTBitmap) {
        if (format == rs16g) format = rs8g;
        const char* refused = nullptr;
        switch (format) {
        case rs32f:
            refused = "rs32f pixel format not allowed when RSBitmap.Location=rsTBitmap";
            break;
        case rsCMYK:
            refused = "rsCMYK pixel format not allowed when RSBitmap.Location=rsTBitmap";
            break;
        case rsRGB48:
            refused = "rsRGB48 pixel format not allowed when RSBitmap.Location=rsTBitmap";
            break;
        case rsCIELab:
            refused = "rsCIELab pixel format not allowed when RSBitmap.Location=rsTBitmap";
            break;
        default:
            break;
        }
        if (refused) {
            // The platform image cannot hold these formats: the allocation fails.
            FLastAllocationError = refused;
            FFormat = format;
            FBitCount = RSPixelFormatBitCount(format);
            FChannelCount = RSPixelFormatChannelCount(format);
            FWidth = FHeight = 0;
            FRowLen = 0;
            FNeedRealloc = true;
            return false;
        }
        FRowAlignment = 32;
    }

    FFormat = format;
    FBitCount = RSPixelFormatBitCount(format);
    FChannelCount = RSPixelFormatChannelCount(format);
    FWidth = width;
    FHeight = height;
    FRowLen = RSRowLen(width, FBitCount, FRowAlignment);
    FFull = false;
    // Dividing instead of multiplying keeps the test itself from overflowing; once passed, FRowLen
    // * FHeight in LayOut is at most kMaxBlock. A virtual bitmap gets its dimensions but no
    // storage.
    bool ok = !badSize && FRowLen >= 0 && (height == 0 || FRowLen <= kMaxBlock / height);
    if (ok && !FVirtual) ok = LayOut();
    if (!ok) {
        FreeStorage();
        FWidth = FHeight = 0;
        FRowLen = 0;
        // Forces the next call past the early exit, which would otherwise report success for a
        // matching 0 x 0 request.
        FNeedRealloc = true;
        return false;
    }
    FNeedRealloc = false;
    // Only the size is ensured; entries already present are kept.
    if (format == rs8p) FPalette.resize(256);
    if (FLocation == rsTBitmap && format == rs8g) SetGrayPalette();
    Changed();
    return true;
}

bool TRSBitmap::AllocateAndFill(int32_t width, int32_t height, TColor color, int32_t alpha)
{
    if (!Allocate(width, height, rs24RGB)) return false;
    Fill(double(color));
    // An alpha of 255 or more needs no alpha channel; negative values count as 0.
    if (alpha < 255) {
        TRSBitmap* a = AlphaChannel();
        if (a) a->Fill(double(std::max(0, alpha)));
    }
    return true;
}

void TRSBitmap::FreeImage()
{
    FCanvas.reset();
    ReleaseFetched();
    FreeStorage();
    FAlpha.reset();
    FInputProfile.Clear();
    FWidth = FHeight = 0;
    FRowLen = 0;
    FFull = false;
    // Format and palette survive, so this flag is what makes a later Allocate do its work.
    FNeedRealloc = true;
    Changed();
}

// ---------------------------------------------------------------------------
// rows

uint8_t* TRSBitmap::RowAddress(int32_t y)
{
    if (!FSegments.empty()) return FSegments[size_t(y / FRowsPerSegment)] + int64_t(y % FRowsPerSegment) * FRowLen;
    return FData + int64_t(y) * FRowLen;
}

// Gives null for a row out of range or without storage. With flipping, row 0 of a 100-row bitmap
// is storage row 99.
uint8_t* TRSBitmap::ScanLine(int32_t row)
{
    if (row < 0 || row >= FHeight) return nullptr;
    int32_t y = FFlipRows ? FHeight - 1 - row : row;
    if (FVirtual) {
        if (FProvider) return FProvider->Row(*this, y);
        // One buffer serves all rows produced by the pixel callback, so the next call overwrites
        // the previous row.
        FVirtualRow.resize(size_t(FRowLen + kSlack));
        if (FOnVirtualPixel) {
            int32_t bpp = std::max(1, FBitCount / 8);
            for (int32_t x = 0; x < FWidth; ++x)
                FOnVirtualPixel(*this, x, y, FVirtualRow.data() + int64_t(x) * bpp, false);
        }
        return FVirtualRow.data();
    }
    if (FLocation == rsFile && FFileBuffer->IsOpen()) {
        if (FFileRow && FFileRowIndex == y) return FFileRow;
        // Releasing the previous row ends the life of the pointer returned for it; use
        // ScanLineLock to hold two rows at once.
        if (FFileRow) FFileBuffer->Release(FFileRow);
        FFileRow = FFileBuffer->Fetch(int64_t(y) * FRowLen, FRowLen, FAccess);
        FFileRowIndex = y;
        return FFileRow;
    }
    if (!FData && FSegments.empty()) return nullptr;
    return RowAddress(y);
}

// For file storage, fetches a separate buffer that later ScanLine calls do not release; it must be
// paired with ScanLineUnlock. Other storage simply returns ScanLine.
uint8_t* TRSBitmap::ScanLineLock(int32_t row)
{
    if (FLocation != rsFile || !FFileBuffer->IsOpen() || FVirtual) return ScanLine(row);
    if (row < 0 || row >= FHeight) return nullptr;
    int32_t y = FFlipRows ? FHeight - 1 - row : row;
    // The current row is written back first so that the locked copy sees it.
    if (FFileRow && FFileRowIndex == y) {
        FFileBuffer->Release(FFileRow);
        FFileRow = nullptr;
        FFileRowIndex = -1;
    }
    uint8_t* p = FFileBuffer->Fetch(int64_t(y) * FRowLen, FRowLen, FAccess);
    // Stored under the caller's row number, not the flipped one, because ScanLineUnlock searches
    // by it.
    FLocked.push_back({row, p});
    return p;
}

void TRSBitmap::ScanLineUnlock(int32_t row)
{
    // Searched from the end, so a row locked twice gives back its latest buffer first. A row that
    // was not locked, as with memory storage, is ignored.
    for (size_t i = FLocked.size(); i-- > 0;) {
        if (FLocked[i].row == row) {
            uint8_t* p = FLocked[i].buffer;
            FLocked.erase(FLocked.begin() + std::ptrdiff_t(i));
            FFileBuffer->Release(p);
            return;
        }
    }
}

// The count matters only to virtual bitmaps, which produce just the requested pixels; otherwise
// the pointer leads into the whole row.
uint8_t* TRSBitmap::PixelPtr(int32_t row, int32_t column, int32_t count)
{
    if (FVirtual && FProvider) {
        int32_t y = FFlipRows ? FHeight - 1 - row : row;
        return FProvider->Pixels(*this, y, column, count);
    }
    if (FVirtual && FOnVirtualPixel) {
        int32_t y = FFlipRows ? FHeight - 1 - row : row;
        int32_t bpp = std::max(1, FBitCount / 8);
        // Sized for the larger of a full row and the request, since the count is not limited to
        // the width.
        FVirtualRow.resize(size_t(std::max<int64_t>(FRowLen, int64_t(count) * bpp) + kSlack));
        for (int32_t i = 0; i < count; ++i)
            FOnVirtualPixel(*this, column + i, y, FVirtualRow.data() + int64_t(i) * bpp, false);
        return FVirtualRow.data();
    }
    uint8_t* p = ScanLine(row);
    if (!p) return nullptr;
    return p + int64_t(column) * (FBitCount / 8);
}

// ---------------------------------------------------------------------------
// pixels

TRGB TRSBitmap::Pixels(int32_t x, int32_t y) const
{
    // Checks both coordinates, unlike the typed accessors below, which check only the row through
    // ScanLine and rely on the caller for a valid x and a matching format.
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || FFormat == rsNull) return TRGB{};
    const uint8_t* row = ScanLine(y);
    if (!row) return TRGB{};
    TRGB c;
    RSRowToRGB(*this, row, x, 1, &c);
    return c;
}

void TRSBitmap::SetPixels(int32_t x, int32_t y, TRGB color)
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || FFormat == rsNull) return;
    uint8_t* row = ScanLine(y);
    if (!row) return;
    RSRGBToRow(*this, &color, row, x, 1);
    FFull = false;
}

uint8_t TRSBitmap::PixelsByte(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    return r ? r[x] : 0;
}

void TRSBitmap::SetPixelsByte(int32_t x, int32_t y, uint8_t value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    r[x] = value;
    // FFull may stay set only while every sample is at its maximum, so writing 255 leaves it as it
    // was.
    if (value != 255) FFull = false;
}

uint16_t TRSBitmap::PixelsWord(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    if (!r) return 0;
    uint16_t v;
    std::memcpy(&v, r + 2 * int64_t(x), 2);
    return v;
}

void TRSBitmap::SetPixelsWord(int32_t x, int32_t y, uint16_t value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    std::memcpy(r + 2 * int64_t(x), &value, 2);
    if (value != 65535) FFull = false;
}

float TRSBitmap::PixelsFloat(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    if (!r) return 0;
    float v;
    std::memcpy(&v, r + 4 * int64_t(x), 4);
    return v;
}

void TRSBitmap::SetPixelsFloat(int32_t x, int32_t y, float value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    std::memcpy(r + 4 * int64_t(x), &value, 4);
    // Written as a negation so that NaN also clears the flag.
    if (!(value >= 1.0f)) FFull = false;
}

uint32_t TRSBitmap::Pixels32(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    if (!r) return 0;
    uint32_t v;
    std::memcpy(&v, r + 4 * int64_t(x), 4);
    return v;
}

void TRSBitmap::SetPixels32(int32_t x, int32_t y, uint32_t value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    std::memcpy(r + 4 * int64_t(x), &value, 4);
    FFull = false;
}

TRGB TRSBitmap::PixelsRGB(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    if (!r) return TRGB{};
    TRGB c;
    std::memcpy(&c, r + 3 * int64_t(x), 3);
    return c;
}

void TRSBitmap::SetPixelsRGB(int32_t x, int32_t y, TRGB value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    std::memcpy(r + 3 * int64_t(x), &value, 3);
    FFull = false;
}

bool TRSBitmap::PixelsBit(int32_t x, int32_t y) const
{
    const uint8_t* r = ScanLine(y);
    // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20.
    return r && (r[x >> 3] & (0x80 >> (x & 7)));
}

void TRSBitmap::SetPixelsBit(int32_t x, int32_t y, bool value)
{
    uint8_t* r = ScanLine(y);
    if (!r) return;
    if (value)
        r[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else {
        r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        FFull = false;
    }
}

// ---------------------------------------------------------------------------
// palette and colour map

TRGB TRSBitmap::PaletteEntry(int32_t index) const
{
    if (index < 0 || index >= int32_t(FPalette.size())) return TRGB{};
    return FPalette[size_t(index)];
}

void TRSBitmap::SetPaletteEntry(int32_t index, TRGB color)
{
    if (index < 0 || index >= int32_t(FPalette.size())) return;
    FPalette[size_t(index)] = color;
}

void TRSBitmap::CopyPaletteTo(TRSBaseBitmap& destination) const
{
    if (auto* d = dynamic_cast<TRSBitmap*>(&destination)) {
        // Without this test, the clear() below would empty the source itself.
        if (d == this) return;
        d->FPalette.clear();
        d->FPalette = FPalette;
        d->FPaletteUsed = FPaletteUsed;
    }
}

void TRSBitmap::SetGrayPalette()
{
    FPalette.resize(256);
    for (int i = 0; i < 256; ++i) FPalette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
}

// An empty map is accepted and removes the current one. A wrong size raises before the assignment,
// so the old map stays in place.
void TRSBitmap::SetColorMap(const TRSArrayOfTRGB& map)
{
    if (!map.empty() && map.size() != 256) throw std::runtime_error("Color map must have 256 entries");
    FColorMap = map;
}
