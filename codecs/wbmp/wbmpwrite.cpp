// WBMP writing: the picture in 1 bit, at most 255 pixels a side.
#include "codecs/wbmp/wbmp.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/render/rsbitmapresample.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <memory>

namespace {

constexpr int32_t kMaxWritten = 255;

// A value as seven-bit groups, most significant first.
void PutMultiByte(TRSChunkWriter& out, uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 127);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.Put(uint8_t(groups[--n] | 128));
    out.Put(groups[0]);
}

// The 1-bit picture to write: the source itself, or a converted copy scaled
// so that its larger side is 255 pixels.
const TRSBitmap* Prepare(TRSBitmap& source, std::unique_ptr<TRSBitmap>& copy)
{
    const int32_t w = source.Width(), h = source.Height();
    const int32_t larger = std::max(w, h);
    if (larger <= kMaxWritten && source.PixelFormat() == rs1g) return &source;
    copy = std::make_unique<TRSBitmap>(source);
    copy->RemoveAlphaChannel();
    if (larger > kMaxWritten) {
        const int32_t nw = w == larger ? kMaxWritten : std::max(1, int32_t(int64_t(w) * kMaxWritten / larger));
        const int32_t nh = h == larger ? kMaxWritten : std::max(1, int32_t(int64_t(h) * kMaxWritten / larger));
        // Scaled in colour so that fine 1-bit detail averages before the threshold.
        if (copy->PixelFormat() != rs24RGB && !copy->ConvertTo(rs24RGB)) return nullptr;
        if (!RSResample(*copy, nw, nh, RSGlobalSettings().DefaultResampleFilter())) return nullptr;
    }
    if (copy->PixelFormat() != rs1g && !copy->ConvertTo(rs1g)) return nullptr;
    return copy.get();
}

} // namespace

void WBMPWrite(TRSStream& stream, TRSBitmap& source, TIOParams&, TRSCodecRequest& request)
{
    if (source.IsEmpty()) {
        request.Abort();
        return;
    }
    std::unique_ptr<TRSBitmap> copy;
    const TRSBitmap* b = Prepare(source, copy);
    if (!b) {
        request.Abort();
        return;
    }
    TRSChunkWriter out(stream, request);
    const int32_t w = b->Width(), h = b->Height();
    PutMultiByte(out, 0); // type 0
    PutMultiByte(out, 0); // fixed header
    PutMultiByte(out, uint32_t(w));
    PutMultiByte(out, uint32_t(h));
    const size_t rowBytes = (size_t(w) + 7) / 8;
    TRSProgressRec& progress = request.Progress();
    progress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* room = out.Room(rowBytes);
        std::copy_n(b->ScanLine(y), rowBytes, room);
        if (w & 7) room[rowBytes - 1] &= uint8_t(0xFF00 >> (w & 7));
        out.Commit(rowBytes);
        if (out.Failed() || !progress.Step()) return;
    }
    out.Flush();
}
