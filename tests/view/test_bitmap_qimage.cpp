// The bitmap container and the platform image.
#include "view/rsbitmapqimage.h"

#include <QPainter>
#include <gtest/gtest.h>

// Sharing is shown in two ways: the image's first byte has the same address as row 0, and paint
// applied through the image is read back from the bitmap.
TEST(BitmapQImage, WrapSharesTheRows)
{
    TRSBitmap b(5, 3, rs24RGB);
    b.Fill(RSRGBToColor(10, 20, 30));
    // Starts as true so that the later check proves the call writes the flag, not just leaves it
    // alone.
    bool flipped = true;
    QImage im = RSWrapBitmap(b, &flipped);
    ASSERT_FALSE(im.isNull());
    EXPECT_FALSE(flipped);
    // TRGB lists blue first, so a fill of red 10, green 20, blue 30 reads back as {30, 20, 10};
    // BGR888 is the Qt format with that byte order.
    EXPECT_EQ(im.format(), QImage::Format_BGR888);
    EXPECT_EQ(im.constBits(), b.ScanLine(0));
    EXPECT_EQ(im.pixel(4, 2), qRgb(10, 20, 30));
    {
        // The inner scope ends the painter before the bitmap is read. The rectangle is two pixels
        // wide from x = 1, so it covers x = 1 and 2, and x = 3 must keep the fill.
        QPainter p(&im);
        p.fillRect(1, 1, 2, 1, QColor(200, 100, 50));
    }
    EXPECT_EQ(b.Pixels(2, 1), (TRGB{50, 100, 200})); // drawn straight into the bitmap
    EXPECT_EQ(b.Pixels(3, 1), (TRGB{30, 20, 10}));

    TRSBitmap g(3, 2, rs1g);
    g.Fill(0);
    g.SetPixelsBit(2, 1, true);
    QImage m = RSWrapBitmap(g);
    EXPECT_EQ(m.format(), QImage::Format_Mono);
    EXPECT_EQ(m.pixel(2, 1), qRgb(255, 255, 255));
    EXPECT_EQ(m.pixel(1, 1), qRgb(0, 0, 0));

    TRSBitmap file;
    // Has to come before Allocate, because the limit decides where the rows are placed; with 0
    // they go to file storage.
    file.SetMemoryLimit(0);
    file.Allocate(4, 4, rs24RGB);
    EXPECT_TRUE(RSWrapBitmap(file).isNull()); // rows are not in one block
    TRSBitmap lab(2, 2, rsCIELab);
    EXPECT_TRUE(RSWrapBitmap(lab).isNull());

    // A canvas image moves file storage into platform storage first.
    QImage c = RSBitmapCanvasImage(file);
    ASSERT_FALSE(c.isNull());
    EXPECT_EQ(file.Location(), rsTBitmap);
    c.fill(QColor(1, 2, 3));
    EXPECT_EQ(file.Pixels(3, 3), (TRGB{3, 2, 1}));
    EXPECT_TRUE(RSBitmapCanvasImage(lab).isNull());
    // A refused format returns a null image and leaves the bitmap's storage where it was.
    EXPECT_EQ(lab.Location(), rsMemory);
}

