// TRSBitmap: reallocation that keeps the picture, conversions, alpha plane,
// copying and whole-image operations.
#include "core/rsbitmap.h"

#include "core/rsbitmapconv.h"
#include "core/rsbitmapsettings.h"
#include "core/rsdibbitmap.h"
#include "core/rsioparams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Restores a bitmap's access mode when leaving a scope.
class AccessScope {
public:
    // The old mode is read in the initializer list, before the body sets the new one. Scopes on
    // the same bitmap may nest: they end in reverse order, so the outermost one puts the original
    // mode back. The bitmap is held by reference and must outlive the scope.
    AccessScope(TRSBitmap& b, TRSAccessMode mode) : b_(b), old_(b.Access()) { b_.SetAccess(mode); }
    ~AccessScope() { b_.SetAccess(old_); }

private:
    TRSBitmap& b_;
    TRSAccessMode old_;
};

// Number of meaningful bytes in a row of width pixels.
int64_t UsedRowBytes(int32_t width, int32_t bitCount) { return (int64_t(width) * bitCount + 7) / 8; }

// Scales an rs8g plane into another (nearest, or bicubic when smooth).
void ScaleGray8(TRSBitmap& src, TRSBitmap& dst, bool smooth)
{
    // Both planes must hold one byte per pixel, as the source rows are packed to sw bytes each and
    // the destination is written by pixel index. If either plane is empty, the destination stays
    // as it was.
    const int32_t sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // Work on a memory copy of the source (file storage fetches one row at a time).
    std::vector<uint8_t> s(static_cast<size_t>(sw) * size_t(sh));
    for (int32_t y = 0; y < sh; ++y) std::memcpy(&s[size_t(y) * size_t(sw)], src.ScanLine(y), size_t(sw));
    if (!smooth) {
        for (int32_t y = 0; y < dh; ++y) {
            uint8_t* d = dst.ScanLine(y);
            // Nearest row by integer division, rounding down: with sh = 4 and dh = 8, row 5 reads
            // row 5 * 4 / 8 = 2. The product is taken in 64 bits because two large sizes would
            // overflow 32. The result stays below sh since y < dh.
            int64_t sy = int64_t(y) * sh / dh;
            for (int32_t x = 0; x < dw; ++x) d[x] = s[size_t(sy * sw + int64_t(x) * sw / dw)];
        }
        return;
    }
    // Cubic convolution kernel with a = -0.5. It is 1 at distance 0, and 0 at 1 and from 2 on, so
    // a sample that falls exactly on a source pixel returns that pixel. Between 1 and 2 it is
    // negative, so results can overshoot the source range.
    auto kernel = [](double t) {
        const double a = -0.5;
        t = std::fabs(t);
        if (t < 1) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
        if (t < 2) return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
        return 0.0;
    };
    // Horizontal pass into doubles, then vertical.
    std::vector<double> tmp(static_cast<size_t>(dw) * size_t(sh));
    double kx = double(sw) / dw, ky = double(sh) / dh;
    for (int32_t x = 0; x < dw; ++x) {
        // Pixel centres are mapped onto each other. With sw = 4 and dw = 8, kx is 0.5 and x = 0
        // gives cx = -0.25, ix = -1, so the four taps are columns -2, -1, 0 and 1. The clamp below
        // turns them into 0, 0, 0 and 1, repeating the edge pixel. Four taps are used when
        // shrinking too.
        double cx = (x + 0.5) * kx - 0.5;
        int32_t ix = int32_t(std::floor(cx));
        double wsum = 0, wts[4];
        for (int k = 0; k < 4; ++k) wsum += (wts[k] = kernel(cx - (ix - 1 + k)));
        for (int32_t y = 0; y < sh; ++y) {
            double acc = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t xx = std::clamp(ix - 1 + k, 0, sw - 1);
                acc += wts[k] * s[size_t(y) * size_t(sw) + size_t(xx)];
            }
            // The intermediate plane has the new width but still the old height. It stays in
            // doubles, so rounding happens just once, after the vertical pass.
            tmp[size_t(y) * size_t(dw) + size_t(x)] = acc / wsum;
        }
    }
    for (int32_t y = 0; y < dh; ++y) {
        double cy = (y + 0.5) * ky - 0.5;
        int32_t iy = int32_t(std::floor(cy));
        double wsum = 0, wts[4];
        for (int k = 0; k < 4; ++k) wsum += (wts[k] = kernel(cy - (iy - 1 + k)));
        uint8_t* d = dst.ScanLine(y);
        for (int32_t x = 0; x < dw; ++x) {
            double acc = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t yy = std::clamp(iy - 1 + k, 0, sh - 1);
                acc += wts[k] * tmp[size_t(yy) * size_t(dw) + size_t(x)];
            }
            // The negative parts of the kernel can push a value below 0 or above 255 next to a
            // hard edge; without the clamp the conversion to a byte would not hold it.
            d[x] = uint8_t(std::clamp(std::nearbyint(acc / wsum), 0.0, 255.0));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// ownership move

void TRSBitmap::MoveStorageTo(TRSBitmap& d)
{
    // Both sides drop their canvas and fetched rows before any storage changes hands, and the
    // destination frees its own storage first, because the assignments below overwrite the
    // pointers to it.
    d.canvas_.reset();
    d.ReleaseFetched();
    d.FreeStorage();
    d.alpha_.reset();
    canvas_.reset();
    ReleaseFetched();

    d.fileBuffer_ = std::move(fileBuffer_);
    // This bitmap gets a fresh file buffer in place of the one moved away: other methods call
    // fileBuffer_->IsOpen() without testing the pointer.
    fileBuffer_ = std::make_unique<TRSFileBuffer>();
    d.rawBlock_ = rawBlock_;
    d.data_ = data_;
    d.segments_ = std::move(segments_);
    d.rowsPerSegment_ = rowsPerSegment_;
    d.memoryExternal_ = memoryExternal_;
    d.palette_ = std::move(palette_);
    d.alpha_ = std::move(alpha_);
    d.flipRows_ = flipRows_;
    d.width_ = width_;
    d.height_ = height_;
    d.bitCount_ = bitCount_;
    d.channelCount_ = channelCount_;
    d.rowLen_ = rowLen_;
    d.format_ = format_;
    d.location_ = location_;
    d.full_ = full_;
    d.rowAlignment_ = rowAlignment_;
    d.needRealloc_ = needRealloc_;
    d.inputProfile_ = std::move(inputProfile_);
    d.virtual_ = virtual_;
    d.provider_ = provider_;
    d.onVirtualPixel_ = std::move(onVirtualPixel_);

    // The raw pointers were copied, not moved, so they must be cleared here or two bitmaps would
    // refer to one block. What remains is an empty rsNull bitmap that needs a new allocation.
    // location_ and rowAlignment_ keep their values, so callers that go on to allocate set them
    // first.
    rawBlock_ = nullptr;
    data_ = nullptr;
    segments_.clear();
    rowsPerSegment_ = 0;
    memoryExternal_ = false;
    palette_.clear();
    inputProfile_.Clear();
    flipRows_ = false;
    width_ = height_ = bitCount_ = channelCount_ = 0;
    rowLen_ = 0;
    format_ = rsNull;
    full_ = false;
    needRealloc_ = true;
    virtual_ = false;
    provider_ = nullptr;
    onVirtualPixel_ = nullptr;
}

// Gives the picture away and leaves this bitmap empty. paletteUsed_ is copied separately because
// MoveStorageTo does not carry it. Moving onto itself must be refused, as the move starts by
// freeing the destination's storage.
void TRSBitmap::MoveTo(TRSBitmap& destination)
{
    if (&destination == this) return;
    MoveStorageTo(destination);
    destination.paletteUsed_ = paletteUsed_;
    location_ = rsFile;
    destination.Changed();
    Changed();
}

// The way back for operations that set the picture aside with MoveStorageTo: whatever was
// allocated meanwhile is released and the saved storage taken over, leaving saved empty. It does
// not call Changed; callers that put a different picture in place do so themselves.
void TRSBitmap::RestoreFrom(TRSBitmap& saved)
{
    canvas_.reset();
    ReleaseFetched();
    FreeStorage();
    alpha_.reset();
    saved.MoveStorageTo(*this);
}

// ---------------------------------------------------------------------------
// reallocation keeping the picture

std::unique_ptr<TRSBitmap> TRSBitmap::NewAlphaPlane(int32_t width, int32_t height)
{
    // Makes an rs8g plane with the memory limit of this bitmap, in memory when the picture is a
    // platform image. Contents are up to the caller, who fills or copies them. isAlpha_ keeps the
    // plane from getting an alpha plane of its own. Returns null when Allocate reports failure.
    auto a = std::make_unique<TRSBitmap>();
    a->isAlpha_ = true;
    a->memoryLimit_ = memoryLimit_;
    a->location_ = location_ == rsTBitmap ? rsMemory : location_;
    if (location_ == rsFile) a->location_ = rsFile;
    if (!a->Allocate(width, height, rs8g)) return nullptr;
    return a;
}

// Lays out new storage and copies the overlapping rows and bytes of the old
// one. On failure the old storage is put back untouched and false returned.
bool TRSBitmap::Reallocate(int32_t width, int32_t height, TRSPixelFormat format, int32_t alignment,
                           TRSLocation location, bool keepOverlap)
{
    // The old storage moves aside rather than being freed, so old and new exist together until the
    // copy is done. Copying is by bytes without conversion, so with keepOverlap the format has to
    // be the one the picture already has; the callers here pass format_.
    TRSBitmap saved;
    saved.memoryLimit_ = memoryLimit_;
    MoveStorageTo(saved);
    rowAlignment_ = alignment;
    location_ = location;
    needRealloc_ = true;
    bool ok = false;
    // An exception from Allocate is turned into a plain failure so that the restore below is
    // reached; otherwise the picture would be lost with the local saved.
    try {
        ok = Allocate(width, height, format);
    } catch (...) {
        ok = false;
    }
    std::string why = lastAllocationError_;
    std::unique_ptr<TRSBitmap> plane;
    // The new alpha plane is allocated before anything is copied. If it cannot be had, the whole
    // call fails and picture and plane go back together, so their sizes never drift apart.
    if (ok && saved.alpha_) {
        plane = NewAlphaPlane(width_, height_);
        if (!plane) ok = false;
    }
    if (!ok) {
        RestoreFrom(saved);
        lastAllocationError_ = why;
        return false;
    }
    if (keepOverlap) {
        const bool sameLayout = width_ == saved.width_ && height_ == saved.height_ && rowLen_ == saved.rowLen_;
        // With the same layout and row order, two file buffers are copied as a whole instead of
        // fetching row by row.
        if (sameLayout && location_ == rsFile && saved.location_ == rsFile && fileBuffer_->IsOpen() &&
            saved.fileBuffer_->IsOpen() && flipRows_ == saved.flipRows_) {
            fileBuffer_->CopyFrom(*saved.fileBuffer_);
            flipRows_ = saved.flipRows_;
        } else {
            // Rows in picture order: the top rows of the picture are kept.
            AccessScope a1(saved, rsaRead), a2(*this, rsaWrite);
            int64_t bytes = std::min(rowLen_, saved.rowLen_);
            // An empty side on either picture leaves no rows to keep.
            int32_t rows = bytes > 0 && rowLen_ > 0 ? std::min(height_, saved.height_) : 0;
            for (int32_t y = 0; y < rows; ++y) {
                const uint8_t* s = saved.ScanLine(y);
                uint8_t* d = ScanLine(y);
                std::memcpy(d, s, size_t(bytes));
                // Bytes beyond the old row are cleared: a row growing from 32 to 36 bytes copies
                // 32 and zeroes 4.
                if (rowLen_ > bytes) std::memset(d + bytes, 0, size_t(rowLen_ - bytes));
            }
        }
        if (sameLayout && format_ == saved.format_) full_ = saved.full_;
        if (plane) {
            TRSBitmap& old = *saved.alpha_;
            // With a changed size the new plane starts opaque, and the old one is then laid over
            // its top left corner, so added area counts as opaque. The plane is marked full only
            // if the old one was and it has grown in neither direction.
            if (plane->width_ != old.width_ || plane->height_ != old.height_) plane->Fill(255);
            CopyRect(old, *plane, 0, 0, old.width_, old.height_, 0, 0, false);
            plane->full_ = old.full_ && plane->width_ <= old.width_ && plane->height_ <= old.height_;
            alpha_ = std::move(plane);
        }
    } else if (plane) {
        alpha_ = std::move(plane);
    }
    // The palette moved away with the old storage. It returns when the format is unchanged, and an
    // rs8p picture always ends with 256 entries so that any pixel byte is a valid index.
    if (format_ == saved.format_ || format_ == rs8p) {
        if (!saved.palette_.empty()) palette_ = saved.palette_;
        if (format_ == rs8p) palette_.resize(256);
    }
    if (location_ == rsTBitmap && format_ == rs8g) SetGrayPalette();
    inputProfile_ = std::move(saved.inputProfile_);
    return true;
}

bool TRSBitmap::SetWidth(int32_t width) { return SetSize(width, height_); }
bool TRSBitmap::SetHeight(int32_t height) { return SetSize(width_, height); }

// Keeps the top left part of the picture. A virtual bitmap, or an empty one without a plane, has
// nothing to keep and is just allocated; an empty one with a plane takes the long way so that the
// plane gets the new size too. Negative sizes are refused.
bool TRSBitmap::SetSize(int32_t width, int32_t height)
{
    if (width < 0 || height < 0) return false;
    if (width == width_ && height == height_ && !needRealloc_) return true;
    if (virtual_ || (IsEmpty() && !alpha_)) return Allocate(width, height, format_);
    // rsMemory marks a block attached from outside. The new storage is this bitmap's own, so the
    // location becomes rsFile, here and in the other reallocating methods.
    bool ok = Reallocate(width, height, format_, rowAlignment_, location_ == rsMemory ? rsFile : location_, true);
    if (ok) Changed();
    return ok;
}

// The alignment is in bits and must be a positive multiple of 8. Without pixels of its own the
// bitmap only records it, works out the row length and leaves the storage to the next allocation;
// otherwise the rows are copied into a new layout.
bool TRSBitmap::SetRowAlignment(int32_t bits)
{
    if (bits <= 0 || bits % 8 != 0) return false;
    if (bits == rowAlignment_) return true;
    if (location_ == rsTBitmap && bits != 32) return false;  // platform images need 32-bit rows
    if (IsEmpty() || virtual_) {
        rowAlignment_ = bits;
        rowLen_ = RSRowLen(width_, bitCount_, bits);
        if (rowLen_ < 0) rowLen_ = 0;
        needRealloc_ = true;
        return true;
    }
    bool ok = Reallocate(width_, height_, format_, bits, location_ == rsMemory ? rsFile : location_, true);
    if (ok) Changed();
    return ok;
}

bool TRSBitmap::SetLocation(TRSLocation location)
{
    if (location > rsTBitmap) return false;
    if (location == location_) return true;
    if (location == rsTBitmap && (format_ == rs32f || format_ == rsCMYK || format_ == rsRGB48 || format_ == rsCIELab)) {
        lastAllocationError_ = std::string(RSPixelFormatName(format_)) +
                               " pixel format not allowed when RSBitmap.Location=rsTBitmap";
        return false;
    }
    // Without stored pixels only the choice is recorded. A platform image brings its own limits
    // with it, 32-bit rows and no rs16g, so alignment and format are adapted at once.
    if (IsEmpty() || virtual_) {
        location_ = location;
        if (location == rsTBitmap) {
            rowAlignment_ = 32;
            if (format_ == rs16g) format_ = rs8g, bitCount_ = 8;
        }
        needRealloc_ = true;
        return true;
    }
    // The samples must be brought to 8 bits before the move: Reallocate copies bytes and cannot
    // convert between formats.
    if (location == rsTBitmap && format_ == rs16g && !ConvertTo(rs8g)) return false;
    int32_t align = location == rsTBitmap ? 32 : rowAlignment_;
    bool ok = Reallocate(width_, height_, format_, align, location, true);
    if (ok) Changed();
    return ok;
}

bool TRSBitmap::ConvertTo(TRSPixelFormat format)
{
    if (!RSIsValidPixelFormat(format)) return false;
    if (format == format_) return true;
    // A platform image takes rs8g in place of rs16g, so asking for rs16g on an rs8g image ends
    // here as already done. The other formats it cannot hold are refused with a message, and the
    // picture stays.
    if (location_ == rsTBitmap) {
        if (format == rs16g) format = rs8g;
        if (format == rs32f || format == rsCMYK || format == rsRGB48 || format == rsCIELab) {
            lastAllocationError_ = std::string(RSPixelFormatName(format)) +
                                   " pixel format not allowed when RSBitmap.Location=rsTBitmap";
            return false;
        }
        if (format == format_) return true;
    }
    if (IsEmpty() || virtual_) {
        // Nothing to convert: the format is only recorded.
        return Allocate(width_, height_, format);
    }

    const TRSFPExceptionsDisabler noTraps;
    // The picture moves aside; any failure on the way puts it back unchanged.
    TRSBitmap orig;
    // These settings are not part of what MoveStorageTo carries, yet orig is the source handed to
    // the pixel conversion, so they are copied to it by hand.
    orig.memoryLimit_ = memoryLimit_;
    orig.blackWhiteMethod_ = blackWhiteMethod_;
    orig.valueRangeMin_ = valueRangeMin_;
    orig.valueRangeMax_ = valueRangeMax_;
    orig.paletteUsed_ = paletteUsed_;
    MoveStorageTo(orig);
    TRSBitmap via;
    TRSBitmap* from = &orig;
    bool ok = true;
    try {
        // A pair of formats without a direct conversion goes in two steps, through an rs24RGB
        // bitmap of the same size. From then on from points at the intermediate picture; its
        // allocation failing counts as failure of the whole conversion.
        if (orig.format_ != rs24RGB && !RSIsDirectConversion(orig.format_, format, blackWhiteMethod_)) {
            via.memoryLimit_ = memoryLimit_;
            via.blackWhiteMethod_ = blackWhiteMethod_;
            via.paletteUsed_ = paletteUsed_;
            via.rowAlignment_ = orig.rowAlignment_;
            via.location_ = orig.location_ == rsMemory ? rsFile : orig.location_;
            ok = via.Allocate(orig.width_, orig.height_, rs24RGB);
            if (ok) RSConvertBitmapPixels(orig, via);
            from = &via;
        }
        if (ok) {
            location_ = orig.location_ == rsMemory ? rsFile : orig.location_;
            rowAlignment_ = orig.rowAlignment_;
            needRealloc_ = true;
            ok = Allocate(orig.width_, orig.height_, format);
            if (ok) {
                // The palette gets its 256 entries before the pixels are converted, so the
                // conversion finds a table of full size.
                if (format == rs8p) palette_.resize(256);
                RSConvertBitmapPixels(*from, *this);
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        // The message is held across the restore so that the caller can still read why the
        // conversion failed.
        std::string why = lastAllocationError_;
        RestoreFrom(orig);
        lastAllocationError_ = why;
        return false;
    }
    // Rows were converted through ScanLine on both sides: they are in picture order now.
    flipRows_ = false;
    valueRangeMin_ = orig.valueRangeMin_;
    valueRangeMax_ = orig.valueRangeMax_;
    // The value range is carried over from the original, except when the intermediate picture
    // ended with an empty range (both ends equal): then it is reset to 0, 0.
    if (from == &via && via.valueRangeMin_ == via.valueRangeMax_) valueRangeMin_ = valueRangeMax_ = 0;
    // Plane and profile went aside with the old storage. The plane does not depend on the pixel
    // format, as the size is unchanged, so it is taken back as it is.
    alpha_ = std::move(orig.alpha_);
    inputProfile_ = std::move(orig.inputProfile_);
    if (location_ == rsTBitmap && format_ == rs8g) SetGrayPalette();
    Changed();
    return true;
}

// ---------------------------------------------------------------------------
// alpha plane

TRSBitmap* TRSBitmap::AlphaChannel()
{
    if (isAlpha_) return nullptr;
    if (!alpha_) {
        auto a = NewAlphaPlane(width_, height_);
        if (!a) throw std::bad_alloc();
        a->Fill(255);
        alpha_ = std::move(a);
    }
    return alpha_.get();
}

bool TRSBitmap::HasAlphaChannel(bool dropIfOpaque)
{
    if (!alpha_) return false;
    if (dropIfOpaque) {
        // Rows written through ScanLine do not clear Full: always scan.
        alpha_->full_ = alpha_->IsAllWhite();
        // An opaque plane says nothing that a missing one does not, so it is dropped and pointers
        // to it become invalid. IsAllWhite is false for an empty bitmap, so an empty plane stays.
        if (alpha_->full_) {
            alpha_.reset();
            return false;
        }
    }
    return true;
}

// Blends the picture onto the background before dropping the plane, but only for rs24RGB and a
// real background colour; in other cases the plane is simply dropped and the pixels stay.
void TRSBitmap::RemoveAlphaChannel(bool merge, TColor background)
{
    if (isAlpha_ || !alpha_) return;
    if (merge && format_ == rs24RGB && background != clNone) {
        const int k[3] = {RSColorBlue(background), RSColorGreen(background), RSColorRed(background)};
        TRSBitmap& a = *alpha_;
        for (int32_t y = 0; y < height_; ++y) {
            uint8_t* row = ScanLineLock(y);
            const uint8_t* ar = a.ScanLine(y);
            for (int32_t x = 0; x < width_; ++x) {
                int av = ar[x];
                // Opaque pixels must be skipped, not blended: the formula divides by 256, so 200
                // over 0 with alpha 255 would come out as 199.
                if (av == 255) continue;  // opaque: the pixel itself
                uint8_t* p = row + 3 * int64_t(x);
                for (int c = 0; c < 3; ++c) {
                    if (av == 0) p[c] = uint8_t(k[c]);
                    else p[c] = uint8_t(k[c] + (((int(p[c]) - k[c]) * av * 1024) >> 18));
                }
            }
            ScanLineUnlock(y);
        }
        full_ = false;
    }
    alpha_.reset();
    Changed();
}

// Takes ownership of any bitmap as the new plane; null removes the present one. The plane is
// converted to rs8g and, if its size differs, scaled to the picture with nearest sampling. If the
// conversion failed, an opaque plane is used instead.
void TRSBitmap::ReplaceAlphaChannel(std::unique_ptr<TRSBitmap> plane)
{
    if (isAlpha_) return;
    if (!plane) {
        alpha_.reset();
        return;
    }
    plane->alpha_.reset();
    if (plane->format_ != rs8g) plane->ConvertTo(rs8g);
    if (plane->width_ != width_ || plane->height_ != height_ || plane->format_ != rs8g) {
        auto fitted = NewAlphaPlane(width_, height_);
        if (!fitted) throw std::bad_alloc();
        if (plane->format_ == rs8g) ScaleGray8(*plane, *fitted, false);
        else fitted->Fill(255);
        plane = std::move(fitted);
    }
    plane->isAlpha_ = true;
    alpha_ = std::move(plane);
    Changed();
}

// Hands the plane to the caller. isAlpha_ is cleared because from here on it is an ordinary
// bitmap, which may have a plane of its own. With create set, a missing plane is made first;
// without it the result can be null.
std::unique_ptr<TRSBitmap> TRSBitmap::DetachAlphaChannel(bool create)
{
    if (create) AlphaChannel();
    std::unique_ptr<TRSBitmap> r = std::move(alpha_);
    if (r) r->isAlpha_ = false;
    return r;
}

// Stretches the existing plane to the picture's present size, unlike Reallocate, which cuts or
// extends it. A missing plane is created opaque.
void TRSBitmap::ResizeAlphaChannel(bool smooth)
{
    if (isAlpha_) return;
    if (!alpha_) {
        AlphaChannel();
        return;
    }
    if (alpha_->width_ == width_ && alpha_->height_ == height_) return;
    auto fitted = NewAlphaPlane(width_, height_);
    if (!fitted) throw std::bad_alloc();
    ScaleGray8(*alpha_, *fitted, smooth);
    alpha_ = std::move(fitted);
}

// Copies alpha between the fourth byte of rs32RGB pixels and the separate plane, in the direction
// toPlane gives. changeFormat also converts the picture: to rs24RGB after the bytes are taken out,
// or to rs32RGB before they are put in.
void TRSBitmap::SyncAlphaFrom32(bool toPlane, bool changeFormat)
{
    if (isAlpha_) return;
    if (toPlane) {
        if (format_ != rs32RGB) return;
        TRSBitmap* a = AlphaChannel();
        bool full = true;
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = a->ScanLine(y);
            for (int32_t x = 0; x < width_; ++x) {
                d[x] = s[4 * x + 3];
                full = full && d[x] == 255;
            }
        }
        a->full_ = full;
        if (changeFormat) {
            // The fresh plane is held outside the bitmap during the conversion and put back
            // afterwards whether or not ConvertTo succeeded.
            std::unique_ptr<TRSBitmap> plane = std::move(alpha_);
            ConvertTo(rs24RGB);
            alpha_ = std::move(plane);
        }
        return;
    }
    if (changeFormat && format_ != rs32RGB && !ConvertTo(rs32RGB)) return;
    if (format_ != rs32RGB) return;
    TRSBitmap* a = alpha_.get();
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* d = ScanLine(y);
        const uint8_t* s = a ? a->ScanLine(y) : nullptr;
        // Without a plane the picture counts as opaque, so the fourth byte becomes 255.
        for (int32_t x = 0; x < width_; ++x) d[4 * x + 3] = s ? s[x] : 255;
    }
    Changed();
}

void TRSBitmap::AlphaThreshold(int32_t threshold)
{
    if (!alpha_ || alpha_->format_ != rs8g) throw ERSException("Invalid Alpha channel");
    TRSBitmap& a = *alpha_;
    for (int32_t y = 0; y < a.height_; ++y) {
        uint8_t* r = a.ScanLine(y);
        for (int32_t x = 0; x < a.width_; ++x) r[x] = r[x] < threshold ? 255 : uint8_t(255 - r[x]);
    }
    a.full_ = false;
}

// ---------------------------------------------------------------------------
// copying

void TRSBitmap::Assign(const TRSBaseBitmap* source)
{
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
    // Only 1, 8 and 24 bits per pixel have a format here. The test comes before the present plane
    // and picture are touched, so a refused source leaves the bitmap unchanged.
    TRSPixelFormat f = src.BitCount() == 1 ? rs1g : src.BitCount() == 8 ? rs8g : src.BitCount() == 24 ? rs24RGB : rsNull;
    if (f == rsNull) throw ERSException("Unknown source type");
    alpha_.reset();
    if (!Allocate(src.Width(), src.Height(), f)) return;
    int64_t n = std::min(rowLen_, src.RowLen());
    AccessScope a(*this, rsaWrite);
    for (int32_t y = 0; y < height_; ++y) std::memcpy(ScanLine(y), src.ScanLine(y), size_t(n));
    full_ = false;
    Changed();
}

bool TRSBitmap::Assign(const TRSBitmap& source, bool attributes)
{
    if (&source == this) return true;
    auto& src = const_cast<TRSBitmap&>(source);
    alpha_.reset();
    if (location_ == rsTBitmap && (src.format_ == rs16g || src.format_ == rs32f || src.format_ == rsCMYK ||
                                   src.format_ == rsRGB48 || src.format_ == rsCIELab))
        location_ = rsFile;  // a platform image cannot hold the format: automatic storage
    rowAlignment_ = location_ == rsTBitmap ? 32 : src.rowAlignment_;
    needRealloc_ = true;
    bool ok = Allocate(src.width_, src.height_, src.format_);
    if (ok && !IsEmpty()) {
        // When both pictures are in open files with equal row length, the file is copied whole.
        // That copies rows in memory order, so the flip has to be taken over with them.
        src.ReleaseFetched();
        if (location_ == rsFile && src.location_ == rsFile && rowLen_ == src.rowLen_ && fileBuffer_->IsOpen() &&
            src.fileBuffer_->IsOpen()) {
            fileBuffer_->CopyFrom(*src.fileBuffer_);
            flipRows_ = src.flipRows_;
        } else {
            // Rows in memory order on both sides, then the same flip (a
            // virtual source is copied in picture order).
            const bool raw = !src.virtual_;
            const bool srcFlip = src.flipRows_;
            flipRows_ = false;
            // The source is const for the caller but its flip is switched off during the copy, so
            // that ScanLine counts rows in memory order. It is restored below; until then no other
            // thread may read the source.
            if (raw) src.flipRows_ = false;
            AccessScope a1(src, rsaRead), a2(*this, rsaWrite);
            int64_t n = std::min(rowLen_, src.rowLen_);
            for (int32_t y = 0; y < height_; ++y) {
                uint8_t* d = ScanLine(y);
                std::memcpy(d, src.ScanLine(y), size_t(n));
                if (rowLen_ > n) std::memset(d + n, 0, size_t(rowLen_ - n));
            }
            src.flipRows_ = srcFlip;
            flipRows_ = raw && srcFlip;
        }
    }
    palette_ = src.palette_;
    if (format_ == rs8p) palette_.resize(256);
    paletteUsed_ = src.paletteUsed_;
    // Full may only be taken over when the pixels really arrived.
    full_ = ok && src.full_;
    if (ok && src.alpha_ && !isAlpha_) {
        auto plane = NewAlphaPlane(width_, height_);
        if (plane) {
            plane->Assign(*src.alpha_);
            plane->isAlpha_ = true;
            alpha_ = std::move(plane);
        } else {
            ok = false;
        }
    }
    inputProfile_ = src.inputProfile_;
    valueRangeMin_ = src.valueRangeMin_;
    valueRangeMax_ = src.valueRangeMax_;
    std::copy(std::begin(src.channelOffset_), std::end(src.channelOffset_), channelOffset_);
    enableChannelOffset_ = src.enableChannelOffset_;
    contrast_ = src.contrast_;
    colorMap_ = src.colorMap_;
    if (attributes) {
        // The copy belongs to this bitmap.
        if (src.ioParams_) EnableIOParams().Assign(*src.ioParams_.get());
        else ioParams_.reset();
    }
    Changed();
    return ok;
}

// Takes over only the picture: the own alpha plane, colour map, value range, channel offsets,
// contrast and used palette count survive. Assign overwrites all of them, so they are saved first
// and put back, and the plane is moved out because Assign begins by deleting it.
void TRSBitmap::AssignImage(const TRSBaseBitmap& source)
{
    if (&source == this) return;
    std::unique_ptr<TRSBitmap> plane = std::move(alpha_);
    if (auto* b = dynamic_cast<const TRSBitmap*>(&source)) {
        TRSArrayOfTRGB keepMap = colorMap_;
        double vmin = valueRangeMin_, vmax = valueRangeMax_;
        int32_t offs[4];
        std::copy(std::begin(channelOffset_), std::end(channelOffset_), offs);
        bool en = enableChannelOffset_;
        int32_t con = contrast_;
        int32_t used = paletteUsed_;
        Assign(*b, false);
        alpha_.reset();
        colorMap_ = keepMap;
        valueRangeMin_ = vmin;
        valueRangeMax_ = vmax;
        std::copy(std::begin(offs), std::end(offs), channelOffset_);
        enableChannelOffset_ = en;
        contrast_ = con;
        paletteUsed_ = used;
    } else {
        Assign(&source);
    }
    if (plane) {
        // The plane stays; it still has to cover the picture.
        if (plane->width_ != width_ || plane->height_ != height_) {
            auto fitted = NewAlphaPlane(width_, height_);
            if (fitted) {
                fitted->Fill(255);
                CopyRect(*plane, *fitted, 0, 0, plane->width_, plane->height_, 0, 0, false);
                fitted->full_ = false;
            }
            plane = std::move(fitted);
        }
        alpha_ = std::move(plane);
    }
}

void TRSBitmap::CopyRect(TRSBitmap& src, TRSBitmap& dst, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                         int32_t dy, bool withAlpha)
{
    {
        // Negative coordinates on either side move the other side's origin
        // (in 64 bits: any int32 arguments are safe).
        int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
        // For example sx = -3, dx = 0, w = 10 gives DX = 3, W = 7, SX = 0: the three columns left
        // of the source are skipped and the rest lands where it would have anyway.
        if (SX < 0) { DX -= SX; W += SX; SX = 0; }
        if (SY < 0) { DY -= SY; H += SY; SY = 0; }
        if (DX < 0) { SX -= DX; W += DX; DX = 0; }
        if (DY < 0) { SY -= DY; H += DY; DY = 0; }
        W = std::min({W, int64_t(src.width_) - SX, int64_t(dst.width_) - DX});
        H = std::min({H, int64_t(src.height_) - SY, int64_t(dst.height_) - DY});
        if (W <= 0 || H <= 0) return;
        sx = int32_t(SX), sy = int32_t(SY), dx = int32_t(DX), dy = int32_t(DY), w = int32_t(W), h = int32_t(H);
    }

    // A side without pixels (rsNull with a size) has nothing to copy.
    if (src.rowLen_ <= 0 || src.bitCount_ == 0 || dst.bitCount_ == 0) return;
    const TRSPixelFormat sf = src.format_, df = dst.format_;
    // When source and destination are one bitmap both scopes ask for read and write, so the second
    // does not take away what the first needs.
    AccessScope as(src, &src == &dst ? rsaReadWrite : rsaRead);
    // Part of each destination row stays: it must be read (not only written).
    AccessScope ad(dst, rsaReadWrite);
    // Each source row is copied out before the destination row is asked for. Inside one bitmap
    // both can be the same row, and writing would then overwrite pixels still to be read.
    std::vector<uint8_t> buf(static_cast<size_t>(src.rowLen_ + 8));
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    // Rows of an overlapping copy inside one bitmap are walked away from the overlap.
    const bool backwards = &src == &dst && dy > sy;
    for (int32_t i = 0; i < h; ++i) {
        int32_t r = backwards ? h - 1 - i : i;
        const uint8_t* s = src.ScanLine(sy + r);
        std::memcpy(buf.data(), s, size_t(src.rowLen_));
        // A virtual destination has no rows to write, so each pixel goes to its callback. With
        // flipped rows the row number is mirrored: in a height of 100, row 10 is reported as 89.
        if (dst.virtual_ && dst.onVirtualPixel_ && sf == rs24RGB) {
            for (int32_t x = 0; x < w; ++x)
                dst.onVirtualPixel_(dst, dx + x, dst.flipRows_ ? dst.height_ - 1 - (dy + r) : dy + r,
                                    buf.data() + 3 * int64_t(sx + x), true);
            continue;
        }
        uint8_t* d = dst.ScanLine(dy + r);
        if (!d) continue;
        if (sf == df && sf == rs1g) {
            for (int32_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
                // Bits are moved one by one since source and destination may start at different
                // positions within a byte.
                bool b = buf[size_t((sx + x) >> 3)] & (0x80 >> ((sx + x) & 7));
                int32_t t = dx + x;
                if (b) d[t >> 3] |= uint8_t(0x80 >> (t & 7));
                else d[t >> 3] &= uint8_t(~(0x80 >> (t & 7)));
            }
        } else if (sf == df) {
            int32_t bpp = src.bitCount_ / 8;
            std::memmove(d + int64_t(dx) * bpp, buf.data() + int64_t(sx) * bpp, size_t(w) * size_t(bpp));
        } else if (sf == rs1g && df == rs24RGB) {
            for (int32_t x = 0; x < w; ++x) {
                bool b = buf[size_t((sx + x) >> 3)] & (0x80 >> ((sx + x) & 7));
                std::memset(d + 3 * int64_t(dx + x), b ? 255 : 0, 3);
            }
        } else {
            // Any other pair of formats goes through a row of TRGB values, w entries long.
            RSRowToRGB(src, buf.data(), sx, w, rgb.data());
            RSRGBToRow(dst, rgb.data(), d, dx, w);
        }
    }
    // The result is full only if both sides were and no conversion took place.
    dst.full_ = dst.full_ && src.full_ && sf == df;
    if (withAlpha && src.alpha_ && dst.alpha_) {
        // The rectangle is already clipped to the pictures and is clipped again to the planes.
        // Passing false ends the recursion after this one level.
        CopyRect(*src.alpha_, *dst.alpha_, sx, sy, w, h, dx, dy, false);
        dst.alpha_->full_ = dst.alpha_->full_ && src.alpha_->full_;
    }
    dst.Changed();
}

// Keeps a complete copy of the picture on a stack, so each state costs as much storage as the
// picture itself. The stack is not part of a copy, so states do not nest.
void TRSBitmap::PushState()
{
    auto s = std::make_unique<TRSBitmap>();
    s->memoryLimit_ = memoryLimit_;
    s->Assign(*this);
    states_.push_back(std::move(s));
}

bool TRSBitmap::PopState()
{
    if (states_.empty()) return false;
    std::unique_ptr<TRSBitmap> s = std::move(states_.back());
    states_.pop_back();
    // The storage is moved out of the saved state, not copied. The settings that follow are the
    // ones MoveStorageTo leaves behind, so a new setting that belongs to a state has to be added
    // here and in Assign.
    RestoreFrom(*s);
    valueRangeMin_ = s->valueRangeMin_;
    valueRangeMax_ = s->valueRangeMax_;
    std::copy(std::begin(s->channelOffset_), std::end(s->channelOffset_), channelOffset_);
    enableChannelOffset_ = s->enableChannelOffset_;
    contrast_ = s->contrast_;
    colorMap_ = s->colorMap_;
    paletteUsed_ = s->paletteUsed_;
    Changed();
    return true;
}

// Gives direct access to all rows when they lie in one block; virtual, segmented and file storage
// return false. The first row is the top one of the picture and the stride is negative when rows
// are flipped, so firstRow + y * stride holds in both cases. Either pointer may be null.
bool TRSBitmap::ContiguousRows(uint8_t** firstRow, int64_t* stride)
{
    if (virtual_ || !segments_.empty() || !data_ || location_ == rsFile || height_ <= 0) return false;
    if (firstRow) *firstRow = ScanLine(0);
    if (stride) *stride = flipRows_ ? -rowLen_ : rowLen_;
    return true;
}

// Uses a block of the caller's without copying it, so the block must stay valid while attached.
// Its rows must have the length that the present rowAlignment_ gives, 32 bits for a platform
// image. An invalid format or negative size leaves an empty rsNull bitmap.
void TRSBitmap::AttachMemory(void* data, int32_t width, int32_t height, TRSPixelFormat format, bool flipRows,
                             bool platform)
{
    canvas_.reset();
    ReleaseFetched();
    FreeStorage();
    alpha_.reset();
    inputProfile_.Clear();
    virtual_ = false;
    if (!RSIsValidPixelFormat(format) || width < 0 || height < 0) format = rsNull, width = height = 0;
    if (platform) rowAlignment_ = 32;  // platform images have 32-bit rows
    format_ = format;
    bitCount_ = RSPixelFormatBitCount(format);
    channelCount_ = RSPixelFormatChannelCount(format);
    width_ = width;
    height_ = height;
    rowLen_ = std::max<int64_t>(0, RSRowLen(width, bitCount_, rowAlignment_));
    data_ = static_cast<uint8_t*>(data);
    rawBlock_ = data_;
    memoryExternal_ = true;
    location_ = platform ? rsTBitmap : rsMemory;
    flipRows_ = flipRows;
    full_ = false;
    needRealloc_ = false;
    if (format == rs8p) palette_.resize(256);
    Changed();
}

// Drops the stored picture and records only size and format; pixels then come from the provider or
// the callback. The row length still follows rowAlignment_, and no allocation is pending.
void TRSBitmap::SetVirtual(int32_t width, int32_t height, TRSPixelFormat format, TRSVirtualBitmapProvider* provider,
                           TRSVirtualPixelEvent onPixel)
{
    canvas_.reset();
    ReleaseFetched();
    FreeStorage();
    alpha_.reset();
    virtual_ = true;
    provider_ = provider;
    onVirtualPixel_ = std::move(onPixel);
    if (!RSIsValidPixelFormat(format) || width < 0 || height < 0) format = rsNull, width = height = 0;
    format_ = format;
    bitCount_ = RSPixelFormatBitCount(format);
    channelCount_ = RSPixelFormatChannelCount(format);
    width_ = width;
    height_ = height;
    rowLen_ = std::max<int64_t>(0, RSRowLen(width, bitCount_, rowAlignment_));
    needRealloc_ = false;
    if (format == rs8p) palette_.resize(256);
}

// Drawing needs a platform image, so a bitmap without a format becomes rs24RGB first. False comes
// back for the formats SetLocation refuses.
bool TRSBitmap::PrepareCanvas()
{
    if (format_ == rsNull && !ConvertTo(rs24RGB)) return false;
    return SetLocation(rsTBitmap);
}

void TRSBitmap::SetCanvasAttachment(std::unique_ptr<TRSBitmapAttachment> canvas) { canvas_ = std::move(canvas); }

// ---------------------------------------------------------------------------
// whole-image operations

void TRSBitmap::Fill(double value)
{
    if (IsEmpty() || virtual_) return;
    std::vector<uint8_t> pattern(static_cast<size_t>(rowLen_));
    // The range spans signed and unsigned 32-bit numbers, so a colour with a set top byte, as
    // FillValueFor returns for rs32RGB, passes unchanged.
    const TColor color = TColor(int64_t(std::clamp(value, -2147483648.0, 4294967295.0)));
    const TRGB c = RSColorToTRGB(color);
    bool full = false;
    auto fillPixels = [&](const uint8_t* px, int n) {
        for (int32_t x = 0; x < width_; ++x) std::memcpy(&pattern[size_t(x) * size_t(n)], px, size_t(n));
    };
    switch (format_) {
    case rs1g:
        full = value != 0;
        std::memset(pattern.data(), full ? 0xFF : 0, pattern.size());
        break;
    case rs8p:
    case rs8g: {
        uint8_t v = uint8_t(std::clamp(value, 0.0, 255.0));
        full = v == 255;
        std::memset(pattern.data(), v, size_t(width_));
        break;
    }
    case rs16g: {
        uint16_t v = uint16_t(std::clamp(value, 0.0, 65535.0));
        // Samples are stored low byte first.
        uint8_t px[2] = {uint8_t(v), uint8_t(v >> 8)};
        full = v == 65535;
        fillPixels(px, 2);
        break;
    }
    case rs24RGB:
        full = c == TRGB{255, 255, 255};
        fillPixels(reinterpret_cast<const uint8_t*>(&c), 3);
        break;
    case rs32RGB: {
        uint8_t px[4] = {c.b, c.g, c.r, uint8_t(uint32_t(color) >> 24)};
        full = px[0] == 255 && px[1] == 255 && px[2] == 255 && px[3] == 255;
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
        fillPixels(px, 4);
        break;
    }
    case rsRGB48: {
        uint8_t px[6] = {c.r, c.r, c.g, c.g, c.b, c.b};
        full = c == TRGB{255, 255, 255};
        fillPixels(px, 6);
        break;
    }
    case rsCIELab: {
        uint8_t px[3];
        RSRGBToLab(c, px);
        fillPixels(px, 3);
        break;
    }
    default: return;
    }
    AccessScope a(*this, rsaWrite);
    for (int32_t y = 0; y < height_; ++y) std::memcpy(ScanLine(y), pattern.data(), pattern.size());
    full_ = full;
    Changed();
}

namespace {

// The Fill value that paints the colour in the format.
double FillValueFor(TRSBitmap& b, TColor color)
{
    TRGB c = RSColorToTRGB(color);
    switch (b.PixelFormat()) {
    // A colour of gray level 128 or more becomes white.
    case rs1g: return RSGray(c) >= 128 ? 1 : 0;
    case rs8g: return RSGray(c);
    case rs8p: {
        const auto& pal = b.Palette();
        int best = 0, bestD = INT32_MAX;
        for (size_t i = 0; i < pal.size(); ++i) {
            int dr = pal[i].r - c.r, dg = pal[i].g - c.g, db = pal[i].b - c.b;
            int d = dr * dr + dg * dg + db * db;
            // Nearest palette entry by squared distance. Only a strictly smaller distance replaces
            // the best, so among equals the lowest index wins; an empty palette gives 0.
            if (d < bestD) bestD = d, best = int(i);
        }
        return best;
    }
    // 257 maps the 8-bit range exactly onto 16 bits: 255 * 257 = 65535.
    case rs16g: return RSGray(c) * 257;
    case rs32f: return RSGray(c) / 255.0;
    case rs32RGB: return double(uint32_t(color) | 0xFF000000u);
    default: return double(color);
    }
}

}  // namespace

// Shared by Crop and Resize: the new picture is built completely in tmp and only then takes the
// place of the old one, so a failed allocation leaves this bitmap as it was. The offsets say where
// the old top left corner lands; negative ones cut, as CopyRect clips.
bool TRSBitmap::RebuildCanvas(int32_t newWidth, int32_t newHeight, int32_t offsetX, int32_t offsetY, TColor fill,
                              int32_t alphaFill, bool forceAlpha)
{
    TRSBitmap tmp;
    tmp.memoryLimit_ = memoryLimit_;
    tmp.rowAlignment_ = rowAlignment_;
    tmp.location_ = location_ == rsMemory ? rsFile : location_;
    if (!tmp.Allocate(newWidth, newHeight, format_)) return false;
    // The palette must be in place before the fill, because FillValueFor searches it for the
    // nearest colour.
    tmp.palette_ = palette_;
    if (format_ == rs8p) tmp.palette_.resize(256);
    if (fill != clNone) tmp.Fill(FillValueFor(tmp, fill));
    else
        for (int32_t y = 0; y < newHeight && tmp.rowLen_ > 0; ++y) std::memset(tmp.ScanLine(y), 0, size_t(tmp.rowLen_));
    CopyRect(*this, tmp, 0, 0, width_, height_, offsetX, offsetY, false);
    if (alpha_ || forceAlpha) {
        auto plane = tmp.NewAlphaPlane(newWidth, newHeight);
        if (!plane) return false;
        plane->Fill(std::clamp(alphaFill, 0, 255));
        if (alpha_) CopyRect(*alpha_, *plane, 0, 0, width_, height_, offsetX, offsetY, false);
        else {
            // A picture without a plane counts as opaque: its area gets 255 and only the margins
            // keep alphaFill.
            TRSBitmap opaque(width_, height_, rs8g);
            opaque.Fill(255);
            CopyRect(opaque, *plane, 0, 0, width_, height_, offsetX, offsetY, false);
        }
        plane->full_ = false;
        tmp.alpha_ = std::move(plane);
    }
    tmp.inputProfile_ = inputProfile_;
    tmp.flipRows_ = false;
    RestoreFrom(tmp);
    Changed();
    return true;
}

bool TRSBitmap::Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, TColor fill)
{
    // right and bottom are inclusive: left 10 and right 19 make a width of 10 and an offset of
    // -10. A reversed rectangle changes nothing and counts as success. The edges may lie outside
    // the picture; the added area gets fill, or zeros with alpha 0 for clNone.
    if (right < left || bottom < top) return true;
    if (left == 0 && top == 0 && right == width_ - 1 && bottom == height_ - 1) return true;
    int64_t w = int64_t(right) - left + 1, h = int64_t(bottom) - top + 1;
    if (w > INT32_MAX || h > INT32_MAX) return false;
    return RebuildCanvas(int32_t(w), int32_t(h), -left, -top, fill, fill == clNone ? 0 : 255, false);
}

