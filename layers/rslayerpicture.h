// Picture operations of the layers on premultiplied Qt images: conversions
// to and from bitmaps, nearest stretching, halving, composing onto back
// buffers with cropping, and the picture effects (soft shadow, inner glow,
// alpha-edge feathering, frames).
#pragma once

#include <QImage>
#include <QPoint>

#include <cstdint>

#include "core/base/rsdefs.h"
#include "core/base/rsresamplefilter.h"

class TRSBitmap;

// The largest picture the layers render; beyond it the rendering is skipped
// rather than allocating without bound.
constexpr int64_t RSLayerMaxRenderPixels = 64000000;
// The size a layer beyond that is drawn at before it is stretched to its place.
constexpr int64_t RSLayerScaledRenderPixels = 16000000;

// A transparent premultiplied image; null when empty or beyond the budget.
QImage RSNewLayerImage(int w, int h);

// A premultiplied image into a bitmap: rs24RGB colours and an alpha plane.
void RSPremultipliedToBitmap(const QImage& img, TRSBitmap& dest);
// Pixels of any bitmap with its alpha plane as a premultiplied image.
QImage RSBitmapToPremultiplied(TRSBitmap& src);

// Nearest-pixel stretch of the source rectangle of a bitmap to dw x dh.
QImage RSStretchNearest(TRSBitmap& src, int sx, int sy, int sw, int sh, int dw, int dh);
// Halves an image by averaging 2 x 2 blocks (premultiplied, so edges stay right).
QImage RSHalveImage(const QImage& big, int w, int h);

// Composes a premultiplied image onto a back buffer at (x, y) with an
// overall opacity, limited to the clip rectangle.
void RSComposeImage(TRSBitmap& dest, const QImage& src, int x0, int y0, double opacity, TRSRect clip);

// Cuts the destination rectangle to the crop rectangle and the source with
// it: a cut on the left or top moves the source by the same share, a cut on
// the right or bottom keeps the share of the source that stays.
void RSCropLayerRects(TRSRect& d, TRSRect& src, const TRSRect& crop);

// Renders a picture's source rectangle into the destination rectangle of the
// back buffer: through the shared rendering (opacity, alpha, blend operation,
// filter) into rs24RGB buffers, otherwise by plain composing.
void RSRenderLayerPicture(TRSBitmap& pic, TRSBitmap& dest, TRSRect d, TRSRect src, const TRSRect* crop,
    int32_t transparency, double opacity, bool useAlpha, uint8_t operation, TResampleFilter filter);

// Soft shadow: the picture over a blurred, shifted and coloured copy of its
// alpha. The picture grows by the blur radius on every side and by the offsets;
// shift tells where the original picture now starts.
QImage RSApplySoftShadow(const QImage& src, int radius, int ox, int oy, int intensity, TColor color, QPoint& shift);
// Inner glow: the colour laid inside the picture's edges, fading inwards.
void RSApplyInnerGlow(QImage& img, int radius, int ox, int oy, int intensity, TColor color);
// Softens the alpha within n pixels of the picture's edges.
void RSFeatherImage(QImage& img, int n);

// A frame of width d lying inside the picture's edges.
void RSFrameInside(QImage& img, int d, TColor color);
// The same frame composed onto a back buffer over the rectangle r.
void RSFrameOnto(TRSBitmap& dest, const TRSRect& r, int d, TColor color, const TRSRect& clip);
