// PNG writing. libpng writes the chunks; the image data of non-interlaced
// files is filtered and deflated here, in pieces on several threads
// (codecs/rsdeflate), and handed to libpng as IDAT chunks. Interlaced files
// go through libpng's own row writer.
//
// As in the reader, libpng's longjmp only ever crosses libpng's own frames and
// the write callback (which holds nothing to clean up): every libpng call sits
// in a small phase function, and the rows are prepared by plain functions.
#include "codecs/png/png.h"

#include "codecs/png/pngfilter.h"
#include "codecs/rscodec.h"
#include "codecs/rsdeflate.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uncompressed bytes of image data per piece of the parallel deflate.
constexpr size_t kPieceBytes = size_t(128) << 10;
// IDAT chunks carry at most this much.
constexpr size_t kMaxChunk = size_t(256) << 10;

// How rows are produced from the prepared source.
enum TRowKind {
    rkGray1, // rs1g row
    rkGray8, // 8-bit gray samples
    rkGray16, // 16-bit gray samples, big-endian
    rkPalette, // indices, no transparency
    rkPaletteAlpha, // indices with index 0 transparent
    rkRGB, // red, green, blue
    rkRGBA, // red, green, blue, alpha
    rkRGB16, // 16-bit red, green, blue, big-endian
    rkRGBA16, // 16-bit red, green, blue, alpha, big-endian
};

struct TWriteCtx {
    TRSStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    TRSCodecRequest* request = nullptr;
    TRSBitmap* src = nullptr;
    TRSBitmap* alpha = nullptr;
    const TRSQuantizer* quantizer = nullptr;
    TRowKind kind = rkRGB;
    int32_t width = 0, height = 0;
    int depth = 8, colorType = PNG_COLOR_TYPE_RGB;
    bool interlace = false;
    std::vector<png_color> plte;
    std::vector<png_byte> trns;
    png_color_16 bkgd{};
    bool hasBkgd = false;
    png_uint_32 ppmX = 0, ppmY = 0;
    uint32_t filters = 1u << rspng::pfNone; // bit 1 << type for each filter allowed
    int level = 5;
    std::vector<png_text> texts;
    std::vector<std::string> textStore;
    std::vector<uint8_t> icc, exif;
    std::string xmp;
    uint8_t replace0 = 0; // rs8p with transparency: what opaque index 0 becomes
    size_t rowBytes = 0;
    int bpp = 1;
    // Rows of the source and its alpha plane, gathered up front so that
    // several threads can read them.
    std::vector<const uint8_t*> rows, alphaRows;
    std::vector<std::string> warnings;
    std::string lastLibpngWarning;
    // Owners of what src and quantizer may point to.
    std::unique_ptr<TRSBitmap> converted;
    std::unique_ptr<TRSQuantizer> ownQuantizer;
};

void ErrorFn(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void WarningFn(png_structp png, png_const_charp message)
{
    auto* c = static_cast<TWriteCtx*>(png_get_error_ptr(png));
    if (c && message) c->lastLibpngWarning = message;
}

void WriteFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TWriteCtx*>(png_get_io_ptr(png));
    bool ok = false;
    try {
        ok = c->stream->Write(data, int64_t(length)) == int64_t(length);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "Write error");
}

void FlushFn(png_structp) { }

// ------------------------------------------------------------------ rows

const uint8_t* SourceRow(const TWriteCtx& c, int32_t y)
{
    return c.rows.empty() ? c.src->ScanLine(y) : c.rows[size_t(y)];
}
const uint8_t* AlphaRow(const TWriteCtx& c, int32_t y)
{
    return c.alphaRows.empty() ? c.alpha->ScanLine(y) : c.alphaRows[size_t(y)];
}

void PutBE16(uint8_t* p, uint32_t v)
{
    RSPutBE16(p, uint16_t(v));
}

