// Helpers of the TIFF codec tests: reading and writing through the codec as
// the dispatch does, hand-built files, directory edits and tiffdump's view of
// a file.
#pragma once

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A file in this test program's folder.
std::string Work(const std::string& name);
// Runs a shell command; false (with its output in the test log) when it fails.
bool Sh(const std::string& command);

struct TTIFFRead {
    TRSBitmap bitmap; // with the alpha mask as its alpha plane, as the dispatch leaves it
    TIOParams params;
    bool aborted = false;
    int32_t frames = -1;
};

struct TReadOptions {
    bool native = false;
    bool paramsOnly = false;
    bool ignoreAlpha = false;
    std::function<void(TIOParams&)> setup; // before the read
};

inline TReadOptions NativeRead()
{
    TReadOptions o;
    o.native = true;
    return o;
}
// Reads page `page` of the file.
inline TReadOptions PageRead(int32_t page)
{
    TReadOptions o;
    o.setup = [page](TIOParams& p) { p.SetImageIndex(page); };
    return o;
}
inline TReadOptions ParamsOnlyRead()
{
    TReadOptions o;
    o.paramsOnly = true;
    return o;
}

TTIFFRead ReadTIFFBytes(const std::vector<uint8_t>& bytes, const TReadOptions& options = {});
TTIFFRead ReadTIFFFile(const std::string& file, const TReadOptions& options = {});

// Writes through the codec's writer (through TIFFInsertPage into the bytes
// given when insert is set); aborted tells whether it failed.
std::vector<uint8_t> WriteTIFF(TRSBitmap& bitmap, TIOParams& params, bool* aborted = nullptr);
int32_t InsertTIFF(std::vector<uint8_t>& file, TRSBitmap& bitmap, TIOParams& params, bool* aborted = nullptr);

// One entry of a hand-built directory: values of a numeric type, or bytes.
struct TTag {
    uint16_t tag;
    uint16_t type;
    std::vector<uint64_t> values;
};

// A single-page file: header, the data at offset 8 (16 for BigTIFF), the
// directory. StripOffsets and StripByteCounts are added for the data unless
// the tags hold them.
std::vector<uint8_t> BuildTIFF(const std::vector<TTag>& tags, const std::vector<uint8_t>& data, bool little = true);

// A copy of the file whose page 0 has the tag set to the values (added or
// replaced), or removed when values is empty; the data stays where it was.
std::vector<uint8_t> EditTag(
    const std::vector<uint8_t>& file, uint16_t tag, uint16_t type, const std::vector<uint64_t>& values);

// The tags of a page as tiffdump shows them: tag number -> the values it lists.
std::map<int, std::string> DumpTags(const std::string& file, int page = 0);

// A bitmap of known content: a gradient with a ramp in each channel.
TRSBitmap Gradient(int32_t width, int32_t height, TRSPixelFormat format = rs24RGB);
