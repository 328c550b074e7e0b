// Files the PSD writer makes open in psd-tools and ImageMagick with the same
// layers and pixels, in every pixel format it takes, and keep the details
// other readers rely on (name padding, counts, resources).
#include "helper_psd.h"

#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const std::string& Dir()
{
    static const std::string d = TestDir("psdwrite");
    return d;
}

// A colour pattern of its own for every seed; with alpha a ramp across.
TRSBitmap Picture(int32_t w, int32_t h, int32_t seed, bool alpha)
{
    TRSBitmap b;
    b.Allocate(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            p[3 * x] = uint8_t(x * 7 + seed * 40);
            p[3 * x + 1] = uint8_t(y * 11 + seed);
            p[3 * x + 2] = uint8_t((x + y) * 5 + seed * 90);
        }
    }
    if (alpha) {
        TRSBitmap* a = b.AlphaChannel();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) a->ScanLine(y)[x] = uint8_t(x * 255 / std::max(1, w - 1));
        a->SetFull(false);
    }
    return b;
}

TRSFileLayer Layer(TRSBitmap picture, int32_t x, int32_t y, const std::string& name)
{
    TRSFileLayer l;
    l.Bitmap = std::move(picture);
    l.PosX = x;
    l.PosY = y;
    l.Name = name;
    return l;
}

// A mask of a gradient down its rows.
TRSFileLayer Mask(int32_t w, int32_t h, int32_t x, int32_t y)
{
    TRSFileLayer m;
    m.Bitmap.Allocate(w, h, rs8g);
    for (int32_t r = 0; r < h; ++r) std::memset(m.Bitmap.ScanLine(r), r * 255 / std::max(1, h - 1), size_t(w));
    m.PosX = x;
    m.PosY = y;
    m.IsMask = true;
    m.Visible = false;
    return m;
}

// Four layers: an opaque background, a half-opaque multiplied ramp with a
// mask (showing it beyond the mask's rectangle), a hidden screen layer partly outside the canvas, and a dodge layer.
TRSFileLayers FourLayers()
{
    TRSFileLayers ls;
    ls.push_back(Layer(Picture(64, 48, 0, false), 0, 0, "Background"));
    ls.push_back(Layer(Picture(30, 20, 1, true), 5, 7, "Half multiplied"));
    ls.back().Opacity = 0.5;
    ls.back().Operation = 4;
    ls.push_back(Mask(20, 10, 6, 8));
    ls.back().MaskDefault = 255;
    ls.push_back(Layer(Picture(10, 12, 2, true), -3, 40, "Hidden"));
    ls.back().Visible = false;
    ls.back().Operation = 11;
    ls.push_back(Layer(Picture(16, 16, 3, true), 44, 4, "Dodge"));
    ls.back().Operation = 18;
    return ls;
}

std::string Save(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = Dir() + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
}

// The offset of the layer count in a file with an empty colour-mode section.
size_t LayerInfoAt(const std::vector<uint8_t>& f, bool psb)
{
    const size_t resources = 26 + 4 + RSGetBE32(&f[26]);
    const size_t section = resources + 4 + RSGetBE32(&f[resources]);
    return section + (psb ? 16 : 8);
}

} // namespace

