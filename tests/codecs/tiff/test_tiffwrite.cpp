// The TIFF writer: the tags the parameters lead to, checked with tiffdump;
// every file decodes in tiffinfo -D and gives Pillow our pixels; insert mode,
// the 4 GiB limit, and pages through the dispatch and the multi-image container.
#include "tiffhelpers.h"

#include "codecs/rscodec.h"
#include "codecs/tiff/tiff.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsmultibitmap.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include "core/pixels/rsquantizer.h"

#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Width x height with every pixel's alpha set from x and y.
void AddAlpha(TRSBitmap& b)
{
    // The sum steps by 5 across and 3 down, so a row or column out of place shows. The largest
    // picture given here, 41x19, reaches 40 * 5 + 18 * 3 = 254, so the mask does not wrap a value.
    TRSBitmap* a = b.AlphaChannel();
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) a->SetPixelsByte(x, y, uint8_t((x * 5 + y * 3) & 255));
}

// A checkerboard of cells three pixels wide and two high, dark at the origin. Pixel (3, 0) gives 1
// + 0 and is light; (3, 2) gives 1 + 1 and is dark again. Run lengths of 3 give the fax codings
// something to code.
TRSBitmap TwoColours(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixels(x, y, (x / 3 + y / 2) % 2 ? TRGB{200, 220, 240} : TRGB{10, 20, 30});
    return b;
}

// Gradients without edges, for the lossy cases.
TRSBitmap Smooth(int32_t w, int32_t h)
{
    // Each divisor is the largest value of its numerator, so every channel runs from 0 to 255 over
    // the picture. Width and height must both be at least 2, or a divisor becomes zero.
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixels(x, y,
                TRGB{uint8_t((x + y) * 255 / (w + h - 2)), uint8_t(y * 255 / (h - 1)), uint8_t(x * 255 / (w - 1))});
    return b;
}

TRSBitmap SmoothGray(int32_t w, int32_t h)
{
    TRSBitmap b = Smooth(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Red is the diagonal ramp, (x + y) * 255 / (w + h - 2), so the gray picture still
            // changes in both directions and has no edges.
            const uint8_t g = b.Pixels(x, y).r;
            b.SetPixels(x, y, TRGB{g, g, g});
        }
    return b;
}

TRSBitmap Grays(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Steps of 9 across and 4 down wrap at 256: (28, 0) is 252 and (28, 1) is 0 again. All
            // three channels stay equal, which is what lets the writer choose gray instead of a
            // palette.
            const uint8_t g = uint8_t((x * 9 + y * 4) & 255);
            b.SetPixels(x, y, TRGB{g, g, g});
        }
    return b;
}

// True when tiffinfo -D reads every strip without an error.
bool DecodesInTiffinfo(const std::string& file)
{
    // The order of the redirections matters: stderr is first sent to the captured output, then
    // stdout alone is discarded. Written the other way round, both would be lost and messages
    // could not be searched. "rror" matches both "Error" and "error", so a complaint counts even
    // when the exit status is good.
    const TRunResult r = RunCommand("tiffinfo -D " + ShellQuote(file) + " 2>&1 >/dev/null");
    if (!r.Ok() || r.Out.find("rror") != std::string::npos) {
        ADD_FAILURE() << "tiffinfo -D " << file << ":\n" << r.Out;
        return false;
    }
    return true;
}

// The first value tiffdump lists for a tag, "" when absent.
std::string First(const std::map<int, std::string>& tags, int tag)
{
    // Stops at the first blank, so "8 8 8" gives "8". A caller that turns the result into a number
    // needs the tag to be there, since std::stoi throws on the empty string.
    const auto it = tags.find(tag);
    if (it == tags.end()) return "";
    std::istringstream in(it->second);
    std::string v;
    in >> v;
    return v;
}

} // namespace

