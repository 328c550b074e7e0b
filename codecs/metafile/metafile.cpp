/*
 * Identifies Windows metafiles by their header and takes bounds, size and resolution from it,
 * without going through the drawing records. Both constructors rely on LoadHeader, which tries the
 * placeable WMF header, then EMF, then plain WMF, and sets the type only once a header has passed
 * its checks. The stream recognisers make their own shorter tests, so a stream can be recognised
 * and still load as invalid. Registration supplies those recognisers and no reader or writer.
 */
#include "codecs/metafile/metafile.h"

#include <cmath>
#include <cstdlib>

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"

namespace {

constexpr uint32_t PlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t EmfSignature = 0x464D4520u; // " EMF"
// Bounds beyond this many pixels on a side are not believed.
constexpr int64_t MaxSide = 1 << 20;

int32_t I32(const uint8_t* p)
{
    return int32_t(RSGetLE32(p));
}
int16_t I16(const uint8_t* p)
{
    return int16_t(RSGetLE16(p));
}

bool PlainWmfHeader(const uint8_t* h, int64_t n)
{
    // type 1 (memory) or 2 (disk), header size 9 words, version 0x100 or 0x300
    if (n < 18) return false;
    const uint16_t type = RSGetLE16(h), size = RSGetLE16(h + 2), version = RSGetLE16(h + 4);
    return (type == 1 || type == 2) && size == 9 && (version == 0x100 || version == 0x300);
}

} // namespace

TRSMetafile::TRSMetafile(const std::string& fileName)
{
    try {
        TRSFileStream f(fileName, TRSFileMode::OpenRead);
        LoadHeader(f);
    } catch (const ERSException&) {
        FType = rsmtInvalid;
    }
}

TRSMetafile::TRSMetafile(TRSStream& stream)
{
    LoadHeader(stream);
}

bool TRSMetafile::LoadHeader(TRSStream& stream)
{
    *this = TRSMetafile();
    uint8_t h[108] = {};
    const int64_t start = stream.Position();
    const int64_t n = stream.Read(h, sizeof h);
    // Restored before the checks, so each return below leaves the stream where it was.
    stream.SetPosition(start);
    if (n < 18) return false;

    if (RSGetLE32(h) == PlaceableKey && n >= 22) {
        // Placeable header: key, handle, bounds as four int16, units per inch.
        const int32_t l = I16(h + 6), t = I16(h + 8), r = I16(h + 10), b = I16(h + 12);
        const uint16_t inch = RSGetLE16(h + 14);
        uint16_t sum = 0;
        // The checksum is the XOR of the first ten 16-bit words, bytes 0 to 19, and is stored at
        // byte 20.
        for (int i = 0; i < 10; ++i) sum ^= RSGetLE16(h + 2 * i);
        if (inch == 0 || sum != RSGetLE16(h + 20) || !PlainWmfHeader(h + 22, n - 22)) return false;
        // Right may lie left of left, and bottom above top, so the size is the absolute distance
        // while the bounds are kept as given.
        const int64_t w = std::llabs(int64_t(r) - l), hh = std::llabs(int64_t(b) - t);
        FLeft = l, FTop = t, FRight = r, FBottom = b;
        FDpiX = FDpiY = inch;
        // Units to pixels at 96 per inch: 2880 units at 1440 per inch give 192.
        FWidth = int32_t(std::nearbyint(double(w) * 96.0 / inch));
        FHeight = int32_t(std::nearbyint(double(hh) * 96.0 / inch));
        FVersion = RSGetLE16(h + 22 + 4);
        FType = rsmtWmfPlaceable;
        return true;
    }
    if (RSGetLE32(h) == 1 && n >= 88 && RSGetLE32(h + 40) == EmfSignature) {
        // EMF header record: type 1, size, device bounds, frame in 0.01 mm,
        // signature, version, ..., reference device size in pixels and mm.
        const uint32_t size = RSGetLE32(h + 4);
        if (size < 88) return false;
        // Held in 64 bits so that the subtraction below cannot overflow on extreme bounds.
        const int64_t l = I32(h + 8), t = I32(h + 12), r = I32(h + 16), b = I32(h + 20);
        // EMF bounds are inclusive: 0 to 99 is 100 pixels.
        const int64_t w = r - l + 1, hh = b - t + 1;
        if (w <= 0 || hh <= 0 || w > MaxSide || hh > MaxSide) return false;
        FLeft = int32_t(l), FTop = int32_t(t), FRight = int32_t(r), FBottom = int32_t(b);
        FWidth = int32_t(w);
        FHeight = int32_t(hh);
        FVersion = RSGetLE32(h + 44);
        const int32_t devW = I32(h + 72), devH = I32(h + 76), mmW = I32(h + 80), mmH = I32(h + 84);
        // 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96. A device size of zero or less keeps
        // the default 96.
        if (devW > 0 && mmW > 0) FDpiX = devW * 25.4 / mmW;
        if (devH > 0 && mmH > 0) FDpiY = devH * 25.4 / mmH;
        FType = rsmtEmf;
        return true;
    }
    // A plain header carries no bounds, so the size stays 0.
    if (PlainWmfHeader(h, n)) {
        FVersion = RSGetLE16(h + 4);
        FType = rsmtWmf;
        return true;
    }
    return false;
}

bool RSIsWMFStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    // Room for the 22-byte placeable header and the 18-byte WMF header behind it.
    const auto h = RSPeek<22 + 18>(s, keep.Start());
    const uint8_t* m = RSGetLE32(h.data()) == PlaceableKey ? h.data() + 22 : h.data();
    return RSGetLE16(m) == 1 && RSGetLE16(m + 2) == 9 && RSGetLE16(m + 16) == 0;
}

bool RSIsEMFStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<44>(s, keep.Start());
    return RSGetLE32(h.data()) == 1 && RSGetLE32(h.data() + 40) == EmfSignature;
}

void RSRegisterMetafileCodec()
{
    RSRegisterCodec(ioWMF, {.Read = {}, .Write = {}, .Recognise = RSIsWMFStream, .FrameCount = {}});
    RSRegisterCodec(ioEMF, {.Read = {}, .Write = {}, .Recognise = RSIsEMFStream, .FrameCount = {}});
}
