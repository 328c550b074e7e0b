/*
 * Checks how a selection mask moves pixels between bitmaps, and how masks and bitmaps turn into
 * each other. Most tests fill a source and a destination with known bytes, run one operation
 * through the mask, then compare each pixel with the source where the mask is nonzero and with the
 * old destination elsewhere. One-bit masks must copy exactly, while 8-bit masks blend by their
 * value. Selections are also cut out and pasted back, intersected with gray bitmaps, and used to
 * shade what lies outside them.
 */
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsmask.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fills every byte of the rows with a pattern that differs per pixel.
void Pattern(TRSBitmap& b, uint8_t seed)
{
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) {
            // The cast wraps at 256. Seeds 1 and 100 put bytes 99 apart at the same position, so
            // in formats of whole bytes an uncopied pixel cannot pass for a copied one.
            r[i] = uint8_t(seed + i * 7 + y * 13);
        }
    }
}

std::vector<uint8_t> PixelBytes(TRSBitmap& b, int x, int y)
{
    // Pixels below 8 bits have no byte of their own, so the bit is returned as a single 0 or 1.
    if (b.BitCount() < 8) {
        return {uint8_t(b.PixelsBit(x, y))};
    }
    const uint8_t* p = b.ScanLine(y) + int64_t(x) * (b.BitCount() / 8);
    return std::vector<uint8_t>(p, p + b.BitCount() / 8);
}

TRSMask EllipseMask(int w, int h, int bpp, int value)
{
    TRSMask m;
    m.Allocate(w, h, true, bpp);
    // Radii of a third leave unselected pixels around the ellipse: 20 x 14 gives centre (10,7) and
    // radii 6 and 4, so both outcomes get tested.
    m.FillEllipse(value, w / 2, h / 2, w / 3, h / 3);
    return m;
}

} // namespace

TEST(MaskBitmap, OneBitMaskCopiesSelectedPixelsExactlyInEveryFormat)
{
    for (TRSPixelFormat f : {rs1g, rs8g, rs8p, rs16g, rs24RGB, rs32f, rsCMYK, rsRGB48, rsCIELab, rs32RGB}) {
        TRSBitmap src(20, 14, f), dst(20, 14, f);
        Pattern(src, 1);
        Pattern(dst, 100);
        // Taken before the copy, because unselected pixels are later compared with what the
        // destination held.
        TRSBitmap before(dst);
        if (f == rs8p) {
            // Set in the source only, so finding it in the destination afterwards shows that the
            // copy brings the palette along.
            src.SetPaletteEntry(3, TRGB{1, 2, 3});
        }
        TRSMask m = EllipseMask(20, 14, 1, 1);
        m.CopyThrough(dst, src, false, false, false);
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 20; ++x) {
                const auto expect = m.GetPixel(x, y) ? PixelBytes(src, x, y) : PixelBytes(before, x, y);
                ASSERT_EQ(PixelBytes(dst, x, y), expect) << RSPixelFormatName(f) << " " << x << "," << y;
            }
        }
        if (f == rs8p) {
            EXPECT_EQ(dst.PaletteEntry(3), (TRGB{1, 2, 3}));
        }
    }
}

