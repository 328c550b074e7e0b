// GIF reading: one frame's code data into indices, indices into a bitmap,
// and the reader of the codec table.
#include "codecs/gif/gif.h"
#include "codecs/gif/gifcompose.h"
#include "codecs/gif/gifformat.h"

#include "codecs/rscodec.h"
#include "codecs/rslzw.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace rsgif {

std::vector<int32_t> StreamRows(int32_t height, bool interlaced)
{
    std::vector<int32_t> rows(size_t(std::max(height, 0)));
    if (!interlaced) {
        for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = y;
        return rows;
    }
    // Passes from rows 0, 4, 2 and 1 in steps of 8, 8, 4 and 2.
    static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    int32_t k = 0;
    for (int32_t pass = 0; pass < 4; ++pass)
        for (int32_t y = start[pass]; y < height; y += step[pass]) rows[size_t(y)] = k++;
    return rows;
}

TDecodeResult DecodeFrame(TInput& in, const TFrame& frame, std::vector<uint8_t>& indices, TRSProgressRec& progress)
{
    const size_t pixels = size_t(frame.Width) * size_t(frame.Height);
    indices.assign(pixels, 0);
    in.Seek(frame.Data);
    uint8_t codeSize = 0;
    if (!in.Byte(codeSize) || codeSize < 2 || codeSize > 8) return TDecodeResult::Invalid;
    if (pixels == 0) return TDecodeResult::Done;
    auto decoder = std::make_unique<TRSLZWDecoder>(TRSLZWOptions{.RootBits = codeSize});
    decoder->Start(indices.data(), pixels);
    TRSLZWStatus status = TRSLZWStatus::NeedInput;
    int64_t left = 0; // bytes left in the current sub-block
    for (;;) {
        if (left == 0) {
            uint8_t n = 0;
            if (!in.Byte(n) || n == 0) break;
            left = n;
            continue;
        }
        int64_t avail = 0;
        const uint8_t* p = in.Peek(avail);
        if (!p) break;
        const int64_t n = std::min(avail, left);
        status = decoder->Decode(p, size_t(n));
        in.Advance(n);
        left -= n;
        if (status != TRSLZWStatus::NeedInput) break;
        if (progress.Aborted()) return TDecodeResult::Aborted;
    }
    if (status == TRSLZWStatus::Corrupt) return TDecodeResult::Invalid;
    if (status == TRSLZWStatus::Ended && decoder->EndedAfterClear()) {
        // An end code right after a clear code is corrupt while code data remains.
        uint8_t next = 0;
        if (decoder->Unused() > 0 || left > 0 || (in.Byte(next) && next != 0)) return TDecodeResult::Invalid;
    }
    return TDecodeResult::Done;
}

TRSPixelFormat FrameFormat(const TFile& file, const TFrame& frame, bool native)
{
    // A table of black and white, in that order, makes a bilevel picture.
    const std::vector<TRGB>& t = frame.LocalBits > 0 ? frame.Local : file.Global;
    if (t.size() == 2 && t[0] == TRGB{0, 0, 0} && t[1] == TRGB{255, 255, 255}) return rs1g;
    return native ? rs8p : rs24RGB;
}

bool FrameToBitmap(const TFile& file, const TFrame& frame, const std::vector<uint8_t>& indices, bool native,
    bool transparency, TRSBitmap& target, TRSBitmap* mask)
{
    const int32_t w = frame.Width, h = frame.Height;
    const TRSPixelFormat format = FrameFormat(file, frame, native);
    if (!target.Allocate(w, h, format)) return false;
    target.RemoveAlphaChannel(); // a plane left from an earlier frame
    if (mask) mask->FreeImage();
    if (indices.empty()) return true; // a frame without pixels
    const std::vector<TRGB> table = FrameTable(file, frame);
    if (format == rs8p) {
        target.Palette().assign(table.begin(), table.end());
        target.SetPaletteUsed(1 << FrameBits(file, frame));
    }
    const std::vector<int32_t> rows = StreamRows(h, frame.Interlaced);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = indices.data() + size_t(rows[size_t(y)]) * size_t(w);
        uint8_t* d = target.ScanLine(y);
        if (format == rs8p) {
            std::memcpy(d, s, size_t(w));
        } else if (format == rs1g) {
            std::memset(d, 0, size_t((w + 7) / 8));
            for (int32_t x = 0; x < w; ++x)
                if (s[x] == 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            for (int32_t x = 0; x < w; ++x, d += 3) {
                const TRGB c = table[s[x]];
                d[0] = c.b;
                d[1] = c.g;
                d[2] = c.r;
            }
        }
    }
    if (!transparency || !frame.HasTransparency() || !mask) return true;
    const uint8_t t = uint8_t(frame.TransparentIndex());
    if (!std::memchr(indices.data(), t, indices.size())) return true;
    if (!mask->Allocate(w, h, rs8g)) return false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = indices.data() + size_t(rows[size_t(y)]) * size_t(w);
        uint8_t* a = mask->ScanLine(y);
        for (int32_t x = 0; x < w; ++x) a[x] = s[x] == t ? 0 : 255;
    }
    return true;
}

