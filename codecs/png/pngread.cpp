// PNG reading. libpng parses the chunks before the image data (and, in a
// second pass, those after it); the image data of non-interlaced files is read
// here, inflated as it streams in and unfiltered row by row straight into the
// target. Interlaced files go through libpng's own row reader.
//
// libpng reports errors through longjmp: every libpng call sits in a phase
// function that holds no object with a destructor, and the stream callbacks
// turn exceptions into png_error outside their catch blocks, so no C++ frame
// with cleanup is ever jumped over.
#include "codecs/png/png.h"

#include "codecs/png/pngfilter.h"
#include "codecs/rscodec.h"
#include "codecs/rsdeflate.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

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

constexpr size_t kHeadBytes = 33; // the signature and the IHDR chunk
constexpr size_t kReadBlock = 65536; // image data is read from the stream in blocks of this

struct TReadCtx {
    TRSStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    TRSCodecRequest* request = nullptr;
    TIOParams* params = nullptr;
    TRSBitmap* target = nullptr;
    // What the read callback saw: the file's first bytes and the last chunk header.
    uint8_t head[kHeadBytes] = {};
    size_t headHave = 0;
    uint8_t lastHeader[8] = {};
    // header
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    int channels = 1;
    int bpp = 1; // bytes per pixel for the filters
    size_t rowBytes = 0; // one unfiltered row of the file
    bool native = false; // the request's NativePixelFormat
    std::vector<TRGB> map; // the palette
    // transparency
    bool hasTRNS = false;
    uint8_t paletteAlpha[256] = {};
    uint16_t key[3] = {}; // gray, or red, green, blue of the transparent colour
    // target
    TRSPixelFormat format = rs24RGB;
    bool alpha = false;
    bool imageDone = false;
};

void ErrorFn(png_structp png, png_const_charp)
{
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

// Reads exactly length bytes; false on a short read or a stream error.
bool ReadExactly(TRSStream& stream, void* data, size_t length)
{
    try {
        return stream.Read(data, int64_t(length)) == int64_t(length);
    } catch (...) {
        return false;
    }
}

void ReadFn(png_structp png, png_bytep data, size_t length)
{
    auto* c = static_cast<TReadCtx*>(png_get_io_ptr(png));
    if (!ReadExactly(*c->stream, data, length)) png_error(png, "Read error");
    for (size_t i = 0; i < length && c->headHave < kHeadBytes; ++i) c->head[c->headHave++] = data[i];
    if (length == 8) std::memcpy(c->lastHeader, data, 8);
}

png_structp NewReadStruct(void* ctx)
{
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, ctx, ErrorFn, WarningFn, nullptr, MallocFn, FreeFn);
    if (!png) return nullptr;
    // Hostile headers and chunks: sides stay within libpng's default 1,000,000 (it
    // allocates row buffers from the header); an ancillary chunk may claim at most
    // 8 MB (the system libpng sets no limit); at most 1000 of them are kept.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
    return png;
}

int ChannelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Phase 1: the chunks up to the image data.
bool ReadHeader(TReadCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_read_info(c.png, c.info);
    int compression = 0, filter = 0;
    png_get_IHDR(c.png, c.info, &c.width, &c.height, &c.depth, &c.colorType, &c.interlace, &compression, &filter);
    c.channels = ChannelsOf(c.colorType);
    c.bpp = std::max(1, c.channels * c.depth / 8);
    c.rowBytes = (size_t(c.width) * size_t(c.channels * c.depth) + 7) / 8;
    return true;
}

// The transparency of the file: per palette entry, or one colour.
void ReadTransparency(TReadCtx& c)
{
    png_bytep trans = nullptr;
    int numTrans = 0;
    png_color_16p color = nullptr;
    if (!png_get_valid(c.png, c.info, PNG_INFO_tRNS) || !png_get_tRNS(c.png, c.info, &trans, &numTrans, &color)) return;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        if (!trans || numTrans <= 0) return;
        std::fill(std::begin(c.paletteAlpha), std::end(c.paletteAlpha), uint8_t(255));
        std::copy_n(trans, std::min(numTrans, 256), c.paletteAlpha);
    } else if (c.colorType == PNG_COLOR_TYPE_GRAY || c.colorType == PNG_COLOR_TYPE_RGB) {
        if (!color) return;
        // Only the bits of the depth take part in the comparison, as in libpng.
        const uint16_t mask = c.depth == 16 ? 0xFFFF : uint16_t((1u << c.depth) - 1);
        c.key[0] = uint16_t((c.colorType == PNG_COLOR_TYPE_GRAY ? color->gray : color->red) & mask);
        c.key[1] = uint16_t(color->green & mask);
        c.key[2] = uint16_t(color->blue & mask);
    } else {
        return;
    }
    c.hasTRNS = true;
}