void BuildGray(const TWriteCtx& c, const uint8_t* r, uint8_t* o)
{
    const TRSBitmap& s = *c.src;
    const TRSPixelFormat f = s.PixelFormat();
    const int32_t w = c.width;
    if (c.kind == rkGray8) {
        if (f == rs8g)
            std::memcpy(o, r, size_t(w));
        else if (f == rs16g)
            for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(RSGetLE16(r + 2 * x) >> 8);
        else if (f == rs8p)
            for (int32_t x = 0; x < w; ++x) o[x] = s.Palette()[r[x]].r;
        else
            for (int32_t x = 0; x < w; ++x) o[x] = r[3 * x + 2];
        return;
    }
    for (int32_t x = 0; x < w; ++x) {
        uint32_t v;
        if (f == rs16g)
            v = RSGetLE16(r + 2 * x);
        else if (f == rs8g)
            v = uint32_t(r[x]) << 8;
        else if (f == rs8p)
            v = uint32_t(s.Palette()[r[x]].r) << 8;
        else
            v = uint32_t(r[3 * x + 2]) << 8;
        PutBE16(o + 2 * x, v);
    }
}

void BuildPalette(const TWriteCtx& c, int32_t y, const uint8_t* r, uint8_t* o, TRGB* rgb)
{
    const TRSBitmap& s = *c.src;
    const TRSPixelFormat f = s.PixelFormat();
    const int32_t w = c.width;
    if (c.kind == rkPalette) {
        if (f == rs8p) {
            std::memcpy(o, r, size_t(w));
            return;
        }
        RSRowToRGB(s, r, 0, w, rgb);
        for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(c.quantizer->ColorIndex(rgb[x]));
        return;
    }
    const uint8_t* a = AlphaRow(c, y);
    if (f == rs24RGB) RSRowToRGB(s, r, 0, w, rgb);
    for (int32_t x = 0; x < w; ++x) {
        if (a[x] < 225)
            o[x] = 0;
        else if (f == rs8p)
            o[x] = r[x] ? r[x] : c.replace0;
        else if (f == rs8g)
            o[x] = r[x] ? r[x] : 1;
        else
            o[x] = uint8_t(std::min(255, c.quantizer->ColorIndex(rgb[x]) + 1));
    }
}

// Colour rows: red, green, blue (and alpha) at 8 or 16 bits from any source.
void BuildColor(const TWriteCtx& c, int32_t y, const uint8_t* r, uint8_t* o, TRGB* rgb)
{
    const TRSBitmap& s = *c.src;
    const TRSPixelFormat f = s.PixelFormat();
    const int32_t w = c.width;
    const bool wide = c.kind == rkRGB16 || c.kind == rkRGBA16;
    const bool withAlpha = c.kind == rkRGBA || c.kind == rkRGBA16;
    const int32_t step = (withAlpha ? 4 : 3) * (wide ? 2 : 1);
    const uint8_t* a = withAlpha ? AlphaRow(c, y) : nullptr;
    if (wide && (f == rsRGB48 || f == rs16g)) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = o + step * x;
            if (f == rsRGB48) {
                PutBE16(p, RSGetLE16(r + 6 * x));
                PutBE16(p + 2, RSGetLE16(r + 6 * x + 2));
                PutBE16(p + 4, RSGetLE16(r + 6 * x + 4));
            } else {
                const uint32_t v = RSGetLE16(r + 2 * x);
                PutBE16(p, v);
                PutBE16(p + 2, v);
                PutBE16(p + 4, v);
            }
            if (a) PutBE16(p + 6, a[x] * 257u);
        }
        return;
    }
    if (c.kind == rkRGB && f == rs24RGB) {
        rspng::SwapRedBlue(r, o, size_t(w));
        return;
    }
    const TRGB* px = reinterpret_cast<const TRGB*>(r);
    if (f != rs24RGB) {
        RSRowToRGB(s, r, 0, w, rgb);
        px = rgb;
    }
    for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = o + step * x;
        const TRGB q = px[x];
        if (wide) {
            PutBE16(p, q.r * 257u);
            PutBE16(p + 2, q.g * 257u);
            PutBE16(p + 4, q.b * 257u);
            if (a) PutBE16(p + 6, a[x] * 257u);
        } else {
            p[0] = q.r;
            p[1] = q.g;
            p[2] = q.b;
            if (a) p[3] = a[x];
        }
    }
}

