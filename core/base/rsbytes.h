// Multi-byte values in byte buffers, little-endian (the library's own streams
// and most formats) and big-endian (PNG, JPEG markers, PSD, ...). Every reader
// and writer of file bytes uses these instead of its own shifts.
#pragma once

#include <cstdint>
#include <vector>

// Converts between integers and their bytes by shifting, so results depend neither on the host's
// byte order nor on the alignment of the pointer. The flag versions only choose between the
// fixed-order ones. Reads and puts check no length: the caller must provide the value's full width
// at p, while the append functions grow their vector.
inline uint16_t RSGetLE16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t RSGetLE32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would run
    // into the sign bit at << 24.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t RSGetLE64(const uint8_t* p)
{
    return uint64_t(RSGetLE32(p)) | (uint64_t(RSGetLE32(p + 4)) << 32);
}
inline uint16_t RSGetBE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t RSGetBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t RSGetBE64(const uint8_t* p)
{
    // The first four bytes are the high half, widened first because a 32-bit value cannot be
    // shifted by 32.
    return (uint64_t(RSGetBE32(p)) << 32) | uint64_t(RSGetBE32(p + 4));
}
// In the byte order a flag gives (TIFF, EXIF).
inline uint16_t RSGet16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? RSGetBE16(p) : RSGetLE16(p);
}
inline uint32_t RSGet32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? RSGetBE32(p) : RSGetLE32(p);
}
inline uint64_t RSGet64(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? RSGetBE64(p) : RSGetLE64(p);
}

inline void RSPutLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void RSPutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void RSPutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void RSPutBE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void RSPutBE32(uint8_t* p, uint32_t v)
{
    // Shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void RSPutBE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}
inline void RSPut16(uint8_t* p, uint16_t v, bool bigEndian)
{
    bigEndian ? RSPutBE16(p, v) : RSPutLE16(p, v);
}
inline void RSPut32(uint8_t* p, uint32_t v, bool bigEndian)
{
    bigEndian ? RSPutBE32(p, v) : RSPutLE32(p, v);
}

// Appended to a growing buffer.
inline void RSAppendLE16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Growth may reallocate b, so pointers into it must be fetched again afterwards.
inline void RSAppendLE32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void RSAppendBE16(std::vector<uint8_t>& b, uint16_t v)
{
    // Push order is byte order: 0x1234 appends 12, then 34.
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void RSAppendBE32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}
