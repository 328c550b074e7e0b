// TGA writing: the depth from the parameters, the header, image-ID field and
// colour map, the rows top-down (raw or run-length packets), then the
// extension area and the version 2 footer.
#include "codecs/tga/tga.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "codecs/tga/tgalayout.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace tga;

// How the pixels are stored.
enum class TKind : uint8_t {
    Bilevel, // depth 1, gray
    Mapped, // depth 8 with a map of MapColors entries
    Gray, // depth 8, gray
    Color, // depth 24
    ColorAlpha, // depth 32
};

// The Windows-1252 form of a text, at most limit bytes.
std::string FieldText(const std::string& utf8, size_t limit)
{
    std::string s = RSUtf8ToCp1252(utf8);
    if (s.size() > limit) s.resize(limit);
    return s;
}

// A positive ratio as numerator / denominator in 16 bits each: over 10000
// when the numerator fits, else over the largest denominator that keeps it
// within 16 bits. 0 / 0 for a ratio that is not positive.
void PutRatio(uint8_t* p, double v)
{
    uint32_t num = 0, den = 0;
    if (std::isfinite(v) && v > 0) {
        den = 10000;
        if (v * den > 65535) den = std::max<uint32_t>(1, uint32_t(65535 / v));
        num = std::clamp<uint32_t>(RSRoundSat<uint32_t>(v * den), 1, 65535);
    }
    RSPutLE16(p, uint16_t(num));
    RSPutLE16(p + 2, uint16_t(den));
}

// A row of units pixels of N bytes as run-length packets of at most 128
// pixels into out (room for units * (N + 1) bytes): a run packet for two or
// more equal pixels, raw packets otherwise. keys: scratch for one number per
// pixel, so that pixels compare as integers. Returns the bytes written.
template <size_t N>
size_t PackRow(const uint8_t* row, int32_t units, uint8_t* out, std::vector<uint32_t>& keys)
{
    keys.resize(size_t(units));
    for (int32_t x = 0; x < units; ++x) {
        const uint8_t* p = row + size_t(x) * N;
        uint32_t k = 0;
        for (size_t b = 0; b < N; ++b) k |= uint32_t(p[b]) << (8 * b);
        keys[size_t(x)] = k;
    }
    const uint32_t* key = keys.data();
    uint8_t* o = out;
    int32_t i = 0;
    while (i < units) {
        int32_t run = 1;
        while (i + run < units && run < 128 && key[i + run] == key[i]) ++run;
        if (run >= 2) {
            *o++ = uint8_t(0x80 | (run - 1));
            std::memcpy(o, row + size_t(i) * N, N);
            o += N;
            i += run;
            continue;
        }
        int32_t j = i + 1;
        while (j < units && j - i < 128 && !(j + 1 < units && key[j] == key[j + 1])) ++j;
        *o++ = uint8_t(j - i - 1);
        std::memcpy(o, row + size_t(i) * N, size_t(j - i) * N);
        o += size_t(j - i) * N;
        i = j;
    }
    return size_t(o - out);
}

