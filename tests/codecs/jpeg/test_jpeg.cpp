// JPEG binding against libjpeg-turbo's djpeg, Pillow, ImageMagick and tiffdump.
#include "codecs/jpeg/jpeg.h"
#include "meta/rstiffifd.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rastrumio.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The initialiser of the static runs once per process, so the first caller creates the directory
// and later calls return the same path. The process id in the name keeps test runs going on at the
// same time out of each other's files. TearDownTestSuite of the fixture removes it again.
fs::path Scratch()
{
    static const fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("rs_jpeg_" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

// Runs a Python script with Pillow; returns its standard output.
std::string Python(const std::string& script)
{
    // A failing script is recorded as a test failure with its output as the message, but the check
    // does not throw or return: the caller still gets whatever was printed and goes on, so callers
    // that depend on the text check it themselves.
    const TRunResult r = RunPython(script);
    EXPECT_TRUE(r.Ok()) << r.Out;
    return r.Out;
}

// Input and result of one read. Options such as JPEG_Scale are set in params before LoadBytes, and
// the same object then holds what the reader found in the file. Tests take a fresh TLoad for a
// fresh read, so nothing found in one file can pass for a finding in the next.
struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
    int32_t rows = 0;
};

// Drives JPEGRead directly, without the dispatch. Failure is taken from the progress record and
// not from an exception, so a test must look at r.aborted before it trusts the bitmap. With
// maxRows at -1 the row count is not bounded, as the full-height reads below rely on.
void LoadBytes(
    const std::vector<uint8_t>& bytes, TLoad& r, bool native = false, bool paramsOnly = false, int32_t maxRows = -1)
{
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    request.MaxRows = maxRows;
    request.ParamsOnly = paramsOnly;
    JPEGRead(s, r.bitmap, r.params, request);
    r.rows = request.RowsRead;
    r.aborted = progress.Aborted();
}

// Encodes into memory, through JPEGWrite or, with prepare false, straight through JPEGWriteImage,
// the entry that the tests of empty sources and of a missing engine use. The bytes are returned
// even after an abort, so a caller that cares passes the aborted pointer.
std::vector<uint8_t> Save(TRSBitmap& b, TIOParams& p, bool prepare = true, bool* aborted = nullptr)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    if (prepare)
        JPEGWrite(ms, b, p, request);
    else
        JPEGWriteImage(ms, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

// A picture with edges, gradients and noise so that every DCT path shows.
TRSBitmap Pattern(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs24RGB);
    // The seed is fixed and the generator is plain unsigned arithmetic, which wraps by definition.
    // Two calls with the same size therefore give the same picture, which the comparisons with
    // files made by outside tools need.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Takes five bits from the middle of the seed, giving 0 to 31; the low bits of such a
            // generator repeat too quickly to serve as noise.
            const uint8_t noise = uint8_t((seed >> 16) & 31);
            // Byte 0 of a pixel is blue, since Pixels() swaps it to the end for RGB output. The
            // max() keeps a picture one pixel wide from dividing by zero.
            row[3 * x] = uint8_t((x * 255) / std::max(1, w - 1));
            row[3 * x + 1] = uint8_t(((x / 8 + y / 8) & 1) ? 200 : 40);
            // The division binds tighter than the xor, so the gradient is computed first and the
            // noise then changes just its low five bits. On the last row 255 becomes a value from
            // 224 to 255, and the result stays within a byte.
            row[3 * x + 2] = uint8_t((y * 255) / std::max(1, h - 1) ^ noise);
        }
    }
    return b;
}

// A photo-like picture: smooth gradients and soft shapes.
TRSBitmap Smooth(int32_t w, int32_t h)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 3.0;
            // The product of sine and cosine lies between -1 and 1, so this channel stays within
            // 28 to 228 and the cast cannot wrap. A wrap would put a hard edge into a picture
            // whose high PSNR limits depend on its being smooth.
            row[3 * x] = uint8_t(128 + 100 * std::sin(x / 17.0) * std::cos(y / 23.0));
            // Twice the distance from a centre at half the width and a third of the height, held
            // at 255: a soft cone that is flat from about 128 pixels outwards.
            row[3 * x + 1] = uint8_t(std::min(255.0, std::sqrt(dx * dx + dy * dy) * 2));
            row[3 * x + 2] = uint8_t((x + y) * 255 / (w + h));
        }
    }
    return b;
}

// PPM (P6) or PGM (P5) bytes: width, height and the pixel bytes.
bool ParsePNM(const std::string& s, int& w, int& h, int& channels, std::string& pixels)
{
    std::istringstream in(s);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    if (magic != "P6" && magic != "P5") return false;
    channels = magic == "P6" ? 3 : 1;
    // Exactly one whitespace byte separates the maximum value from the pixels. Skipping whitespace
    // in general would be wrong here, because the first pixel bytes may themselves have the value
    // of a space or a newline.
    in.get();
    pixels = s.substr(size_t(in.tellg()));
    // The length must match to the byte, so cut output, trailing text or samples of two bytes make
    // the parse fail. For 203 x 141 in P6 that is 85869 bytes.
    return pixels.size() == size_t(w) * size_t(h) * size_t(channels);
}

// Rows of the bitmap as top-down RGB bytes (or gray bytes for rs8g).
std::string Pixels(TRSBitmap& b, bool rgbOrder = true)
{
    // Reading row by row through ScanLine leaves out any padding between rows, so the result
    // compares directly with a PNM body or with Pillow's tobytes(). 24-bit pixels are turned from
    // blue-first to red-first; gray and CMYK pixels are copied in their stored byte order.
    std::string out;
    const int32_t bpp = b.BitCount() / 8;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
            if (bpp == 3 && rgbOrder) {
                out.push_back(char(row[3 * x + 2]));
                out.push_back(char(row[3 * x + 1]));
                out.push_back(char(row[3 * x]));
            } else {
                out.append(reinterpret_cast<const char*>(row + x * bpp), size_t(bpp));
            }
        }
    }
    return out;
}

double PSNR(const std::string& a, const std::string& b)
{
    // Pictures of different size, or empty ones, score 0, so a test that asks for a minimum fails
    // on them instead of reading past the shorter string.
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Plain char may be signed, so the bytes go through uint8_t first; otherwise 200 would
        // count as -56 and the difference from 100 would be 156 instead of 100.
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        se += d * d;
    }
    // Equal pictures would divide by zero below, so they get 99, which is above the limits used
    // here. For scale, a mean squared error of 1 gives about 48.1 dB.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Fixture files, made once per test run.
class JpegFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. One picture is written as PPM, and the outside
    // encoders make their files from it, so the sizes in the tests, 203 x 141, all come from here.
    // The tests that follow read these files and add others under names of their own.
    static void SetUpTestSuite()
    {
        // Neither side is a multiple of 8 or 16, so the right and bottom edges end inside a block
        // and inside a subsampled unit. Decoders have to crop there, and scaled sizes have to be
        // rounded.
        TRSBitmap b = Pattern(203, 141);
        TIOParams p;
        p.JPEG_Quality = 100;
        // The value 2 stores the chroma at full resolution, that is sampling 1x1; 0 stands for 2x1
        // and 1 for 2x2, as the tables of the writing tests show.
        p.JPEG_ChromaSubsampling = 2;
        WriteFileBytes(Scratch() / "src.jpg", Save(b, p));
        // The source picture as PPM for the outside tools.
        std::string ppm = "P6\n203 141\n255\n" + Pixels(b);
        // The stream is a temporary that closes at the end of this statement. That flushes the
        // file before the commands below open it; a named stream living to the end of the function
        // could leave them a short file.
        std::ofstream(Scratch() / "src.ppm", std::ios::binary) << ppm;
        const std::string d = Scratch().string();
        const std::string cj = "/usr/bin/cjpeg -quality 85 ";
        Shell(cj + "-sample 2x2 " + d + "/src.ppm > " + d + "/b420.jpg");
        Shell(cj + "-sample 1x1 " + d + "/src.ppm > " + d + "/b444.jpg");
        Shell(cj + "-sample 2x1 " + d + "/src.ppm > " + d + "/b422.jpg");
        Shell(cj + "-progressive " + d + "/src.ppm > " + d + "/prog.jpg");
        Shell(cj + "-grayscale " + d + "/src.ppm > " + d + "/gray.jpg");
        // The restart option puts a restart marker after every row of MCUs, and the optimised
        // Huffman tables differ from the standard ones, so the decoder has to resynchronise and
        // read its tables from the file.
        Shell(cj + "-optimize -restart 1 " + d + "/src.ppm > " + d + "/restart.jpg");
        Shell(cj + "-arithmetic " + d + "/src.ppm > " + d + "/arith.jpg");
        Shell(cj + "-rgb " + d + "/src.ppm > " + d + "/rgb.jpg");
        // The numbers are EXIF tags: 274 orientation, 271 maker, 282 and 283 the resolutions, 296
        // their unit with 2 for inches. The eight orient files hold the same stored pixels and
        // differ in the tag. The bytes given as a profile are a counting pattern of 256 * 400 =
        // 102400 bytes, too long for one JPEG segment, which forces a split.
        Python("from PIL import Image\n"
               "im = Image.open('" +
            d +
            "/src.ppm')\n"
            "im.convert('CMYK').save('" +
            d +
            "/pil_cmyk.jpg', quality=90)\n"
            "for o in range(1, 9):\n"
            "    e = Image.Exif(); e[274] = o; e[271] = 'RastrumCam'\n"
            "    im.save('" +
            d +
            "/orient%d.jpg' % o, quality=90, exif=e.tobytes())\n"
            "e = Image.Exif(); e[282] = 72; e[283] = 72; e[296] = 2\n"
            "im.save('" +
            d +
            "/exif72.jpg', exif=e.tobytes())\n"
            "im.save('" +
            d +
            "/icc.jpg', icc_profile=bytes(range(256)) * 400, comment=b'hello')\n"
            "Image.new('RGB', (4000, 3000), (10, 20, 30)).save('" +
            d + "/big.jpg')\n");
        Shell("/usr/bin/convert " + d + "/src.ppm -colorspace CMYK -quality 90 " + d + "/im_cmyk.jpg");
    }
    static void TearDownTestSuite()
    {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not turn a finished suite into a failed one.
        std::error_code ec;
        fs::remove_all(Scratch(), ec);
    }
    static fs::path F(const std::string& name) { return Scratch() / name; }
};

// ---------------------------------------------------------------- decoding

TEST_F(JpegFiles, DecodingMatchesDjpegForEveryDctMethodAndScale)
{
    const char* files[] = {
        "b420.jpg", "b444.jpg", "b422.jpg", "prog.jpg", "gray.jpg", "restart.jpg", "arith.jpg", "rgb.jpg"};
    // The pairs keep our value beside the spelling djpeg expects. The three methods round
    // differently, so exact equality with the reference holds just when the method chosen in the
    // parameters really reaches the library.
    const std::pair<TIOJPEGDctMethod, const char*> dcts[] = {
        {ioJPEG_ISLOW, "int"}, {ioJPEG_IFAST, "fast"}, {ioJPEG_FLOAT, "float"}};
    const std::pair<TIOJPEGScale, int> scales[] = {
        {ioJPEG_FULLSIZE, 1}, {ioJPEG_HALF, 2}, {ioJPEG_QUARTER, 4}, {ioJPEG_EIGHTH, 8}};
    for (const char* f : files) {
        ASSERT_TRUE(fs::exists(F(f))) << f;
        const std::vector<uint8_t> bytes = ReadFileBytes(F(f));
        for (const auto& [dct, dctName] : dcts) {
            for (const auto& [scale, d] : scales) {
                SCOPED_TRACE(std::string(f) + " dct " + dctName + " 1/" + std::to_string(d));
                const std::string ref = Shell("/usr/bin/djpeg -dct " + std::string(dctName) + " -scale 1/" +
                    std::to_string(d) + " " + F(f).string());
                int w = 0, h = 0, ch = 0;
                std::string refPixels;
                ASSERT_TRUE(ParsePNM(ref, w, h, ch, refPixels));
                for (bool native : {false, true}) {
                    // A new object for each read, with the options set before the call because the
                    // reader takes them from the parameters. JPEG_ScaleUsed then reports the
                    // divisor, for example 4 for a quarter.
                    TLoad r;
                    r.params.JPEG_DCTMethod = dct;
                    r.params.JPEG_Scale = scale;
                    LoadBytes(bytes, r, native);
                    ASSERT_FALSE(r.aborted);
                    EXPECT_EQ(r.params.JPEG_ScaleUsed, d);
                    ASSERT_EQ(r.bitmap.Width(), w);
                    ASSERT_EQ(r.bitmap.Height(), h);
                    EXPECT_EQ(r.rows, h);
                    // djpeg writes one byte per pixel for a gray file, while a read without the
                    // native format gives 24-bit pixels. The three channels must agree, and one of
                    // them is kept, so 3 * w * h bytes shrink to the w * h bytes of the reference.
                    // With the native format the bitmap is rs8g and compares directly.
                    if (ch == 1 && !native) {
                        std::string gray;
                        const std::string rgb = Pixels(r.bitmap);
                        for (size_t i = 0; i < rgb.size(); i += 3) {
                            ASSERT_TRUE(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]);
                            gray.push_back(rgb[i]);
                        }
                        EXPECT_TRUE(gray == refPixels);
                    } else {
                        EXPECT_EQ(r.bitmap.PixelFormat(), ch == 1 ? rs8g : rs24RGB);
                        EXPECT_TRUE(Pixels(r.bitmap) == refPixels);
                    }
                }
            }
        }
    }
}

TEST(JpegCorpus, OutsideFileMatchesDjpeg)
{
    const fs::path f = fs::path(RASTRUM_CORPUS_DIR) / "misc" / "hopper.jpg";
    // The corpus is outside material that may be absent, in which case the test is skipped and not
    // failed. When it is there, a read with untouched parameters has to equal djpeg's integer
    // method at full size.
    if (!fs::exists(f)) GTEST_SKIP() << "corpus file " << f << " is not there";
    const std::string ref = Shell("/usr/bin/djpeg -dct int " + f.string());
    int w = 0, h = 0, ch = 0;
    std::string refPixels;
    ASSERT_TRUE(ParsePNM(ref, w, h, ch, refPixels));
    TLoad r;
    LoadBytes(ReadFileBytes(f), r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.Width(), w);
    ASSERT_EQ(r.bitmap.Height(), h);
    EXPECT_TRUE(Pixels(r.bitmap) == refPixels);
}

