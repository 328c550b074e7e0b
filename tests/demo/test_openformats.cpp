// "Open File..." opens a small file of every format this build reads: the
// files are written by ImageMagick at test time, chosen in the (answering)
// open dialog, and the view must show their picture; a layered PSD opens as
// its layers.
#include "demo/helper_demodb.h"

#include "core/pixels/rsbitmap.h"
#include "demo/main.h"
#include "demo/rsapplication.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "layers/rslayers.h"
#include "support/oracle.h"
#include "vect/rsvect.h"

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TFormat {
    const char* file; // name and so ImageMagick's output format
    const char* options; // ImageMagick options before the output name
    int32_t fileType;
};

bool Near(TRGB c, int r, int g, int b, int tol)
{
    return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

class OpenFormatsTest : public DemoFolderTest {
protected:
    void SetUp() override
    {
        DemoFolderTest::SetUp();
        MakeImagesTable(folder, {});
        form = std::make_unique<TMainForm>(folder);
        form->show();
        Pump(20);
    }
    void TearDown() override
    {
        form.reset();
        DemoFolderTest::TearDown();
    }

    // Runs ImageMagick's convert in the test folder.
    void Convert(const std::string& args)
    {
        const TRunResult r = RunCommand("cd '" + folder.toStdString() + "' && convert " + args + " 2>&1");
        ASSERT_TRUE(r.Ok()) << args << ": " << r.Out;
    }

    // "Open File..." with `name` chosen in the dialog.
    void Open(const std::string& name)
    {
        dialogs.Answer = folder + QString::fromStdString(name);
        form->Button1->click();
        Pump(10);
    }

    TAnsweringDialogs dialogs;
    std::unique_ptr<TMainForm> form;
};

TEST_F(OpenFormatsTest, EveryReadableFormatShowsItsPicture)
{
    // 48 x 32, the left half red and the right half blue (black and white, or
    // their greys, for the formats of fewer colours).
    Convert("-size 24x32 xc:'#ff0000' -size 24x32 xc:'#0000ff' +append -depth 8 colour.png");
    Convert("colour.png -colorspace gray -type grayscale gray.png");
    Convert("-size 24x32 xc:black -size 24x32 xc:white +append -type bilevel bw.png");
    const TFormat formats[] = {
        {"a.bmp", "colour.png", ioBMP},
        {"a.gif", "colour.png", ioGIF},
        {"a.tif", "colour.png -compress lzw", ioTIFF},
        {"a.jpg", "colour.png -quality 95", ioJPEG},
        {"a.png", "colour.png", ioPNG},
        {"a.pcx", "colour.png", ioPCX},
        {"a.dcx", "colour.png", ioDCX},
        {"a.ico", "colour.png", ioICO},
        {"a.cur", "colour.png", ioCUR},
        {"a.tga", "colour.png", ioTGA},
        {"a.ppm", "colour.png", ioPXM},
        {"a.pgm", "gray.png", ioPXM},
        {"a.pbm", "bw.png", ioPXM},
        {"a.wbmp", "bw.png", ioWBMP},
        {"a.psd", "colour.png -type TrueColor", ioPSD},
    };
    for (const TFormat& f : formats) {
        SCOPED_TRACE(f.file);
        Convert(std::string(f.options) + " " + f.file);
        // The view shows something else before each file.
        form->RastrumVect1->AssignFrom(TRSBitmap(5, 5, rs24RGB));
        reports.clear();
        Open(f.file);
        EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
        TRastrumVect& view = *form->RastrumVect1;
        EXPECT_EQ(view.IO().Params().FileType, f.fileType);
        TRSBitmap* picture = view.Bitmap();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->Width(), 48);
        ASSERT_EQ(picture->Height(), 32);
        // The colours of the PNG the file was made from, as Qt reads it.
        const QImage source(folder + QString::fromLatin1(f.options).section(QLatin1Char(' '), 0, 0));
        ASSERT_FALSE(source.isNull());
        const TRGB left = picture->Pixels(6, 16), right = picture->Pixels(40, 16);
        const int tol = f.fileType == ioJPEG ? 24 : 0;
        const QColor leftWant = source.pixelColor(6, 16), rightWant = source.pixelColor(40, 16);
        EXPECT_TRUE(Near(left, leftWant.red(), leftWant.green(), leftWant.blue(), tol))
            << int(left.r) << "," << int(left.g) << "," << int(left.b);
        EXPECT_TRUE(Near(right, rightWant.red(), rightWant.green(), rightWant.blue(), tol))
            << int(right.r) << "," << int(right.g) << "," << int(right.b);
        // And paints it: the window shows the left colour left of the right one.
        const QImage shot = view.grab().toImage();
        const QPoint o = view.ClientOrigin();
        const QPoint l = o + QPoint(view.BitmapToScreenX(6), view.BitmapToScreenY(16));
        const QPoint r = o + QPoint(view.BitmapToScreenX(40), view.BitmapToScreenY(16));
        EXPECT_EQ(QColor(shot.pixel(l)), QColor(left.r, left.g, left.b));
        EXPECT_EQ(QColor(shot.pixel(r)), QColor(right.r, right.g, right.b));
    }
}

