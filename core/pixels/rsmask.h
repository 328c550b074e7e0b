// The selection mask: which pixels of an image are selected, one bit or one
// byte per pixel, with a bounding box of the selected pixels.
#pragma once

#include "core/base/rsdefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TRSBitmap;

// An x value of this size in a point list ends a polygon.
constexpr int32_t RSPolygonSeparator = 1048575;

// Plots one outline pixel at a canvas position in a colour.
using TRSOutlinePlotter = std::function<void(int32_t x, int32_t y, TColor color)>;
// The address of row y (top row 0) of a picture of 24-bit pixels (blue, green, red).
using TRSRowAccess = std::function<uint8_t*(int32_t y)>;

class TRSMask {
public:
    static constexpr int32_t EmptyBox = 2147483647;

    TRSMask() = default;
    TRSMask(const TRSMask& other) { Assign(other); }
    TRSMask& operator=(const TRSMask& other)
    {
        Assign(other);
        return *this;
    }

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    int32_t BitsPerPixel() const { return FBpp; }
    // Bytes per row: ((Width x BitsPerPixel + 31) div 32) x 4.
    int64_t RowLen() const { return FRowLen; }

    // The inclusive bounding box; empty is X1 = Y1 = 2147483647, X2 = Y2 = 0.
    int32_t X1() const { return FX1; }
    int32_t Y1() const { return FY1; }
    int32_t X2() const { return FX2; }
    int32_t Y2() const { return FY2; }
    // Sets the box (clamped to the mask); x1 > x2 or y1 > y2 empties it.
    void SetBoundingBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void EmptyBoundingBox();
    // True only when every pixel is known to be fully selected.
    bool Full() const { return FFull; }

    // Frees everything and sets size and depth (1 or 8). With resetBox the box
    // is emptied; without it the box is kept, clamped to the new size. The
    // buffer is allocated zero-filled at its first use.
    void Allocate(int32_t width, int32_t height, bool resetBox = true, int32_t bitsPerPixel = 1);
    // Keeps the content anchored at the top-left corner; new area unselected.
    void Resize(int32_t width, int32_t height);
    void Assign(const TRSMask& other);
    // Nearest-neighbour copy at another size.
    std::unique_ptr<TRSMask> ScaledCopy(int32_t width, int32_t height) const;
    // All pixels unselected, box emptied.
    void Clear();
    // Releases the buffer and the display cache; size 0.
    void Free();

    // Row y (top row 0); rows are stored bottom-up. Raises for a row outside
    // the mask; allocates the buffer.
    uint8_t* ScanLine(int32_t y);
    const uint8_t* ScanLine(int32_t y) const;
    uint8_t* Bits();
    bool HasBits() const { return !FBits.empty(); }
    bool IsEmpty() const { return FX1 == EmptyBox; }

    // Ignored outside the mask; a non-zero value widens the box.
    void SetPixel(int32_t x, int32_t y, int32_t value);
    // 0 outside; the byte (8-bit) or the byte masked with the pixel's bit (1-bit).
    int32_t GetPixel(int32_t x, int32_t y) const;
    bool IsPointInside(int32_t x, int32_t y) const { return HasBits() && GetPixel(x, y) != 0; }
    // Writes value over x1 .. x2 of row y (clamped into the mask) and returns the
    // count written. 1-bit: only value 1 sets bits, any other value clears. The
    // box is not changed.
    int32_t FillRow(int32_t value, int32_t x1, int32_t y, int32_t x2);
    // Every byte of the buffer becomes value; Full is value = 255. The box is
    // not changed.
    void Fill(int32_t value);

    void SyncBoundingBox();
    bool CheckFull();
    // Selected pixels become unselected, unselected ones get value.
    void Invert(int32_t value);
    // Moves the content; with clip what would leave the mask is cut away,
    // without it the offsets are reduced so the whole box stays inside.
    void Translate(int32_t dx, int32_t dy, bool clip);