TEST_F(JpegFiles, HeaderFieldsAndParameterOnlyReads)
{
    // Colour space codes as the parameters report them: 0 RGB, 1 gray, 2 YCbCr, 3 CMYK. They
    // describe how the file stores its samples, not the format a decode would give.
    struct TCase {
        const char* file;
        uint8_t colorSpace;
        int32_t samples;
        bool progressive;
    } cases[] = {{"b420.jpg", 2, 3, false}, {"prog.jpg", 2, 3, true}, {"gray.jpg", 1, 1, false},
        {"rgb.jpg", 0, 3, false}, {"pil_cmyk.jpg", 3, 4, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TLoad r;
        // The last argument asks for parameters alone: the header is read and the bitmap must stay
        // empty, yet size, samples and the progressive flag are filled in.
        LoadBytes(ReadFileBytes(F(c.file)), r, false, true);
        EXPECT_FALSE(r.aborted);
        EXPECT_TRUE(r.bitmap.IsEmpty());
        EXPECT_EQ(r.params.Width(), 203);
        EXPECT_EQ(r.params.Height(), 141);
        EXPECT_EQ(r.params.OriginalWidth, 203);
        EXPECT_EQ(r.params.JPEG_ColorSpace, c.colorSpace);
        EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
        EXPECT_EQ(r.params.BitsPerSample, 8);
        EXPECT_EQ(r.params.ImageCount(), 1);
        EXPECT_EQ(r.params.JPEG_Progressive, c.progressive);
    }
}

TEST_F(JpegFiles, AutomaticScaleFitsTheRequestedBox)
{
    TLoad r;
    // One eighth is the strongest reduction in the scale list, so 4000 x 3000 becomes 500 x 375
    // although the box is 300 x 300. The result may thus be larger than the box, and a caller that
    // needs the exact size has to resample. OriginalWidth and OriginalHeight keep the stored size.
    r.params.JPEG_Scale = ioJPEG_AUTOCALC;
    r.params.RequestedWidth = 300;
    r.params.RequestedHeight = 300;
    LoadBytes(ReadFileBytes(F("big.jpg")), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.Width(), 500);
    EXPECT_EQ(r.bitmap.Height(), 375);
    EXPECT_EQ(r.params.JPEG_ScaleUsed, 8);
    EXPECT_EQ(r.params.OriginalWidth, 4000);
    EXPECT_EQ(r.params.OriginalHeight, 3000);
    // A box as large as the picture keeps the full size.
    TLoad full;
    full.params.JPEG_Scale = ioJPEG_AUTOCALC;
    full.params.RequestedWidth = 203;
    full.params.RequestedHeight = 141;
    LoadBytes(ReadFileBytes(F("b420.jpg")), full);
    EXPECT_EQ(full.params.JPEG_ScaleUsed, 1);
    EXPECT_EQ(full.bitmap.Width(), 203);
}

TEST_F(JpegFiles, MaximumRowsStopsEarlyWithoutFailing)
{
    TLoad r;
    // Stopping at a row limit is a wanted end and not a failure: the read reports exactly 20 of
    // the 141 rows and leaves the abort flag clear.
    LoadBytes(ReadFileBytes(F("b420.jpg")), r, false, false, 20);
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.rows, 20);
}

// The limits come from the global settings through each request: a
// progressive file (ten scans from cjpeg) fails when fewer are allowed, and
// so does a decoder that may not have the memory its coefficients need.
TEST_F(JpegFiles, LimitsOfTheSettingsBoundEachRead)
{
    const std::vector<uint8_t> prog = ReadFileBytes(F("prog.jpg"));
    // The scan limit is inclusive: with ten scans in the file a limit of 10 passes and 3 fails. A
    // progressive decoder must hold the coefficients of the whole picture until the last scan,
    // which 4096 bytes cannot do.
    struct TCase {
        int64_t maxMemory;
        int32_t maxScans;
        bool aborted;
    } cases[] = {
        {int64_t(2) << 30, 1000, false},
        {int64_t(2) << 30, 10, false},
        {int64_t(2) << 30, 3, true},
        {4096, 1000, true},
    };
    TRSGlobalSettings& g = RSGlobalSettings();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxMemory) + " bytes, " + std::to_string(c.maxScans) + " scans");
        // The settings are global and must be in place before the request is made, since LoadBytes
        // passes no limits of its own.
        g.SetJPEGMaxMemory(c.maxMemory);
        g.SetJPEGMaxScans(c.maxScans);
        TLoad r;
        LoadBytes(prog, r);
        EXPECT_EQ(r.aborted, c.aborted);
        // The dispatch makes its request the same way.
        TRSBitmap target;
        TRastrumIO io;
        io.SetAttachedBitmap(&target);
        TRSReadOnlyMemoryStream s(prog.data(), int64_t(prog.size()));
        EXPECT_EQ(io.LoadFromStream(s, ioJPEG), !c.aborted);
    }
    // Back to the roomy limits of the first case, because later tests read through the same global
    // object. The loop uses EXPECT and not ASSERT, so a failed case does not return early and
    // leave the tight limits behind.
    g.SetJPEGMaxMemory(int64_t(2) << 30);
    g.SetJPEGMaxScans(1000);
}

TEST_F(JpegFiles, CmykAndYcckFilesDecodeAsPillowDoes)
{
    // Pillow's CMYK values are ink amounts; rsCMYK keeps 255 minus ink, as the Adobe files store it.
    for (const char* f : {"pil_cmyk.jpg", "im_cmyk.jpg"}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(fs::exists(F(f)));
        // The pixels travel as hexadecimal text, two digits per byte, so no byte can be changed or
        // cut off on its way through the standard output. That is why the size check below doubles
        // our length.
        const std::string ink = Python("import sys\nfrom PIL import Image\nim = Image.open('" + F(f).string() +
            "')\nassert im.mode == 'CMYK'\nsys.stdout.write(im.tobytes().hex())\n");
        TLoad r;
        LoadBytes(ReadFileBytes(F(f)), r, true);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bitmap.PixelFormat(), rsCMYK);
        const std::string ours = Pixels(r.bitmap);
        ASSERT_EQ(ours.size() * 2, ink.size());
        size_t mismatches = 0;
        // A stored byte of 200 must meet an ink amount of 55, which Pillow's output spells as 37.
        // Differences are counted and checked once, so a wrong inversion gives a single message
        // instead of one for each byte.
        for (size_t i = 0; i < ours.size(); ++i)
            if (uint8_t(255 - uint8_t(ours[i])) != uint8_t(std::stoi(ink.substr(2 * i, 2), nullptr, 16))) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
        // Without the native format: the CMYK rule of the settings over the same bytes.
        TLoad rgb;
        LoadBytes(ReadFileBytes(F(f)), rgb, false);
        ASSERT_EQ(rgb.bitmap.PixelFormat(), rs24RGB);
        // Holds one row of 24-bit pixels and is reused. The handler from the settings converts the
        // native CMYK row, and the result must equal the row of the plain load in the bitmap's own
        // byte order. Steps of 17 sample nine rows between 0 and 136.
        std::vector<uint8_t> expect(size_t(r.bitmap.Width()) * 3);
        for (int32_t y = 0; y < r.bitmap.Height(); y += 17) {
            RSGlobalSettings().CMYKToRGBHandler()(r.bitmap.ScanLine(y), expect.data(), r.bitmap.Width());
            EXPECT_EQ(std::memcmp(expect.data(), rgb.bitmap.ScanLine(y), expect.size()), 0) << "row " << y;
        }
    }
}

// ---------------------------------------------------------------- metadata

TEST_F(JpegFiles, MarkersProfileAndCommentsAreKept)
{
    TLoad r;
    LoadBytes(ReadFileBytes(F("icc.jpg")), r);
    ASSERT_FALSE(r.aborted);
    // Pillow splits the 102400-byte profile into APP2 chunks of 65519 bytes.
    ASSERT_TRUE(r.params.HasInputICCProfile());
    // Rebuilds the counting pattern. The first chunk ends after 65519 bytes, so the second begins
    // with the value 239; chunks joined in the wrong order or with a header left in would shift
    // the pattern and fail the comparison.
    std::vector<uint8_t> expect;
    for (int i = 0; i < 400; ++i)
        for (int k = 0; k < 256; ++k) expect.push_back(uint8_t(k));
    EXPECT_TRUE(r.params.InputICCProfile().Bytes() == expect);
    // The marker list is searched by marker code, 0xFE for a comment and 0xE0 upwards for the APP
    // segments, and gives -1 when there is none. The APP2 segments stay in the list even though
    // the profile has already been put together from them.
    const int32_t com = r.params.JPEG_MarkerList.IndexOf(0xFE);
    ASSERT_GE(com, 0);
    const auto& text = r.params.JPEG_MarkerList.MarkerData(com);
    EXPECT_EQ(std::string(text.begin(), text.end()), "hello");
    EXPECT_EQ(r.params.JPEG_MarkerList.IndexOf(0xE0), -1); // the JFIF segment is the library's
    EXPECT_GE(r.params.JPEG_MarkerList.IndexOf(0xE2), 0);
    // The invalid profile is not applied; it travels with the bitmap.
    EXPECT_EQ(r.bitmap.InputICCProfile().Size(), 102400);
}

