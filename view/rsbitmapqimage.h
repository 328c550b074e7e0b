// The bitmap container and the platform image: QImages over a bitmap's rows,
// copies in both directions and attaching a QImage's rows.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>

class QPainter;

// A QImage over the bitmap's own rows, without copying: rs1g as Mono (0 black,
// 1 white), rs8p as Indexed8 with the palette, rs8g as Grayscale8, rs24RGB as
// BGR888, rs32RGB as ARGB32 (RGB32 when alpha is false). The rows must be one
// block with 32-bit alignment; otherwise, and for other formats, the image is
// null. Rows are in memory order: with FlipRows set, *flipped is set and the
// caller mirrors y. The image is valid while the bitmap's storage stays.
QImage RSWrapBitmap(TRSBitmap& bitmap, bool* flipped = nullptr, bool alpha = true);

// Readies the bitmap for drawing (rs24RGB for an empty one, platform storage)
// and wraps it. Null when the format cannot be drawn on.
QImage RSBitmapCanvasImage(TRSBitmap& bitmap, bool* flipped = nullptr);

// Copies a platform image into the bitmap: Mono with a black and white table
// -> rs1g; other two-colour Mono -> rs8p (one index per pixel); Indexed8 ->
// rs8p; Grayscale8 -> rs8g; RGB555 and RGB16 -> rs24RGB (channels times 8, and
// green times 4 for RGB16); BGR888 and RGB888 -> rs24RGB; RGB32 and ARGB32 ->
// rs32RGB. Anything else goes through ARGB32 (when it has alpha) or BGR888.
// Full is cleared. False when the storage could not be had.
bool RSAssignQImage(TRSBitmap& bitmap, const QImage& image);
// The same for the inclusive rectangle (left, top, right, bottom) of the image.
bool RSAssignQImageRect(TRSBitmap& bitmap, const QImage& image, int left, int top, int right, int bottom);
// Other graphics are drawn into a 32-bit image first; its fourth byte also
// fills the alpha plane.
bool RSAssignQPixmap(TRSBitmap& bitmap, const QPixmap& pixmap);
bool RSAssignQIcon(TRSBitmap& bitmap, const QIcon& icon, const QSize& size);

// Copies the bitmap into a new platform image: rs1g Mono with a black and
// white table; rs8p Indexed8 with the palette; rs8g, rs16g (high bytes) and
// rs32f (Trunc(v x 255)) Indexed8 with a gray ramp; rs24RGB BGR888; rs32RGB
// ARGB32. rsCMYK, rsRGB48 and rsCIELab raise "CMYK to TBitmap not supported",
// "RGB48 to TBitmap not supported", "CIELab to TBitmap not supported".
QImage RSBitmapToQImage(TRSBitmap& bitmap);

// Takes over the image's rows without copying: Location becomes rsTBitmap and
// the rows stay the image's (it must outlive the bitmap's use of them). False
// for formats without a bitmap counterpart.
bool RSAttachQImage(TRSBitmap& bitmap, QImage& image);

// Row conversions between rs24RGB pixels (blue, green, red) and the 32-bit
// pixels of QImage::Format_RGB32 (blue, green, red, 255 in memory): n pixels
// from s to d, which must not overlap.
void RSRowBGRToRGB32(const uint8_t* s, uint8_t* d, int32_t n);
void RSRowRGB32ToBGR(const uint8_t* s, uint8_t* d, int32_t n);

// Inverts what the painter's device holds under the selected pixels of a
// 1-bit mask: the source rectangle of the mask is stretched (nearest) onto the
// destination rectangle with an exclusive-or raster operation, selected pixels
// drawn white, unselected black. Nothing for 8-bit or empty masks. The device
// should have no alpha (RGB32), since the exclusive-or hits every byte.
void RSMaskDrawInverted(const TRSMask& mask, QPainter& painter, const QRect& destination, const QRect& source);