// Builds row y of the image in the file's sample layout into o (rowBytes bytes).
void BuildRow(const TWriteCtx& c, int32_t y, uint8_t* o, TRGB* rgb)
{
    const uint8_t* r = SourceRow(c, y);
    switch (c.kind) {
    case rkGray1:
        std::memcpy(o, r, c.rowBytes);
        // Bits past the last pixel are zero.
        if (c.width % 8) o[c.rowBytes - 1] &= uint8_t(0xFF00 >> (c.width % 8));
        break;
    case rkGray8:
    case rkGray16:
        BuildGray(c, r, o);
        break;
    case rkPalette:
    case rkPaletteAlpha:
        BuildPalette(c, y, r, o, rgb);
        break;
    default:
        BuildColor(c, y, r, o, rgb);
        break;
    }
}

// --------------------------------------------------------- pixel layout

bool AnyBelow255(TRSBitmap& a)
{
    for (int32_t y = 0; y < a.Height(); ++y) {
        const uint8_t* r = a.ScanLine(y);
        for (int32_t x = 0; x < a.Width(); ++x)
            if (r[x] != 255) return true;
    }
    return false;
}

// src becomes a copy of source in format; false when it cannot be made.
bool ConvertSource(TWriteCtx& c, TRSBitmap& source, TRSPixelFormat format)
{
    c.converted = std::make_unique<TRSBitmap>(source);
    if (!c.converted->ConvertTo(format)) return false;
    c.src = c.converted.get();
    return true;
}

// One bit, whatever the samples per pixel say: gray, or a two-entry palette
// when the picture's two colours are not black and white (they would be lost).
bool SetupBilevel(TWriteCtx& c, TRSBitmap& source, const TRGB& bg)
{
    TRGB dark{0, 0, 0}, light{255, 255, 255};
    if (source.PixelFormat() != rs1g) {
        c.converted = std::make_unique<TRSBitmap>();
        if (RSConvertTwoColors(source, *c.converted, &dark, &light)) {
            c.src = c.converted.get();
        } else if (!ConvertSource(c, source, rs1g)) {
            return false;
        } else {
            dark = TRGB{0, 0, 0};
            light = TRGB{255, 255, 255};
        }
    }
    c.kind = rkGray1;
    c.depth = 1;
    c.hasBkgd = true;
    if (dark == TRGB{0, 0, 0} && light == TRGB{255, 255, 255}) {
        c.colorType = PNG_COLOR_TYPE_GRAY;
        c.bkgd.gray = RSGray(bg) >= 128 ? 1 : 0;
        return true;
    }
    c.colorType = PNG_COLOR_TYPE_PALETTE;
    c.plte = {png_color{dark.r, dark.g, dark.b}, png_color{light.r, light.g, light.b}};
    auto dist = [&](const TRGB& q) {
        const int dr = int(q.r) - bg.r, dg = int(q.g) - bg.g, db = int(q.b) - bg.b;
        return dr * dr + dg * dg + db * db;
    };
    c.bkgd.index = dist(light) < dist(dark) ? 1 : 0;
    return true;
}