TEST_F(JpegFiles, ResolutionFromJfifOrExif)
{
    TLoad e;
    LoadBytes(ReadFileBytes(F("exif72.jpg")), e); // JFIF density 1 x 1, EXIF 72 dpi
    EXPECT_EQ(e.params.DpiX(), 72);
    EXPECT_EQ(e.params.DpiY(), 72);
    // JFIF in dots per centimetre.
    std::vector<uint8_t> bytes = ReadFileBytes(F("src.jpg"));
    // Offsets in a file that begins with a JFIF segment: two bytes start of image, two of marker,
    // two of length, then the identifier at 6. The unit follows at 13, the horizontal density at
    // 14 and 15 and the vertical at 16 and 17, high byte first. The check makes sure the edits
    // below hit those fields.
    ASSERT_EQ(std::memcmp(&bytes[6], "JFIF", 5), 0);
    bytes[13] = 2;
    bytes[14] = 0;
    // 118 dots per centimetre are 118 * 2.54 = 299.72 dots per inch, and the expected 299 shows
    // that the reader drops the fraction instead of rounding.
    bytes[15] = 118;
    bytes[16] = 0;
    bytes[17] = 118;
    TLoad c;
    LoadBytes(bytes, c);
    EXPECT_EQ(c.params.DpiX(), 299);
    EXPECT_EQ(c.params.DpiY(), 299);
}

TEST_F(JpegFiles, OrientationIsAppliedLikePillowExifTranspose)
{
    const std::string d = Scratch().string();
    // Pillow's result is saved raw, with a text line giving width and height in front of the
    // pixels. Both sides decode the same JPEG, so the turned pixels can be compared exactly and
    // without a tolerance.
    Python("from PIL import Image, ImageOps\n"
           "for o in range(1, 9):\n"
           "    im = ImageOps.exif_transpose(Image.open('" +
        d +
        "/orient%d.jpg' % o))\n"
        "    open('" +
        d + "/orient%d.raw' % o, 'wb').write(b'%d %d\\n' % im.size + im.tobytes())\n");
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::vector<uint8_t> raw = ReadFileBytes(F("orient" + std::to_string(o) + ".raw"));
        const std::string s(raw.begin(), raw.end());
        // The first newline ends the size line. Later bytes of the same value are pixels, and they
        // do no harm because find() stops at the first.
        const size_t nl = s.find('\n');
        int w = 0, h = 0;
        std::sscanf(s.c_str(), "%d %d", &w, &h);
        TLoad r;
        r.params.JPEG_EnableAdjustOrientation = true;
        LoadBytes(ReadFileBytes(F("orient" + std::to_string(o) + ".jpg")), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.EXIF_Make, "RastrumCam");
        ASSERT_EQ(r.bitmap.Width(), w);
        ASSERT_EQ(r.bitmap.Height(), h);
        EXPECT_TRUE(Pixels(r.bitmap) == s.substr(nl + 1));
        // Once the pixels are turned the orientation must read 1; with the old value left in place
        // a later viewer or a second load would turn the picture again. Width follows the turned
        // picture too, 141 instead of 203 for the values 5 to 8.
        EXPECT_EQ(r.params.EXIF_Orientation(), 1);
        EXPECT_EQ(r.params.Width(), w);
        // Without the switch the picture stays as stored.
        TLoad kept;
        LoadBytes(ReadFileBytes(F("orient" + std::to_string(o) + ".jpg")), kept);
        EXPECT_EQ(kept.bitmap.Width(), 203);
        EXPECT_EQ(kept.params.EXIF_Orientation(), o);
    }
}

TEST(JpegOrientation, AlphaPlaneTurnsWithThePixels)
{
    const int32_t w = 5, h = 3;
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        TRSBitmap b(w, h, rs24RGB);
        // AlphaChannel() yields a plane to write to on a fresh bitmap, whereas
        // ExistingAlphaChannel(), used after the turn, can return null. Asking the second one
        // shows that the plane survived and was not merely made anew by the question.
        TRSBitmap* a = b.AlphaChannel();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // With x below 5 and y below 3, 10 * y + x is different for each pixel, and the
                // alpha values are offset by 100. A misplaced pixel or a mix-up of the two planes
                // therefore shows up as a wrong number.
                b.ScanLine(y)[3 * x] = uint8_t(10 * y + x);
                a->ScanLine(y)[x] = uint8_t(100 + 10 * y + x);
            }
        ASSERT_TRUE(RSApplyEXIFOrientation(b, o));
        // Values from 5 to 8 exchange width and height, so 5 x 3 becomes 3 x 5.
        const bool side = o >= 5;
        ASSERT_EQ(b.Width(), side ? h : w);
        ASSERT_EQ(b.Height(), side ? w : h);
        ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Maps a source position to where it must end up, the values 1 to 4 without and 5
                // to 8 with an exchange of the axes. For 6, a clockwise quarter turn, the corner
                // (0, 0) goes to (2, 0) and (4, 2) goes to (0, 4). For 8, the turn the other way,
                // (0, 0) goes to (0, 4).
                int32_t nx = x, ny = y;
                switch (o) {
                case 2:
                    nx = w - 1 - x;
                    break;
                case 3:
                    nx = w - 1 - x;
                    ny = h - 1 - y;
                    break;
                case 4:
                    ny = h - 1 - y;
                    break;
                case 5:
                    nx = y;
                    ny = x;
                    break;
                case 6:
                    nx = h - 1 - y;
                    ny = x;
                    break;
                case 7:
                    nx = h - 1 - y;
                    ny = w - 1 - x;
                    break;
                case 8:
                    nx = y;
                    ny = w - 1 - x;
                    break;
                default:
                    break;
                }
                EXPECT_EQ(b.ScanLine(ny)[3 * nx], 10 * y + x);
                EXPECT_EQ(b.ExistingAlphaChannel()->ScanLine(ny)[nx], 100 + 10 * y + x);
            }
    }
}

// ---------------------------------------------------------------- writing