TEST(MaskBitmap, EightBitMaskMovesTowardTheSource)
{
    struct Pair {
        TRSPixelFormat s, d;
    } pairs[] = {{rs24RGB, rs24RGB}, {rs32RGB, rs32RGB}, {rs24RGB, rs32RGB}, {rs8g, rs8g}, {rs32RGB, rs24RGB}};
    for (auto p : pairs) {
        TRSBitmap src(4, 1, p.s), dst(4, 1, p.d);
        src.Fill(0);
        dst.Fill(0);
        for (int x = 0; x < 4; ++x) {
            if (p.s == rs8g) {
                src.SetPixelsByte(x, 0, 255);
            } else {
                src.SetPixels(x, 0, TRGB{255, 255, 255});
            }
        }
        if (p.d == rs32RGB) {
            for (int x = 0; x < 4; ++x) {
                dst.PixelPtr(0, x)[3] = 9; // the fourth byte stays
            }
        }
        TRSMask m;
        m.Allocate(4, 1, true, 8);
        m.SetPixel(0, 0, 128);
        m.SetPixel(1, 0, 255);
        m.SetPixel(2, 0, 1);
        m.CopyThrough(dst, src, false, false, false);
        // Source and destination are gray in all these pairs, so the green channel alone stands
        // for the colour.
        auto value = [&](int x) { return p.d == rs8g ? dst.PixelsByte(x, 0) : dst.Pixels(x, 0).g; };
        // The expected numbers fit a weight of mask / 256, cut to an integer: 255 * 128 / 256 =
        // 127.5 gives 127, and a mask of 1 gives 0. A mask of 255 would then give only 254, so
        // full selection has to copy outright.
        EXPECT_EQ(value(0), 127) << RSPixelFormatName(p.s) << "->" << RSPixelFormatName(p.d);
        EXPECT_EQ(value(1), 255); // fully selected copies exactly
        EXPECT_EQ(value(2), 0);
        EXPECT_EQ(value(3), 0); // unselected
        if (p.d == rs32RGB) {
            EXPECT_EQ(dst.PixelPtr(0, 0)[3], 9);
        }
    }
    // Wider formats blend too instead of being left alone.
    TRSBitmap s16(1, 1, rs16g), d16(1, 1, rs16g);
    s16.SetPixelsWord(0, 0, 60000);
    d16.SetPixelsWord(0, 0, 0);
    TRSMask m;
    m.Allocate(1, 1, true, 8);
    m.SetPixel(0, 0, 128);
    m.CopyThrough(d16, s16, false, false, false);
    // Same weight as above: 60000 * 128 / 256 = 30000, whereas dividing by 255 would give 30117.
    EXPECT_EQ(d16.PixelsWord(0, 0), 30000);
}

TEST(MaskBitmap, CopySelectionAndPasteThroughGiveBackThePixels)
{
    TRSBitmap src(30, 20, rs24RGB);
    Pattern(src, 5);
    TRSMask m = EllipseMask(30, 20, 1, 1);
    ASSERT_FALSE(m.IsEmpty());
    // A uniform alpha other than 0 and 255 shows in the piece whether alpha was copied (200),
    // cleared (0) or just set to full.
    src.AlphaChannel()->Fill(200);
    TRSBitmap piece;
    RSCopySelection(src, piece, m);
    // X2 and Y2 are the last selected column and row, so the size needs the + 1.
    ASSERT_EQ(piece.Width(), m.X2() - m.X1() + 1);
    ASSERT_EQ(piece.Height(), m.Y2() - m.Y1() + 1);
    ASSERT_NE(piece.ExistingAlphaChannel(), nullptr);
    for (int y = 0; y < piece.Height(); ++y) {
        for (int x = 0; x < piece.Width(); ++x) {
            // The piece starts at the corner of the mask's box, so its (0,0) is mask pixel (X1,
            // Y1).
            const bool sel = m.GetPixel(x + m.X1(), y + m.Y1()) != 0;
            EXPECT_EQ(piece.ExistingAlphaChannel()->PixelsByte(x, y), sel ? 200 : 0) << x << "," << y;
            if (sel) {
                EXPECT_EQ(piece.Pixels(x, y), src.Pixels(x + m.X1(), y + m.Y1()));
            }
        }
    }
    TRSBitmap dst(30, 20, rs24RGB);
    dst.Fill(0);
    // The piece goes back to the place it was cut from; the mask supplies the position as well as
    // the shape.
    RSPasteThrough(piece, dst, m);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            EXPECT_EQ(dst.Pixels(x, y), m.GetPixel(x, y) ? src.Pixels(x, y) : TRGB{}) << x << "," << y;
        }
    }
    ASSERT_NE(dst.ExistingAlphaChannel(), nullptr);
    EXPECT_FALSE(dst.ExistingAlphaChannel()->Full());
    // (15,10) is the centre of the ellipse, so it must carry the source's alpha.
    EXPECT_EQ(dst.ExistingAlphaChannel()->PixelsByte(15, 10), 200);
    // An empty mask does nothing.
    TRSMask empty;
    empty.Allocate(30, 20);
    TRSBitmap untouched;
    RSCopySelection(src, untouched, empty);
    EXPECT_TRUE(untouched.IsEmpty());
}

TEST(MaskBitmap, BitmapsSmallerThanTheMaskAreNotOverrun)
{
    TRSMask m;
    m.Allocate(50, 50, true, 8);
    m.FillRect(255, 0, 0, 50, 50);
    // Only 7 x 8 pixels are common to both bitmaps, which makes (6,7) the last one that can be
    // copied.
    TRSBitmap src(10, 8, rs24RGB), dst(7, 12, rs24RGB);
    Pattern(src, 3);
    dst.Fill(0);
    m.CopyThrough(dst, src, true, false, false);
    EXPECT_EQ(dst.Pixels(6, 7), src.Pixels(6, 7));
    EXPECT_EQ(dst.Pixels(6, 9), TRGB{}); // below the source
    // The source has no alpha channel here, and the copy must not create one in the destination.
    EXPECT_EQ(dst.ExistingAlphaChannel(), nullptr);
}