// The entry nearest to entry 0 among the others (opaque pixels of index 0
// take it, index 0 being the transparent one).
uint8_t NearestToFirst(const std::vector<TRGB>& table)
{
    const TRGB c0 = table[0];
    int best = 1;
    int64_t bestD = INT64_MAX;
    for (int i = 1; i < 256; ++i) {
        const int64_t dr = int(table[size_t(i)].r) - c0.r, dg = int(table[size_t(i)].g) - c0.g,
                      db = int(table[size_t(i)].b) - c0.b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return uint8_t(best);
}

// One sample with transparency: a 256-entry palette whose entry 0 (the
// background colour) is the only transparent one.
void SetupPaletteAlpha(TWriteCtx& c, const TRGB& bg)
{
    c.kind = rkPaletteAlpha;
    c.colorType = PNG_COLOR_TYPE_PALETTE;
    c.depth = 8;
    std::vector<TRGB> table(256);
    const TRSPixelFormat sf = c.src->PixelFormat();
    if (sf == rs8p) {
        const auto& p = c.src->Palette();
        std::copy_n(p.begin(), std::min<size_t>(p.size(), 256), table.begin());
        c.replace0 = NearestToFirst(table);
    } else if (sf == rs8g) {
        for (int i = 1; i < 256; ++i) table[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    } else {
        c.ownQuantizer = std::make_unique<TRSQuantizer>(*c.src, 255);
        const auto& p = c.ownQuantizer->Palette();
        for (size_t i = 0; i < p.size() && i < 255; ++i) table[i + 1] = p[i];
    }
    table[0] = bg;
    c.plte.resize(256);
    for (int i = 0; i < 256; ++i)
        c.plte[size_t(i)] = png_color{table[size_t(i)].r, table[size_t(i)].g, table[size_t(i)].b};
    c.trns = {0};
    c.bkgd.index = 0;
    c.hasBkgd = true;
}

// One sample without transparency: gray when the colours are gray, else a palette.
void SetupGrayOrPalette(TWriteCtx& c, int bits, const TRGB& bg)
{
    c.ownQuantizer = std::make_unique<TRSQuantizer>(*c.src, 256);
    const TRSQuantizer& q = *c.ownQuantizer;
    c.hasBkgd = true;
    if (q.IsGray()) {
        c.colorType = PNG_COLOR_TYPE_GRAY;
        c.depth = bits == 16 ? 16 : 8;
        c.kind = c.depth == 16 ? rkGray16 : rkGray8;
        const uint16_t g = RSGray(bg);
        c.bkgd.gray = c.depth == 16 ? uint16_t(g * 257) : g;
        return;
    }
    c.colorType = PNG_COLOR_TYPE_PALETTE;
    c.depth = 8;
    c.kind = rkPalette;
    const auto& p = q.Palette();
    c.plte.resize(256, png_color{0, 0, 0});
    for (size_t i = 0; i < p.size() && i < 256; ++i) c.plte[i] = png_color{p[i].r, p[i].g, p[i].b};
    c.bkgd.index = png_byte(q.ColorIndex(bg));
}

// Colour at 8 or 16 bits, rows converted from whatever the source holds.
void SetupColor(TWriteCtx& c, int bits, const TRGB& bg)
{
    c.depth = bits == 16 ? 16 : 8;
    c.colorType = c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    if (c.depth == 16)
        c.kind = c.alpha ? rkRGBA16 : rkRGB16;
    else
        c.kind = c.alpha ? rkRGBA : rkRGB;
    const uint16_t scale = c.depth == 16 ? 257 : 1;
    c.bkgd.red = uint16_t(bg.r * scale);
    c.bkgd.green = uint16_t(bg.g * scale);
    c.bkgd.blue = uint16_t(bg.b * scale);
    c.hasBkgd = true;
}

// The colour type, depth and row kind from the parameters and the source.
bool SetupPixels(TWriteCtx& c, TRSBitmap& source, const TIOParams& params)
{
    int bits = params.BitsPerSample;
    if (bits > 8) bits = 16;
    if (params.SamplesPerPixel == 1 && bits != 1 && bits != 8 && bits != 16) bits = 8;
    const TRGB bg = params.PNG_Background;
    c.src = &source;
    if (bits == 1) return SetupBilevel(c, source, bg);
    if (params.SamplesPerPixel != 1) {
        SetupColor(c, bits, bg);
        return true;
    }
    const TRSPixelFormat f = source.PixelFormat();
    const bool keep =
        c.alpha ? (f == rs8p || f == rs8g || f == rs24RGB) : (f == rs8p || f == rs8g || f == rs16g || f == rs24RGB);
    if (!keep && !ConvertSource(c, source, rs24RGB)) return false;
    if (c.alpha)
        SetupPaletteAlpha(c, bg);
    else
        SetupGrayOrPalette(c, bits, bg);
    return true;
}

// Bytes per row and per pixel of the file's rows.
void SetupLayout(TWriteCtx& c)
{
    static const int kBytes[] = {0, 1, 2, 1, 1, 3, 4, 6, 8};
    const int bytes = kBytes[c.kind];
    c.rowBytes = c.kind == rkGray1 ? size_t((c.width + 7) / 8) : size_t(c.width) * size_t(bytes);
    c.bpp = std::max(1, bytes);
}

// ----------------------------------------------------------- metadata

// A character as the warnings show it.
void AppendShown(std::string& out, char32_t ch)
{
    if (ch < 32 || ch == 127) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(ch));
        out += hex;
    } else {
        RSAppendUtf8(out, ch);
    }
}

