// A fixed-size device-independent bitmap of 1 or 24 bits per pixel: rows
// bottom-up in memory with 32-bit alignment, the header a platform blit needs.
#pragma once

#include "core/pixels/rsbitmap.h"

// The 40-byte header of a device-independent bitmap.
struct TRSBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

class TRSDibbitmap : public TRSBaseBitmap {
public:
    using TRSBaseBitmap::ScanLine;
    TRSDibbitmap() = default;
    TRSDibbitmap(int32_t width, int32_t height, int32_t bitCount) { AllocateBits(width, height, bitCount); }
    ~TRSDibbitmap() override;
    TRSDibbitmap(const TRSDibbitmap&) = delete;
    TRSDibbitmap& operator=(const TRSDibbitmap&) = delete;

    // Lays out width x height pixels of 1 or 24 bits (others give an empty bitmap, false).
    bool AllocateBits(int32_t width, int32_t height, int32_t bitCount);
    void Free();

    uint8_t* ScanLine(int32_t row) override;
    int32_t BitCount() const override { return FBitCount; }
    int32_t Height() const override { return FHeight; }
    int32_t Width() const override { return FWidth; }
    // The size is fixed by Allocate: raises "Cannot resize TRSDibBitmap".
    bool SetWidth(int32_t width) override;
    bool SetHeight(int32_t height) override;
    TRSPixelFormat PixelFormat() const override;
    int64_t RowLen() const override { return FRowLen; }
    TRGB* PalettePtr() override { return nullptr; }
    TRGB PaletteEntry(int32_t) const override { return TRGB{}; }
    void SetPaletteEntry(int32_t, TRGB) override { }
    int32_t PaletteLength() const override { return 0; }
    int32_t PaletteUsed() const override { return 0; }
    void SetPaletteUsed(int32_t) override { }
    // Only rs1g and rs24RGB can be had.
    bool Allocate(int32_t width, int32_t height, TRSPixelFormat format) override;
    bool AllocateAndFill(int32_t width, int32_t height, TColor color, int32_t alpha) override;
    void Assign(const TRSBaseBitmap* source) override;
    void AssignImage(const TRSBaseBitmap& source) override;
    void CopyPaletteTo(TRSBaseBitmap& destination) const override;

    uint8_t* Bits() const { return FBits; }
    const TRSBitmapInfoHeader& InfoHeader() const { return FHeader; }

private:
    int32_t FWidth = 0, FHeight = 0, FBitCount = 0;
    int64_t FRowLen = 0;
    uint8_t* FBits = nullptr;
    TRSBitmapInfoHeader FHeader;
};