// The cascade from source format and parameters to the samples written, and
// the photometric, compression, predictor and sample tags that describe
// them; Pillow reads back our pixels (a lossy case within its tolerance).
TEST(TIFFWrite, ParametersDecideTheLayout)
{
    // One row of the table: a picture, the parameters to write it with, and what must then be
    // found in the file. Rows that stop early take the defaults, an exact comparison without
    // alpha.
    struct Case {
        const char* what;
        // A function and not a bitmap, because it is called twice: once for the writer and once
        // for the comparison with Pillow. What is compared is therefore never the object that went
        // through the writer.
        std::function<TRSBitmap()> source;
        std::function<void(TIOParams&)> setup;
        // A "*" asks only that the tag is present, as for a colour map whose values are not worth
        // listing.
        std::map<int, std::string> tags; // tag -> values as tiffdump lists them ("-" = absent)
        int tolerance = 0; // -1: pixels are not compared (quantized)
        // Handed to the comparison with Pillow. It stays false for the deflate case whose source
        // has alpha, because that file is expected to hold three samples only.
        bool alpha = false;
    };
    auto rgb = [] { return Gradient(37, 23); };
    auto smooth = [] { return Smooth(37, 23); };
    auto withAlpha = [] {
        TRSBitmap b = Gradient(37, 23);
        AddAlpha(b);
        return b;
    };
    auto set = [](int32_t b, int32_t s, uint8_t c, uint8_t p = 2) {
        // Captures by copy, since the arguments of set are gone by the time the table's setup
        // function runs.
        return [=](TIOParams& x) {
            x.BitsPerSample = b, x.SamplesPerPixel = s, x.TIFF_Compression = c, x.TIFF_Photometric = p;
        };
    };
    // Wraps a picture maker so that its result is converted to another pixel format each time it
    // is called; make is copied into the closure and outlives this call.
    auto fmt = [](TRSPixelFormat f, std::function<TRSBitmap()> make) {
        return [=] {
            TRSBitmap b = make();
            b.ConvertTo(f);
            return b;
        };
    };
    // Tags used below: 258 bits per sample, 259 compression, 262 photometric, 277 samples per
    // pixel, 278 rows per strip, 317 predictor, 320 colour map, 338 extra samples.
    // TIFF_Compression is a code of our own and not the value of tag 259: 1 becomes 2, 2 and 3
    // both become 3, 6 and 7 become 7, 8 becomes 32773, 9 and 10 become 32946. A code that does
    // not suit the samples, such as Group 4 for RGB or JPEG for a palette, falls back to 1,
    // uncompressed.
    const std::vector<Case> cases = {
        {"plain RGB", rgb, set(8, 3, 0), {{258, "8 8 8"}, {259, "1"}, {262, "2"}, {277, "3"}, {317, "-"}}},
        {"RGB asked for one 8-bit sample is a palette", rgb, set(8, 1, 0),
            {{258, "8"}, {262, "3"}, {277, "1"}, {320, "*"}}, -1},
        {"only grays is black-is-zero", [] { return Grays(37, 23); }, set(8, 1, 0),
            {{258, "8"}, {262, "1"}, {320, "-"}}},
        {"four-bit palette", rgb, set(4, 1, 5), {{258, "4"}, {259, "5"}, {262, "3"}, {317, "-"}}, -1},
        {"Group 4 from RGB is uncompressed", rgb, set(8, 3, 4), {{259, "1"}, {262, "2"}}},
        {"two colours as bilevel", [] { return TwoColours(37, 23); }, set(1, 1, 0),
            {{258, "1"}, {262, "1"}, {259, "1"}}, -1},
        {"Group 4 bilevel", fmt(rs1g, [] { return TwoColours(37, 23); }), set(1, 1, 4),
            {{259, "4"}, {262, "0"}, {292, "0"}, {293, "0"}, {266, "1"}, {327, "0"}}},
        {"Group 3 1-D", fmt(rs1g, [] { return TwoColours(37, 23); }), set(1, 1, 2), {{259, "3"}, {292, "0"}}},
        {"Group 3 2-D, fill order 2", fmt(rs1g, [] { return TwoColours(37, 23); }),
            [](TIOParams& p) {
                // Codes 2 and 3 share compression 3 in the file and differ in tag 292, whose
                // lowest bit marks two-dimensional coding. That is why this case expects 292 to be
                // 1 and the one before it 0.
                p.BitsPerSample = 1, p.SamplesPerPixel = 1, p.TIFF_Compression = 3, p.TIFF_FillOrder = 2;
            },
            {{259, "3"}, {292, "1"}, {266, "2"}}},
        {"modified Huffman", fmt(rs1g, [] { return TwoColours(37, 23); }), set(1, 1, 1),
            {{259, "2"}, {292, "-"}, {262, "0"}}},
        {"LZW predicts RGB", rgb, set(8, 3, 5), {{259, "5"}, {317, "2"}}},
        {"PackBits", rgb, set(8, 3, 8), {{259, "32773"}}},
        {"deflate", rgb, set(8, 3, 9), {{259, "32946"}, {278, "23"}}},
        {"deflate, code 10", rgb, set(8, 3, 10), {{259, "32946"}}},
        {"palette keeps deflate code 10", rgb, set(8, 1, 10), {{259, "32946"}, {262, "3"}}, -1},
        {"palette cannot be JPEG", rgb, set(8, 1, 7), {{259, "1"}, {262, "3"}}, -1},
        {"alpha kept with LZW, straight", withAlpha, set(8, 3, 5),
            {{277, "4"}, {338, "2"}, {258, "8 8 8 8"}, {317, "-"}}, 0, true},
        {"alpha kept uncompressed", withAlpha, set(8, 4, 0), {{277, "4"}, {338, "2"}}, 0, true},
        {"alpha not written with deflate", withAlpha, set(8, 3, 9), {{277, "3"}, {338, "-"}, {258, "8 8 8"}}},
        {"old-style JPEG is written as JPEG", smooth, set(8, 3, 6), {{259, "7"}, {262, "6"}, {530, "2 2"}}, 8},
        {"JPEG gray", [] { return SmoothGray(37, 23); },
            [](TIOParams& p) {
                // The raised quality goes with a tighter tolerance, 3 levels instead of the 8
                // allowed to the colour JPEG cases, which leave the quality at its default.
                p.BitsPerSample = 8, p.SamplesPerPixel = 1, p.TIFF_Compression = 7, p.TIFF_JPEGQuality = 97;
            },
            {{259, "7"}, {262, "1"}, {277, "1"}}, 3},
        {"JPEG of colour space RGB", smooth,
            [](TIOParams& p) {
                // Colour space 0 stores the samples as RGB, so the photometric tag is 2, where the
                // other colour JPEG case has 6 (YCbCr) and a subsampling tag.
                p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.TIFF_Compression = 7, p.TIFF_JPEGColorSpace = 0;
            },
            {{259, "7"}, {262, "2"}, {277, "3"}}, 8},
        {"48-bit RGB", fmt(rsRGB48, rgb), set(8, 3, 0), {{258, "16 16 16"}, {262, "2"}}},
        {"CMYK", fmt(rsCMYK, rgb), set(8, 3, 5), {{262, "5"}, {277, "4"}, {258, "8 8 8 8"}, {317, "-"}}, -1},
        {"RGB written as CMYK", rgb, set(8, 3, 8, 5), {{262, "5"}, {277, "4"}}, -1},
        {"RGB written as CIELab", rgb, set(8, 3, 0, 7), {{262, "8"}, {277, "3"}}, -1},
        {"float gray", fmt(rs32f, [] { return Grays(37, 23); }), set(32, 1, 0),
            {{258, "32"}, {339, "3"}, {262, "1"}, {277, "1"}}, -1},
        {"16-bit gray keeps its words", fmt(rs16g, [] { return Grays(37, 23); }), set(16, 1, 5),
            {{258, "16"}, {262, "1"}, {259, "5"}}, -1},
        {"8-bit gray", fmt(rs8g, [] { return Grays(37, 23); }), set(8, 1, 8), {{258, "8"}, {262, "1"}}},
        {"more strips than rows", rgb,
            [](TIOParams& p) {
                // The picture has 23 rows, so 1000 strips would leave less than one row each; the
                // rows per strip are held at 1. The next case asks for 3 strips and gets 23 / 3 =
                // 7 rows, rounded down, which leaves a fourth strip of 2 rows.
                p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.TIFF_StripCount = 1000, p.TIFF_Compression = 5;
            },
            {{278, "1"}}},
        {"three strips asked", rgb,
            [](TIOParams& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 3, p.TIFF_StripCount = 3; }, {{278, "7"}}},
    };
    // Kept parallel to cases, since the second loop finds a file by the index of its case. A
    // failed ASSERT leaves the whole test, so the two cannot get out of step.
    std::vector<std::string> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        TRSBitmap b = c.source();
        TIOParams p;
        c.setup(p);
        // Starts as true so that a writer which never sets it cannot pass the assertion below.
        bool aborted = true;
        const std::string file = Work("w" + std::to_string(i) + ".tif");
        WriteFileBytes(file, WriteTIFF(b, p, &aborted));
        ASSERT_FALSE(aborted);
        files.push_back(file);
        const std::map<int, std::string> tags = DumpTags(file);
        for (const auto& [tag, want] : c.tags) {
            if (want == "-")
                EXPECT_EQ(tags.count(tag), 0u) << "tag " << tag;
            else if (want == "*")
                EXPECT_EQ(tags.count(tag), 1u) << "tag " << tag;
            else
                EXPECT_EQ(tags.count(tag) ? tags.at(tag) : "(absent)", want) << "tag " << tag;
        }
        // Tags describe exactly the samples stored.
        EXPECT_EQ(std::count(tags.at(258).begin(), tags.at(258).end(), ' ') + 1, std::stoi(First(tags, 277)));
        EXPECT_TRUE(DecodesInTiffinfo(file));
    }
    // All files go to Pillow in one call after the loop, and the answer is looked up by file name.
    const auto pillow = PillowDecode(files);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.tolerance < 0) continue;
        SCOPED_TRACE(c.what);
        TRSBitmap b = c.source();
        EXPECT_EQ(CompareToOracleWithin(b, pillow.at(files[i]), c.alpha, c.tolerance), "");
    }
}

