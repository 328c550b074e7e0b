/*
 * Decodes Windows bitmaps from a stream into a TRSBitmap and encodes them back. ReadContract and
 * WriteContract are the registered entry points; they unpack the caller's switches and hand over
 * to BMPReadStream and BMPWriteStream. The reader goes through the headers, colour table and masks
 * in file order, fills params, and then decodes row by row, sending palette indices through one
 * shared helper and bit-field pixels through TChannel. The writer puts out provisional headers,
 * then the table and the rows from the bottom up, and finally goes back to fill in the sizes.
 * Failures are reported through progress.Abort(), not through a return value.
 */
#include "codecs/bmp/bmp.h"

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "meta/rsioparams.h"
#include "core/pixels/rsquantizer.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "meta/rsfileformats.h"
#include "codecs/rsprogress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint16_t kBM = 0x4D42;

// Built from single bytes, so neither the byte order of the machine nor the alignment of p
// matters. The same holds for the three helpers below.
uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// A length of zero or less succeeds without touching the stream, so an empty colour table needs no
// special case. After a short read the stream has already moved on.
bool ReadExact(TRSStream& s, void* buf, int64_t n)
{
    return n <= 0 || s.Read(buf, n) == n;
}

// Pixels per metre -> dots per inch, rounded; 0 means unknown.
int32_t DpiFromPpm(int32_t ppm)
{
    if (ppm <= 0) return 0;
    // 2835 pixels per metre give 28.35 * 2.54 = 72.009, so 72 dpi. A result above a million is
    // taken as unknown.
    const double d = std::nearbyint(double(ppm) / 100.0 * 2.54);
    return d > 1e6 ? 0 : int32_t(d);
}

// One channel of a bit-field pixel: the run of one bits from the mask's lowest
// one bit is scaled to 8 bits (shifted down when longer, up when shorter).
struct TChannel {
    uint32_t mask = 0;
    // Position of the mask's lowest one bit.
    int32_t shift = 0;
    int32_t down = 0; // right shift after extraction
    int32_t up = 0; // left shift after extraction
    // Length of the unbroken run of ones that starts at shift; at most one of down and up is not
    // zero.
    int32_t run = 0;
    explicit TChannel(uint32_t m = 0) : mask(m)
    {
        // A zero mask has to stop here: countr_zero would give 32, and shifting a 32-bit value by
        // 32 is undefined.
        if (!m) return;
        shift = std::countr_zero(m);
        run = std::countr_one(m >> shift);
        // Mask 0x07E0 gives shift 5, run 6, down 0 and up 2. A ten-bit run gives down 2, so its
        // largest value 1023 becomes 255.
        down = std::max(0, run - 8);
        up = std::max(0, 8 - run);
    }
    uint8_t Get(uint32_t v) const
    {
        if (!mask) return 0;
        // Short channels are only shifted, not stretched: a full five-bit value 31 becomes 31 << 3
        // = 248. When the mask has a gap, the bits above the gap stay in c, and the limit of 255
        // below catches them.
        const uint32_t c = (((v & mask) >> shift) >> down) << up;
        return uint8_t(std::min<uint32_t>(c, 255));
    }
};

