// The PSD codec's recogniser and registration.
#include "codecs/psd/psd.h"
#include "codecs/psd/psdformat.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

#include <cstring>

// Connects PSDRead and PSDWrite to the codec registry under ioPSD, and recognises a document by
// its first 26 bytes: the signature, then version, channel count, depth and mode as big-endian
// words that must all be in range.
bool RSIsPSDStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<26>(s, keep.Start());
    if (std::memcmp(h.data(), "8BPS", 4) != 0) return false;
    const uint16_t version = RSGetBE16(h.data() + 4), channels = RSGetBE16(h.data() + 12);
    const uint16_t depth = RSGetBE16(h.data() + 22), mode = RSGetBE16(h.data() + 24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
        ((depth >= 1 && depth <= 16) || depth == 32) && mode <= 9;
}

std::string PSDBlendKey(uint8_t operation)
{
    uint8_t key[4];
    RSPSD::KeyOfOperation(operation, key);
    // The key is four bytes with no terminator, so its length is given; "mul " then loses its
    // blank and becomes "mul".
    std::string s(reinterpret_cast<const char*>(key), 4);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void RSRegisterPSDCodec()
{
    RSRegisterCodec(ioPSD, {.Read = PSDRead, .Write = PSDWrite, .Recognise = RSIsPSDStream, .FrameCount = {}});
}