std::string Shown(const std::string& utf8)
{
    std::string out;
    size_t pos = 0;
    while (pos < utf8.size()) AppendShown(out, RSDecodeUtf8(utf8, pos));
    return out;
}

// The keyword a PNG may hold for key (UTF-8), in Latin-1: 1 to 79 characters
// from 33 to 126 and 161 to 255, with single spaces between words (what libpng
// accepts). Any other character separates words; "" when nothing is left.
std::string PngKeyword(const std::string& key)
{
    std::string out;
    bool space = false;
    size_t pos = 0;
    while (pos < key.size()) {
        const char32_t ch = RSDecodeUtf8(key, pos);
        if ((ch > 32 && ch <= 126) || (ch >= 161 && ch <= 255)) {
            if (space && !out.empty()) out.push_back(' ');
            space = false;
            out.push_back(char(ch));
        } else {
            space = true;
        }
    }
    if (out.size() > 79) {
        out.resize(79);
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

// Text: tEXt when the value is Latin-1, iTXt otherwise; a key libpng would
// refuse is repaired or dropped, and the warnings say so. XMP goes into an
// iTXt chunk of its own.
void SetupText(TWriteCtx& c, const TIOParams& params)
{
    const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
    c.textStore.reserve(nText * 2 + 2);
    std::vector<int> compression;
    for (size_t i = 0; i < nText; ++i) {
        const std::string& given = params.PNG_TextKeys[i];
        if (!c.xmp.empty() && given == RSPngXMPKeyword) continue; // written from XMP_Info
        const std::string latinKey = PngKeyword(given);
        if (latinKey.empty()) {
            c.warnings.push_back("text \"" + Shown(given) + "\" left out: its key has no character a PNG key may hold");
            continue;
        }
        const std::string written = RSLatin1ToUtf8(latinKey);
        if (written != given) c.warnings.push_back("text key \"" + Shown(given) + "\" written as \"" + written + "\"");
        std::string value;
        const bool latin = RSUtf8ToLatin1(params.PNG_TextValues[i], value);
        c.textStore.push_back(latinKey);
        c.textStore.push_back(latin ? value : params.PNG_TextValues[i]);
        compression.push_back(latin ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE);
    }
    if (!c.xmp.empty()) {
        c.textStore.push_back(RSPngXMPKeyword);
        c.textStore.push_back(c.xmp);
        compression.push_back(PNG_ITXT_COMPRESSION_NONE);
    }
    for (size_t i = 0; i < compression.size(); ++i) {
        png_text t{};
        t.compression = compression[i];
        t.key = const_cast<char*>(c.textStore[2 * i].c_str());
        t.text = const_cast<char*>(c.textStore[2 * i + 1].c_str());
        t.text_length = c.textStore[2 * i + 1].size();
        c.texts.push_back(t);
    }
}

// The EXIF block of an EXIF segment kept from a JPEG file, without its "Exif\0\0".
std::vector<uint8_t> KeptEXIF(const TIOParams& params)
{
    const TRSMarkerList& list = params.JPEG_MarkerList;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const std::vector<uint8_t>& d = list.MarkerData(i);
        if (list.MarkerCode(i) == 0xE1 && d.size() > 6 && std::memcmp(d.data(), "Exif\0\0", 6) == 0)
            return std::vector<uint8_t>(d.begin() + 6, d.end());
    }
    return {};
}

// The colour profile, EXIF and XMP of the parameters.
void SetupMetadata(TWriteCtx& c, TIOParams& params)
{
    if (params.HasInputICCProfile() && !params.InputICCProfile().IsEmpty()) {
        if (params.InputICCProfile().IsValid())
            c.icc = params.InputICCProfile().Bytes();
        else
            c.warnings.push_back("the ICC profile was left out: it is not a valid profile");
    }
    c.exif = params.EXIF_HasEXIFData ? RSBuildEXIFBlock(params, false) : KeptEXIF(params);
    c.xmp = params.XMP_Info();
}

// Interlacing, resolution, filters and compression level.
void SetupOptions(TWriteCtx& c, const TIOParams& params)
{
    c.interlace = params.PNG_Interlaced;
    if (params.DpiX() > 0) c.ppmX = png_uint_32(std::nearbyint(params.DpiX() * 100 / 2.54));
    if (params.DpiY() > 0) c.ppmY = png_uint_32(std::nearbyint(params.DpiY() * 100 / 2.54));
    using namespace rspng;
    static const uint32_t kFilters[6] = {
        1u << pfNone, 1u << pfSub, 1u << pfPaeth, 1u << pfUp, 1u << pfAverage, kAllFilters};
    c.filters = params.PNG_Filter <= 5 ? kFilters[params.PNG_Filter] : 1u << pfNone;
    c.level = std::clamp(params.PNG_Compression, 0, 9);
}

// ------------------------------------------------------------- libpng

// Phase 1: the chunks before the image data.
bool WriteHeader(TWriteCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_structp png = c.png;
    png_infop info = c.info;
    png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.depth, c.colorType,
        c.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!c.plte.empty()) png_set_PLTE(png, info, c.plte.data(), int(c.plte.size()));
    if (!c.trns.empty()) png_set_tRNS(png, info, c.trns.data(), int(c.trns.size()), nullptr);
    if (c.ppmX > 0 && c.ppmY > 0) png_set_pHYs(png, info, c.ppmX, c.ppmY, PNG_RESOLUTION_METER);
    if (c.hasBkgd) png_set_bKGD(png, info, &c.bkgd);
    if (!c.icc.empty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, c.icc.data(), png_uint_32(c.icc.size()));
        if (!png_get_valid(png, info, PNG_INFO_iCCP))
            c.warnings.push_back("the ICC profile was left out: " + c.lastLibpngWarning);
    }
    if (!c.exif.empty()) png_set_eXIf_1(png, info, png_uint_32(c.exif.size()), c.exif.data());
    if (!c.texts.empty()) png_set_text(png, info, c.texts.data(), int(c.texts.size()));
    // libpng's own filtering and compression serve interlaced files only.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, int(c.filters << 3));
    png_set_compression_level(png, c.level);
    png_write_info(png, info);
    return true;
}

