// Pixel work of the view's paint and fill tools on a picture, without a
// window: strokes of a round brush (painting a colour, cloning from an offset,
// softening) and flood fills of a colour or an alpha value.
//
// Both work on 24-bit pictures: a picture in another pixel format is turned
// into rs24RGB when the work starts (its alpha plane is kept).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/rsdefs.h"

class TRSBitmap;

// Which picture pixels may change (picture coordinates); empty allows all.
using TRSPixelFilter = std::function<bool(int32_t x, int32_t y)>;

enum TRSStrokeKind : uint8_t {
    rsskPaint = 0, // the brush colour
    rsskClone, // the picture's own pixels from an offset
    rsskSoften, // the mean of the pixels around
};

struct TRSPaintBrush {
    double Width = 10; // diameter in picture pixels
    double Opacity = 1; // 0 .. 1
    TColor Color = clBlack; // painting
    int32_t CloneDX = 0, CloneDY = 0; // cloning: the source pixel lies this far from the painted one
    int32_t SoftenRadius = 2; // softening: a pixel takes the mean of the (2r + 1) x (2r + 1) square around it
};

// One stroke of a round brush on a picture.
//
// The picture is read as it was when the stroke began, so a clone never
// copies its own paint and a softened pixel is not softened again. Each
// pixel keeps the largest coverage the stroke gave it: dabs of one stroke
// that overlap do not build up its opacity. Coverage is r + 0.5 - d for a
// pixel whose centre lies d from the stroke's centre line (r the radius),
// clamped to 0 .. 1: the edge is antialiased over one pixel. The brush is
// laid over the pixel ("over" compositing), its colour weighted by its alpha
// where the picture has an alpha plane.
//
// Only the rows a stroke touches are kept for Cancel, so a short stroke on a
// large picture holds little memory.
class TRSStroke {
public:
    TRSStroke();
    ~TRSStroke();
    TRSStroke(const TRSStroke&) = delete;
    TRSStroke& operator=(const TRSStroke&) = delete;

    // Starts on picture; false (nothing started) for an empty picture or one
    // that could not be made 24-bit.
    bool Begin(TRSBitmap& picture, TRSStrokeKind kind, const TRSPaintBrush& brush, TRSPixelFilter allowed = {});
    bool Active() const { return FPicture != nullptr; }
    TRSStrokeKind Kind() const { return FKind; }
    // Paints from a to b (picture pixels; one dab when they are equal). The
    // rectangle of picture pixels that changed (empty when none).
    TRSRect Segment(TRSDPoint a, TRSDPoint b);
    // Every pixel the stroke changed so far lies in this rectangle.
    TRSRect Changed() const { return FChanged; }
    // Keeps the paint.
    void End();
    // Puts every touched pixel back as it was when the stroke began.
    void Cancel();

private:
    struct TRow;
    TRow& Touch(int32_t y);
    // The picture's colour and alpha before the stroke.
    void Original(int32_t x, int32_t y, TRGB& c, uint8_t& a) const;
    bool Source(int32_t x, int32_t y, TRGB& c, uint8_t& a) const;

    TRSBitmap* FPicture = nullptr;
    TRSBitmap* FAlpha = nullptr;
    TRSStrokeKind FKind = rsskPaint;
    TRSPaintBrush FBrush;
    TRSPixelFilter FAllowed;
    std::vector<std::unique_ptr<TRow>> FRows;
    TRSRect FChanged{0, 0, 0, 0};
};

// Fills the region the magic wand would select at (x, y) (the 4-connected
// pixels within tolerance of that pixel's colour, view/rsregionselect.h)
// with color, opaque where the picture has an alpha plane. The number of
// pixels filled; 0 for a point outside the picture.
int64_t RSFloodFill(
    TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, TColor color, const TRSPixelFilter& allowed = {});
// The same region takes the alpha value (an alpha plane is made when the
// picture has none).
int64_t RSFloodFillAlpha(
    TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, uint8_t alpha, const TRSPixelFilter& allowed = {});
