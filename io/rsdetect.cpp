// Content detection: which format a stream or file holds. The steps run in
// a fixed order, cheap signatures first; each format's signature is known
// only to its codec's recogniser, which the steps call through the codec table.
#include "io/rsdetect.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"

#include <cstring>
#include <vector>

namespace {

// Formats without a codec of their own here: detection alone knows them.
bool IsDICOM(TRSStream& s, int64_t p)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<4>(s, p, 128);
    return std::memcmp(h.data(), "DICM", 4) == 0;
}

bool IsAVI(TRSStream& s, int64_t p)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<12>(s, p);
    return std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "AVI ", 4) == 0;
}

// The stream header of the dispatch: its magic as text in the first count bytes.
bool HasHeaderMagic(const std::array<uint8_t, 16>& h, int32_t fileType, size_t count)
{
    const char* magic = RSStreamHeaderMagic(fileType);
    return magic && RSPeekText(h.data(), count) == magic;
}

int32_t DetectStream(TRSStream& s)
{
    const int64_t p = s.Position();
    const int64_t size = s.Size();
    const auto h = RSPeek<16>(s, p);
    s.SetPosition(p);
    if (size > 12 && HasHeaderMagic(h, ioJPEG, 5)) return ioJPEG;
    if (size > 13 && RSCodecRecognises(ioGIF, s)) return ioGIF;
    if (size > 12 && HasHeaderMagic(h, ioPCX, 5)) return ioPCX;
    if (size > 4 && RSPeekText(h.data(), 4) == "PCX") return ioPCX; // the older 4-byte stream header
    if (size > 128 && RSCodecRecognises(ioPCX, s)) return ioPCX;
    if (size > 12 && HasHeaderMagic(h, ioTIFF, 5)) return ioTIFF;
    if (RSIsHDPhotoStream(s)) return ioHDP;
    if (RSCodecRecognises(ioTIFF, s) && !RSIsTIFFRawStream(s) && !IsDICOM(s, p))
        return RSIsRawHeaderStream(s) ? ioCameraRaw : ioTIFF;
    if (size > 8 && RSCodecRecognises(ioPNG, s)) return ioPNG;
    if (IsDICOM(s, p)) return ioDICOM;
    for (int32_t id : {ioICO, ioCUR, ioTGA, ioPXM, ioJP2, ioJ2K})
        if (RSCodecRecognises(id, s)) return id;
    if (IsAVI(s, p)) return ioAVI;
    for (int32_t id : {ioDCX, ioWMF, ioEMF, ioPSD, ioRSV, ioLayers, ioALL})
        if (RSCodecRecognises(id, s)) return id;
    if (!RSIsRawHeaderStream(s) && RSCodecRecognises(ioJPEG, s)) return ioJPEG;
    if (size > 14 && RSCodecRecognises(ioBMP, s)) return ioBMP;
    for (int32_t i = 0, n = FileFormatCount(); i < n; ++i) {
        TRSFileFormatInfo* row = FileFormatAt(i);
        if (!row || !row->TryFunction) continue;
        TRSPositionKeeper keep(s);
        if (row->TryFunction(s, row->FileType)) return row->FileType;
    }
    // The camera-raw identifiers and the platform decoders of the last steps
    // need libraries this platform does not have: they answer no.
    return 0;
}

} // namespace

const char* RSStreamHeaderMagic(int32_t fileType)
{
    switch (fileType) {
    case ioTIFF:
        return "TIFF";
    case ioJPEG:
        return "JFIF";
    case ioPCX:
        return "PCX2";
    default:
        return nullptr;
    }
}

int32_t FindStreamFormat(TRSStream& stream)
{
    try {
        TRSPositionKeeper keep(stream);
        // The recognisers look at the same few kilobytes many times: a file is
        // read through a buffer rather than asked for each of them.
        if (dynamic_cast<TRSFileStream*>(&stream)) {
            TRSBufferedReadStream in(stream);
            return DetectStream(in);
        }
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
