// Portable map writing: the header with its comment lines, then raw rows of
// packed bits, gray bytes or words, or colour bytes or words.
#include "codecs/pnm/pnm.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What goes into the file.
enum class TKind : uint8_t {
    Bits, // "P4"
    Gray8, // "P5", maximum 255
    Gray16, // "P5", maximum 65535
    Color16From24, // "P6", maximum 65535, bytes x 257
    Color48, // "P6", maximum 65535, the words of an rsRGB48 source
    Color8, // "P6", maximum 255
};

// The first matching case: 1 bit; 8-bit gray; 16-bit gray of an rs16g
// source; 16-bit colour of an rs24RGB source; an rsRGB48 source; 8-bit
// colour for every other source.
TKind ChooseKind(const TIOParams& p, TRSPixelFormat f)
{
    const int32_t bits = p.BitsPerSample, samples = p.SamplesPerPixel;
    if ((bits == 1 && samples == 1) || f == rs1g) return TKind::Bits;
    if (bits == 8 && samples == 1) return TKind::Gray8;
    if (f == rs16g) return TKind::Gray16;
    if (bits == 16 && samples == 3 && f == rs24RGB) return TKind::Color16From24;
    if (f == rsRGB48) return TKind::Color48;
    return TKind::Color8;
}

// "P5 \n# line\n...W H 255\n": a comment holding line breaks becomes several
// lines, so that no part of it can read as a header token.
std::string Header(const TIOParams& p, TKind kind, int32_t w, int32_t h)
{
    const bool gray = kind == TKind::Gray8 || kind == TKind::Gray16;
    std::string s = kind == TKind::Bits ? "P4 " : gray ? "P5 " : "P6 ";
    for (const std::string& comment : p.PXM_Comments) {
        const std::string text = RSUtf8ToCp1252(comment);
        for (size_t from = 0;;) {
            const size_t end = text.find_first_of("\r\n", from);
            s += "\n# " + text.substr(from, end == std::string::npos ? end : end - from) + "\n";
            if (end == std::string::npos) break;
            from = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
    s += std::to_string(w) + " " + std::to_string(h);
    if (kind != TKind::Bits) s += kind == TKind::Gray8 || kind == TKind::Color8 ? " 255" : " 65535";
    return s + "\n";
}

class TPXMWriter {
public:
    TPXMWriter(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
        : FSource(&source), FParams(params), FProgress(request.Progress()), FOut(stream, request)
    {
    }
    void Run();

private:
    void FileRow(int32_t y, uint8_t* out);

    TRSBitmap* FSource;
    TIOParams& FParams;
    TRSProgressRec& FProgress;
    TRSChunkWriter FOut;
    TKind FKind = TKind::Color8;
    std::unique_ptr<TRSBitmap> FConverted;
    std::vector<TRGB> FColors;
};

// Row y in the file's layout.
void TPXMWriter::FileRow(int32_t y, uint8_t* out)
{
    const int32_t w = FSource->Width();
    const uint8_t* row = FSource->ScanLine(y);
    const TRSPixelFormat f = FSource->PixelFormat();
    switch (FKind) {
    case TKind::Bits: {
        const size_t n = size_t((w + 7) / 8);
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(~row[i]);
        if (w & 7) out[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        return;
    }
    case TKind::Gray16:
        for (int32_t x = 0; x < w; ++x) RSPutBE16(out + 2 * x, RSGetLE16(row + 2 * x));
        return;
    case TKind::Color48:
        for (int32_t i = 0; i < 3 * w; ++i) RSPutBE16(out + 2 * i, RSGetLE16(row + 2 * i));
        return;
    case TKind::Gray8:
        if (f == rs8g) {
            std::memcpy(out, row, size_t(w));
            return;
        }
        break;
    case TKind::Color8:
        if (f == rs24RGB) {
            // Blue, green, red in the row; red, green, blue in the file.
            for (int32_t x = 0; x < w; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
            return;
        }
        break;
    default:
        break;
    }
    const TRGB* c = FColors.data();
    if (f == rs24RGB)
        std::memcpy(FColors.data(), row, size_t(w) * 3);
    else
        RSRowToRGB(*FSource, row, 0, w, FColors.data());
    switch (FKind) {
    case TKind::Gray8:
        for (int32_t x = 0; x < w; ++x) out[x] = RSGray(c[x]);
        break;
    case TKind::Color16From24:
        for (int32_t x = 0; x < w; ++x) {
            RSPutBE16(out + 6 * x, uint16_t(c[x].r * 257));
            RSPutBE16(out + 6 * x + 2, uint16_t(c[x].g * 257));
            RSPutBE16(out + 6 * x + 4, uint16_t(c[x].b * 257));
        }
        break;
    default:
        for (int32_t x = 0; x < w; ++x) {
            out[3 * x] = c[x].r;
            out[3 * x + 1] = c[x].g;
            out[3 * x + 2] = c[x].b;
        }
        break;
    }
}

void TPXMWriter::Run()
{
    FKind = ChooseKind(FParams, FSource->PixelFormat());
    if (FKind == TKind::Bits && FSource->PixelFormat() != rs1g) {
        FConverted = std::make_unique<TRSBitmap>(*FSource);
        if (!FConverted->ConvertTo(rs1g)) {
            FProgress.Abort();
            return;
        }
        FSource = FConverted.get();
    }
    const int32_t w = FSource->Width(), h = FSource->Height();
    FColors.resize(size_t(w));
    const std::string header = Header(FParams, FKind, w, h);
    FOut.Write(header.data(), header.size());
    const size_t samples = FKind == TKind::Gray8 ? 1 : FKind == TKind::Gray16 ? 2 : FKind == TKind::Color8 ? 3 : 6;
    const size_t rowBytes = FKind == TKind::Bits ? size_t((w + 7) / 8) : size_t(w) * samples;
    FProgress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* room = FOut.Room(rowBytes);
        FileRow(y, room);
        FOut.Commit(rowBytes);
        if (FOut.Failed() || !FProgress.Step()) return;
    }
    FOut.Flush();
}

} // namespace

void PXMWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    if (source.IsEmpty()) {
        request.Abort();
        return;
    }
    TPXMWriter(stream, source, params, request).Run();
}
