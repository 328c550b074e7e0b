// WBMP reading: four multi-byte integers (type, fixed header, width, height),
// then rows of packed bits.
#include "codecs/wbmp/wbmp.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "codecs/rsplainparams.h"
#include "core/base/rsnumeric.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

namespace {

constexpr uint32_t kMaxSide = 10000000;

// A value of up to four bytes, seven bits each, most significant first,
// continued while a byte's top bit is set; false when the data ends first or
// a fourth byte still asks for more.
bool ReadMultiByte(TRSChunkReader& in, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b;
        if (!in.Get(b)) return false;
        value = (value << 7) | (b & 127u);
        if (!(b & 128)) return true;
    }
    return false;
}

} // namespace

void WBMPRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSChunkReader in(stream, request.DataSize > 0 ? stream.Position() + request.DataSize : -1);
    uint32_t type = 1, fixed = 1, width = 0, height = 0;
    const bool header =
        ReadMultiByte(in, type) && ReadMultiByte(in, fixed) && ReadMultiByte(in, width) && ReadMultiByte(in, height);
    if (!header || type != 0 || fixed != 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        in.Sync();
        request.Abort();
        return;
    }
    RSSetPlainPictureParams(params, int32_t(width), int32_t(height), 1, 1);
    params.FreeColorMap();
    if (request.ParamsOnly) {
        in.Sync();
        return;
    }
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // The rows must be in the data, and the picture within the pixel limit.
    const int64_t bytes = RSCheckedImageBytes(int64_t(rowBytes), height, 1);
    if (bytes < 0 || bytes > in.Remaining() ||
        RSCheckedImageBytes(width, height, 1, request.Limits.MaxDecodePixels) < 0 ||
        !target.Allocate(int32_t(width), int32_t(height), rs1g)) {
        in.Sync();
        request.Abort();
        return;
    }
    TRSProgressRec& progress = request.Progress();
    progress.Start(int32_t(height));
    for (int32_t y = 0; y < int32_t(height); ++y) {
        uint8_t* row = target.ScanLine(y);
        if (in.Read(row, rowBytes) != rowBytes) {
            request.Abort();
            break;
        }
        if (width & 7) row[rowBytes - 1] &= uint8_t(0xFF00 >> (width & 7));
        if (!progress.Step()) break;
    }
    in.Sync();
}
