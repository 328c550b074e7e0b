// A TIFF of several pages edited in a real TRastrumView and saved through the
// view's I/O object: the page shown is edited, the container holds every
// page, and the file written has them all, each in its own layout.
#include "support/oracle.h"
#include "support/testcodec.h"

#include "codecs/rscodec.h"
#include "codecs/tiff/tiff.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsmultibitmap.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"
#include "view/rastrumview.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TRSBitmap Page(int32_t w, int32_t h, int32_t seed)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixels(x, y, TRGB{uint8_t(x * 7 + seed), uint8_t(y * 11 + seed), uint8_t((x ^ y) * 5 + seed)});
    return b;
}

// Three pages: colour, colour, and a 1-bit one.
std::string ThreePages()
{
    TRSBitmap pages[3] = {Page(40, 30, 0), Page(33, 21, 90), TRSBitmap(24, 16, rs1g)};
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) pages[2].SetPixelsBit(x, y, (x / 4 + y / 4) % 2 == 0);
    TRSMemoryStream ms;
    for (int32_t k = 0; k < 3; ++k) {
        TIOParams p;
        p.SetPixelFormatInfo(pages[k].PixelFormat());
        p.SetImageIndex(k);
        p.TIFF_Compression = k == 2 ? 4 : 5;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        ms.SetPosition(0);
        if (k == 0)
            TIFFWrite(ms, pages[k], p, request);
        else
            EXPECT_EQ(TIFFInsertPage(ms, pages[k], p, request), k + 1);
        EXPECT_FALSE(progress.Aborted());
    }
    const std::string file = ScratchFile("view-pages.tif");
    WriteBytes(file, ms.TakeData());
    return file;
}

// Every page of a file as Pillow reads it, through one PNG per page.
std::vector<TOracleImage> PillowPages(const std::string& file)
{
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "for i in range(im.n_frames):\n    im.seek(i)\n"
                               "    im.convert('RGB').save('%s.%d.png' % (sys.argv[1], i))\n"
                               "print(im.n_frames)\n";
    const int frames = std::stoi("0" + RunPythonScript(script, {file}));
    std::vector<TOracleImage> out;
    for (int i = 0; i < frames; ++i) out.push_back(PillowDecodeOne(file + "." + std::to_string(i) + ".png"));
    return out;
}

} // namespace

TEST(ViewTIFFPages, EditedPageSavedWithTheOthers)
{
    const std::string file = ThreePages();
    TRastrumView view;
    view.resize(200, 150);
    view.IO().Params().SetImageIndex(1);
    ASSERT_EQ(view.IO().LoadFromFileTIFF(file), 3);
    ASSERT_NE(view.Bitmap(), nullptr);
    TRSBitmap& shown = *view.Bitmap();
    ASSERT_EQ(shown.Width(), 33);
    // The edit: a red band across the page shown.
    for (int32_t y = 5; y < 9; ++y)
        for (int32_t x = 0; x < shown.Width(); ++x) shown.SetPixels(x, y, TRGB{0, 0, 255});
    view.Update();

    TRSMultiBitmap pages;
    ASSERT_TRUE(pages.FillFromFile(file, nullptr, true));
    ASSERT_EQ(pages.Count(), 3);
    pages.SetImage(1, &shown);
    const std::string out = ScratchFile("view-pages-out.tif");
    view.IO().SaveToFileTIFF(out, pages);
    ASSERT_FALSE(view.IO().Aborting());

    const TRunResult check = RunCommand("tiffinfo -D " + ShellQuote(out) + " 2>&1 >/dev/null");
    EXPECT_TRUE(check.Ok() && check.Out.find("rror") == std::string::npos) << check.Out;
    // Each page keeps its layout: the 1-bit page stays 1-bit.
    EXPECT_EQ(Shell("tiffinfo " + ShellQuote(out) + " 2>/dev/null | grep -c 'Bits/Sample: 1$'"), "1\n");
    std::vector<TOracleImage> got = PillowPages(out);
    ASSERT_EQ(got.size(), 3u);
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        TRSBitmap want;
        if (k == 1) {
            want = shown;
        } else {
            TRastrumIO io;
            io.SetAttachedBitmap(&want);
            io.Params().SetImageIndex(k);
            ASSERT_EQ(io.LoadFromFileTIFF(file), 3);
            ASSERT_TRUE(want.ConvertTo(rs24RGB));
        }
        EXPECT_EQ(CompareToOracle(want, got[size_t(k)], false), "");
    }

    // The same pages through a stream, and an empty container refused.
    TRSMemoryStream ms;
    view.IO().SaveToStreamTIFF(ms, pages);
    ASSERT_FALSE(view.IO().Aborting());
    ms.SetPosition(0);
    EXPECT_EQ(TIFFPageCount(ms), 3);
    TRSMultiBitmap none;
    EXPECT_THROW(view.IO().SaveToFileTIFF(ScratchFile("none.tif"), none), ERSException);
}
