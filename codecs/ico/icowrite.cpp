// Icon writing: one entry per listed size, each a bitmap of 1, 4, 8, 24 or 32
// bits with its AND mask, or a PNG stream written by the PNG codec.
#include "codecs/ico/ico.h"

#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsquantizer.h"
#include "core/render/rsbitmapresample.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kDirectoryEntrySize = 16;
// The longest side an entry can have. The directory stores a side in one byte, where 256 is
// written as 0.
constexpr int32_t kMaxSide = 256;

// One entry to write: its size, depth and form, the picture it is made from.
struct TImage {
    int32_t Width = 0, Height = 0, Depth = 0;
    // Filled in by Run once the image data is in the stream. Offset counts from the start of the
    // icon, not of the stream.
    int64_t Offset = 0, Size = 0;
    // Borrowed from the caller, so the picture must outlive the call to Run.
    TRSBitmap* Source = nullptr;
    bool PNG = false;
};

// An entry of the source's own size, fitted into 256 x 256.
TImage OwnSize(const TRSBitmap& source, int32_t depth)
{
    const int32_t w = source.Width(), h = source.Height();
    // The cap of 1.0 means a small picture is never enlarged. A 512 x 128 source gets scale 0.5
    // and becomes 256 x 64; for 1000 x 1 the height rounds to 0 and the clamp brings it back to 1.
    const double scale = std::min(1.0, double(kMaxSide) / std::max(w, h));
    return {std::clamp(RSRoundSat(w * scale), 1, kMaxSide), std::clamp(RSRoundSat(h * scale), 1, kMaxSide), depth};
}

// The entries from ICO_Sizes up to the first width of 0, or the source's own
// size (fitted into 256 x 256) when none is listed.
std::vector<TImage> ListImages(const TIOParams& p, const TRSBitmap& source, int32_t bits, int32_t samples)
{
    std::vector<TImage> list;
    // A bit count of 0 takes the depth from the parameters, for example 8 bits * 3 samples = 24.
    // Other values pass through unchanged, and Run refuses those it cannot write.
    auto depth = [&](int32_t bitCount) { return bitCount == 0 ? bits * samples : bitCount == 15 ? 24 : bitCount; };
    for (size_t i = 0; i < p.ICO_Sizes.size() && p.ICO_Sizes[i].Width > 0; ++i) {
        const TRSIcoSize s = p.ICO_Sizes[i];
        // A size without a height is square: 48 x 0 gives 48 x 48.
        const int32_t h = s.Height > 0 ? s.Height : s.Width;
        list.push_back({std::clamp(s.Width, 1, kMaxSide), std::clamp(h, 1, kMaxSide), depth(p.ICO_BitCount[i])});
    }
    if (list.empty()) list.push_back(OwnSize(source, depth(p.ICO_BitCount[0])));
    return list;
}

bool IsIconDepth(int32_t d)
{
    return d == 1 || d == 4 || d == 8 || d == 24 || d == 32;
}