// The header fields of all header versions in one form. Fields that a version lacks keep their
// zero defaults.
struct TInfo {
    int32_t headerSize = 0;
    // 64 bits wide, so the negated height of a top-down file fits even for the lowest 32-bit
    // value.
    int64_t width = 0, height = 0;
    int32_t depth = 0;
    uint32_t compression = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t colorsUsed = 0;
    // Red, green, blue, alpha; used only when hasMasks is set.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool hasMasks = false;
    bool core = false;
    // Set when the file's height was negative; height itself then holds the positive value.
    bool topDown = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Reading

void BMPReadStream(TRSStream& stream, TRSBitmap& target, int64_t dataSize, bool ignoreAlpha, TRSBitmap* alphaMask,
    bool noFileHeader, bool paramsOnly, TRSProgressRec& progress, TIOParams& params)
{
    // The picture may begin in the middle of a stream. Offsets in the file header count from here,
    // while streamSize counts from the start of the stream.
    const int64_t start = stream.Position();
    const int64_t streamSize = stream.Size();
    const int64_t available = streamSize - start;
    uint32_t fileSize = 0, pixelOffset = 0;
    // Preset to the valid mark, so data without a file header passes the check further down.
    uint16_t type = kBM;
    if (noFileHeader || params.BMP_NoFileHeader) {
        fileSize = uint32_t(std::clamp<int64_t>(available, 0, std::numeric_limits<uint32_t>::max()));
    } else {
        uint8_t fh[14];
        if (!ReadExact(stream, fh, 14)) {
            progress.Abort();
            return;
        }
        type = Le16(fh);
        fileSize = Le32(fh + 2);
        pixelOffset = Le32(fh + 10);
    }
    // The header's size is used only when the caller gave none. If both are missing, dataSize
    // stays below 1 and the end of the stream is the only limit.
    if (dataSize < 1 && fileSize != 0) dataSize = fileSize;
    if (type != kBM) {
        progress.Abort();
        return;
    }

    uint8_t hs[4];
    if (!ReadExact(stream, hs, 4)) {
        progress.Abort();
        return;
    }
    TInfo info;
    const uint32_t headerSize = Le32(hs);
    // Besides the 12-byte header, at least 16 bytes are needed, because the depth sits in bytes 14
    // and 15. Sizes 13 to 15 fit neither layout.
    if (int64_t(headerSize) > streamSize || headerSize < 12 || (headerSize > 12 && headerSize < 16)) {
        progress.Abort();
        return;
    }
    // Back over the size field, so that h below holds the header from its first byte and the
    // indices into it are plain header offsets.
    stream.Seek(-4, TRSSeekOrigin::Current);
    params.FreeColorMap();
    info.headerSize = int32_t(headerSize);
    const TRSGlobalSettings& settings = RSGlobalSettings();
    std::vector<TRGB> table;

    if (headerSize == 12) {
        uint8_t h[12];
        if (!ReadExact(stream, h, 12)) {
            progress.Abort();
            return;
        }
        params.BMP_Version = 2;
        info.core = true;
        // Sizes are unsigned 16-bit values here, so a 12-byte header cannot mark a top-down
        // picture and topDown stays false.
        info.width = Le16(h + 4);
        info.height = Le16(h + 6);
        info.depth = Le16(h + 10);
        if (info.depth <= 8) {
            // Entries are three bytes here, and 26 is the file header plus this header (14 + 12).
            // An 8-bit file with pixel offset 74 has (74 - 26) / 3 = 16 entries instead of 256.
            int64_t count = int64_t(1) << info.depth;
            // A table shorter than the depth allows ends where the pixels begin.
            if (pixelOffset > 26) count = std::min<int64_t>(count, (int64_t(pixelOffset) - 26) / 3);
            std::vector<uint8_t> raw(size_t(count * 3));
            if (!ReadExact(stream, raw.data(), int64_t(raw.size()))) {
                progress.Abort();
                return;
            }
            table.resize(size_t(count));
            for (int64_t i = 0; i < count; ++i)
                table[size_t(i)] = TRGB{raw[size_t(3 * i)], raw[size_t(3 * i + 1)], raw[size_t(3 * i + 2)]};
        }
    } else {
        // Zeroed so that fields beyond a short header read as 0: a 16-byte header means no
        // compression, unknown resolution and a full colour table.
        uint8_t h[124] = {};
        // The two longest known headers are read whole. Of the others at most 64 bytes are read
        // and the rest is skipped below: a 128-byte header is read for 64 bytes and then skipped
        // for 64, which leaves the stream right behind it.
        const int32_t want =
            headerSize == 108 || headerSize == 124 ? int32_t(headerSize) : std::min<int32_t>(int32_t(headerSize), 64);
        if (!ReadExact(stream, h, want)) {
            progress.Abort();
            return;
        }
        if (int64_t(headerSize) > want) stream.Seek(int64_t(headerSize) - want, TRSSeekOrigin::Current);
        // Sizes without a number of their own, such as 52 and 56, give version 0; the 12-byte
        // header has set 2 above.
        params.BMP_Version = headerSize == 124 ? 5
            : headerSize == 108                ? 4
            : headerSize == 64                 ? 3
            : headerSize == 40                 ? 1
                                               : 0;
        info.width = int32_t(Le32(h + 4));
        const int32_t hgt = int32_t(Le32(h + 8));
        info.topDown = hgt < 0;
        // Widened before the negation: -2147483648 becomes 2147483648, which the size check before
        // decoding then refuses.
        info.height = hgt < 0 ? -int64_t(hgt) : int64_t(hgt);
        info.depth = Le16(h + 14);
        info.compression = Le32(h + 16);
        info.xppm = int32_t(Le32(h + 24));
        info.yppm = int32_t(Le32(h + 28));
        info.colorsUsed = Le32(h + 32);
        // Masks count only for compression 3 at these two depths; otherwise the default masks are
        // chosen further down.
        if (info.compression == 3 && (info.depth == 16 || info.depth == 32)) {
            if (headerSize >= 52) {
                // V2 and later headers carry the masks themselves (alpha from 56 bytes on).
                for (int i = 0; i < 3; ++i) info.masks[i] = Le32(h + 40 + 4 * i);
                if (headerSize >= 56) info.masks[3] = Le32(h + 52);
            } else {
                // With a shorter header the three colour masks follow it as separate bytes and
                // have to be read off the stream. There is no alpha mask in this layout, so
                // masks[3] stays 0 and such a 32-bit file gives no alpha.
                uint8_t m[12];
                if (!ReadExact(stream, m, 12)) {
                    progress.Abort();
                    return;
                }
                for (int i = 0; i < 3; ++i) info.masks[i] = Le32(m + 4 * i);
            }
            info.hasMasks = true;
        }
        // A count above 256 is treated like 0, which means the full table of the depth: 16 entries
        // for 4 bits, 256 for 8 bits.
        uint32_t count = info.colorsUsed > 256 ? 0 : info.colorsUsed;
        if (count == 0 && info.depth <= 8) count = 1u << info.depth;
        if (info.depth <= 8) {
            // Never read the table into the pixels.
            const int64_t here = stream.Position();
            // With a 40-byte header the table begins at 54; pixel offset 118 leaves room for (118
            // - 54) / 4 = 16 entries. An offset of 0, or one before the current position, sets no
            // limit.
            if (pixelOffset != 0 && start + int64_t(pixelOffset) >= here)
                count = uint32_t(std::min<int64_t>(count, (start + int64_t(pixelOffset) - here) / 4));
            std::vector<uint8_t> raw(size_t(count) * 4);
            if (!ReadExact(stream, raw.data(), int64_t(raw.size()))) {
                progress.Abort();
                return;
            }
            table.resize(count);
            // The fourth byte of each entry is dropped.
            for (uint32_t i = 0; i < count; ++i) table[i] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
        } else if (pixelOffset == 0 && info.colorsUsed > 0 && info.colorsUsed <= 256) {
            // A bare DIB keeps its (unused) table before the pixels.
            stream.Seek(int64_t(info.colorsUsed) * 4, TRSSeekOrigin::Current);
        }
    }
    // Cut to the 32-bit range for the caller only. The decision whether the size is usable is made
    // later on the 64-bit values.
    params.SetWidth(int32_t(std::min<int64_t>(info.width, std::numeric_limits<int32_t>::max())));
    params.SetHeight(int32_t(std::min<int64_t>(info.height, std::numeric_limits<int32_t>::max())));
    params.OriginalWidth = params.Width();
    params.OriginalHeight = params.Height();
    int32_t dx = DpiFromPpm(info.xppm), dy = DpiFromPpm(info.yppm);
    // A resolution of 0 means the file gives none, so the global default takes its place.
    params.SetDpiX(dx ? dx : settings.DefaultDpiX());
    params.SetDpiY(dy ? dy : settings.DefaultDpiY());
    if (!table.empty()) params.SetColorMap(int32_t(table.size()), table.data());

    const int32_t depth = info.depth;
    // Aborts even when only the parameters are wanted. Other odd depths, such as 2, pass here and
    // fail only when pixels are asked for.
    if (depth > 32) {
        progress.Abort();
        return;
    }
    params.SetImageCount(1);
    params.BMP_Compression = info.compression == 1 || info.compression == 2 ? 1 : 0;

    // Without an offset the pixels begin where reading the header, masks and table has stopped, so
    // those steps must leave the stream exactly behind them.
    if (pixelOffset != 0) stream.SetPosition(start + int64_t(pixelOffset));
    const int64_t pixelStart = stream.Position();
    int64_t compressedLength = streamSize - pixelStart;
    // The bytes left for run-length data: with dataSize 1000 and pixels at offset 118 that is 882,
    // or less if the stream ends earlier. A pixel offset beyond dataSize would make it negative,
    // hence the lower limit of 0 below.
    if (dataSize >= 1) compressedLength = std::min(compressedLength, dataSize - (pixelStart - start));
    compressedLength = std::max<int64_t>(0, compressedLength);

    const bool rle = info.compression == 1 || info.compression == 2;
    // Which variants this reader decodes.
    bool decodable = false;
    // Also fills in the sample layout, so it has to run before the paramsOnly return. Run-length
    // code 2 is accepted only with 4 bits and code 1 only with 8 bits. 16-bit files report 5 bits
    // per sample whatever their masks say.
    switch (depth) {
    case 1:
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        decodable = info.compression == 0;
        break;
    case 4:
        params.BitsPerSample = 4;
        params.SamplesPerPixel = 1;
        decodable = info.compression == 0 || info.compression == 2;
        break;
    case 8:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 1;
        decodable = info.compression == 0 || info.compression == 1;
        break;
    case 16:
        params.BitsPerSample = 5;
        params.SamplesPerPixel = 3;
        decodable = info.compression == 0 || info.compression == 3;
        break;
    case 24:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        decodable = info.compression == 0;
        break;
    case 32:
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 4;
        decodable = info.compression == 0 || info.compression == 3;
        break;
    default:
        break;
    }
    // The target has not been touched up to here. A variant that cannot be decoded still reports
    // its parameters without an abort.
    if (paramsOnly) return;
    // A picture this reader cannot decode is a failed load, not an empty success.
    if (!decodable || info.width <= 0 || info.height <= 0 || info.width > std::numeric_limits<int32_t>::max() ||
        info.height > std::numeric_limits<int32_t>::max()) {
        progress.Abort();
        return;
    }
    const int32_t w = int32_t(info.width), h = int32_t(info.height);
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 15 bytes, and (120 + 31) / 32
    // * 4 gives 16.
    const int64_t fileRowLen = ((int64_t(w) * depth + 31) / 32) * 4;
    // Tested before the target is allocated. Run-length data is left out, because its length does
    // not follow from the picture size.
    if (!rle && fileRowLen * h > streamSize - pixelStart) {
        progress.Abort(); // truncated pixel data
        return;
    }

    // Colour table padded to 256 entries: indices outside the file's table
    // give the gray of the index (as Pillow does).
    std::vector<TRGB> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    std::copy_n(table.begin(), std::min<size_t>(table.size(), 256), pal.begin());

    // Masks of the 16/32-bit variants.
    uint32_t masks[4];
    if (depth == 16) {
        if (info.hasMasks) {
            masks[0] = info.masks[0];
            masks[1] = info.masks[1];
            masks[2] = info.masks[2];
        } else {
            // Without masks a 16-bit pixel is 5-5-5 with red on top; the highest bit is ignored.
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        }
        masks[3] = 0;
    } else if (depth == 32) {
        if (info.hasMasks)
            std::copy_n(info.masks, 4, masks);
        else {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
            // The top byte of a plain 32-bit pixel is tried as alpha. Files that leave it at zero
            // are sorted out after the last row.
            masks[3] = 0xFF000000;
        }
    } else {
        std::fill_n(masks, 4, 0u);
    }
    // A colour mask of all ones marks the whole 16-bit word as one gray sample.
    const bool grayVariant =
        depth == 16 && (masks[0] == 0xFFFFFFFF || masks[1] == 0xFFFFFFFF || masks[2] == 0xFFFFFFFF);

    // The pixel format of the target.
    TRSPixelFormat format = rs24RGB;
    bool invertBits = false;
    if (depth == 1) {
        const TRGB black{0, 0, 0}, white{255, 255, 255};
        // A one-bit target carries no colours of its own, so without the native switch it is used
        // only for an exact black and white table. Other tables are expanded to 24 bits through
        // pal.
        const bool two = table.size() == 2;
        if (two && table[0] == white && table[1] == black) {
            format = rs1g;
            // Entry 0 is white in this file. Turning the bits over makes a set bit white, as in
            // the other black and white case.
            invertBits = true;
        } else if (two && table[0] == black && table[1] == white)
            format = rs1g;
        else if (params.IsNativePixelFormat)
            format = rs1g;
    } else if ((depth == 4 || depth == 8) && params.IsNativePixelFormat) {
        // 4-bit files get the 8-bit palette format too, one index per byte.
        format = rs8p;
    } else if (depth == 16 && grayVariant && params.IsNativePixelFormat) {
        format = rs16g;
    }
    if (!target.Allocate(w, h, format)) {
        progress.Abort();
        return;
    }
    if (format == rs8p) {
        target.Palette() = pal;
    }

    std::unique_ptr<TRSBitmap> alpha;
    // Both flags cover the whole picture and are only meaningful after the last row.
    bool alphaAllOpaque = true, alphaAllZero = true;
    const bool wantAlpha = depth == 32 && !ignoreAlpha && masks[3] != 0;
    if (wantAlpha) {
        alpha = std::make_unique<TRSBitmap>();
        if (!alpha->Allocate(w, h, rs8g)) {
            progress.Abort();
            return;
        }
        alpha->Fill(255);
    }

    progress.Start(h);
    // Maps the k-th stored row to its place in the picture. For a bottom-up file 10 rows high, k =
    // 0 is row 9 and k = 9 is row 0.
    auto imageRow = [&](int64_t k) { return int32_t(info.topDown ? k : h - 1 - k); };

    // Stores a row of palette indices.
    auto putIndices = [&](int32_t y, const uint8_t* idx) {
        uint8_t* row = target.ScanLine(y);
        if (format == rs8p) {
            std::memcpy(row, idx, size_t(w));
        } else if (format == rs1g) {
            // Cleared first, because the loop below only sets bits.
            std::memset(row, 0, size_t((w + 7) / 8));
            for (int32_t x = 0; x < w; ++x)
                if (idx[x]) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            for (int32_t x = 0; x < w; ++x) {
                // pal has 256 entries, so any byte is a valid index here, whatever the length of
                // the file's table.
                const TRGB c = pal[idx[x]];
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
    };

    std::vector<uint8_t> idx(size_t(w) + 8);
    if (rle) {
        std::vector<uint8_t> data(static_cast<size_t>(compressedLength));
        // Shrinks the buffer to what was really read; a negative result counts as nothing read.
        data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), compressedLength))));
        const bool rle4 = depth == 4;
        const size_t end = data.size();
        size_t p = 0;
        // k counts finished rows in stored order and x is the column in the row being filled. Only
        // nextRow advances k.
        int64_t k = 0;
        int64_t x = 0;
        std::fill(idx.begin(), idx.end(), 0);
        bool stop = false;
        // Stores the row collected in idx and clears it, so pixels that the codes skip get index
        // 0. A refused Step sets stop, which ends the loops without storing more rows.
        auto nextRow = [&] {
            putIndices(imageRow(k), idx.data());
            ++k;
            std::fill(idx.begin(), idx.end(), 0);
            if (!progress.Step()) stop = true;
        };
        // Every code is a pair of bytes, so a single byte left at the end is not read as one.
        while (!stop && k < h && p + 1 < end) {
            const uint8_t c = data[p++];
            const uint8_t v = data[p++];
            if (c) {
                // A four-bit run alternates the two nibbles, high one first: count 5 with value
                // 0x12 gives 1 2 1 2 1. Pixels past the right edge are dropped, but x still counts
                // them.
                for (int32_t i = 0; i < c; ++i, ++x)
                    if (x < w) idx[size_t(x)] = rle4 ? ((i & 1) ? (v & 15) : (v >> 4)) : v;
            } else if (v == 0) {
                // End of line. Rows change only through such codes; a run that is too long does
                // not wrap into the next row.
                nextRow();
                x = 0;
            } else if (v == 1) {
                // End of bitmap: rows not reached are filled with index 0 after the loop.
                break;
            } else if (v == 2) {
                // A jump to the right and on by ddy stored rows. The current row is stored with
                // what it has so far, and x is kept across the row change. With x = 4 and the
                // bytes 3 and 2, decoding goes on at column 7 two rows later.
                if (p + 2 > end) break;
                const uint8_t ddx = data[p++], ddy = data[p++];
                x += ddx;
                for (int32_t i = 0; i < ddy && !stop && k < h; ++i) nextRow();
            } else {
                // A literal run of v pixels. Four-bit data packs two into a byte, so v = 5 takes 3
                // bytes.
                const size_t bytes = rle4 ? (size_t(v) + 1) / 2 : size_t(v);
                const size_t have = std::min(bytes, end - p);
                // When the data ends inside the run, the pixels that are there are still used: 2
                // of 3 bytes hold 4 nibbles, so 4 of the 5 pixels are stored.
                const int32_t n = rle4 ? int32_t(std::min<size_t>(v, have * 2)) : int32_t(have);
                for (int32_t i = 0; i < n; ++i, ++x) {
                    const uint8_t b = data[p + size_t(rle4 ? i / 2 : i)];
                    if (x < w) idx[size_t(x)] = rle4 ? ((i & 1) ? (b & 15) : (b >> 4)) : b;
                }
                p += have;
                if (have < bytes) break;
                // Literal runs are padded to an even number of bytes. Without this step the
                // padding would be read as the next code. p may end up one past the end, which the
                // loop condition allows for.
                if (bytes & 1) ++p;
            }
        }
        while (!stop && k < h) nextRow();
        if (progress.Aborted()) return;
    } else {
        std::vector<uint8_t> buf(size_t(fileRowLen) + 4);
        // Built once for all rows. The masks are all zero for depths other than 16 and 32, where
        // the channels are not used.
        const TChannel cr(masks[0]), cg(masks[1]), cb(masks[2]), ca(masks[3]);
        for (int64_t k = 0; k < h; ++k) {
            const int32_t y = imageRow(k);
            if (!ReadExact(stream, buf.data(), fileRowLen)) {
                progress.Abort();
                return;
            }
            const uint8_t* s = buf.data();
            uint8_t* row = target.ScanLine(y);
            switch (depth) {
            case 1:
                // The file's bit order, leftmost pixel in the highest bit, is also that of rs1g,
                // so whole bytes can be taken over.
                if (format == rs1g) {
                    const size_t n = size_t((w + 7) / 8);
                    if (invertBits)
                        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(~s[i]);
                    else
                        std::memcpy(row, s, n);
                    // Clears the unused bits behind the last pixel, which the inversion may have
                    // set. With w = 10 the mask is 0xFF00 >> 2, cut to 0xC0, so the top two bits
                    // stay.
                    if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
                } else {
                    for (int32_t x = 0; x < w; ++x) idx[size_t(x)] = (s[x >> 3] >> (7 - (x & 7))) & 1;
                    putIndices(y, idx.data());
                }
                break;
            case 4:
                // The left pixel of each pair is in the high nibble.
                for (int32_t x = 0; x < w; ++x) idx[size_t(x)] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
                putIndices(y, idx.data());
                break;
            case 8:
                putIndices(y, s);
                break;
            case 16:
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = Le16(s + 2 * x);
                    // As rs16g the sample is kept whole; in a 24-bit target its upper byte goes
                    // into all three channels, so 0x1234 becomes 0x12.
                    if (grayVariant) {
                        if (format == rs16g)
                            reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
                        else
                            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(v >> 8);
                    } else {
                        row[3 * x] = cb.Get(v);
                        row[3 * x + 1] = cg.Get(v);
                        row[3 * x + 2] = cr.Get(v);
                    }
                }
                break;
            case 24:
                // The file and rs24RGB both store blue, green, red, so only the row padding has to
                // be left out.
                std::memcpy(row, s, size_t(w) * 3);
                break;
            case 32: {
                // With the usual masks the colour bytes already lie in target order and are copied
                // without the channel arithmetic, which gives the same values.
                const bool plain = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
                uint8_t* a = wantAlpha ? alpha->ScanLine(y) : nullptr;
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* q = s + 4 * x;
                    if (plain) {
                        row[3 * x] = q[0];
                        row[3 * x + 1] = q[1];
                        row[3 * x + 2] = q[2];
                    } else {
                        const uint32_t v = Le32(q);
                        row[3 * x] = cb.Get(v);
                        row[3 * x + 1] = cg.Get(v);
                        row[3 * x + 2] = cr.Get(v);
                    }
                    if (a) {
                        // Without an alpha mask a is null and this is skipped, so ca is used only
                        // with a real mask.
                        const uint8_t av = ca.Get(Le32(q));
                        a[x] = av;
                        if (av != 255) alphaAllOpaque = false;
                        if (av != 0) alphaAllZero = false;
                    }
                }
                break;
            }
            default:
                break;
            }
            // A stop leaves the rows stored so far in the target and skips the alpha step below.
            if (!progress.Step()) return;
        }
    }
    // An alpha plane that is zero everywhere is taken as an unused byte, since it would make the
    // whole picture invisible. One that is 255 everywhere adds nothing. In both cases the picture
    // is given without alpha.
    if (alpha && !alphaAllOpaque && !alphaAllZero) {
        if (alphaMask) {
            // The caller's mask takes precedence; the target then gets no alpha plane from here.
            alpha->MoveTo(*alphaMask);
        } else {
            target.ReplaceAlphaChannel(std::move(alpha));
            target.AlphaChannel()->SetFull(false);
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Run-length encoding of one row of indices (one index per byte for RLE4 too).
void EncodeRLERow(const uint8_t* p, int32_t n, bool rle4, std::vector<uint8_t>& out)
{
    // Writes count pixels that form no run, in pieces of at most 255. Single pixels and pairs must
    // not be written as literal runs, because a zero followed by 1 or 2 means end of bitmap or a
    // jump. They go out as ordinary runs instead.
    auto flush = [&](const uint8_t* lit, int32_t count) {
        while (count > 0) {
            const int32_t m = std::min(count, 255);
            if (m == 1) {
                out.push_back(1);
                out.push_back(rle4 ? uint8_t(lit[0] << 4) : lit[0]);
            } else if (m == 2) {
                if (rle4) {
                    // One run of two covers both pixels, since a four-bit run alternates its
                    // nibbles.
                    out.push_back(2);
                    out.push_back(uint8_t((lit[0] << 4) | (lit[1] & 15)));
                } else {
                    out.push_back(1);
                    out.push_back(lit[0]);
                    out.push_back(1);
                    out.push_back(lit[1]);
                }
            } else {
                out.push_back(0);
                out.push_back(uint8_t(m));
                if (rle4) {
                    // For m = 5 this is 3 bytes, the last with an empty low nibble. As 3 is odd,
                    // one padding byte follows, which the reader skips.
                    const int32_t bytes = (m + 1) / 2;
                    for (int32_t i = 0; i < bytes; ++i) {
                        const uint8_t hi = lit[2 * i] & 15;
                        const uint8_t lo = 2 * i + 1 < m ? (lit[2 * i + 1] & 15) : 0;
                        out.push_back(uint8_t((hi << 4) | lo));
                    }
                    if (bytes & 1) out.push_back(0);
                } else {
                    out.insert(out.end(), lit, lit + m);
                    if (m & 1) out.push_back(0);
                }
            }
            lit += m;
            count -= m;
        }
    };
    // The pixels from litStart up to i have been looked at but not yet written.
    int32_t i = 0, litStart = 0;
    while (i < n) {
        // The pending literals go out before the run, to keep the order of the pixels. The row 7 7
        // 7 9 becomes the pairs 3 7 and 1 9, then the two zeros that end the line.
        if (i + 1 < n && p[i] == p[i + 1]) {
            flush(p + litStart, i - litStart);
            int32_t run = 2;
            while (i + run < n && run < 255 && p[i + run] == p[i]) ++run;
            out.push_back(uint8_t(run));
            // Times 17 puts the index into both nibbles: 5 becomes 0x55.
            out.push_back(rle4 ? uint8_t((p[i] & 15) * 17) : p[i]);
            i += run;
            litStart = i;
        } else {
            ++i;
            // At 256 pending pixels a full piece of 255 is written and the last one stays pending,
            // as it may still begin a run.
            if (i - litStart > 255) {
                flush(p + litStart, 255);
                litStart += 255;
            }
        }
    }
    flush(p + litStart, i - litStart);
    // The end-of-line code, written after every row; the caller adds the end of the bitmap after
    // the last one.
    out.push_back(0);
    out.push_back(0);
}

} // namespace

// Writes at the current stream position and needs a stream that can go back, because the sizes are
// filled in at the end. After success the stream stands behind the picture. params also receives
// the colour table used for depths up to 8.
void BMPWriteStream(
    TRSStream& stream, TRSBitmap& source, TIOParams& params, bool handleTransparency, TRSProgressRec& progress)
{
    if (source.IsEmpty()) {
        progress.Abort();
        return;
    }
    const int32_t w = source.Width(), h = source.Height();
    TRSBitmap* src = &source;
    std::unique_ptr<TRSBitmap> blended;
    const bool hasAlpha = source.ExistingAlphaChannel() != nullptr;
    if (hasAlpha && !handleTransparency) {
        // The picture over white on a copy; the caller's pixels and alpha stay.
        blended = std::make_unique<TRSBitmap>(source);
        if (blended->PixelFormat() != rs24RGB && !blended->ConvertTo(rs24RGB)) {
            progress.Abort();
            return;
        }
        blended->RemoveAlphaChannel(true, clWhite);
        src = blended.get();
    }
    const bool alphaOut = src->ExistingAlphaChannel() != nullptr;
    // The order of the tests matters: a request for 1 or 4 bits wins over the sample count, and
    // one sample per pixel wins over alpha. So alpha is written only when none of the smaller
    // depths is asked for.
    int32_t D;
    if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
        D = params.BitsPerSample;
    else if (params.SamplesPerPixel == 1)
        D = 8;
    else if (alphaOut)
        D = 32;
    else
        D = 24;

    // The core header holds only 16-bit sizes and no 32-bit pixels.
    const bool core = params.BMP_Version == 2 && w <= 32767 && h <= 32767 && D != 32;
    // With the core header or at any other depth the compression request is ignored and plain rows
    // are written.
    const bool rle = !core && params.BMP_Compression == 1 && (D == 4 || D == 8);
    const int32_t infoSize = core ? 12 : params.BMP_Version == 3 ? 64 : 40;

    const int64_t start = stream.Position();
    try {
        uint8_t fh[14] = {'B', 'M'};
        // Only the mark is filled in. The zero sizes hold the place until the picture has been
        // written.
        stream.WriteBuffer(fh, 14);
        std::vector<uint8_t> ih(size_t(infoSize), 0);
        const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
        if (core) {
            Put32(ih.data(), 12);
            Put16(ih.data() + 4, uint32_t(w));
            Put16(ih.data() + 6, uint32_t(h));
            Put16(ih.data() + 8, 1);
            Put16(ih.data() + 10, uint32_t(D));
        } else {
            Put32(ih.data(), uint32_t(infoSize));
            Put32(ih.data() + 4, uint32_t(w));
            Put32(ih.data() + 8, uint32_t(h));
            Put16(ih.data() + 12, 1);
            Put16(ih.data() + 14, uint32_t(D));
            Put32(ih.data() + 16, rle ? (D == 4 ? 2u : 1u) : 0u);
            // The reverse of DpiFromPpm: 72 dpi give 72 / 2.54 * 100 = 2834.6, so 2835, which
            // reads back as 72.
            Put32(ih.data() + 24, uint32_t(int32_t(std::nearbyint(dpiX / 2.54 * 100))));
            Put32(ih.data() + 28, uint32_t(int32_t(std::nearbyint(dpiY / 2.54 * 100))));
            // Has to match the table written below, which always has the full 2, 16 or 256
            // entries.
            Put32(ih.data() + 32, D <= 8 ? (1u << D) : 0u);
            Put32(ih.data() + 36, uint32_t(uint64_t(1) << (D % 32)));
        }
        stream.WriteBuffer(ih.data(), int64_t(ih.size()));

        int64_t pixelStart = 0;
        const int64_t fileRowLen = ((int64_t(w) * D + 31) / 32) * 4;
        std::vector<uint8_t> out(size_t(fileRowLen) + 8, 0);
        progress.Start(h);

        auto writeTable = [&](const std::vector<TRGB>& t) {
            std::vector<uint8_t> b;
            for (const TRGB& c : t) {
                b.push_back(c.b);
                b.push_back(c.g);
                b.push_back(c.r);
                // Core tables have three bytes per colour, the others a fourth byte of zero. The
                // reader relies on the same difference.
                if (!core) b.push_back(0);
            }
            stream.WriteBuffer(b.data(), int64_t(b.size()));
        };

        if (D == 4 || D == 8) {
            std::unique_ptr<TRSBitmap> conv;
            TRSBitmap* s = src;
            bool needsRGB = s->PixelFormat() == rs1g;
            if (D == 4 && s->PixelFormat() == rs8p) {
                // Indices above 15 do not fit a nibble: requantise from the colours.
                for (int32_t y = 0; y < h && !needsRGB; ++y) {
                    const uint8_t* r = s->ScanLine(y);
                    for (int32_t x = 0; x < w; ++x)
                        if (r[x] > 15) {
                            needsRGB = true;
                            break;
                        }
                }
            }
            if (needsRGB) {
                conv = std::make_unique<TRSBitmap>(*s);
                if (!conv->ConvertTo(rs24RGB)) {
                    progress.Abort();
                    return;
                }
                s = conv.get();
            }
            const int32_t n = 1 << D;
            TRSQuantizer q(*s, n);
            // The full table goes out even when the quantizer gives fewer colours, because the
            // header has announced n entries. The rest keep their initial value.
            std::vector<TRGB> t(static_cast<size_t>(n));
            const auto& qp = q.Palette();
            std::copy_n(qp.begin(), std::min<size_t>(qp.size(), size_t(n)), t.begin());
            params.SetColorMap(n, t.data());
            writeTable(t);
            pixelStart = stream.Position();
            // The stored bytes go out as indices without a colour search. This needs q.Palette()
            // to list the colours in the bitmap's own index order.
            const bool raw = D == 8 && (s->PixelFormat() == rs8p || s->PixelFormat() == rs8g);
            std::vector<uint8_t> indices(static_cast<size_t>(w));
            std::vector<TRGB> rgb(static_cast<size_t>(w));
            std::vector<uint8_t> enc;
            for (int32_t y = h - 1; y >= 0; --y) {
                const uint8_t* r = s->ScanLine(y);
                // At 4 bits an rs8p bitmap gets here only if the scan above found no index over
                // 15; otherwise s is the 24-bit copy.
                if (raw || (s->PixelFormat() == rs8p)) {
                    std::memcpy(indices.data(), r, size_t(w));
                } else {
                    RSRowToRGB(*s, r, 0, w, rgb.data());
                    for (int32_t x = 0; x < w; ++x) indices[size_t(x)] = uint8_t(q.ColorIndex(rgb[size_t(x)]));
                }
                if (D == 4)
                    for (auto& v : indices) v &= 15;
                if (rle) {
                    enc.clear();
                    EncodeRLERow(indices.data(), w, D == 4, enc);
                    stream.WriteBuffer(enc.data(), int64_t(enc.size()));
                } else {
                    // Cleared for every row, because the nibbles are or-ed in and the padding has
                    // to be zero.
                    std::fill(out.begin(), out.end(), 0);
                    if (D == 8)
                        std::memcpy(out.data(), indices.data(), size_t(w));
                    else
                        for (int32_t x = 0; x < w; ++x)
                            out[size_t(x >> 1)] |= uint8_t((x & 1) ? indices[size_t(x)] : indices[size_t(x)] << 4);
                    stream.WriteBuffer(out.data(), fileRowLen);
                }
                // A stop leaves the stream with the provisional headers, whose sizes are still
                // zero.
                if (!progress.Step()) return;
            }
            if (rle) {
                // End of the bitmap, after the end-of-line code of the last row.
                const uint8_t eob[2] = {0, 1};
                stream.WriteBuffer(eob, 2);
            }
        } else if (D == 1) {
            std::unique_ptr<TRSBitmap> conv;
            TRSBitmap* s = src;
            // Black for clear bits and white for set ones; used unless the picture turns out to
            // have two colours of its own.
            std::vector<TRGB> t{TRGB{0, 0, 0}, TRGB{255, 255, 255}};
            if (s->PixelFormat() != rs1g) {
                conv = std::make_unique<TRSBitmap>();
                TRGB dark, light;
                if (RSConvertTwoColors(*s, *conv, &dark, &light)) {
                    t = {dark, light};
                } else {
                    // Begins again from a fresh copy of the source, so nothing of the failed
                    // attempt is carried over, and keeps the black and white table.
                    conv = std::make_unique<TRSBitmap>(*s);
                    if (!conv->ConvertTo(rs1g)) {
                        progress.Abort();
                        return;
                    }
                }
                s = conv.get();
            }
            params.SetColorMap(2, t.data());
            writeTable(t);
            pixelStart = stream.Position();
            const size_t n = size_t((w + 7) / 8);
            for (int32_t y = h - 1; y >= 0; --y) {
                std::fill(out.begin(), out.end(), 0);
                std::memcpy(out.data(), s->ScanLine(y), n);
                // Bits behind the last pixel are cleared, with the same mask as in the reader.
                if (w & 7) out[n - 1] &= uint8_t(0xFF00 >> (w & 7));
                stream.WriteBuffer(out.data(), fileRowLen);
                if (!progress.Step()) return;
            }
        } else {
            std::unique_ptr<TRSBitmap> conv;
            TRSBitmap* s = src;
            if (s->PixelFormat() != rs24RGB) {
                conv = std::make_unique<TRSBitmap>(*s);
                if (!conv->ConvertTo(rs24RGB)) {
                    progress.Abort();
                    return;
                }
                s = conv.get();
            }
            pixelStart = stream.Position();
            // Taken from s, which may be the converted copy. Without a plane there, the pixels are
            // written as opaque below.
            TRSBitmap* a = D == 32 ? s->ExistingAlphaChannel() : nullptr;
            // Rows go out in blocks of about a megabyte.
            const int32_t rowsPerBlock = int32_t(std::clamp<int64_t>((int64_t(1) << 20) / fileRowLen, 1, h));
            std::vector<uint8_t> block(size_t(fileRowLen) * size_t(rowsPerBlock));
            int32_t inBlock = 0;
            for (int32_t y = h - 1; y >= 0; --y) {
                const uint8_t* r = s->ScanLine(y);
                uint8_t* o = block.data() + size_t(inBlock) * size_t(fileRowLen);
                if (D == 24) {
                    std::memcpy(o, r, size_t(w) * 3);
                    // The buffer is used again for later blocks, so the padding is cleared here
                    // each time.
                    std::memset(o + size_t(w) * 3, 0, size_t(fileRowLen - int64_t(w) * 3));
                } else {
                    const uint8_t* ar = a ? a->ScanLine(y) : nullptr;
                    for (int32_t x = 0; x < w; ++x) {
                        o[4 * x] = r[3 * x];
                        o[4 * x + 1] = r[3 * x + 1];
                        o[4 * x + 2] = r[3 * x + 2];
                        o[4 * x + 3] = ar ? ar[x] : 255;
                    }
                }
                // Row 0 is the last one written, so the final block goes out even when it is not
                // full.
                if (++inBlock == rowsPerBlock || y == 0) {
                    stream.WriteBuffer(block.data(), fileRowLen * inBlock);
                    inBlock = 0;
                }
                if (!progress.Step()) return;
            }
        }
        if (progress.Aborted()) return;
        const int64_t end = stream.Position();
        // Only now are the sizes known. They are relative to start, as the picture may lie inside
        // a longer stream. With a 40-byte header and 16 colours the pixel offset is 14 + 40 + 64 =
        // 118.
        Put32(fh + 2, uint32_t(end - start));
        Put32(fh + 10, uint32_t(pixelStart - start));
        if (!core) Put32(ih.data() + 20, uint32_t(end - pixelStart));
        stream.SetPosition(start);
        stream.WriteBuffer(fh, 14);
        stream.WriteBuffer(ih.data(), int64_t(ih.size()));
        // Back behind the pixels, so that the caller can go on writing there.
        stream.SetPosition(end);
    } catch (const std::exception&) {
        // A stream that throws while writing ends as an abort; what was written before stays in
        // the stream.
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// Joins the two ways to refuse alpha, the caller's switch and the parameter, into one flag.
// Running out of memory and the library's own exceptions become an abort; exceptions of other
// types pass through.
void ReadContract(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSProgressRec& progress, bool paramsOnly,
    TRSCodecReadSwitches& switches)
{
    try {
        BMPReadStream(stream, target, switches.DataSize, switches.IgnoreAlpha || !params.BMP_HandleTransparency,
            switches.AlphaMask, switches.NoFileHeader, paramsOnly, progress, params);
    } catch (const std::bad_alloc&) {
        progress.Abort();
    } catch (const ERSException&) {
        progress.Abort();
    }
}

void WriteContract(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress)
{
    BMPWriteStream(stream, source, params, params.BMP_HandleTransparency, progress);
}

} // namespace

void RSRegisterBMPCodec()
{
    RSRegisterCodec(ioBMP, {.Read = ReadContract, .Write = WriteContract, .Recognise = {}, .FrameCount = {}});
}
