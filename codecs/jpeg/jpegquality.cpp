// Quality estimation from the DQT segments of a JPEG file.
#include "codecs/jpeg/jpegquality.h"

#include "codecs/jpeg/jpeg.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// The example tables of the JPEG standard (Annex K), in natural (row) order.
constexpr uint16_t kLuma[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64,
    78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint16_t kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99,
    99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Position in natural order of the k-th value of a table as the file stores it.
constexpr uint8_t kNatural[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
    34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45,
    38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The IJG scaling: quality to percent, then each entry (rounded) in 1..255.
int64_t Distance(const uint16_t* table, const uint16_t* base, int32_t quality)
{
    const int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    int64_t sum = 0;
    for (int k = 0; k < 64; ++k) {
        int32_t v = (int32_t(base[kNatural[k]]) * scale + 50) / 100;
        v = v < 1 ? 1 : v > 255 ? 255 : v;
        sum += std::abs(int32_t(table[k]) - v);
    }
    return sum;
}

constexpr uint8_t kSOS = 0xDA, kEOI = 0xD9, kDQT = 0xDB;

} // namespace

TRSJpegQuality RSJpegQualityOfTables(const uint16_t* luma, const uint16_t* chroma)
{
    TRSJpegQuality r;
    if (!luma) return r;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (int32_t q = 1; q <= 100; ++q) {
        const int64_t d = Distance(luma, kLuma, q) + (chroma ? Distance(chroma, kChroma, q) : 0);
        // Ties go to the higher quality: from about 96 on several settings share tables.
        if (d <= best) {
            best = d;
            r.Quality = q;
        }
    }
    r.Exact = best == 0;
    return r;
}

namespace {

using TTables = std::array<std::array<uint16_t, 64>, 4>;

// Collects the DQT tables from the start of image at the position up to the
// first start of scan; false when no start of image is there.
bool ReadTables(TRSStream& stream, TTables& tables, std::array<bool, 4>& have)
{
    const int64_t soi = RSJpegScan(stream);
    if (soi < 0) return false;
    stream.SetPosition(soi + 2);
    std::vector<uint8_t> segment;
    uint8_t b[2];
    for (;;) {
        // A marker: one or more FF bytes, then the code.
        uint8_t code = 0;
        if (stream.Read(&code, 1) != 1 || code != 0xFF) return true;
        while (code == 0xFF)
            if (stream.Read(&code, 1) != 1) return true;
        if (code == kSOS || code == kEOI) return true;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue; // no length
        if (stream.Read(b, 2) != 2) return true;
        const int32_t length = RSGetBE16(b);
        if (length < 2 || length - 2 > stream.Remaining()) return true;
        if (code != kDQT) {
            stream.Seek(length - 2, TRSSeekOrigin::Current);
            continue;
        }
        segment.resize(size_t(length - 2));
        stream.ReadBuffer(segment.data(), int64_t(segment.size()));
        // One or more tables: precision and id, then 64 values of 1 or 2 bytes.
        size_t at = 0;
        while (at < segment.size()) {
            const uint8_t precision = segment[at] >> 4, id = segment[at] & 15;
            const size_t bytes = precision ? 128 : 64;
            if (precision > 1 || id > 3 || segment.size() - at - 1 < bytes) break;
            ++at;
            for (size_t k = 0; k < 64; ++k)
                tables[id][k] = precision ? RSGetBE16(segment.data() + at + 2 * k) : segment[at + k];
            have[id] = true;
            at += bytes;
        }
    }
}

} // namespace

TRSJpegQuality RSJpegEstimateQuality(TRSStream& stream)
{
    TTables tables{};
    std::array<bool, 4> have{};
    int64_t start = -1;
    try {
        start = stream.Position();
        ReadTables(stream, tables, have);
    } catch (...) {
        // A read error ends the scan; the tables found so far count.
    }
    try {
        if (start >= 0) stream.SetPosition(start);
    } catch (...) {
    }
    return RSJpegQualityOfTables(have[0] ? tables[0].data() : nullptr, have[1] ? tables[1].data() : nullptr);
}
