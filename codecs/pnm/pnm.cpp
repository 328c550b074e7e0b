// The portable pixmap codec's recogniser and registration.
#include "codecs/pnm/pnm.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "meta/rsfileformats.h"

// Tells a portable pixmap by its header text alone: a magic of P1 to P6, then two positive decimal
// numbers, the width and height. The registered codec entry carries this check beside the read and
// write handlers.
bool RSIsPXMStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const int64_t p = keep.Start();
    if (s.Size() <= 2) return false;
    // The header is small; a few KB hold it unless comments are huge.
    std::vector<uint8_t> b = RSPeekAt(s, p, 0, 4096);
    if (b[0] != 'P' || b[1] < '1' || b[1] > '6') return false;
    std::vector<std::string> tokens;
    size_t i = 0;
    int count = 0;
    auto alnum = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Three tokens are enough because P1 and P4 have no maximum value after the height. The count
    // also takes in comments, so a header full of them ends the scan.
    while (i < b.size() && count < 501 && tokens.size() < 3) {
        if (b[i] == '#') {
            while (i < b.size() && b[i] != '\r' && b[i] != '\n') ++i;
            ++count;
            continue;
        }
        if (!alnum(b[i])) {
            ++i;
            continue;
        }
        std::string t;
        while (i < b.size() && alnum(b[i])) t += char(b[i++]);
        tokens.push_back(t);
        ++count;
    }
    // "P6 640 480" passes, while "P6640 480" gives a first token of five characters and fails.
    if (tokens.size() < 3 || tokens[0].size() != 2) return false;
    auto positive = [](const std::string& t) {
        // Nine digits at most, so a value stays within 999999999 and fits 32 bits.
        if (t.empty() || t.size() > 9) return false;
        int64_t v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return v > 0;
    };
    return positive(tokens[1]) && positive(tokens[2]);
}

void RSRegisterPXMCodec()
{
    RSRegisterCodec(ioPXM, {.Read = PXMRead, .Write = PXMWrite, .Recognise = RSIsPXMStream, .FrameCount = {}});
}
