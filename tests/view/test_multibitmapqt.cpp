// Platform images into a multi-image container.
#include "view/rsmultibitmapqt.h"

#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

TEST(MultiBitmapQt, PlatformImagesBecomeImages)
{
    TRSMultiBitmap mb;
    QImage argb(6, 4, QImage::Format_ARGB32);
    argb.fill(qRgba(10, 20, 30, 128));
    // Nine pixels take two bytes a row at one bit each, so reading bit 8 below tests the step into
    // the second byte.
    QImage mono(9, 2, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(1);
    EXPECT_EQ(RSAppendQImage(mb, argb), 0);
    // Inserting at 0 pushes the ARGB image from index 0 to 1, so the checks below find the mono
    // image first.
    RSInsertQImage(mb, 0, mono);
    ASSERT_EQ(mb.Count(), 2);
    TRSBitmap b;
    mb.CopyToBitmap(0, b);
    EXPECT_EQ(b.PixelFormat(), rs1g);
    EXPECT_EQ(b.Width(), 9);
    EXPECT_TRUE(b.PixelsBit(8, 1));
    mb.CopyToBitmap(1, b);
    EXPECT_EQ(b.PixelFormat(), rs32RGB);
    EXPECT_EQ(b.Pixels(5, 3).g, 20);
    EXPECT_EQ(b.ScanLine(0)[3], 128); // the fourth byte carries the alpha
    // A null image leaves a blank entry.
    RSInsertQImage(mb, 99, QImage());
    // Index 99 lies beyond the two entries, and the new one lands at the end, as index 2.
    EXPECT_EQ(mb.Count(), 3);
    EXPECT_FALSE(mb.ImageInfo(2).Record);
}

TEST(MultiBitmapQt, AnImageListReplacesTheContent)
{
    TRSMultiBitmap mb;
    mb.AppendImage(3, 3, rs8g);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    RSAssignQIcons(mb, {QIcon(red), QIcon(blue)}, QSize(8, 8));
    // Two, not three: the grey 3 x 3 image added first is gone.
    ASSERT_EQ(mb.Count(), 2);
    EXPECT_EQ(mb.ImageWidth(1), 8);
    TRSBitmap b;
    mb.CopyToBitmap(1, b);
    EXPECT_EQ(b.Pixels(4, 4).b, 255);
    EXPECT_EQ(b.Pixels(4, 4).r, 0);
    // An empty list still replaces, leaving no entries.
    RSAssignQImages(mb, {});
    EXPECT_EQ(mb.Count(), 0);
}
