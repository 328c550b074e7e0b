/*
 * Moves pictures between TRSBitmap and QImage in three ways: by copy in either direction, by
 * wrapping the bitmap's rows in a QImage, and by attaching a QImage's rows to a bitmap. Copies go
 * row by row because the two sides may pad their rows differently, while the two sharing ways
 * accept only layouts that already agree. The RSAssign functions pass a picture through Import,
 * which picks a converter by the image's format. Row converters between 24 and 32-bit pixels, with
 * an SSSE3 path, and an exclusive-or drawing of masks complete the set.
 */
#include "view/rsbitmapqimage.h"

#include "core/base/rsbytes.h"
#include "core/pixels/rsmask.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RS_ROWS_SSSE3 1
#else
#define RS_ROWS_SSSE3 0
#endif

namespace {

QList<QRgb> GrayTable()
{
    QList<QRgb> t(256);
    for (int i = 0; i < 256; ++i) t[i] = qRgb(i, i, i);
    return t;
}

// The table has 256 entries, padded with black, so any index byte in an 8-bit row finds a colour.
QList<QRgb> PaletteTable(const TRSBitmap& b)
{
    QList<QRgb> t(256, qRgb(0, 0, 0));
    for (int i = 0; i < std::min(256, b.PaletteLength()); ++i) {
        TRGB c = b.PaletteEntry(i);
        t[i] = qRgb(c.r, c.g, c.b);
    }
    return t;
}

// Ignores alpha and demands black at index 0 and white at 1. A table in the opposite order fails,
// since copying its bits to rs1g would invert the picture.
bool IsBlackWhite(const QImage& im)
{
    const QList<QRgb> t = im.colorTable();
    return t.size() == 2 && (t[0] & 0xFFFFFF) == 0 && (t[1] & 0xFFFFFF) == 0xFFFFFF;
}

// Mirrors the bit order by swapping nibbles, then pairs, then single bits: 0x01 becomes 0x10, 0x40
// and finally 0x80.
uint8_t Reverse(uint8_t v)
{
    v = uint8_t((v & 0xF0) >> 4 | (v & 0x0F) << 4);
    v = uint8_t((v & 0xCC) >> 2 | (v & 0x33) << 2);
    return uint8_t((v & 0xAA) >> 1 | (v & 0x55) << 1);
}

// 1-bit pictures: black and white ones as rs1g (bits in the most significant
// first order), others through a two-entry palette.
bool ImportMono(TRSBitmap& b, const QImage& im)
{
    const int w = im.width(), h = im.height();
    const bool lsb = im.format() == QImage::Format_MonoLSB;
    if (IsBlackWhite(im)) {
        if (!b.Allocate(w, h, rs1g)) return false;
        const int bytes = (w + 7) / 8;
        for (int y = 0; y < h; ++y) {
            const uchar* s = im.constScanLine(y);
            uint8_t* d = b.ScanLine(y);
            for (int i = 0; i < bytes; ++i) d[i] = lsb ? Reverse(s[i]) : s[i];
        }
        return true;
    }
    if (!b.Allocate(w, h, rs8p)) return false;
    const QList<QRgb> t = im.colorTable();
    for (int i = 0; i < 2 && i < t.size(); ++i)
        b.SetPaletteEntry(i, TRGB{uint8_t(qBlue(t[i])), uint8_t(qGreen(t[i])), uint8_t(qRed(t[i]))});
    for (int y = 0; y < h; ++y) {
        const uchar* s = im.constScanLine(y);
        uint8_t* d = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Pixel 10 lies in byte 1: at bit 2 in the LSB order, at bit 5 in the other.
            int bit = lsb ? (s[x >> 3] >> (x & 7)) & 1 : (s[x >> 3] >> (7 - (x & 7))) & 1;
            d[x] = uint8_t(bit);
        }
    }
    return true;
}

