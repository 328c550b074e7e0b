// Content detection: which format a stream or file holds.
#include "io/rsdetect.h"

#include "codecs/jpeg/jpeg.h"
#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"
#include "meta/rstiffifd.h"

#include <cstring>
#include <vector>

// --------------------------------------------------------------- detection

namespace {

// Puts the stream back where a test found it, whatever the test did.
class TPositionKeeper {
public:
    explicit TPositionKeeper(TRSStream& s) : FS(s), FPos(s.Position()) { }
    ~TPositionKeeper()
    {
        try {
            FS.SetPosition(FPos);
        } catch (...) {
        }
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;
    int64_t Start() const { return FPos; }

private:
    TRSStream& FS;
    int64_t FPos;
};

// n bytes at base + offset, zero-filled where the stream ends.
std::vector<uint8_t> ReadAt(TRSStream& s, int64_t base, int64_t offset, size_t n)
{
    std::vector<uint8_t> buf(n, 0);
    if (offset < 0 || base + offset < 0) return buf;
    s.SetPosition(base + offset);
    int64_t got = 0;
    while (size_t(got) < n) {
        int64_t r = s.Read(buf.data() + got, int64_t(n) - got);
        if (r <= 0) break;
        got += r;
    }
    return buf;
}

uint16_t LE16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t LE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t BE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t BE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Bytes up to the first zero, within the first n.
std::string CText(const std::vector<uint8_t>& b, size_t n)
{
    std::string t;
    for (size_t i = 0; i < n && i < b.size() && b[i] != 0; ++i) t += char(b[i]);
    return t;
}

bool IsHDPhoto(TRSStream& s, int64_t p, int64_t size)
{
    if (size <= 8) return false;
    std::vector<uint8_t> h = ReadAt(s, p, 0, 8);
    if (h[0] != 'I' || h[1] != 'I') return false;
    TRSTIFFIFDReader ifd;
    ifd.Attach(s, p, true, false);
    if (!ifd.LoadIFD(LE32(h.data() + 4))) return false;
    for (uint16_t tag : {0xBC80, 0xBC81, 0xBC01, 0xBCC0, 0xBCC1})
        if (!ifd.HasTag(uint16_t(tag))) return false;
    return true;
}

// Byte order and first directory of a TIFF header; false when not one.
bool TIFFHeader(TRSStream& s, int64_t p, int64_t size, bool allowBig, bool& bigEndian, bool& bigTiff, uint64_t& offset)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 16);
    if (h[0] == 'I' && h[1] == 'I')
        bigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        bigEndian = true;
    else
        return false;
    auto u16 = [&](const uint8_t* q) { return bigEndian ? BE16(q) : LE16(q); };
    auto u32 = [&](const uint8_t* q) { return bigEndian ? BE32(q) : LE32(q); };
    bigTiff = allowBig && u16(h.data() + 2) == 43;
    if (bigTiff) {
        if (u16(h.data() + 4) != 8 || u16(h.data() + 6) != 0) return false;
        offset = bigEndian ? (uint64_t(u32(h.data() + 8)) << 32) | u32(h.data() + 12)
                           : (uint64_t(u32(h.data() + 12)) << 32) | u32(h.data() + 8);
    } else {
        offset = u32(h.data() + 4);
    }
    return offset != 0 && offset < uint64_t(size);
}

// Directory 0 of a TIFF-style header; any version word but 43 takes 32-bit offsets.
bool LoadFirstIFD(TRSStream& s, int64_t p, int64_t size, bool allowBig, TRSTIFFIFDReader& ifd)
{
    bool be, big;
    uint64_t offset;
    if (!TIFFHeader(s, p, size, allowBig, be, big, offset)) return false;
    ifd.Attach(s, p, !be, big);
    return ifd.LoadIFD(offset);
}

bool IsTIFF(TRSStream& s, int64_t p, int64_t size)
{
    if (size <= 20) return false;
    TRSTIFFIFDReader ifd;
    return LoadFirstIFD(s, p, size, true, ifd) && ifd.HasTag(256) && ifd.HasTag(257);
}

bool IsTIFFRaw(TRSStream& s, int64_t p, int64_t size)
{
    TRSTIFFIFDReader ifd;
    if (!LoadFirstIFD(s, p, size, false, ifd)) return false;
    if (ifd.HasTag(50706) && ifd.TagType(50706) == 1 && ifd.TagCount(50706) == 4) return true;
    if (ifd.HasTag(262) && ifd.TagType(262) == 3 && ifd.TagCount(262) == 1) {
        const int64_t photometric = ifd.GetInteger(262);
        if (photometric == 32803 || photometric == 34892) return true;
    }
    return ifd.HasTag(330) && ifd.HasTag(37398) && ifd.HasTag(256) && ifd.HasTag(257) && ifd.GetInteger(256) < 200 &&
        ifd.GetInteger(257) < 200;
}

