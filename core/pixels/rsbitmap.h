// The pixel container of the library: TRSBitmap with its eleven pixel formats,
// storage in memory, in a temporary file or in a platform-bitmap buffer, an
// optional 8-bit alpha plane, conversions between the formats and the
// whole-image operations; and its small relatives TRSBaseBitmap and
// TRSWorkBitmap.
#pragma once

#include "core/base/rsdefs.h"
#include "core/base/rsnumeric.h"
#include "core/base/rsvalueptr.h"
#include "core/stream/rsfilebuffer.h"
#include "core/pixels/rsicc.h"
#include "core/pixels/rsmask.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class TRSMask;
class TIOParams;
class TRSBitmap;
class TRSStream;
class TRastrumIO;
class TRSSubBitmap;

// ---------------------------------------------------------------------------
// Pixel-format tables

constexpr int32_t RSPixelFormatCount = 11;
// Bits per pixel and channels per pixel, indexed by the format code.
inline constexpr int32_t RSBitCountTable[RSPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int32_t RSChannelCountTable[RSPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

constexpr bool RSIsValidPixelFormat(int32_t code)
{
    return code >= 0 && code < RSPixelFormatCount;
}
constexpr int32_t RSPixelFormatBitCount(TRSPixelFormat f)
{
    return RSIsValidPixelFormat(f) ? RSBitCountTable[f] : 0;
}
constexpr int32_t RSPixelFormatChannelCount(TRSPixelFormat f)
{
    return RSIsValidPixelFormat(f) ? RSChannelCountTable[f] : 0;
}
// The name of a format ("rs24RGB"), "" for unknown codes.
const char* RSPixelFormatName(TRSPixelFormat f);

// Row length in bytes of width pixels of bitCount bits with rows aligned to
// alignment bits (a positive multiple of 8); -1 when it overflows.
int64_t RSRowLen(int64_t width, int32_t bitCount, int32_t alignment = 32);

// Gray of an 8-bit colour by the global weights: (wr*R + wg*G + wb*B) div 100, clamped.
uint8_t RSGray(uint8_t r, uint8_t g, uint8_t b);
inline uint8_t RSGray(TRGB c)
{
    return RSGray(c.r, c.g, c.b);
}

// The colour rules of the conversions, also used by rendering and codecs.
// rsCMYK bytes (255 minus ink) -> RGB, and back; managed by the built-in
// profiles when UseCMYKProfiles is on and colour management is available.
TRGB RSCMYKToRGB(const uint8_t* cmyk);
void RSRGBToCMYK(TRGB c, uint8_t* cmyk);
// Row forms of the same (count pixels; RGB rows in rs24RGB order).
void RSCMYKRowToRGB(const uint8_t* cmyk, TRGB* rgb, int32_t count);
void RSRGBRowToCMYK(const TRGB* rgb, uint8_t* cmyk, int32_t count);
// The unmanaged rules.
TRGB RSCMYKToRGBPlain(const uint8_t* cmyk);
void RSRGBToCMYKPlain(TRGB c, uint8_t* cmyk);
// sRGB <-> CIE L*a*b* (L byte 0..255 for 0..100, a and b signed bytes).
void RSRGBToLab(TRGB c, uint8_t* lab);
TRGB RSLabToRGB(const uint8_t* lab);
void RSRGBRowToLab(const TRGB* rgb, uint8_t* lab, int32_t count);
void RSLabRowToRGB(const uint8_t* lab, TRGB* rgb, int32_t count);
// The window rule: maps v through the window [vmin, vmax] to 0..255.
uint8_t RSWindowValue(double v, double vmin, double vmax);
// float -> integer with clamping (NaN gives 0): Trunc(v * scale) in 0..max.
inline uint8_t RSFloatToByte(float v)
{
    return RSTruncSat<uint8_t>(double(v) * 255.0);
}
inline uint16_t RSFloatToWord(float v)
{
    return RSTruncSat<uint16_t>(double(v) * 65535.0);
}

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8].
extern const uint8_t RSBayer8[8][8];

// ---------------------------------------------------------------------------

enum TRSLocation : uint8_t {
    rsMemory = 0,
    rsFile = 1,
    rsTBitmap = 2,
};

// Supplies the rows of a virtual bitmap.
class TRSVirtualBitmapProvider {
public:
    virtual ~TRSVirtualBitmapProvider() = default;
    // Address of row y of bitmap.
    virtual uint8_t* Row(TRSBitmap& bitmap, int32_t y) = 0;
    // Address of count pixels of row y from column x.
    virtual uint8_t* Pixels(TRSBitmap& bitmap, int32_t y, int32_t x, int32_t count) = 0;
};

// Per-pixel callback of a virtual bitmap: fills (write false) or takes
// (write true) the pixel at (x, y) in the bitmap's format.
using TRSVirtualPixelEvent = std::function<void(TRSBitmap& bitmap, int32_t x, int32_t y, uint8_t* pixel, bool write)>;

// Something the gui side keeps on a bitmap (its cached drawing canvas).
class TRSBitmapAttachment {
public:
    virtual ~TRSBitmapAttachment() = default;
};

// ---------------------------------------------------------------------------

class TRSBaseBitmap {
public:
    virtual ~TRSBaseBitmap() = default;

    // Tells file storage whether fetched rows are read and written back.
    TRSAccessMode Access() const { return FAccess; }
    void SetAccess(TRSAccessMode access) { FAccess = access; }

    virtual uint8_t* ScanLine(int32_t row) = 0;
    const uint8_t* ScanLine(int32_t row) const { return const_cast<TRSBaseBitmap*>(this)->ScanLine(row); }
    virtual int32_t BitCount() const = 0;
    virtual int32_t Height() const = 0;
    virtual int32_t Width() const = 0;
    // Size changes keep the overlapping pixels; false when the storage could
    // not be had (the picture is then unchanged).
    virtual bool SetWidth(int32_t width) = 0;
    virtual bool SetHeight(int32_t height) = 0;
    virtual TRSPixelFormat PixelFormat() const = 0;
    virtual int64_t RowLen() const = 0;
    virtual TRGB* PalettePtr() = 0;
    virtual TRGB PaletteEntry(int32_t index) const = 0;
    virtual void SetPaletteEntry(int32_t index, TRGB color) = 0;
    virtual int32_t PaletteLength() const = 0;
    virtual int32_t PaletteUsed() const = 0;
    virtual void SetPaletteUsed(int32_t value) = 0;
    virtual bool Allocate(int32_t width, int32_t height, TRSPixelFormat format) = 0;
    // rs24RGB filled with color; an alpha below 255 creates and fills the alpha plane.
    virtual bool AllocateAndFill(int32_t width, int32_t height, TColor color, int32_t alpha) = 0;
    // Copies a TRSBitmap or a TRSDibbitmap; any other non-null source raises
    // "Unknown source type".
    virtual void Assign(const TRSBaseBitmap* source) = 0;
    virtual void AssignImage(const TRSBaseBitmap& source) = 0;
    virtual void CopyPaletteTo(TRSBaseBitmap& destination) const = 0;

protected:
    TRSAccessMode FAccess = rsaReadWrite;
};

// ---------------------------------------------------------------------------

class TRSBitmap : public TRSBaseBitmap {
public:
    using TRSBaseBitmap::ScanLine;

    TRSBitmap();
    TRSBitmap(int32_t width, int32_t height, TRSPixelFormat format);
    TRSBitmap(int32_t width, int32_t height, TColor color, int32_t alpha);
    // Copy of the inclusive rectangle (left, top, right, bottom) of source, in its format.
    TRSBitmap(const TRSBitmap& source, int32_t left, int32_t top, int32_t right, int32_t bottom);
    TRSBitmap(const TRSBitmap& source); // Assign
    TRSBitmap& operator=(const TRSBitmap& source);
    TRSBitmap(TRSBitmap&& source) noexcept; // ownership move
    TRSBitmap& operator=(TRSBitmap&& source) noexcept;
    ~TRSBitmap() override;

    // --- geometry and format
    int32_t Width() const override { return FWidth; }
    int32_t Height() const override { return FHeight; }
    int32_t BitCount() const override { return FBitCount; }
    int32_t ChannelCount() const { return FChannelCount; }
    int64_t RowLen() const override { return FRowLen; }
    TRSPixelFormat PixelFormat() const override { return FFormat; }
    bool SetWidth(int32_t width) override;
    bool SetHeight(int32_t height) override;
    // Both at once, keeping the overlapping pixels; the alpha plane follows.
    bool SetSize(int32_t width, int32_t height);
    // Converts the pixels (ConvertTo).
    bool SetPixelFormat(TRSPixelFormat format) { return ConvertTo(format); }
    // Converts the pixels to format. False when the new storage could not be
    // had or the storage cannot hold the format; the picture is then unchanged.
    bool ConvertTo(TRSPixelFormat format);
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0 || FRowLen == 0 || FBitCount == 0; }
    // Pixel bytes (Height x RowLen).
    int64_t ImageSize() const { return int64_t(FHeight) * FRowLen; }

    bool Allocate(int32_t width, int32_t height, TRSPixelFormat format) override;
    bool AllocateAndFill(int32_t width, int32_t height, TColor color, int32_t alpha) override;
    // Frees the pixels and the alpha plane: width and height become 0.
    void FreeImage();

    // Row alignment in bits: a positive multiple of 8 (default 32). Setting it
    // re-lays the rows keeping the pixels; other values are refused (false).
    int32_t RowAlignment() const { return FRowAlignment; }
    bool SetRowAlignment(int32_t bits);

    // Storage: rsFile is also the automatic choice of a new bitmap. Setting it
    // moves the pixels, keeping palette and alpha plane; false when the new
    // storage could not be had (or cannot hold the format), the pixels stay.
    TRSLocation Location() const { return FLocation; }
    bool SetLocation(TRSLocation location);
    int64_t MemoryLimit() const { return FMemoryLimit; }
    void SetMemoryLimit(int64_t limit) { FMemoryLimit = limit; }
    // 0 the ordinary heap, 1 zero-filled blocks, 2 automatic (default). Kept
    // for callers; on this platform every mode gets zeroed memory.
    uint8_t MemoryAllocator() const { return FMemoryAllocator; }
    void SetMemoryAllocator(uint8_t mode) { FMemoryAllocator = mode; }
    // True when memory storage is split into segments.
    bool IsSegmented() const { return !FSegments.empty(); }
    // When every row lies in one block (memory or platform storage, not
    // segmented): the address of row 0 and the signed distance from a row to
    // the next (negative with FlipRows). False otherwise.
    bool ContiguousRows(uint8_t** firstRow, int64_t* stride);
    // The temporary file of file storage ("" otherwise).
    std::string TempFileName() const;

    bool FlipRows() const { return FFlipRows; }
    void SetFlipRows(bool value) { FFlipRows = value; }
    bool Full() const { return FFull; }
    void SetFull(bool value) { FFull = value; }
    bool IsAlpha() const { return FIsAlpha; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    // Sets Modified and fires OnChange.
    void Changed();

    // 0 ordered dither, 1 mean threshold (default).
    uint8_t BlackWhiteMethod() const { return FBlackWhiteMethod; }
    void SetBlackWhiteMethod(uint8_t method) { FBlackWhiteMethod = method; }

    // --- display adjustments (applied by rendering)
    double ValueRangeMin() const { return FValueRangeMin; }
    void SetValueRangeMin(double v) { FValueRangeMin = v; }
    double ValueRangeMax() const { return FValueRangeMax; }
    void SetValueRangeMax(double v) { FValueRangeMax = v; }
    int32_t ChannelOffset(int32_t index) const { return index >= 0 && index < 4 ? FChannelOffset[index] : 0; }
    void SetChannelOffset(int32_t index, int32_t value)
    {
        if (index >= 0 && index < 4) FChannelOffset[index] = value;
    }
    bool EnableChannelOffset() const { return FEnableChannelOffset; }
    void SetEnableChannelOffset(bool value) { FEnableChannelOffset = value; }
    int32_t Contrast() const { return FContrast; }
    void SetContrast(int32_t value) { FContrast = value; }
    // Empty or exactly 256 entries; other lengths raise std::runtime_error
    // "Color map must have 256 entries".
    const TRSArrayOfTRGB& ColorMap() const { return FColorMap; }
    void SetColorMap(const TRSArrayOfTRGB& map);

    // --- colour profiles
    TRSICC& InputICCProfile() { return FInputProfile; }
    const TRSICC& InputICCProfile() const { return FInputProfile; }
    TRSICC& DisplayICCProfile() { return FDisplayProfile; }
    const TRSICC& DisplayICCProfile() const { return FDisplayProfile; }

    // --- last load
    const std::string& LastFileName() const { return FLastFileName; }
    void SetLastFileName(const std::string& name) { FLastFileName = name; }
    int32_t LastFileType() const { return FLastFileType; }
    void SetLastFileType(int32_t type) { FLastFileType = type; }

    // --- rows and pixels
    // Address of row y. In file storage it stays valid until the next ScanLine.
    uint8_t* ScanLine(int32_t row) override;
    // An address that stays valid until ScanLineUnlock(row).
    uint8_t* ScanLineLock(int32_t row);
    void ScanLineUnlock(int32_t row);
    // Row address + column * (BitCount div 8); a virtual bitmap fills a scratch
    // buffer with count pixels from column.
    uint8_t* PixelPtr(int32_t row, int32_t column, int32_t count = 1);
    // The pixel as a colour (see the per-format rules), black out of range.
    TRGB Pixels(int32_t x, int32_t y) const;
    // Stores the colour converted to the pixel format.
    void SetPixels(int32_t x, int32_t y, TRGB color);
    void SetPixelColor(int32_t x, int32_t y, TColor color) { SetPixels(x, y, RSColorToTRGB(color)); }
    // Typed accessors (no format check beyond the sample size).
    uint8_t PixelsByte(int32_t x, int32_t y) const;
    void SetPixelsByte(int32_t x, int32_t y, uint8_t value);
    uint16_t PixelsWord(int32_t x, int32_t y) const;
    void SetPixelsWord(int32_t x, int32_t y, uint16_t value);
    float PixelsFloat(int32_t x, int32_t y) const;
    void SetPixelsFloat(int32_t x, int32_t y, float value);
    uint32_t Pixels32(int32_t x, int32_t y) const;
    void SetPixels32(int32_t x, int32_t y, uint32_t value);
    TRGB PixelsRGB(int32_t x, int32_t y) const;
    void SetPixelsRGB(int32_t x, int32_t y, TRGB value);
    // The bit of an rs1g pixel.
    bool PixelsBit(int32_t x, int32_t y) const;
    void SetPixelsBit(int32_t x, int32_t y, bool value);

    // --- palette
    TRSArrayOfTRGB& Palette() { return FPalette; }
    const TRSArrayOfTRGB& Palette() const { return FPalette; }
    void SetPalette(const TRSArrayOfTRGB& palette) { FPalette = palette; }
    TRGB* PalettePtr() override { return FPalette.data(); }
    TRGB PaletteEntry(int32_t index) const override;
    void SetPaletteEntry(int32_t index, TRGB color) override;
    int32_t PaletteLength() const override { return int32_t(FPalette.size()); }
    int32_t PaletteUsed() const override { return FPaletteUsed; }
    void SetPaletteUsed(int32_t value) override { FPaletteUsed = value; }
    void CopyPaletteTo(TRSBaseBitmap& destination) const override;
    // Sets the palette to the 256-entry gray ramp.
    void SetGrayPalette();

    // --- alpha plane (rs8g, same size, 255 opaque)
    // The plane, created (filled with 255) on first use. Null on an alpha plane itself.
    TRSBitmap* AlphaChannel();
    // The plane if it exists.
    TRSBitmap* ExistingAlphaChannel() const { return FAlpha.get(); }
    // With dropIfOpaque, a plane whose samples are all 255 is freed first.
    bool HasAlphaChannel(bool dropIfOpaque = false);
    // With merge and rs24RGB, blends the pixels over background first.
    void RemoveAlphaChannel(bool merge = false, TColor background = clWhite);
    // Takes plane as the alpha plane (converted to rs8g and scaled to this
    // size when it differs). A null plane removes it.
    void ReplaceAlphaChannel(std::unique_ptr<TRSBitmap> plane);
    // Hands the plane to the caller (creating it first with create).
    std::unique_ptr<TRSBitmap> DetachAlphaChannel(bool create = false);
    // Scales the plane to the image size (bicubic when smooth); creates it if missing.
    void ResizeAlphaChannel(bool smooth);
    // toPlane: the fourth bytes of rs32RGB go into the plane (and with
    // changeFormat the image becomes rs24RGB); otherwise the plane goes into the
    // fourth bytes (with changeFormat the image first becomes rs32RGB).
    void SyncAlphaFrom32(bool toPlane, bool changeFormat);
    // Samples below threshold become 255, every other v becomes 255 - v.
    // Raises "Invalid Alpha channel" without an rs8g plane.
    void AlphaThreshold(int32_t threshold);

    // --- copying and transfer
    void Assign(const TRSBaseBitmap* source) override;
    // Pixels, size, format, row alignment, FlipRows, Full, palette, alpha plane,
    // input profile, display adjustments and colour map; with attributes also the
    // attached TIOParams.
    // False when the storage could not be had (the bitmap is then empty).
    bool Assign(const TRSBitmap& source, bool attributes = false);
    // Pixels, size, format, palette and input profile; the alpha plane stays.
    void AssignImage(const TRSBaseBitmap& source) override;
    // Copies a rectangle clipped to both bitmaps.
    static void CopyRect(TRSBitmap& source, TRSBitmap& destination, int32_t sourceX, int32_t sourceY, int32_t width,
        int32_t height, int32_t destX, int32_t destY, bool withAlpha = false);
    // Moves all storage, palette and alpha plane into destination (which frees
    // its own first); this bitmap is left empty.
    void MoveTo(TRSBitmap& destination);
    // Pushes the image onto the state stack (a copy stays); Pop moves it back.
    void PushState();
    bool PopState();
    int32_t StateCount() const { return int32_t(FStates.size()); }
    // Wraps an external block of rows (RowLen by RowAlignment) without copying;
    // it is never freed by the bitmap. flipRows: the block is stored bottom-up
    // relative to memory order.
    // platform: the block belongs to a platform image (Location becomes rsTBitmap).
    void AttachMemory(
        void* data, int32_t width, int32_t height, TRSPixelFormat format, bool flipRows, bool platform = false);
    bool IsMemoryExternal() const { return FMemoryExternal; }

    // --- whole-image operations
    // rs1g: non-zero sets all bits; rs8p/rs8g byte; rs16g word; rs24RGB,
    // rs32RGB, rsCMYK, rsRGB48, rsCIELab a platform colour; rs32f the value.
    void Fill(double value);
    // Keeps the inclusive rectangle; outside parts get fill unless clNone.
    bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom, TColor fill = clNone);
    // Canvas size change without scaling; alignment 0 left/top, 1 centre, 2 right/bottom.
    bool Resize(
        int32_t newWidth, int32_t newHeight, TColor fill, int32_t alpha, int32_t hAlign = 0, int32_t vAlign = 0);
    bool IsAllWhite();
    bool IsAllBlack();
    // All bytes equal to the first one.
    bool IsUniform();
    // Every |r - b| and |b - g| <= tolerance (rs8p over the palette); gray formats are gray.
    bool IsGrayScale(int32_t tolerance = 0);

    // --- mirroring and turning (rsbitmapgeom.cpp); the alpha plane follows
    enum TRSFlipDirection : uint8_t {
        fdHorizontal = 0, // left and right swap
        fdVertical = 1, // top and bottom swap
    };
    void Flip(TRSFlipDirection direction);
    // Turns the picture counter-clockwise by angle degrees (negative: clockwise).
    // Multiples of 90 move the pixels exactly. Other angles resample onto a
    // canvas that holds the whole turned picture; quality is a TRSAntialiasMode
    // (0 nearest, 1 and 2 bilinear, 3 bicubic; rs1g and rs8p are always taken
    // nearest) and background fills the uncovered corners, clNone leaving them
    // transparent in the alpha plane. False when the new storage could not be
    // had; the picture is then unchanged.
    bool Rotate(double angle, uint8_t quality = 2, TColor background = clWhite);

    // --- copies through a selection mask (see core/rsmask.h)
    // The selected part of this bitmap into destination, box-sized.
    void CopySelection(TRSBitmap& destination, TRSMask& mask) { RSCopySelection(*this, destination, mask); }
    // This box-sized bitmap through the mask into the full-size destination.
    void PasteThrough(TRSBitmap& destination, TRSMask& mask) { RSPasteThrough(*this, destination, mask); }
    // This bitmap becomes the mask's picture (filled with 255 without a mask).
    void MaskToBitmap(const TRSMask* mask) { RSMaskToBitmap(*this, mask); }
    // The picture of bitmap as a mask.
    static void BitmapToMask(TRSBitmap& bitmap, TRSMask& mask) { RSBitmapToMask(bitmap, mask); }

    // Readies the pixels for a platform canvas: an rsNull bitmap becomes
    // rs24RGB, then the pixels move to rsTBitmap. False when that failed.
    bool PrepareCanvas();
    // The gui side's cached canvas (owned by the bitmap).
    TRSBitmapAttachment* CanvasAttachment() const { return FCanvas.get(); }
    void SetCanvasAttachment(std::unique_ptr<TRSBitmapAttachment> canvas);

    // --- attached objects
    TRSMask* Mask() const { return FMask.get(); }
    template <class M>
    void SetMask(std::unique_ptr<M> mask)
    {
        FMask.reset(std::move(mask));
    }
    void ClearMask() { FMask.reset(); }
    TIOParams* IOParams() const { return FIoParams.get(); }
    // The attached parameters, created (owned by this bitmap) on first use.
    TIOParams& EnableIOParams();
    template <class P>
    void SetIOParams(std::unique_ptr<P> params)
    {
        FIoParams.reset(std::move(params));
    }
    void ClearIOParams() { FIoParams.reset(); }
    // Hint for the platform imaging codecs: favour speed over quality.
    bool FastLoading() const { return FFastLoading; }
    void SetFastLoading(bool value) { FFastLoading = value; }
    // The view that owns this bitmap (not owned).
    void* OwnerView() const { return FOwnerView; }
    void SetOwnerView(void* view) { FOwnerView = view; }

    // --- virtual bitmaps: only record size and format; rows come from the provider or callback
    void SetVirtual(int32_t width, int32_t height, TRSPixelFormat format, TRSVirtualBitmapProvider* provider,
        TRSVirtualPixelEvent onPixel = nullptr);
    bool IsVirtual() const { return FVirtual; }
    TRSVirtualBitmapProvider* VirtualProvider() const { return FProvider; }
    const TRSVirtualPixelEvent& VirtualPixelEvent() const { return FOnVirtualPixel; }

    // --- loading and saving through a temporary TRastrumIO on this bitmap.
    // params (optional) is copied in and back. True unless the I/O reports an
    // abort. fileType 0: from the name (files) or detected (streams).
    bool LoadFromFile(const std::string& fileName, TIOParams* params = nullptr);
    bool LoadFromStream(TRSStream& stream, int32_t fileType = 0, TIOParams* params = nullptr);
    bool LoadFromBuffer(const void* data, int64_t size, int32_t fileType = 0, TIOParams* params = nullptr);
    bool SaveToFile(const std::string& fileName, TIOParams* params = nullptr, int32_t fileType = 0);
    bool SaveToStream(TRSStream& stream, int32_t fileType, TIOParams* params = nullptr);

    // --- the raw stream block "TRSBITMAPRAW" (rsbitmapblock.cpp): every pixel
    // format with its palette, alpha plane and display attributes, exactly.
    // Bytes of the block this bitmap writes.
    int64_t RawBlockSize() const;
    // Writes the block at the stream position. With preallocate a stream that
    // is shorter is first grown to hold the rows (errors of that are ignored).
    void SaveRawToStream(TRSStream& stream, bool preallocate = false);
    // Writes the block into size bytes at data; false (nothing written) when
    // it needs more.
    bool SaveRawToMemory(void* data, int64_t size);
    // Reads a block: false, the bitmap unchanged, for another magic (the
    // position has then moved by 12) or a negative version. Damaged content
    // raises ERSException and also leaves the bitmap unchanged. limit: the
    // bytes the block may take from the position (-1: what the stream holds).
    bool LoadRawFromStream(TRSStream& stream, int64_t limit = -1);
    bool LoadRawFromMemory(const void* data, int64_t size);
    // The block under storage code -1 (through zlib at the default level)
    // or -2 (plain); LoadRawStored reads a block of length bytes so stored
    // and leaves the stream after them.
    void SaveRawStored(TRSStream& stream, int32_t code);
    bool LoadRawStored(TRSStream& stream, int32_t code, int64_t length);
    // A picture stored under a storage code: -1 the block through zlib, -2 the
    // plain block, any other value an image file of that file-type id through
    // the codec table (bits and samples of params set from the pixel format).
    void SaveToStreamStored(TRSStream& stream, int32_t code, TIOParams* params = nullptr);
    // Reads length bytes stored under code (-1 and -2 raise for a damaged
    // block; a file that does not load gives false). The bitmap changes only
    // on success; the stream is left after the length bytes.
    bool LoadFromStreamStored(TRSStream& stream, int32_t code, int64_t length, TIOParams* params = nullptr);

    // --- events
    std::function<void(TRSBitmap& sender)> OnChange;
    std::function<void(TRSBitmap& sender, int32_t percent)> OnProgress;

    // Why the last Allocate failed ("" when it did not, or for lack of storage).
    const std::string& LastAllocationError() const { return FLastAllocationError; }

    // Test hook: makes the next n storage allocations fail (memory and file alike).
    static void FailNextAllocations(int32_t n);

private:
    struct Fetched {
        int32_t row;
        uint8_t* buffer;
    };

    void Init();
    bool LayOut();
    bool AllocMemory(int64_t size);
    bool AllocSegments();
    bool AllocFile(int64_t size);
    void FreeStorage();
    void ReleaseFetched();
    uint8_t* RowAddress(int32_t y);
    void CopyRowsFrom(TRSBitmap& source);
    bool Reallocate(int32_t width, int32_t height, TRSPixelFormat format, int32_t alignment, TRSLocation location,
        bool keepOverlap);
    void MoveStorageTo(TRSBitmap& destination);
    void RestoreFrom(TRSBitmap& saved);
    void AssignGeneric(const TRSBaseBitmap& source);
    void PrepareIO(TRastrumIO& io, TIOParams* params, bool load, int32_t saveType = 0);
    void FinishIO(TRastrumIO& io, TIOParams* params);
    bool RebuildCanvas(int32_t newWidth, int32_t newHeight, int32_t offsetX, int32_t offsetY, TColor fill,
        int32_t alphaFill, bool forceAlpha);
    std::unique_ptr<TRSBitmap> NewAlphaPlane(int32_t width, int32_t height);

    // storage
    std::unique_ptr<TRSFileBuffer> FFileBuffer = std::make_unique<TRSFileBuffer>();
    uint8_t* FFileRow = nullptr;
    int32_t FFileRowIndex = -1;
    std::vector<Fetched> FLocked;
    uint8_t* FRawBlock = nullptr;
    uint8_t* FData = nullptr;
    std::vector<uint8_t*> FSegments;
    int32_t FRowsPerSegment = 0;

    TRSArrayOfTRGB FPalette;
    int32_t FPaletteUsed = 256;
    std::unique_ptr<TRSBitmap> FAlpha;

    bool FFlipRows = false;
    std::string FLastFileName;
    int32_t FLastFileType = 0;
    int32_t FWidth = 0, FHeight = 0, FBitCount = 0, FChannelCount = 0;
    int64_t FRowLen = 0;
    TRSPixelFormat FFormat = rsNull;
    bool FIsAlpha = false;
    TRSLocation FLocation = rsFile;
    bool FFull = false;
    bool FMemoryExternal = false;
    bool FNeedRealloc = true;
    int64_t FMemoryLimit = 0;
    uint8_t FBlackWhiteMethod = 1;
    TRSICC FInputProfile;
    TRSICC FDisplayProfile;
    double FValueRangeMin = 0, FValueRangeMax = 0;
    int32_t FChannelOffset[4] = {0, 0, 0, 0};
    bool FEnableChannelOffset = false;
    int32_t FContrast = 0;
    TRSValuePtr<TRSMask> FMask;
    TRSArrayOfTRGB FColorMap;
    int32_t FRowAlignment = 32;
    uint8_t FMemoryAllocator = 2;
    std::unique_ptr<TRSBitmapAttachment> FCanvas;
    bool FModified = false;
    std::string FLastAllocationError;

    bool FVirtual = false;
    TRSVirtualBitmapProvider* FProvider = nullptr;
    TRSVirtualPixelEvent FOnVirtualPixel;
    std::vector<uint8_t> FVirtualRow;

    std::vector<std::unique_ptr<TRSBitmap>> FStates;
    void* FOwnerView = nullptr;
    bool FFastLoading = false;
    TRSValuePtr<TIOParams> FIoParams;

    std::vector<TRSSubBitmap*> FSubBitmaps;
    friend class TRSSubBitmap;
};