bool ImportIndexed8(TRSBitmap& b, const QImage& im)
{
    if (!b.Allocate(im.width(), im.height(), rs8p)) return false;
    const QList<QRgb> t = im.colorTable();
    // Entries missing from the image's table become black, so all 256 are set whatever the palette
    // held before.
    for (int i = 0; i < 256; ++i) {
        QRgb c = i < t.size() ? t[i] : qRgb(0, 0, 0);
        b.SetPaletteEntry(i, TRGB{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))});
    }
    for (int y = 0; y < im.height(); ++y) std::memcpy(b.ScanLine(y), im.constScanLine(y), size_t(im.width()));
    return true;
}

// 16-bit pixels (5-5-5 or 5-6-5) widened to rs24RGB.
bool ImportRGB16(TRSBitmap& b, const QImage& im)
{
    const int w = im.width(), h = im.height();
    const bool r555 = im.format() == QImage::Format_RGB555;
    if (!b.Allocate(w, h, rs24RGB)) return false;
    for (int y = 0; y < h; ++y) {
        const uchar* s = im.constScanLine(y);
        uint8_t* d = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint16_t v = RSGetLE16(s + 2 * x);
            uint8_t r, g, bl;
            // The low bits stay zero, so full intensity gives 248, or 252 for the six-bit green.
            if (r555)
                r = uint8_t(((v >> 10) & 31) * 8), g = uint8_t(((v >> 5) & 31) * 8), bl = uint8_t((v & 31) * 8);
            else
                r = uint8_t((v >> 11) * 8), g = uint8_t(((v >> 5) & 63) * 4), bl = uint8_t((v & 31) * 8);
            d[3 * x] = bl;
            d[3 * x + 1] = g;
            d[3 * x + 2] = r;
        }
    }
    return true;
}

// Rows whose layout is the bitmap's own, copied as they are.
bool CopyRows(TRSBitmap& b, const QImage& im, TRSPixelFormat f, int bytesPerPixel)
{
    if (!b.Allocate(im.width(), im.height(), f)) return false;
    for (int y = 0; y < im.height(); ++y)
        std::memcpy(b.ScanLine(y), im.constScanLine(y), size_t(im.width()) * size_t(bytesPerPixel));
    return true;
}

bool Import(TRSBitmap& b, const QImage& im)
{
    bool ok = false;
    switch (im.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        ok = ImportMono(b, im);
        break;
    case QImage::Format_Indexed8:
        ok = ImportIndexed8(b, im);
        break;
    case QImage::Format_Grayscale8:
        ok = CopyRows(b, im, rs8g, 1);
        break;
    case QImage::Format_RGB555:
    case QImage::Format_RGB16:
        ok = ImportRGB16(b, im);
        break;
    case QImage::Format_BGR888:
        ok = CopyRows(b, im, rs24RGB, 3);
        break;
    case QImage::Format_RGB888:
        // RGB888 stores red first in memory and rs24RGB blue first, so the outer two bytes of each
        // pixel trade places.
        if (!b.Allocate(im.width(), im.height(), rs24RGB)) return false;
        for (int y = 0; y < im.height(); ++y) {
            const uchar* s = im.constScanLine(y);
            uint8_t* d = b.ScanLine(y);
            for (int x = 0; x < im.width(); ++x)
                d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
        }
        ok = true;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // Little-endian 0xAARRGGBB: blue, green, red, alpha in memory.
        ok = CopyRows(b, im, rs32RGB, 4);
        break;
    default:
        // Both target formats have their own case above, so a converted image needs just one more
        // call.
        return Import(b,
            im.hasAlphaChannel() ? im.convertToFormat(QImage::Format_ARGB32)
                                 : im.convertToFormat(QImage::Format_BGR888));
    }
    if (ok) b.SetFull(false);
    return ok;
}