bool IsRawHeader(TRSStream& s, int64_t p, int64_t size)
{
    if (size <= 16) return false;
    std::vector<uint8_t> h = ReadAt(s, p, 0, 16);
    const std::string t = CText(h, 16);
    const bool order = t.rfind("MM", 0) == 0 || t.rfind("II", 0) == 0;
    if (order && t.size() >= 4) {
        const std::string k = t.substr(2, 2);
        if (k == "RO" || k == "OR" || k == "RS") return true;
    }
    if (t.rfind("FUJIFILM", 0) == 0) return true;
    // Minolta: a zero byte, then "MRM"; tested on the raw bytes, where the zero
    // does not end the text.
    if (h[1] == 'M' && h[2] == 'R' && h[3] == 'M') return true;
    const bool rawOrder = (h[0] == 'M' && h[1] == 'M') || (h[0] == 'I' && h[1] == 'I');
    return rawOrder && ((h[8] == 'C' && h[9] == 'R') || (h[6] == 'H' && h[11] == 'C' && h[12] == 'D' && h[13] == 'R'));
}

bool IsDICOM(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 128, 4);
    return std::memcmp(h.data(), "DICM", 4) == 0;
}

// Entry count of an icon (type 1) or cursor (type 2) directory, -1 when not one.
int32_t IconDirectoryCount(TRSStream& s, uint16_t type)
{
    TPositionKeeper keep(s);
    const int64_t p = keep.Start();
    const int64_t size = s.Size();
    if (size <= 22) return -1;
    std::vector<uint8_t> h = ReadAt(s, p, 0, 6);
    const uint16_t count = LE16(h.data() + 4);
    if (LE16(h.data()) != 0 || LE16(h.data() + 2) != type || count == 0) return -1;
    if (p + 6 + int64_t(count) * 16 > size) return -1;
    std::vector<uint8_t> e = ReadAt(s, p, 6, size_t(count) * 16);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* q = e.data() + i * 16;
        const int64_t reached = 6 + int64_t(i + 1) * 16;
        if (q[3] != 0 || LE32(q + 8) == 0 || int64_t(LE32(q + 12)) < reached) return -1;
    }
    return count;
}

bool IsJP2(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 12);
    return BE32(h.data()) == 12 && BE32(h.data() + 4) == 0x6A502020 && BE32(h.data() + 8) == 0x0D0A870A;
}

bool IsJ2K(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 4);
    return BE16(h.data()) == 0xFF4F && BE16(h.data() + 2) == 0xFF51;
}

bool IsAVI(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 12);
    return std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "AVI ", 4) == 0;
}

bool IsWMF(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 22 + 18);
    const uint8_t* m = LE32(h.data()) == 0x9AC6CDD7 ? h.data() + 22 : h.data();
    return LE16(m) == 1 && LE16(m + 2) == 9 && LE16(m + 16) == 0;
}

bool IsEMF(TRSStream& s, int64_t p)
{
    std::vector<uint8_t> h = ReadAt(s, p, 0, 44);
    return LE32(h.data()) == 1 && LE32(h.data() + 40) == 0x464D4520;
}

bool CodecRecognises(int32_t fileType, TRSStream& s)
{
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    if (!codec || !codec->Recognise) return false;
    TPositionKeeper keep(s);
    return codec->Recognise(s);
}

int32_t DetectStream(TRSStream& s)
{
    const int64_t p = s.Position();
    const int64_t size = s.Size();
    std::vector<uint8_t> h = ReadAt(s, p, 0, 16);
    s.SetPosition(p);
    if (size > 12 && CText(h, 5) == "JFIF") return ioJPEG;
    if (size > 13 && h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return ioGIF;
    if (size > 12 && CText(h, 5) == "PCX2") return ioPCX;
    if (size > 4 && CText(h, 4) == "PCX") return ioPCX;
    if (size > 128 && h[0] == 0x0A && h[1] <= 5) return ioPCX;
    if (size > 12 && CText(h, 5) == "TIFF") return ioTIFF;
    auto test = [&](auto&& f) {
        TPositionKeeper keep(s);
        return f();
    };
    if (test([&] { return IsHDPhoto(s, p, size); })) return ioHDP;
    if (test([&] { return IsTIFF(s, p, size); }) && !test([&] { return IsTIFFRaw(s, p, size); }) &&
        !test([&] { return IsDICOM(s, p); }))
        return test([&] { return IsRawHeader(s, p, size); }) ? ioCameraRaw : ioTIFF;
    if (size > 8 && RSIsPNGStream(s)) return ioPNG;
    if (test([&] { return IsDICOM(s, p); })) return ioDICOM;
    if (RSIconCount(s) >= 0) return ioICO;
    if (RSCursorCount(s) >= 0) return ioCUR;
    if (RSIsTGAStream(s)) return ioTGA;
    if (RSIsPXMStream(s)) return ioPXM;
    if (test([&] { return IsJP2(s, p); })) return ioJP2;
    if (test([&] { return IsJ2K(s, p); })) return ioJ2K;
    if (test([&] { return IsAVI(s, p); })) return ioAVI;
    if (RSIsDCXStream(s)) return ioDCX;
    if (test([&] { return IsWMF(s, p); })) return ioWMF;
    if (test([&] { return IsEMF(s, p); })) return ioEMF;
    if (RSIsPSDStream(s)) return ioPSD;
    for (int32_t id : {ioRSV, ioLayers, ioALL})
        if (CodecRecognises(id, s)) return id;
    if (!test([&] { return IsRawHeader(s, p, size); }) && RSJpegScan(s) >= 0) return ioJPEG;
    if (size > 14 && LE16(h.data()) == 0x4D42) return ioBMP;
    for (int32_t i = 0, n = FileFormatCount(); i < n; ++i) {
        TRSFileFormatInfo* row = FileFormatAt(i);
        if (!row || !row->TryFunction) continue;
        TPositionKeeper keep(s);
        if (row->TryFunction(s, row->FileType)) return row->FileType;
    }
    // The camera-raw identifiers and the platform decoders of steps 28 and 29
    // need libraries this platform does not have: they answer no.
    return 0;
}

} // namespace

