// TRSBitmap: reallocation that keeps the picture, conversions, alpha plane,
// copying and whole-image operations.
#include "core/pixels/rsbitmap.h"

#include "core/base/rsnumeric.h"
#include "core/base/rsbytes.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsbitmapsettings.h"
#include "core/pixels/rsdibbitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Restores a bitmap's access mode when leaving a scope.
class AccessScope {
public:
    // The old mode is read in the initializer list, before the body switches it. Two scopes on one
    // bitmap, as in a CopyRect within a single picture, therefore unwind in reverse order back to
    // the mode found at the start.
    AccessScope(TRSBitmap& b, TRSAccessMode mode) : FB(b), FOld(b.Access()) { FB.SetAccess(mode); }
    ~AccessScope() { FB.SetAccess(FOld); }

private:
    // Held by reference, so the bitmap has to outlive the scope.
    TRSBitmap& FB;
    TRSAccessMode FOld;
};

// Number of meaningful bytes in a row of width pixels.
int64_t UsedRowBytes(int32_t width, int32_t bitCount)
{
    // Rounds up so that a partly used last byte counts: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
    // Row padding is not included, and the product is taken in 64 bits so a wide row cannot
    // overflow.
    return (int64_t(width) * bitCount + 7) / 8;
}

// The cubic convolution kernel of the bicubic filter (a = -1).
double CubicA1(double x)
{
    // The kernel is 1 at distance 0 and 0 at distances 1 and 2, so a sample that lands exactly on
    // a source pixel reproduces it. Halfway between two pixels the weights are 0.625 for the inner
    // pair and -0.125 for the outer pair, which add up to 1.
    x = std::fabs(x);
    if (x <= 1.0) return x * x * x - 2.0 * x * x + 1.0;
    if (x <= 2.0) return -x * x * x + 5.0 * x * x - 8.0 * x + 4.0;
    return 0.0;
}

// The four taps of the bicubic filter for each destination sample: the first
// and last samples of both sides meet (centre = i * (src - 1) / (dst - 1)).
struct CubicTaps {
    std::vector<int32_t> Index; // 4 per destination sample, clamped to the source
    std::vector<double> Weight;
    // srcSize must be at least 1, or the clamp to srcSize - 1 gets an upper bound below its lower
    // one. ScaleGray8 returns early on empty sides for this reason.
    CubicTaps(int32_t srcSize, int32_t dstSize) : Index(size_t(dstSize) * 4), Weight(size_t(dstSize) * 4)
    {
        for (int32_t i = 0; i < dstSize; ++i) {
            // Scaling 3 samples to 5 puts sample 1 at 1 * 2 / 4 = 0.5, so base is 0 and f is 0.5.
            // A destination of one sample would divide by zero here and takes the first source
            // sample instead.
            const double centre = dstSize > 1 ? double(i) * double(srcSize - 1) / double(dstSize - 1) : 0.0;
            const int32_t base = int32_t(centre);
            const double f = centre - base;
            for (int t = 0; t < 4; ++t) {
                // Taps that fall outside the source repeat its edge sample. With base 0 the taps
                // -1, 0, 1, 2 become 0, 0, 1, 2.
                Index[size_t(i) * 4 + size_t(t)] = std::clamp(base - 1 + t, 0, srcSize - 1);
                Weight[size_t(i) * 4 + size_t(t)] = CubicA1(f - double(t - 1));
            }
        }
    }
};