// The layers and the merged picture, in a PSD and a PSB, as psd-tools reads them.
TEST(PSDWrite, LayersOpenInPsdToolsAsWritten)
{
    for (const bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "PSB" : "PSD");
        TRSFileLayers layers = FourLayers();
        TRSBitmap merged = Picture(64, 48, 5, false);
        TIOParams p;
        p.PSD_LargeDocument = psb;
        bool aborted = true;
        const std::string path = Save(psb ? "four.psb" : "four.psd", WritePSD(merged, p, &layers, &aborted));
        ASSERT_FALSE(aborted);
        const TTools t = PsdTools(path);
        ASSERT_TRUE(t.Ok) << t.Error;
        EXPECT_EQ(CompareNative(merged, t.Merged, t.MergedChannels), "");
        const struct {
            const char* name;
            int32_t left, top, right, bottom, opacity;
            const char* blend;
            bool visible, mask;
        } want[] = {{"Background", 0, 0, 64, 48, 255, "norm", true, false},
            {"Half multiplied", 5, 7, 35, 27, 127, "mul ", true, true},
            {"Hidden", -3, 40, 7, 52, 255, "scrn", false, false}, {"Dodge", 44, 4, 60, 20, 255, "div ", true, false}};
        ASSERT_EQ(t.Layers.size(), std::size(want));
        const TRSFileLayer* source[] = {&layers[0], &layers[1], &layers[3], &layers[4]};
        for (size_t i = 0; i < std::size(want); ++i) {
            const TToolsLayer& l = t.Layers[i];
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(l.Name, want[i].name);
            EXPECT_EQ((std::array{l.Left, l.Top, l.Right, l.Bottom}),
                (std::array{want[i].left, want[i].top, want[i].right, want[i].bottom}));
            EXPECT_EQ(l.Opacity, want[i].opacity);
            EXPECT_EQ(l.Blend, want[i].blend);
            EXPECT_EQ(l.Visible, want[i].visible);
            EXPECT_EQ(l.HasMask, want[i].mask);
            TRSBitmap withAlpha(source[i]->Bitmap);
            withAlpha.AlphaChannel();
            EXPECT_EQ(CompareNative(withAlpha, l.Pixels, l.Channels), "");
        }
        EXPECT_EQ(
            (std::array{t.Layers[1].MaskLeft, t.Layers[1].MaskTop, t.Layers[1].MaskRight, t.Layers[1].MaskBottom}),
            (std::array{6, 8, 26, 18}));
        EXPECT_EQ(t.Layers[1].MaskDefault, 255);
        // And back: the same layers, the mask after its layer.
        TPSDRead r;
        ReadPSDFile(path, r, {.Layers = true, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(r.Layers.size(), layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            EXPECT_EQ(r.Layers[i].Name, layers[i].IsMask ? layers[i - 1].Name : layers[i].Name);
            EXPECT_EQ(r.Layers[i].IsMask, layers[i].IsMask);
            EXPECT_EQ(r.Layers[i].Operation, layers[i].Operation);
            EXPECT_EQ(r.Layers[i].PosX, layers[i].PosX);
            EXPECT_EQ(r.Layers[i].PosY, layers[i].PosY);
            EXPECT_EQ(r.Layers[i].MaskDefault, layers[i].MaskDefault);
        }
        EXPECT_EQ(std::memcmp(r.Layers[2].Bitmap.ScanLine(9), layers[2].Bitmap.ScanLine(9), 20), 0);
    }
}

// ImageMagick sees the merged picture and one image per layer.
TEST(PSDWrite, LayersOpenInImageMagick)
{
    TRSFileLayers layers = FourLayers();
    TRSBitmap merged = Picture(64, 48, 5, false);
    TIOParams p;
    const std::string path = Save("four_im.psd", WritePSD(merged, p, &layers));
    const TOracleImage m = MagickDecode(path, 0);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(CompareToOracle(merged, m, false), "");
    const TRunResult ids = RunCommand("identify -format '%w %h %X %Y\\n' " + ShellQuote(path));
    ASSERT_TRUE(ids.Ok());
    EXPECT_EQ(ids.Out, "64 48 +0 +0\n64 48 +0 +0\n30 20 +5 +7\n10 12 -3 +40\n16 16 +44 +4\n");
    // (ImageMagick applies a layer's mask to its alpha: the dodge layer has none.)
    const TOracleImage dodge = MagickDecode(path, 4);
    ASSERT_TRUE(dodge.ok);
    EXPECT_EQ(CompareToOracle(layers[4].Bitmap, dodge, true), "");
}

// Every pixel format the writer takes comes back from psd-tools with our
// samples; the bitmap and indexed modes, which psd-tools cannot read, from
// ImageMagick and Pillow (Pillow takes bitmap rows the wrong way round, 1 as
// white; ImageMagick refuses indexed documents).
TEST(PSDWrite, EveryPixelFormatOpensInTheTools)
{
    const TRSBitmap rgb = Picture(33, 17, 4, false);
    const struct {
        TRSPixelFormat format;
        int32_t depth, mode;
        int oracle; // 0 psd-tools, 1 Pillow, 2 ImageMagick
    } cases[] = {{rs24RGB, 8, 3, 0}, {rs8g, 8, 1, 0}, {rs16g, 16, 1, 0}, {rsRGB48, 16, 3, 0}, {rsCMYK, 8, 4, 0},
        {rs32RGB, 8, 3, 0}, {rs1g, 1, 0, 2}, {rs8p, 8, 2, 1}};
    // Bitmap and indexed documents keep no layers.
    for (const auto& c : cases) {
        SCOPED_TRACE(RSPixelFormatName(c.format));
        TRSBitmap b(rgb);
        ASSERT_TRUE(b.ConvertTo(c.format));
        if (c.format == rs32RGB)
            for (int32_t y = 0; y < b.Height(); ++y)
                for (int32_t x = 0; x < b.Width(); ++x) b.ScanLine(y)[4 * x + 3] = 255;
        TIOParams p;
        bool aborted = true;
        const std::string path =
            Save(std::string("format_") + RSPixelFormatName(c.format) + ".psd", WritePSD(b, p, nullptr, &aborted));
        ASSERT_FALSE(aborted);
        const std::vector<uint8_t> f = ReadFileBytes(path);
        EXPECT_EQ(RSGetBE16(&f[22]), c.depth);
        EXPECT_EQ(RSGetBE16(&f[24]), c.mode);
        if (c.oracle != 0) {
            const TOracleImage m = c.oracle == 1 ? PillowDecodeOne(path) : MagickDecode(path);
            ASSERT_TRUE(m.ok);
            EXPECT_EQ(CompareToOracle(b, m, false), "");
            EXPECT_EQ(RSGetBE32(&f[LayerInfoAt(f, false) - 8]), 0u) << "no layer section";
            continue;
        }
        const TTools t = PsdTools(path);
        ASSERT_TRUE(t.Ok) << t.Error;
        if (c.format == rs32RGB) {
            ASSERT_TRUE(b.ConvertTo(rs24RGB));
            EXPECT_EQ(t.MergedChannels, 4);
            EXPECT_EQ(CompareNative(b, t.Merged, 4), "");
        } else {
            EXPECT_EQ(CompareNative(b, t.Merged, t.MergedChannels), "");
        }
        ASSERT_EQ(t.Layers.size(), 1u) << "the picture is also its one layer";
        EXPECT_EQ(CompareNative(b, t.Layers[0].Pixels, t.Layers[0].Channels), "");
    }
}

// Lab a and b are stored with 128 added (the reader takes it off again), so
// a picture comes back as it went.
TEST(PSDWrite, LabRoundTripsAndStoresOffsetChroma)
{
    TRSBitmap lab;
    ASSERT_TRUE(lab.Allocate(3, 2, rsCIELab));
    const uint8_t px[2][9] = {{200, 236, 20, 50, 0, 127, 128, 129, 255}, {0, 128, 128, 255, 1, 254, 90, 200, 40}};
    for (int32_t y = 0; y < 2; ++y) std::memcpy(lab.ScanLine(y), px[y], 9);
    TIOParams p;
    const std::vector<uint8_t> f = WritePSD(lab, p, nullptr);
    EXPECT_EQ(RSGetBE16(&f[24]), 9);
    TPSDRead r;
    ReadPSD(f, r, {.Layers = false, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Bitmap.PixelFormat(), rsCIELab);
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(r.Bitmap.ScanLine(y), px[y], 9), 0) << "row " << y;
    // a = -20 (byte 236) is 108 in the file: the last channel of the merged
    // picture's data starts with the run-length row of b.
    const TRunResult lab16 = RunPython("from psd_tools import PSDImage\nimport sys\np = PSDImage.open(sys.argv[1])\n"
                                       "print(round(p[0].numpy()[0, 0, 1] * 255))",
        {Save("lab.psd", f)});
    ASSERT_TRUE(lab16.Ok()) << lab16.Out;
    EXPECT_EQ(std::stod(lab16.Out), 108.0);
}

// The byte forms other readers rely on.
TEST(PSDWrite, NamesCountsAndResources)
{
    TRSBitmap merged = Picture(8, 4, 0, false);
    TIOParams p;
    std::vector<uint8_t> f = WritePSD(merged, p, nullptr);
    const size_t info = LayerInfoAt(f, false);
    EXPECT_EQ(RSGetBE16(&f[info]), 1) << "a plain picture is written as one layer";

    // "A" is written as length 1, the name and two padding bytes of 1.
    TRSFileLayers one;
    one.push_back(Layer(Picture(8, 4, 1, false), 0, 0, "A"));
    f = WritePSD(merged, p, &one);
    const std::vector<uint8_t> name = {0x01, 'A', 0x01, 0x01};
    EXPECT_NE(std::search(f.begin(), f.end(), name.begin(), name.end()), f.end());

    // A name longer than 255 bytes keeps 255 in the record's code page, and
    // the records after it still parse; the Unicode name holds all of it.
    // Names beyond the code page come back from the Unicode name.
    TRSFileLayers two;
    two.push_back(Layer(Picture(8, 4, 1, false), 0, 0, std::string(300, 'n')));
    two.push_back(Layer(Picture(4, 4, 2, false), 2, 0, "Caf\u00e9 \u4e2d \U0001F600"));
    const std::vector<uint8_t> longName = WritePSD(merged, p, &two);
    std::vector<uint8_t> record(256, 'n');
    record[0] = 255; // 256 bytes need no padding; the Unicode name follows
    for (const char c : std::string("8BIMluni")) record.push_back(uint8_t(c));
    EXPECT_NE(std::search(longName.begin(), longName.end(), record.begin(), record.end()), longName.end());
    const std::string path = Save("longname.psd", longName);
    const TTools t = PsdTools(path);
    ASSERT_TRUE(t.Ok) << t.Error;
    ASSERT_EQ(t.Layers.size(), 2u);
    EXPECT_EQ(t.Layers[0].Name, std::string(300, 'n'));
    EXPECT_EQ(t.Layers[1].Name, "Caf\u00e9 \u4e2d \U0001F600");
    TPSDRead names;
    ReadPSD(longName, names, {.Layers = true, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    ASSERT_EQ(names.Layers.size(), 2u);
    EXPECT_EQ(names.Layers[0].Name, std::string(300, 'n'));
    EXPECT_EQ(names.Layers[1].Name, "Caf\u00e9 \u4e2d \U0001F600");

    // Resolution and the version information (no real merged picture).
    p.SetDpiX(300);
    p.SetDpiY(150);
    p.PSD_UseMergedImage = false;
    const std::string noMerged = Save("nomerged.psd", WritePSD(merged, p, &two));
    const TRunResult res =
        RunPython("from psd_tools import PSDImage\nimport sys\np = PSDImage.open(sys.argv[1])\n"
                  "r = p.image_resources\nv = r.get_data(1057)\nd = r.get_data(1005)\n"
                  "print(d.horizontal // 65536, d.vertical // 65536, int(v.has_composite), v.writer)",
            {noMerged});
    ASSERT_TRUE(res.Ok()) << res.Out;
    EXPECT_EQ(res.Out.substr(0, 10), "300 150 0 ");
    EXPECT_NE(res.Out.find("Rastrum"), std::string::npos);
    // Without a real merged picture the file carries a white one.
    TPSDRead r;
    ReadPSDFile(noMerged, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_FALSE(r.Params.PSD_UseMergedImage);
    EXPECT_EQ(r.Params.DpiX(), 300);
}

// An indexed picture marks a palette entry transparent only when just the
// transparent pixels use it.
TEST(PSDWrite, TransparentIndexOnlyWhenOneIsTransparent)
{
    TRSBitmap b;
    ASSERT_TRUE(b.Allocate(4, 2, rs8p));
    TRSArrayOfTRGB pal(256, TRGB{0, 0, 0});
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = TRGB{uint8_t(i), uint8_t(255 - i), 7};
    b.SetPalette(pal);
    const uint8_t idx[2][4] = {{255, 3, 3, 9}, {255, 9, 200, 3}};
    for (int32_t y = 0; y < 2; ++y) std::memcpy(b.ScanLine(y), idx[y], 4);
    const std::vector<uint8_t> tag = {'8', 'B', 'I', 'M', 0x04, 0x17};
    TIOParams p;
    std::vector<uint8_t> f = WritePSD(b, p, nullptr);
    EXPECT_EQ(std::search(f.begin(), f.end(), tag.begin(), tag.end()), f.end()) << "no transparency, no 1047";
    TPSDRead opaque;
    ReadPSD(f, opaque, {.Layers = false, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    EXPECT_FALSE(opaque.Bitmap.HasAlphaChannel(true)) << "index 255 stays opaque";

    TRSBitmap* a = b.AlphaChannel();
    a->Fill(255);
    a->ScanLine(0)[3] = 0;
    a->ScanLine(1)[1] = 0; // index 9 is only transparent
    a->SetFull(false);
    f = WritePSD(b, p, nullptr);
    const auto at = std::search(f.begin(), f.end(), tag.begin(), tag.end());
    ASSERT_NE(at, f.end());
    EXPECT_EQ(RSGetBE16(&*(at + 12)), 9);
    TPSDRead r;
    ReadPSD(f, r, {.Layers = false, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    ASSERT_TRUE(r.Bitmap.ExistingAlphaChannel());
    EXPECT_EQ(r.Bitmap.ExistingAlphaChannel()->ScanLine(0)[3], 0);
    EXPECT_EQ(r.Bitmap.ExistingAlphaChannel()->ScanLine(0)[0], 255);
}

// The writer converts copies: the caller's merged picture and layers keep
// their formats and sizes; formats without a PSD form are refused.
TEST(PSDWrite, LeavesItsInputsAloneAndRefusesOtherFormats)
{
    TRSBitmap merged = Picture(20, 10, 0, false);
    TRSBitmap gray(merged);
    ASSERT_TRUE(gray.ConvertTo(rs8g));
    TRSFileLayers layers;
    layers.push_back(Layer(gray, 0, 0, "gray"));
    layers.push_back(Layer(Picture(5, 5, 1, false), 1, 1, "rgb"));
    ASSERT_TRUE(merged.ConvertTo(rs8p));
    TIOParams p;
    bool aborted = true;
    const std::vector<uint8_t> f = WritePSD(merged, p, &layers, &aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(merged.PixelFormat(), rs8p);
    EXPECT_EQ(layers[0].Bitmap.PixelFormat(), rs8g);
    EXPECT_FALSE(layers[0].Bitmap.ExistingAlphaChannel());
    EXPECT_EQ(layers[1].Bitmap.PixelFormat(), rs24RGB);
    EXPECT_EQ(RSGetBE16(&f[24]), 3) << "an indexed picture with layers is written in RGB";
    TRSMemoryStream ms(f);
    EXPECT_EQ(FindStreamFormat(ms), ioPSD);

    for (TRSPixelFormat refused : {rs32f, rsNull}) {
        TRSBitmap b;
        if (refused == rs32f) {
            ASSERT_TRUE(b.Allocate(4, 4, rs32f));
        }
        TIOParams q;
        WritePSD(b, q, nullptr, &aborted);
        EXPECT_TRUE(aborted) << RSPixelFormatName(refused);
    }
}
