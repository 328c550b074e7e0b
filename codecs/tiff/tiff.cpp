// The TIFF codec's recogniser and registration, and the recognisers of the
// formats built on TIFF directories.
#include "codecs/tiff/tiff.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"
#include "meta/rstiffifd.h"

#include <string>
#include <vector>

namespace {

// Byte order and first directory of a TIFF header; false when not one.
bool TIFFHeader(TRSStream& s, int64_t p, int64_t size, bool allowBig, bool& bigEndian, bool& bigTiff, uint64_t& offset)
{
    const auto h = RSPeek<16>(s, p);
    if (h[0] == 'I' && h[1] == 'I')
        bigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        bigEndian = true;
    else
        return false;
    // Without allowBig, a version word of 43 is not refused: bytes 4 to 7 are taken as a 32-bit
    // offset, so a little-endian big TIFF, which has 8 and 0 there, gives offset 8.
    bigTiff = allowBig && RSGet16(h.data() + 2, bigEndian) == 43;
    if (bigTiff) {
        // A big TIFF states its offset size, 8 bytes, and then a zero word; the 64-bit offset
        // follows at byte 8.
        if (RSGet16(h.data() + 4, bigEndian) != 8 || RSGet16(h.data() + 6, bigEndian) != 0) return false;
        offset = RSGet64(h.data() + 8, bigEndian);
    } else {
        offset = RSGet32(h.data() + 4, bigEndian);
    }
    // The comparison is unsigned, so a 64-bit offset with its top bit set fails here and does not
    // turn negative.
    return offset != 0 && offset < uint64_t(size);
}

// Directory 0 of a TIFF-style header; any version word but 43 takes 32-bit offsets.
bool LoadFirstIFD(TRSStream& s, int64_t p, int64_t size, bool allowBig, TRSTIFFIFDReader& ifd)
{
    // These stay unset on some of the paths where TIFFHeader returns false, so nothing may read
    // them after a failure.
    bool be, big;
    uint64_t offset;
    if (!TIFFHeader(s, p, size, allowBig, be, big, offset)) return false;
    // The reader takes a little-endian flag, the opposite of be.
    ifd.Attach(s, p, !be, big);
    return ifd.LoadIFD(offset);
}

} // namespace

bool RSIsTIFFStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const int64_t size = s.Size();
    if (size <= 20) return false;
    TRSTIFFIFDReader ifd;
    return LoadFirstIFD(s, keep.Start(), size, true, ifd) && ifd.HasTag(256) && ifd.HasTag(257);
}

bool RSIsHDPhotoStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const int64_t p = keep.Start();
    if (s.Size() <= 8) return false;
    const auto h = RSPeek<8>(s, p);
    // The version word is not tested; the five tags below decide, and one missing tag is enough to
    // refuse.
    if (h[0] != 'I' || h[1] != 'I') return false;
    TRSTIFFIFDReader ifd;
    ifd.Attach(s, p, true, false);
    if (!ifd.LoadIFD(RSGetLE32(h.data() + 4))) return false;
    for (uint16_t tag : {0xBC80, 0xBC81, 0xBC01, 0xBCC0, 0xBCC1})
        if (!ifd.HasTag(uint16_t(tag))) return false;
    return true;
}

bool RSIsTIFFRawStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    TRSTIFFIFDReader ifd;
    if (!LoadFirstIFD(s, keep.Start(), s.Size(), false, ifd)) return false;
    // The DNG version counts only as four values of type 1 (BYTE).
    if (ifd.HasTag(50706) && ifd.TagType(50706) == 1 && ifd.TagCount(50706) == 4) return true;
    if (ifd.HasTag(262) && ifd.TagType(262) == 3 && ifd.TagCount(262) == 1) {
        const int64_t photometric = ifd.GetInteger(262);
        if (photometric == 32803 || photometric == 34892) return true;
    }
    // Both sides must be under 200: a 160 x 120 first image passes, 200 x 150 does not.
    return ifd.HasTag(330) && ifd.HasTag(37398) && ifd.HasTag(256) && ifd.HasTag(257) && ifd.GetInteger(256) < 200 &&
        ifd.GetInteger(257) < 200;
}

bool RSIsRawHeaderStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    if (s.Size() <= 16) return false;
    const auto h = RSPeek<16>(s, keep.Start());
    const std::string t = RSPeekText(h.data(), 16);
    const bool order = t.rfind("MM", 0) == 0 || t.rfind("II", 0) == 0;
    // The text stops at a zero byte, so a classic little-endian TIFF ("II*" and a zero) gives
    // three characters and skips this test, while "IIRO" passes.
    if (order && t.size() >= 4) {
        const std::string k = t.substr(2, 2);
        if (k == "RO" || k == "OR" || k == "RS") return true;
    }
    if (t.rfind("FUJIFILM", 0) == 0) return true;
    // Minolta: a zero byte, then "MRM"; tested on the raw bytes, where the zero
    // does not end the text.
    if (h[1] == 'M' && h[2] == 'R' && h[3] == 'M') return true;
    const bool rawOrder = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
    // Either "CR" at byte 8, after a TIFF-style header, or "HEAPCCDR" from byte 6, of which the H
    // and the closing "CDR" at 11 to 13 are compared.
    return rawOrder && ((h[8] == 'C' && h[9] == 'R') || (h[6] == 'H' && h[11] == 'C' && h[12] == 'D' && h[13] == 'R'));
}

void RSRegisterTIFFCodec()
{
    // Only RSIsTIFFStream is tied to ioTIFF here; the other recognisers are plain functions for
    // their callers.
    RSRegisterCodec(
        ioTIFF, {.Read = TIFFRead, .Write = TIFFWrite, .Recognise = RSIsTIFFStream, .FrameCount = TIFFPageCount});
}