// Appends the text chunks of info from index `from` on; XMP goes to XMP_Info.
void CollectText(png_structp png, png_infop info, TIOParams& params, int from)
{
    png_textp text = nullptr;
    int numText = 0;
    if (png_get_text(png, info, &text, &numText) <= from) return;
    for (int i = from; i < numText; ++i) {
        const std::string key = text[i].key ? text[i].key : "";
        const bool utf8 = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
        const size_t length = utf8 ? text[i].itxt_length : text[i].text_length;
        const std::string value = text[i].text ? std::string(text[i].text, length) : "";
        if (utf8 && key == RSPngXMPKeyword) {
            if (params.XMP_Info().empty()) params.SetXMP_Info(value);
            continue;
        }
        params.PNG_TextKeys.push_back(RSLatin1ToUtf8(key));
        params.PNG_TextValues.push_back(utf8 ? value : RSLatin1ToUtf8(value));
    }
}

int TextCount(png_structp png, png_infop info)
{
    png_textp text = nullptr;
    int n = 0;
    png_get_text(png, info, &text, &n);
    return n;
}

// The EXIF block of an eXIf chunk, when there is one and none was read yet.
void CollectEXIF(png_structp png, png_infop info, TIOParams& params)
{
    png_uint_32 size = 0;
    png_bytep exif = nullptr;
    if (params.EXIF_HasEXIFData || !png_get_eXIf_1(png, info, &size, &exif) || !exif || size == 0) return;
    // Main-directory tags alone (camera, orientation) are EXIF data too.
    if (RSReadEXIFBlock(exif, size, params)) params.EXIF_HasEXIFData = true;
}

void CollectProfile(TReadCtx& c)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 size = 0;
    if (!png_get_iCCP(c.png, c.info, &name, &compression, &profile, &size) || !profile || size == 0) return;
    c.params->InputICCProfile().LoadFromBuffer(profile, int64_t(size));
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

// What the header says, into the parameters. A transparent colour or palette
// entries count as an alpha sample.
void StoreHeaderParams(TReadCtx& c)
{
    TIOParams& params = *c.params;
    params.SetImageCount(1);
    params.SetWidth(int32_t(std::min<png_uint_32>(c.width, 0x7FFFFFFF)));
    params.SetHeight(int32_t(std::min<png_uint_32>(c.height, 0x7FFFFFFF)));
    params.OriginalWidth = params.Width();
    params.OriginalHeight = params.Height();
    params.BitsPerSample = c.colorType == PNG_COLOR_TYPE_PALETTE ? 8 : c.depth;
    params.SamplesPerPixel = c.channels + (c.hasTRNS ? 1 : 0);
    const TRSGlobalSettings& settings = RSGlobalSettings();
    const int32_t dx = DpiFromPpm(png_get_x_pixels_per_meter(c.png, c.info));
    const int32_t dy = DpiFromPpm(png_get_y_pixels_per_meter(c.png, c.info));
    params.SetDpiX(dx ? dx : settings.DefaultDpiX());
    params.SetDpiY(dy ? dy : settings.DefaultDpiY());
    params.FreeColorMap();
    if (!c.map.empty()) params.SetColorMap(int32_t(c.map.size()), c.map.data());
    params.PNG_Interlaced = c.interlace != PNG_INTERLACE_NONE;
}

// The pixel format that holds the file: 1-bit gray as rs1g, gray and palette
// files of 8 or 16 bits and 16-bit colour natively when asked, else rs24RGB;
// alpha and transparency in the alpha plane.
TRSPixelFormat TargetFormat(const TReadCtx& c)
{
    const int D = c.depth;
    switch (c.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        if (D == 1) return rs1g;
        if (c.native && D >= 8) return D == 8 ? rs8g : rs16g;
        return rs24RGB;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        if (c.native) return D == 8 ? rs8g : rs16g;
        return rs24RGB;
    case PNG_COLOR_TYPE_PALETTE:
        return c.native && D == 8 ? rs8p : rs24RGB;
    default:
        return c.native && D == 16 ? rsRGB48 : rs24RGB;
    }
}