TEST_F(JpegFiles, WrittenFilesOpenInPillowWithTheirOptions)
{
    TRSBitmap b = Smooth(203, 141);
    std::ofstream(F("smooth.ppm"), std::ios::binary) << "P6\n203 141\n255\n" + Pixels(b);
    // Subsampling matters for the spaces with separate chroma, 2 and 4. Gray, RGB and CMYK are
    // given the value 1 here and still come out with factors of 1 throughout, while in YCCK the
    // black channel keeps the full 2 x 2 of the luminance.
    struct TCase {
        const char* name;
        uint8_t colorSpace;
        uint8_t subsampling;
        bool progressive;
        bool optimal;
        TIOJPEGDctMethod dct;
        const char* pillow; // mode, sampling factors, progressive, dpi
        // Pillow numbers the samplings differently: its 0 is 1x1, 1 is 2x1 and 2 is 2x2, so our 1
        // stands beside its 2 and our 2 beside its 0.
        int pillowSampling; // Pillow's own encoding at the same settings (-1: none)
        double minPSNR;
    } cases[] = {
        {"w420", 2, 1, false, false, ioJPEG_ISLOW, "RGB (2, 2, 1, 1, 1, 1) 0 150", 2, 38},
        {"w422", 2, 0, false, true, ioJPEG_IFAST, "RGB (2, 1, 1, 1, 1, 1) 0 150", 1, 38},
        {"w444", 2, 2, true, false, ioJPEG_FLOAT, "RGB (1, 1, 1, 1, 1, 1) 1 150", 0, 40},
        {"wgray", 1, 1, false, false, ioJPEG_ISLOW, "L (1, 1) 0 150", -1, 40},
        {"wrgb", 0, 1, false, false, ioJPEG_ISLOW, "RGB (1, 1, 1, 1, 1, 1) 0 150", -1, 38},
        {"wcmyk", 3, 1, false, false, ioJPEG_ISLOW, "CMYK (1, 1, 1, 1, 1, 1, 1, 1) 0 150", -1, 30},
        {"wycck", 4, 1, false, false, ioJPEG_ISLOW, "CMYK (2, 2, 1, 1, 1, 1, 2, 2) 0 150", -1, 30},
    };
    // Pillow prints what it sees, and the PSNR of its decoding against the
    // source (gray files against Pillow's luminance of the source); for the
    // YCbCr cases also the PSNR of its own encoding at the same quality and sampling.
    std::string script = "import math\nfrom PIL import Image\n"
                         "src = Image.open('" +
        F("smooth.ppm").string() +
        "')\n"
        "def psnr(a, b):\n"
        "    x, y = a.tobytes(), b.tobytes()\n"
        "    se = sum((p - q) ** 2 for p, q in zip(x, y))\n"
        "    return 99 if se == 0 else 10 * math.log10(255 * 255 / (se / len(x)))\n"
        "import io\n";
    // The loop writes the files and adds one block per case to a single script, so Python starts
    // once. Every block prints one line, and the loop further down reads them in the order of the
    // table; both loops must therefore run over the same cases.
    for (const TCase& c : cases) {
        TIOParams p;
        p.JPEG_Quality = 90;
        p.JPEG_ColorSpace = c.colorSpace;
        p.JPEG_ChromaSubsampling = c.subsampling;
        p.JPEG_Progressive = c.progressive;
        p.JPEG_OptimalHuffman = c.optimal;
        p.JPEG_DCTMethod = c.dct;
        p.SetDpiX(150);
        p.SetDpiY(120);
        // Starts as true so that the check after Save also fails if the flag was never written.
        bool aborted = true;
        const std::string file = F(std::string(c.name) + ".jpg").string();
        WriteFileBytes(file, Save(b, p, true, &aborted));
        ASSERT_FALSE(aborted) << c.name;
        script += "im = Image.open('" + file +
            "')\n"
            "dpi = ' %d' % im.info['dpi'][0] if 'dpi' in im.info else ''\n"
            "ref = src.convert('L') if im.mode == 'L' else src\n"
            "got = im.convert('RGB') if im.mode == 'CMYK' else im\n"
            "own = 0\n";
        if (c.pillowSampling >= 0)
            script += "buf = io.BytesIO(); src.save(buf, 'JPEG', quality=90, subsampling=" +
                std::to_string(c.pillowSampling) + ")\nown = psnr(src, Image.open(buf))\n";
        script += "print(im.mode, tuple(x for l in im.layer for x in l[1:3]), str(int(im.info.get('progressive', 0)))"
                  " + dpi, '|', psnr(ref, got) if im.mode != 'CMYK' else 0, own)\n"
                  "open('" +
            F(std::string(c.name) + ".raw").string() + "', 'wb').write(im.tobytes())\n";
    }
    std::istringstream lines(Python(script));
    const std::string original = Pixels(b);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        std::getline(lines, line);
        // Before the bar stands the text that is compared exactly, after it the two PSNR numbers.
        // The separator is three characters long, hence the offset of 3 below.
        const size_t bar = line.find(" | ");
        ASSERT_NE(bar, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, bar), c.pillow);
        double psnr = 0, own = 0;
        std::istringstream(line.substr(bar + 3)) >> psnr >> own;
        // The script prints 0 for the CMYK files, because Pillow's own conversion to RGB follows
        // another rule than ours. The value is computed here from the raw ink bytes instead.
        if (c.colorSpace >= 3) {
            // Pillow gives ink amounts; the rule of the bitmap conversions turns them back into colours.
            const std::vector<uint8_t> ink = ReadFileBytes(F(std::string(c.name) + ".raw"));
            std::string rgb;
            for (size_t i = 0; i + 3 < ink.size(); i += 4) {
                uint8_t inv[4];
                // Ink amounts are inverted first, as RSCMYKToRGB takes bytes in the rsCMYK form:
                // an ink of 0 becomes 255, which means no ink.
                for (int k = 0; k < 4; ++k) inv[k] = uint8_t(255 - ink[i + k]);
                const TRGB t = RSCMYKToRGB(inv);
                rgb.push_back(char(t.r));
                rgb.push_back(char(t.g));
                rgb.push_back(char(t.b));
            }
            psnr = PSNR(original, rgb);
        }
        EXPECT_GT(psnr, c.minPSNR);
        // The comparison value is 0 for the cases without an encoding by Pillow, so they are left
        // out. The others may fall at most half a decibel behind.
        if (own > 0) {
            EXPECT_GT(psnr, own - 0.5);
        } // as good as libjpeg through Pillow
    }
}