// Interlaced files: libpng's row writer, every pass, and the end.
bool WriteInterlaced(TWriteCtx& c, uint8_t* row, TRGB* rgb)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    TRSProgressRec& progress = c.request->Progress();
    const int passes = png_set_interlace_handling(c.png);
    progress.Start(c.height * passes);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < c.height; ++y) {
            BuildRow(c, y, row, rgb);
            png_write_row(c.png, row);
            if (!progress.Step()) return true;
        }
    png_write_end(c.png, c.info);
    return true;
}

bool WriteChunk(TWriteCtx& c, const char* type, const uint8_t* data, size_t size)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_write_chunk(c.png, reinterpret_cast<png_const_bytep>(type), data, size);
    return true;
}

// ------------------------------------------------------ image data here

// What one thread needs to filter rows: the raw row and the one above it
// (with the zero bytes the filters read before them), the filter candidates
// and colours for conversions.
class TRowFilter {
public:
    explicit TRowFilter(const TWriteCtx& c)
        : FCtx(c), FCur(c.rowBytes + 2 * rspng::kRowPad, 0), FPrior(c.rowBytes + 2 * rspng::kRowPad, 0)
    {
        // Candidates only when there is a choice, colours only for rows that go through them.
        if (c.filters & (c.filters - 1)) FScratch.resize(rspng::FilterScratchSize(c.rowBytes));
        const TRSPixelFormat f = c.src->PixelFormat();
        const bool direct = (f == rs24RGB && (c.kind == rkRGB || c.kind == rkRGBA)) ||
            ((f == rsRGB48 || f == rs16g) && (c.kind == rkRGB16 || c.kind == rkRGBA16)) || c.kind == rkGray1 ||
            c.kind == rkGray8 || c.kind == rkGray16;
        if (!direct) FRgb.resize(size_t(c.width));
    }