    // Fills polygons separated by points whose x is RSPolygonSeparator; polygon
    // k gets values[k] when values is given (and long enough), else
    // defaultValue. Returns the CheckFull result.
    bool FillPolygons(int32_t defaultValue, const std::vector<int32_t>* values, const std::vector<TRSPoint>& points);
    bool FillPolygons(
        int32_t defaultValue, const int32_t* values, int32_t valueCount, int32_t count, const TRSPoint* points);
    // One polygon; returns the count of pixels written.
    int64_t FillPolygon(int32_t value, const TRSPoint* points, int32_t count);
    // The rectangle x1 .. x2 - 1, y1 .. y2 - 1 as the polygon of its corners.
    int64_t FillRect(int32_t value, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // The ellipse around (cx, cy) as the polygon of RSEllipsePolygon.
    int64_t FillEllipse(int32_t value, int32_t cx, int32_t cy, int32_t rx, int32_t ry);

    // Lays an 8-bit plane (rows top-down, stride bytes apart) over the mask
    // with its top-left pixel at (x, y): 1-bit masks lose the pixels where the
    // plane is 0, 8-bit masks keep the smaller byte. Then SyncBoundingBox (with
    // syncBox) and CheckFull.
    void IntersectWithPlane(const uint8_t* plane, int32_t planeWidth, int32_t planeHeight, int64_t stride, int32_t x,
        int32_t y, bool syncBox);

    // The same with a bitmap of rs8g or rs8p pixels (other formats: nothing).
    void IntersectWith(TRSBitmap& bitmap, int32_t x, int32_t y, bool syncBox);

    // Copies the source's pixels into the destination where the mask selects
    // them, over the mask's box limited to both bitmaps. A box-sized bitmap
    // holds the box only (its pixel (0, 0) is mask pixel (X1, Y1)). 1-bit masks
    // copy selected pixels unchanged; 8-bit masks move each destination pixel
    // toward the source by m / 256 (m = 255 copies exactly). With alphaToo and
    // an alpha plane on either side, CopyToAlpha follows.
    void CopyThrough(
        TRSBitmap& destination, TRSBitmap& source, bool alphaToo, bool sourceIsBoxSized, bool destinationIsBoxSized);
    // Gives the destination's alpha plane the selection over the same area:
    // the source alpha (255 without a plane) where selected (8-bit: at most m),
    // 0 elsewhere.
    void CopyToAlpha(TRSBitmap& destination, TRSBitmap& source, bool sourceIsBoxSized, bool destinationIsBoxSized);

    // The animated outline of the part of the mask under the source rectangle
    // shown at destination size dstW x dstH at (dstX, dstY): every outline pixel
    // goes to plot, in colorA where bit 2 of (x + y + phase) is set, else colorB.
    // Returns the region inside the outline's box (empty when nothing is drawn).
    TRSRect DrawOutline(const TRSOutlinePlotter& plot, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH,
        int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, TColor colorA, TColor colorB, int32_t phase);
    // Shades the unselected pixels of a 24-bit picture (bitmapWidth x
    // bitmapHeight, rows through row) where the source rectangle of the mask is
    // shown at (dstX, dstY) in dstW x dstH: opacity -1 paints a gray (97, 97, 97)
    // checkerboard, 0 .. 255 blends toward color.
    void ShadeOutside(const TRSRowAccess& row, int32_t bitmapWidth, int32_t bitmapHeight, int32_t dstX, int32_t dstY,
        TColor color, int32_t opacity, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, int32_t dstW,
        int32_t dstH);

    // The same on an rs24RGB bitmap (other formats: nothing).
    void ShadeOutside(TRSBitmap& bitmap, int32_t dstX, int32_t dstY, TColor color, int32_t opacity, int32_t srcX,
        int32_t srcY, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);

    // The display cache: the source rectangle scaled to dstW x dstH (same depth).
    const TRSMask* DisplayCache() const { return FCache.get(); }
    void FreeDisplayCache() { FCache.reset(); }

private:
    void EnsureBits();
    uint8_t* RowPtr(int32_t y) { return FBits.data() + (int64_t(FHeight) - 1 - y) * FRowLen; }
    const uint8_t* RowPtr(int32_t y) const { return FBits.data() + (int64_t(FHeight) - 1 - y) * FRowLen; }
    void WidenBox(int64_t x, int64_t y);
    void ClampBox();
    // Selected pixel test on raw rows (no bounds check).
    bool Selected(int32_t x, int32_t y) const;
    // Builds the display cache; returns false when there is nothing to show.
    bool BuildCache(int64_t srcX, int64_t srcY, int64_t srcW, int64_t srcH, int32_t dstW, int32_t dstH, int64_t& stepX,
        int64_t& stepY);

    int32_t FWidth = 0, FHeight = 0, FBpp = 1;
    int64_t FRowLen = 0;
    std::vector<uint8_t> FBits;
    int32_t FX1 = EmptyBox, FY1 = EmptyBox, FX2 = 0, FY2 = 0;
    bool FFull = false;
    std::unique_ptr<TRSMask> FCache;
};

// The polygon of an ellipse: n = max(trunc(min(rx, ry) x 2 pi), 50) points,
// point k at (round(cos(2 pi k / n) x rx + cx), round(sin(2 pi k / n) x ry + cy)),
// each clamped into clip when one is given (Right and Bottom inclusive).
std::vector<TRSPoint> RSEllipsePolygon(int32_t cx, int32_t cy, int32_t rx, int32_t ry, const TRSRect* clip = nullptr);

// Copies of bitmaps through masks.
//
// The selected part of source into destination: nothing for an empty mask;
// otherwise destination becomes the box's size in the source's format, holds
// the box of the source, and CopyThrough runs with the alpha step (so that with
// an alpha plane on either side the unselected pixels become transparent).
void RSCopySelection(TRSBitmap& source, TRSBitmap& destination, TRSMask& mask);
// The box-sized source copied through the mask into the full-size destination,
// and the alpha planes likewise when the source has one (the destination
// plane's Full flag is then cleared). Nothing for an empty mask.
void RSPasteThrough(TRSBitmap& source, TRSBitmap& destination, TRSMask& mask);
// The mask as a picture: rs1g for a 1-bit mask, rs8g for an 8-bit one (an
// alpha plane always stays rs8g, a 1-bit mask giving 0 and 255); without a mask
// the picture is filled with 255.
void RSMaskToBitmap(TRSBitmap& bitmap, const TRSMask* mask);
// A picture as a mask: rs1g gives a 1-bit mask, rs8g an 8-bit mask (Full from
// the bitmap), rs24RGB an 8-bit mask of (weighted gray) shr 2; other formats
// leave the mask unchanged. The box is then found from the pixels.
void RSBitmapToMask(TRSBitmap& bitmap, TRSMask& mask);