#if RS_ROWS_SSSE3
bool HaveSsse3()
{
    // Asked once and kept. The vector functions are built for SSSE3 by attribute, so a processor
    // without it could not run them.
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Four pixels per step: 12 bytes widened to 16 with the fourth byte set. The
// last load reads 16 bytes, so the loop stops while 4 more are left.
__attribute__((target("ssse3"))) int32_t WidenSsse3(const uint8_t* s, uint8_t* d, int32_t n)
{
    // An index of -1 yields a zero byte, which the OR with opaque then turns into 255.
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    // Six pixels are 18 bytes, enough for the 16-byte load. With n = 10 the steps start at 0 and
    // 4, and pixels 8 and 9 are left to the caller.
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * int64_t(x)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(d + 4 * int64_t(x)), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), opaque));
    }
    return x;
}

// Four pixels per step: 16 bytes narrowed to 12; the store writes 16, so the
// loop stops while 2 more pixels (the 4 bytes beyond) are left.
__attribute__((target("ssse3"))) int32_t NarrowSsse3(const uint8_t* s, uint8_t* d, int32_t n)
{
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t x = 0;
    // The four zero bytes at the end of each store land on pixels still to come and are
    // overwritten later. With n = 6 one step writes bytes 0 to 15 of 18, then the caller's loop
    // fills pixels 4 and 5.
    for (; x + 6 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * int64_t(x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * int64_t(x)), _mm_shuffle_epi8(v, shuffle));
    }
    return x;
}
#endif

} // namespace

void RSRowBGRToRGB32(const uint8_t* s, uint8_t* d, int32_t n)
{
    int32_t x = 0;
#if RS_ROWS_SSSE3
    // The result is the number of pixels done; the plain loop takes the rest, or the whole row
    // without SSSE3.
    if (HaveSsse3()) x = WidenSsse3(s, d, n);
#endif
    for (; x < n; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = 255;
    }
}

void RSRowRGB32ToBGR(const uint8_t* s, uint8_t* d, int32_t n)
{
    int32_t x = 0;
#if RS_ROWS_SSSE3
    if (HaveSsse3()) x = NarrowSsse3(s, d, n);
#endif
    for (; x < n; ++x) {
        d[3 * x] = s[4 * x];
        d[3 * x + 1] = s[4 * x + 1];
        d[3 * x + 2] = s[4 * x + 2];
    }
}

QImage RSWrapBitmap(TRSBitmap& bitmap, bool* flipped, bool alpha)
{
    if (flipped) *flipped = false;
    uint8_t* first = nullptr;
    int64_t stride = 0;
    if (bitmap.IsEmpty() || !bitmap.ContiguousRows(&first, &stride)) return QImage();
    const int64_t rowLen = bitmap.RowLen();
    // QImage needs scan lines that start on 32-bit boundaries, so both the row length and, below,
    // the base address must be multiples of 4.
    if (rowLen % 4 != 0 || rowLen > INT32_MAX) return QImage();
    // The block starts at the row lowest in memory.
    uint8_t* base = stride < 0 ? first + stride * (bitmap.Height() - 1) : first;
    // With a stride of -8 and 3 rows, base is first - 16: the bitmap's last row, which becomes row
    // 0 of the QImage.
    if (reinterpret_cast<uintptr_t>(base) % 4 != 0) return QImage();
    QImage::Format f;
    switch (bitmap.PixelFormat()) {
    case rs1g:
        f = QImage::Format_Mono;
        break;
    case rs8p:
        f = QImage::Format_Indexed8;
        break;
    case rs8g:
        f = QImage::Format_Grayscale8;
        break;
    case rs24RGB:
        f = QImage::Format_BGR888;
        break;
    case rs32RGB:
        f = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        break;
    default:
        return QImage();
    }
    // The image neither owns nor copies these bytes, so painting on it writes straight into the
    // bitmap.
    QImage im(base, bitmap.Width(), bitmap.Height(), qsizetype(rowLen), f);
    if (f == QImage::Format_Mono) im.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    if (f == QImage::Format_Indexed8) im.setColorTable(PaletteTable(bitmap));
    if (flipped) *flipped = stride < 0;
    return im;
}

