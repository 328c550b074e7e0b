// What the JPEG reader, writer and marker preparation share of the
// libjpeg-turbo binding: the error manager, the segment codes and signatures.
//
// Error handling: the error manager records the error, sets Aborting and
// longjmps to the setjmp of the phase function that made the libjpeg call.
// Phase functions hold no object with a destructor and keep their state in
// a context record, so the jump skips no C++ cleanup. The stream callbacks
// catch exceptions into a flag and raise the libjpeg error after their catch
// block has ended.
#pragma once

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

class TIOParams;

namespace rsjpeg {

constexpr size_t kIOBuffer = 65536;
constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED, kAPP14 = 0xEE;
constexpr int32_t kICCChunk = 32000;
inline constexpr char kICCSig[] = "ICC_PROFILE"; // 11 characters and the zero byte
inline constexpr char kEXIFSig[] = "Exif"; // 4 characters, then two zero bytes

struct TErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    std::atomic<uint8_t>* aborting = nullptr;
    bool failed = false;
    int32_t warnings = 0;
    int32_t lastCode = 0;
    bool hitMarker = false; // entropy data ran short
};

// Installs the error manager's handlers; errors set *aborting.
void InitErrorMgr(TErrorMgr& e, std::atomic<uint8_t>* aborting);

// Raises ERSJpegException when the plug-in engine is asked for: it cannot be had here.
void CheckEngine();

// The resolution a written file gives: DpiX/DpiY, the global defaults where
// they are 0. False when it is unknown (below 2, as for loading): the file
// then gives none.
bool WrittenResolution(const TIOParams& params, int32_t& dpiX, int32_t& dpiY);
// Whether the file colour space of JPEG_ColorSpace has a JFIF header to carry
// the resolution (not RGB and YCCK).
bool HasJFIFHeader(uint8_t colorSpace);

// Segment kinds by their signature.
bool IsEXIFSegment(const uint8_t* d, size_t n);
bool IsXMPSegment(const uint8_t* d, size_t n);
bool IsAnnotSegment(const uint8_t* d, size_t n);

} // namespace rsjpeg