// Every encoder option reaches libjpeg as cjpeg sets it: from the first
// quantisation table on, our file is byte for byte cjpeg's with the same options.
TEST_F(JpegFiles, EncoderOptionsGiveTheSameStreamAsCjpeg)
{
    TRSBitmap b = Pattern(97, 61);
    std::ofstream(F("opts.ppm"), std::ios::binary) << "P6\n97 61\n255\n" + Pixels(b);
    // The fields and the cjpeg arguments in the last column describe the same settings twice. They
    // have to be changed together, or the streams differ for a reason that has nothing to do with
    // the encoder.
    struct TCase {
        const char* name;
        int quality;
        uint8_t subsampling;
        bool progressive, optimal;
        int smooth;
        TIOJPEGDctMethod dct;
        const char* cjpeg;
    } cases[] = {
        {"q90_420", 90, 1, false, false, 0, ioJPEG_ISLOW, "-quality 90 -sample 2x2 -dct int"},
        {"q75_422_fast", 75, 0, false, false, 0, ioJPEG_IFAST, "-quality 75 -sample 2x1 -dct fast"},
        {"q95_444_float_opt", 95, 2, false, true, 0, ioJPEG_FLOAT, "-quality 95 -sample 1x1 -dct float -optimize"},
        {"q60_prog", 60, 1, true, false, 0, ioJPEG_ISLOW, "-quality 60 -sample 2x2 -progressive"},
        {"q85_smooth", 85, 1, false, false, 40, ioJPEG_ISLOW, "-quality 85 -sample 2x2 -smooth 40"},
        {"q30_smooth_opt", 30, 2, false, true, 100, ioJPEG_ISLOW, "-quality 30 -sample 1x1 -smooth 100 -optimize"},
    };
    // Starts at the first quantisation table, FF DB, which leaves out the segments before it such
    // as JFIF and EXIF, where the two writers may differ. The search begins at 2, past the
    // start-of-image marker. Without a table the result is empty, and the test checks cjpeg's part
    // for that so that two empty vectors cannot pass as equal.
    auto fromTables = [](const std::vector<uint8_t>& v) {
        for (size_t i = 2; i + 1 < v.size(); i++)
            if (v[i] == 0xFF && v[i + 1] == 0xDB) return std::vector<uint8_t>(v.begin() + std::ptrdiff_t(i), v.end());
        return std::vector<uint8_t>();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.JPEG_Quality = c.quality;
        p.JPEG_ColorSpace = 2;
        p.JPEG_ChromaSubsampling = c.subsampling;
        p.JPEG_Progressive = c.progressive;
        p.JPEG_OptimalHuffman = c.optimal;
        p.JPEG_Smooth = c.smooth;
        p.JPEG_DCTMethod = c.dct;
        bool aborted = true;
        const std::vector<uint8_t> ours = fromTables(Save(b, p, true, &aborted));
        ASSERT_FALSE(aborted);
        const fs::path ref = F(std::string(c.name) + ".cjpeg.jpg");
        int status = -1;
        Shell(std::string("cjpeg ") + c.cjpeg + " -outfile " + ref.string() + " " + F("opts.ppm").string(), &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> theirs = fromTables(ReadFileBytes(ref));
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

TEST_F(JpegFiles, MetadataReadsBackWithPillowAndTiffdump)
{
    TRSBitmap b = Pattern(64, 48);
    // One set of parameters fills every kind of metadata at once, so the test also covers the
    // order in which the segments are written and not just their contents.
    TIOParams p;
    p.EXIF_Make = "RastrumMake";
    p.EXIF_Model = "Model 7";
    p.EXIF_DateTime = "2024:01:02 03:04:05";
    p.SetEXIF_Orientation(6);
    p.EXIF_HasEXIFData = true;
    p.SetDpiX(96);
    p.SetDpiY(96);
    p.EXIF_Bitmap.reset(std::make_unique<TRSBitmap>(Pattern(32, 24)));
    p.SetXMP_Info("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
    p.IPTC_Info.AddStringItem(2, 5, "Headline text");
    p.IPTC_Info.UserChanged = true;
    const std::string com = "a comment";
    p.JPEG_MarkerList.AddMarker(0xFE, com.data(), com.size());
    // This entry must not reach the file as a segment of its own: the list of segments Pillow
    // reports below has no APP14.
    p.JPEG_MarkerList.AddMarker(0xEE, "Adobe", 5); // the library writes its own
    const std::vector<uint8_t> bytes = Save(b, p);
    WriteFileBytes(F("meta.jpg"), bytes);
    // The EXIF segment starts with six bytes, the word Exif and two zeros, and a complete TIFF
    // structure follows. Cutting them off gives a file that tiffdump can open, which checks the
    // directory independently of Pillow.
    const std::string out = Python("from PIL import Image\n"
                                   "im = Image.open('" +
        F("meta.jpg").string() +
        "')\n"
        "e = im.getexif()\n"
        "print(e.get(271), '|', e.get(272), '|', e.get(306), '|', e.get(274))\n"
        "print(' '.join(m for m, d in im.applist))\n"
        "print(im.info.get('comment'))\n"
        "print(im.applist[[m for m, d in im.applist].index('APP1')][1][:4])\n"
        "ex = [d for m, d in im.applist if m == 'APP1' and d.startswith(b'Exif')][0]\n"
        "open('" +
        F("meta.tif").string() + "', 'wb').write(ex[6:])\n");
    std::istringstream lines(out);
    std::string l1, l2, l3, l4;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    EXPECT_EQ(l1, "RastrumMake | Model 7 | 2024:01:02 03:04:05 | 6");
    EXPECT_EQ(l2, "APP0 APP1 APP1 APP13 COM"); // JFIF once, EXIF first among the APP1s, no APP14
    EXPECT_EQ(l3, "b'a comment'");
    EXPECT_EQ(l4, "b'Exif'");
    const std::string dump = Shell("/usr/bin/tiffdump " + F("meta.tif").string());
    // The count of 12 is the 11 letters of the maker plus the closing zero byte that TIFF includes
    // in the length of a text. Tag 513, looked for last, is the offset of the embedded thumbnail.
    EXPECT_NE(dump.find("Make (271) ASCII (2) 12<RastrumMake"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Orientation (274) SHORT (3) 1<6>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("JPEGInterchangeFormat (513)"), std::string::npos) << dump;

    // Our reader gets the same back, the thumbnail included.
    TLoad r;
    LoadBytes(bytes, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.EXIF_Make, "RastrumMake");
    EXPECT_EQ(r.params.EXIF_Orientation(), 6);
    EXPECT_EQ(r.params.XMP_Info(), p.XMP_Info());
    ASSERT_EQ(r.params.IPTC_Info.Count(), 1);
    EXPECT_EQ(r.params.IPTC_Info.StringItem(0), "Headline text");
    ASSERT_TRUE(r.params.EXIF_Bitmap);
    EXPECT_EQ(r.params.EXIF_Bitmap->Width(), 32);
    // Loading the thumbnail instead of the picture.
    TLoad t;
    // The thumbnail goes into the bitmap while the parameters keep describing the main picture, 64
    // wide against a bitmap of 32. The switch is still set afterwards, so the same parameters can
    // be used for further files.
    t.params.JPEG_GetExifThumbnail = true;
    LoadBytes(bytes, t);
    ASSERT_FALSE(t.aborted);
    EXPECT_EQ(t.bitmap.Width(), 32);
    EXPECT_EQ(t.bitmap.Height(), 24);
    EXPECT_EQ(t.params.Width(), 64);
    EXPECT_TRUE(t.params.JPEG_GetExifThumbnail);
}

TEST_F(JpegFiles, ThumbnailModeWithoutThumbnailLoadsAReducedPicture)
{
    TLoad t;
    // A file without a thumbnail is decoded at one eighth instead, 4000 / 8 = 500. The reduction
    // is internal to the read: JPEG_Scale still says full size afterwards, so the next ordinary
    // load with these parameters is not reduced by accident.
    t.params.JPEG_GetExifThumbnail = true;
    LoadBytes(ReadFileBytes(F("big.jpg")), t);
    ASSERT_FALSE(t.aborted);
    EXPECT_EQ(t.bitmap.Width(), 500);
    EXPECT_EQ(t.params.Width(), 4000);
    EXPECT_EQ(t.params.JPEG_Scale, ioJPEG_FULLSIZE);
}

TEST(JpegWriter, ProfileIsWrittenAsChunksAndReadBack)
{
    TRSBitmap b = Pattern(40, 30);
    TIOParams p;
    // The profile is placed in the parameters, and the reader must return it there equal to the
    // original. It is checked for validity first, so the comparison is not made between two
    // profiles that failed to load.
    p.InputICCProfile().AssignAdobeRGBProfile();
    ASSERT_TRUE(p.InputICCProfile().IsValid());
    const std::vector<uint8_t> bytes = Save(b, p);
    TLoad r;
    LoadBytes(bytes, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(r.params.InputICCProfile() == p.InputICCProfile());
}

TEST(JpegWriter, AlphaIsBlendedOverWhiteAndTheSourceStaysAsItIs)
{
    TRSBitmap b(16, 16, rs24RGB);
    b.Fill(0); // black
    // Black pixels that are fully transparent must come out white, so the result differs from the
    // source as much as it can, and a writer that ignored the alpha plane would give 0.
    b.AlphaChannel()->Fill(0);
    b.AlphaChannel()->SetFull(false);
    TIOParams p;
    p.JPEG_Quality = 95;
    const std::vector<uint8_t> bytes = Save(b, p);
    TLoad r;
    LoadBytes(bytes, r);
    ASSERT_FALSE(r.aborted);
    // Byte 24 is the start of pixel 8, since 24 / 3 = 8. JPEG is lossy, so the limit is 250 and
    // not exactly 255. The checks that follow make sure the blending left the caller's bitmap
    // black and its alpha plane in place.
    EXPECT_GT(r.bitmap.ScanLine(8)[24], 250); // white
    EXPECT_EQ(b.ScanLine(8)[24], 0);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
}

TEST(JpegWriter, EmptySourceAndFailingStreamAbort)
{
    TRSBitmap empty;
    TIOParams p;
    bool aborted = false;
    Save(empty, p, false, &aborted);
    EXPECT_TRUE(aborted);
    // A stream that takes nothing.
    struct TFull : TRSStream {
        int64_t Read(void*, int64_t) override { return 0; }
        int64_t Write(const void*, int64_t) override { throw ERSException("Stream write error"); }
        int64_t Seek(int64_t, TRSSeekOrigin) override { return 0; }
    } full;
    TRSBitmap b = Pattern(300, 200);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    JPEGWriteImage(full, b, p, request);
    EXPECT_TRUE(progress.Aborted());
}

TEST(JpegEngine, PluginEngineRaisesWhenTheLibraryIsMissing)
{
    // Choosing the plugin engine is a mistake in the setup and not in the data, so it is reported
    // by an exception and not by the abort flag that the other failures here use.
    RSGlobalSettings().SetJPEGEngine(rsenDLL);
    TRSBitmap b = Pattern(8, 8);
    TIOParams p;
    try {
        Save(b, p, false);
        ADD_FAILURE() << "no exception";
    } catch (const ERSJpegException& e) {
        EXPECT_STREQ(e.what(),
            "A required library file (rsvision.dll, rsvision32.dll, rslib.dll or rslib32.dll) was "
            "not found, or is outdated (Version expected: 6.0.4.0)");
    }
    // Reached after the expected exception and after the recorded failure alike. The engine is a
    // global setting, and later tests need the automatic choice again.
    RSGlobalSettings().SetJPEGEngine(rsenAuto);
}

// ---------------------------------------------------------------- command line

TEST_F(JpegFiles, RoundTripsThroughTheCommand)
{
    const std::string tool = std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum";
    ASSERT_TRUE(fs::exists(tool));
    TRSBitmap b = Smooth(120, 80);
    std::ofstream(F("rt.ppm"), std::ios::binary) << "P6\n120 80\n255\n" + Pixels(b);
    Python("from PIL import Image\nImage.open('" + F("rt.ppm").string() + "').save('" + F("rt.png").string() + "')\n");
    int st = -1;
    // Three conversions cover the three ways through the tool: PNG to JPEG with a given quality,
    // JPEG to PNG, and JPEG to JPEG. The exit status is checked after each command, because the
    // next one reads the file it made.
    Shell(tool + " convert --quality 92 " + F("rt.png").string() + " " + F("rt.jpg").string(), &st);
    ASSERT_EQ(st, 0);
    Shell(tool + " convert " + F("rt.jpg").string() + " " + F("rt2.png").string(), &st);
    ASSERT_EQ(st, 0);
    Shell(tool + " convert " + F("rt.jpg").string() + " " + F("rt3.jpg").string(), &st);
    ASSERT_EQ(st, 0);
    const std::string out = Python("import math\nfrom PIL import Image\n"
                                   "a = Image.open('" +
        F("rt.ppm").string() +
        "').tobytes()\n"
        "j = Image.open('" +
        F("rt.jpg").string() +
        "')\n"
        "b = Image.open('" +
        F("rt2.png").string() +
        "').convert('RGB').tobytes()\n"
        "se = sum((p - q) ** 2 for p, q in zip(a, b))\n"
        "print(j.format, j.size, '%.1f' % (10 * math.log10(255 * 255 / (se / len(a)))))\n"
        "print(Image.open('" +
        F("rt3.jpg").string() + "').format)\n");
    std::istringstream lines(out);
    std::string l1, l2;
    std::getline(lines, l1);
    std::getline(lines, l2);
    // The sixteen characters end with the first digit of the PSNR, so any value from 40.0 to 49.9
    // passes without the test depending on the exact decimals.
    EXPECT_EQ(l1.substr(0, 16), "JPEG (120, 80) 4") << l1; // PSNR in the forties
    EXPECT_EQ(l2, "JPEG");
    // The PNG holds exactly the pixels our decoder gives for the JPEG.
    TLoad r;
    LoadBytes(ReadFileBytes(F("rt.jpg")), r);
    const std::string png = Python("import sys\nfrom PIL import Image\nsys.stdout.write(Image.open('" +
        F("rt2.png").string() + "').convert('RGB').tobytes().hex())\n");
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    // The loop variable is unsigned so that the shift gives an index from 0 to 15 even for bytes
    // above 127. A byte of 167 becomes the digits a7, in lower case as Python writes them.
    for (unsigned char c : Pixels(r.bitmap)) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    EXPECT_TRUE(hex == png);
}

// ---------------------------------------------------------------- tables stream

// Abbreviated data as TIFF keeps it: the tables in one stream, the image without them in another.
TEST(JpegTables, AbbreviatedImageReadsWithItsTablesStream)
{
    TRSBitmap b = Smooth(48, 32);
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    // The error manager has to be attached before the compressor is created, because creating it
    // may already report an error through it.
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* tablesBuf = nullptr;
    unsigned long tablesSize = 0;
    ci.image_width = 48;
    ci.image_height = 32;
    ci.input_components = 3;
    // This libjpeg-turbo extension takes pixels blue first, so the rows of the bitmap can be
    // handed over as they are, without a copy in RGB order.
    ci.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 90, TRUE);
    // With a null pointer the library allocates the buffer itself and stores pointer and size in
    // these variables when the stream is finished. The caller owns the memory from then on, which
    // is why it is copied into vectors and released with free() below.
    jpeg_mem_dest(&ci, &tablesBuf, &tablesSize);
    jpeg_write_tables(&ci);
    unsigned char* imageBuf = nullptr;
    unsigned long imageSize = 0;
    jpeg_mem_dest(&ci, &imageBuf, &imageSize);
    // Marks the tables as already sent. The FALSE in the next call is needed as well: TRUE would
    // clear the marks again and write the tables into the image, and the second half of the test
    // would then find a complete file.
    jpeg_suppress_tables(&ci, TRUE);
    jpeg_start_compress(&ci, FALSE);
    for (int32_t y = 0; y < 32; ++y) {
        JSAMPROW row = b.ScanLine(y);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    const std::vector<uint8_t> tables(tablesBuf, tablesBuf + tablesSize), image(imageBuf, imageBuf + imageSize);
    std::free(tablesBuf);
    std::free(imageBuf);

    TRSReadOnlyMemoryStream ts(tables.data(), int64_t(tables.size()));
    TRSReadOnlyMemoryStream is(image.data(), int64_t(image.size()));
    TRSBitmap target;
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Tables = &ts;
    // Profile and metadata handling are switched off, as for an image inside a container that
    // keeps such data elsewhere; what remains is the joining of the two streams.
    request.ReadColorProfile = false;
    request.ApplyColorProfile = false;
    request.ReadMetadata = false;
    JPEGRead(is, target, p, request);
    EXPECT_EQ(request.RowsRead, 32);
    ASSERT_FALSE(progress.Aborted());
    EXPECT_GT(PSNR(Pixels(b), Pixels(target)), 35.0);
    // Without the tables the image cannot be decoded.
    TRSReadOnlyMemoryStream again(image.data(), int64_t(image.size()));
    TRSBitmap none;
    TRSProgressRec failed;
    TRSCodecRequest plain(request, failed);
    plain.Tables = nullptr;
    JPEGRead(again, none, p, plain);
    EXPECT_TRUE(failed.Aborted());
}

// ---------------------------------------------------------------- bad input

TEST_F(JpegFiles, StartOfImageWithinTheFirst150Bytes)
{
    const std::vector<uint8_t> jpeg = ReadFileBytes(F("b420.jpg"));
    // The marker may start at offsets 0 to 149. With 149 bytes in front it is the last one that is
    // still found, with 150 the read fails and reports -1 rows, which sets a file never started
    // apart from one with 0 rows read. The filler is 0x20, which cannot be taken for the start of
    // a marker.
    for (size_t junk : {size_t(0), size_t(149), size_t(150)}) {
        SCOPED_TRACE(junk);
        std::vector<uint8_t> bytes(junk, 0x20);
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        TLoad r;
        LoadBytes(bytes, r);
        EXPECT_EQ(r.aborted, junk >= 150);
        EXPECT_EQ(r.rows, junk >= 150 ? -1 : 141);
    }
}

TEST_F(JpegFiles, TruncatedAndCorruptFilesFailCleanly)
{
    for (const char* f : {"b420.jpg", "prog.jpg", "arith.jpg"}) {
        const std::vector<uint8_t> jpeg = ReadFileBytes(F(f));
        // The cuts run from an empty file through the headers into the picture data. Even at nine
        // tenths the read has to count as failed, since rows are missing at the end.
        for (double frac : {0.0, 0.01, 0.05, 0.3, 0.6, 0.9}) {
            SCOPED_TRACE(std::string(f) + " cut at " + std::to_string(frac));
            std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + int64_t(double(jpeg.size()) * frac));
            TLoad r;
            LoadBytes(bytes, r);
            EXPECT_TRUE(r.aborted);
        }
        // Only the end-of-image marker missing: the picture is whole.
        std::vector<uint8_t> noEOI(jpeg.begin(), jpeg.end() - 2);
        TLoad r;
        // The last two bytes are the end marker alone, so all the picture data is there. The
        // library supplies the missing end and warns, and a warning by itself must not fail the
        // read.
        LoadBytes(noEOI, r);
        EXPECT_FALSE(r.aborted) << f;
        EXPECT_GT(r.params.JPEG_WarningCount, 0);
    }
    // Damaged headers: a frame header of zero height, a huge picture, a bad table.
    const std::vector<uint8_t> jpeg = ReadFileBytes(F("b420.jpg"));
    // Looks for the baseline frame header FF C0 after the start-of-image marker. From there the
    // sample precision lies at +4, the height at +5 and +6 and the width at +7 and +8, high byte
    // first; the assertion below makes sure those bytes exist.
    size_t sof = 2;
    while (sof + 4 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, jpeg.size());
    std::vector<uint8_t> zero = jpeg;
    zero[sof + 5] = 0;
    zero[sof + 6] = 0;
    std::vector<uint8_t> huge = jpeg;
    // Both sides become 65535, which would need about 12.9 billion bytes at three bytes per pixel.
    // The read has to refuse this from the header.
    huge[sof + 5] = huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = 0xFF;
    std::vector<uint8_t> precision = jpeg;
    precision[sof + 4] = 12;
    for (auto* bytes : {&zero, &huge, &precision}) {
        TLoad r;
        LoadBytes(*bytes, r);
        EXPECT_TRUE(r.aborted);
        EXPECT_GT(r.params.JPEG_WarningCount, 0);
    }
    // Flipped bytes anywhere: any outcome but a crash.
    uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> bytes = jpeg;
        for (int k = 0; k < 4; ++k) {
            // A fixed seed makes a crash repeatable: the same 200 damaged files come up on each
            // run.
            seed = seed * 1664525u + 1013904223u;
            // The index starts at 2, so the start-of-image marker stays intact and the damage
            // reaches the parser behind it instead of ending each read at the first check.
            bytes[2 + (seed >> 8) % (bytes.size() - 2)] ^= uint8_t(seed);
        }
        TLoad r;
        LoadBytes(bytes, r);
    }
}

} // namespace

namespace {

// A truncated file loaded through the dispatch shows the rows it gave; the
// load still fails and counts the library's warnings.
TEST_F(JpegFiles, TruncatedFileThroughTheDispatchKeepsItsRows)
{
    const std::vector<uint8_t> jpeg = ReadFileBytes(F("b420.jpg"));
    TLoad whole;
    LoadBytes(jpeg, whole);
    ASSERT_FALSE(whole.aborted);
    const std::string cut = (Scratch() / "cut.jpg").string(), header = (Scratch() / "header.jpg").string();
    // The two cuts stand for the two outcomes. Six tenths of the file leave rows that can be
    // shown, while 40 bytes end inside the first tables, before the frame header, so not even the
    // size is known.
    WriteFileBytes(cut, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + int64_t(jpeg.size() * 6 / 10)));
    WriteFileBytes(header, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40));
    // A small gray picture with a known value, so that afterwards it is plain whether the load
    // replaced the bitmap or left it alone.
    TRSBitmap bitmap(4, 3, rs8g);
    bitmap.Fill(77);
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    int finished = 0;
    // Counts the calls, because the finishing event has to come exactly once for a failed load as
    // well; a program that waits for it would otherwise hang or clean up twice.
    io.OnFinishWork = [&](void*) { ++finished; };
    EXPECT_FALSE(io.LoadFromFile(cut));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    EXPECT_GT(io.Params().JPEG_WarningCount, 0);
    // The bitmap has the full size although the data is short. 141 / 3 = 47 rows are compared,
    // well inside what six tenths of the data give, so the test does not depend on the exact row
    // where the data runs out.
    ASSERT_EQ(bitmap.Width(), 203);
    ASSERT_EQ(bitmap.Height(), 141);
    // The first third of the picture is there, as a whole decode gives it.
    for (int32_t y = 0; y < 141 / 3; ++y)
        ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), whole.bitmap.ScanLine(y), 203 * 3), 0) << "row " << y;
    // No rows at all: the old picture stays.
    bitmap.Allocate(4, 3, rs8g);
    bitmap.Fill(77);
    EXPECT_FALSE(io.LoadFromFile(header));
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(bitmap.Width(), 4);
    EXPECT_EQ(bitmap.PixelsByte(3, 2), 77);
}

