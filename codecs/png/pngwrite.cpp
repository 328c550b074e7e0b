// PNG writing. As in the reader, libpng's longjmp only ever crosses libpng's
// own frames and the write callback (which holds nothing to clean up); the
// rows are prepared by plain functions called from the phase function.
#include "codecs/png/png.h"

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "meta/rsioparams.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// How rows are produced from the prepared source.
enum TRowKind {
    rkGray1, // rs1g row
    rkGray8, // 8-bit gray samples
    rkGray16, // 16-bit gray samples, big-endian
    rkPalette, // indices, no transparency
    rkPaletteAlpha, // indices with index 0 transparent
    rkRGB, // rs24RGB row (blue, green, red)
    rkRGBA, // blue, green, red, alpha
};

struct TWriteCtx {
    TRSStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    TRSProgressRec* progress = nullptr;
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
    int filters = PNG_FILTER_NONE;
    int level = 5;
    std::vector<png_text> texts;
    std::vector<std::string> textStore;
    uint8_t replace0 = 0; // rs8p with transparency: what opaque index 0 becomes
    std::vector<uint8_t> row;
    std::vector<TRGB> rgb;
    bool writeFailed = false;
    // Owners of what src and quantizer may point to.
    std::unique_ptr<TRSBitmap> converted;
    std::unique_ptr<TRSQuantizer> ownQuantizer;
};

void ErrorFn(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void WarningFn(png_structp, png_const_charp) { }

void WriteFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TWriteCtx*>(png_get_io_ptr(png));
    bool ok = false;
    try {
        ok = c->stream->Write(data, int64_t(length)) == int64_t(length);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        c->writeFailed = true;
        png_error(png, "Write error");
    }
}

void FlushFn(png_structp) { }

// Builds row y of the output into c.row.
void BuildRow(TWriteCtx& c, int32_t y)
{
    TRSBitmap& s = *c.src;
    const int32_t w = c.width;
    const uint8_t* r = s.ScanLine(y);
    uint8_t* o = c.row.data();
    const TRSPixelFormat f = s.PixelFormat();
    switch (c.kind) {
    case rkGray1:
        std::memcpy(o, r, size_t((w + 7) / 8));
        break;
    case rkGray8:
        if (f == rs8g)
            std::memcpy(o, r, size_t(w));
        else if (f == rs16g)
            for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(reinterpret_cast<const uint16_t*>(r)[x] >> 8);
        else if (f == rs8p)
            for (int32_t x = 0; x < w; ++x) o[x] = s.Palette()[r[x]].r;
        else
            for (int32_t x = 0; x < w; ++x) o[x] = r[3 * x + 2];
        break;
    case rkGray16:
        for (int32_t x = 0; x < w; ++x) {
            uint16_t v;
            if (f == rs16g)
                v = reinterpret_cast<const uint16_t*>(r)[x];
            else if (f == rs8g)
                v = uint16_t(r[x] << 8);
            else if (f == rs8p)
                v = uint16_t(s.Palette()[r[x]].r << 8);
            else
                v = uint16_t(r[3 * x + 2] << 8);
            o[2 * x] = uint8_t(v >> 8);
            o[2 * x + 1] = uint8_t(v);
        }
        break;
    case rkPalette:
        if (f == rs8p)
            std::memcpy(o, r, size_t(w));
        else {
            RSRowToRGB(s, r, 0, w, c.rgb.data());
            for (int32_t x = 0; x < w; ++x) o[x] = uint8_t(c.quantizer->ColorIndex(c.rgb[size_t(x)]));
        }
        break;
    case rkPaletteAlpha: {
        const uint8_t* a = c.alpha->ScanLine(y);
        if (f == rs24RGB) RSRowToRGB(s, r, 0, w, c.rgb.data());
        for (int32_t x = 0; x < w; ++x) {
            if (a[x] < 225) {
                o[x] = 0;
                continue;
            }
            if (f == rs8p)
                o[x] = r[x] ? r[x] : c.replace0;
            else if (f == rs8g)
                o[x] = r[x] ? r[x] : 1;
            else
                o[x] = uint8_t(std::min(255, c.quantizer->ColorIndex(c.rgb[size_t(x)]) + 1));
        }
        break;
    }
    case rkRGB:
        std::memcpy(o, r, size_t(w) * 3);
        break;
    case rkRGBA: {
        const uint8_t* a = c.alpha->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            o[4 * x] = r[3 * x];
            o[4 * x + 1] = r[3 * x + 1];
            o[4 * x + 2] = r[3 * x + 2];
            o[4 * x + 3] = a[x];
        }
        break;
    }
    }
}