bool TRSBitmap::Resize(int32_t newWidth, int32_t newHeight, TColor fill, int32_t alpha, int32_t hAlign, int32_t vAlign)
{
    if (newWidth < 0 || newHeight < 0) throw ERSException("Invalid size");
    if (newWidth == width_ && newHeight == height_) return true;
    // Align 1 centres, 2 puts the old picture at the far end, other values keep it at the start.
    // Going from 100 to 150 centred gives 25; from 100 to 50 gives -25, which cuts both sides
    // evenly.
    auto offset = [](int32_t align, int32_t newSize, int32_t oldSize) {
        if (align == 1) return (newSize - oldSize) / 2;
        if (align == 2) return newSize - oldSize;
        return 0;
    };
    int32_t a = fill == clNone ? 0 : alpha;
    bool grows = newWidth > width_ || newHeight > height_;
    // A missing alpha plane is made only when there is new area that is not opaque.
    return RebuildCanvas(newWidth, newHeight, offset(hAlign, newWidth, width_), offset(vAlign, newHeight, height_),
                         fill, a, grows && a < 255);
}

namespace {

// Calls pred for each row with the used bytes and the number of bits used in the last one, 0 if it
// is complete, so alignment padding is not examined. An empty bitmap gives false.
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
        // Ten rs1g pixels use 2 bytes with 2 bits in the last; the mask 0xFF << 6 keeps 0xC0, and
        // the unused bits cannot affect the result.
        uint8_t mask = uint8_t(0xFF << (8 - bits));
        if ((r[used - 1] & mask) != (v & mask)) return false;
    }
    return true;
}

}  // namespace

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
    // One pixel decides the whole comparison byte; the other bits of the first byte may differ and
    // must then make the test fail.
    if (format_ == rs1g) first = (first & 0x80) ? 0xFF : 0;
    return AllRows(*this, [first](const uint8_t* r, int64_t used, int bits) { return RowAll(r, used, bits, first); });
}

