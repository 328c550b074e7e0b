// TIFF writing: the parameter cascade that picks the sample layout from the
// source and the TIFF parameters, the photometric and compression tags, the
// rows of each working format, the strips (encoded by libtiff) and the
// directory; a new single-page file, or one page added to an existing file.
#include "codecs/tiff/tiff.h"

#include "codecs/rscodec.h"
#include "codecs/tiff/tiffbinding.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsquantizer.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// TIFF_Photometric codes.
enum : uint8_t {
    pcWhiteIsZero = 0,
    pcBlackIsZero = 1,
    pcRGB = 2,
    pcPalette = 3,
    pcMask = 4,
    pcCMYK = 5,
    pcYCbCr = 6,
    pcCIELab = 7
};

// TIFF_Compression codes.
enum : uint8_t {
    ccNone = 0,
    ccHuffman = 1,
    ccG3 = 2,
    ccG3TwoD = 3,
    ccG4 = 4,
    ccLZW = 5,
    ccOldJPEG = 6,
    ccJPEG = 7,
    ccPackBits = 8,
    ccDeflate = 9,
    ccDeflate8 = 10
};

bool IsFax(uint8_t c)
{
    return c >= ccHuffman && c <= ccG4;
}

bool IsDeflate(uint8_t c)
{
    return c == ccDeflate || c == ccDeflate8;
}

// How the rows are written.
enum TRowKind : uint8_t {
    rkBilevel, // rs1g bits
    rkIndex, // palette indices from the quantizer, or gray levels
    rkGray16, // rs16g words as they are
    rkFloat, // rs32f values
    rkRGB8,
    rkRGB16, // rsRGB48 words
    rkCMYK, // from rsCMYK, or from rs24RGB by the RGB-to-CMYK rule
    rkLab, // from rs24RGB by the RGB-to-Lab rule
    rkGrayJPEG // rs24RGB rows as gray, for a gray JPEG of a colour picture
};

// The layout the writer settled on.
struct TLayout {
    TRowKind Kind = rkRGB8;
    uint16_t Bits = 8;
    uint16_t Samples = 3; // colour samples, without alpha
    bool Alpha = false;
    uint16_t Photometric = PHOTOMETRIC_RGB;
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t Predictor = 1;
    uint32_t T4Options = 0;
    uint16_t SampleFormat = 1;
    bool JPEGFromRGB = false;
    bool Palette = false;
};

