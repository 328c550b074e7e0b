// GIF writing: a frame's palette and indices, the blocks of a frame, whole
// files of one or many frames, and frame insertion into an existing file.
#include "codecs/gif/gif.h"
#include "codecs/gif/gifcompose.h"
#include "codecs/gif/gifformat.h"

#include "codecs/rscodec.h"
#include "codecs/rslzw.h"
#include "core/base/rsbytes.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

using namespace rsgif;

namespace {

constexpr int32_t kMaxSide = 65535;
constexpr size_t kSubBlock = 254;

// A frame ready to be written: its table (2^Bits entries), the transparent
// index (-1 for none) and the indices in picture order.
struct TEncoded {
    std::vector<TRGB> Table;
    int32_t Bits = 8;
    int32_t Transparent = -1;
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Indices;
};

uint32_t Key(TRGB c)
{
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

int32_t Nearest(const std::vector<TRGB>& table, TRGB c)
{
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
        const int64_t dr = int64_t(table[i].r) - c.r, dg = int64_t(table[i].g) - c.g, db = int64_t(table[i].b) - c.b;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int32_t(i);
        }
    }
    return best;
}

// Whether some pixel of the source's alpha plane is not opaque.
bool HasTransparentPixels(TRSBitmap& source)
{
    TRSBitmap* a = source.ExistingAlphaChannel();
    if (!a || a->Width() != source.Width() || a->Height() != source.Height()) return false;
    for (int32_t y = 0; y < a->Height(); ++y) {
        const uint8_t* row = a->ScanLine(y);
        for (int32_t x = 0; x < a->Width(); ++x)
            if (row[x] != 255) return true;
    }
    return false;
}

