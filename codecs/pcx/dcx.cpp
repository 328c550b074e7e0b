// The DCX codec's recogniser, page count and registration.
#include "codecs/pcx/pcx.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

namespace {

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
constexpr int32_t kMaxPages = 1024;

} // namespace

int32_t RSDCXPageCount(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const std::vector<uint8_t> b = RSPeekAt(s, keep.Start(), 0, 4 + kMaxPages * 4);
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
    for (int32_t i = 0; i < pages; ++i)
        if (int64_t(RSGetLE32(b.data() + i * 4)) >= size) return false;
    return true;
}

void RSRegisterDCXCodec()
{
    RSRegisterCodec(ioDCX, {.Read = {}, .Write = {}, .Recognise = RSIsDCXStream, .FrameCount = RSDCXPageCount});
}