class TTIFFWriter {
public:
    TTIFFWriter(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FSource(source), FParams(params), FRequest(request)
    {
    }
    // The pages in the file afterwards; 0 when it failed (Aborting is set).
    int32_t Run(bool insert);

private:
    int32_t Fail()
    {
        FRequest.Abort();
        return 0;
    }
    bool PrepareSource();
    void Adjust();
    bool MakeWorking();
    bool ChooseLayout();
    void ChooseCompression();
    void ChooseJPEGLayout();
    bool WriteStrips();
    void MakeRow(int32_t y, uint8_t* out);
    void IndexRow(int32_t y, uint8_t* idx);
    void AddTags(TRSTIFFIFDWriter& w);
    void AddLayoutTags(TRSTIFFIFDWriter& w);
    void AddMetadataTags(TRSTIFFIFDWriter& w);
    bool LocateInsert(std::vector<int64_t>& links, int32_t& pages, int32_t& at);
    bool WriteDirectory(uint64_t nextIFD, uint64_t& ifdOffset);

    TRSStream& FStream;
    TRSBitmap& FSource;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    int64_t FBase = 0; // offsets count from here
    TRSBitmap* FWork = nullptr; // the working image
    std::unique_ptr<TRSBitmap> FCopy; // when the source had to change
    TRSBitmap* FAlphaPlane = nullptr;
    std::unique_ptr<TRSQuantizer> FQuant;
    uint8_t FGrayLevel[256] = {}; // gray value to the sample written
    int32_t FB = 8, FS = 3; // BitsPerSample, SamplesPerPixel while adjusting
    uint8_t FP = pcRGB, FC = ccNone; // photometric and compression codes
    TLayout FL;
    std::vector<int64_t> FOffsets, FCounts;
    uint32_t FRowsPerStrip = 0;
    std::vector<uint8_t> FScratch;
};

// A copy of the source for the formats the cascade does not know: 32-bit
// RGB gives its fourth bytes to the alpha plane, Lab becomes RGB.
bool TTIFFWriter::PrepareSource()
{
    FWork = &FSource;
    const TRSPixelFormat f = FSource.PixelFormat();
    if (f == rs32RGB || f == rsCIELab) {
        FCopy = std::make_unique<TRSBitmap>(FSource);
        if (f == rs32RGB) FCopy->SyncAlphaFrom32(true, true);
        if (FCopy->PixelFormat() != rs24RGB && !FCopy->ConvertTo(rs24RGB)) return false;
        FWork = FCopy.get();
    }
    FAlphaPlane = FRequest.IgnoreAlpha ? nullptr : FWork->ExistingAlphaChannel();
    return !FWork->IsEmpty();
}

// Replaces the working image with a converted copy.
bool ConvertWork(TRSBitmap*& work, std::unique_ptr<TRSBitmap>& copy, TRSPixelFormat format)
{
    if (work->PixelFormat() == format) return true;
    auto c = std::make_unique<TRSBitmap>(*work);
    if (!c->ConvertTo(format)) return false;
    copy = std::move(c);
    work = copy.get();
    return true;
}

// The cascade over BitsPerSample (b), SamplesPerPixel (s), photometric (p)
// and compression (c), in its order; the working image changes with it.
void TTIFFWriter::Adjust()
{
    const TRSPixelFormat f = FWork->PixelFormat();
    if (FC == ccJPEG) {
        FB = 8;
        if (FS != 1 && FS != 3) FS = 3;
    }
    if ((f == rs1g || f == rs24RGB) && FS == 1 && FB == 1) FP = pcBlackIsZero;
    if (f == rs24RGB && FS < 3 && FB == 8) {
        // An alpha plane that is opaque everywhere says nothing.
        if (FAlphaPlane) {
            bool opaque = true;
            for (int32_t y = 0; y < FAlphaPlane->Height() && opaque; ++y) {
                const uint8_t* a = FAlphaPlane->ScanLine(y);
                opaque = std::all_of(a, a + FAlphaPlane->Width(), [](uint8_t v) { return v == 255; });
            }
            if (opaque) FAlphaPlane = nullptr;
        }
        if (!FAlphaPlane) {
            FP = pcPalette;
            FS = 1;
        } else {
            FP = pcRGB, FS = 4, FB = 8, FC = ccNone;
        }
    }
}

// The working image of the cascade's steps 4 and on: bilevel output gets a
// 1-bit picture, other output never works on one.
bool TTIFFWriter::MakeWorking()
{
    const bool bilevel = FB == 1 && FS == 1 && (FP == pcWhiteIsZero || FP == pcBlackIsZero);
    if (bilevel && FWork->PixelFormat() != rs1g) {
        auto bits = std::make_unique<TRSBitmap>();
        if (!RSConvertTwoColors(*FWork, *bits)) {
            bits = std::make_unique<TRSBitmap>(*FWork);
            if (!bits->ConvertTo(rs1g)) return false;
        }
        FCopy = std::move(bits);
        FWork = FCopy.get();
    } else if (!bilevel && FWork->PixelFormat() == rs1g) {
        if (!ConvertWork(FWork, FCopy, rs24RGB)) return false;
    }
    const TRSPixelFormat f = FWork->PixelFormat();
    if (FS == 1 && (FB <= 8 || FB == 16) && (FB >= 2 || FP == pcPalette)) {
        // Fewer than 8 bits: a palette source is reduced afresh, its own
        // indices might not fit.
        if (FB < 8 && f == rs8p && !ConvertWork(FWork, FCopy, rs24RGB)) return false;
        FQuant = std::make_unique<TRSQuantizer>(*FWork, std::min(1 << std::min(FB, 8), 256));
        if (FQuant->IsGray()) {
            FP = pcBlackIsZero;
        } else {
            FP = pcPalette;
            if (FC != ccLZW && FC != ccPackBits && !IsDeflate(FC)) FC = ccNone;
            if (FB == 16) FB = 8;
        }
    } else if ((FS == 1 || FS == 4) && f == rs24RGB) {
        FS = 3, FB = 24, FP = pcBlackIsZero;
    }
    if (FP == pcPalette && FS >= 2) FP = pcRGB;
    if (f == rsRGB48) FS = 3, FB = 16, FP = pcRGB;
    if (FB >= 9 && FS != 1) FS = 3, FB = 8, FP = pcRGB;
    if ((FP == pcWhiteIsZero || FP == pcBlackIsZero) && FB == 8 && FS == 3) FP = pcRGB;
    if (FP == pcRGB && FS == 1 && FB == 1) FP = pcBlackIsZero;
    if (FP == pcYCbCr && FC != ccJPEG) FP = pcRGB;
    if (FP == pcRGB && FS >= 4) FS = 3;
    if (f == rsRGB48) FS = 3, FB = 16, FP = pcRGB;
    if (f == rsCMYK) FS = 4, FB = 8, FP = pcCMYK;
    return true;
}

// Rows, bits and samples as the file will hold them. Working images whose
// layout the cascade leaves open are converted so that the tags describe
// exactly the samples written.
bool TTIFFWriter::ChooseLayout()
{
    const TRSPixelFormat f = FWork->PixelFormat();
    TLayout& l = FL;
    if (f == rs1g) {
        l.Kind = rkBilevel, l.Bits = 1, l.Samples = 1;
        l.Photometric = FP == pcWhiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    } else if (FQuant && FS == 1 && (FP == pcPalette || FP == pcBlackIsZero)) {
        // 16-bit gray keeps its words rather than the quantizer's 256 levels.
        const bool directWords = f == rs16g && FB == 16 && FP == pcBlackIsZero;
        l.Kind = directWords ? rkGray16 : rkIndex;
        l.Bits = uint16_t(FB);
        l.Samples = 1;
        l.Palette = FP == pcPalette;
        l.Photometric = l.Palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK;
        // Gray output stores the gray level itself, in the bits chosen.
        const uint32_t max = l.Bits >= 8 ? 255 : (1u << l.Bits) - 1;
        for (int g = 0; g < 256; ++g) FGrayLevel[g] = RSRoundSat<uint8_t>(double(g) * max / 255.0);
    } else if (f == rs32f && FS == 1) {
        l.Kind = rkFloat, l.Bits = 32, l.Samples = 1, l.SampleFormat = SAMPLEFORMAT_IEEEFP;
        l.Photometric = PHOTOMETRIC_MINISBLACK;
    } else if (f == rsRGB48) {
        l.Kind = rkRGB16, l.Bits = 16, l.Samples = 3, l.Photometric = PHOTOMETRIC_RGB;
    } else if (FP == pcCMYK) {
        if (f != rsCMYK && !ConvertWork(FWork, FCopy, rs24RGB)) return false;
        l.Kind = rkCMYK, l.Bits = 8, l.Samples = 4, l.Photometric = PHOTOMETRIC_SEPARATED;
    } else if (FP == pcCIELab) {
        if (!ConvertWork(FWork, FCopy, rs24RGB)) return false;
        l.Kind = rkLab, l.Bits = 8, l.Samples = 3, l.Photometric = PHOTOMETRIC_CIELAB;
    } else {
        if (!ConvertWork(FWork, FCopy, rs24RGB)) return false;
        l.Kind = rkRGB8, l.Bits = 8, l.Samples = 3, l.Photometric = PHOTOMETRIC_RGB;
    }
    ChooseCompression();
    return true;
}

// JPEG pages take their colour space from TIFF_JPEGColorSpace.
void TTIFFWriter::ChooseJPEGLayout()
{
    TLayout& l = FL;
    if (l.Kind == rkIndex && !l.Palette && l.Bits == 8) return; // gray JPEG
    if (l.Kind != rkRGB8 && l.Kind != rkCMYK) {
        l.Compression = COMPRESSION_NONE; // no 8-bit colour for JPEG
        return;
    }
    switch (FParams.TIFF_JPEGColorSpace) {
    case 1:
        l.Kind = rkGrayJPEG, l.Samples = 1, l.Photometric = PHOTOMETRIC_MINISBLACK;
        break;
    case 2:
        if (l.Kind == rkRGB8) l.Photometric = PHOTOMETRIC_YCBCR, l.JPEGFromRGB = true;
        break;
    case 3:
        l.Kind = rkCMYK, l.Samples = 4, l.Photometric = PHOTOMETRIC_SEPARATED;
        break;
    default: // RGB, and YCCK written as RGB
        if (l.Kind == rkRGB8) l.Photometric = PHOTOMETRIC_RGB;
        break;
    }
}

void TTIFFWriter::ChooseCompression()
{
    TLayout& l = FL;
    switch (FC) {
    case ccHuffman:
        l.Compression = COMPRESSION_CCITTRLE;
        break;
    case ccG3:
    case ccG3TwoD:
        l.Compression = COMPRESSION_CCITTFAX3;
        l.T4Options = FC == ccG3TwoD ? GROUP3OPT_2DENCODING : 0;
        break;
    case ccG4:
        l.Compression = COMPRESSION_CCITTFAX4;
        break;
    case ccLZW:
        l.Compression = COMPRESSION_LZW;
        break;
    case ccOldJPEG: // old-style JPEG is written as JPEG
    case ccJPEG:
        l.Compression = COMPRESSION_JPEG;
        break;
    case ccPackBits:
        l.Compression = COMPRESSION_PACKBITS;
        break;
    case ccDeflate:
    case ccDeflate8:
        l.Compression = COMPRESSION_DEFLATE;
        break;
    default:
        l.Compression = COMPRESSION_NONE;
        break;
    }
    // Fax coding is for 1-bit pictures, which it writes white-is-zero.
    if (IsFax(FC)) {
        if (l.Kind == rkBilevel)
            l.Photometric = PHOTOMETRIC_MINISWHITE;
        else
            l.Compression = COMPRESSION_NONE;
    }
    if (l.Compression == COMPRESSION_JPEG) ChooseJPEGLayout();
    const bool keepsAlpha =
        l.Compression == COMPRESSION_NONE || l.Compression == COMPRESSION_LZW || l.Compression == COMPRESSION_PACKBITS;
    l.Alpha = FAlphaPlane && keepsAlpha && (l.Kind == rkRGB8 || l.Kind == rkCMYK || l.Kind == rkRGB16);
    if (FC == ccLZW && l.Bits == 8 && (l.Samples == 1 || l.Samples == 3) && !l.Palette &&
        l.Photometric != PHOTOMETRIC_MINISBLACK && !FAlphaPlane)
        l.Predictor = PREDICTOR_HORIZONTAL;
}

// Palette indices, or gray levels, of row y, one byte each.
void TTIFFWriter::IndexRow(int32_t y, uint8_t* idx)
{
    TRSBitmap& w = *FWork;
    const int32_t n = w.Width();
    const uint8_t* row = w.ScanLine(y);
    if (FL.Palette) {
        if (w.PixelFormat() == rs8p) {
            std::memcpy(idx, row, size_t(n));
        } else if (w.PixelFormat() == rs24RGB) {
            FQuant->MapRow(reinterpret_cast<const TRGB*>(row), idx, n);
        } else {
            for (int32_t x = 0; x < n; ++x) idx[x] = uint8_t(FQuant->PixelIndex(w, x, y));
        }
        return;
    }
    switch (w.PixelFormat()) {
    case rs8g:
        for (int32_t x = 0; x < n; ++x) idx[x] = FGrayLevel[row[x]];
        break;
    case rs24RGB:
        for (int32_t x = 0; x < n; ++x) idx[x] = FGrayLevel[row[size_t(x) * 3 + 2]];
        break;
    default:
        for (int32_t x = 0; x < n; ++x) idx[x] = FGrayLevel[w.Pixels(x, y).r];
        break;
    }
}

// Row y as the file holds it.
void TTIFFWriter::MakeRow(int32_t y, uint8_t* out)
{
    TRSBitmap& w = *FWork;
    const int32_t n = w.Width();
    const uint8_t* row = w.ScanLine(y);
    const uint8_t* a = FL.Alpha ? FAlphaPlane->ScanLine(y) : nullptr;
    const size_t spp = size_t(FL.Samples) + (FL.Alpha ? 1 : 0);
    switch (FL.Kind) {
    case rkBilevel: {
        const size_t len = size_t(n + 7) / 8;
        for (size_t i = 0; i < len; ++i) out[i] = FL.Photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(~row[i]) : row[i];
        break;
    }
    case rkIndex: {
        FScratch.resize(size_t(n));
        IndexRow(y, FScratch.data());
        if (FL.Bits == 16) {
            for (int32_t x = 0; x < n; ++x) RSPutLE16(out + size_t(x) * 2, uint16_t(FScratch[size_t(x)] * 257));
        } else if (FL.Bits == 8) {
            std::memcpy(out, FScratch.data(), size_t(n));
        } else {
            // Packed from the most significant bit.
            std::memset(out, 0, (size_t(n) * FL.Bits + 7) / 8);
            for (int32_t x = 0; x < n; ++x) {
                const size_t bit = size_t(x) * FL.Bits;
                const uint32_t v = uint32_t(FScratch[size_t(x)]) << (16 - FL.Bits - bit % 8);
                out[bit / 8] |= uint8_t(v >> 8);
                if ((bit % 8) + FL.Bits > 8) out[bit / 8 + 1] |= uint8_t(v);
            }
        }
        break;
    }
    case rkGray16:
    case rkFloat:
        std::memcpy(out, row, size_t(n) * (FL.Bits / 8));
        break;
    case rkRGB8:
        for (int32_t x = 0; x < n; ++x) {
            const uint8_t* s = row + size_t(x) * 3;
            uint8_t* d = out + size_t(x) * spp;
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            if (a) d[3] = a[x];
        }
        break;
    case rkRGB16:
        for (int32_t x = 0; x < n; ++x) {
            std::memcpy(out + size_t(x) * spp * 2, row + size_t(x) * 6, 6);
            if (a) RSPutLE16(out + (size_t(x) * spp + 3) * 2, uint16_t(a[x] * 257));
        }
        break;
    case rkCMYK: {
        // rsCMYK holds 255 minus the inks the file wants.
        const uint8_t* c = row;
        if (w.PixelFormat() != rsCMYK) {
            FScratch.resize(size_t(n) * 4);
            RSRGBRowToCMYK(reinterpret_cast<const TRGB*>(row), FScratch.data(), n);
            c = FScratch.data();
        }
        for (int32_t x = 0; x < n; ++x) {
            uint8_t* d = out + size_t(x) * spp;
            for (int k = 0; k < 4; ++k) d[k] = uint8_t(255 - c[size_t(x) * 4 + size_t(k)]);
            if (a) d[4] = a[x];
        }
        break;
    }
    case rkLab:
        RSRGBRowToLab(reinterpret_cast<const TRGB*>(row), out, n);
        break;
    case rkGrayJPEG:
        for (int32_t x = 0; x < n; ++x) {
            const uint8_t* s = row + size_t(x) * 3;
            out[x] = RSGray(s[2], s[1], s[0]);
        }
        break;
    }
}

bool TTIFFWriter::WriteStrips()
{
    const TLayout& l = FL;
    const int32_t w = FWork->Width(), h = FWork->Height();
    const uint16_t spp = uint16_t(l.Samples + (l.Alpha ? 1 : 0));
    const int64_t rowBytes = (int64_t(w) * spp * l.Bits + 7) / 8;
    TRSTIFFEncoderLayout e;
    e.Width = uint32_t(w), e.Height = uint32_t(h);
    e.BitsPerSample = l.Bits, e.SamplesPerPixel = spp, e.SampleFormat = l.SampleFormat;
    e.Photometric = l.Photometric, e.Compression = l.Compression, e.Predictor = l.Predictor;
    e.T4Options = l.T4Options, e.JPEGFromRGB = l.JPEGFromRGB;
    e.FillOrder = IsFax(FC) && FParams.TIFF_FillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
    e.JPEGQuality = std::clamp(FParams.TIFF_JPEGQuality, 1, 100);
    e.ZipLevel = FParams.TIFF_ZIPCompression <= 0 ? 1 : FParams.TIFF_ZIPCompression == 1 ? 6 : 9;
    if (l.Alpha) e.ExtraSamples = {EXTRASAMPLE_UNASSALPHA};
    // JPEG and deflate pages are one strip; the others strips of about 512 KB,
    // or as many as TIFF_StripCount asks (never fewer than one row each).
    if (l.Compression == COMPRESSION_JPEG || l.Compression == COMPRESSION_DEFLATE) {
        e.RowsPerStrip = uint32_t(h);
    } else {
        int64_t strips = FParams.TIFF_StripCount > 0 ? FParams.TIFF_StripCount : int64_t(h) * rowBytes / 524288;
        strips = std::clamp<int64_t>(strips, 1, h);
        e.RowsPerStrip = uint32_t(std::max<int64_t>(h / strips, 1));
    }
    FRowsPerStrip = e.RowsPerStrip;
    std::string error;
    auto enc = TRSTIFFEncoder::Open(FStream, e, error);
    if (!enc) return false;
    std::vector<uint8_t> row(size_t(rowBytes) + 8);
    TRSProgressRec& progress = FRequest.Progress();
    progress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        MakeRow(y, row.data());
        if (!enc->WriteRow(row.data()) || !progress.Step()) return false;
    }
    return enc->Finish(FOffsets, FCounts);
}