QImage RSBitmapCanvasImage(TRSBitmap& bitmap, bool* flipped)
{
    if (flipped) *flipped = false;
    if (!bitmap.PrepareCanvas()) return QImage();
    // The format is read after PrepareCanvas, which may have given the bitmap a new one. 32-bit
    // bitmaps are wrapped with alpha.
    return RSWrapBitmap(bitmap, flipped, bitmap.PixelFormat() == rs32RGB);
}

bool RSAssignQImage(TRSBitmap& bitmap, const QImage& image)
{
    // A null image is a request to clear the bitmap and counts as success.
    if (image.isNull()) {
        bitmap.FreeImage();
        return true;
    }
    bool ok = Import(bitmap, image);
    if (ok) bitmap.Changed();
    return ok;
}

bool RSAssignQImageRect(TRSBitmap& bitmap, const QImage& image, int left, int top, int right, int bottom)
{
    // A reversed rectangle clears the bitmap, like a null image. The bounds are inclusive, so (2,
    // 2, 2, 2) is one pixel.
    if (right < left || bottom < top) return RSAssignQImage(bitmap, QImage());
    // The whole image goes into a temporary and the part is cut from that; bitmap is assigned
    // last, so a failed import or an empty cut leaves it as it was.
    TRSBitmap whole;
    if (!Import(whole, image)) return false;
    TRSBitmap part(whole, left, top, right, bottom);
    if (part.IsEmpty() && right >= left && bottom >= top) return false;
    bitmap.Assign(part);
    return true;
}

bool RSAssignQPixmap(TRSBitmap& bitmap, const QPixmap& pixmap)
{
    QImage im = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    if (!RSAssignQImage(bitmap, im)) return false;
    if (!im.isNull()) bitmap.SyncAlphaFrom32(true, false);
    return true;
}

// An icon may deliver a pixmap smaller than size, and the bitmap then takes those smaller
// dimensions; a null icon clears it.
bool RSAssignQIcon(TRSBitmap& bitmap, const QIcon& icon, const QSize& size)
{
    return RSAssignQPixmap(bitmap, icon.pixmap(size));
}

QImage RSBitmapToQImage(TRSBitmap& bitmap)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    // Tested before emptiness, so an unsupported format raises even when the bitmap holds no rows.
    switch (bitmap.PixelFormat()) {
    case rsCMYK:
        throw ERSException("CMYK to TBitmap not supported");
    case rsRGB48:
        throw ERSException("RGB48 to TBitmap not supported");
    case rsCIELab:
        throw ERSException("CIELab to TBitmap not supported");
    default:
        break;
    }
    if (bitmap.IsEmpty()) return QImage();
    QImage im;
    switch (bitmap.PixelFormat()) {
    case rs1g:
        im = QImage(w, h, QImage::Format_Mono);
        im.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < h; ++y) std::memcpy(im.scanLine(y), bitmap.ScanLine(y), size_t((w + 7) / 8));
        break;
    case rs8p:
    case rs8g:
        im = QImage(w, h, QImage::Format_Indexed8);
        im.setColorTable(bitmap.PixelFormat() == rs8p ? PaletteTable(bitmap) : GrayTable());
        for (int y = 0; y < h; ++y) std::memcpy(im.scanLine(y), bitmap.ScanLine(y), size_t(w));
        break;
    case rs16g:
        im = QImage(w, h, QImage::Format_Indexed8);
        im.setColorTable(GrayTable());
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uchar* d = im.scanLine(y);
            // Samples are little-endian, so the second byte is the high one: 0x1234 becomes 0x12.
            for (int x = 0; x < w; ++x) d[x] = s[2 * x + 1];
        }
        break;
    case rs32f:
        im = QImage(w, h, QImage::Format_Indexed8);
        im.setColorTable(GrayTable());
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = bitmap.ScanLine(y);
            uchar* d = im.scanLine(y);
            for (int x = 0; x < w; ++x) {
                float v;
                std::memcpy(&v, s + 4 * x, 4);
                d[x] = RSFloatToByte(v);
            }
        }
        break;
    case rs24RGB:
        im = QImage(w, h, QImage::Format_BGR888);
        for (int y = 0; y < h; ++y) std::memcpy(im.scanLine(y), bitmap.ScanLine(y), size_t(w) * 3);
        break;
    case rs32RGB:
        im = QImage(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) std::memcpy(im.scanLine(y), bitmap.ScanLine(y), size_t(w) * 4);
        break;
    default:
        break;
    }
    return im;
}