// Red and green are each compared with blue, so they may differ from one another by up to twice
// the tolerance. Single-channel formats are gray by nature. For rs8p the whole palette is tested,
// including entries no pixel uses. Formats not listed give false.
bool TRSBitmap::IsGrayScale(int32_t tolerance)
{
    auto grayish = [tolerance](int r, int g, int b) {
        return std::abs(r - b) <= tolerance && std::abs(b - g) <= tolerance;
    };
    switch (format_) {
    case rs1g:
    case rs8g:
    case rs16g:
    case rs32f: return true;
    case rs8p:
        for (const TRGB& c : palette_)
            if (!grayish(c.r, c.g, c.b)) return false;
        return true;
    case rs24RGB:
    case rs32RGB:
    case rsRGB48: {
        if (IsEmpty()) return true;
        AccessScope a(*this, rsaRead);
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* r = ScanLine(y);
            for (int32_t x = 0; x < width_; ++x) {
                int R, G, B;
                if (format_ == rs24RGB) B = r[3 * x], G = r[3 * x + 1], R = r[3 * x + 2];
                else if (format_ == rs32RGB) B = r[4 * x], G = r[4 * x + 1], R = r[4 * x + 2];
                else R = r[6 * x + 1], G = r[6 * x + 3], B = r[6 * x + 5];
                if (!grayish(R, G, B)) return false;
            }
        }
        return true;
    }
    default: return false;
    }
}