bool RSIsPNGStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    std::vector<uint8_t> h = ReadAt(s, keep.Start(), 0, 8);
    return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}

bool RSIsTGAStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    std::vector<uint8_t> h = ReadAt(s, keep.Start(), 0, 18);
    const uint8_t type = h[2], depth = h[16];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && h[1] < 2 && LE16(h.data() + 12) != 0 && LE16(h.data() + 14) != 0;
}

bool RSIsPXMStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    const int64_t p = keep.Start();
    if (s.Size() <= 2) return false;
    // The header is small; a few KB hold it unless comments are huge.
    std::vector<uint8_t> b = ReadAt(s, p, 0, 4096);
    if (b[0] != 'P' || b[1] < '1' || b[1] > '6') return false;
    std::vector<std::string> tokens;
    size_t i = 0;
    int count = 0;
    auto alnum = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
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
    if (tokens.size() < 3 || tokens[0].size() != 2) return false;
    auto positive = [](const std::string& t) {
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

bool RSIsPSDStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    std::vector<uint8_t> h = ReadAt(s, keep.Start(), 0, 26);
    if (std::memcmp(h.data(), "8BPS", 4) != 0) return false;
    const uint16_t version = BE16(h.data() + 4), channels = BE16(h.data() + 12);
    const uint16_t depth = BE16(h.data() + 22), mode = BE16(h.data() + 24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
        ((depth >= 1 && depth <= 16) || depth == 32) && mode <= 9;
}

bool RSIsDCXStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    const int64_t size = s.Size();
    const int32_t pages = RSDCXPageCount(s);
    if (pages < 0) return false;
    std::vector<uint8_t> b = ReadAt(s, keep.Start(), 4, size_t(pages) * 4);
    for (int32_t i = 0; i < pages; ++i)
        if (int64_t(LE32(b.data() + i * 4)) >= size) return false;
    return true;
}

int32_t RSDCXPageCount(TRSStream& s)
{
    TPositionKeeper keep(s);
    std::vector<uint8_t> b = ReadAt(s, keep.Start(), 0, 4 + 1024 * 4);
    if (LE32(b.data()) != 0x3ADE68B1) return -1;
    int32_t pages = 0;
    while (pages < 1024 && LE32(b.data() + 4 + pages * 4) != 0) ++pages;
    return pages;
}

bool RSIsTIFFStream(TRSStream& s)
{
    TPositionKeeper keep(s);
    return IsTIFF(s, keep.Start(), s.Size());
}

int32_t RSIconCount(TRSStream& s)
{
    return IconDirectoryCount(s, 1);
}
int32_t RSCursorCount(TRSStream& s)
{
    return IconDirectoryCount(s, 2);
}

int32_t FindStreamFormat(TRSStream& stream)
{
    try {
        TPositionKeeper keep(stream);
        return DetectStream(stream);
    } catch (...) {
        return 0;
    }
}

int32_t FindFileFormat(const std::string& fileName, TRSFindFormatMode mode)
{
    if (!RSFileExists(fileName)) return 0;
    int32_t c = 0;
    try {
        TRSFileStream f(fileName, TRSFileMode::OpenRead);
        c = FindStreamFormat(f);
    } catch (...) {
        c = 0;
    }
    const std::string ext = RSExtractFileExt(fileName);
    TRSFileFormatInfo* x = ext.empty() ? nullptr : GetFileFormatInfoByExtension(ext);
    if (x && x->FileType == ioCameraRaw && c == ioTIFF) return ioCameraRaw;
    if (x && x->FileType == ioCameraRaw && c == ioOtherWIC && mode != ffContentOnly) return ioCameraRaw;
    if (x && !x->Internal) return x->FileType;
    if (mode == ffVerifyExtension && c != 0) {
        if (x) {
            // Icons and cursors are interchangeable, but only with each other.
            if ((c == ioICO || c == ioCUR) && (x->FileType == ioICO || x->FileType == ioCUR)) return x->FileType;
            return c == x->FileType ? c : 0;
        }
        return c == ioAVI && ext == ".avi" ? c : 0;
    }
    if (mode == ffFallbackToExtension && c == 0 && x) return x->FileType;
    return c;
}
