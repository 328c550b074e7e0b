// PNG reading. libpng reports errors through longjmp: every libpng call sits
// in a phase function that holds no object with a destructor, and the stream
// callback turns exceptions into png_error outside its catch block, so no
// C++ frame with cleanup is ever jumped over.
#include "codecs/png/png.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

enum TRowPath {
    rpStraight,
    rpSplitAlpha,
    rpBitsToColors
};

struct TReadCtx {
    TRSStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    TRSProgressRec* progress = nullptr;
    TIOParams* params = nullptr;
    TRSBitmap* target = nullptr;
    // header
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    bool nativeWanted = false; // the request's NativePixelFormat
    bool native = false; // kept in its own format
    std::vector<TRGB> map; // the palette
    TRSPixelFormat format = rs24RGB;
    bool hasTRNS = false;
    int passes = 1;
    int channels = 0;
    size_t rowBytes = 0;
    // rows
    TRowPath path = rpStraight;
    std::vector<uint8_t> buffer; // one row, or the whole image for interlaced files
    TRGB map0{}, map1{};
    bool imageDone = false;
    char message[200] = {};
};

void ErrorFn(png_structp png, png_const_charp msg)
{
    auto* c = static_cast<TReadCtx*>(png_get_error_ptr(png));
    if (c && msg) std::snprintf(c->message, sizeof c->message, "%s", msg);
    png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) { }

// libpng sizes some buffers from lengths in the file; a block larger than any
// row or sensible chunk is refused (libpng then fails the read or drops the chunk).
constexpr png_alloc_size_t kMaxLibpngBlock = png_alloc_size_t(64) << 20;
png_voidp MallocFn(png_structp, png_alloc_size_t size)
{
    return size > kMaxLibpngBlock ? nullptr : std::malloc(size);
}
void FreeFn(png_structp, png_voidp p)
{
    std::free(p);
}

void ReadFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TReadCtx*>(png_get_io_ptr(png));
    int64_t got = -1;
    try {
        got = c->stream->Read(data, int64_t(length));
    } catch (...) {
        got = -1;
    }
    if (got != int64_t(length)) png_error(png, "Read error");
}

// Phase 1: header and transformations.
bool ReadHeader(TReadCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_structp png = c.png;
    png_infop info = c.info;
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &c.width, &c.height, &c.depth, &c.colorType, &c.interlace, &compression, &filter);
    c.hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const int D = c.depth, C = c.colorType;
    c.native = c.nativeWanted && (D == 8 || D == 16) && (C == PNG_COLOR_TYPE_PALETTE || C == PNG_COLOR_TYPE_GRAY);
    if (!c.native) {
        // A 1-bit palette image with transparency is expanded too, so it keeps its alpha.
        const bool pal1Alpha = C == PNG_COLOR_TYPE_PALETTE && D == 1 && c.hasTRNS;
        if ((C == PNG_COLOR_TYPE_PALETTE && (D >= 2 || pal1Alpha)) || (C == PNG_COLOR_TYPE_GRAY && D >= 2 && D < 8))
            png_set_expand(png);
        if (D == 16) png_set_strip_16(png);
        if (D >= 2 && D < 8) png_set_packing(png);
        if ((C == PNG_COLOR_TYPE_GRAY || C == PNG_COLOR_TYPE_GRAY_ALPHA) && D > 1) png_set_gray_to_rgb(png);
        if (D > 1 || pal1Alpha) {
            png_set_bgr(png);
            if (c.hasTRNS) png_set_tRNS_to_alpha(png);
        }
    } else if (D == 16) {
        png_set_swap(png);
    }
    c.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    c.channels = png_get_channels(png, info);
    c.rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Stores row y of the buffer into the target.
void StoreRow(TReadCtx& c, int32_t y, const uint8_t* src)
{
    TRSBitmap& t = *c.target;
    const int32_t w = t.Width();
    if (c.path == rpSplitAlpha) {
        uint8_t* row = t.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
        }
        uint8_t* a = t.AlphaChannel()->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) a[x] = src[4 * x + 3];
    } else if (c.path == rpBitsToColors) {
        uint8_t* row = t.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            const TRGB& p = (src[x >> 3] & (0x80 >> (x & 7))) ? c.map1 : c.map0;
            row[3 * x] = p.b;
            row[3 * x + 1] = p.g;
            row[3 * x + 2] = p.r;
        }
    }
}