// What we write we read back sample for sample, in every lossless layout and
// compression.
TEST(TIFFWrite, LosslessRoundTrips)
{
    // A pixel format with the compression codes to try on it; alpha adds a fourth sample to the
    // RGB picture.
    struct Case {
        TRSPixelFormat format;
        std::vector<uint8_t> compressions;
        bool alpha;
    };
    // The alpha row leaves out code 9, because deflate files are written without alpha. The fax
    // codes 1 to 4 appear only with rs1g, the one format here with a single bit per pixel.
    const Case cases[] = {{rs24RGB, {0, 5, 8, 9}, false}, {rs24RGB, {0, 5, 8}, true},
        {rs1g, {0, 1, 2, 3, 4, 5, 8, 9}, false}, {rs8g, {0, 5, 8, 9}, false}, {rs16g, {0, 5, 9}, false},
        {rs32f, {0, 5, 9}, false}, {rsRGB48, {0, 5, 9}, false}, {rsCMYK, {0, 5, 8}, false}, {rs8p, {0, 5, 9}, false}};
    for (const Case& c : cases) {
        for (uint8_t comp : c.compressions) {
            SCOPED_TRACE(std::string(RSPixelFormatName(c.format)) + " compression " + std::to_string(comp) +
                (c.alpha ? " with alpha" : ""));
            TRSBitmap b = c.format == rs1g ? TwoColours(41, 19) : Gradient(41, 19);
            // The gray formats start from a picture that is already gray, in place of the gradient
            // just made.
            if (c.format == rs8g || c.format == rs16g || c.format == rs32f) b = Grays(41, 19);
            if (c.format == rs8p) {
                // The palette is limited to 200 colours, and the same number of entries is
                // compared after reading. MapImage fills idx with the indices, which then takes
                // the place of the RGB picture.
                TRSQuantizer q(b, 200);
                TRSBitmap idx(b.Width(), b.Height(), rs8p);
                q.MapImage(b, idx);
                b = idx;
            } else if (b.PixelFormat() != c.format) {
                ASSERT_TRUE(b.ConvertTo(c.format));
            }
            // Alpha is added last, once the bitmap has its final format.
            if (c.alpha) AddAlpha(b);
            TIOParams p;
            // This sets the sample layout from the format, so it has to come before the line that
            // raises the samples to 4; the other order would lose the alpha sample.
            p.SetPixelFormatInfo(c.format);
            if (c.alpha) p.SamplesPerPixel = 4;
            p.TIFF_Compression = comp;
            bool aborted = true;
            const std::vector<uint8_t> file = WriteTIFF(b, p, &aborted);
            ASSERT_FALSE(aborted);
            TReadOptions o = NativeRead();
            // Float samples must come back as they were stored, without being scaled, or the byte
            // comparison of rs32f rows would not hold.
            o.setup = [](TIOParams& x) { x.TIFF_NormalizeFloat = false; };
            TTIFFRead r = ReadTIFFBytes(file, o);
            ASSERT_FALSE(r.aborted);
            ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
            ASSERT_EQ(r.bitmap.Width(), b.Width());
            // Bytes that hold pixels, leaving any row padding out of the comparison: 41 pixels of
            // 48 bits are 246 bytes. For rs1g the division gives 5 bytes and would miss the 41st
            // pixel, so that format is compared bit by bit below.
            const size_t rowBytes = size_t(int64_t(b.Width()) * b.BitCount() / 8);
            for (int32_t y = 0; y < b.Height(); ++y) {
                if (c.format == rs1g) {
                    for (int32_t x = 0; x < b.Width(); ++x) ASSERT_EQ(r.bitmap.PixelsBit(x, y), b.PixelsBit(x, y));
                } else {
                    ASSERT_EQ(std::memcmp(r.bitmap.ScanLine(y), b.ScanLine(y), rowBytes), 0) << "row " << y;
                }
            }
            if (c.format == rs8p) {
                for (int i = 0; i < 200; ++i) ASSERT_EQ(r.bitmap.PaletteEntry(i), b.PaletteEntry(i)) << i;
            }
            // Checked in both directions: alpha must be there when it was written and must not
            // appear when it was not. It also has to pass before the loop below uses the pointer.
            ASSERT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, c.alpha);
            for (int32_t y = 0; c.alpha && y < b.Height(); ++y)
                ASSERT_EQ(std::memcmp(r.bitmap.ExistingAlphaChannel()->ScanLine(y),
                              b.ExistingAlphaChannel()->ScanLine(y), size_t(b.Width())),
                    0);
        }
    }
}