TEST_F(OpenFormatsTest, LayeredPsdOpensAsLayers)
{
    // Two coloured layers; ImageMagick stores the first picture as the merged
    // one, so the file's layers are just these two.
    Convert("-size 48x32 xc:'#e0f0ff' \\( -size 20x10 xc:red -repage +5+5 \\) "
            "\\( -size 10x20 xc:blue -repage +30+8 \\) -depth 8 layered.psd");
    Open("layered.psd");
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    TRastrumVect& view = *form->RastrumVect1;
    // Layer 0 the document's canvas, then the layers in their places.
    ASSERT_EQ(view.LayerCount(), 3);
    EXPECT_EQ(view.Bitmap()->Width(), 48);
    EXPECT_EQ(view.Bitmap()->Height(), 32);
    const TRSLayer& red = view.LayerAt(1);
    const TRSLayer& blue = view.LayerAt(2);
    EXPECT_EQ(
        (std::vector<double>{red.PosX(), red.PosY(), red.Width(), red.Height()}), (std::vector<double>{5, 5, 20, 10}));
    EXPECT_EQ((std::vector<double>{blue.PosX(), blue.PosY(), blue.Width(), blue.Height()}),
        (std::vector<double>{30, 8, 10, 20}));
    // The view composes them: red at 10,8 and blue at 33,20.
    const QImage shot = view.grab().toImage();
    auto at = [&](int x, int y) {
        return QColor(shot.pixel(view.ClientOrigin() + QPoint(view.BitmapToScreenX(x), view.BitmapToScreenY(y))));
    };
    EXPECT_EQ(at(10, 8), QColor(255, 0, 0));
    EXPECT_EQ(at(33, 20), QColor(0, 0, 255));
}

// The corpus files of the smaller formats (PCX and DCX, icons and cursors,
// TGA, portable maps, WBMP) show in layer 0 with the pixels and transparency
// the outside decoders see, and nothing is reported.
TEST_F(OpenFormatsTest, CorpusFilesShowWithTheOutsideDecodersPixels)
{
    if (CorpusPath("misc/hopper.dcx").empty()) GTEST_SKIP() << "corpus not found";
    // A WBMP (netpbm's, from the corpus bitmap) beside the corpus files; the
    // reference is ImageMagick's decode where Pillow has no reader for the
    // kind or reads it otherwise (cursor AND masks, 4-plane PCX).
    const std::string wbmp = folder.toStdString() + "hopper.wbmp";
    ASSERT_TRUE(RunCommand("pbmtowbmp " + CorpusPath("misc/hopper_1bit.pbm") + " > " + wbmp).Ok());
    const struct {
        std::string file;
        int32_t type;
        bool magick;
    } cases[] = {
        {CorpusPath("misc/pil184.pcx"), ioPCX, false},
        {CorpusPath("misc/odd_stride.pcx"), ioPCX, false},
        {CorpusPath("misc/p_4_planes.pcx"), ioPCX, true},
        {CorpusPath("misc/hopper.dcx"), ioDCX, false},
        {CorpusPath("misc/hopper.ico"), ioICO, false},
        {CorpusPath("misc/pillow.ico"), ioICO, false},
        {CorpusPath("misc/deerstalker.cur"), ioCUR, true},
        {CorpusPath("misc/p_16.tga"), ioTGA, false},
        {CorpusPath("misc/rgb32rle.tga"), ioTGA, false},
        {CorpusPath("misc/la.tga"), ioTGA, false},
        {CorpusPath("misc/hopper.ppm"), ioPXM, false},
        {CorpusPath("misc/hopper_8bit.pgm"), ioPXM, false},
        {CorpusPath("misc/hopper_1bit.pbm"), ioPXM, false},
        {wbmp, ioWBMP, true},
    };
    std::vector<std::string> files;
    for (const auto& c : cases) files.push_back(c.file);
    const auto pillow = PillowDecode(files);
    TRastrumVect& view = *form->RastrumVect1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        reports.clear();
        dialogs.Answer = QString::fromStdString(c.file);
        form->Button1->click();
        Pump(10);
        EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(view.IO().Aborting());
        EXPECT_EQ(view.IO().Params().FileType, c.type);
        TRSBitmap* picture = view.Bitmap();
        ASSERT_NE(picture, nullptr);
        const TOracleImage ref = c.magick ? MagickDecode(c.file) : pillow.at(c.file);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(CompareToOracle(*picture, ref, true), "");
    }
}

} // namespace