bool PrepareTarget(TReadCtx& c)
{
    TRSBitmap& target = *c.target;
    c.format = TargetFormat(c);
    c.alpha = c.hasTRNS || c.channels == 2 || c.channels == 4;
    const int32_t w = int32_t(c.width), h = int32_t(c.height);
    if (w <= 0 || h <= 0 || RSCheckedImageBytes(w, h, 1, c.request->Limits.MaxDecodePixels) < 0) return false;
    if (!target.Allocate(w, h, c.format)) return false;
    if (c.format == rs8p) {
        TRSArrayOfTRGB pal(256);
        std::copy_n(c.map.begin(), std::min<size_t>(c.map.size(), 256), pal.begin());
        target.Palette() = pal;
    }
    if (c.alpha) {
        TRSBitmap* plane = target.AlphaChannel();
        if (!plane || plane->Width() != w || plane->Height() != h) return false;
        plane->SetFull(false);
    }
    return true;
}

// ------------------------------------------------------------ row storing

inline uint16_t BE16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Sample x of a row of depth D below 8.
inline uint8_t LowSample(const uint8_t* row, uint32_t x, int D)
{
    const uint32_t bit = x * uint32_t(D);
    return uint8_t((row[bit >> 3] >> (8 - D - (bit & 7))) & ((1u << D) - 1));
}

void StoreGray(const TReadCtx& c, const uint8_t* s, uint8_t* d, uint8_t* a, uint32_t w)
{
    const int D = c.depth;
    const bool key = c.hasTRNS;
    if (c.format == rs1g) {
        std::memcpy(d, s, (w + 7) / 8);
        if (key)
            for (uint32_t x = 0; x < w; ++x) a[x] = LowSample(s, x, 1) == c.key[0] ? 0 : 255;
    } else if (c.format == rs8g) {
        std::memcpy(d, s, w);
        if (key)
            for (uint32_t x = 0; x < w; ++x) a[x] = s[x] == c.key[0] ? 0 : 255;
    } else if (c.format == rs16g) {
        for (uint32_t x = 0; x < w; ++x) RSPutLE16(d + 2 * x, BE16(s + 2 * x));
        if (key)
            for (uint32_t x = 0; x < w; ++x) a[x] = BE16(s + 2 * x) == c.key[0] ? 0 : 255;
    } else {
        // Low depths scale to 8 bits as libpng expands them; 16 bits keep the high byte.
        static const uint8_t scale[9] = {0, 255, 85, 0, 17, 0, 0, 0, 1};
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t v = D == 16 ? BE16(s + 2 * x) : D == 8 ? s[x] : LowSample(s, x, D);
            const uint8_t g = D == 16 ? uint8_t(v >> 8) : uint8_t(v * scale[D]);
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = g;
            if (key) a[x] = v == c.key[0] ? 0 : 255;
        }
    }
}

void StoreGrayAlpha(const TReadCtx& c, const uint8_t* s, uint8_t* d, uint8_t* a, uint32_t w)
{
    const bool wide = c.depth == 16;
    const uint32_t step = wide ? 4 : 2;
    for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = s + step * x;
        a[x] = wide ? p[2] : p[1];
        if (c.format == rs16g)
            RSPutLE16(d + 2 * x, BE16(p));
        else if (c.format == rs8g)
            d[x] = p[0];
        else
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = p[0];
    }
}

void StorePalette(const TReadCtx& c, const uint8_t* s, uint8_t* d, uint8_t* a, uint32_t w)
{
    const int D = c.depth;
    if (c.format == rs8p) {
        std::memcpy(d, s, w);
    } else {
        // Entries past the palette are black, as libpng expands them.
        TRGB lut[256] = {};
        std::copy_n(c.map.begin(), std::min<size_t>(c.map.size(), 256), lut);
        for (uint32_t x = 0; x < w; ++x) {
            const TRGB& p = lut[D == 8 ? s[x] : LowSample(s, x, D)];
            d[3 * x] = p.b;
            d[3 * x + 1] = p.g;
            d[3 * x + 2] = p.r;
        }
    }
    if (c.hasTRNS)
        for (uint32_t x = 0; x < w; ++x) a[x] = c.paletteAlpha[D == 8 ? s[x] : LowSample(s, x, D)];
}

