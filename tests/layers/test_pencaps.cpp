// The pen's two end caps: each end of an open line gets its own cap.
#include "layers/rscanvas.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// How far past x = 20 (the start) and x = 60 (the end) a 10-pixel line
// along y = 20 reaches, for start and end caps.
struct TReach {
    int Before, After;
};

// A black line of width 10 from (20, 20) to (60, 20) on white.
QImage ThickLine(uint8_t startCap, uint8_t endCap)
{
    QImage img(80, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        TRSCanvas c(img, true, true);
        c.Pen().SetWidth(10);
        c.Pen().SetColor(clBlack);
        c.Pen().SetStartCap(startCap);
        c.Pen().SetEndCap(endCap);
        c.Line(20, 20, 60, 20);
    }
    return img;
}

TReach Reach(uint8_t startCap, uint8_t endCap)
{
    const QImage img = ThickLine(startCap, endCap);
    auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
    TReach r{0, 0};
    while (20 - r.Before - 1 >= 0 && dark(20 - r.Before - 1, 20)) ++r.Before;
    while (60 + r.After < 80 && dark(60 + r.After, 20)) ++r.After;
    return r;
}

} // namespace

TEST(PenCaps, EachEndHasItsOwnCap)
{
    const TReach flat = Reach(rslcFlat, rslcFlat);
    EXPECT_LE(flat.Before, 1);
    EXPECT_LE(flat.After, 1);
    const TReach endSquare = Reach(rslcFlat, rslcSquare);
    EXPECT_LE(endSquare.Before, 1);
    EXPECT_GE(endSquare.After, 4);
    const TReach startRound = Reach(rslcRound, rslcFlat);
    EXPECT_GE(startRound.Before, 4);
    EXPECT_LE(startRound.After, 1);
    const TReach triangle = Reach(rslcTriangle, rslcTriangle);
    EXPECT_GE(triangle.Before, 3);
    EXPECT_GE(triangle.After, 3);
}

TEST(PenCaps, TriangleEndIsPointed)
{
    const QImage img = ThickLine(rslcFlat, rslcTriangle);
    // near its tip the triangle is narrower than the line, a square cap is not
    EXPECT_EQ(qGray(img.pixel(64, 16)), 255);
    EXPECT_LT(qGray(img.pixel(62, 20)), 128);
    EXPECT_LT(qGray(img.pixel(60, 20)), 128); // no seam where the cap meets the line
}