// Phase 2: the rows of every pass.
bool ReadRows(TReadCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    const int32_t h = int32_t(c.height);
    const bool whole = c.path != rpStraight && c.passes > 1;
    for (int pass = 0; pass < c.passes; ++pass) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* dst;
            if (c.path == rpStraight)
                dst = c.target->ScanLine(y);
            else if (whole)
                dst = c.buffer.data() + size_t(y) * c.rowBytes;
            else
                dst = c.buffer.data();
            png_read_row(c.png, dst, nullptr);
            if (c.path != rpStraight && !whole) StoreRow(c, y, dst);
            if (!c.progress->Step()) return true;
        }
    }
    if (whole)
        for (int32_t y = 0; y < h; ++y) StoreRow(c, y, c.buffer.data() + size_t(y) * c.rowBytes);
    c.imageDone = true;
    return true;
}

// Phase 3: the chunks after the image data; their errors are tolerated.
void ReadEnd(TReadCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return;
    png_read_end(c.png, c.info);
}

// Appends the text chunks of the file from index `from` on.
void CollectText(TReadCtx& c, int from)
{
    png_textp text = nullptr;
    int numText = 0;
    if (png_get_text(c.png, c.info, &text, &numText) <= from) return;
    for (int i = from; i < numText; ++i) {
        const std::string key = text[i].key ? text[i].key : "";
        const size_t length =
            text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
        const std::string value = text[i].text ? std::string(text[i].text, length) : "";
        const bool utf8 = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
        c.params->PNG_TextKeys.push_back(RSLatin1ToUtf8(key));
        c.params->PNG_TextValues.push_back(utf8 ? value : RSLatin1ToUtf8(value));
    }
}

int32_t DpiFromPpm(png_uint_32 ppm)
{
    const double d = std::nearbyint(double(ppm) / 100.0 * 2.54);
    return d > 1e6 ? 0 : int32_t(d);
}

// The palette and the background, scaled to 8 bits.
void ReadColors(TReadCtx& c)
{
    const int D = c.depth, C = c.colorType;
    TIOParams& params = *c.params;
    png_colorp plte = nullptr;
    int numPlte = 0;
    if (C == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(c.png, c.info, &plte, &numPlte)) {
        c.map.resize(size_t(numPlte));
        for (int i = 0; i < numPlte; ++i) c.map[size_t(i)] = TRGB{plte[i].blue, plte[i].green, plte[i].red};
    }
    png_color_16p bg = nullptr;
    if (!png_get_bKGD(c.png, c.info, &bg) || !bg) return;
    if (C == PNG_COLOR_TYPE_PALETTE) {
        if (bg->index < c.map.size()) params.PNG_Background = c.map[bg->index];
    } else if (C == PNG_COLOR_TYPE_GRAY || C == PNG_COLOR_TYPE_GRAY_ALPHA) {
        uint32_t g = bg->gray;
        g = D == 16 ? g >> 8 : D < 8 ? g * 255 / ((1u << D) - 1) : g;
        const uint8_t v = uint8_t(std::min<uint32_t>(g, 255));
        params.PNG_Background = TRGB{v, v, v};
    } else {
        auto s = [&](uint16_t v) { return uint8_t(D == 16 ? v >> 8 : std::min<uint16_t>(v, 255)); };
        params.PNG_Background = TRGB{s(bg->blue), s(bg->green), s(bg->red)};
    }
}

// What the header says, into the parameters.
void StoreHeaderParams(TReadCtx& c)
{
    TIOParams& params = *c.params;
    const int D = c.depth, C = c.colorType;
    params.SetImageCount(1);
    params.SetWidth(int32_t(std::min<png_uint_32>(c.width, 0x7FFFFFFF)));
    params.SetHeight(int32_t(std::min<png_uint_32>(c.height, 0x7FFFFFFF)));
    params.OriginalWidth = params.Width();
    params.OriginalHeight = params.Height();
    params.BitsPerSample = D;
    switch (C) {
    case PNG_COLOR_TYPE_GRAY:
        params.SamplesPerPixel = 1;
        break;
    case PNG_COLOR_TYPE_RGB:
        params.SamplesPerPixel = 3;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        params.SamplesPerPixel = 2;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        params.SamplesPerPixel = 4;
        break;
    default:
        break;
    }
    const TRSGlobalSettings& settings = RSGlobalSettings();
    const int32_t dx = DpiFromPpm(png_get_x_pixels_per_meter(c.png, c.info));
    const int32_t dy = DpiFromPpm(png_get_y_pixels_per_meter(c.png, c.info));
    params.SetDpiX(dx ? dx : settings.DefaultDpiX());
    params.SetDpiY(dy ? dy : settings.DefaultDpiY());
    params.FreeColorMap();
    if (!c.map.empty()) params.SetColorMap(int32_t(c.map.size()), c.map.data());
    params.PNG_Interlaced = c.interlace != PNG_INTERLACE_NONE;
}

