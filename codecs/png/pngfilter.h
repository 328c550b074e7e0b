// The row filters of PNG image data: choosing and applying one when writing,
// undoing it when reading.
//
// A row is `len` bytes of `bpp`-byte pixels (bpp 1 for depths below 8). Row
// buffers have kRowPad readable bytes before and after the row; the bytes
// before it are zero (the pixel left of the first one), and `prior`, the
// unfiltered row above, is all zeros for the first row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rspng {

enum TFilterType : uint8_t {
    pfNone = 0,
    pfSub = 1,
    pfUp = 2,
    pfAverage = 3,
    pfPaeth = 4
};

// Bit 1 << type for each filter a writer may choose from.
constexpr uint32_t kAllFilters = 0x1F;
constexpr size_t kRowPad = 16;

// Undoes filter `type` on row in place; false for a type that does not exist.
bool UnfilterRow(uint8_t type, uint8_t* row, const uint8_t* prior, size_t len, int bpp);
// The same with plain byte loops (the reference the vector code is tested against).
bool UnfilterRowScalar(uint8_t type, uint8_t* row, const uint8_t* prior, size_t len, int bpp);

// Writes the type byte and the filtered row (1 + len bytes) to out, for the
// filter of `mask` whose output has the smallest sum of absolute values (each
// byte read as signed); of equal sums the first in the order none, sub, up,
// average, Paeth. scratch holds FilterScratchSize(len) bytes.
void FilterRow(
    const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint32_t mask, uint8_t* out, uint8_t* scratch);
void FilterRowScalar(
    const uint8_t* raw, const uint8_t* prior, size_t len, int bpp, uint32_t mask, uint8_t* out, uint8_t* scratch);
size_t FilterScratchSize(size_t len);

// Copies `pixels` 3-byte pixels from src to dst (which must not overlap)
// with the first and last byte of each swapped: red, green, blue <-> blue,
// green, red.
void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);

} // namespace rspng