// Saved resolutions come back in every colour space (JFIF, or EXIF where the
// file has no JFIF header); an unknown one is not written; a parameter read
// reports what a load reports.
TEST_F(JpegFiles, ResolutionIsKeptNeverInventedAndReadAlike)
{
    TRSBitmap b = Pattern(16, 16);
    for (uint8_t space : {0, 1, 2, 3, 4})
        for (bool exif : {false, true}) {
            SCOPED_TRACE(std::to_string(space) + (exif ? " with EXIF" : ""));
            TIOParams p;
            // The old 72 dpi in the EXIF fields must lose against the 150 x 120 set below. The two
            // directions differ, so an exchange of them would show as well.
            if (exif) { // EXIF fields of its own, with an older resolution
                p.EXIF_HasEXIFData = true;
                p.EXIF_Make = "RastrumCam";
                p.StoreEXIFResolution(72, 72);
            }
            p.JPEG_ColorSpace = space;
            p.SetDpiX(150);
            p.SetDpiY(120);
            TLoad r;
            LoadBytes(Save(b, p), r);
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(r.params.DpiX(), 150);
            EXPECT_EQ(r.params.DpiY(), 120);
        }
    // Unknown: below 2 after the defaults (which the command-line tool sets to 1).
    TRSGlobalSettings& g = RSGlobalSettings();
    // The defaults are kept and then lowered to 1, because a resolution of 0 in the parameters
    // falls back on them; with a usual default the writer would have a value to store.
    const int32_t defaultX = g.DefaultDpiX(), defaultY = g.DefaultDpiY();
    g.SetDefaultDpiX(1);
    g.SetDefaultDpiY(1);
    std::vector<std::string> files;
    for (uint8_t space : {0, 2}) {
        TIOParams p;
        p.JPEG_ColorSpace = space;
        p.SetDpiX(0);
        p.SetDpiY(0);
        files.push_back((Scratch() / ("nodpi" + std::to_string(space) + ".jpg")).string());
        WriteFileBytes(files.back(), Save(b, p));
    }
    // Put back before the first check that follows, so a failure there cannot leave the global
    // defaults changed for other tests.
    g.SetDefaultDpiX(defaultX);
    g.SetDefaultDpiY(defaultY);
    EXPECT_EQ(RunPythonScript("import sys\nfrom PIL import Image\n"
                              "print([Image.open(f).info.get('dpi') for f in sys.argv[1:]])\n",
                  files),
        "[None, None]\n");
    // A Pillow file without a resolution, and one with EXIF's 72 dpi.
    const std::string plain = (Scratch() / "pil_plain.jpg").string();
    Python("from PIL import Image\nImage.new('RGB', (8, 8), (1, 2, 3)).save('" + plain + "')\n");
    for (const std::string& f : {plain, F("exif72.jpg").string()}) {
        SCOPED_TRACE(f);
        TRSBitmap target;
        TRastrumIO io;
        io.SetAttachedBitmap(&target);
        ASSERT_TRUE(io.ParamsFromFile(f, ioJPEG));
        // Copied into locals because the load below writes to the same parameters; without the
        // copies the comparison would be between a value and itself.
        const int32_t x = io.Params().DpiX(), y = io.Params().DpiY();
        ASSERT_TRUE(io.LoadFromFile(f));
        EXPECT_EQ(x, io.Params().DpiX());
        EXPECT_EQ(y, io.Params().DpiY());
        // A value below 2 counts as unknown, so the reader must report a usable resolution even
        // for the file that carries none.
        EXPECT_GE(x, 2);
    }
}

} // namespace