void TTIFFWriter::AddLayoutTags(TRSTIFFIFDWriter& w)
{
    const TLayout& l = FL;
    const uint16_t spp = uint16_t(l.Samples + (l.Alpha ? 1 : 0));
    w.AddLong(256, uint32_t(FWork->Width()));
    w.AddLong(257, uint32_t(FWork->Height()));
    w.AddShorts(258, std::vector<uint16_t>(spp, l.Bits));
    w.AddShort(259, l.Compression);
    w.AddShort(262, l.Photometric);
    std::vector<uint32_t> offsets, counts;
    for (size_t i = 0; i < FOffsets.size(); ++i) {
        offsets.push_back(uint32_t(FOffsets[i] - FBase));
        counts.push_back(uint32_t(FCounts[i]));
    }
    w.AddLongs(273, offsets);
    w.AddShort(277, spp);
    w.AddLong(278, FRowsPerStrip);
    w.AddLongs(279, counts);
    if (l.Alpha) w.AddShort(338, EXTRASAMPLE_UNASSALPHA);
    if (l.SampleFormat != 1) w.AddShort(339, l.SampleFormat);
    if (l.Predictor != 1) w.AddShort(317, l.Predictor);
    if (IsFax(FC) && l.Compression != COMPRESSION_NONE) {
        w.AddShort(266, uint16_t(FParams.TIFF_FillOrder == 2 ? 2 : 1));
        w.AddShort(284, 1);
        w.AddShort(327, 0);
        if (l.Compression != COMPRESSION_CCITTRLE) {
            w.AddLong(292, l.Compression == COMPRESSION_CCITTFAX3 ? l.T4Options : 0);
            w.AddLong(293, 0);
        }
    }
    if (l.Photometric == PHOTOMETRIC_YCBCR) {
        w.AddShorts(530, {2, 2});
        w.AddRationals(532, {0, 255, 128, 255, 128, 255});
    }
    if (l.Palette) {
        // Three planes of 2^bits entries, 8-bit values widened to 16 bits.
        const size_t n = size_t(1) << l.Bits;
        const TRSArrayOfTRGB& pal = FQuant->Palette();
        std::vector<uint16_t> map(3 * n, 0);
        for (size_t i = 0; i < n && i < pal.size(); ++i) {
            map[i] = uint16_t(pal[i].r * 257);
            map[n + i] = uint16_t(pal[i].g * 257);
            map[2 * n + i] = uint16_t(pal[i].b * 257);
        }
        w.AddShorts(320, map);
    }
}

