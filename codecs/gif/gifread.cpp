// GIF reading: one frame's code data into indices, indices into a bitmap,
// and the reader of the codec table.
#include "codecs/gif/gif.h"
#include "codecs/gif/gifcompose.h"
#include "codecs/gif/gifformat.h"

#include "codecs/rscodec.h"
#include "codecs/rslzw.h"
#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace rsgif {

int32_t TRowOrder::Next()
{
    static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    const int32_t y = FY;
    if (!FInterlaced) {
        ++FY;
        return y;
    }
    // Passes whose first row is past the height are skipped.
    for (FY += step[FPass]; FY >= FHeight && FPass < 3;) FY = start[++FPass];
    return y;
}

std::vector<int32_t> StreamRows(int32_t height, bool interlaced)
{
    std::vector<int32_t> rows(size_t(std::max(height, 0)));
    TRowOrder order(height, interlaced);
    for (int32_t k = 0; k < height; ++k) rows[size_t(order.Next())] = k;
    return rows;
}

TDecodeResult DecodeFrame(TInput& in, const TFrame& frame, const TFrameRowSink& onRow, TRSProgressRec& progress)
{
    in.Seek(frame.Data);
    uint8_t codeSize = 0;
    if (!in.Byte(codeSize) || codeSize < 2 || codeSize > 8) return TDecodeResult::Invalid;
    if (frame.Width == 0 || frame.Height == 0) return TDecodeResult::Done;
    auto decoder = std::make_unique<TRSLZWDecoder>(TRSLZWOptions{.RootBits = codeSize});
    TRowOrder order(frame.Height, frame.Interlaced);
    decoder->StartRows(
        size_t(frame.Width), size_t(frame.Height), [&](const uint8_t* row) { onRow(order.Next(), row); });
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
    decoder->FinishRows();
    return TDecodeResult::Done;
}

TRSPixelFormat FrameFormat(const TFile& file, const TFrame& frame, bool native)
{
    // A table of black and white, in that order, makes a bilevel picture.
    const std::vector<TRGB>& t = StoredTable(file, frame);
    if (t.size() == 2 && t[0] == TRGB{0, 0, 0} && t[1] == TRGB{255, 255, 255}) return rs1g;
    return native ? rs8p : rs24RGB;
}

namespace {

// One row of indices in the pixel format of target.
void PutRow(TRSBitmap& target, int32_t y, const uint8_t* s, const std::vector<TRGB>& table)
{
    const int32_t w = target.Width();
    uint8_t* d = target.ScanLine(y);
    switch (target.PixelFormat()) {
    case rs8p:
        std::memcpy(d, s, size_t(w));
        break;
    case rs1g:
        std::memset(d, 0, size_t((w + 7) / 8));
        for (int32_t x = 0; x < w; ++x)
            if (s[x] == 1) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
    default:
        for (int32_t x = 0; x < w; ++x, d += 3) {
            const TRGB c = table[s[x]];
            d[0] = c.b;
            d[1] = c.g;
            d[2] = c.r;
        }
    }
}

// The mask row of a row holding the transparent index t; the mask is made,
// opaque, at the first such row. False without memory.
bool PutMaskRow(TRSBitmap& mask, int32_t w, int32_t h, int32_t y, const uint8_t* s, uint8_t t)
{
    if (mask.IsEmpty()) {
        if (!std::memchr(s, t, size_t(w))) return true;
        if (!mask.Allocate(w, h, rs8g)) return false;
        for (int32_t k = 0; k < h; ++k) std::memset(mask.ScanLine(k), 255, size_t(w));
    }
    uint8_t* a = mask.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) a[x] = s[x] == t ? 0 : 255;
    return true;
}

} // namespace

bool ReadFrame(
    TInput& in, const TFile& file, const TFrame& frame, TRSCodecRequest& request, TRSBitmap& target, TRSBitmap& mask)
{
    const int32_t w = frame.Width, h = frame.Height;
    if (int64_t(w) * h > MaxDecodablePixels(frame) || RSCheckedImageBytes(w, h, 1, request.Limits.MaxDecodePixels) < 0)
        return false; // more pixels than the code data could give (a forged size), or than allowed
    const TRSPixelFormat format = FrameFormat(file, frame, request.NativePixelFormat);
    if (!target.Allocate(w, h, format)) return false;
    target.RemoveAlphaChannel(); // a plane left from an earlier frame
    mask.FreeImage();
    const std::vector<TRGB> table = FrameTable(file, frame);
    if (format == rs8p) {
        target.Palette().assign(table.begin(), table.end());
        target.SetPaletteUsed(1 << FrameBits(file, frame));
    }
    const bool keyed = !request.IgnoreAlpha && frame.HasTransparency();
    const uint8_t t = uint8_t(frame.TransparentIndex());
    bool ok = true;
    const TDecodeResult r = DecodeFrame(
        in, frame,
        [&](int32_t y, const uint8_t* s) {
            PutRow(target, y, s, table);
            if (keyed && ok) ok = PutMaskRow(mask, w, h, y, s, t);
        },
        request.Progress());
    return r == TDecodeResult::Done && ok;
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
    if (int64_t(frame.Width) * frame.Height == 0) {
        // No picture.
        request.Abort();
        return;
    }
    request.Progress().Report(30);
    TRSBitmap own;
    TRSBitmap& mask = request.AlphaMask ? *request.AlphaMask : own;
    if (!ReadFrame(in, file, frame, request, target, mask)) {
        target.FreeImage();
        request.Abort();
        return;
    }
    request.Progress().Report(70);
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
    for (int32_t i = 0; i < n && !request.Aborted(); ++i) {
        if (!ReadFrame(in, file, file.Frames[size_t(i)], request, frame, mask)) {
            request.Abort();
            break;
        }
        TIOParams params(settings);
        DescribeFrame(file, i, params);
        params.SetImageIndex(i);
        MaskToAlpha(frame, mask);
        ++delivered;
        if (!onFrame(frame, params)) break;
    }
    return delivered;
}