// The target's format and storage, and how rows reach it.
bool PrepareTarget(TReadCtx& c)
{
    const int D = c.depth, C = c.colorType;
    TRSBitmap& target = *c.target;
    if (D == 1 && C != PNG_COLOR_TYPE_PALETTE)
        c.format = rs1g;
    else if (c.native && C == PNG_COLOR_TYPE_GRAY)
        c.format = D == 8 ? rs8g : rs16g;
    else if (c.native && C == PNG_COLOR_TYPE_PALETTE)
        c.format = rs8p;
    const int32_t w = int32_t(c.width), h = int32_t(c.height);
    if (w <= 0 || h <= 0 || !target.Allocate(w, h, c.format)) return false;
    if (c.format == rs8p) {
        TRSArrayOfTRGB pal(256);
        std::copy_n(c.map.begin(), std::min<size_t>(c.map.size(), 256), pal.begin());
        target.Palette() = pal;
    }
    if (c.channels == 4 && c.format == rs24RGB) {
        c.path = rpSplitAlpha;
        target.AlphaChannel()->SetFull(false);
    } else if (c.format == rs24RGB && c.channels == 1 && c.depth == 1) {
        c.path = rpBitsToColors;
        c.map0 = c.map.size() > 0 ? c.map[0] : TRGB{};
        c.map1 = c.map.size() > 1 ? c.map[1] : TRGB{};
    } else if (int64_t(c.rowBytes) > target.RowLen()) {
        return false; // transformations gave rows this format cannot hold
    }
    if (c.path == rpStraight) return true;
    const uint64_t rows = c.passes > 1 ? uint64_t(h) : 1;
    const uint64_t bytes = rows * uint64_t(c.rowBytes);
    if (bytes > (uint64_t(1) << 40)) return false;
    try {
        c.buffer.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return false; // a side libpng allows, but more memory than there is
    }
    return true;
}

// Palette transparency of natively stored pictures.
void ApplyPaletteAlpha(TReadCtx& c)
{
    if (c.format != rs8p || !c.hasTRNS) return;
    png_bytep trans = nullptr;
    int numTrans = 0;
    png_color_16p color = nullptr;
    if (!png_get_tRNS(c.png, c.info, &trans, &numTrans, &color) || !trans || numTrans <= 0) return;
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = i < numTrans ? trans[i] : 255;
    TRSBitmap& target = *c.target;
    TRSBitmap* a = target.AlphaChannel();
    for (int32_t y = 0; y < target.Height(); ++y) {
        const uint8_t* s = target.ScanLine(y);
        uint8_t* d = a->ScanLine(y);
        for (int32_t x = 0; x < target.Width(); ++x) d[x] = lut[s[x]];
    }
    a->SetFull(false);
}

} // namespace

void PNGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    TReadCtx c;
    c.stream = &stream;
    c.progress = &progress;
    c.params = &params;
    c.target = &target;
    c.nativeWanted = request.NativePixelFormat;
    c.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &c, ErrorFn, WarningFn, nullptr, MallocFn, FreeFn);
    if (!c.png) {
        progress.Abort();
        return;
    }
    c.info = png_create_info_struct(c.png);
    struct TFree {
        TReadCtx& c;
        ~TFree() { png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr); }
    } freeAtEnd{c};
    if (!c.info) {
        progress.Abort();
        return;
    }
    png_set_read_fn(c.png, &c, ReadFn);
    // Hostile headers and chunks: sides stay within libpng's default 1,000,000 (it
    // allocates row buffers from the header); an ancillary chunk may claim at most
    // 8 MB (the system libpng sets no limit); at most 1000 of them are kept.
    png_set_chunk_malloc_max(c.png, 8u << 20);
    png_set_chunk_cache_max(c.png, 1000);
    if (!ReadHeader(c)) {
        progress.Abort();
        return;
    }
    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    CollectText(c, 0);
    const int textBefore = int(params.PNG_TextKeys.size());
    ReadColors(c);
    StoreHeaderParams(c);
    if (request.ParamsOnly) return;
    if (!PrepareTarget(c)) {
        progress.Abort();
        return;
    }
    progress.Start(int32_t(c.height) * c.passes);
    if (!ReadRows(c) || !c.imageDone) {
        progress.Abort();
        return;
    }
    ReadEnd(c);
    CollectText(c, textBefore); // chunks after the image data
    ApplyPaletteAlpha(c);
}