// Resolution, description, names, page numbers and metadata blocks become
// their tags; with EXIF data the EXIF directory is written as well.
TEST(TIFFWrite, DescriptiveTags)
{
    TRSBitmap b = Gradient(16, 8);
    TIOParams p;
    p.SetDpiX(300);
    p.SetDpiY(150);
    p.TIFF_ImageDescription = "a picture";
    p.TIFF_DocumentName = "doc";
    p.TIFF_PageName = "first";
    // Page numbers count from 0, so the first of two pages is stored as "0 2".
    p.TIFF_PageNumber = 0;
    p.TIFF_PageCount = 2;
    p.TIFF_XPos = 600; // pixels: 2 inches at 300 dpi
    p.SetXMP_Info("<x:xmpmeta/>");
    p.IPTC_Info.AddStringItem(2, 120, "caption");
    p.InputICCProfile().AssignSRGBProfile();
    const std::string file = Work("tags.tif");
    bool aborted = true;
    WriteFileBytes(file, WriteTIFF(b, p, &aborted));
    ASSERT_FALSE(aborted);
    const std::map<int, std::string> t = DumpTags(file);
    EXPECT_EQ(t.at(282), "300");
    EXPECT_EQ(t.at(283), "150");
    EXPECT_EQ(t.at(296), "2");
    EXPECT_EQ(t.at(297), "0 2");
    EXPECT_EQ(t.at(286), "2");
    // Document name, image description, page name, XMP, IPTC and the ICC profile. Only their
    // presence is checked here; most contents are compared after reading back.
    for (int tag : {269, 270, 285, 700, 33723, 34675}) EXPECT_EQ(t.count(tag), 1u) << tag;
    // Tag 34665 points to the EXIF directory. It must be absent as long as EXIF_HasEXIFData has
    // not been set.
    EXPECT_EQ(t.count(34665), 0u);
    // Read back, the fields return.
    TTIFFRead r = ReadTIFFFile(file, ParamsOnlyRead());
    EXPECT_EQ(r.params.TIFF_ImageDescription, "a picture");
    EXPECT_EQ(r.params.TIFF_PageName, "first");
    // The file holds 2 inches, and the reader turns them back into pixels with the resolution: 2 *
    // 300 = 600.
    EXPECT_EQ(r.params.TIFF_XPos, 600);
    EXPECT_EQ(r.params.XMP_Info(), "<x:xmpmeta/>");
    EXPECT_EQ(r.params.IPTC_Info.Count(), 1);
    EXPECT_EQ(r.params.InputICCProfile().Bytes(), p.InputICCProfile().Bytes());

    // The same parameters are used again, so the second file carries the descriptive tags together
    // with the EXIF, GPS and interoperability data.
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Rastrum";
    p.SetEXIF_ExposureTime(0.01);
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitudeDegrees = 45;
    p.EXIF_GPSLatitudeMinutes = 30;
    p.EXIF_InteropIndex = "R98";
    const std::string exif = Work("exif.tif");
    WriteFileBytes(exif, WriteTIFF(b, p, &aborted));
    ASSERT_FALSE(aborted);
    EXPECT_TRUE(DecodesInTiffinfo(exif));
    const std::map<int, std::string> e = DumpTags(exif);
    EXPECT_EQ(e.count(34665), 1u);
    EXPECT_EQ(e.count(271), 1u);
    TTIFFRead er = ReadTIFFFile(exif, ParamsOnlyRead());
    EXPECT_TRUE(er.params.EXIF_HasEXIFData);
    EXPECT_EQ(er.params.EXIF_Make, "Rastrum");
    EXPECT_DOUBLE_EQ(er.params.EXIF_ExposureTime(), 0.01);
    // The GPS and interoperability directories, as we and Pillow read them.
    EXPECT_EQ(e.count(34853), 1u);
    EXPECT_EQ(er.params.EXIF_GPSLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(er.params.EXIF_GPSLatitudeMinutes, 30);
    EXPECT_EQ(er.params.EXIF_InteropIndex, "R98");
    // 0x8825 (34853) is the GPS directory and 0x8769 (34665) the EXIF directory; in them, g[1] and
    // g[2] are the latitude's reference and its degrees, minutes and seconds, and 0x829a is the
    // exposure time. Pillow gives rationals, hence the float calls. The seconds were never set and
    // are expected as 0.0.
    const std::string script = "import sys\nfrom PIL import Image\nx = Image.open(sys.argv[1]).getexif()\n"
                               "g = x.get_ifd(0x8825)\ne = x.get_ifd(0x8769)\n"
                               "print(x[271], g[1], [float(v) for v in g[2]], float(e[0x829a]))\n";
    EXPECT_EQ(RunPythonScript(script, {exif}), "Rastrum N [45.0, 30.0, 0.0] 0.01\n");
}

// Insert mode adds a page before page TIFF_ImageIndex (at the end past it),
// and answers the pages the file has then; a stream without "II" is refused.
TEST(TIFFWrite, InsertModeAddsPages)
{
    // The three sizes differ, so the order of the pages can be told from width and height alone.
    TRSBitmap a = Gradient(20, 10), b = Grays(12, 7), c = TwoColours(9, 5);
    TIOParams p;
    bool aborted = true;
    std::vector<uint8_t> file = WriteTIFF(a, p, &aborted);
    ASSERT_FALSE(aborted);
    // The file has one page, so index 5 lies past the end and the new page is appended. Index 0
    // further down puts its page in front, which moves the first picture to page 1.
    p.SetImageIndex(5);
    EXPECT_EQ(InsertTIFF(file, b, p, &aborted), 2);
    EXPECT_FALSE(aborted);
    p.SetImageIndex(0);
    EXPECT_EQ(InsertTIFF(file, c, p, &aborted), 3);
    EXPECT_FALSE(aborted);
    const std::string name = Work("inserted.tif");
    WriteFileBytes(name, file);
    EXPECT_TRUE(DecodesInTiffinfo(name));
    // Page order c, a, b, as libtiff and Pillow see it.
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "for i in range(im.n_frames):\n    im.seek(i)\n    print(im.size[0], im.size[1])\n";
    EXPECT_EQ(RunPythonScript(script, {name}), "9 5\n20 10\n12 7\n");
    // Page 1 is the picture the file was started with. Comparing its pixels shows that the two
    // insertions left its data and offsets intact.
    TTIFFRead r = ReadTIFFBytes(file, PageRead(1));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.frames, 3);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(r.bitmap.Pixels(x, y), a.Pixels(x, y));

    // A bare big-endian header: "MM", the number 42 and a first directory at offset 8. The byte
    // order alone has to be enough for the refusal, which answers 0 pages and sets aborted.
    std::vector<uint8_t> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8};
    EXPECT_EQ(InsertTIFF(motorola, a, p, &aborted), 0);
    EXPECT_TRUE(aborted);
}

