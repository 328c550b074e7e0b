// The PNG codec's recogniser, registration and text helpers.
#include "codecs/png/png.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rstext.h"
#include "meta/rsfileformats.h"

#include <cstring>

// Tells PNG data by its first four bytes, converts text between Latin-1 and UTF-8, and registers
// the reader, writer and recogniser under ioPNG.
const char* const RSPngXMPKeyword = "XML:com.adobe.xmp";

bool IsPNGSignature(const uint8_t* bytes, int32_t count)
{
    static const uint8_t sig[4] = {0x89, 'P', 'N', 'G'};
    // The count is tested first, so memcmp does not read past a short buffer.
    return count >= 4 && std::memcmp(bytes, sig, 4) == 0;
}

bool PNGRecognise(TRSStream& stream)
{
    TRSPositionKeeper keep(stream);
    return IsPNGSignature(RSPeek<8>(stream, keep.Start()).data(), 8);
}

std::string RSLatin1ToUtf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    // The unsigned type keeps 0xE9 as U+00E9; a signed char could turn negative.
    for (unsigned char c : s) RSAppendUtf8(out, char32_t(c));
    return out;
}

bool RSUtf8ToLatin1(const std::string& s, std::string& out)
{
    out.clear();
    size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = RSDecodeUtf8(s, pos);
        // Stops at the first character that does not fit, with the text so far left in out.
        if (c > 0xFF) return false;
        out.push_back(char(c));
    }
    return true;
}

void RSRegisterPNGCodec()
{
    RSRegisterCodec(ioPNG, {.Read = PNGRead, .Write = PNGWrite, .Recognise = PNGRecognise, .FrameCount = {}});
}
