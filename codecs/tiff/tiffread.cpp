// TIFF reading: the header and the directory of the page, its tags into the
// parameters, the alpha rules and the choice of target; the pixels come from
// tiffstrips.cpp and tiffpixels.cpp.
#include "codecs/tiff/tiff.h"

#include "codecs/rscodec.h"
#include "codecs/tiff/tiffbinding.h"
#include "codecs/tiff/tiffpage.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Old-style JPEG tags.
constexpr uint16_t kJPEGProc = 512, kJPEGIFOffset = 513, kJPEGIFLength = 514;

// A picture larger than this is allocated only when the file could hold its
// data: uncompressed, a sixteenth of it at least (a cut file still gives its
// first rows); compressed, with no more than kMaxExpansion bytes from one.
constexpr int64_t kLargePicture = int64_t(64) << 20;
constexpr int64_t kUncompressedShare = 16;
constexpr int64_t kMaxExpansion = 4096;

// The interchange stream of an old-style JPEG page (tags 513, 514) decoded by
// the JPEG codec, only its header when paramsOnly; false when there is none
// or it does not decode.
bool DecodeInterchange(TRSStream& stream, const TTIFFPage& page, bool paramsOnly, bool native,
    const TRSCodecRequest& request, TRSBitmap& picture, TIOParams& params)
{
    const int64_t size = stream.Size(), off = page.JPEGIFOffset;
    const TRSCodecEntry* jpeg = RSGetCodec(ioJPEG);
    if (off <= 0 || off >= size || !jpeg || !jpeg->Read) return false;
    const int64_t len = page.JPEGIFLength > 0 ? std::min(page.JPEGIFLength, size - off) : size - off;
    TRSTIFFWindowStream data(stream, off, len);
    // A failure here is the caller's to judge, so it does not abort the read.
    TRSProgressRec progress;
    TRSCodecRequest sub(request, progress);
    sub.ParamsOnly = paramsOnly;
    sub.NativePixelFormat = native;
    sub.AlphaMask = nullptr;
    sub.DataSize = len;
    jpeg->Read(data, picture, params, sub);
    return !progress.Aborted();
}

class TTIFFReader {
public:
    TTIFFReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FWindow(stream, stream.Position(), request.DataSize), FTarget(target), FParams(params), FRequest(request)
    {
    }
    void Run();

private:
    void Fail() { FRequest.Abort(); }
    bool LoadDirectory();
    bool ReadGeometry();
    bool ReadLayout();
    void ReadColorMap();
    void ReadMetadata();
    void StoreParams();
    void StoreResolution();
    bool NeedsAlpha() const;
    bool PlausibleSize();
    bool IsOldJPEG() const;
    void SizeFromInterchange();
    bool DecodePixels();
    void Orient();
    void HandOver();

    TRSTIFFWindowStream FWindow;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSTIFFIFDReader FIFD;
    TTIFFPage FPage;
    int32_t FPages = 0;
    std::unique_ptr<TRSBitmap> FAlpha;
};

int64_t Int(const TRSTIFFIFDReader& r, uint16_t tag, int64_t def)
{
    return r.HasTag(tag) ? r.GetInteger(tag, 0, def) : def;
}

// Header, page TIFF_ImageIndex of the chain, and the SubIFD that may replace it.
bool TTIFFReader::LoadDirectory()
{
    if (!FIFD.ReadHeader(FWindow, true)) return false;
    // One walk of the chain counts the pages and finds the one wanted.
    std::vector<uint64_t> ifds;
    std::vector<int64_t> links;
    FWindow.SetPosition(0);
    if (!RSTIFFChainLinks(FWindow, ifds, links)) return false;
    FPages = int32_t(ifds.size());
    const int32_t page = FParams.TIFF_ImageIndex;
    if (page < 0 || page >= FPages || !FIFD.LoadIFD(ifds[size_t(page)])) return false;
    if (FParams.TIFF_SubIndex >= 0) {
        TRSTIFFIFDReader sub;
        if (FIFD.LoadSubIFD(RSTIFFTag_SubIFDs, sub, FParams.TIFF_SubIndex)) FIFD = sub;
    }
    FPage.LittleEndian = FIFD.LittleEndian();
    FPage.IFDOffset = FIFD.IFDOffset();
    return true;
}