void TTIFFWriter::AddMetadataTags(TRSTIFFIFDWriter& w)
{
    TIOParams& p = FParams;
    if (!p.TIFF_DocumentName.empty()) w.AddASCII(269, p.TIFF_DocumentName);
    if (!p.TIFF_PageName.empty()) w.AddASCII(285, p.TIFF_PageName);
    // Positions are kept in pixels and written in inches.
    if (p.TIFF_XPos != 0 && p.DpiX() > 0) w.AddRational(286, double(p.TIFF_XPos) / p.DpiX());
    if (p.TIFF_YPos != 0 && p.DpiY() > 0) w.AddRational(287, double(p.TIFF_YPos) / p.DpiY());
    if (p.TIFF_NewSubfileType != 0) w.AddLong(254, uint32_t(p.TIFF_NewSubfileType));
    if (p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0)
        w.AddShorts(
            297, {uint16_t(std::clamp(p.TIFF_PageNumber, 0, 65535)), uint16_t(std::clamp(p.TIFF_PageCount, 0, 65535))});
    if (p.IPTC_Info.Count() > 0) w.AddUndefined(33723, p.IPTC_Info.SaveToIIM());
    if (!p.XMP_Info().empty()) w.AddBytes(700, std::vector<uint8_t>(p.XMP_Info().begin(), p.XMP_Info().end()));
    const TRSICC* icc = p.HasInputICCProfile() && !p.InputICCProfile().IsEmpty() ? &p.InputICCProfile()
        : !FSource.InputICCProfile().IsEmpty()                                   ? &FSource.InputICCProfile()
                                                                                 : nullptr;
    if (icc) w.AddUndefined(34675, icc->Bytes());
    if (p.HasImagingAnnot() && !p.ImagingAnnot().IsEmpty()) w.AddUndefined(32932, p.ImagingAnnot().Data);
    const int32_t objectsTag = RSGlobalSettings().ObjectsTIFFTag();
    if (!p.RastrumAnnot.IsEmpty() && objectsTag > 0 && objectsTag <= 65535)
        w.AddUndefined(uint16_t(objectsTag), p.RastrumAnnot.Data);
    if (!p.TIFF_PhotoshopImageResources.empty()) w.AddBytes(34377, p.TIFF_PhotoshopImageResources);
    if (!p.TIFF_PhotoshopImageSourceData.empty()) w.AddUndefined(37724, p.TIFF_PhotoshopImageSourceData);
}