    // The filtered rows of [y0, y1): a type byte and rowBytes bytes each.
    void Rows(int32_t y0, int32_t y1, std::vector<uint8_t>& out)
    {
        const size_t stride = FCtx.rowBytes + 1;
        out.resize(size_t(y1 - y0) * stride);
        uint8_t* cur = FCur.data() + rspng::kRowPad;
        uint8_t* prior = FPrior.data() + rspng::kRowPad;
        if (y0 > 0)
            BuildRow(FCtx, y0 - 1, prior, FRgb.data());
        else
            std::memset(prior, 0, FCtx.rowBytes);
        for (int32_t y = y0; y < y1; ++y) {
            BuildRow(FCtx, y, cur, FRgb.data());
            rspng::FilterRow(cur, prior, FCtx.rowBytes, FCtx.bpp, FCtx.filters, out.data() + size_t(y - y0) * stride,
                FScratch.data());
            std::swap(cur, prior);
        }
    }

private:
    const TWriteCtx& FCtx;
    std::vector<uint8_t> FCur, FPrior, FScratch;
    std::vector<TRGB> FRgb;
};

// Whether the rows can be built on several threads at once: the source is in
// memory and its conversion keeps no state.
bool RowsInParallel(const TWriteCtx& c)
{
    const TRSBitmap& s = *c.src;
    if (s.Location() == rsFile || s.IsVirtual() || c.kind == rkPalette || c.kind == rkPaletteAlpha) return false;
    if (c.alpha && (c.alpha->Location() == rsFile || c.alpha->IsVirtual())) return false;
    const TRSPixelFormat f = s.PixelFormat();
    return f != rsCMYK && f != rsCIELab;
}

// The threads the image data is deflated on: MaxThreads at most, one for small pictures.
int32_t DeflateThreads(const TWriteCtx& c)
{
    const TRSGlobalSettings& settings = RSGlobalSettings();
    if (int64_t(c.width) * c.height < settings.MinPixelsForThreads() || !RowsInParallel(c)) return 1;
    const int32_t cores = int32_t(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, std::min(settings.MaxThreads(), cores));
}

void GatherRows(TWriteCtx& c)
{
    c.rows.resize(size_t(c.height));
    for (int32_t y = 0; y < c.height; ++y) c.rows[size_t(y)] = c.src->ScanLine(y);
    if (!c.alpha) return;
    c.alphaRows.resize(size_t(c.height));
    for (int32_t y = 0; y < c.height; ++y) c.alphaRows[size_t(y)] = c.alpha->ScanLine(y);
}

