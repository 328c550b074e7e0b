// DCX writing: a page inserted into the DCX the stream holds, which is built
// anew in memory and then replaces the stream's content.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
// The table holds at most 1024 entries, the last one the closing 0.
constexpr size_t kMaxPages = 1023;

} // namespace

void DCXWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    stream.SetPosition(0);
    std::vector<TRSDCXPage> old;
    if (stream.Size() > 0 && !RSReadDCXPages(stream, old)) {
        request.Abort(); // something else than a DCX: left alone
        return;
    }
    if (old.size() >= kMaxPages) {
        request.Abort();
        return;
    }
    TRSMemoryStream page;
    PCXWrite(page, source, params, request);
    if (request.Aborted()) return;

    // Below 0 the page goes first, beyond the pages last: it is never dropped.
    const size_t at = size_t(std::clamp<int64_t>(params.DCX_ImageIndex, 0, int64_t(old.size())));
    const size_t count = old.size() + 1;
    TRSMemoryStream out;
    std::vector<uint8_t> table(4 + (count + 1) * 4, 0);
    RSPutLE32(table.data(), kDCXMagic);
    out.WriteBuffer(table.data(), int64_t(table.size()));
    std::vector<uint8_t> bytes;
    for (size_t k = 0; k <= old.size(); ++k) {
        if (k == at) {
            RSPutLE32(table.data() + 4 + 4 * k, uint32_t(out.Position()));
            out.WriteBuffer(page.Memory(), page.Size());
        }
        if (k == old.size()) break;
        const size_t slot = k < at ? k : k + 1;
        RSPutLE32(table.data() + 4 + 4 * slot, uint32_t(out.Position()));
        bytes.resize(size_t(old[k].Size));
        stream.SetPosition(old[k].Offset);
        stream.ReadBuffer(bytes.data(), old[k].Size);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    if (out.Size() > int64_t(UINT32_MAX)) {
        request.Abort(); // offsets are 32-bit
        return;
    }
    std::copy(table.begin(), table.end(), out.Memory());
    stream.SetSize(0);
    stream.SetPosition(0);
    stream.WriteBuffer(out.Memory(), out.Size());
}