namespace {

// A stream whose first bytes are real and which reports a size past 4 GiB;
// what is written beyond the real bytes is counted and dropped.
class THugeStream : public TRSStream {
public:
    explicit THugeStream(std::vector<uint8_t> head) : FHead(std::move(head)) { }
    int64_t Read(void* buffer, int64_t count) override
    {
        // The number of real bytes left, held between 0 and count. With 1000 real bytes, a read of
        // 64 at position 990 gives 10, and one at 5000 gives 0 because the difference is negative.
        // count must not be negative, as std::clamp needs its bounds in order.
        const int64_t n = std::clamp<int64_t>(int64_t(FHead.size()) - FPos, 0, count);
        if (n > 0) std::memcpy(buffer, FHead.data() + FPos, size_t(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        // Only bytes that fall inside the head are stored, so offsets patched into the first page
        // can be read again. The head never grows.
        for (int64_t i = 0; i < count; ++i)
            if (FPos + i < int64_t(FHead.size())) FHead[size_t(FPos + i)] = static_cast<const uint8_t*>(buffer)[i];
        // The whole count is reported as written, and the size follows the position, so a writer
        // sees an ordinary stream that accepts everything without 4 GiB being held in memory.
        FPos += count;
        FSize = std::max(FSize, FPos);
        return count;
    }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override
    {
        // Positions are not limited to the real bytes. An offset of 0 from the end lands at the
        // reported size, which is where appended data would go.
        FPos = origin == TRSSeekOrigin::Beginning ? offset
            : origin == TRSSeekOrigin::Current    ? FPos + offset
                                                  : FSize + offset;
        return FPos;
    }
    int64_t Size() override { return FSize; }

private:
    std::vector<uint8_t> FHead;
    int64_t FPos = 0;
    // 4294967396, which is 100 past what 32 bits can count; cut down to 32 bits it would wrap to
    // 100, inside the first page. The cast keeps the shift in 64 bits, as shifting a 32-bit int by
    // 32 is undefined.
    int64_t FSize = (int64_t(1) << 32) + 100;
};

} // namespace

// A classic file cannot point past 4 GiB: adding a page after 4 GiB of data
// fails instead of writing offsets that wrap.
TEST(TIFFWrite, ClassicOffsetsPast4GiBFail)
{
    TRSBitmap a = Gradient(20, 10);
    TIOParams p;
    bool aborted = true;
    // The head is a real file with one page, so insert mode finds a valid directory to continue
    // from.
    THugeStream huge(WriteTIFF(a, p, &aborted));
    ASSERT_FALSE(aborted);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    // Starts at a value that is not expected, so the 0 checked at the end can only come from
    // TIFFInsertPage having run and returned.
    int32_t pages = -1;
    RSRunCodecWriter(
        [&](TRSStream& s, TRSBitmap& b, TIOParams& x, TRSCodecRequest& r) { pages = TIFFInsertPage(s, b, x, r); }, huge,
        a, p, request);
    EXPECT_TRUE(progress.Aborted());
    EXPECT_EQ(pages, 0);
}

// The dispatch loads pages (the TIFF loader answers the page count) and
// saves through the codec; a multi-image container filled from a file gives
// its pages to insert mode, and the file written has them all.
TEST(TIFFWrite, PagesThroughTheDispatchAndTheContainer)
{
    const std::string source = Work("three.tif");
    TRSBitmap pages[3] = {Gradient(30, 20), Grays(25, 15), TwoColours(17, 9)};
    TIOParams p;
    bool aborted = true;
    std::vector<uint8_t> file = WriteTIFF(pages[0], p, &aborted);
    for (int i = 1; i < 3; ++i) {
        TIOParams q;
        // At this point the file has i pages, so index i is just past the last one and the page is
        // appended.
        q.SetImageIndex(i);
        InsertTIFF(file, pages[i], q, &aborted);
    }
    WriteFileBytes(source, file);

    TRSBitmap target;
    TRastrumIO io;
    io.SetAttachedBitmap(&target);
    io.Params().SetImageIndex(1);
    // The answer is the number of pages in the file, while the index selects which one is loaded:
    // 25 is the width of the second picture.
    EXPECT_EQ(io.LoadFromFileTIFF(source), 3);
    EXPECT_EQ(target.Width(), 25);
    EXPECT_EQ(io.FileFrameCount(source), 3);

    TRSMultiBitmap all;
    ASSERT_TRUE(all.FillFromFile(source));
    ASSERT_EQ(all.Count(), 3);
    std::vector<uint8_t> copy;
    for (int32_t i = 0; i < all.Count(); ++i) {
        std::shared_ptr<TRSBitmap> b = all.GetBitmap(i);
        // A reference to the container's own parameters for this image, so the index set next is
        // kept there. It says where the page goes in the new file.
        TIOParams& ip = all.ImageParams(i);
        ip.SetImageIndex(i);
        // The first page starts the new file and the others are inserted into it, so the page
        // count answered must grow by one each time.
        if (i == 0)
            copy = WriteTIFF(*b, ip, &aborted);
        else
            EXPECT_EQ(InsertTIFF(copy, *b, ip, &aborted), i + 1);
        EXPECT_FALSE(aborted);
        // Gives back what GetBitmap took, after the writer has finished with the pixels.
        all.ReleaseBitmap(i, false);
    }
    const std::string out = Work("three-copy.tif");
    WriteFileBytes(out, copy);
    EXPECT_TRUE(DecodesInTiffinfo(out));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TTIFFRead r = ReadTIFFBytes(copy, PageRead(i));
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bitmap.Width(), pages[i].Width());
        for (int32_t y = 0; y < pages[i].Height(); ++y)
            for (int32_t x = 0; x < pages[i].Width(); ++x)
                ASSERT_EQ(r.bitmap.Pixels(x, y), pages[i].Pixels(x, y)) << x << "," << y;
    }

