// The DCX codec's recogniser, page count, page table and registration.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

#include <algorithm>

namespace {

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
constexpr int32_t kMaxPages = 1024;

} // namespace

int32_t RSDCXPageCount(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const std::vector<uint8_t> b = RSPeekAt(s, keep.Start(), 0, 4 + kMaxPages * 4);
    // -1 means no DCX at all, whereas 0 means the magic is there but the table is empty.
    if (RSGetLE32(b.data()) != kDCXMagic) return -1;
    int32_t pages = 0;
    while (pages < kMaxPages && RSGetLE32(b.data() + 4 + pages * 4) != 0) ++pages;
    return pages;
}

bool RSIsDCXStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const int64_t size = s.Size();
    const int32_t pages = RSDCXPageCount(s);
    if (pages < 0) return false;
    const std::vector<uint8_t> b = RSPeekAt(s, keep.Start(), 4, size_t(pages) * 4);
    // An empty table passes, as there is no offset to check.
    for (int32_t i = 0; i < pages; ++i)
        if (int64_t(RSGetLE32(b.data() + i * 4)) >= size) return false;
    return true;
}

bool RSReadDCXPages(TRSStream& s, std::vector<TRSDCXPage>& pages)
{
    pages.clear();
    TRSPositionKeeper keep(s);
    const int32_t count = RSDCXPageCount(s);
    if (count < 0) return false;
    // Offsets count from the start of the DCX data, not of the stream.
    const int64_t length = s.Size() - keep.Start();
    // The table with its closing 0 (none after 1024 entries).
    const int64_t tableEnd = 4 + int64_t(std::min(count + 1, kMaxPages)) * 4;
    const std::vector<uint8_t> b = RSPeekAt(s, keep.Start(), 4, size_t(count) * 4);
    std::vector<int64_t> sorted;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t offset = RSGetLE32(b.data() + i * 4);
        // With 3 pages the table ends at 4 + 4 * 4 = 20, so offset 19 is refused and 20 accepted.
        // On failure, pages may already hold earlier entries.
        if (offset < tableEnd || offset >= length) return false;
        pages.push_back({offset, 0});
        sorted.push_back(offset);
    }
    // The end of the data closes the list, so upper_bound below always finds a larger value.
    sorted.push_back(length);
    std::sort(sorted.begin(), sorted.end());
    // With offsets 500 and 100 and a length of 1000, the sizes are 500 and 400. Entries sharing an
    // offset get the same size, never 0.
    for (TRSDCXPage& p : pages) p.Size = *std::upper_bound(sorted.begin(), sorted.end(), p.Offset) - p.Offset;
    return true;
}

void RSRegisterDCXCodec()
{
    RSRegisterCodec(
        ioDCX, {.Read = DCXRead, .Write = DCXWrite, .Recognise = RSIsDCXStream, .FrameCount = RSDCXPageCount});
}