// The whole libpng conversation.
bool WriteAll(TWriteCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_structp png = c.png;
    png_infop info = c.info;
    png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.depth, c.colorType,
        c.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!c.plte.empty()) png_set_PLTE(png, info, c.plte.data(), int(c.plte.size()));
    if (!c.trns.empty()) png_set_tRNS(png, info, c.trns.data(), int(c.trns.size()), nullptr);
    if (c.ppmX > 0 && c.ppmY > 0) png_set_pHYs(png, info, c.ppmX, c.ppmY, PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, c.filters);
    if (c.hasBkgd) png_set_bKGD(png, info, &c.bkgd);
    png_set_compression_level(png, c.level);
    if (c.colorType == PNG_COLOR_TYPE_RGB || c.colorType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
    if (!c.texts.empty()) png_set_text(png, info, c.texts.data(), int(c.texts.size()));
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < c.height; ++y) {
            BuildRow(c, y);
            png_write_row(png, c.row.data());
            if (!c.progress->Step()) return true;
        }
    png_write_end(png, info);
    return true;
}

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

// Colour rows always come from rs24RGB, whatever the source holds.
bool SetupColor(TWriteCtx& c, TRSBitmap& source, const TRGB& bg)
{
    if (source.PixelFormat() != rs24RGB && !ConvertSource(c, source, rs24RGB)) return false;
    c.colorType = c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    c.kind = c.alpha ? rkRGBA : rkRGB;
    c.depth = 8;
    c.bkgd.red = bg.r;
    c.bkgd.green = bg.g;
    c.bkgd.blue = bg.b;
    c.hasBkgd = true;
    return true;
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
    if (params.SamplesPerPixel != 1) return SetupColor(c, source, bg);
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

// Text: tEXt when the value is Latin-1, iTXt otherwise; keys must be 1..79 Latin-1 characters.
void SetupText(TWriteCtx& c, const TIOParams& params)
{
    const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
    c.textStore.reserve(nText * 2);
    std::vector<std::pair<size_t, bool>> entries;
    for (size_t i = 0; i < nText; ++i) {
        std::string key, value;
        if (!RSUtf8ToLatin1(params.PNG_TextKeys[i], key) || key.empty() || key.size() > 79) continue;
        const bool latin = RSUtf8ToLatin1(params.PNG_TextValues[i], value);
        c.textStore.push_back(key);
        c.textStore.push_back(latin ? value : params.PNG_TextValues[i]);
        entries.emplace_back(c.textStore.size() - 2, latin);
    }
    for (const auto& [at, latin] : entries) {
        png_text t{};
        t.compression = latin ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(c.textStore[at].c_str());
        t.text = const_cast<char*>(c.textStore[at + 1].c_str());
        t.text_length = c.textStore[at + 1].size();
        c.texts.push_back(t);
    }
}

// Interlacing, resolution, filters and compression level.
void SetupOptions(TWriteCtx& c, const TIOParams& params)
{
    c.interlace = params.PNG_Interlaced;
    if (params.DpiX() > 0) c.ppmX = png_uint_32(std::nearbyint(params.DpiX() * 100 / 2.54));
    if (params.DpiY() > 0) c.ppmY = png_uint_32(std::nearbyint(params.DpiY() * 100 / 2.54));
    static const int kFilters[6] = {
        PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_PAETH, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_ALL_FILTERS};
    c.filters = params.PNG_Filter <= 5 ? kFilters[params.PNG_Filter] : PNG_FILTER_NONE;
    c.level = std::clamp(params.PNG_Compression, 0, 9);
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
    c.progress = &progress;
    c.width = source.Width();
    c.height = source.Height();
    TRSBitmap* alpha = request.IgnoreAlpha ? nullptr : source.ExistingAlphaChannel();
    if (alpha && alpha->PixelFormat() == rs8g && alpha->Width() == c.width && alpha->Height() == c.height &&
        AnyBelow255(*alpha))
        c.alpha = alpha;
    if (!SetupPixels(c, source, params)) {
        progress.Abort();
        return;
    }
    c.quantizer = c.ownQuantizer.get();
    SetupOptions(c, params);
    SetupText(c, params);
    const size_t rowBytes = c.kind == rkGray1 ? size_t((c.width + 7) / 8)
        : c.kind == rkGray16                  ? size_t(c.width) * 2
        : c.kind == rkRGB                     ? size_t(c.width) * 3
        : c.kind == rkRGBA                    ? size_t(c.width) * 4
                                              : size_t(c.width);
    c.row.assign(rowBytes + 8, 0);
    c.rgb.resize(size_t(c.width));

    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, ErrorFn, WarningFn);
    if (!c.png) throw ERSCodecError("Error on creating PNG");
    c.info = png_create_info_struct(c.png);
    if (!c.info) {
        png_destroy_write_struct(&c.png, nullptr);
        throw ERSCodecError("Error on creating PNG");
    }
    png_set_write_fn(c.png, &c, WriteFn, FlushFn);
    const int passes = c.interlace ? 7 : 1;
    progress.Start(c.height * passes);
    const bool ok = WriteAll(c);
    png_destroy_write_struct(&c.png, &c.info);
    if (!ok) progress.Abort();
}