void StoreColor(const TReadCtx& c, const uint8_t* s, uint8_t* d, uint8_t* a, uint32_t w)
{
    const bool wide = c.depth == 16, withAlpha = c.channels == 4;
    const uint32_t step = uint32_t(c.channels) * (wide ? 2 : 1);
    if (!wide) {
        if (withAlpha)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = s + step * x;
                d[3 * x] = p[2];
                d[3 * x + 1] = p[1];
                d[3 * x + 2] = p[0];
            }
        else
            rspng::SwapRedBlue(s, d, w);
        if (withAlpha)
            for (uint32_t x = 0; x < w; ++x) a[x] = s[4 * x + 3];
        else if (c.hasTRNS)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = s + 3 * x;
                a[x] = p[0] == c.key[0] && p[1] == c.key[1] && p[2] == c.key[2] ? 0 : 255;
            }
        return;
    }
    for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = s + step * x;
        if (c.format == rsRGB48) {
            RSPutLE16(d + 6 * x, BE16(p));
            RSPutLE16(d + 6 * x + 2, BE16(p + 2));
            RSPutLE16(d + 6 * x + 4, BE16(p + 4));
        } else {
            d[3 * x] = p[4];
            d[3 * x + 1] = p[2];
            d[3 * x + 2] = p[0];
        }
        if (withAlpha)
            a[x] = p[6];
        else if (c.hasTRNS)
            a[x] = BE16(p) == c.key[0] && BE16(p + 2) == c.key[1] && BE16(p + 4) == c.key[2] ? 0 : 255;
    }
}

// Stores one unfiltered row of the file as row y of the target (and its alpha).
void StoreRow(const TReadCtx& c, int32_t y, const uint8_t* src)
{
    TRSBitmap& t = *c.target;
    uint8_t* d = t.ScanLine(y);
    uint8_t* a = c.alpha ? t.AlphaChannel()->ScanLine(y) : nullptr;
    const uint32_t w = c.width;
    switch (c.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        StoreGray(c, src, d, a, w);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        StoreGrayAlpha(c, src, d, a, w);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        StorePalette(c, src, d, a, w);
        break;
    default:
        StoreColor(c, src, d, a, w);
        break;
    }
}

// -------------------------------------------------------- image data here

// Reads the IDAT chunks that follow the header from the stream, checks their
// CRCs and feeds their data to the inflater. Ends at the first other chunk,
// whose header it keeps.
class TImageData {
public:
    explicit TImageData(TReadCtx& c) : FCtx(c), FBlock(kReadBlock)
    {
        FLeft = RSGetBE32(c.lastHeader);
        FCrc = RSCrc32(0, c.lastHeader + 4, 4);
    }

    // Fills out with the next n inflated bytes; false when the data ends first or is damaged.
    bool Read(uint8_t* out, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            const size_t got = FInflater.Inflate(out + done, n - done);
            done += got;
            if (done == n) break;
            if (FInflater.Failed() || FInflater.Finished()) return false;
            if (FInflater.InputLeft() > 0) {
                if (got == 0) return false; // no progress on the input it has
                continue;
            }
            if (!Feed()) return false;
        }
        return true;
    }

    // After the last row: the zlib stream must end, with its check value, in
    // the image data (as libpng insists); what it holds past the image is
    // inflated and dropped, up to `limit` bytes.
    bool Finish(size_t limit)
    {
        std::vector<uint8_t> sink(kReadBlock);
        size_t extra = 0;
        while (!FInflater.Finished()) {
            const size_t got = FInflater.Inflate(sink.data(), sink.size());
            extra += got;
            if (FInflater.Failed()) return false;
            if (FInflater.Finished() || extra > limit) break;
            if (got < sink.size() && FInflater.InputLeft() == 0 && !Feed()) return false;
        }
        return true;
    }

    // Reads past the rest of the image data (after the last row, when nothing
    // more is needed from it); false when the stream ends first.
    bool Skip()
    {
        while (!FEnded) {
            if (FLeft > 0) {
                const size_t n = std::min<size_t>(FLeft, FBlock.size());
                if (!ReadExactly(*FCtx.stream, FBlock.data(), n)) return false;
                FLeft -= uint32_t(n);
            } else if (!NextChunk(false)) {
                return false;
            }
        }
        return true;
    }

    // The header of the chunk that ended the image data.
    const uint8_t* EndHeader() const { return FHeader; }