// ---------------------------------------------------------------------------

// A copy of a rectangle of a bitmap to draw on, written back into the parent
// when it goes (or on WriteBack). With alpha drawing the copy is an rs32RGB
// bitmap filled with 0 whose fourth byte is the drawn coverage, and writing
// back blends it over the parent. A parent destroyed first is let go.
class TRSSubBitmap {
public:
    // The inclusive rectangle (left, top, right, bottom) of parent.
    TRSSubBitmap(
        TRSBitmap& parent, int32_t left, int32_t top, int32_t right, int32_t bottom, bool alphaDrawing = false);
    ~TRSSubBitmap();
    TRSSubBitmap(const TRSSubBitmap&) = delete;
    TRSSubBitmap& operator=(const TRSSubBitmap&) = delete;

    TRSBitmap& Bitmap() { return FBitmap; }
    TRSBitmap* Parent() const { return FParent; }
    int32_t Left() const { return FLeft; }
    int32_t Top() const { return FTop; }
    bool AlphaDrawing() const { return FAlpha; }
    // Writes the rectangle back now (once); later calls and the destructor do nothing.
    void WriteBack();
    // Drops the copy without writing it back.
    void Discard();

private:
    friend class TRSBitmap;
    TRSBitmap* FParent;
    TRSBitmap FBitmap;
    int32_t FLeft, FTop;
    bool FAlpha;
    bool FDone = false;
};