class TTGAWriter {
public:
    TTGAWriter(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FSource(&source), FParams(params), FRequest(request), FProgress(request.Progress()),
          FOut(stream, request)
    {
    }
    void Run();

private:
    void ChooseKind();
    bool PrepareSource();
    void WriteHeader();
    void FileRow(int32_t y, uint8_t* out);
    void WriteRows();
    void WriteExtension(int64_t offset);

    TRSStream& FStream;
    TRSBitmap* FSource;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    TRSChunkWriter FOut;

    TKind FKind = TKind::Color;
    int32_t FMapColors = 0;
    bool FCompressed = false;
    int64_t FStart = 0;
    std::unique_ptr<TRSBitmap> FConverted;
    std::optional<TRSQuantizer> FQuantizer;
    TRSBitmap* FAlpha = nullptr;
    std::vector<TRGB> FColors; // one source row as colours
};

// The depth from SamplesPerPixel and BitsPerSample. 4-bit pixels are written
// as 8-bit indices into a 16-entry map: other readers refuse 4-bit TGA.
void TTGAWriter::ChooseKind()
{
    const int32_t bits = FParams.BitsPerSample;
    const bool single = FParams.SamplesPerPixel == 1;
    FMapColors = bits == 4 ? 16 : 256;
    if (single && bits == 1)
        FKind = TKind::Bilevel;
    else if (single && bits == 4)
        FKind = TKind::Mapped;
    else if (single && bits == 8)
        FKind = FParams.TGA_GrayLevel ? TKind::Gray : TKind::Mapped;
    else if (FSource->ExistingAlphaChannel() && !FRequest.IgnoreAlpha)
        FKind = TKind::ColorAlpha;
    else
        FKind = TKind::Color;
    // Only 8- and 24-bit pixels are run-length coded.
    const bool packable =
        (FKind == TKind::Mapped && FMapColors == 256) || FKind == TKind::Gray || FKind == TKind::Color;
    if (!packable) FParams.TGA_Compressed = false;
    FCompressed = packable && FParams.TGA_Compressed;
}

// A 1-bit copy for the bilevel kind (two colours keep their shades apart),
// the quantiser for the mapped one.
bool TTGAWriter::PrepareSource()
{
    if (FKind == TKind::Bilevel && FSource->PixelFormat() != rs1g) {
        FConverted = std::make_unique<TRSBitmap>();
        if (!RSConvertTwoColors(*FSource, *FConverted)) {
            FConverted = std::make_unique<TRSBitmap>(*FSource);
            if (!FConverted->ConvertTo(rs1g)) return false;
        }
        FSource = FConverted.get();
    }
    if (FKind == TKind::Mapped) FQuantizer.emplace(*FSource, FMapColors);
    if (FKind == TKind::ColorAlpha) FAlpha = FSource->ExistingAlphaChannel();
    FColors.resize(size_t(FSource->Width()));
    return true;
}

void TTGAWriter::WriteHeader()
{
    const std::string id = FieldText(FParams.TGA_Descriptor, 254);
    uint8_t h[kHeaderSize] = {};
    h[kIdLength] = uint8_t(id.size() + 1);
    uint8_t type = 2, depth = 24, descriptor = kTopDown;
    switch (FKind) {
    case TKind::Bilevel:
        type = 3;
        depth = 1;
        break;
    case TKind::Mapped:
        type = 1;
        depth = 8;
        h[kMapType] = 1;
        RSPutLE16(h + kMapLength, uint16_t(FMapColors));
        h[kMapEntryBits] = 24;
        break;
    case TKind::Gray:
        type = 3;
        depth = 8;
        break;
    case TKind::Color:
        break;
    case TKind::ColorAlpha:
        depth = 32;
        descriptor |= 8;
        break;
    }
    h[kImageType] = uint8_t(FCompressed ? type + 8 : type);
    RSPutLE16(h + kXOrigin, RSClampTo<uint16_t>(FParams.TGA_XPos));
    RSPutLE16(h + kYOrigin, RSClampTo<uint16_t>(FParams.TGA_YPos));
    RSPutLE16(h + kWidth, uint16_t(FSource->Width()));
    RSPutLE16(h + kHeight, uint16_t(FSource->Height()));
    h[kDepth] = depth;
    h[kDescriptor] = descriptor;
    FOut.Write(h, sizeof h);
    FOut.Write(id.data(), id.size());
    FOut.Put(0);
    if (FKind != TKind::Mapped) return;
    const TRSArrayOfTRGB& palette = FQuantizer->Palette();
    std::vector<TRGB> map(size_t(FMapColors), TRGB{});
    std::copy_n(palette.begin(), std::min(palette.size(), map.size()), map.begin());
    for (const TRGB& c : map) {
        FOut.Put(c.b);
        FOut.Put(c.g);
        FOut.Put(c.r);
    }
    FParams.SetColorMap(int32_t(map.size()), map.data());
}

// Row y as file pixels.
void TTGAWriter::FileRow(int32_t y, uint8_t* out)
{
    const int32_t w = FSource->Width();
    const uint8_t* row = FSource->ScanLine(y);
    switch (FKind) {
    case TKind::Bilevel:
        std::memcpy(out, row, size_t((w + 7) / 8));
        if (w & 7) out[(w + 7) / 8 - 1] &= uint8_t(0xFF00 >> (w & 7));
        return;
    case TKind::Color:
        if (FSource->PixelFormat() == rs24RGB) {
            std::memcpy(out, row, size_t(w) * 3);
            return;
        }
        break;
    default:
        break;
    }
    RSRowToRGB(*FSource, row, 0, w, FColors.data());
    switch (FKind) {
    case TKind::Mapped:
        FQuantizer->MapRow(FColors.data(), out, w);
        break;
    case TKind::Gray:
        for (int32_t x = 0; x < w; ++x) out[x] = RSGray(FColors[size_t(x)]);
        break;
    case TKind::Color:
        std::memcpy(out, FColors.data(), size_t(w) * 3);
        break;
    case TKind::ColorAlpha: {
        const uint8_t* a = FAlpha ? FAlpha->ScanLine(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            const TRGB c = FColors[size_t(x)];
            out[4 * x] = c.b;
            out[4 * x + 1] = c.g;
            out[4 * x + 2] = c.r;
            out[4 * x + 3] = a ? a[x] : 255;
        }
        break;
    }
    default:
        break;
    }
}

void TTGAWriter::WriteRows()
{
    const int32_t w = FSource->Width(), h = FSource->Height();
    const size_t size = FKind == TKind::Color ? 3 : FKind == TKind::ColorAlpha ? 4 : 1;
    const int32_t units = FKind == TKind::Bilevel ? (w + 7) / 8 : w;
    std::vector<uint8_t> row(size_t(units) * size);
    std::vector<uint32_t> keys;
    FProgress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        FileRow(y, row.data());
        if (FCompressed) {
            uint8_t* room = FOut.Room(size_t(units) * (size + 1));
            FOut.Commit(
                size == 3 ? PackRow<3>(row.data(), units, room, keys) : PackRow<1>(row.data(), units, room, keys));
        } else {
            FOut.Write(row);
        }
        if (FOut.Failed() || !FProgress.Step()) return;
    }
}