// 1 bit: an rs1g source as it is, two colours as dark and light, one colour
// as itself, anything else through the bitmap's own conversion to black and white.
bool EncodeBilevel(TRSBitmap& source, TEncoded& e)
{
    TRSBitmap converted;
    TRSBitmap* bits = &source;
    TRGB dark{0, 0, 0}, light{255, 255, 255};
    if (source.PixelFormat() != rs1g) {
        if (!RSConvertTwoColors(source, converted, &dark, &light)) {
            const TRGB first = source.Pixels(0, 0);
            bool single = true;
            for (int32_t y = 0; y < e.Height && single; ++y)
                for (int32_t x = 0; x < e.Width && single; ++x) single = source.Pixels(x, y) == first;
            if (single) {
                // One colour: the table holds it, every pixel is index 0.
                e.Table = {first, TRGB{255, 255, 255}};
                return true;
            }
            dark = TRGB{0, 0, 0};
            light = TRGB{255, 255, 255};
            if (!converted.Assign(source) || !converted.ConvertTo(rs1g)) return false;
        }
        bits = &converted;
    }
    e.Table = {dark, light};
    for (int32_t y = 0; y < e.Height; ++y) {
        const uint8_t* s = bits->ScanLine(y);
        uint8_t* d = e.Indices.data() + size_t(y) * size_t(e.Width);
        for (int32_t x = 0; x < e.Width; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return true;
}

// An rs8p source keeps its palette and bytes when every visible pixel's
// index fits the table and, with transparency, an index is left over for it
// (the one under the transparent pixels when no visible pixel uses it).
bool KeepPalette(TRSBitmap& source, TRSBitmap* alpha, TEncoded& e)
{
    const int32_t size = 1 << e.Bits;
    std::array<bool, 256> used{};
    std::array<int64_t, 256> under{};
    for (int32_t y = 0; y < e.Height; ++y) {
        const uint8_t* s = source.ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        for (int32_t x = 0; x < e.Width; ++x) {
            if (a && a[x] != 255)
                ++under[s[x]];
            else
                used[s[x]] = true;
        }
    }
    for (int32_t i = size; i < 256; ++i)
        if (used[size_t(i)]) return false;
    if (alpha) {
        int32_t pick = -1;
        for (int32_t i = 0; i < size; ++i)
            if (!used[size_t(i)] && (pick < 0 || under[size_t(i)] > under[size_t(pick)] || under[size_t(pick)] == 0))
                pick = i;
        if (pick < 0) return false;
        e.Transparent = pick;
    }
    e.Table.assign(
        source.Palette().begin(), source.Palette().begin() + std::min<size_t>(source.Palette().size(), size));
    for (int32_t y = 0; y < e.Height; ++y) {
        std::memcpy(e.Indices.data() + size_t(y) * size_t(e.Width), source.ScanLine(y), size_t(e.Width));
        if (!alpha) continue;
        const uint8_t* a = alpha->ScanLine(y);
        uint8_t* d = e.Indices.data() + size_t(y) * size_t(e.Width);
        for (int32_t x = 0; x < e.Width; ++x)
            if (a[x] != 255) d[x] = uint8_t(e.Transparent);
    }
    return true;
}

// An rs24RGB picture: exactly its visible colours when they fit, else a
// palette from the quantiser.
bool EncodeColours(TRSBitmap& work, TRSBitmap* alpha, int32_t cap, TEncoded& e)
{
    std::unordered_map<uint32_t, uint8_t> exact;
    std::vector<TRGB> colours;
    bool fits = true;
    for (int32_t y = 0; y < e.Height && fits; ++y) {
        const uint8_t* s = work.ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* d = e.Indices.data() + size_t(y) * size_t(e.Width);
        for (int32_t x = 0; x < e.Width; ++x, s += 3) {
            if (a && a[x] != 255) continue;
            const TRGB c{s[0], s[1], s[2]};
            const auto [it, fresh] = exact.emplace(Key(c), uint8_t(colours.size()));
            if (fresh) {
                if (int32_t(colours.size()) == cap) {
                    fits = false;
                    break;
                }
                colours.push_back(c);
            }
            d[x] = it->second;
        }
    }
    if (fits) {
        e.Table = colours;
        return true;
    }
    TRSQuantizer q(work, cap);
    e.Table = q.Palette();
    e.Table.resize(std::min<size_t>(e.Table.size(), size_t(cap)));
    std::vector<TRGB> row(size_t(e.Width));
    for (int32_t y = 0; y < e.Height; ++y) {
        RSRowToRGB(work, work.ScanLine(y), 0, e.Width, row.data());
        q.MapRow(row.data(), e.Indices.data() + size_t(y) * size_t(e.Width), e.Width);
    }
    return true;
}

// The palette and indices of a frame as the parameters ask (BitsPerSample:
// the table holds 2^bits colours, one of them for the transparent pixels).
bool EncodeFrame(TRSBitmap& source, TIOParams& params, bool ignoreAlpha, TEncoded& e)
{
    e = TEncoded{};
    e.Width = source.Width();
    e.Height = source.Height();
    e.Bits = params.BitsPerSample >= 1 && params.BitsPerSample <= 8 ? params.BitsPerSample : 8;
    const bool transparent = !ignoreAlpha && HasTransparentPixels(source);
    // One bit leaves no index for the transparent pixels: two bits then.
    if (transparent && e.Bits == 1) e.Bits = 2;
    e.Indices.assign(size_t(e.Width) * size_t(e.Height), 0);
    if (e.Indices.empty()) {
        // A frame without pixels (a pause in an animation).
        e.Table.assign(size_t(1) << e.Bits, TRGB{});
        return true;
    }
    TRSBitmap* alpha = transparent ? source.ExistingAlphaChannel() : nullptr;
    const int32_t size = 1 << e.Bits;
    bool ok, kept = false;
    if (source.PixelFormat() == rs8p && KeepPalette(source, alpha, e)) {
        ok = kept = true;
    } else if (e.Bits == 1) {
        ok = EncodeBilevel(source, e);
    } else {
        TRSBitmap copy;
        TRSBitmap* work = &source;
        if (source.PixelFormat() != rs24RGB) {
            if (!copy.Assign(source) || !copy.ConvertTo(rs24RGB)) return false;
            work = &copy;
        }
        ok = EncodeColours(*work, alpha, transparent ? size - 1 : size, e);
    }
    if (!ok) return false;
    e.Table.resize(size_t(size));
    if (transparent) {
        params.GIF_FlagTranspColor = true;
        if (!kept) {
            // The last entry is the transparent one.
            e.Transparent = size - 1;
            e.Table[size_t(e.Transparent)] = params.GIF_TranspColor;
            for (int32_t y = 0; y < e.Height; ++y) {
                const uint8_t* a = alpha->ScanLine(y);
                uint8_t* d = e.Indices.data() + size_t(y) * size_t(e.Width);
                for (int32_t x = 0; x < e.Width; ++x)
                    if (a[x] != 255) d[x] = uint8_t(e.Transparent);
            }
        }
    } else if (params.GIF_FlagTranspColor) {
        // No alpha plane: the pixels of the transparent colour are transparent.
        e.Transparent = Nearest(e.Table, params.GIF_TranspColor);
    }
    return true;
}

// ------------------------------------------------------------- the blocks

// Bytes for the stream, collected and written in large pieces.
class TOut {
public:
    explicit TOut(TRSStream& stream) : FStream(stream) { }
    void Byte(uint8_t b) { FBuf.push_back(b); }
    void Bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        FBuf.insert(FBuf.end(), b, b + n);
    }
    void U16(uint32_t v) { RSAppendLE16(FBuf, uint16_t(std::min<uint32_t>(v, 0xFFFF))); }
    void Table(const std::vector<TRGB>& t)
    {
        for (const TRGB& c : t) {
            FBuf.push_back(c.r);
            FBuf.push_back(c.g);
            FBuf.push_back(c.b);
        }
    }
    // Sub-blocks of the data (whole ones only unless last).
    void SubBlocks(std::vector<uint8_t>& data, bool last)
    {
        size_t at = 0;
        while (data.size() - at >= kSubBlock || (last && at < data.size())) {
            const size_t n = std::min(kSubBlock, data.size() - at);
            FBuf.push_back(uint8_t(n));
            FBuf.insert(FBuf.end(), data.begin() + int64_t(at), data.begin() + int64_t(at + n));
            at += n;
        }
        data.erase(data.begin(), data.begin() + int64_t(at));
    }
    // Hands what is collected to the stream; false on a short write.
    bool Flush()
    {
        const int64_t n = int64_t(FBuf.size());
        const bool ok = n == 0 || FStream.Write(FBuf.data(), n) == n;
        FBuf.clear();
        return ok;
    }
    bool FlushIfLarge() { return FBuf.size() < (size_t(1) << 16) || Flush(); }

private:
    TRSStream& FStream;
    std::vector<uint8_t> FBuf;
};

void PutHeader(TOut& out, int32_t w, int32_t h, const std::vector<TRGB>& global, int32_t bits, uint8_t background)
{
    out.Bytes("GIF89a", 6);
    out.U16(uint32_t(w));
    out.U16(uint32_t(h));
    const uint8_t b = uint8_t(bits - 1);
    out.Byte(uint8_t(0x80 | (b << 4) | b));
    out.Byte(background);
    out.Byte(0);
    out.Table(global);
}

void PutLoop(TOut& out, int32_t loops)
{
    out.Bytes("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    out.U16(uint32_t(std::min(loops, 0xFFFF)));
    out.Byte(0);
}

// Each text its own comment extension, in sub-blocks of up to 255 bytes.
// Empty texts are left out: an extension without sub-blocks ends giflib's reading.
void PutComments(TOut& out, const std::vector<std::string>& comments)
{
    for (const std::string& text : comments) {
        if (text.empty()) continue;
        out.Bytes("\x21\xFE", 2);
        for (size_t at = 0; at < text.size(); at += 255) {
            const size_t n = std::min<size_t>(255, text.size() - at);
            out.Byte(uint8_t(n));
            out.Bytes(text.data() + at, n);
        }
        out.Byte(0);
    }
}

// Graphic control, descriptor, the local table when given, and the data.
bool PutFrame(
    TOut& out, const TEncoded& e, const TIOParams& p, int32_t x, int32_t y, bool local, TRSProgressRec& progress)
{
    const int32_t t = e.Transparent >= 0 ? e.Transparent : Nearest(e.Table, p.GIF_TranspColor);
    out.Bytes("\x21\xF9\x04", 3);
    out.Byte(uint8_t(((p.GIF_Disposal & 7) << 2) | (e.Transparent >= 0 ? 1 : 0)));
    out.U16(uint32_t(std::clamp(p.GIF_DelayTime, 0, 0xFFFF)));
    out.Byte(uint8_t(t));
    out.Byte(0);
    out.Byte(0x2C);
    out.U16(uint32_t(x));
    out.U16(uint32_t(y));
    out.U16(uint32_t(e.Width));
    out.U16(uint32_t(e.Height));
    out.Byte(uint8_t((p.GIF_Interlaced ? 0x40 : 0) | (local ? 0x80 | (e.Bits - 1) : 0)));
    if (local) out.Table(e.Table);
    const int32_t codeSize = std::max(e.Bits, 2);
    out.Byte(uint8_t(codeSize));
    auto encoder = std::make_unique<TRSLZWEncoder>(TRSLZWOptions{.RootBits = codeSize});
    std::vector<uint8_t> codes;
    const std::vector<int32_t> order = StreamRows(e.Height, p.GIF_Interlaced);
    std::vector<int32_t> rows(order.size());
    for (size_t r = 0; r < order.size(); ++r) rows[size_t(order[r])] = int32_t(r);
    for (int32_t k = 0; k < e.Height; ++k) {
        encoder->Encode(e.Indices.data() + size_t(rows[size_t(k)]) * size_t(e.Width), size_t(e.Width), codes);
        if (codes.size() >= (size_t(1) << 16)) {
            out.SubBlocks(codes, false);
            if (!out.FlushIfLarge() || progress.Aborted()) return false;
        }
    }
    encoder->Finish(codes);
    out.SubBlocks(codes, true);
    out.Byte(0);
    return true;
}

// Whether a frame's table can be the global one: its entries lead that table.
bool FitsGlobal(const TEncoded& e, const std::vector<TRGB>& global)
{
    return !global.empty() && e.Table.size() <= global.size() &&
        std::equal(e.Table.begin(), e.Table.end(), global.begin());
}

// Checks the size and places the frame inside the 16-bit coordinates.
bool Placement(const TRSBitmap& frame, const TIOParams& p, int32_t& x, int32_t& y)
{
    if (frame.Width() > kMaxSide || frame.Height() > kMaxSide) return false;
    x = std::clamp(p.GIF_XPos, 0, kMaxSide - frame.Width());
    y = std::clamp(p.GIF_YPos, 0, kMaxSide - frame.Height());
    return true;
}

} // namespace

// ----------------------------------------------------------------- writer

struct TRSGIFWriter::TState {
    bool Started = false, Finished = false;
    int64_t Header = 0; // stream position of the header
    int32_t ScreenW = 0, ScreenH = 0; // as written
    int32_t ExtentW = 0, ExtentH = 0; // what the frames reach
    std::vector<TRGB> Global;
    std::vector<std::string> Comments;
};

TRSGIFWriter::TRSGIFWriter(TRSStream& stream, TRSCodecRequest& request)
    : FStream(stream), FRequest(request), FState(new TState)
{
}

TRSGIFWriter::~TRSGIFWriter()
{
    delete FState;
}

bool TRSGIFWriter::Add(TRSBitmap& frame, TIOParams& params)
{
    TState& s = *FState;
    int32_t x = 0, y = 0;
    TEncoded e;
    if (FRequest.Aborted() || s.Finished || !Placement(frame, params, x, y) ||
        !EncodeFrame(frame, params, FRequest.IgnoreAlpha, e)) {
        FRequest.Abort();
        return false;
    }
    TOut out(FStream);
    if (!s.Started) {
        s.Started = true;
        s.Header = FStream.Position();
        s.ScreenW = std::clamp(std::max(params.GIF_ScreenWidth, x + e.Width), 1, kMaxSide);
        s.ScreenH = std::clamp(std::max(params.GIF_ScreenHeight, y + e.Height), 1, kMaxSide);
        s.Global = e.Table;
        s.Comments = params.GIF_Comments;
        PutHeader(out, s.ScreenW, s.ScreenH, s.Global, e.Bits, uint8_t(Nearest(s.Global, params.GIF_Background)));
        if (params.GIF_LoopCount >= 0) PutLoop(out, params.GIF_LoopCount);
    }
    s.ExtentW = std::max(s.ExtentW, x + e.Width);
    s.ExtentH = std::max(s.ExtentH, y + e.Height);
    const bool local = FFrames > 0 && !FitsGlobal(e, s.Global);
    if (!PutFrame(out, e, params, x, y, local, FRequest.Progress()) || !out.Flush()) {
        FRequest.Abort();
        return false;
    }
    ++FFrames;
    return true;
}

bool TRSGIFWriter::Finish()
{
    TState& s = *FState;
    if (FRequest.Aborted() || !s.Started || s.Finished) {
        FRequest.Abort();
        return false;
    }
    s.Finished = true;
    TOut out(FStream);
    PutComments(out, s.Comments);
    out.Byte(0x3B);
    if (!out.Flush()) {
        FRequest.Abort();
        return false;
    }
    if (s.ExtentW > s.ScreenW || s.ExtentH > s.ScreenH) {
        // A later frame reached past the screen of the header: widen it.
        const int64_t end = FStream.Position();
        uint8_t size[4];
        RSPutLE16(size, uint16_t(std::max(s.ScreenW, s.ExtentW)));
        RSPutLE16(size + 2, uint16_t(std::max(s.ScreenH, s.ExtentH)));
        FStream.SetPosition(s.Header + 6);
        const bool ok = FStream.Write(size, 4) == 4;
        FStream.SetPosition(end);
        if (!ok) {
            FRequest.Abort();
            return false;
        }
    }
    return true;
}

void GIFWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    request.Progress().Report(0);
    if (request.Aborted()) return;
    // One frame: the screen is what the frame covers.
    const int32_t screenW = params.GIF_ScreenWidth, screenH = params.GIF_ScreenHeight;
    params.GIF_ScreenWidth = params.GIF_ScreenHeight = 0;
    TRSGIFWriter writer(stream, request);
    request.Progress().Report(30);
    if (writer.Add(source, params)) writer.Finish();
    params.GIF_ScreenWidth = screenW;
    params.GIF_ScreenHeight = screenH;
    if (!request.Aborted()) request.Progress().Report(100);
}

