// Turning a decoded picture upright by its EXIF orientation.
#include "codecs/jpeg/jpeg.h"

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsicc.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Turns a decoded bitmap in place so that a picture with an EXIF orientation of 2 to 8 stands
// upright. Orientations 2 to 4 swap pixels and rows inside the bitmap; 5 to 8 exchange width and
// height, so they fill a second bitmap that then takes the place of the first. The entry point
// detaches the alpha channel, sends colour and alpha through the same plane routine, then puts
// alpha and the input profile back.
template <int N>
void CopyPixel(uint8_t* d, const uint8_t* s)
{
    for (int i = 0; i < N; ++i) d[i] = s[i];
}

bool OrientPlane(TRSBitmap& b, int32_t o)
{
    const int32_t bits = b.BitCount();
    // Pixels are moved as whole bytes, so packed formats such as 1 or 4 bits are refused before a
    // row is touched.
    if (bits % 8 != 0 || bits == 0) return false;
    const int32_t bpp = bits / 8;
    const int32_t w = b.Width(), h = b.Height();
    std::vector<uint8_t> tmp(size_t(w) * size_t(bpp));
    auto mirrorRow = [&](uint8_t* row) {
        for (int32_t x = 0; x < w / 2; ++x)
            std::swap_ranges(row + size_t(x) * bpp, row + size_t(x + 1) * bpp, row + size_t(w - 1 - x) * bpp);
    };
    // A half turn (3) is a mirror of the rows plus a flip from top to bottom, so it runs through
    // both steps; 2 needs just the first, 4 just the second.
    if (o == 2 || o == 3) {
        for (int32_t y = 0; y < h; ++y) mirrorRow(b.ScanLine(y));
    }
    if (o == 3 || o == 4) {
        for (int32_t y = 0; y < h / 2; ++y) {
            std::memcpy(tmp.data(), b.ScanLine(y), tmp.size());
            std::memcpy(b.ScanLine(y), b.ScanLine(h - 1 - y), tmp.size());
            std::memcpy(b.ScanLine(h - 1 - y), tmp.data(), tmp.size());
        }
    }
    if (o <= 4) return true;
    // 5..8: the picture turns on its side.
    TRSBitmap r;
    r.SetMemoryLimit(b.MemoryLimit());
    if (!r.Allocate(h, w, b.PixelFormat())) return false;
    r.SetPalette(b.Palette());
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(tmp.data(), b.ScanLine(y), tmp.size());
        for (int32_t x = 0; x < w; ++x) {
            int32_t nx = 0, ny = 0;
            switch (o) {
            case 5:
                nx = y;
                ny = x;
                break; // transpose
            case 6:
                // With h = 2 the pixel at x = 0, y = 0 goes to nx = 1, ny = 0: top left becomes
                // top right.
                nx = h - 1 - y;
                ny = x;
                break; // turn clockwise
            case 7:
                nx = h - 1 - y;
                ny = w - 1 - x;
                break; // transverse
            default:
                nx = y;
                ny = w - 1 - x;
                break; // turn anticlockwise
            }
            uint8_t* dst = r.ScanLine(ny) + size_t(nx) * bpp;
            const uint8_t* src = tmp.data() + size_t(x) * bpp;
            switch (bpp) {
            case 1:
                *dst = *src;
                break;
            case 3:
                CopyPixel<3>(dst, src);
                break;
            case 4:
                CopyPixel<4>(dst, src);
                break;
            default:
                std::memcpy(dst, src, size_t(bpp));
                break;
            }
        }
    }
    b.FreeImage();
    r.MoveTo(b);
    return true;
}

} // namespace

bool RSApplyEXIFOrientation(TRSBitmap& bitmap, int32_t orientation)
{
    if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
    std::unique_ptr<TRSBitmap> alpha = bitmap.DetachAlphaChannel(false);
    // Copied first, because for 5 to 8 the pixels move to a new bitmap on which no profile was
    // set.
    TRSICC profile = bitmap.InputICCProfile();
    bool ok = OrientPlane(bitmap, orientation);
    if (alpha) {
        if (ok) ok = OrientPlane(*alpha, orientation);
        bitmap.ReplaceAlphaChannel(std::move(alpha));
    }
    bitmap.InputICCProfile() = profile;
    return ok;
}