bool RSAttachQImage(TRSBitmap& bitmap, QImage& image)
{
    TRSPixelFormat f;
    switch (image.format()) {
    case QImage::Format_Mono:
        // Bits that are shared cannot be turned over on the way, so only the table that matches
        // rs1g is accepted.
        if (!IsBlackWhite(image)) return false;
        f = rs1g;
        break;
    case QImage::Format_Indexed8:
        f = rs8p;
        break;
    case QImage::Format_Grayscale8:
        f = rs8g;
        break;
    case QImage::Format_BGR888:
        f = rs24RGB;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        f = rs32RGB;
        break;
    default:
        return false;
    }
    if (image.isNull()) return false;
    const int64_t rowLen = RSRowLen(image.width(), RSPixelFormatBitCount(f), 32);
    // AttachMemory is not told the stride, so an image with any other number of bytes per line
    // cannot be shared.
    if (rowLen != image.bytesPerLine()) return false;
    // bits() detaches an image that shares its pixels, so the bitmap gets rows belonging to this
    // image alone. A later detach of image would part the two again.
    bitmap.AttachMemory(image.bits(), image.width(), image.height(), f, false, true);
    if (f == rs8p) {
        const QList<QRgb> t = image.colorTable();
        // The colours are copied, not shared: later changes to the image's colour table do not
        // reach the bitmap.
        for (int i = 0; i < 256; ++i) {
            QRgb c = i < t.size() ? t[i] : qRgb(0, 0, 0);
            bitmap.SetPaletteEntry(i, TRGB{uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))});
        }
    }
    return true;
}

void RSMaskDrawInverted(const TRSMask& mask, QPainter& painter, const QRect& destination, const QRect& source)
{
    if (mask.BitsPerPixel() != 1 || mask.IsEmpty() || !mask.HasBits()) return;
    if (destination.isEmpty()) return;
    // Only the mask rows under the source rectangle are copied: the mask keeps
    // its rows bottom-up, a QImage wants them top-down.
    const QRect src = source.intersected(QRect(0, 0, mask.Width(), mask.Height()));
    if (src.isEmpty()) return;
    // Rows keep the full mask width, so whole bytes can be copied even when the source starts in
    // the middle of one; the columns are picked at drawing time.
    QImage rows(mask.Width(), src.height(), QImage::Format_Mono);
    if (rows.isNull()) return;
    rows.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const size_t bytes = size_t(std::min<int64_t>(mask.RowLen(), rows.bytesPerLine()));
    for (int y = 0; y < src.height(); ++y) std::memcpy(rows.scanLine(y), mask.ScanLine(src.top() + y), bytes);
    // The part of the destination the clipped source maps to.
    const double sx = double(destination.width()) / source.width();
    const double sy = double(destination.height()) / source.height();
    // The scales come from the unclipped rectangles, so clipping does not shift the picture. A
    // source 10 wide from -2, drawn onto 100 pixels from 0, has scale 10; on a mask at least 8
    // wide the clipped part starts at 20 and is 80 wide.
    const QRectF target(destination.left() + (src.left() - source.left()) * sx,
        destination.top() + (src.top() - source.top()) * sy, src.width() * sx, src.height() * sy);
    painter.save();
    // Nearest sampling keeps each pixel pure black or white; a blended grey would flip only some
    // of the bits.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // White flips every colour bit and black none, so drawing the same mask twice restores the
    // device.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // The copied rows begin at src.top, hence the 0 for y, while x still counts from the mask's
    // left edge.
    painter.drawImage(target, rows, QRectF(src.left(), 0, src.width(), src.height()));
    painter.restore();
}