void TTGAWriter::WriteExtension(int64_t offset)
{
    uint8_t e[kExtensionSize] = {};
    RSPutLE16(e + kExtSize, uint16_t(kExtensionSize));
    auto text = [&](int at, const std::string& value) {
        const std::string s = FieldText(value, kExtTextLength);
        std::memcpy(e + at, s.data(), s.size());
    };
    text(kExtAuthor, FParams.TGA_Author);
    text(kExtJobName, FParams.TGA_ImageName);
    TStamp stamp;
    if (DaysToStamp(FParams.TGA_Date, stamp)) {
        uint8_t* d = e + kExtDate;
        const int32_t fields[6] = {stamp.Month, stamp.Day, stamp.Year, stamp.Hour, stamp.Minute, stamp.Second};
        for (int i = 0; i < 6; ++i) RSPutLE16(d + 2 * i, uint16_t(fields[i]));
    }
    // The key colour as this codec reads it back: 0, red, green, blue.
    const TRGB k = FParams.TGA_Background;
    e[kExtKeyColor + 1] = k.r;
    e[kExtKeyColor + 2] = k.g;
    e[kExtKeyColor + 3] = k.b;
    PutRatio(e + kExtAspect, FParams.TGA_AspectRatio);
    PutRatio(e + kExtGamma, FParams.TGA_Gamma);
    // 3: the alpha samples are real, so readers that honour the field keep them.
    e[kExtAttributes] = FKind == TKind::ColorAlpha ? 3 : 0;
    FOut.Write(e, sizeof e);
    uint8_t footer[kFooterSize] = {};
    RSPutLE32(footer, uint32_t(offset));
    std::memcpy(footer + 8, kSignature, kSignatureLength);
    FOut.Write(footer, sizeof footer);
}

void TTGAWriter::Run()
{
    FStart = FStream.Position();
    ChooseKind();
    if (!PrepareSource()) {
        FProgress.Abort();
        return;
    }
    WriteHeader();
    WriteRows();
    if (FProgress.Aborted()) return;
    if (!FOut.Flush()) return;
    WriteExtension(FStream.Position() - FStart);
    FOut.Flush();
}

} // namespace

void TGAWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    // 16-bit sizes; the dispatch hands over rs24RGB or rs1g pictures.
    const bool format = source.PixelFormat() == rs24RGB || source.PixelFormat() == rs1g;
    if (source.IsEmpty() || !format || source.Width() > 65535 || source.Height() > 65535) {
        request.Abort();
        return;
    }
    TTGAWriter(stream, source, params, request).Run();
}