void MaskToAlpha(TRSBitmap& target, TRSBitmap& mask)
{
    if (mask.IsEmpty()) return;
    auto plane = std::make_unique<TRSBitmap>();
    mask.MoveTo(*plane);
    target.ReplaceAlphaChannel(std::move(plane));
}

} // namespace rsgif

using namespace rsgif;

namespace {

// Frame `index` alone, at its own size.
void ReadRawFrame(
    TInput& in, const TFile& file, int32_t index, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    DescribeFrame(file, index, params);
    if (index < 0 || index >= int32_t(file.Frames.size())) {
        // There is no such frame.
        request.Abort();
        return;
    }
    if (request.ParamsOnly) return;
    const TFrame& frame = file.Frames[size_t(index)];
    const int64_t pixels = int64_t(frame.Width) * frame.Height;
    if (pixels == 0 || pixels > MaxDecodablePixels(frame)) {
        // No picture, or more pixels than the code data could ever give (a forged size).
        request.Abort();
        return;
    }
    request.Progress().Report(30);
    std::vector<uint8_t> indices;
    const TDecodeResult r = DecodeFrame(in, frame, indices, request.Progress());
    if (r != TDecodeResult::Done) {
        request.Abort();
        return;
    }
    request.Progress().Report(70);
    TRSBitmap own;
    TRSBitmap& mask = request.AlphaMask ? *request.AlphaMask : own;
    if (!FrameToBitmap(file, frame, indices, request.NativePixelFormat, !request.IgnoreAlpha, target, &mask)) {
        target.FreeImage();
        request.Abort();
        return;
    }
    // A mask the caller did not ask for apart goes into the target's alpha plane.
    if (!request.AlphaMask) MaskToAlpha(target, mask);
}

} // namespace

void GIFRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    request.FrameCount = 0;
    request.Progress().Report(0);
    if (request.Aborted()) return;
    TInput in(stream);
    TComposeRead read(in, params, request);
    const TFile* file = read.Map();
    if (!file) {
        request.Abort();
        return;
    }
    request.FrameCount = int32_t(file->Frames.size());
    const int32_t index = params.GIF_ImageIndex;
    if (file->Frames.empty()) {
        DescribeFrame(*file, -1, params);
        request.Abort();
    } else if (params.GIF_RawLoad || file->Frames.size() == 1) {
        // A file of one frame gives it as it is, with its position.
        ReadRawFrame(in, *file, params.GIF_RawLoad ? index : 0, target, params, request);
    } else {
        read.Compose(std::clamp<int32_t>(index, 0, int32_t(file->Frames.size()) - 1), target);
    }
    if (!request.Aborted()) request.Progress().Report(100);
}

int32_t GIFReadFrames(
    TRSStream& stream, TIOParams& settings, TRSCodecRequest& request, bool composed, const TRSGIFFrameSink& onFrame)
{
    TInput in(stream);
    TFile file;
    if (!ScanFile(in, file)) {
        request.Abort();
        return -1;
    }
    const int32_t n = int32_t(file.Frames.size());
    request.FrameCount = n;
    if (composed && n > 1) return ComposeFrames(in, file, settings, request, onFrame);
    int32_t delivered = 0;
    TRSBitmap frame, mask;
    std::vector<uint8_t> indices;
    for (int32_t i = 0; i < n && !request.Aborted(); ++i) {
        const TFrame& f = file.Frames[size_t(i)];
        if (int64_t(f.Width) * f.Height > MaxDecodablePixels(f) ||
            DecodeFrame(in, f, indices, request.Progress()) != TDecodeResult::Done) {
            request.Abort();
            break;
        }
        TIOParams params(settings);
        DescribeFrame(file, i, params);
        params.SetImageIndex(i);
        if (!FrameToBitmap(file, f, indices, request.NativePixelFormat, !request.IgnoreAlpha, frame, &mask)) {
            request.Abort();
            break;
        }
        MaskToAlpha(frame, mask);
        ++delivered;
        if (!onFrame(frame, params)) break;
    }
    return delivered;
}