// Non-interlaced files: the filtered rows, deflated in pieces, as IDAT chunks; then IEND.
bool WriteImageData(TWriteCtx& c)
{
    TRSProgressRec& progress = c.request->Progress();
    const int32_t rowsPerPiece = int32_t(std::max<size_t>(1, kPieceBytes / (c.rowBytes + 1)));
    TRSDeflateJob job;
    job.Level = c.level;
    job.Threads = DeflateThreads(c);
    job.Filtered = c.filters != 1u << rspng::pfNone;
    // A picture kept in a file is not held in memory whole to compress it.
    job.Streaming = c.src->Location() == rsFile || c.src->IsVirtual();
    job.Pieces = (int64_t(c.height) + rowsPerPiece - 1) / rowsPerPiece;
    job.SizeHint = int64_t(c.height) * int64_t(c.rowBytes + 1);
    if (job.Threads > 1) GatherRows(c);
    job.NewProducer = [&c, rowsPerPiece]() -> TRSDeflatePieceFn {
        auto filter = std::make_shared<TRowFilter>(c);
        return [&c, rowsPerPiece, filter](int64_t piece, std::vector<uint8_t>& bytes) {
            const int32_t y0 = int32_t(piece * rowsPerPiece);
            filter->Rows(y0, std::min(c.height, y0 + rowsPerPiece), bytes);
        };
    };
    job.Write = [&c](const uint8_t* data, size_t size) {
        for (size_t at = 0; at < size; at += kMaxChunk)
            if (!WriteChunk(c, "IDAT", data + at, std::min(kMaxChunk, size - at))) return false;
        return true;
    };
    progress.Start(c.height);
    job.Progress = [&](int64_t pieces) {
        const int32_t done = int32_t(std::min<int64_t>(c.height, pieces * rowsPerPiece));
        return progress.Step(done - progress.Val);
    };
    if (!RSDeflateZlib(job)) return false;
    return WriteChunk(c, "IEND", nullptr, 0);
}

// Everything the libpng conversation needs, worked out from the source and the parameters.
bool Prepare(TWriteCtx& c, TRSBitmap& source, TIOParams& params, bool ignoreAlpha)
{
    c.width = source.Width();
    c.height = source.Height();
    TRSBitmap* alpha = ignoreAlpha ? nullptr : source.ExistingAlphaChannel();
    if (alpha && alpha->PixelFormat() == rs8g && alpha->Width() == c.width && alpha->Height() == c.height &&
        AnyBelow255(*alpha))
        c.alpha = alpha;
    if (!SetupPixels(c, source, params)) return false;
    c.quantizer = c.ownQuantizer.get();
    SetupLayout(c);
    SetupOptions(c, params);
    SetupMetadata(c, params);
    SetupText(c, params);
    return true;
}

} // namespace

void PNGWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    if (source.IsEmpty()) {
        progress.Abort();
        return;
    }
    TWriteCtx c;
    c.stream = &stream;
    c.request = &request;
    if (!Prepare(c, source, params, request.IgnoreAlpha)) {
        progress.Abort();
        return;
    }
    std::vector<uint8_t> row(c.rowBytes + 8, 0);
    std::vector<TRGB> rgb(size_t(c.width));

    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, ErrorFn, WarningFn);
    if (!c.png) throw ERSCodecError("Error on creating PNG");
    c.info = png_create_info_struct(c.png);
    if (!c.info) {
        png_destroy_write_struct(&c.png, nullptr);
        throw ERSCodecError("Error on creating PNG");
    }
    struct TFree {
        TWriteCtx& c;
        ~TFree() { png_destroy_write_struct(&c.png, &c.info); }
    } freeAtEnd{c};
    // A chunk libpng finds fault with is left out with a warning; the picture is written.
    png_set_benign_errors(c.png, 1);
    png_set_write_fn(c.png, &c, WriteFn, FlushFn);
    bool ok = WriteHeader(c);
    if (ok) ok = c.interlace ? WriteInterlaced(c, row.data(), rgb.data()) : WriteImageData(c);
    if (!ok) progress.Abort();
    request.Warnings.insert(request.Warnings.end(), c.warnings.begin(), c.warnings.end());
}
