// The print path on a QImage and a QPdfWriter: what is drawn, strips, gamma,
// and the caller's bitmap left unchanged.
#include "layers/rsrendercanvas.h"

#include "core/base/rslog.h"
#include "core/render/rsbitmapresample.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Takes red first, while TRGB is filled blue first; the casts keep the low eight bits.
TRGB RGB(int r, int g, int b)
{
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// Red grows with x, green with y and blue with both, wrapping at 256, so a shifted, mirrored or
// channel-swapped drawing shows up: pixel (1, 0) is (23, 0, 0), pixel (0, 1) is (0, 41, 0).
TRSBitmap Picture(int w, int h)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixels(x, y, RGB((x * 23) % 256, (y * 41) % 256, (x * y) % 256));
    return b;
}

QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    return img;
}

// Counts lines holding the text, not occurrences. A file that cannot be opened gives 0, so a check
// for 0 proves something only beside one that finds a line.
int CountLines(const std::string& path, const std::string& text)
{
    std::ifstream f(path);
    std::string line;
    int n = 0;
    while (std::getline(f, line))
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

} // namespace

TEST(RenderCanvas, SameSizeDrawsTheBitmapAsOneDIB)
{
    QTemporaryDir dir;
    const std::string log = (dir.path() + "/log.txt").toStdString();
    RSSetDebugLogFileName(log);
    TRSBitmap b = Picture(20, 10);
    QImage img = Canvas(30, 20);
    {
        // The painter has to end before the image is read below, hence the inner block.
        QPainter p(&img);
        RSRenderToCanvas(b, p, 5, 4, 20, 10, rfNone, 1.0);
    }
    RSSetDebugLogFileName("");
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const QRgb c = img.pixel(5 + x, 4 + y);
            const TRGB want = b.Pixels(x, y);
            ASSERT_EQ(qRed(c), want.r);
            ASSERT_EQ(qGreen(c), want.g);
            ASSERT_EQ(qBlue(c), want.b);
        }
    EXPECT_EQ(qRed(img.pixel(0, 0)), 0);
    EXPECT_EQ(CountLines(log, "TRSBitmap.RenderToCanvas: calling _DIBDrawTo"), 1);
    EXPECT_EQ(CountLines(log, "PrintPict"), 0);
}

TEST(RenderCanvas, ResampledPrintGoesThroughStrips)
{
    QTemporaryDir dir;
    const std::string log = (dir.path() + "/log.txt").toStdString();
    RSSetDebugLogFileName(log);
    TRSBitmap b = Picture(40, 30);
    // A row takes 60 * 3 = 180 bytes and seven rows 1260; the limit is four times that, 5040.
    b.SetMemoryLimit(4 * 60 * 3 * 7); // 7 rows of 60 pixels per strip
    QImage img = Canvas(60, 45);
    {
        QPainter p(&img);
        RSRenderToCanvas(b, p, 0, 0, 60, 45, rfTriangle, 1.0);
    }
    RSSetDebugLogFileName("");
    EXPECT_EQ(CountLines(log, "TRSBitmap.RenderToCanvas: stripHeight=7"), 1);
    // Six strips of 7 cover 42 rows, the seventh takes the last 3.
    EXPECT_EQ(CountLines(log, "TRSBitmap.RenderToCanvas: PrintPict y="), 7); // 45 rows in strips of 7
    EXPECT_EQ(CountLines(log, "PrintPict: calling GlobalFree"), 7);
    // The reference is resampled in one piece, so exact equality shows that the strip borders
    // leave no seam.
    TRSBitmap want(60, 45, rs24RGB);
    ASSERT_TRUE(_ResampleEx(b, want, rfTriangle));
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 60; ++x) {
            const QRgb c = img.pixel(x, y);
            ASSERT_EQ(qRed(c), want.Pixels(x, y).r) << x << "," << y;
            ASSERT_EQ(qBlue(c), want.Pixels(x, y).b) << x << "," << y;
        }
}

TEST(RenderCanvas, PrintingLeavesTheBitmapUnchanged)
{
    TRSBitmap b(4, 1, rs24RGB);
    for (int x = 0; x < 4; ++x) b.SetPixels(x, 0, RGB(200, 0, 0));
    TRSBitmap* a = b.AlphaChannel();
    a->SetPixelsByte(0, 0, 0);
    a->SetPixelsByte(1, 0, 128);
    a->SetFull(false);
    // Copied after the alpha edits, so colours and alpha can both be compared.
    const TRSBitmap before(b);
    QImage img = Canvas(4, 1);
    {
        QPainter p(&img);
        RSRenderToCanvas(b, p, 0, 0, 4, 1, rfNone, 1.0, clWhite);
    }
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(b.Pixels(x, 0), before.Pixels(x, 0));
        EXPECT_EQ(b.AlphaChannel()->PixelsByte(x, 0), before.ExistingAlphaChannel()->PixelsByte(x, 0));
    }
    // the print shows the blend over white
    EXPECT_EQ(qRed(img.pixel(0, 0)), 255);
    EXPECT_EQ(qGreen(img.pixel(0, 0)), 255);
    EXPECT_EQ(qRed(img.pixel(3, 0)), 200);
    EXPECT_EQ(qGreen(img.pixel(3, 0)), 0);
    // Alpha 128 mixes the picture's green 0 about half with white's 255, giving roughly 127.
    EXPECT_GT(qGreen(img.pixel(1, 0)), 100);
}

TEST(RenderCanvas, GammaAppliesOnlyForPositiveValuesOtherThanOne)
{
    TRSBitmap b(1, 1, rs24RGB);
    b.SetPixels(0, 0, RGB(128, 128, 128));
    const auto t = RSGammaTable(2.0);
    // Only 2.0 may change the grey. Each value runs through the unscaled draw and, at 3 x 3, the
    // resampled one; a one-colour picture stays 128 under resampling, so a change can come only
    // from gamma.
    for (double g : {1.0, 0.0, -2.0, 2.0})
        for (TResampleFilter f : {rfNone, rfTriangle}) {
            QImage img = Canvas(3, 3);
            {
                QPainter p(&img);
                RSRenderToCanvas(b, p, 0, 0, f == rfNone ? 1 : 3, f == rfNone ? 1 : 3, f, g);
            }
            EXPECT_EQ(qRed(img.pixel(0, 0)), g == 2.0 ? t[128] : 128) << g << " " << int(f);
        }
}

TEST(RenderCanvas, FitKeepsTheAspectRatioAndPdfGetsAPage)
{
    TRSBitmap b = Picture(40, 20);
    QImage img = Canvas(100, 100);
    {
        QPainter p(&img);
        // 40 x 20 fits at the smaller factor, min(100 / 40, 100 / 20) = 2.5, giving 100 x 50 from
        // the top left corner.
        RSRenderToCanvas(b, p, 0, 0, 100, 100, rfBilinear, 1.0, clWhite, true);
    }
    EXPECT_NE(img.pixel(99, 49), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(50, 60), qRgb(0, 0, 0)); // below the fitted 100 x 50
    QTemporaryDir dir;
    const QString pdf = dir.path() + "/print.pdf";
    {
        // Declared before the painter and thus destroyed after it, so the PDF is complete on disk
        // before it is opened below.
        QPdfWriter writer(pdf);
        QPainter p(&writer);
        RSRenderToCanvas(b, p, 100, 100, 800, 400, rfLanczos3, 1.8);
    }
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_GT(bytes.size(), 1000);
}
