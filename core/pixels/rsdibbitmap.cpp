/*
 * Holds 1- and 24-bit pixels in one zeroed heap block, with the matching header kept beside it.
 * Allocate, AllocateAndFill and the three-argument constructor all go through AllocateBits, which
 * frees the old block first and sets the geometry only once the new one exists. Pixel access then
 * runs through ScanLine, which turns a top-down row number into an address in the bottom-up block.
 */
#include "core/pixels/rsdibbitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TRSDibbitmap::~TRSDibbitmap()
{
    Free();
}

void TRSDibbitmap::Free()
{
    std::free(FBits);
    FBits = nullptr;
    FWidth = FHeight = FBitCount = 0;
    FRowLen = 0;
    FHeader = TRSBitmapInfoHeader{};
}

bool TRSDibbitmap::AllocateBits(int32_t width, int32_t height, int32_t bitCount)
{
    Free();
    if ((bitCount != 1 && bitCount != 24) || width < 0 || height < 0) return false;
    int64_t rowLen = RSRowLen(width, bitCount, 32);
    // Dividing the 2^40 byte limit by the height tests the product without forming it, so the
    // multiplication below cannot overflow.
    if (rowLen < 0 || (height > 0 && rowLen > (int64_t(1) << 40) / height)) return false;
    int64_t size = rowLen * height;
    // A zero width or height still succeeds, but FBits stays null and ScanLine returns null for
    // each row.
    if (size > 0) {
        FBits = static_cast<uint8_t*>(std::calloc(1, size_t(size)));
        if (!FBits) return false;
    }
    FWidth = width;
    FHeight = height;
    FBitCount = bitCount;
    FRowLen = rowLen;
    FHeader.biWidth = width;
    FHeader.biHeight = height;
    FHeader.biBitCount = uint16_t(bitCount);
    FHeader.biSizeImage = uint32_t(std::min<int64_t>(size, UINT32_MAX));
    return true;
}

uint8_t* TRSDibbitmap::ScanLine(int32_t row)
{
    // With a height of 3, row 0 lies at 2 * FRowLen and row 2 at offset 0.
    if (!FBits || row < 0 || row >= FHeight) return nullptr;
    // Bottom-up rows, as a device-independent bitmap has them.
    return FBits + int64_t(FHeight - 1 - row) * FRowLen;
}

bool TRSDibbitmap::SetWidth(int32_t)
{
    throw ERSException("Cannot resize TRSDibBitmap");
}
bool TRSDibbitmap::SetHeight(int32_t)
{
    throw ERSException("Cannot resize TRSDibBitmap");
}

TRSPixelFormat TRSDibbitmap::PixelFormat() const
{
    return FBitCount == 1 ? rs1g : FBitCount == 24 ? rs24RGB : rsNull;
}

bool TRSDibbitmap::Allocate(int32_t width, int32_t height, TRSPixelFormat format)
{
    if (format != rs1g && format != rs24RGB) {
        Free();
        return false;
    }
    return AllocateBits(width, height, format == rs1g ? 1 : 24);
}

bool TRSDibbitmap::AllocateAndFill(int32_t width, int32_t height, TColor color, int32_t /*alpha*/)
{
    if (!AllocateBits(width, height, 24)) return false;
    const TRGB c = RSColorToTRGB(color);
    for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* r = ScanLine(y);
        for (int32_t x = 0; x < FWidth; ++x) std::memcpy(r + 3 * int64_t(x), &c, 3);
    }
    return true;
}

void TRSDibbitmap::Assign(const TRSBaseBitmap* source)
{
    // Copying from itself must stop here, since AssignImage would free the source's pixels before
    // reading them.
    if (!source || source == this) return;
    AssignImage(*source);
}

void TRSDibbitmap::AssignImage(const TRSBaseBitmap& source)
{
    auto& src = const_cast<TRSBaseBitmap&>(source);
    TRSPixelFormat f = src.PixelFormat();
    // Checked before Allocate, so an unsupported source leaves the present content alone.
    if (f != rs1g && f != rs24RGB) throw ERSException("Unknown source type");
    if (!Allocate(src.Width(), src.Height(), f)) return;
    // The two bitmaps may pad their rows differently, so just the shorter length is copied.
    int64_t n = std::min(FRowLen, src.RowLen());
    for (int32_t y = 0; y < FHeight; ++y) std::memcpy(ScanLine(y), src.ScanLine(y), size_t(n));
}

void TRSDibbitmap::CopyPaletteTo(TRSBaseBitmap& destination) const
{
    if (auto* b = dynamic_cast<TRSBitmap*>(&destination)) b->Palette().clear();
}