private:
    // Gives the inflater the next block of image data.
    bool Feed()
    {
        while (FLeft == 0) {
            if (FEnded || !NextChunk(true)) return false;
        }
        const size_t n = std::min<size_t>(FLeft, FBlock.size());
        if (!ReadExactly(*FCtx.stream, FBlock.data(), n)) return false;
        FCrc = RSCrc32(FCrc, FBlock.data(), n);
        FLeft -= uint32_t(n);
        FInflater.SetInput(FBlock.data(), n);
        return true;
    }

    // The CRC of the chunk just read, then the next chunk's header.
    bool NextChunk(bool checkCrc)
    {
        uint8_t crc[4];
        if (!ReadExactly(*FCtx.stream, crc, 4) || (checkCrc && RSGetBE32(crc) != FCrc)) return false;
        if (!ReadExactly(*FCtx.stream, FHeader, 8)) return false;
        if (std::memcmp(FHeader + 4, "IDAT", 4) != 0) {
            FEnded = true;
            return true;
        }
        FLeft = RSGetBE32(FHeader);
        if (FLeft > 0x7FFFFFFFu) return false;
        FCrc = RSCrc32(0, FHeader + 4, 4);
        return true;
    }

    TReadCtx& FCtx;
    TRSInflater FInflater;
    std::vector<uint8_t> FBlock;
    uint32_t FLeft = 0; // bytes of the current chunk not read yet
    uint32_t FCrc = 0;
    uint8_t FHeader[8] = {};
    bool FEnded = false;
};

// A row of the file with kRowPad zero bytes before it, room after it, and
// the filter type byte just before the pixels while it is being inflated.
struct TRowBuffer {
    explicit TRowBuffer(size_t len) : Bytes(len + 2 * rspng::kRowPad, 0) { }
    uint8_t* Row() { return Bytes.data() + rspng::kRowPad; }
    std::vector<uint8_t> Bytes;
};

// Undoes the filter of an inflated row (its type byte just before it) and stores it as row y.
bool FinishRow(const TReadCtx& c, int32_t y, uint8_t* row, const uint8_t* prior)
{
    const uint8_t type = row[-1];
    row[-1] = 0;
    if (!rspng::UnfilterRow(type, row, prior, c.rowBytes, c.bpp)) return false;
    StoreRow(c, y, row);
    return true;
}

// The rows of a non-interlaced file, inflated and unfiltered one at a time.
bool ReadImageData(TReadCtx& c, TImageData& data)
{
    TRSProgressRec& progress = c.request->Progress();
    TRowBuffer a(c.rowBytes), b(c.rowBytes);
    uint8_t* cur = a.Row();
    uint8_t* prior = b.Row();
    for (int32_t y = 0; y < int32_t(c.height); ++y) {
        if (!data.Read(cur - 1, c.rowBytes + 1) || !FinishRow(c, y, cur, prior)) return false;
        std::swap(cur, prior);
        if (!progress.Step()) return true;
    }
    c.imageDone = true;
    return true;
}

// ------------------------------------------------- the chunks after the data

// Serves the second libpng pass over the chunks after the image data: the
// file's signature and IHDR, then the chunks from the stream, with the IEND
// header turned into an IDAT header so that libpng's header reader stops there.
struct TTailCtx {
    TRSStream* stream = nullptr;
    uint8_t prefix[kHeadBytes + 8] = {};
    size_t prefixAt = 0;
    int64_t untilHeader = 0; // bytes of chunk data and CRC before the next header
    bool endSeen = false;
};

void MarkHeader(TTailCtx& t, uint8_t* header)
{
    t.untilHeader = int64_t(RSGetBE32(header)) + 4;
    if (std::memcmp(header + 4, "IEND", 4) == 0) {
        std::memcpy(header + 4, "IDAT", 4);
        t.endSeen = true;
    }
}

void TailReadFn(png_structp png, png_bytep data, size_t length)
{
    auto* t = static_cast<TTailCtx*>(png_get_io_ptr(png));
    size_t done = 0;
    while (done < length && t->prefixAt < sizeof t->prefix) data[done++] = t->prefix[t->prefixAt++];
    if (done == length) return;
    const bool header = t->untilHeader <= 0 && length - done == 8;
    if (!ReadExactly(*t->stream, data + done, length - done)) png_error(png, "Read error");
    if (header)
        MarkHeader(*t, data + done);
    else
        t->untilHeader -= int64_t(length - done);
}