TEST(BitmapQImage, ImportRules)
{
    QImage rgb16(2, 1, QImage::Format_RGB16);
    reinterpret_cast<uint16_t*>(rgb16.scanLine(0))[0] = 0xFFFF;
    // Red 3, green 5, blue 7 in 5-6-5 bits become 3 * 8 = 24, 5 * 4 = 20 and 7 * 8 = 56, stored
    // blue first.
    reinterpret_cast<uint16_t*>(rgb16.scanLine(0))[1] = uint16_t((3 << 11) | (5 << 5) | 7);
    TRSBitmap b;
    ASSERT_TRUE(RSAssignQImage(b, rgb16));
    EXPECT_EQ(b.PixelFormat(), rs24RGB);
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{248, 252, 248})); // times 8 and 4, not replicated
    EXPECT_EQ(b.Pixels(1, 0), (TRGB{56, 20, 24}));
    EXPECT_FALSE(b.Full());

    QImage r555(1, 1, QImage::Format_RGB555);
    // Here green has five bits as well, so all three are multiplied by 8: 31 gives 248, 1 gives 8
    // and 2 gives 16.
    reinterpret_cast<uint16_t*>(r555.scanLine(0))[0] = uint16_t((31 << 10) | (1 << 5) | 2);
    ASSERT_TRUE(RSAssignQImage(b, r555));
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{16, 8, 248}));

    // Ten pixels reach into a second byte, so pixel 9 tests the bit order within a byte, which
    // differs between Mono and MonoLSB.
    QImage mono(10, 1, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    mono.setPixel(9, 0, 1);
    ASSERT_TRUE(RSAssignQImage(b, mono));
    EXPECT_EQ(b.PixelFormat(), rs1g);
    EXPECT_TRUE(b.PixelsBit(9, 0));
    EXPECT_FALSE(b.PixelsBit(8, 0));
    QImage lsb = mono.convertToFormat(QImage::Format_MonoLSB);
    ASSERT_TRUE(RSAssignQImage(b, lsb));
    EXPECT_TRUE(b.PixelsBit(9, 0));
    // The bits stay the same and only the colours change. A table other than black and white no
    // longer fits rs1g, so the import switches to a palette format.
    mono.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    ASSERT_TRUE(RSAssignQImage(b, mono));
    EXPECT_EQ(b.PixelFormat(), rs8p);
    EXPECT_EQ(b.Pixels(9, 0), (TRGB{255, 0, 0}));
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 255}));

    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(1, 2, 3, 4));
    argb.setPixel(1, 0, qRgba(5, 6, 7, 255));
    ASSERT_TRUE(RSAssignQImage(b, argb));
    EXPECT_EQ(b.PixelFormat(), rs32RGB);
    EXPECT_EQ(b.Pixels32(0, 0), 0x04010203u);
    // From a pixmap the alpha arrives in a separate channel, whereas the image import above keeps
    // it in the top byte of the 32-bit pixel.
    QPixmap px = QPixmap::fromImage(argb);
    ASSERT_TRUE(RSAssignQPixmap(b, px));
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(b.ExistingAlphaChannel()->PixelsByte(0, 0), 4);

    QImage part(6, 4, QImage::Format_RGB888);
    part.fill(QColor(9, 8, 7));
    part.setPixel(3, 2, qRgb(1, 1, 1));
    // The last two numbers are the inclusive right and bottom edges: 2 to 4 and 1 to 3 give 3 x 3
    // pixels, and source pixel (3, 2) lands at (1, 1).
    ASSERT_TRUE(RSAssignQImageRect(b, part, 2, 1, 4, 3));
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Pixels(1, 1), (TRGB{1, 1, 1}));
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{7, 8, 9}));
}