// Size, tiles and rows per strip. False for sizes no picture can have.
bool TTIFFReader::ReadGeometry()
{
    TTIFFPage& p = FPage;
    const int64_t w = Int(FIFD, 256, 0), h = Int(FIFD, 257, 0);
    if (w < 0 || h < 0 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
        return false;
    p.ImageWidth = p.Width = uint32_t(w);
    p.ImageHeight = p.Height = uint32_t(h);
    p.Tiled = FIFD.HasTag(322) && FIFD.HasTag(323);
    if (p.Tiled) {
        // Tiles are far smaller than this; larger ones would only overflow the sizes.
        constexpr int64_t maxTile = int64_t(1) << 20;
        const int64_t tw = Int(FIFD, 322, 0), th = Int(FIFD, 323, 0);
        if (tw <= 0 || th <= 0 || tw > maxTile || th > maxTile) return false;
        p.TileWidth = uint32_t(tw);
        p.TileHeight = uint32_t(th);
        if (FParams.TIFF_GetTile >= 0) {
            p.OnlyTile = FParams.TIFF_GetTile;
            p.Width = p.TileWidth;
            p.Height = p.TileHeight;
        }
    }
    const int64_t rps = Int(FIFD, 278, 0);
    p.RowsPerStrip = rps <= 0 || rps > int64_t(p.ImageHeight) ? p.ImageHeight : uint32_t(rps);
    return true;
}

// Samples, bits, photometric and the other tags that decide the decoding.
bool TTIFFReader::ReadLayout()
{
    TTIFFPage& p = FPage;
    const int64_t spp = Int(FIFD, 277, 1);
    if (spp < 1 || spp > 65535) return false;
    p.Samples = uint32_t(spp);
    const std::vector<uint64_t> bits = FIFD.GetIntegers(258);
    p.Bits = bits.empty() ? 1 : uint32_t(std::min<uint64_t>(bits[0], 65535));
    // Every sample has the same depth, or the page cannot be read.
    for (size_t i = 0; i < bits.size() && i < p.Samples; ++i)
        if (bits[i] != bits[0]) return false;
    p.SampleFormat = Int(FIFD, 339, 1);
    p.Photometric = Int(FIFD, 262, tpRGB);
    p.Planar = Int(FIFD, 284, 1) == 2 ? 2 : 1;
    p.Orientation = Int(FIFD, 274, 1);
    p.Compression = Int(FIFD, 259, 1);
    p.Predictor = Int(FIFD, 317, 1);
    p.T4Options = Int(FIFD, 292, 0);
    p.FillOrder = Int(FIFD, 266, 1) == 2 ? 2 : 1;
    p.Software = FIFD.GetASCII(305, false);
    p.JPEGProc = Int(FIFD, kJPEGProc, 0);
    p.JPEGIFOffset = Int(FIFD, kJPEGIFOffset, 0);
    p.JPEGIFLength = Int(FIFD, kJPEGIFLength, 0);
    p.ExtraSamples = FIFD.GetIntegers(338);
    if (FIFD.HasTag(530))
        for (int i = 0; i < 2; ++i) p.YCbCrSub[i] = uint32_t(std::clamp<int64_t>(FIFD.GetInteger(530, i, 2), 0, 64));
    if (FIFD.HasTag(529) && FIFD.TagCount(529) >= 3)
        for (int i = 0; i < 3; ++i) p.YCbCrCoefficients[i] = FIFD.GetReal(529, i, p.YCbCrCoefficients[i]);
    if (FIFD.HasTag(532) && FIFD.TagCount(532) >= 6)
        for (int i = 0; i < 6; ++i) p.ReferenceBlackWhite[i] = FIFD.GetReal(532, i, p.ReferenceBlackWhite[i]);
    // Tiles, or strips; tile tags with strip arrays only take the strip arrays.
    const bool tileArrays = p.Tiled && FIFD.HasTag(324);
    p.Offsets = FIFD.GetIntegers(tileArrays ? 324 : 273);
    p.ByteCounts = FIFD.GetIntegers(tileArrays ? 325 : 279);
    // Fax pages without a photometric tag are white-is-zero.
    const bool fax = p.Compression == 2 || p.Compression == 3 || p.Compression == 4 || p.Compression == 32771;
    if (p.Bits == 1 && p.Samples == 1 && fax && p.Photometric == tpRGB) p.Photometric = tpWhiteIsZero;
    ReadColorMap();
    return true;
}

// 2^bits entries as three planes; 16-bit values give their high bytes unless
// every value is below 256.
void TTIFFReader::ReadColorMap()
{
    TTIFFPage& p = FPage;
    if (!FIFD.HasTag(320) || p.Bits > 8) return;
    const size_t n = size_t(1) << p.Bits;
    const std::vector<uint64_t> v = FIFD.GetIntegers(320);
    if (v.size() < 3 * n) return;
    const bool eight = std::all_of(v.begin(), v.begin() + std::ptrdiff_t(3 * n), [](uint64_t x) { return x < 256; });
    auto byte = [&](size_t i) { return uint8_t(eight ? v[i] : (v[i] >> 8) & 255); };
    p.ColorMap.resize(n);
    for (size_t i = 0; i < n; ++i) p.ColorMap[i] = TRGB{byte(2 * n + i), byte(n + i), byte(i)};
}

void TTIFFReader::ReadMetadata()
{
    std::vector<uint8_t> b;
    if (FParams.ReadMetadata && FRequest.ReadMetadata) {
        if (FIFD.GetBytes(33723, b)) FParams.IPTC_Info.LoadFromIIM(b.data(), b.size());
        const uint16_t xmpType = FIFD.TagType(700);
        if ((xmpType == rsttBYTE || xmpType == rsttUNDEFINED) && FIFD.GetBytes(700, b))
            FParams.SetXMP_Info(std::string(b.begin(), b.end()));
    }
    if (FIFD.GetBytes(34377, b)) FParams.TIFF_PhotoshopImageResources = b;
    if (FIFD.GetBytes(37724, b)) FParams.TIFF_PhotoshopImageSourceData = b;
    if (FIFD.GetBytes(32932, b)) FParams.ImagingAnnot().Data = b;
    const int32_t objectsTag = RSGlobalSettings().ObjectsTIFFTag();
    if (objectsTag > 0 && objectsTag <= 65535 && FIFD.GetBytes(uint16_t(objectsTag), b)) FParams.RastrumAnnot.Data = b;
    if (FIFD.GetBytes(34675, b) && !b.empty()) FParams.InputICCProfile().LoadFromBuffer(b.data(), int64_t(b.size()));
}

// Pixels per centimetre become dots per inch; the exact values are kept.
void TTIFFReader::StoreResolution()
{
    const double factor = Int(FIFD, 296, 2) == 3 ? 2.54 : 1.0;
    const double xres = FIFD.GetReal(282, 0, 0) * factor, yres = FIFD.GetReal(283, 0, 0) * factor;
    const TRSGlobalSettings& s = RSGlobalSettings();
    const int32_t dx = RSRoundSat(xres), dy = RSRoundSat(yres);
    FParams.SetDpiX(dx > 0 ? dx : s.DefaultDpiX());
    FParams.SetDpiY(dy > 0 ? dy : s.DefaultDpiY());
    if (dx > 0 || dy > 0) FParams.StoreEXIFResolution(dx > 0 ? xres : FParams.DpiX(), dy > 0 ? yres : FParams.DpiY());
    // Positions are in the resolution's unit; they are kept in pixels.
    FParams.TIFF_XPos = RSRoundSat(FIFD.GetReal(286, 0, 0) * FIFD.GetReal(282, 0, 0));
    FParams.TIFF_YPos = RSRoundSat(FIFD.GetReal(287, 0, 0) * FIFD.GetReal(283, 0, 0));
}

void TTIFFReader::StoreParams()
{
    const TTIFFPage& p = FPage;
    RSReadEXIFDirectories(FIFD, FParams, false);
    FParams.BitsPerSample = int32_t(p.Bits);
    FParams.SamplesPerPixel = int32_t(p.Samples);
    FParams.SetWidth(int32_t(p.Width));
    FParams.SetHeight(int32_t(p.Height));
    FParams.OriginalWidth = int32_t(p.ImageWidth);
    FParams.OriginalHeight = int32_t(p.ImageHeight);
    FParams.TIFF_BigTIFF = FIFD.BigTIFF();
    FParams.TIFF_ByteOrder = FIFD.LittleEndian();
    FParams.SetImageCount(FPages);
    FParams.SetTIFF_Orientation(p.Orientation >= 1 && p.Orientation <= 8 ? int32_t(p.Orientation) : 1);
    FParams.TIFF_Compression = RSTIFFCompressionCode(p.Compression, p.T4Options);
    FParams.TIFF_Photometric = RSTIFFPhotometricCode(p.Photometric);
    FParams.TIFF_PlanarConfig = int32_t(p.Planar);
    FParams.TIFF_FillOrder = int32_t(p.FillOrder);
    FParams.TIFF_DocumentName = FIFD.GetASCII(269);
    FParams.TIFF_ImageDescription = FIFD.GetASCII(270);
    FParams.TIFF_PageName = FIFD.GetASCII(285);
    FParams.TIFF_PageNumber = FIFD.HasTag(297) ? int32_t(FIFD.GetInteger(297, 0, -1)) : -1;
    FParams.TIFF_PageCount = FIFD.HasTag(297) ? int32_t(FIFD.GetInteger(297, 1, -1)) : -1;
    FParams.TIFF_NewSubfileType = int32_t(Int(FIFD, 254, 0));
    FParams.FreeColorMap();
    if (!p.ColorMap.empty()) FParams.SetColorMap(int32_t(p.ColorMap.size()), p.ColorMap.data());
    StoreResolution();
    ReadMetadata();
    FRequest.FrameCount = FPages;
}

// The page has an alpha sample the mask receives.
bool TTIFFReader::NeedsAlpha() const
{
    const TTIFFPage& p = FPage;
    const size_t spp = p.Samples;
    const uint64_t first = p.ExtraSamples.empty() ? 0 : p.ExtraSamples[0];
    return (spp == 4 && first == 2) || (spp >= 4 && !p.ExtraSamples.empty()) || (spp == 2 && p.Bits == 8) ||
        (spp >= 2 && (first == 1 || first == 2)) || (spp == 4 && p.Photometric == tpRGB);
}

// Whether the stream can hold the data of the page's size; a hostile
// header must not make us allocate gigabytes for a few bytes.
bool TTIFFReader::PlausibleSize()
{
    const TTIFFPage& p = FPage;
    int64_t bits = 0, bytes = 0;
    if (!RSCheckedMul(int64_t(p.Width) * p.Height, int64_t(p.Samples) * p.Bits, bits)) return false;
    bytes = bits / 8;
    if (bytes <= kLargePicture) return true;
    const int64_t factor = p.Compression == 1 ? kUncompressedShare : kMaxExpansion;
    int64_t limit = 0;
    return !RSCheckedMul(FWindow.Size(), factor, limit) || bytes <= limit;
}

bool TTIFFReader::IsOldJPEG() const
{
    const TTIFFPage& p = FPage;
    const bool oldStyle = p.Compression == 6 || (p.JPEGIFOffset > 0 && p.Compression != 5 && p.Compression != 7);
    return oldStyle && p.JPEGProc < 2;
}

// An EXIF thumbnail directory (IFD1) holds only the interchange JPEG and its
// resolution: the size, depth and samples are those of the JPEG.
void TTIFFReader::SizeFromInterchange()
{
    TTIFFPage& p = FPage;
    TRSBitmap none;
    TIOParams params;
    if (!DecodeInterchange(FWindow, p, true, false, FRequest, none, params)) return;
    if (params.Width() <= 0 || params.Height() <= 0) return;
    p.ImageWidth = p.Width = uint32_t(params.Width());
    p.ImageHeight = p.Height = uint32_t(params.Height());
    p.RowsPerStrip = p.Height;
    if (!FIFD.HasTag(258)) p.Bits = 8;
    if (!FIFD.HasTag(277)) p.Samples = uint32_t(std::clamp(params.SamplesPerPixel, 1, 4));
    if (!FIFD.HasTag(262)) p.Photometric = p.Samples >= 3 ? tpYCbCr : tpBlackIsZero;
}

bool TTIFFReader::DecodePixels()
{
    const bool native = FRequest.NativePixelFormat || FParams.IsNativePixelFormat;
    if (IsOldJPEG()) {
        // A whole JPEG picture in the interchange stream, else libtiff's old-style decoder.
        if (TIFFReadInterchangeJPEG(FWindow, FPage, FTarget, native, FRequest) == 1) return true;
        FPage.Compression = 6;
    }
    if (FPage.Offsets.empty() && FPage.Compression != 6) return false;
    TTIFFPixels pixels;
    if (!pixels.Setup(FPage, FTarget, FAlpha.get(), native)) return false;
    std::string error;
    const bool ok = TIFFDecodePage(FWindow, FPage, pixels, FRequest, error);
    return pixels.Finish(FParams.TIFF_NormalizeFloat) && ok;
}

// Turns the picture and its alpha upright by the orientation.
void TTIFFReader::Orient()
{
    const int32_t o = FParams.TIFF_Orientation();
    if (!FParams.TIFF_EnableAdjustOrientation || o < 2 || o > 8) return;
    bool ok = true;
    if (o == 2) FTarget.Flip(TRSBitmap::fdHorizontal);
    if (o == 4) FTarget.Flip(TRSBitmap::fdVertical);
    if (o == 3) ok = FTarget.Rotate(180);
    if (o == 5 || o == 8) ok = FTarget.Rotate(90);
    if (o == 6 || o == 7) ok = FTarget.Rotate(-90);
    if (ok && (o == 5 || o == 7)) FTarget.Flip(TRSBitmap::fdVertical);
    if (ok)
        FParams.SetTIFF_Orientation(1);
    else
        Fail();
}

// The alpha travels with the picture through the orientation, then goes
// where the request wants it.
void TTIFFReader::HandOver()
{
    if (FAlpha && !FTarget.IsEmpty()) FTarget.ReplaceAlphaChannel(std::move(FAlpha));
    Orient();
    if (FRequest.AlphaMask && FTarget.ExistingAlphaChannel()) {
        std::unique_ptr<TRSBitmap> plane = FTarget.DetachAlphaChannel(false);
        plane->MoveTo(*FRequest.AlphaMask);
    }
    if (FParams.HasInputICCProfile() && !FParams.InputICCProfile().IsEmpty())
        FTarget.InputICCProfile().Assign(FParams.InputICCProfile());
}

void TTIFFReader::Run()
{
    if (!LoadDirectory() || !ReadGeometry() || !ReadLayout()) return Fail();
    if ((FPage.Width == 0 || FPage.Height == 0) && !FPage.Tiled && IsOldJPEG()) SizeFromInterchange();
    StoreParams();
    if (FPage.Width == 0 || FPage.Height == 0) return Fail();
    if (FRequest.ParamsOnly) return;
    if (!PlausibleSize()) return Fail();
    if (!FRequest.IgnoreAlpha && NeedsAlpha()) {
        FAlpha = std::make_unique<TRSBitmap>();
        if (!FAlpha->Allocate(int32_t(FPage.Width), int32_t(FPage.Height), rs8g)) return Fail();
        FAlpha->Fill(255);
    }
    const bool ok = DecodePixels();
    if (FTarget.IsEmpty()) return Fail();
    HandOver();
    if (!ok) Fail();
}

} // namespace

void TIFFRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TTIFFReader(stream, target, params, request).Run();
}

int32_t TIFFReadInterchangeJPEG(
    TRSStream& stream, const TTIFFPage& page, TRSBitmap& target, bool native, TRSCodecRequest& request)
{
    // Only an interchange stream that is a whole JPEG picture covering the
    // strips is read this way; anything else goes to the strip decoder.
    const int64_t size = stream.Size();
    const int64_t off = page.JPEGIFOffset;
    if (off <= 0 || off >= size) return -1;
    const int64_t len = page.JPEGIFLength > 0 ? std::min(page.JPEGIFLength, size - off) : size - off;
    uint8_t soi[2] = {};
    stream.SetPosition(off);
    if (stream.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8) return -1;
    for (uint64_t o : page.Offsets)
        if (o != 0 && (int64_t(o) < off || int64_t(o) >= off + len)) return -1;
    TRSBitmap picture;
    TIOParams params;
    if (!DecodeInterchange(stream, page, false, native, request, picture, params) || picture.IsEmpty()) return 0;
    // The page's size decides; a JPEG of other dimensions is cut or padded.
    const TRSPixelFormat format = picture.PixelFormat();
    if (!target.Allocate(int32_t(page.Width), int32_t(page.Height), format)) return 0;
    if (format == rs24RGB) target.Fill(0);
    TRSBitmap::CopyRect(picture, target, 0, 0, picture.Width(), picture.Height(), 0, 0);
    return 1;
}
