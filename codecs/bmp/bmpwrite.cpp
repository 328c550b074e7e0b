// BMP writing: core (OS/2 1.x) and Windows headers, 1, 4 and 8 bits with a
// colour table (4 and 8 optionally run-length encoded), 24 bits, and 32 bits
// with alpha.
#include "codecs/bmp/bmp.h"

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "meta/rsioparams.h"
#include "core/pixels/rsquantizer.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Literal indices of a run-length encoded row, in groups of at most 255.
void FlushLiterals(const uint8_t* lit, int32_t count, bool rle4, std::vector<uint8_t>& out)
{
    while (count > 0) {
        const int32_t m = std::min(count, 255);
        // Groups of one or two can't use the literal form below: after a zero byte, the values 0,
        // 1 and 2 mean end of row, end of bitmap and a position jump. They go out as runs instead.
        if (m == 1) {
            out.push_back(1);
            out.push_back(rle4 ? uint8_t(lit[0] << 4) : lit[0]);
        } else if (m == 2) {
            if (rle4) {
                // An RLE4 run alternates between its two nibbles, so the literals 3 and 9 fit in
                // one run of two: 02 39.
                out.push_back(2);
                out.push_back(uint8_t((lit[0] << 4) | (lit[1] & 15)));
            } else {
                // RLE8 repeats a single byte per run, so two different literals need two runs of
                // one.
                out.push_back(1);
                out.push_back(lit[0]);
                out.push_back(1);
                out.push_back(lit[1]);
            }
        } else {
            out.push_back(0);
            out.push_back(uint8_t(m));
            if (rle4) {
                // An odd group leaves its last low nibble zero, and the data is padded to an even
                // byte count. Five indices take 3 bytes plus one of padding.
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
}

// Run-length encoding of one row of indices (one index per byte for RLE4 too).
void EncodeRLERow(const uint8_t* p, int32_t n, bool rle4, std::vector<uint8_t>& out)
{
    // The indices from litStart up to i are literals not yet written. The row 5 5 5 7 8 9 in RLE8
    // becomes 03 05, then 00 03 07 08 09 00, then the end mark 00 00.
    int32_t i = 0, litStart = 0;
    while (i < n) {
        // Pending literals must go out before the run to keep pixel order; with none pending the
        // call writes nothing.
        if (i + 1 < n && p[i] == p[i + 1]) {
            FlushLiterals(p + litStart, i - litStart, rle4, out);
            // The count has to fit in one byte, so 300 equal pixels become runs of 255 and 45.
            int32_t run = 2;
            while (i + run < n && run < 255 && p[i + run] == p[i]) ++run;
            out.push_back(uint8_t(run));
            // Multiplying by 17 puts the index in both nibbles, 10 giving 0xAA, so the alternation
            // yields one colour.
            out.push_back(rle4 ? uint8_t((p[i] & 15) * 17) : p[i]);
            i += run;
            litStart = i;
        } else {
            ++i;
            // At 256 pending literals a full group of 255 is written and the newest one stays
            // pending.
            if (i - litStart > 255) {
                FlushLiterals(p + litStart, 255, rle4, out);
                litStart += 255;
            }
        }
    }
    FlushLiterals(p + litStart, i - litStart, rle4, out);
    // End-of-row mark; the end-of-bitmap mark is added once by WriteIndexed.
    out.push_back(0);
    out.push_back(0);
}

// Whether an rs8p picture uses indices above 15 (they do not fit a nibble).
bool HasIndexAbove15(TRSBitmap& b)
{
    // Reads one byte per pixel, so the caller tests for rs8p before calling.
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x)
            if (r[x] > 15) return true;
    }
    return false;
}

// Writes one picture per Run: provisional headers, then the body from one of three writers, then
// the patched headers. Each body writer sets FPixelStart before its first row and leaves the
// stream at the end of the data, which PatchHeaders relies on. Failure is passed back through
// FProgress, not a return value. The references must outlive the object.
class TBMPWriter {
public:
    TBMPWriter(TRSStream& stream, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FParams(params), FProgress(request.Progress())
    {
    }
    // Writes src (with its alpha plane when it has one) at depth.
    void Run(TRSBitmap& src, int32_t depth);

private:
    void WriteHeaders();
    void PatchHeaders();
    void WriteTable(const std::vector<TRGB>& table);
    TRSBitmap* ConvertedCopy(TRSBitmap& src, TRSPixelFormat format);
    void WriteIndexed(TRSBitmap& src);
    void WriteBilevel(TRSBitmap& src);
    void WriteTrueColor(TRSBitmap& src);

    TRSStream& FStream;
    TIOParams& FParams;
    TRSProgressRec& FProgress;
    int32_t FWidth = 0, FHeight = 0, FDepth = 24;
    bool FCore = false, FRLE = false;
    // FStart is where the picture begins in the stream. File offsets are taken relative to it, so
    // the picture need not start at position zero.
    int64_t FStart = 0, FPixelStart = 0, FFileRowLen = 0;
    uint8_t FFileHeader[14] = {'B', 'M'};
    std::vector<uint8_t> FInfoHeader;
    std::vector<uint8_t> FRow; // one padded file row
    // Owns the copy that the body writers reach through a plain pointer, so it must not be
    // replaced while rows are being read.
    std::unique_ptr<TRSBitmap> FConverted;
};

// Headers with the sizes left zero; PatchHeaders fills them in at the end.
void TBMPWriter::WriteHeaders()
{
    FStream.WriteBuffer(FFileHeader, 14);
    // Run has zeroed this buffer, so fields not set here are written as zero.
    uint8_t* ih = FInfoHeader.data();
    const uint16_t d = uint16_t(FDepth);
    if (FCore) {
        RSPutLE32(ih, 12);
        RSPutLE16(ih + 4, uint16_t(FWidth));
        RSPutLE16(ih + 6, uint16_t(FHeight));
        RSPutLE16(ih + 8, 1);
        RSPutLE16(ih + 10, d);
    } else {
        RSPutLE32(ih, uint32_t(FInfoHeader.size()));
        RSPutLE32(ih + 4, uint32_t(FWidth));
        // A positive height means the bottom row comes first, which is why the row loops count
        // down.
        RSPutLE32(ih + 8, uint32_t(FHeight));
        RSPutLE16(ih + 12, 1);
        RSPutLE16(ih + 14, d);
        RSPutLE32(ih + 16, FRLE ? (FDepth == 4 ? 2u : 1u) : 0u);
        // Dots per inch become pixels per metre: 96 / 2.54 * 100 = 3779.5, rounded to 3780.
        RSPutLE32(ih + 24, uint32_t(int32_t(std::nearbyint(FParams.DpiX() / 2.54 * 100))));
        RSPutLE32(ih + 28, uint32_t(int32_t(std::nearbyint(FParams.DpiY() / 2.54 * 100))));
        RSPutLE32(ih + 32, FDepth <= 8 ? (1u << FDepth) : 0u);
        RSPutLE32(ih + 36, uint32_t(uint64_t(1) << (FDepth % 32)));
    }
    FStream.WriteBuffer(ih, int64_t(FInfoHeader.size()));
}

void TBMPWriter::PatchHeaders()
{
    const int64_t end = FStream.Position();
    RSPutLE32(FFileHeader + 2, uint32_t(end - FStart));
    RSPutLE32(FFileHeader + 10, uint32_t(FPixelStart - FStart));
    // The 12-byte core header has no image size field, and offset 20 would lie outside its buffer.
    if (!FCore) RSPutLE32(FInfoHeader.data() + 20, uint32_t(end - FPixelStart));
    FStream.SetPosition(FStart);
    FStream.WriteBuffer(FFileHeader, 14);
    FStream.WriteBuffer(FInfoHeader.data(), int64_t(FInfoHeader.size()));
    // Back to the end of the picture, so that whatever is written next follows it.
    FStream.SetPosition(end);
}

void TBMPWriter::WriteTable(const std::vector<TRGB>& table)
{
    std::vector<uint8_t> b;
    for (const TRGB& c : table) {
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        // Core tables use three bytes per colour, the others four with a zero last. For 256
        // colours that is 768 or 1024 bytes.
        if (!FCore) b.push_back(0);
    }
    FStream.WriteBuffer(b.data(), int64_t(b.size()));
    FPixelStart = FStream.Position();
}

// A converted copy of src, kept until the write ends; null when it could not be made.
TRSBitmap* TBMPWriter::ConvertedCopy(TRSBitmap& src, TRSPixelFormat format)
{
    // Replaces any earlier copy, so a pointer from a previous call is no longer valid.
    FConverted = std::make_unique<TRSBitmap>(src);
    if (!FConverted->ConvertTo(format)) return nullptr;
    return FConverted.get();
}

// 4 and 8 bits: a table of the quantised colours (a palette picture keeps its
// indices), rows uncompressed or run-length encoded.
void TBMPWriter::WriteIndexed(TRSBitmap& source)
{
    TRSBitmap* s = &source;
    // Indices above 15 would be cut by the mask further down, 18 turning into 2, so such pictures
    // are quantised again from RGB.
    const bool needsRGB = s->PixelFormat() == rs1g || (FDepth == 4 && s->PixelFormat() == rs8p && HasIndexAbove15(*s));
    if (needsRGB && !(s = ConvertedCopy(source, rs24RGB))) {
        FProgress.Abort();
        return;
    }
    const int32_t w = FWidth, n = 1 << FDepth;
    TRSQuantizer q(*s, n);
    // The table has the full 16 or 256 entries even when the quantiser finds fewer colours, to
    // match the count in the header.
    std::vector<TRGB> table(static_cast<size_t>(n));
    const auto& qp = q.Palette();
    std::copy_n(qp.begin(), std::min<size_t>(qp.size(), size_t(n)), table.begin());
    FParams.SetColorMap(n, table.data());
    WriteTable(table);
    // Here the source bytes serve directly as indices. Grey pictures at 4 bits take the colour
    // lookup instead, as their values may exceed 15.
    const bool indices8 = s->PixelFormat() == rs8p || (FDepth == 8 && s->PixelFormat() == rs8g);
    std::vector<uint8_t> indices(static_cast<size_t>(w));
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    std::vector<uint8_t> enc;
    for (int32_t y = FHeight - 1; y >= 0; --y) {
        const uint8_t* r = s->ScanLine(y);
        if (indices8) {
            std::memcpy(indices.data(), r, size_t(w));
        } else {
            RSRowToRGB(*s, r, 0, w, rgb.data());
            for (int32_t x = 0; x < w; ++x) indices[size_t(x)] = uint8_t(q.ColorIndex(rgb[size_t(x)]));
        }
        // A stray high bit would otherwise spill into the neighbouring pixel when two are packed
        // in a byte.
        if (FDepth == 4)
            for (auto& v : indices) v &= 15;
        if (FRLE) {
            enc.clear();
            EncodeRLERow(indices.data(), w, FDepth == 4, enc);
            FStream.WriteBuffer(enc.data(), int64_t(enc.size()));
        } else {
            // Packing ORs nibbles into the row, so the previous row must be cleared first; this
            // also zeroes the padding. Even pixels take the high nibble: 3 then 9 gives 0x39.
            std::fill(FRow.begin(), FRow.end(), 0);
            if (FDepth == 8)
                std::memcpy(FRow.data(), indices.data(), size_t(w));
            else
                for (int32_t x = 0; x < w; ++x)
                    FRow[size_t(x >> 1)] |= uint8_t((x & 1) ? indices[size_t(x)] : indices[size_t(x)] << 4);
            FStream.WriteBuffer(FRow.data(), FFileRowLen);
        }
        if (!FProgress.Step()) return;
    }
    if (FRLE) {
        const uint8_t eob[2] = {0, 1};
        FStream.WriteBuffer(eob, 2);
    }
}

// 1 bit: a picture of two colours keeps them in its table, others are
// thresholded to black and white.
void TBMPWriter::WriteBilevel(TRSBitmap& source)
{
    TRSBitmap* s = &source;
    std::vector<TRGB> table{TRGB{0, 0, 0}, TRGB{255, 255, 255}};
    if (s->PixelFormat() != rs1g) {
        FConverted = std::make_unique<TRSBitmap>();
        TRGB dark, light;
        // Either way the 1-bit picture ends up in FConverted; the fallback discards the first
        // attempt and keeps the black and white table.
        if (RSConvertTwoColors(*s, *FConverted, &dark, &light))
            table = {dark, light};
        else if (!ConvertedCopy(source, rs1g)) {
            FProgress.Abort();
            return;
        }
        s = FConverted.get();
    }
    FParams.SetColorMap(2, table.data());
    WriteTable(table);
    const size_t n = size_t((FWidth + 7) / 8);
    for (int32_t y = FHeight - 1; y >= 0; --y) {
        std::fill(FRow.begin(), FRow.end(), 0);
        std::memcpy(FRow.data(), s->ScanLine(y), n);
        // Clears the bits past the right edge. At width 10, 0xFF00 >> 2 ends in 0xC0, which keeps
        // the top two bits.
        if (FWidth & 7) FRow[n - 1] &= uint8_t(0xFF00 >> (FWidth & 7));
        FStream.WriteBuffer(FRow.data(), FFileRowLen);
        if (!FProgress.Step()) return;
    }
}

// 24 bits, or 32 with the alpha plane (255 where there is none).
void TBMPWriter::WriteTrueColor(TRSBitmap& source)
{
    TRSBitmap* s = &source;
    if (s->PixelFormat() != rs24RGB && !(s = ConvertedCopy(source, rs24RGB))) {
        FProgress.Abort();
        return;
    }
    // There is no colour table here, so the pixels follow the headers directly.
    FPixelStart = FStream.Position();
    TRSBitmap* a = FDepth == 32 ? s->ExistingAlphaChannel() : nullptr;
    const int32_t w = FWidth;
    // Rows go out in blocks of about a megabyte.
    const int32_t rowsPerBlock = int32_t(std::clamp<int64_t>((int64_t(1) << 20) / FFileRowLen, 1, FHeight));
    std::vector<uint8_t> block(size_t(FFileRowLen) * size_t(rowsPerBlock));
    int32_t inBlock = 0;
    for (int32_t y = FHeight - 1; y >= 0; --y) {
        const uint8_t* r = s->ScanLine(y);
        uint8_t* o = block.data() + size_t(inBlock) * size_t(FFileRowLen);
        if (FDepth == 24) {
            std::memcpy(o, r, size_t(w) * 3);
            // The block is reused, so the padding must be zeroed for each row.
            std::memset(o + size_t(w) * 3, 0, size_t(FFileRowLen - int64_t(w) * 3));
        } else {
            const uint8_t* ar = a ? a->ScanLine(y) : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                o[4 * x] = r[3 * x];
                o[4 * x + 1] = r[3 * x + 1];
                o[4 * x + 2] = r[3 * x + 2];
                o[4 * x + 3] = ar ? ar[x] : 255;
            }
        }
        // The y == 0 test writes out the last block, which may be only partly filled.
        if (++inBlock == rowsPerBlock || y == 0) {
            FStream.WriteBuffer(block.data(), FFileRowLen * inBlock);
            inBlock = 0;
        }
        if (!FProgress.Step()) return;
    }
}

void TBMPWriter::Run(TRSBitmap& src, int32_t depth)
{
    FWidth = src.Width();
    FHeight = src.Height();
    FDepth = depth;
    // The core header holds only 16-bit sizes and no 32-bit pixels.
    FCore = FParams.BMP_Version == 2 && FWidth <= 32767 && FHeight <= 32767 && FDepth != 32;
    FRLE = !FCore && FParams.BMP_Compression == 1 && (FDepth == 4 || FDepth == 8);
    // A version 2 request that cannot use the core header falls back to the 40-byte one.
    FInfoHeader.assign(size_t(FCore ? 12 : FParams.BMP_Version == 3 ? 64 : 40), 0);
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
    FFileRowLen = ((int64_t(FWidth) * FDepth + 31) / 32) * 4;
    FRow.assign(size_t(FFileRowLen) + 8, 0);
    FStart = FStream.Position();
    WriteHeaders();
    FProgress.Start(FHeight);
    if (FDepth == 4 || FDepth == 8)
        WriteIndexed(src);
    else if (FDepth == 1)
        WriteBilevel(src);
    else
        WriteTrueColor(src);
    // After an abort the size fields stay zero and the bytes already written remain in the stream.
    if (FProgress.Aborted()) return;
    PatchHeaders();
}

} // namespace

void BMPWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    if (source.IsEmpty()) {
        request.Abort();
        return;
    }
    TRSBitmap* src = &source;
    std::unique_ptr<TRSBitmap> blended;
    // IgnoreAlpha in the request overrides the parameter.
    const bool handleTransparency = params.BMP_HandleTransparency && !request.IgnoreAlpha;
    if (source.ExistingAlphaChannel() && !handleTransparency) {
        // The picture over white on a copy; the caller's pixels and alpha stay.
        blended = std::make_unique<TRSBitmap>(source);
        if (blended->PixelFormat() != rs24RGB && !blended->ConvertTo(rs24RGB)) {
            request.Abort();
            return;
        }
        blended->RemoveAlphaChannel(true, clWhite);
        src = blended.get();
    }
    // The parameters choose the depth, not the source's pixel format. Alpha is written only at 32
    // bits, so asking for 1, 4 or 8 bits drops it.
    int32_t depth;
    if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
        depth = params.BitsPerSample;
    else if (params.SamplesPerPixel == 1)
        depth = 8;
    else if (src->ExistingAlphaChannel())
        depth = 32;
    else
        depth = 24;
    TBMPWriter(stream, params, request).Run(*src, depth);
}
