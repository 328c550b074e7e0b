// The print path: a TRSBitmap drawn onto a QPainter (a printer, a PDF writer
// or an image) through packed device-independent bitmaps in strips of at most
// 40 MB.
#pragma once

#include "core/pixels/rsbitmap.h"
#include "core/render/rsrenderdib.h"
#include "core/base/rsresamplefilter.h"

#include <QPainter>
#include <QRect>

// Draws the source rectangle of a packed DIB onto the destination rectangle,
// without smoothing and as a plain source copy.
void _DIBDrawTo(QPainter& canvas, const TRSPackedDIB& dib, const QRect& destination, const QRect& source);

// Rows [firstRow, firstRow + height) of bitmap as one DIB at 200 x 200 dpi,
// drawn 1 : 1 at (x, y).
void PrintPict(
    QPainter& canvas, int32_t x, int32_t y, int32_t height, int32_t width, int32_t firstRow, TRSBitmap& bitmap);

// TRSBitmap.RenderToCanvas: the bitmap drawn into (x, y, width, height),
// resampled with filter, gamma-corrected (gamma > 0 and not 1), blended over
// background where its alpha plane is not opaque (in a copy: the bitmap itself
// never changes), fitted into the rectangle keeping its aspect ratio with fit.
void RSRenderToCanvas(TRSBitmap& bitmap, QPainter& canvas, int32_t x, int32_t y, int32_t width, int32_t height,
    TResampleFilter filter = rfFastLinear, double gamma = 1.0, TColor background = clWhite, bool fit = false);