    // A 16-bit gray picture saved by the dispatch with AutoSetBitDepth stays 16-bit.
    RSGlobalSettings().SetAutoSetBitDepth(true);
    TRSBitmap deep(8, 4, rs16g);
    // 4097 is 0x1001, so 7 * 4097 is 0x7007, with different high and low bytes. A trip through 8
    // bits could not restore such a value, so the last check shows that full words were kept.
    for (int32_t x = 0; x < 8; ++x) deep.SetPixelsWord(x, 1, uint16_t(x * 4097));
    TRastrumIO save;
    save.SetAttachedBitmap(&deep);
    const std::string deepFile = Work("deep.tif");
    save.SaveToFile(deepFile);
    // The setting is global, so it is put back before the first ASSERT that could leave the test
    // and carry it into others.
    RSGlobalSettings().SetAutoSetBitDepth(false);
    ASSERT_FALSE(save.Aborting());
    EXPECT_EQ(DumpTags(deepFile).at(258), "16");
    TTIFFRead back = ReadTIFFFile(deepFile, NativeRead());
    ASSERT_EQ(back.bitmap.PixelFormat(), rs16g);
    EXPECT_EQ(back.bitmap.PixelsWord(7, 1), 7 * 4097);
}

// The command line shows every page of a TIFF (a reduced-resolution page as
// such), converts page K with --index K, and keeps all pages when a TIFF of
// several pages is written as TIFF.
TEST(TIFFWrite, CommandLinePages)
{
    TRSBitmap pages[3] = {Gradient(30, 20), Gradient(15, 10), Grays(25, 15)};
    bool aborted = true;
    TIOParams p;
    std::vector<uint8_t> file = WriteTIFF(pages[0], p, &aborted);
    for (int i = 1; i < 3; ++i) {
        TIOParams q;
        q.SetImageIndex(i);
        // Only the middle page is marked as a reduced-resolution version; the command line has to
        // report this and keep it when converting.
        q.TIFF_NewSubfileType = i == 1 ? 1 : 0;
        InsertTIFF(file, pages[i], q, &aborted);
    }
    const std::string in = Work("cli-pages.tif");
    WriteFileBytes(in, file);
    const std::string rastrum = ShellQuote(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum");
    const TRunResult info = RunCommand(rastrum + " info " + ShellQuote(in));
    ASSERT_TRUE(info.Ok()) << info.Out;
    EXPECT_NE(info.Out.find("3 frames"), std::string::npos) << info.Out;
    // The line break is part of the text searched for. For page 2 it proves that nothing follows
    // "uncompressed", so that page is not reported as reduced.
    EXPECT_NE(info.Out.find("  page 1: 15x10, rs24RGB, uncompressed, reduced resolution\n"), std::string::npos)
        << info.Out;
    EXPECT_NE(info.Out.find("  page 2: 25x15, rs24RGB, uncompressed\n"), std::string::npos) << info.Out;

    const std::string all = Work("cli-all.tif"), one = Work("cli-one.tif"), png = Work("cli-one.png");
    // Three conversions of the same input: without an index all pages are kept, --index 2 takes
    // the third page, and --index 1 takes the second into a format that is compared with Pillow.
    ASSERT_TRUE(RunCommand(rastrum + " convert -q " + ShellQuote(in) + " " + ShellQuote(all)).Ok());
    ASSERT_TRUE(RunCommand(rastrum + " convert -q --index 2 " + ShellQuote(in) + " " + ShellQuote(one)).Ok());
    ASSERT_TRUE(RunCommand(rastrum + " convert -q --index 1 " + ShellQuote(in) + " " + ShellQuote(png)).Ok());
    EXPECT_TRUE(DecodesInTiffinfo(all));
    // tiffinfo prints one such line for each directory, so counting the lines counts the pages.
    EXPECT_EQ(Shell("tiffinfo " + ShellQuote(all) + " 2>/dev/null | grep -c 'Image Width'"), "3\n");
    EXPECT_EQ(Shell("tiffinfo " + ShellQuote(one) + " 2>/dev/null | grep 'Image Width'"),
        "  Image Width: 25 Image Length: 15\n");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TTIFFRead r = ReadTIFFFile(all, PageRead(i));
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.TIFF_NewSubfileType, i == 1 ? 1 : 0);
        ASSERT_EQ(r.bitmap.Width(), pages[i].Width());
        EXPECT_EQ(r.bitmap.Pixels(3, 2), pages[i].Pixels(3, 2));
    }
    EXPECT_EQ(CompareToOracle(pages[1], PillowDecodeOne(png), false), "");
}

