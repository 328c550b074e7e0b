/*
 * Draws a bitmap onto a QPainter by turning pixels into packed DIBs and those into QImages.
 * RSRenderToCanvas settles the target size, blends transparency into a private copy and then takes
 * one of two routes. With no filter, or when the size already matches, one DIB goes straight to
 * _DIBDrawTo; otherwise a resampled temporary bitmap is sent through PrintPict strip by strip.
 * Gamma is applied to the DIB or to the temporary, so the caller's pixels stay as they were.
 */
#include "layers/rsrendercanvas.h"

#include "core/base/rslog.h"
#include "core/render/rsbitmapresample.h"

#include <QImage>

#include <cmath>
#include <cstring>

namespace {

// A QImage over the DIB's rows (top-down: the DIB's last row first).
QImage ImageOf(const TRSPackedDIB& dib)
{
    // The depth picks the QImage format, so that 1 and 8 bit pixels keep their palette indexes and
    // can be copied as they are.
    const int32_t w = dib.Width(), h = dib.Height(), bits = dib.BitCount();
    QImage::Format f = bits == 1 ? QImage::Format_Mono : bits == 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888;
    QImage img(w, h, f);
    if (img.isNull()) return img;
    if (bits <= 8) {
        QVector<QRgb> table;
        // The colour table follows the 40-byte header, four bytes an entry in the order blue,
        // green, red, unused.
        const uint8_t* t = dib.Data.data() + 40;
        for (int i = 0; i < dib.ColorCount(); ++i) table.push_back(qRgb(t[4 * i + 2], t[4 * i + 1], t[4 * i]));
        img.setColorTable(table);
    }
    const int64_t rowLen = dib.RowLen();
    // Used bytes of a row without its padding, rounded up: 10 pixels at 1 bit take (10 + 7) / 8 =
    // 2 bytes. The DIB and the QImage may pad rows differently, so the copy stops here and each
    // side steps by its own row length.
    const int64_t bytes = (int64_t(w) * bits + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = dib.Bits() + rowLen * (h - 1 - y);
        uint8_t* dst = img.scanLine(y);
        if (bits == 24) {
            // the DIB holds blue, green, red; RGB888 red, green, blue
            for (int32_t x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            std::memcpy(dst, src, size_t(bytes));
        }
    }
    return img;
}

} // namespace

void _DIBDrawTo(QPainter& canvas, const TRSPackedDIB& dib, const QRect& destination, const QRect& source)
{
    if (dib.IsEmpty()) return;
    const QImage img = ImageOf(dib);
    if (img.isNull()) return;
    // Save and restore keep the hint and the composition mode from leaking into the caller's later
    // drawing.
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    canvas.drawImage(destination, img, source);
    canvas.restore();
}

void PrintPict(
    QPainter& canvas, int32_t x, int32_t y, int32_t height, int32_t width, int32_t firstRow, TRSBitmap& bitmap)
{
    DebugLog("PrintPict: calling _CopyBitmaptoDIBEx");
    // Mind the parameter order, height before width. The DIB is a local object and is released
    // when the function returns.
    TRSPackedDIB dib = _CopyBitmaptoDIBEx(bitmap, 0, firstRow, width, firstRow + height, 200, 200);
    DebugLog("PrintPict: calling _DIBDrawTo");
    _DIBDrawTo(canvas, dib, QRect(x, y, dib.Width(), dib.Height()), QRect(0, 0, dib.Width(), dib.Height()));
    DebugLog("PrintPict: calling GlobalFree");
}

void RSRenderToCanvas(TRSBitmap& bitmap, QPainter& canvas, int32_t x, int32_t y, int32_t width, int32_t height,
    TResampleFilter filter, double gamma, TColor background, bool fit)
{
    DebugLog("TRSBitmap.RenderToCanvas: begin");
    if (bitmap.IsEmpty() || width <= 0 || height <= 0) {
        DebugLog("TRSBitmap.RenderToCanvas: end");
        return;
    }
    if (fit) {
        // The smaller ratio keeps both sides inside: 400 x 200 into 100 x 100 gives k = 0.25 and
        // 100 x 50, placed at (x, y) without centring. The lower bound of 1 stops a very thin
        // picture from rounding to nothing.
        const double k = std::min(double(width) / bitmap.Width(), double(height) / bitmap.Height());
        width = std::max(1, int32_t(std::nearbyint(bitmap.Width() * k)));
        height = std::max(1, int32_t(std::nearbyint(bitmap.Height() * k)));
    }
    // A picture with a transparent part is blended over the background in a
    // copy: printing must not change the caller's pixels.
    TRSBitmap blended;
    // src may point at blended, which therefore has to live until the end of the function.
    TRSBitmap* src = &bitmap;
    TRSBitmap* alpha = bitmap.ExistingAlphaChannel();
    if (alpha && !alpha->Full()) {
        blended.Assign(bitmap);
        if (blended.PixelFormat() != rs24RGB) blended.ConvertTo(rs24RGB);
        blended.RemoveAlphaChannel(true, background == clNone ? clWhite : background);
        src = &blended;
    }
    filter = RSPlatformFilterSubstitute(filter);
    const bool useGamma = gamma != 1.0 && gamma > 0; // gamma <= 0 means none, on every path
    if (filter == rfNone || (width == src->Width() && height == src->Height())) {
        DebugLog("TRSBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0");
        TRSPackedDIB dib = _CopyBitmaptoDIBEx(*src, 0, 0, 0, 0, 200, 200);
        if (useGamma) RSGammaCorrectDIB(dib, gamma);
        DebugLog("TRSBitmap.RenderToCanvas: calling _DIBDrawTo");
        _DIBDrawTo(canvas, dib, QRect(x, y, width, height), QRect(0, 0, dib.Width(), dib.Height()));
        DebugLog("TRSBitmap.RenderToCanvas: end");
        return;
    }
    const int32_t strip = RSPrintStripHeight(width, height, src->MemoryLimit());
    DebugLog("TRSBitmap.RenderToCanvas: stripHeight=" + std::to_string(strip));
    DebugLog("TRSBitmap.RenderToCanvas: allocating " + std::to_string(width) + "x" + std::to_string(height));
    TRSBitmap temp;
    const TRSPixelFormat f = src->PixelFormat();
    bool ok;
    // Formats other than 1 bit and 24 bit are stretched in their own format, without the filter.
    if (filter == rfNone || (f != rs1g && f != rs24RGB)) {
        DebugLog("TRSBitmap.RenderToCanvas: _RSBmpStretchEx");
        ok = temp.Allocate(width, height, f);
        if (ok) _RSBmpStretchEx(*src, temp);
    } else if (f == rs24RGB) {
        DebugLog("TRSBitmap.RenderToCanvas: _ResampleEx");
        ok = temp.Allocate(width, height, rs24RGB) && _ResampleEx(*src, temp, filter, nullptr, {}, false);
    } else {
        DebugLog("TRSBitmap.RenderToCanvas: _Resample1BitEx");
        // The two projection filters keep a 1-bit result; the other filters produce 24-bit pixels.
        const bool project = filter == rfProjectBW || filter == rfProjectWB;
        ok = temp.Allocate(width, height, project ? rs1g : rs24RGB) && _Resample1BitEx(*src, temp, filter);
    }
    if (!ok) {
        DebugLog("TRSBitmap.RenderToCanvas: end");
        return;
    }
    canvas.save();
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    if (temp.PixelFormat() == rs24RGB && useGamma) {
        DebugLog("TRSBitmap.RenderToCanvas: gamma");
        const std::vector<uint8_t> t = RSGammaTable(gamma);
        for (int32_t r = 0; r < temp.Height(); ++r) {
            uint8_t* p = temp.ScanLine(r);
            // One table serves all three channels, so their order in memory does not matter.
            for (int64_t i = 0; i < int64_t(temp.Width()) * 3; ++i) p[i] = t[p[i]];
        }
    }
    // With height 2500 and strip 1000 the passes draw 1000, 1000 and 500 rows. The minimum keeps
    // the last pass from reading below the bitmap, and strip must be positive for the loop to end.
    for (int32_t row = 0; row < height; row += strip) {
        DebugLog("TRSBitmap.RenderToCanvas: PrintPict y=" + std::to_string(row));
        PrintPict(canvas, x, y + row, std::min(strip, height - row), width, row, temp);
    }
    canvas.restore();
    DebugLog("TRSBitmap.RenderToCanvas: end");
}