TEST(BitmapQImage, ExportRulesAndRefusals)
{
    TRSBitmap p(2, 1, rs8p);
    p.SetPaletteEntry(3, TRGB{30, 20, 10});
    p.SetPixelsByte(1, 0, 3);
    QImage im = RSBitmapToQImage(p);
    EXPECT_EQ(im.format(), QImage::Format_Indexed8);
    EXPECT_EQ(im.pixel(1, 0), qRgb(10, 20, 30));
    TRSBitmap w(1, 1, rs16g);
    // Only the high byte survives: 0xAB12 becomes 0xAB.
    w.SetPixelsWord(0, 0, 0xAB12);
    EXPECT_EQ(RSBitmapToQImage(w).pixel(0, 0), qRgb(0xAB, 0xAB, 0xAB));
    TRSBitmap f(1, 1, rs32f);
    // 0.5 * 255 is 127.5, and the fraction is dropped.
    f.SetPixelsFloat(0, 0, 0.5f);
    EXPECT_EQ(RSBitmapToQImage(f).pixel(0, 0), qRgb(127, 127, 127));
    const std::pair<TRSPixelFormat, const char*> refused[] = {{rsCMYK, "CMYK to TBitmap not supported"},
        {rsRGB48, "RGB48 to TBitmap not supported"}, {rsCIELab, "CIELab to TBitmap not supported"}};
    for (auto [fmt, text] : refused) {
        TRSBitmap b(1, 1, fmt);
        try {
            RSBitmapToQImage(b);
            // Reached only if the export did not throw.
            ADD_FAILURE() << text;
        } catch (const ERSException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(BitmapQImage, AttachTakesTheRows)
{
    QImage im(7, 3, QImage::Format_RGB32);
    im.fill(QColor(1, 2, 3));
    {
        // The bitmap is destroyed before the image is read again, which shows that it borrows the
        // rows and does not free them.
        TRSBitmap b;
        ASSERT_TRUE(RSAttachQImage(b, im));
        EXPECT_EQ(b.Location(), rsTBitmap);
        EXPECT_EQ(b.PixelFormat(), rs32RGB);
        EXPECT_EQ(b.Pixels(6, 2), (TRGB{3, 2, 1}));
        b.SetPixels(0, 0, TRGB{30, 20, 10});
    }
    EXPECT_EQ(im.pixel(0, 0) & 0xFFFFFF, qRgb(10, 20, 30) & 0xFFFFFF); // the image's rows, still there
    QImage odd(3, 3, QImage::Format_RGB444);
    TRSBitmap c;
    // A format without a matching bitmap layout is refused, not converted, since attaching has to
    // use the rows as they are.
    EXPECT_FALSE(RSAttachQImage(c, odd));
}

// A 1-bit mask inverts the canvas under its selected pixels, at 1:1 and
// stretched from a part of the mask; 8-bit and empty masks draw nothing.
TEST(BitmapQImage, MaskDrawnInvertedFlipsTheSelectedPixels)
{
    TRSMask mask;
    mask.Allocate(9, 7, true, 1);
    mask.FillPolygons(1, nullptr, {{1, 1}, {7, 2}, {3, 6}});
    // With an empty mask the comparisons below would pass without anything being drawn.
    ASSERT_FALSE(mask.IsEmpty());
    auto canvas = [] {
        QImage im(24, 20, QImage::Format_RGB32);
        // Each position gets its own colour, with every channel within 0 to 255, so a result
        // shifted by a pixel cannot pass.
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) im.setPixel(x, y, qRgb(10 * x, 12 * y, 200 - 5 * x));
        return im;
    };
    const QImage before = canvas();
    auto check = [&](const QImage& im, auto selectedAt) {
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                // Inverting flips all 24 colour bits: at (3, 2) the canvas holds 30, 24, 185,
                // which becomes 225, 231, 70. The top byte is masked off because RGB32 does not
                // use it.
                const QRgb want = selectedAt(x, y) ? (before.pixel(x, y) ^ 0xFFFFFF) : before.pixel(x, y);
                ASSERT_EQ(im.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF) << x << "," << y;
            }
    };

    QImage full = canvas();
    {
        QPainter p(&full);
        RSMaskDrawInverted(mask, p, QRect(3, 2, 9, 7), QRect(0, 0, 9, 7));
    }
    check(full, [&](int x, int y) { return x >= 3 && x < 12 && y >= 2 && y < 9 && mask.GetPixel(x - 3, y - 2) != 0; });

    // The mask part (2, 1)-(5, 4) at twice its size, at (10, 10).
    QImage zoomed = canvas();
    {
        QPainter p(&zoomed);
        RSMaskDrawInverted(mask, p, QRect(10, 10, 8, 8), QRect(2, 1, 4, 4));
    }
    // Each mask pixel covers a 2 x 2 block: canvas columns 12 and 13 both map to mask column 3, by
    // whole-number division.
    check(zoomed, [&](int x, int y) {
        return x >= 10 && x < 18 && y >= 10 && y < 18 && mask.GetPixel(2 + (x - 10) / 2, 1 + (y - 10) / 2) != 0;
    });

    TRSMask soft;
    soft.Allocate(9, 7, true, 8);
    // Fully selected, so drawing this mask at all would change the canvas.
    soft.FillRect(255, 0, 0, 9, 7);
    TRSMask empty;
    empty.Allocate(9, 7, true, 1);
    QImage untouched = canvas();
    {
        QPainter p(&untouched);
        RSMaskDrawInverted(soft, p, QRect(0, 0, 9, 7), QRect(0, 0, 9, 7));
        RSMaskDrawInverted(empty, p, QRect(0, 0, 9, 7), QRect(0, 0, 9, 7));
    }
    check(untouched, [](int, int) { return false; });
}