// ----------------------------------------------------------- insertion

namespace {

// Copies count bytes of source from position from to dest.
bool CopyRange(TRSStream& source, TRSStream& dest, int64_t from, int64_t count)
{
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 1 << 20)));
    source.SetPosition(from);
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, int64_t(buf.size()));
        if (source.Read(buf.data(), n) != n || dest.Write(buf.data(), n) != n) return false;
        count -= n;
    }
    return true;
}

} // namespace

int32_t GIFInsertFrame(
    TRSStream& source, TRSStream& dest, int32_t index, TRSBitmap& frame, TIOParams& params, TRSCodecRequest& request)
{
    const int64_t start = source.Position();
    TFile file;
    {
        TInput in(source);
        if (!ScanFile(in, file)) {
            request.Abort();
            return -1;
        }
    }
    const int32_t n = int32_t(file.Frames.size());
    int32_t x = 0, y = 0;
    TEncoded e;
    if (!Placement(frame, params, x, y) || !EncodeFrame(frame, params, request.IgnoreAlpha, e)) {
        request.Abort();
        return -1;
    }
    const int64_t at = index >= 0 && index < n ? file.Frames[size_t(index)].Start
        : n > 0                                ? file.Frames.back().End
        : file.Trailer >= 0                    ? file.Trailer
                                               : file.Size;
    TOut out(dest);
    uint8_t header[13];
    source.SetPosition(start);
    if (source.Read(header, 13) != 13) {
        request.Abort();
        return -1;
    }
    // The graphic control extension needs the 89a header.
    std::memcpy(header, "GIF89a", 6);
    RSPutLE16(header + 6, uint16_t(std::max(file.ScreenWidth, x + e.Width)));
    RSPutLE16(header + 8, uint16_t(std::max(file.ScreenHeight, y + e.Height)));
    out.Bytes(header, 13);
    bool ok = out.Flush() && CopyRange(source, dest, start + 13, at - start - 13);
    ok = ok && PutFrame(out, e, params, x, y, !FitsGlobal(e, file.Global), request.Progress()) && out.Flush();
    ok = ok && CopyRange(source, dest, at, file.Size - at);
    if (ok && file.Trailer < 0) {
        out.Byte(0x3B);
        ok = out.Flush();
    }
    if (!ok) {
        request.Abort();
        return -1;
    }
    return n + 1;
}