void TTIFFWriter::AddTags(TRSTIFFIFDWriter& w)
{
    if (FParams.EXIF_HasEXIFData) {
        RSWriteEXIFDirectories(w, FStream, FParams);
    } else {
        if (!FParams.TIFF_ImageDescription.empty()) w.AddASCII(270, FParams.TIFF_ImageDescription);
        w.AddRational(282, std::max(FParams.DpiX(), 1));
        w.AddRational(283, std::max(FParams.DpiY(), 1));
        w.AddShort(296, 2);
    }
    AddLayoutTags(w);
    AddMetadataTags(w);
}

// The directory after the data, at an even offset; false when an offset
// would not fit the 32 bits of a classic file.
bool TTIFFWriter::WriteDirectory(uint64_t nextIFD, uint64_t& ifdOffset)
{
    for (size_t i = 0; i < FOffsets.size(); ++i)
        if (FOffsets[i] - FBase + FCounts[i] > int64_t(0xFFFFFFFF)) return false;
    TRSTIFFIFDWriter w(FStream, FBase, true, false);
    try {
        AddTags(w);
    } catch (const ERSException&) {
        return false; // a value past 4 GiB, or the stream refused the bytes
    }
    // The directory itself and its entries must lie below 4 GiB too.
    if (FStream.Position() - FBase + 2 + 12 * int64_t(w.Count()) + 6 > int64_t(0xFFFFFFFF)) return false;
    ifdOffset = w.WriteIFD(nextIFD);
    return true;
}