bool ReadTail(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Texts and EXIF after the image data, through a second libpng reader.
void ReadChunksAfterData(TReadCtx& c, const uint8_t* endHeader)
{
    if (c.headHave < kHeadBytes) return;
    TTailCtx t;
    t.stream = c.stream;
    std::memcpy(t.prefix, c.head, kHeadBytes);
    std::memcpy(t.prefix + kHeadBytes, endHeader, 8);
    MarkHeader(t, t.prefix + kHeadBytes);
    if (t.endSeen) {
        // No chunks after the data: only the CRC of IEND is left.
        uint8_t crc[4];
        ReadExactly(*c.stream, crc, 4);
        return;
    }
    png_structp png = NewReadStruct(&t);
    if (!png) return;
    png_infop info = png_create_info_struct(png);
    if (info) {
        png_set_read_fn(png, &t, TailReadFn);
        ReadTail(png, info);
        CollectText(png, info, *c.params, 0);
        if (c.request->ReadMetadata) CollectEXIF(png, info, *c.params);
        if (t.endSeen) {
            uint8_t crc[4];
            ReadExactly(*c.stream, crc, 4);
        }
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
}

// ------------------------------------------------------- interlaced files

// Phase 2 of interlaced files: libpng's rows, every pass, into a whole-image buffer.
bool ReadInterlacedRows(TReadCtx& c, uint8_t* image)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    TRSProgressRec& progress = c.request->Progress();
    const int passes = png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    if (png_get_rowbytes(c.png, c.info) != c.rowBytes) return false;
    progress.Start(int32_t(c.height) * passes);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < c.height; ++y) {
            png_read_row(c.png, image + size_t(y) * c.rowBytes, nullptr);
            if (!progress.Step()) return true;
        }
    c.imageDone = true;
    return true;
}

// Phase 3 of interlaced files: the chunks after the image data; their errors are tolerated.
void ReadEnd(TReadCtx& c)
{
    if (setjmp(png_jmpbuf(c.png))) return;
    png_read_end(c.png, c.info);
}

bool ReadInterlaced(TReadCtx& c)
{
    const uint64_t bytes = uint64_t(c.rowBytes) * c.height;
    if (bytes > (uint64_t(1) << 40)) return false;
    std::vector<uint8_t> image;
    try {
        image.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return false; // a size libpng allows, but more memory than there is
    }
    const int textBefore = TextCount(c.png, c.info);
    if (!ReadInterlacedRows(c, image.data()) || !c.imageDone) return false;
    for (png_uint_32 y = 0; y < c.height; ++y) StoreRow(c, int32_t(y), image.data() + size_t(y) * c.rowBytes);
    ReadEnd(c);
    CollectText(c.png, c.info, *c.params, textBefore);
    if (c.request->ReadMetadata) CollectEXIF(c.png, c.info, *c.params);
    return true;
}

bool ReadNonInterlaced(TReadCtx& c)
{
    if (std::memcmp(c.lastHeader + 4, "IDAT", 4) != 0) return false;
    c.request->Progress().Start(int32_t(c.height));
    TImageData data(c);
    if (!ReadImageData(c, data) || !c.imageDone) return false;
    if (!data.Finish(c.rowBytes * c.height + kReadBlock)) return false;
    // Damage after the last row costs nothing: the picture is complete.
    if (data.Skip()) ReadChunksAfterData(c, data.EndHeader());
    return true;
}

// The metadata of the chunks before the image data.
void ReadMetadata(TReadCtx& c)
{
    TIOParams& params = *c.params;
    // The texts, XMP and EXIF of this file only; the first XMP and eXIf chunks count.
    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    params.SetXMP_Info("");
    params.EXIF_HasEXIFData = false;
    CollectText(c.png, c.info, params, 0);
    if (c.request->ReadColorProfile) CollectProfile(c);
    if (c.request->ReadMetadata) CollectEXIF(c.png, c.info, params);
}

} // namespace

void PNGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    TReadCtx c;
    c.stream = &stream;
    c.request = &request;
    c.params = &params;
    c.target = &target;
    c.native = request.NativePixelFormat;
    c.png = NewReadStruct(&c);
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
    if (!ReadHeader(c)) {
        progress.Abort();
        return;
    }
    ReadTransparency(c);
    ReadMetadata(c);
    ReadColors(c);
    StoreHeaderParams(c);
    if (request.ParamsOnly) return;
    if (!PrepareTarget(c)) {
        progress.Abort();
        return;
    }
    const bool ok = c.interlace != PNG_INTERLACE_NONE ? ReadInterlaced(c) : ReadNonInterlaced(c);
    if (!ok) {
        progress.Abort();
        return;
    }
    if (params.HasInputICCProfile() && !params.InputICCProfile().IsEmpty())
        target.InputICCProfile().Assign(params.InputICCProfile());
}