// With stream headers two TIFF files follow each other in one stream; each
// counts its offsets from its own start and reads back.
TEST(TIFFWrite, StreamHeadersKeepFilesApart)
{
    TRSBitmap first = Gradient(21, 13), second = Grays(9, 7);
    TRSMemoryStream ms;
    // Both pictures go into the same stream without moving the position between them, so the
    // second file starts where the first ended and not at offset 0.
    for (TRSBitmap* b : {&first, &second}) {
        TRastrumIO io;
        io.SetAttachedBitmap(b);
        io.SetStreamHeaders(true);
        io.Params().TIFF_Compression = 5;
        io.SaveToStreamTIFF(ms);
        ASSERT_FALSE(io.Aborting());
    }
    // The only rewind. Each load has to leave the position at the end of its own file for the next
    // one to find its header.
    ms.SetPosition(0);
    for (TRSBitmap* want : {&first, &second}) {
        TRSBitmap got;
        TRastrumIO io;
        io.SetAttachedBitmap(&got);
        io.SetStreamHeaders(true);
        ASSERT_EQ(io.LoadFromStreamTIFF(ms), 1);
        ASSERT_EQ(got.Width(), want->Width());
        for (int32_t y = 0; y < want->Height(); ++y)
            for (int32_t x = 0; x < want->Width(); ++x) ASSERT_EQ(got.Pixels(x, y), want->Pixels(x, y));
    }
    // Both loads together must have used up the stream exactly, headers included.
    EXPECT_EQ(ms.Position(), ms.Size());
}