// The link the new page goes behind: the one that leads to page
// TIFF_ImageIndex, or the chain's last one.
bool TTIFFWriter::LocateInsert(std::vector<int64_t>& links, int32_t& pages, int32_t& at)
{
    uint8_t order[2] = {};
    FStream.SetPosition(FBase);
    if (FStream.Read(order, 2) != 2 || order[0] != 'I' || order[1] != 'I') return false;
    FStream.SetPosition(FBase);
    std::vector<uint64_t> ifds;
    TRSTIFFWindowStream window(FStream, FBase, 0);
    if (!RSTIFFChainLinks(window, ifds, links)) return false;
    TRSTIFFIFDReader header;
    window.SetPosition(0);
    if (!header.ReadHeader(window, true) || header.BigTIFF()) return false;
    pages = int32_t(ifds.size());
    at = std::clamp(FParams.TIFF_ImageIndex, 0, pages);
    for (int64_t& link : links) link += FBase;
    return true;
}

int32_t TTIFFWriter::Run(bool insert)
{
    FBase = FStream.Position();
    std::vector<int64_t> links;
    int32_t pages = 0, at = 0;
    if (insert && !LocateInsert(links, pages, at)) return Fail();
    // Depths no file can have are taken as the usual ones.
    FB = FParams.BitsPerSample >= 1 && FParams.BitsPerSample <= 32 ? FParams.BitsPerSample : 8;
    FS = FParams.SamplesPerPixel >= 1 && FParams.SamplesPerPixel <= 8 ? FParams.SamplesPerPixel : 3;
    FP = FParams.TIFF_Photometric, FC = FParams.TIFF_Compression;
    if (!PrepareSource()) return Fail();
    Adjust();
    if (!MakeWorking() || !ChooseLayout()) return Fail();
    int64_t headerLink = 0;
    uint64_t nextIFD = 0;
    if (insert) {
        // The new page takes over the link's old target; its data and
        // directory go after everything in the file.
        uint8_t v[4] = {};
        headerLink = links[size_t(at)];
        FStream.SetPosition(headerLink);
        if (FStream.Read(v, 4) != 4) return Fail();
        nextIFD = RSGetLE32(v);
        FStream.Seek(0, TRSSeekOrigin::End);
    } else {
        headerLink = RSWriteTIFFHeader(FStream, true, false);
    }
    uint64_t ifd = 0;
    if (!WriteStrips() || !WriteDirectory(nextIFD, ifd)) return Fail();
    const int64_t end = FStream.Position();
    uint8_t link[4];
    RSPutLE32(link, uint32_t(ifd));
    FStream.SetPosition(headerLink);
    FStream.WriteBuffer(link, 4);
    FStream.SetPosition(end);
    return pages + 1;
}

} // namespace

void TIFFWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    TTIFFWriter(stream, source, params, request).Run(false);
}

int32_t TIFFInsertPage(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    return TTIFFWriter(stream, source, params, request).Run(true);
}
