// Layer pictures for merging and for layered files.
#include "layers/rslayermerge.h"

#include "core/pixels/rsbitmap.h"
#include "core/render/rsbitmapresample.h"
#include "layers/rslayerpicture.h"
#include "layers/rslayers.h"

#include <QImage>
#include <QTransform>

#include <cmath>

namespace {

// The shown size, rounded, at least 1.
void ShownSize(const TRSLayer& l, int32_t& w, int32_t& h)
{
    w = l.WidthInt();
    h = l.HeightInt();
}

// The picture at the shown size, in its own format or rs24RGB.
bool SizedPicture(TRSLayer& layer, TResampleFilter filter, TRSBitmap& out)
{
    int32_t w, h;
    ShownSize(layer, w, h);
    // Every kind but an image is drawn afresh at the target size, so filter has no effect on it.
    if (layer.Kind() != rslkImage) {
        layer.RenderToBitmap(out, w, h);
        return !out.IsEmpty();
    }
    TRSBitmap* b = static_cast<TRSImageLayer&>(layer).Bitmap();
    if (!b || b->IsEmpty() || !out.Assign(*b)) return false;
    if ((out.Width() != w || out.Height() != h) && !RSResample(out, w, h, filter)) return false;
    return true;
}

} // namespace

bool RSLayerPicture(TRSLayer& layer, TResampleFilter filter, TRSBitmap& out, int32_t& x, int32_t& y)
{
    if (!SizedPicture(layer, filter, out)) return false;
    // Done before the conversion to rs24RGB, whose pixels have no fourth byte. A picture that
    // already has an alpha plane keeps that one.
    if (out.PixelFormat() == rs32RGB && !out.ExistingAlphaChannel()) out.SyncAlphaFrom32(true, false);
    if (out.PixelFormat() != rs24RGB && !out.ConvertTo(rs24RGB)) return false;
    // Mirroring comes before turning, since the two do not commute. Values other than 0 and 1
    // leave the picture unmirrored.
    if (layer.Flip() == 0)
        out.Flip(TRSBitmap::fdHorizontal);
    else if (layer.Flip() == 1)
        out.Flip(TRSBitmap::fdVertical);
    double px = layer.PosX(), py = layer.PosY();
    const bool turns = layer.Rotate() != 0 &&
        (layer.Kind() == rslkImage || layer.Kind() == rslkShape || layer.Kind() == rslkPolyline ||
            layer.Kind() == rslkText);
    if (turns) {
        // As the layer is painted: counter-clockwise on screen about its
        // rotation centre, which stays where it was.
        const int32_t w = out.Width(), h = out.Height();
        // The image centre is truncated to whole pixels: width 101 with RotateCenterX 0.5 gives
        // 50, while the other kinds turn about 50.5.
        const QPointF centre = layer.Kind() == rslkImage
            ? QPointF(std::trunc(w * layer.RotateCenterX()), std::trunc(h * layer.RotateCenterY()))
            : QPointF(w / 2.0, h / 2.0);
        // Qt turns clockwise for positive angles when y grows downwards, hence the minus sign.
        const QTransform t = QTransform().rotate(-layer.Rotate());
        // The turned picture is larger and its origin moves. This matrix includes that shift, so
        // it maps old pixels to their place in the new picture.
        const QTransform tm = QImage::trueMatrix(t, w, h);
        QImage rotated = RSBitmapToPremultiplied(out).transformed(t, Qt::SmoothTransformation);
        if (rotated.format() != QImage::Format_ARGB32_Premultiplied)
            rotated = rotated.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The place moves so that the centre stays put. A 100 x 50 shape turned by 90 degrees has
        // its centre (50, 25) land near (25, 50), so the place moves by about (25, -25).
        const QPointF mc = tm.map(centre);
        px += centre.x() - mc.x();
        py += centre.y() - mc.y();
        RSPremultipliedToBitmap(rotated, out);
    }
    // Called for its effect, as callers are promised an alpha plane even if the picture brought
    // none.
    out.AlphaChannel();
    x = int32_t(std::lround(px));
    y = int32_t(std::lround(py));
    return true;
}

bool RSMaskPicture(TRSLayer& mask, TResampleFilter filter, TRSBitmap& out, int32_t& x, int32_t& y)
{
    TRSBitmap* b = mask.GetBitmap();
    if (!b || b->IsEmpty() || !out.Assign(*b)) return false;
    out.RemoveAlphaChannel();
    if (out.PixelFormat() != rs8g && !out.ConvertTo(rs8g)) return false;
    int32_t w, h;
    ShownSize(mask, w, h);
    if ((out.Width() != w || out.Height() != h) && !RSResample(out, w, h, filter)) return false;
    // Checked again after resampling, because the inversion below takes each row as one byte per
    // pixel.
    if (out.PixelFormat() != rs8g && !out.ConvertTo(rs8g)) return false;
    if (mask.Kind() == rslkImage && mask.MaskInverted())
        for (int32_t r = 0; r < out.Height(); ++r) {
            uint8_t* p = out.ScanLine(r);
            for (int32_t c = 0; c < out.Width(); ++c) p[c] = uint8_t(255 - p[c]);
        }
    x = int32_t(std::lround(mask.PosX()));
    y = int32_t(std::lround(mask.PosY()));
    return true;
}