// ---------------------------------------------------------------------------

// A filter's scratch buffer: rows 32-bit aligned, one contiguous block (rows
// bottom-up) or, when that cannot be had, segments (rows top-down within them).
// Raises std::bad_alloc when neither can be had.
class TRSWorkBitmap {
public:
    TRSWorkBitmap() = default;
    TRSWorkBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) { Allocate(width, height, bitsPerPixel); }
    ~TRSWorkBitmap() { Free(); }
    TRSWorkBitmap(const TRSWorkBitmap&) = delete;
    TRSWorkBitmap& operator=(const TRSWorkBitmap&) = delete;

    void Allocate(int32_t width, int32_t height, int32_t bitsPerPixel);
    void Free();
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    int32_t BitsPerPixel() const { return FBpp; }
    int64_t RowLen() const { return FRowLen; }
    bool IsSegmented() const { return !FSegments.empty(); }

    uint8_t* Row(int32_t y) const;
    uint8_t* BytePtr(int32_t x, int32_t y) const { return Row(y) + int64_t(x) * (FBpp / 8); }
    float* FloatPtr(int32_t x, int32_t y) const { return reinterpret_cast<float*>(Row(y) + 4 * int64_t(x)); }

    // Test hook: the contiguous block fails, forcing segments.
    static void ForceSegmentsForTesting(bool on);

private:
    int32_t FWidth = 0, FHeight = 0, FBpp = 0;
    int64_t FRowLen = 0;
    uint8_t* FBlock = nullptr;
    std::vector<uint8_t*> FSegments;
    int32_t FRowsPerSegment = 0;
};
