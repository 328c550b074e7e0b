// DCX reading: the page table, then one page through the PCX reader.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <vector>

void DCXRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    const int64_t start = stream.Position();
    std::vector<TRSDCXPage> pages;
    // No pages leaves nothing to read (and no last page to clamp to).
    if (!RSReadDCXPages(stream, pages) || pages.empty()) {
        request.Abort();
        return;
    }
    const int32_t count = int32_t(pages.size());
    params.SetImageIndex(std::clamp(params.DCX_ImageIndex, 0, count - 1));
    const TRSDCXPage& page = pages[size_t(params.DCX_ImageIndex)];
    stream.SetPosition(start + page.Offset);
    TRSCodecRequest pageRequest(request);
    pageRequest.DataSize = page.Size;
    PCXRead(stream, target, params, pageRequest);
    params.SetImageCount(count);
    request.FrameCount = count;
}