TEST(MaskBitmap, ConversionsBetweenMasksAndBitmaps)
{
    TRSBitmap white(5, 3, rs24RGB);
    white.Fill(double(clWhite));
    TRSMask m;
    // The bitmap's format decides the mask's depth: 24-bit colour gives 8 bits per pixel, and rs1g
    // further down gives 1.
    RSBitmapToMask(white, m);
    EXPECT_EQ(m.BitsPerPixel(), 8);
    EXPECT_EQ(m.GetPixel(4, 2), 63);
    EXPECT_EQ(m.X2(), 4); // the box is found from the pixels
    EXPECT_FALSE(m.IsEmpty());

    TRSMask one;
    one.Allocate(13, 4, true, 1);
    // Right and bottom are exclusive: this selects columns 2 to 10 and rows 1 to 2, hence the
    // checks at 10 and 11 below.
    one.FillRect(1, 2, 1, 11, 3);
    TRSBitmap b;
    RSMaskToBitmap(b, &one);
    EXPECT_EQ(b.PixelFormat(), rs1g);
    EXPECT_TRUE(b.PixelsBit(10, 2));
    EXPECT_FALSE(b.PixelsBit(11, 2));
    TRSMask back;
    RSBitmapToMask(b, back);
    EXPECT_EQ(back.BitsPerPixel(), 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 13; ++x) {
            EXPECT_EQ(back.GetPixel(x, y) != 0, one.GetPixel(x, y) != 0);
        }
    }
    EXPECT_EQ(back.X1(), 2);
    EXPECT_EQ(back.Y2(), 2);

    TRSMask eight;
    eight.Allocate(3, 2, true, 8);
    eight.SetPixel(1, 1, 77);
    TRSBitmap g;
    RSMaskToBitmap(g, &eight);
    EXPECT_EQ(g.PixelFormat(), rs8g);
    EXPECT_EQ(g.PixelsByte(1, 1), 77);
    TRSBitmap all(3, 3, rs8g);
    // A null mask counts as everything selected, and the bitmap is filled with 255.
    RSMaskToBitmap(all, nullptr);
    EXPECT_EQ(all.PixelsByte(2, 2), 255);
    TRSBitmap cmyk(2, 2, rsCMYK);
    TRSMask unchanged = eight;
    // A CMYK bitmap is not converted. The mask keeps its width of 3 instead of taking the bitmap's
    // 2.
    RSBitmapToMask(cmyk, unchanged);
    EXPECT_EQ(unchanged.Width(), 3);
}

TEST(MaskBitmap, IntersectWithAGrayBitmapAndShadeABitmap)
{
    TRSMask m;
    m.Allocate(6, 6, true, 1);
    m.FillRect(1, 0, 0, 6, 6);
    TRSBitmap g(3, 3, rs8g);
    g.Fill(0);
    g.SetPixelsByte(1, 1, 9);
    // Bitmap pixel (0,0) lies on mask pixel (2,2), so the 3 x 3 bitmap covers 2 to 4 and its one
    // nonzero pixel keeps (3,3).
    m.IntersectWith(g, 2, 2, true);
    EXPECT_EQ(m.GetPixel(3, 3) != 0, true);
    EXPECT_EQ(m.GetPixel(2, 2), 0);
    EXPECT_NE(m.GetPixel(5, 5), 0); // outside the bitmap: kept
    TRSBitmap rgb(3, 3, rs24RGB);
    m.IntersectWith(rgb, 0, 0, true); // not a gray format: nothing
    EXPECT_NE(m.GetPixel(0, 0), 0);

    TRSBitmap pic(6, 6, rs24RGB);
    pic.Fill(0);
    // Relies on the mask left by the first intersection: (2,2) is now outside and turns green,
    // while (3,3) is still selected and stays black.
    m.ShadeOutside(pic, 0, 0, RSRGBToColor(0, 255, 0), 255, 0, 0, 6, 6, 6, 6);
    EXPECT_EQ(pic.Pixels(2, 2), (TRGB{0, 255, 0}));
    EXPECT_EQ(pic.Pixels(3, 3), TRGB{});
}