// Scales an rs8g plane into another (nearest, or the bicubic filter when smooth).
void ScaleGray8(TRSBitmap& src, TRSBitmap& dst, bool smooth)
{
    const int32_t sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // Work on a memory copy of the source (file storage fetches one row at a time).
    std::vector<uint8_t> s(static_cast<size_t>(sw) * size_t(sh));
    // Just the sw pixel bytes of each row are kept, without padding, so the copy is indexed with
    // sw as its stride.
    for (int32_t y = 0; y < sh; ++y) std::memcpy(&s[size_t(y) * size_t(sw)], src.ScanLine(y), size_t(sw));
    if (!smooth) {
        for (int32_t y = 0; y < dh; ++y) {
            uint8_t* d = dst.ScanLine(y);
            // Integer division rounds down and y stays below dh, so the source row stays below sh.
            // Going from 4 rows to 2 picks rows 0 and 2. The product is 64-bit because two large
            // sides would overflow 32 bits.
            int64_t sy = int64_t(y) * sh / dh;
            for (int32_t x = 0; x < dw; ++x) d[x] = s[size_t(sy * sw + int64_t(x) * sw / dw)];
        }
        return;
    }
    // Horizontal pass, then vertical; each pass clamps its results to a byte.
    const CubicTaps hx(sw, dw), vy(sh, dh);
    // The intermediate plane already has the destination width but still the source height, so the
    // vertical pass indexes its rows with vy and its columns directly.
    std::vector<uint8_t> tmp(static_cast<size_t>(dw) * size_t(sh));
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* row = &s[size_t(y) * size_t(sw)];
        for (int32_t x = 0; x < dw; ++x) {
            double acc = 0;
            for (size_t k = size_t(x) * 4; k < size_t(x) * 4 + 4; ++k) acc += hx.Weight[k] * row[hx.Index[k]];
            // The negative outer weights can push a sum out of the byte range, so the result has
            // to saturate: taps 0, 255, 255, 0 at f = 0.5 add up to 318.75 and must become 255
            // rather than wrap.
            tmp[size_t(y) * size_t(dw) + size_t(x)] = RSRoundSat<uint8_t>(acc);
        }
    }
    for (int32_t y = 0; y < dh; ++y) {
        uint8_t* d = dst.ScanLine(y);
        for (int32_t x = 0; x < dw; ++x) {
            double acc = 0;
            for (size_t k = size_t(y) * 4; k < size_t(y) * 4 + 4; ++k)
                acc += vy.Weight[k] * tmp[size_t(vy.Index[k]) * size_t(dw) + size_t(x)];
            d[x] = RSRoundSat<uint8_t>(acc);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// ownership move

void TRSBitmap::MoveStorageTo(TRSBitmap& d)
{
    // Moves the pixels and what describes them: layout, palette, alpha plane, input profile and
    // virtual source. Attributes such as the value range, channel offsets, contrast, colour map
    // and FPaletteUsed stay behind, and callers that need them copy them by hand. The
    // destination's own storage is released first, so d must not be this bitmap.
    d.FCanvas.reset();
    d.ReleaseFetched();
    d.FreeStorage();
    d.FAlpha.reset();
    FCanvas.reset();
    ReleaseFetched();

    d.FFileBuffer = std::move(FFileBuffer);
    // Other methods dereference FFileBuffer without a null test, so the emptied bitmap needs a new
    // buffer object at once.
    FFileBuffer = std::make_unique<TRSFileBuffer>();
    d.FRawBlock = FRawBlock;
    d.FData = FData;
    d.FSegments = std::move(FSegments);
    d.FRowsPerSegment = FRowsPerSegment;
    d.FMemoryExternal = FMemoryExternal;
    d.FPalette = std::move(FPalette);
    d.FAlpha = std::move(FAlpha);
    d.FFlipRows = FFlipRows;
    d.FWidth = FWidth;
    d.FHeight = FHeight;
    d.FBitCount = FBitCount;
    d.FChannelCount = FChannelCount;
    d.FRowLen = FRowLen;
    d.FFormat = FFormat;
    d.FLocation = FLocation;
    d.FFull = FFull;
    d.FRowAlignment = FRowAlignment;
    d.FNeedRealloc = FNeedRealloc;
    d.FInputProfile = std::move(FInputProfile);
    d.FVirtual = FVirtual;
    d.FProvider = FProvider;
    d.FOnVirtualPixel = std::move(FOnVirtualPixel);

    // The raw pointers were copied, not moved. Clearing them here leaves d as the single holder of
    // the block, so a later release of this bitmap cannot reach it. FLocation and FRowAlignment
    // are deliberately not in the reset below: Reallocate and ConvertTo set them before allocating
    // again.
    FRawBlock = nullptr;
    FData = nullptr;
    FSegments.clear();
    FRowsPerSegment = 0;
    FMemoryExternal = false;
    FPalette.clear();
    FInputProfile.Clear();
    FFlipRows = false;
    FWidth = FHeight = FBitCount = FChannelCount = 0;
    FRowLen = 0;
    FFormat = rsNull;
    FFull = false;
    FNeedRealloc = true;
    FVirtual = false;
    FProvider = nullptr;
    FOnVirtualPixel = nullptr;
}

void TRSBitmap::MoveTo(TRSBitmap& destination)
{
    // Moving onto itself would free the storage before it could be taken over.
    if (&destination == this) return;
    MoveStorageTo(destination);
    destination.FPaletteUsed = FPaletteUsed;
    // MoveStorageTo leaves the location as it was, so the emptied source is put back to automatic
    // storage here.
    FLocation = rsFile;
    destination.Changed();
    Changed();
}

// Discards what this bitmap holds and takes over the storage of saved, which ends up empty. It
// serves as the undo step of Reallocate and ConvertTo and as the final swap of RebuildCanvas.
// Attributes that MoveStorageTo does not carry have to be restored by the caller, as PopState
// does.
void TRSBitmap::RestoreFrom(TRSBitmap& saved)
{
    FCanvas.reset();
    ReleaseFetched();
    FreeStorage();
    FAlpha.reset();
    saved.MoveStorageTo(*this);
}

// ---------------------------------------------------------------------------
// reallocation keeping the picture

std::unique_ptr<TRSBitmap> TRSBitmap::NewAlphaPlane(int32_t width, int32_t height)
{
    // Returns null on a failed allocation and leaves it to the caller to report it. The pixels are
    // not set here, so callers fill the plane or copy into it. The FIsAlpha mark keeps
    // AlphaChannel from giving the plane a plane of its own.
    auto a = std::make_unique<TRSBitmap>();
    a->FIsAlpha = true;
    a->FMemoryLimit = FMemoryLimit;
    // The plane follows the picture's location, except that a platform image gets an ordinary
    // memory plane.
    a->FLocation = FLocation == rsTBitmap ? rsMemory : FLocation;
    if (FLocation == rsFile) a->FLocation = rsFile;
    if (!a->Allocate(width, height, rs8g)) return nullptr;
    return a;
}

// Lays out new storage and copies the overlapping rows and bytes of the old
// one. On failure the old storage is put back untouched and false returned.
bool TRSBitmap::Reallocate(
    int32_t width, int32_t height, TRSPixelFormat format, int32_t alignment, TRSLocation location, bool keepOverlap)
{
    // The current storage waits in saved until the new one is complete, so old and new storage
    // exist side by side for a while.
    TRSBitmap saved;
    saved.FMemoryLimit = FMemoryLimit;
    MoveStorageTo(saved);
    FRowAlignment = alignment;
    FLocation = location;
    // Size and format are often the same as before, for instance when just the location changes,
    // so the layout has to be marked stale explicitly.
    FNeedRealloc = true;
    bool ok = false;
    // An exception is turned into a plain failure so that the restore below still runs and the
    // picture is not lost with saved.
    try {
        ok = Allocate(width, height, format);
    } catch (...) {
        ok = false;
    }
    // The reason is held aside across the restore, so the caller finds the message of the failed
    // allocation.
    std::string why = FLastAllocationError;
    std::unique_ptr<TRSBitmap> plane;
    // The plane is allocated before a single row is copied. If it fails, the old picture is still
    // whole in saved and can simply be moved back.
    if (ok && saved.FAlpha) {
        plane = NewAlphaPlane(FWidth, FHeight);
        if (!plane) ok = false;
    }
    if (!ok) {
        RestoreFrom(saved);
        FLastAllocationError = why;
        return false;
    }
    if (keepOverlap) {
        const bool sameLayout = FWidth == saved.FWidth && FHeight == saved.FHeight && FRowLen == saved.FRowLen;
        // Copying the file buffer as a whole needs identical width, height, row length and row
        // order on both sides. Anything else goes through ScanLine row by row.
        if (sameLayout && FLocation == rsFile && saved.FLocation == rsFile && FFileBuffer->IsOpen() &&
            saved.FFileBuffer->IsOpen() && FFlipRows == saved.FFlipRows) {
            FFileBuffer->CopyFrom(*saved.FFileBuffer);
            FFlipRows = saved.FFlipRows;
        } else {
            // Rows in picture order: the top rows of the picture are kept.
            AccessScope a1(saved, rsaRead), a2(*this, rsaWrite);
            // Bytes are copied without conversion, so both formats must store pixels the same way;
            // SetSize, SetRowAlignment and SetLocation pass the current format. When a row grows
            // from 12 to 16 bytes, 12 are copied and the last 4 are zeroed.
            int64_t bytes = std::min(FRowLen, saved.FRowLen);
            // An empty side on either picture leaves no rows to keep.
            int32_t rows = bytes > 0 && FRowLen > 0 ? std::min(FHeight, saved.FHeight) : 0;
            for (int32_t y = 0; y < rows; ++y) {
                const uint8_t* s = saved.ScanLine(y);
                uint8_t* d = ScanLine(y);
                std::memcpy(d, s, size_t(bytes));
                if (FRowLen > bytes) std::memset(d + bytes, 0, size_t(FRowLen - bytes));
            }
        }
        // The flag survives just when size, row length and format are unchanged, since a new area
        // does not have to be white.
        if (sameLayout && FFormat == saved.FFormat) FFull = saved.FFull;
        if (plane) {
            TRSBitmap& old = *saved.FAlpha;
            // With a different size the plane starts out opaque, so an area the old plane did not
            // cover is visible rather than transparent. The overlap is then overwritten with the
            // old alpha values.
            if (plane->FWidth != old.FWidth || plane->FHeight != old.FHeight) plane->Fill(255);
            CopyRect(old, *plane, 0, 0, old.FWidth, old.FHeight, 0, 0, false);
            plane->FFull = old.FFull && plane->FWidth <= old.FWidth && plane->FHeight <= old.FHeight;
            FAlpha = std::move(plane);
        }
    } else if (plane) {
        FAlpha = std::move(plane);
    }
    // The palette travels with the format. For rs8p it is brought to 256 entries so that each
    // possible index byte has one.
    if (FFormat == saved.FFormat || FFormat == rs8p) {
        if (!saved.FPalette.empty()) FPalette = saved.FPalette;
        if (FFormat == rs8p) FPalette.resize(256);
    }
    if (FLocation == rsTBitmap && FFormat == rs8g) SetGrayPalette();
    FInputProfile = std::move(saved.FInputProfile);
    return true;
}

bool TRSBitmap::SetWidth(int32_t width)
{
    return SetSize(width, FHeight);
}
bool TRSBitmap::SetHeight(int32_t height)
{
    return SetSize(FWidth, height);
}

// Keeps the picture at the top left and crops or extends it without scaling. Negative sizes are
// refused before anything changes.
bool TRSBitmap::SetSize(int32_t width, int32_t height)
{
    if (width < 0 || height < 0) return false;
    if (width == FWidth && height == FHeight && !FNeedRealloc) return true;
    // Without stored pixels there is nothing to preserve, so a plain Allocate is enough. An alpha
    // plane on an empty picture still takes the longer way, because Reallocate carries it along.
    if (FVirtual || (IsEmpty() && !FAlpha)) return Allocate(width, height, FFormat);
    // A picture in rsMemory may sit in a block handed to AttachMemory, whose size is fixed by its
    // owner. The new storage is therefore made in automatic mode.
    bool ok = Reallocate(width, height, FFormat, FRowAlignment, FLocation == rsMemory ? rsFile : FLocation, true);
    if (ok) Changed();
    return ok;
}

bool TRSBitmap::SetRowAlignment(int32_t bits)
{
    // The alignment is given in bits and must be a whole number of bytes, such as 8, 16 or 32.
    if (bits <= 0 || bits % 8 != 0) return false;
    if (bits == FRowAlignment) return true;
    if (FLocation == rsTBitmap && bits != 32) return false; // platform images need 32-bit rows
    // No rows exist that would have to be laid out again, so the value is recorded and the row
    // length recomputed. A negative result of RSRowLen is treated as zero.
    if (IsEmpty() || FVirtual) {
        FRowAlignment = bits;
        FRowLen = RSRowLen(FWidth, FBitCount, bits);
        if (FRowLen < 0) FRowLen = 0;
        FNeedRealloc = true;
        return true;
    }
    bool ok = Reallocate(FWidth, FHeight, FFormat, bits, FLocation == rsMemory ? rsFile : FLocation, true);
    if (ok) Changed();
    return ok;
}

bool TRSBitmap::SetLocation(TRSLocation location)
{
    if (location > rsTBitmap) return false;
    if (location == FLocation) return true;
    // Platform images take neither these four formats nor rs16g, but rs16g is reduced to rs8g
    // further down instead of being refused.
    if (location == rsTBitmap && (FFormat == rs32f || FFormat == rsCMYK || FFormat == rsRGB48 || FFormat == rsCIELab)) {
        FLastAllocationError =
            std::string(RSPixelFormatName(FFormat)) + " pixel format not allowed when RSBitmap.Location=rsTBitmap";
        return false;
    }
    // With no pixels to carry over, the location is noted for the next allocation. The row
    // alignment and the rs16g format are adjusted now, so the recorded layout already fits a
    // platform image.
    if (IsEmpty() || FVirtual) {
        FLocation = location;
        if (location == rsTBitmap) {
            FRowAlignment = 32;
            if (FFormat == rs16g) FFormat = rs8g, FBitCount = 8;
        }
        FNeedRealloc = true;
        return true;
    }
    // Reallocate copies bytes as they are, so the change from 16 to 8 bits has to be finished
    // before the storage moves.
    if (location == rsTBitmap && FFormat == rs16g && !ConvertTo(rs8g)) return false;
    int32_t align = location == rsTBitmap ? 32 : FRowAlignment;
    bool ok = Reallocate(FWidth, FHeight, FFormat, align, location, true);
    if (ok) Changed();
    return ok;
}

bool TRSBitmap::ConvertTo(TRSPixelFormat format)
{
    if (!RSIsValidPixelFormat(format)) return false;
    if (format == FFormat) return true;
    // The location limits the target format. A request for rs16g is served as rs8g, which is why
    // equality is tested a second time after the substitution.
    if (FLocation == rsTBitmap) {
        if (format == rs16g) format = rs8g;
        if (format == rs32f || format == rsCMYK || format == rsRGB48 || format == rsCIELab) {
            FLastAllocationError =
                std::string(RSPixelFormatName(format)) + " pixel format not allowed when RSBitmap.Location=rsTBitmap";
            return false;
        }
        if (format == FFormat) return true;
    }
    if (IsEmpty() || FVirtual) {
        // Nothing to convert: the format is only recorded.
        return Allocate(FWidth, FHeight, format);
    }

    const TRSFPExceptionsDisabler noTraps;
    // The picture moves aside; any failure on the way puts it back unchanged.
    TRSBitmap orig;
    // MoveStorageTo does not carry these settings, so they are copied by hand before orig is
    // handed to the converter as the source. The value range comes back from orig at the end.
    orig.FMemoryLimit = FMemoryLimit;
    orig.FBlackWhiteMethod = FBlackWhiteMethod;
    orig.FValueRangeMin = FValueRangeMin;
    orig.FValueRangeMax = FValueRangeMax;
    orig.FPaletteUsed = FPaletteUsed;
    MoveStorageTo(orig);
    TRSBitmap via;
    TRSBitmap* from = &orig;
    bool ok = true;
    try {
        // Pairs without a direct conversion go through an intermediate rs24RGB picture. From then
        // on, from points to via instead of orig, and orig stays intact as the fallback in case
        // the second step fails.
        if (orig.FFormat != rs24RGB && !RSIsDirectConversion(orig.FFormat, format, FBlackWhiteMethod)) {
            via.FMemoryLimit = FMemoryLimit;
            via.FBlackWhiteMethod = FBlackWhiteMethod;
            via.FPaletteUsed = FPaletteUsed;
            via.FRowAlignment = orig.FRowAlignment;
            via.FLocation = orig.FLocation == rsMemory ? rsFile : orig.FLocation;
            ok = via.Allocate(orig.FWidth, orig.FHeight, rs24RGB);
            if (ok) RSConvertBitmapPixels(orig, via);
            from = &via;
        }
        if (ok) {
            FLocation = orig.FLocation == rsMemory ? rsFile : orig.FLocation;
            FRowAlignment = orig.FRowAlignment;
            FNeedRealloc = true;
            ok = Allocate(orig.FWidth, orig.FHeight, format);
            if (ok) {
                // The palette gets its 256 entries before the converter writes indices into the
                // rows.
                if (format == rs8p) FPalette.resize(256);
                RSConvertBitmapPixels(*from, *this);
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        std::string why = FLastAllocationError;
        RestoreFrom(orig);
        FLastAllocationError = why;
        return false;
    }
    // Rows were converted through ScanLine on both sides: they are in picture order now.
    FFlipRows = false;
    // The range follows the picture. After a detour through rs24RGB with equal bounds in via, no
    // usable range came out of the first step, so it is cleared to 0 and 0 instead of keeping one
    // that described the old samples.
    FValueRangeMin = orig.FValueRangeMin;
    FValueRangeMax = orig.FValueRangeMax;
    if (from == &via && via.FValueRangeMin == via.FValueRangeMax) FValueRangeMin = FValueRangeMax = 0;
    // Width and height have not changed, so the plane that moved out with orig still fits and
    // returns unconverted.
    FAlpha = std::move(orig.FAlpha);
    FInputProfile = std::move(orig.FInputProfile);
    if (FLocation == rsTBitmap && FFormat == rs8g) SetGrayPalette();
    Changed();
    return true;
}

// ---------------------------------------------------------------------------
// alpha plane

TRSBitmap* TRSBitmap::AlphaChannel()
{
    // Creates the plane on first use, fully opaque, so asking for it does not change how the
    // picture looks. An alpha plane has none itself and answers null; running out of memory
    // throws.
    if (FIsAlpha) return nullptr;
    if (!FAlpha) {
        auto a = NewAlphaPlane(FWidth, FHeight);
        if (!a) throw std::bad_alloc();
        a->Fill(255);
        FAlpha = std::move(a);
    }
    return FAlpha.get();
}

// With dropIfOpaque the question becomes whether the plane has an effect: a plane made up of 255
// is deleted and the answer is false. A pointer obtained earlier from AlphaChannel dangles after
// that.
bool TRSBitmap::HasAlphaChannel(bool dropIfOpaque)
{
    if (!FAlpha) return false;
    if (dropIfOpaque) {
        // Rows written through ScanLine do not clear Full: always scan.
        FAlpha->FFull = FAlpha->IsAllWhite();
        if (FAlpha->FFull) {
            FAlpha.reset();
            return false;
        }
    }
    return true;
}

void TRSBitmap::RemoveAlphaChannel(bool merge, TColor background)
{
    if (FIsAlpha || !FAlpha) return;
    // Blending is done for rs24RGB with a real background colour. In the other cases the plane is
    // dropped and the pixels keep their values.
    if (merge && FFormat == rs24RGB && background != clNone) {
        // Blue, green, red is the byte order of an rs24RGB row, so the index c serves both the
        // colour and the pixel.
        const int k[3] = {RSColorBlue(background), RSColorGreen(background), RSColorRed(background)};
        TRSBitmap& a = *FAlpha;
        for (int32_t y = 0; y < FHeight; ++y) {
            uint8_t* row = ScanLineLock(y);
            // The plane is read up to FWidth and FHeight of the picture, so it has to cover the
            // picture at this point.
            const uint8_t* ar = a.ScanLine(y);
            for (int32_t x = 0; x < FWidth; ++x) {
                int av = ar[x];
                if (av == 255) continue; // opaque: the pixel itself
                uint8_t* p = row + 3 * int64_t(x);
                for (int c = 0; c < 3; ++c) {
                    // The blend multiplies by av * 1024 and shifts by 18, which is a division by
                    // 256. A pixel of 200 over background 0 with av = 128 gives 100. With av = 255
                    // it would give 199, which is why opaque pixels are skipped above and
                    // transparent ones take the background directly.
                    if (av == 0)
                        p[c] = uint8_t(k[c]);
                    else
                        p[c] = uint8_t(k[c] + (((int(p[c]) - k[c]) * av * 1024) >> 18));
                }
            }
            ScanLineUnlock(y);
        }
        FFull = false;
    }
    FAlpha.reset();
    Changed();
}

// Takes ownership of the plane and makes it fit. Null removes the current plane, and on a bitmap
// that is itself an alpha plane the call does nothing.
void TRSBitmap::ReplaceAlphaChannel(std::unique_ptr<TRSBitmap> plane)
{
    if (FIsAlpha) return;
    if (!plane) {
        FAlpha.reset();
        return;
    }
    // The new plane may come with a plane of its own, which is dropped because planes are not
    // nested.
    plane->FAlpha.reset();
    if (plane->FFormat != rs8g) plane->ConvertTo(rs8g);
    // A plane of another size is scaled with the nearest filter. If the conversion to rs8g failed,
    // an opaque plane takes its place.
    if (plane->FWidth != FWidth || plane->FHeight != FHeight || plane->FFormat != rs8g) {
        auto fitted = NewAlphaPlane(FWidth, FHeight);
        if (!fitted) throw std::bad_alloc();
        if (plane->FFormat == rs8g)
            ScaleGray8(*plane, *fitted, false);
        else
            fitted->Fill(255);
        plane = std::move(fitted);
    }
    plane->FIsAlpha = true;
    FAlpha = std::move(plane);
    Changed();
}

// Hands the plane to the caller, who then owns it; this bitmap is left without one. The result is
// null if there was no plane and create was false, or if this bitmap is an alpha plane itself.
std::unique_ptr<TRSBitmap> TRSBitmap::DetachAlphaChannel(bool create)
{
    if (create) AlphaChannel();
    std::unique_ptr<TRSBitmap> r = std::move(FAlpha);
    // Clearing the mark turns the plane into an ordinary bitmap that can carry an alpha channel
    // again.
    if (r) r->FIsAlpha = false;
    return r;
}

// Stretches the plane to the picture's size, unlike SetSize, which crops or extends it. A missing
// plane is created opaque.
void TRSBitmap::ResizeAlphaChannel(bool smooth)
{
    if (FIsAlpha) return;
    if (!FAlpha) {
        AlphaChannel();
        return;
    }
    if (FAlpha->FWidth == FWidth && FAlpha->FHeight == FHeight) return;
    auto fitted = NewAlphaPlane(FWidth, FHeight);
    if (!fitted) throw std::bad_alloc();
    ScaleGray8(*FAlpha, *fitted, smooth);
    FAlpha = std::move(fitted);
}

// Moves alpha between the fourth byte of rs32RGB pixels and the separate plane, in the direction
// toPlane gives. changeFormat also switches the picture to the format that suits the side now
// holding alpha: rs24RGB with a plane, rs32RGB with the byte.
void TRSBitmap::SyncAlphaFrom32(bool toPlane, bool changeFormat)
{
    if (FIsAlpha) return;
    if (toPlane) {
        if (FFormat != rs32RGB) return;
        TRSBitmap* a = AlphaChannel();
        bool full = true;
        for (int32_t y = 0; y < FHeight; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = a->ScanLine(y);
            for (int32_t x = 0; x < FWidth; ++x) {
                d[x] = s[4 * x + 3];
                // Rows are scanned in full while copying, so the plane's flag is exact without a
                // second pass.
                full = full && d[x] == 255;
            }
        }
        a->FFull = full;
        if (changeFormat) {
            // The plane is taken out of the bitmap while the pixels are converted and put back
            // afterwards, whether or not the conversion succeeded.
            std::unique_ptr<TRSBitmap> plane = std::move(FAlpha);
            ConvertTo(rs24RGB);
            FAlpha = std::move(plane);
        }
        return;
    }
    if (changeFormat && FFormat != rs32RGB && !ConvertTo(rs32RGB)) return;
    if (FFormat != rs32RGB) return;
    TRSBitmap* a = FAlpha.get();
    for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* d = ScanLine(y);
        const uint8_t* s = a ? a->ScanLine(y) : nullptr;
        // Without a plane the fourth byte becomes 255, so the picture counts as opaque instead of
        // keeping leftover bytes.
        for (int32_t x = 0; x < FWidth; ++x) d[4 * x + 3] = s ? s[x] : 255;
    }
    Changed();
}

void TRSBitmap::AlphaThreshold(int32_t threshold)
{
    if (!FAlpha || FAlpha->FFormat != rs8g) throw ERSException("Invalid Alpha channel");
    TRSBitmap& a = *FAlpha;
    for (int32_t y = 0; y < a.FHeight; ++y) {
        uint8_t* r = a.ScanLine(y);
        // With a threshold of 100, a value of 40 becomes 255, 100 becomes 155 and 255 becomes 0:
        // values below the threshold turn opaque and the others are inverted.
        for (int32_t x = 0; x < a.FWidth; ++x) r[x] = r[x] < threshold ? 255 : uint8_t(255 - r[x]);
    }
    a.FFull = false;
}

// ---------------------------------------------------------------------------
// copying

void TRSBitmap::Assign(const TRSBaseBitmap* source)
{
    // Null and self-assignment are ignored. Otherwise the dynamic type decides: a TRSBitmap is
    // copied with its settings and plane but without I/O parameters, and a TRSDibbitmap goes
    // through AssignGeneric by its bit count.
    if (!source || source == this) return;
    if (auto* b = dynamic_cast<const TRSBitmap*>(source)) {
        Assign(*b, false);
        return;
    }
    if (dynamic_cast<const TRSDibbitmap*>(source)) {
        AssignGeneric(*source);
        return;
    }
    throw ERSException("Unknown source type");
}

void TRSBitmap::AssignGeneric(const TRSBaseBitmap& source)
{
    auto& src = const_cast<TRSBaseBitmap&>(source);
    TRSPixelFormat f = src.BitCount() == 1 ? rs1g
        : src.BitCount() == 8              ? rs8g
        : src.BitCount() == 24             ? rs24RGB
                                           : rsNull;
    // The check comes before the first change, so an unsupported bit count throws with this bitmap
    // still intact.
    if (f == rsNull) throw ERSException("Unknown source type");
    FAlpha.reset();
    if (!Allocate(src.Width(), src.Height(), f)) return;
    // Row lengths can differ through alignment, so the shorter one limits the copy.
    int64_t n = std::min(FRowLen, src.RowLen());
    AccessScope a(*this, rsaWrite);
    for (int32_t y = 0; y < FHeight; ++y) std::memcpy(ScanLine(y), src.ScanLine(y), size_t(n));
    FFull = false;
    Changed();
}

bool TRSBitmap::Assign(const TRSBitmap& source, bool attributes)
{
    if (&source == this) return true;
    // The source is const to the caller, but reading its rows needs non-const access, and its
    // access mode and flip flag change during the copy. Both are put back, yet nobody else should
    // read the source meanwhile.
    auto& src = const_cast<TRSBitmap&>(source);
    FAlpha.reset();
    if (FLocation == rsTBitmap &&
        (src.FFormat == rs16g || src.FFormat == rs32f || src.FFormat == rsCMYK || src.FFormat == rsRGB48 ||
            src.FFormat == rsCIELab))
        FLocation = rsFile; // a platform image cannot hold the format: automatic storage
    FRowAlignment = FLocation == rsTBitmap ? 32 : src.FRowAlignment;
    FNeedRealloc = true;
    bool ok = Allocate(src.FWidth, src.FHeight, src.FFormat);
    if (ok && !IsEmpty()) {
        src.ReleaseFetched();
        if (FLocation == rsFile && src.FLocation == rsFile && FRowLen == src.FRowLen && FFileBuffer->IsOpen() &&
            src.FFileBuffer->IsOpen()) {
            FFileBuffer->CopyFrom(*src.FFileBuffer);
            FFlipRows = src.FFlipRows;
        } else {
            // Rows in memory order on both sides, then the same flip (a
            // virtual source is copied in picture order).
            const bool raw = !src.FVirtual;
            // With both flips cleared, ScanLine(y) addresses the y-th stored row on either side,
            // so rows keep their memory order and the copied flag gives them the same meaning. The
            // source flag has to be restored right after the loop, or the source would appear
            // upside down.
            const bool srcFlip = src.FFlipRows;
            FFlipRows = false;
            if (raw) src.FFlipRows = false;
            AccessScope a1(src, rsaRead), a2(*this, rsaWrite);
            int64_t n = std::min(FRowLen, src.FRowLen);
            for (int32_t y = 0; y < FHeight; ++y) {
                uint8_t* d = ScanLine(y);
                std::memcpy(d, src.ScanLine(y), size_t(n));
                if (FRowLen > n) std::memset(d + n, 0, size_t(FRowLen - n));
            }
            src.FFlipRows = srcFlip;
            FFlipRows = raw && srcFlip;
        }
    }
    FPalette = src.FPalette;
    if (FFormat == rs8p) FPalette.resize(256);
    FPaletteUsed = src.FPaletteUsed;
    // A failed allocation must not leave a claim that the picture is white.
    FFull = ok && src.FFull;
    // When this bitmap is itself an alpha plane, the source's plane is left out, which keeps
    // planes from nesting. If the plane cannot be allocated, the pixels are still copied but the
    // result is false.
    if (ok && src.FAlpha && !FIsAlpha) {
        auto plane = NewAlphaPlane(FWidth, FHeight);
        if (plane) {
            plane->Assign(*src.FAlpha);
            plane->FIsAlpha = true;
            FAlpha = std::move(plane);
        } else {
            ok = false;
        }
    }
    FInputProfile = src.FInputProfile;
    FValueRangeMin = src.FValueRangeMin;
    FValueRangeMax = src.FValueRangeMax;
    std::copy(std::begin(src.FChannelOffset), std::end(src.FChannelOffset), FChannelOffset);
    FEnableChannelOffset = src.FEnableChannelOffset;
    FContrast = src.FContrast;
    FColorMap = src.FColorMap;
    if (attributes) {
        // The copy belongs to this bitmap.
        if (src.FIoParams) {
            EnableIOParams();
            FIoParams.AssignFrom(src.FIoParams);
        } else {
            FIoParams.reset();
        }
    }
    Changed();
    return ok;
}

// Replaces the pixels but keeps this bitmap's own alpha plane, colour map, value range, channel
// offsets, contrast and FPaletteUsed. Assign overwrites them, so they are set aside first and put
// back afterwards.
void TRSBitmap::AssignImage(const TRSBaseBitmap& source)
{
    if (&source == this) return;
    std::unique_ptr<TRSBitmap> plane = std::move(FAlpha);
    if (auto* b = dynamic_cast<const TRSBitmap*>(&source)) {
        TRSArrayOfTRGB keepMap = FColorMap;
        double vmin = FValueRangeMin, vmax = FValueRangeMax;
        int32_t offs[4];
        std::copy(std::begin(FChannelOffset), std::end(FChannelOffset), offs);
        bool en = FEnableChannelOffset;
        int32_t con = FContrast;
        int32_t used = FPaletteUsed;
        Assign(*b, false);
        // This is the plane copied from the source; the bitmap's own one is waiting in plane.
        FAlpha.reset();
        FColorMap = keepMap;
        FValueRangeMin = vmin;
        FValueRangeMax = vmax;
        std::copy(std::begin(offs), std::end(offs), FChannelOffset);
        FEnableChannelOffset = en;
        FContrast = con;
        FPaletteUsed = used;
    } else {
        Assign(&source);
    }
    if (plane) {
        // The plane stays; it still has to cover the picture.
        if (plane->FWidth != FWidth || plane->FHeight != FHeight) {
            // The kept plane is not scaled: it stays at the top left, and the part of the picture
            // it does not reach becomes opaque.
            auto fitted = NewAlphaPlane(FWidth, FHeight);
            if (fitted) {
                fitted->Fill(255);
                CopyRect(*plane, *fitted, 0, 0, plane->FWidth, plane->FHeight, 0, 0, false);
                fitted->FFull = false;
            }
            plane = std::move(fitted);
        }
        FAlpha = std::move(plane);
    }
}

void TRSBitmap::CopyRect(TRSBitmap& src, TRSBitmap& dst, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
    int32_t dy, bool withAlpha)
{
    {
        // Negative coordinates on either side move the other side's origin
        // (in 64 bits: any int32 arguments are safe).
        int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
        // A negative origin shortens the rectangle and shifts the other side by the same amount.
        // Copying 10 columns from sx = -2 to dx = 0 becomes 8 columns from 0 to 2, so the pixels
        // keep their relative position.
        if (SX < 0) {
            DX -= SX;
            W += SX;
            SX = 0;
        }
        if (SY < 0) {
            DY -= SY;
            H += SY;
            SY = 0;
        }
        if (DX < 0) {
            SX -= DX;
            W += DX;
            DX = 0;
        }
        if (DY < 0) {
            SY -= DY;
            H += DY;
            DY = 0;
        }
        // The size is cut to what remains on both pictures. An origin beyond the edge gives a
        // value of zero or less, and nothing is copied.
        W = std::min({W, int64_t(src.FWidth) - SX, int64_t(dst.FWidth) - DX});
        H = std::min({H, int64_t(src.FHeight) - SY, int64_t(dst.FHeight) - DY});
        if (W <= 0 || H <= 0) return;
        sx = int32_t(SX), sy = int32_t(SY), dx = int32_t(DX), dy = int32_t(DY), w = int32_t(W), h = int32_t(H);
    }

    // A side without pixels (rsNull with a size) has nothing to copy.
    if (src.FRowLen <= 0 || src.FBitCount == 0 || dst.FBitCount == 0) return;
    const TRSPixelFormat sf = src.FFormat, df = dst.FFormat;
    AccessScope as(src, &src == &dst ? rsaReadWrite : rsaRead);
    // Part of each destination row stays: it must be read (not only written).
    AccessScope ad(dst, rsaReadWrite);
    // The source row is copied out before the destination row is fetched. Within one bitmap the
    // two can be the same memory, and reading from the buffer keeps pixels that were just written
    // from being read again.
    std::vector<uint8_t> buf(static_cast<size_t>(src.FRowLen + 8));
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    // Rows of an overlapping copy inside one bitmap are walked away from the overlap.
    const bool backwards = &src == &dst && dy > sy;
    for (int32_t i = 0; i < h; ++i) {
        // Moving rows 0 to 2 down by one has to start with row 2. Started from row 0, row 1 would
        // be overwritten before it was read.
        int32_t r = backwards ? h - 1 - i : i;
        const uint8_t* s = src.ScanLine(sy + r);
        std::memcpy(buf.data(), s, size_t(src.FRowLen));
        // A virtual destination with a callback receives rs24RGB pixels one at a time and has no
        // row to write to. With flipped rows the callback gets the y counted from the other end.
        if (dst.FVirtual && dst.FOnVirtualPixel && sf == rs24RGB) {
            for (int32_t x = 0; x < w; ++x)
                dst.FOnVirtualPixel(dst, dx + x, dst.FFlipRows ? dst.FHeight - 1 - (dy + r) : dy + r,
                    buf.data() + 3 * int64_t(sx + x), true);
            continue;
        }
        uint8_t* d = dst.ScanLine(dy + r);
        if (!d) continue;
        if (sf == df && sf == rs1g) {
            for (int32_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit. Pixel 10 is in byte 1 under the mask 0x80
                // >> 2 = 0x20.
                bool b = buf[size_t((sx + x) >> 3)] & (0x80 >> ((sx + x) & 7));
                int32_t t = dx + x;
                if (b)
                    d[t >> 3] |= uint8_t(0x80 >> (t & 7));
                else
                    d[t >> 3] &= uint8_t(~(0x80 >> (t & 7)));
            }
        } else if (sf == df) {
            // Apart from rs1g a pixel takes whole bytes, so equal formats are copied directly. For
            // rs8p this copies indices without looking at the palettes, which therefore have to
            // match beforehand.
            int32_t bpp = src.FBitCount / 8;
            std::memmove(d + int64_t(dx) * bpp, buf.data() + int64_t(sx) * bpp, size_t(w) * size_t(bpp));
        } else if (sf == rs1g && df == rs24RGB) {
            for (int32_t x = 0; x < w; ++x) {
                bool b = buf[size_t((sx + x) >> 3)] & (0x80 >> ((sx + x) & 7));
                std::memset(d + 3 * int64_t(dx + x), b ? 255 : 0, 3);
            }
        } else {
            // The remaining pairs meet in TRGB: the row is unpacked with the source's settings and
            // packed again with the destination's.
            RSRowToRGB(src, buf.data(), sx, w, rgb.data());
            RSRGBToRow(dst, rgb.data(), d, dx, w);
        }
    }
    // The flag can only be lost here, not gained: both pictures must have had it and no conversion
    // may have taken place.
    dst.FFull = dst.FFull && src.FFull && sf == df;
    if (withAlpha && src.FAlpha && dst.FAlpha) {
        CopyRect(*src.FAlpha, *dst.FAlpha, sx, sy, w, h, dx, dy, false);
        dst.FAlpha->FFull = dst.FAlpha->FFull && src.FAlpha->FFull;
    }
    dst.Changed();
}

// Pushes an independent copy with its own storage, so each saved state costs as much as a whole
// picture. I/O parameters are not part of it.
void TRSBitmap::PushState()
{
    auto s = std::make_unique<TRSBitmap>();
    s->FMemoryLimit = FMemoryLimit;
    s->Assign(*this);
    FStates.push_back(std::move(s));
}

bool TRSBitmap::PopState()
{
    if (FStates.empty()) return false;
    std::unique_ptr<TRSBitmap> s = std::move(FStates.back());
    FStates.pop_back();
    // The storage is moved rather than copied, which leaves s empty. The attributes below do not
    // travel with the storage and are copied before s is destroyed.
    RestoreFrom(*s);
    FValueRangeMin = s->FValueRangeMin;
    FValueRangeMax = s->FValueRangeMax;
    std::copy(std::begin(s->FChannelOffset), std::end(s->FChannelOffset), FChannelOffset);
    FEnableChannelOffset = s->FEnableChannelOffset;
    FContrast = s->FContrast;
    FColorMap = s->FColorMap;
    FPaletteUsed = s->FPaletteUsed;
    Changed();
    return true;
}

bool TRSBitmap::ContiguousRows(uint8_t** firstRow, int64_t* stride)
{
    // Direct pointer access needs one continuous block: virtual, segmented and file-backed
    // pictures are refused.
    if (FVirtual || !FSegments.empty() || !FData || FLocation == rsFile || FHeight <= 0) return false;
    if (firstRow) *firstRow = ScanLine(0);
    // firstRow + y * stride walks the picture from top to bottom. With flipped rows of 12 bytes
    // and height 3, the top row is at offset 24 and the stride is -12, so the rows lie at 24, 12
    // and 0.
    if (stride) *stride = FFlipRows ? -FRowLen : FRowLen;
    return true;
}

void TRSBitmap::AttachMemory(
    void* data, int32_t width, int32_t height, TRSPixelFormat format, bool flipRows, bool platform)
{
    // The pixels are used in place, not copied. data must hold FRowLen * height bytes laid out
    // with the row alignment in force here, and has to stay valid as long as the bitmap uses it.
    FCanvas.reset();
    ReleaseFetched();
    FreeStorage();
    FAlpha.reset();
    FInputProfile.Clear();
    FVirtual = false;
    // Invalid arguments do not raise an error: the bitmap becomes an empty rsNull picture.
    if (!RSIsValidPixelFormat(format) || width < 0 || height < 0) format = rsNull, width = height = 0;
    if (platform) FRowAlignment = 32; // platform images have 32-bit rows
    FFormat = format;
    FBitCount = RSPixelFormatBitCount(format);
    FChannelCount = RSPixelFormatChannelCount(format);
    FWidth = width;
    FHeight = height;
    FRowLen = std::max<int64_t>(0, RSRowLen(width, FBitCount, FRowAlignment));
    FData = static_cast<uint8_t*>(data);
    FRawBlock = FData;
    FMemoryExternal = true;
    FLocation = platform ? rsTBitmap : rsMemory;
    FFlipRows = flipRows;
    // Nothing is known about the contents of a foreign block, so it is not claimed to be white.
    FFull = false;
    FNeedRealloc = false;
    if (format == rs8p) FPalette.resize(256);
    Changed();
}

void TRSBitmap::SetVirtual(int32_t width, int32_t height, TRSPixelFormat format, TRSVirtualBitmapProvider* provider,
    TRSVirtualPixelEvent onPixel)
{
    // From here on the bitmap has dimensions and a format but no storage. Existing pixels and the
    // alpha plane are given up, and rows or pixels come from the provider or the callback.
    FCanvas.reset();
    ReleaseFetched();
    FreeStorage();
    FAlpha.reset();
    FVirtual = true;
    FProvider = provider;
    FOnVirtualPixel = std::move(onPixel);
    if (!RSIsValidPixelFormat(format) || width < 0 || height < 0) format = rsNull, width = height = 0;
    FFormat = format;
    FBitCount = RSPixelFormatBitCount(format);
    FChannelCount = RSPixelFormatChannelCount(format);
    FWidth = width;
    FHeight = height;
    // A row length is needed even without storage, because CopyRect sizes its row buffer from it.
    FRowLen = std::max<int64_t>(0, RSRowLen(width, FBitCount, FRowAlignment));
    FNeedRealloc = false;
    if (format == rs8p) FPalette.resize(256);
}

bool TRSBitmap::PrepareCanvas()
{
    // A picture without a format first becomes rs24RGB, since a canvas needs a platform image with
    // real pixels. Formats that SetLocation refuses make the whole call return false.
    if (FFormat == rsNull && !ConvertTo(rs24RGB)) return false;
    return SetLocation(rsTBitmap);
}

void TRSBitmap::SetCanvasAttachment(std::unique_ptr<TRSBitmapAttachment> canvas)
{
    // The bitmap owns the attachment. A previous one is destroyed here, and passing null just
    // removes it.
    FCanvas = std::move(canvas);
}

// ---------------------------------------------------------------------------
// whole-image operations

void TRSBitmap::Fill(double value)
{
    if (IsEmpty() || FVirtual) return;
    // One row is built and then copied to each line. The vector starts out as zeros, so padding
    // after the last pixel gets defined bytes.
    std::vector<uint8_t> pattern(static_cast<size_t>(FRowLen));
    // The bounds admit signed as well as unsigned 32-bit colours, such as the value with a high
    // byte of 0xFF that FillValueFor returns for rs32RGB. They also keep the cast to an integer
    // within range.
    const TColor color = TColor(int64_t(std::clamp(value, -2147483648.0, 4294967295.0)));
    const TRGB c = RSColorToTRGB(color);
    bool full = false;
    auto fillPixels = [&](const uint8_t* px, int n) {
        for (int32_t x = 0; x < FWidth; ++x) std::memcpy(&pattern[size_t(x) * size_t(n)], px, size_t(n));
    };
    // The meaning of value depends on the format: on or off for rs1g, a palette index for rs8p, a
    // level for rs8g, rs16g and rs32f, and a colour for the rest. FillValueFor translates a colour
    // into this convention.
    switch (FFormat) {
    case rs1g:
        full = value != 0;
        std::memset(pattern.data(), full ? 0xFF : 0, pattern.size());
        break;
    case rs8p:
    case rs8g: {
        uint8_t v = RSTruncSat<uint8_t>(value);
        full = v == 255;
        std::memset(pattern.data(), v, size_t(FWidth));
        break;
    }
    case rs16g: {
        uint16_t v = RSTruncSat<uint16_t>(value);
        uint8_t px[2];
        RSPutLE16(px, v);
        full = v == 65535;
        fillPixels(px, 2);
        break;
    }
    case rs24RGB:
        full = c == TRGB{255, 255, 255};
        // Copying the struct as it is relies on TRGB being three bytes in the order of an rs24RGB
        // row.
        fillPixels(reinterpret_cast<const uint8_t*>(&c), 3);
        break;
    case rs32RGB: {
        // The fourth byte is the colour's high byte; white is what counts.
        uint8_t px[4] = {c.b, c.g, c.r, uint8_t(uint32_t(color) >> 24)};
        full = c == TRGB{255, 255, 255};
        fillPixels(px, 4);
        break;
    }
    case rs32f: {
        float v = float(value);
        uint8_t px[4];
        std::memcpy(px, &v, 4);
        full = v >= 1.0f;
        fillPixels(px, 4);
        break;
    }
    case rsCMYK: {
        uint8_t px[4];
        RSRGBToCMYK(c, px);
        // Inverted inks: white (no ink) is every byte at 255.
        full = px[0] == 255 && px[1] == 255 && px[2] == 255 && px[3] == 255;
        fillPixels(px, 4);
        break;
    }
    case rsRGB48: {
        // Doubling the byte spreads 8 bits over the full 16: 0x80 becomes 0x8080 and 0xFF becomes
        // 0xFFFF, with either byte order. The channels run red, green, blue here, not blue first
        // as in rs24RGB.
        uint8_t px[6] = {c.r, c.r, c.g, c.g, c.b, c.b};
        full = c == TRGB{255, 255, 255};
        fillPixels(px, 6);
        break;
    }
    // The flag stays false for this format, whatever the colour.
    case rsCIELab: {
        uint8_t px[3];
        RSRGBToLab(c, px);
        fillPixels(px, 3);
        break;
    }
    default:
        return;
    }
    AccessScope a(*this, rsaWrite);
    for (int32_t y = 0; y < FHeight; ++y) std::memcpy(ScanLine(y), pattern.data(), pattern.size());
    FFull = full;
    Changed();
}

namespace {

// The Fill value that paints the colour in the format.
double FillValueFor(TRSBitmap& b, TColor color)
{
    TRGB c = RSColorToTRGB(color);
    switch (b.PixelFormat()) {
    case rs1g:
        return RSGray(c) >= 128 ? 1 : 0;
    case rs8g:
        return RSGray(c);
    case rs8p: {
        const auto& pal = b.Palette();
        // Looks for the nearest entry by squared distance in red, green and blue. The first of
        // equally near entries wins, and an empty palette gives index 0. The largest distance, 3 *
        // 255 * 255 = 195075, fits an int.
        int best = 0, bestD = INT32_MAX;
        for (size_t i = 0; i < pal.size(); ++i) {
            int dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
            int d = dr * dr + dg * dg + db * db;
            if (d < bestD) bestD = d, best = int(i);
        }
        return best;
    }
    case rs16g:
        // 257 maps 255 exactly onto 65535, the value Fill recognises as white.
        return RSGray(c) * 257;
    case rs32f:
        return RSGray(c) / 255.0;
    case rs32RGB:
        // Setting the high byte to 255 makes the filled pixels opaque in their fourth byte.
        return double(uint32_t(color) | 0xFF000000u);
    default:
        return double(color);
    }
}

} // namespace

// Builds the new picture completely in tmp and swaps it in at the end, so a failed allocation
// returns false with the old picture unchanged. The offsets say where the old top left corner
// lands, and negative ones cut pixels off through the clipping in CopyRect.
bool TRSBitmap::RebuildCanvas(int32_t newWidth, int32_t newHeight, int32_t offsetX, int32_t offsetY, TColor fill,
    int32_t alphaFill, bool forceAlpha)
{
    TRSBitmap tmp;
    tmp.FMemoryLimit = FMemoryLimit;
    tmp.FRowAlignment = FRowAlignment;
    tmp.FLocation = FLocation == rsMemory ? rsFile : FLocation;
    if (!tmp.Allocate(newWidth, newHeight, FFormat)) return false;
    // The palette must be in place before the fill, because for rs8p FillValueFor searches it for
    // the nearest colour.
    tmp.FPalette = FPalette;
    if (FFormat == rs8p) tmp.FPalette.resize(256);
    if (fill != clNone)
        tmp.Fill(FillValueFor(tmp, fill));
    else
        for (int32_t y = 0; y < newHeight && tmp.FRowLen > 0; ++y) std::memset(tmp.ScanLine(y), 0, size_t(tmp.FRowLen));
    CopyRect(*this, tmp, 0, 0, FWidth, FHeight, offsetX, offsetY, false);
    if (FAlpha || forceAlpha) {
        auto plane = tmp.NewAlphaPlane(newWidth, newHeight);
        if (!plane) return false;
        // The whole plane gets the value for the new area first, and the old alpha is then laid
        // over the part the picture covers.
        plane->Fill(std::clamp(alphaFill, 0, 255));
        if (FAlpha)
            CopyRect(*FAlpha, *plane, 0, 0, FWidth, FHeight, offsetX, offsetY, false);
        else {
            // The picture had no plane, so its area counted as opaque. An rs8g bitmap filled with
            // 255 puts that into the new plane.
            TRSBitmap opaque(FWidth, FHeight, rs8g);
            opaque.Fill(255);
            CopyRect(opaque, *plane, 0, 0, FWidth, FHeight, offsetX, offsetY, false);
        }
        plane->FFull = false;
        tmp.FAlpha = std::move(plane);
    }
    tmp.FInputProfile = FInputProfile;
    tmp.FFlipRows = false;
    RestoreFrom(tmp);
    Changed();
    return true;
}

bool TRSBitmap::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, TColor fill)
{
    // right and bottom belong to the rectangle, so left 10 and right 19 keep 10 columns. A
    // reversed rectangle is accepted as nothing to do and leaves the picture as it is.
    if (right < left || bottom < top) return true;
    if (left == 0 && top == 0 && right == FWidth - 1 && bottom == FHeight - 1) return true;
    int64_t w = int64_t(right) - left + 1, h = int64_t(bottom) - top + 1;
    if (w > INT32_MAX || h > INT32_MAX) return false;
    // A left of -5 becomes an offset of 5, so cropping beyond the edge adds a margin. Without a
    // fill colour the margin is transparent if the picture has a plane; no plane is created for
    // it.
    return RebuildCanvas(int32_t(w), int32_t(h), -left, -top, fill, fill == clNone ? 0 : 255, false);
}

// Changes the canvas around the picture without scaling it. An alignment of 1 centres, 2 aligns to
// the far edge, and other values keep the near edge.
bool TRSBitmap::Resize(int32_t newWidth, int32_t newHeight, TColor fill, int32_t alpha, int32_t hAlign, int32_t vAlign)
{
    if (newWidth < 0 || newHeight < 0) throw ERSException("Invalid size");
    if (newWidth == FWidth && newHeight == FHeight) return true;
    auto offset = [](int32_t align, int32_t newSize, int32_t oldSize) {
        // Centring 100 columns in 151 puts them at offset 25. When the canvas shrinks, the offset
        // is negative and about half of the excess goes from either side.
        if (align == 1) return (newSize - oldSize) / 2;
        if (align == 2) return newSize - oldSize;
        return 0;
    };
    int32_t a = fill == clNone ? 0 : alpha;
    bool grows = newWidth > FWidth || newHeight > FHeight;
    // A plane is forced just when a side grows and the new area is not fully opaque; otherwise an
    // added plane would hold nothing but 255.
    return RebuildCanvas(newWidth, newHeight, offset(hAlign, newWidth, FWidth), offset(vAlign, newHeight, FHeight),
        fill, a, grows && a < 255);
}

namespace {

// Runs a test on the rows and stops at the first failure. It passes the count of meaningful bytes
// and, for rs1g, how many bits of the last byte are in use: 10 pixels give 2 bytes and 2 bits. An
// empty picture fails the test.
template <class Pred>
bool AllRows(TRSBitmap& b, Pred pred)
{
    if (b.IsEmpty()) return false;
    AccessScope a(b, rsaRead);
    int64_t used = UsedRowBytes(b.Width(), b.BitCount());
    int bits = int((int64_t(b.Width()) * b.BitCount()) % 8);
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.ScanLine(y);
        if (!pred(r, used, bits)) return false;
    }
    return true;
}

bool RowAll(const uint8_t* r, int64_t used, int bits, uint8_t v)
{
    int64_t whole = bits ? used - 1 : used;
    for (int64_t i = 0; i < whole; ++i)
        if (r[i] != v) return false;
    if (bits) {
        // Unused bits at the end of a row may hold anything and are masked out. With 2 bits in use
        // the mask is 0xC0, so just the two leftmost pixels of that byte are compared.
        uint8_t mask = uint8_t(0xFF << (8 - bits));
        if ((r[used - 1] & mask) != (v & mask)) return false;
    }
    return true;
}

} // namespace

// The test is on stored bytes, not on colours: an rs8p picture passes when its indices are all
// 255, whatever the palette holds.
bool TRSBitmap::IsAllWhite()
{
    return AllRows(*this, [](const uint8_t* r, int64_t used, int bits) { return RowAll(r, used, bits, 255); });
}

bool TRSBitmap::IsAllBlack()
{
    return AllRows(*this, [](const uint8_t* r, int64_t used, int bits) { return RowAll(r, used, bits, 0); });
}

bool TRSBitmap::IsUniform()
{
    if (IsEmpty()) return false;
    uint8_t first = ScanLine(0)[0];
    // For 1-bit pictures the first pixel is widened to a whole byte, so that RowAll can compare
    // eight pixels at a time.
    if (FFormat == rs1g) first = (first & 0x80) ? 0xFF : 0;
    return AllRows(*this, [first](const uint8_t* r, int64_t used, int bits) { return RowAll(r, used, bits, first); });
}

bool TRSBitmap::IsGrayScale(int32_t tolerance)
{
    // Red and green are each compared with blue but not with each other, so they may differ by
    // twice the tolerance: with 5, the colour r = 10, b = 15, g = 20 still passes.
    auto grayish = [tolerance](
                       int r, int g, int b) { return std::abs(r - b) <= tolerance && std::abs(b - g) <= tolerance; };
    switch (FFormat) {
    case rs1g:
    case rs8g:
    case rs16g:
    case rs32f:
        return true;
    // The verdict comes from the palette alone, so a coloured entry counts even if no pixel refers
    // to it.
    case rs8p:
        for (const TRGB& c : FPalette)
            if (!grayish(c.r, c.g, c.b)) return false;
        return true;
    case rs24RGB:
    case rs32RGB:
    case rsRGB48: {
        if (IsEmpty()) return true;
        AccessScope a(*this, rsaRead);
        for (int32_t y = 0; y < FHeight; ++y) {
            const uint8_t* r = ScanLine(y);
            for (int32_t x = 0; x < FWidth; ++x) {
                // For rsRGB48 one byte of each 16-bit sample is compared, which puts the tolerance
                // on the same 0 to 255 scale as in the other formats.
                int R, G, B;
                if (FFormat == rs24RGB)
                    B = r[3 * x], G = r[3 * x + 1], R = r[3 * x + 2];
                else if (FFormat == rs32RGB)
                    B = r[4 * x], G = r[4 * x + 1], R = r[4 * x + 2];
                else
                    R = r[6 * x + 1], G = r[6 * x + 3], B = r[6 * x + 5];
                if (!grayish(R, G, B)) return false;
            }
        }
        return true;
    }
    // rsCMYK, rsCIELab and rsNull are reported as not gray without looking at the pixels.
    default:
        return false;
    }
}
