// The icon and cursor codecs' recognisers, entry counts and registrations.
#include "codecs/ico/ico.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

namespace {

// Entry count of an icon (type 1) or cursor (type 2) directory, -1 when not one.
int32_t IconDirectoryCount(TRSStream& s, uint16_t type)
{
    TRSPositionKeeper keep(s);
    const int64_t p = keep.Start();
    const int64_t size = s.Size();
    // The header takes 6 bytes and one entry 16, so a stream of 22 bytes or fewer has no room for
    // image data.
    if (size <= 22) return -1;
    const auto h = RSPeek<6>(s, p);
    const uint16_t count = RSGetLE16(h.data() + 4);
    if (RSGetLE16(h.data()) != 0 || RSGetLE16(h.data() + 2) != type || count == 0) return -1;
    // Testing this before the table is fetched makes a false count fail here, without asking for
    // up to 65535 * 16 bytes.
    if (p + 6 + int64_t(count) * 16 > size) return -1;
    const std::vector<uint8_t> e = RSPeekAt(s, p, 6, size_t(count) * 16);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* q = e.data() + i * 16;
        // Offsets count from the start of the directory header. Entry 0 must point to 22 or beyond
        // and entry 1 to 38 or beyond, so neither can place its image inside the entries read up
        // to then.
        const int64_t reached = 6 + int64_t(i + 1) * 16;
        if (q[3] != 0 || RSGetLE32(q + 8) == 0 || int64_t(RSGetLE32(q + 12)) < reached) return -1;
    }
    return count;
}

bool IsIcon(TRSStream& s)
{
    return RSIconCount(s) >= 0;
}
bool IsCursor(TRSStream& s)
{
    return RSCursorCount(s) >= 0;
}

} // namespace

int32_t RSIconCount(TRSStream& s)
{
    return IconDirectoryCount(s, 1);
}
int32_t RSCursorCount(TRSStream& s)
{
    return IconDirectoryCount(s, 2);
}

void RSRegisterIconCodec()
{
    RSRegisterCodec(ioICO, {.Read = ICORead, .Write = ICOWrite, .Recognise = IsIcon, .FrameCount = RSIconCount});
}

void RSRegisterCursorCodec()
{
    // Cursors are registered for reading only, hence the empty writer.
    RSRegisterCodec(ioCUR, {.Read = CURRead, .Write = {}, .Recognise = IsCursor, .FrameCount = RSCursorCount});
}