// Writes the icon in one pass over the images and then goes back to fill in the directory, because
// offsets and sizes are known only after the data is written.
class TIconWriter {
public:
    TIconWriter(TRSStream& stream, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run(std::vector<TImage>& images);

private:
    bool MakeImage(TRSBitmap& source, const TImage& image, TRSBitmap& out);
    bool WritePNG(TRSBitmap& picture, int32_t depth);
    void WriteBitmap(TRSBitmap& picture, int32_t depth);
    // Writes the colour table to the stream itself but only fills rows, which WriteBitmap writes
    // afterwards. The rows must arrive zeroed, since 4-bit pixels are combined into them with OR.
    void PutIndices(TRSBitmap& picture, int32_t depth, std::vector<uint8_t>& rows, int64_t rowLen);
    void WriteDirectory(const std::vector<TImage>& images);

    TRSStream& FStream;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    int64_t FStart = 0;
};

// A copy of the source at the entry's size, in rs1g for 1 bit and rs24RGB otherwise.
bool TIconWriter::MakeImage(TRSBitmap& source, const TImage& image, TRSBitmap& out)
{
    if (!out.Assign(source)) return false;
    // The filter follows the source's format, not the entry's: a bilevel source is resized without
    // filtering even when the entry is deeper.
    const TResampleFilter filter = source.PixelFormat() == rs1g ? rfNone : RSGlobalSettings().DefaultResampleFilter();
    if ((out.Width() != image.Width || out.Height() != image.Height) &&
        !RSResample(out, image.Width, image.Height, filter))
        return false;
    // Depths 4 and 8 also stay in rs24RGB here; they are reduced to a palette in PutIndices, after
    // the resize.
    const TRSPixelFormat format = image.Depth == 1 ? rs1g : rs24RGB;
    return out.PixelFormat() == format || out.ConvertTo(format);
}

bool TIconWriter::WritePNG(TRSBitmap& picture, int32_t depth)
{
    const TRSCodecEntry* png = RSGetCodec(ioPNG);
    if (!png || !png->Write) return false;
    // The depth differs from entry to entry, so it is set in a copy and the caller's parameters
    // keep their values.
    TIOParams p(FParams);
    p.BitsPerSample = depth == 1 ? 1 : depth == 4 ? 4 : 8;
    p.SamplesPerPixel = depth == 32 ? 4 : depth == 24 ? 3 : 1;
    png->Write(FStream, picture, p, FRequest);
    return !FRequest.Aborted();
}

// The colour rows (bottom-up, palette indices or colours) of a bitmap entry.
void TIconWriter::PutIndices(TRSBitmap& picture, int32_t depth, std::vector<uint8_t>& rows, int64_t rowLen)
{
    const int32_t w = picture.Width(), h = picture.Height();
    TRSBitmap* alpha = FRequest.IgnoreAlpha ? nullptr : picture.ExistingAlphaChannel();
    // Entry 0 (black) is kept for transparent pixels, the quantised colours follow.
    const int32_t colors = 1 << depth;
    // One colour less than the table holds, 15 for 4 bits and 255 for 8, which leaves entry 0
    // free.
    TRSQuantizer q(picture, colors - 1);
    std::vector<uint8_t> table(static_cast<size_t>(colors) * 4, 0);
    const TRSArrayOfTRGB& qp = q.Palette();
    // When the quantiser returns fewer colours, the remaining table entries stay black.
    for (size_t i = 0; i < std::min<size_t>(qp.size(), size_t(colors - 1)); ++i) {
        table[4 * (i + 1)] = qp[i].b;
        table[4 * (i + 1) + 1] = qp[i].g;
        table[4 * (i + 1) + 2] = qp[i].r;
    }
    FStream.WriteBuffer(table.data(), int64_t(table.size()));
    std::vector<TRGB> rgb(static_cast<size_t>(w));
    std::vector<uint8_t> index(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        RSRowToRGB(picture, picture.ScanLine(y), 0, w, rgb.data());
        q.MapRow(rgb.data(), index.data(), w);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        // Rows are stored bottom-up: picture row 0 goes to the last row of the buffer.
        uint8_t* o = rows.data() + size_t(h - 1 - y) * size_t(rowLen);
        for (int32_t x = 0; x < w; ++x) {
            // The shift by one skips the reserved entry. Any alpha below 255 counts as
            // transparent, the same test WriteBitmap uses for the mask, so a masked pixel has
            // index 0.
            const uint8_t v = a && a[x] != 255 ? 0 : uint8_t(index[size_t(x)] + 1);
            if (depth == 8)
                o[x] = v;
            else
                o[x >> 1] |= uint8_t((x & 1) ? v : v << 4);
        }
    }
}

// A 40-byte information header, the table, the colour rows and the AND mask.
void TIconWriter::WriteBitmap(TRSBitmap& picture, int32_t depth)
{
    const int32_t w = picture.Width(), h = picture.Height();
    // Both row lengths are rounded up to 4 bytes. At a width of 17 and 4 bits, 68 bits take 12
    // bytes, and the 17 mask bits take 4.
    const int64_t rowLen = (int64_t(w) * depth + 31) / 32 * 4, maskLen = (int64_t(w) + 31) / 32 * 4;
    TRSBitmap* alpha = FRequest.IgnoreAlpha ? nullptr : picture.ExistingAlphaChannel();
    uint8_t ih[40] = {};
    RSPutLE32(ih, 40);
    RSPutLE32(ih + 4, uint32_t(w));
    // The height is doubled because the header covers the colour rows and the mask rows together;
    // ICORead halves it again.
    RSPutLE32(ih + 8, uint32_t(h * 2));
    RSPutLE16(ih + 12, 1);
    RSPutLE16(ih + 14, uint16_t(depth));
    RSPutLE32(ih + 20, depth < 24 ? uint32_t(rowLen * h) : 0);
    // Dots per inch become pixels per metre: 96 / 2.54 * 100 gives 3780 after rounding.
    RSPutLE32(ih + 24, uint32_t(RSRoundSat(FParams.DpiX() / 2.54 * 100)));
    RSPutLE32(ih + 28, uint32_t(RSRoundSat(FParams.DpiY() / 2.54 * 100)));
    FStream.WriteBuffer(ih, 40);

    std::vector<uint8_t> rows(size_t(rowLen * h), 0), mask(size_t(maskLen * h), 0);
    // Without an alpha plane the loop does not run and the mask stays 0, which means opaque. A set
    // bit marks a transparent pixel, so partial transparency survives only in the alpha bytes of
    // 32-bit entries.
    for (int32_t y = 0; y < h && alpha; ++y) {
        const uint8_t* a = alpha->ScanLine(y);
        uint8_t* m = mask.data() + size_t(h - 1 - y) * size_t(maskLen);
        for (int32_t x = 0; x < w; ++x)
            if (a[x] != 255) m[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    if (depth == 4 || depth == 8) {
        PutIndices(picture, depth, rows, rowLen);
    } else {
        if (depth == 1) {
            const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
            // Index 0 is black and 1 is white. The table has to precede the rows, as PutIndices
            // also does for its own.
            FStream.WriteBuffer(table, 8);
        }
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = picture.ScanLine(y);
            const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
            const uint8_t* m = mask.data() + size_t(h - 1 - y) * size_t(maskLen);
            uint8_t* o = rows.data() + size_t(h - 1 - y) * size_t(rowLen);
            if (depth == 1) {
                // A transparent pixel is black, so that the screen shows through.
                for (int32_t i = 0; i < (w + 7) / 8; ++i) o[i] = uint8_t(s[i] & ~m[i]);
                // Clears the padding bits after the last pixel. At a width of 10, 0xFF00 >> 2 ends
                // in 0xC0, which keeps the top two bits of byte 1.
                if (w & 7) o[(w - 1) / 8] &= uint8_t(0xFF00 >> (w & 7));
                continue;
            }
            for (int32_t x = 0; x < w; ++x) {
                const bool clear = (m[x >> 3] >> (7 - (x & 7))) & 1;
                uint8_t* p = o + size_t(x) * size_t(depth / 8);
                // At 24 bits a masked pixel is made black, as at 1 bit. At 32 bits it keeps its
                // colour, because the alpha byte carries the transparency.
                for (int c = 0; c < 3; ++c) p[c] = depth == 24 && clear ? 0 : s[3 * x + c];
                // Without a plane the alpha must be 255, not 0: ICORead takes alpha bytes that are
                // all 0 as absent and turns to the mask.
                if (depth == 32) p[3] = a ? a[x] : 255;
            }
        }
    }
    FStream.WriteBuffer(rows.data(), int64_t(rows.size()));
    FStream.WriteBuffer(mask.data(), int64_t(mask.size()));
}

// Runs after the images are written and overwrites the zeros Run reserved at FStart. The list must
// still have the same length, or the directory would not fit the gap. The stream position ends up
// back behind the last image.
void TIconWriter::WriteDirectory(const std::vector<TImage>& images)
{
    std::vector<uint8_t> dir(6 + images.size() * kDirectoryEntrySize, 0);
    RSPutLE16(dir.data() + 2, 1);
    RSPutLE16(dir.data() + 4, uint16_t(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const TImage& m = images[i];
        uint8_t* e = dir.data() + 6 + i * kDirectoryEntrySize;
        e[0] = uint8_t(m.Width == kMaxSide ? 0 : m.Width);
        e[1] = uint8_t(m.Height == kMaxSide ? 0 : m.Height);
        if (m.Depth < 24) {
            // The colour count is one byte, so 8 bits store 255 in place of 256, while 1 and 4
            // bits store 2 and 16. Planes and bit count stay 0 for these depths.
            e[2] = uint8_t(std::min(1 << m.Depth, 255));
        } else {
            RSPutLE16(e + 4, 1);
            RSPutLE16(e + 6, uint16_t(m.Depth));
        }
        RSPutLE32(e + 8, uint32_t(m.Size));
        RSPutLE32(e + 12, uint32_t(m.Offset));
    }
    const int64_t end = FStream.Position();
    FStream.SetPosition(FStart);
    FStream.WriteBuffer(dir.data(), int64_t(dir.size()));
    FStream.SetPosition(end);
}

// Checks the depths first, so a bad one aborts with the stream untouched. After that it reserves
// the directory, writes the images in order and records where each landed.
void TIconWriter::Run(std::vector<TImage>& images)
{
    if (!std::all_of(images.begin(), images.end(), [](const TImage& m) { return IsIconDepth(m.Depth); })) {
        FProgress.Abort();
        return;
    }
    FStart = FStream.Position();
    const std::vector<uint8_t> reserved(6 + images.size() * kDirectoryEntrySize, 0);
    FStream.WriteBuffer(reserved.data(), int64_t(reserved.size()));
    FProgress.Start(int32_t(images.size()));
    for (TImage& image : images) {
        // Each entry starts again from its source picture, so one entry's resize or colour
        // reduction does not carry over to the next.
        TRSBitmap picture;
        if (!MakeImage(*image.Source, image, picture)) {
            FProgress.Abort();
            return;
        }
        image.Offset = FStream.Position() - FStart;
        if (!image.PNG)
            WriteBitmap(picture, image.Depth);
        else if (!WritePNG(picture, image.Depth))
            return FProgress.Abort();
        image.Size = FStream.Position() - FStart - image.Offset;
        // Stopping here leaves the reserved directory as zeros, since it is filled in only after
        // the last image.
        if (!FProgress.Step()) return;
    }
    WriteDirectory(images);
}

} // namespace

void ICOWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    if (source.IsEmpty()) {
        request.Abort();
        return;
    }
    // Pictures arrive as rs24RGB or rs1g; a 1-bit picture defaults to 1-bit entries.
    const bool bilevel = source.PixelFormat() == rs1g;
    // For a bilevel source 1 * 1 replaces the sample settings, so a bit count of 0 gives 1-bit
    // entries whatever the parameters say.
    std::vector<TImage> images =
        ListImages(params, source, bilevel ? 1 : params.BitsPerSample, bilevel ? 1 : params.SamplesPerPixel);
    for (TImage& image : images) {
        image.Source = &source;
        image.PNG = params.ICO_PNGCompressed;
    }
    TIconWriter(stream, params, request).Run(images);
}

void ICOWriteEntries(
    TRSStream& stream, const std::vector<TRSIconEntry>& entries, TIOParams& params, TRSCodecRequest& request)
{
    std::vector<TImage> images;
    // The pictures are checked before the writer starts, so an empty one late in the list still
    // aborts with nothing written.
    for (const TRSIconEntry& e : entries) {
        if (!e.Picture || e.Picture->IsEmpty()) {
            request.Abort();
            return;
        }
        // A bilevel picture overrides the requested depth. Other depths are left for Run to check.
        const int32_t depth = e.Picture->PixelFormat() == rs1g ? 1 : e.Depth == 15 ? 24 : e.Depth;
        TImage image = OwnSize(*e.Picture, depth);
        image.Source = e.Picture;
        image.PNG = e.PNG;
        images.push_back(image);
    }
    if (images.empty()) {
        request.Abort();
        return;
    }
    TIconWriter(stream, params, request).Run(images);
}
