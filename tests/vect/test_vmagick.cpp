// The plain (not antialiased) drawing of the geometric kinds against
// ImageMagick drawing the same shapes with -draw on the same picture.
#include "helper_vect.h"

#include <gtest/gtest.h>

#include "support/oracle.h"

namespace {

struct TShape {
    const char* Name;
    std::function<void(TRastrumVect&)> Make; // the object, at bitmap pixels
    std::string Draw; // the same for convert
    // Zero demands a pixel-exact match, as the three boxes do. Sloped and curved shapes get a
    // budget, since two rasterisers may round a tie differently.
    int MaxDiff; // edge pixels that may be rounded the other way
};

TRGB RefAt(const TOracleImage& ref, int x, int y)
{
    // Rows lie one after another at four bytes a pixel: with width 64, pixel (2, 1) starts at (64
    // + 2) * 4 = 264. The fourth byte, alpha, is left out of the comparison.
    const uint8_t* p = &ref.rgba[(size_t(y) * ref.width + x) * 4];
    return Rgb(p[0], p[1], p[2]);
}

// Pixels where the two pictures differ; every difference must be an edge
// rounded the other way: each side's colour is next door in the other picture.
int Differences(TRSBitmap& b, const TOracleImage& ref)
{
    // Takes the pixel reader as a parameter so that one search serves both pictures.
    auto nearby = [&](auto at, int x, int y, TRGB c) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                // The range tests must come before at(), because RefAt indexes its buffer
                // unchecked. At corner (0, 0) just four of the nine positions are read.
                if (xx >= 0 && yy >= 0 && xx < ref.width && yy < ref.height && at(xx, yy) == c) return true;
            }
        return false;
    };
    auto ours = [&](int x, int y) { return b.Pixels(x, y); };
    auto theirs = [&](int x, int y) { return RefAt(ref, x, y); };
    int n = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            if (ours(x, y) == theirs(x, y)) continue;
            ++n;
            // Both directions are needed: a stray black dot of ours on white fails here, while the
            // check below passes because white surrounds it.
            EXPECT_TRUE(nearby(theirs, x, y, ours(x, y))) << x << "," << y;
            EXPECT_TRUE(nearby(ours, x, y, theirs(x, y))) << x << "," << y;
        }
    return n;
}

} // namespace

TEST(VectMagick, PlainShapesAgreeWithImageMagick)
{
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
    const std::string dir = TestDir("vect_magick");
    // Boxes are given by corners but convert wants centre and radii: 8,6 to 56,42 gives centre
    // (8+56)/2, (6+42)/2 = 32,24 and radii 24,18.
    const TShape shapes[] = {
        {"outlined box", [](TRastrumVect& v) { AddObject(v, okBox, 10, 8, 50, 30, clBlack, clWhite, bsClear); },
            "-fill none -stroke black -draw 'rectangle 10,8 50,30'", 0},
        {"filled box",
            [](TRastrumVect& v) { AddObject(v, okBox, 5, 12, 40, 44, clBlack, RSRGBToColor(255, 0, 0), bsSolid); },
            "-fill red -stroke black -draw 'rectangle 5,12 40,44'", 0},
        {"filled box without pen",
            [](TRastrumVect& v) {
                v.SetObjPenStyle(
                    AddObject(v, okBox, 20, 3, 60, 25, clBlack, RSRGBToColor(0, 0, 255), bsSolid), psClear);
            },
            "-fill blue -stroke none -draw 'rectangle 20,3 60,25'", 0},
        {"horizontal and vertical lines",
            [](TRastrumVect& v) {
                AddObject(v, okLine, 4, 10, 60, 10);
                AddObject(v, okLine, 30, 2, 30, 45);
            },
            "-stroke black -draw 'line 4,10 60,10' -draw 'line 30,2 30,45'", 2},
        {"slanted line", [](TRastrumVect& v) { AddObject(v, okLine, 5, 5, 58, 40); },
            "-stroke black -draw 'line 5,5 58,40'", 40},
        {"ellipse",
            [](TRastrumVect& v) { AddObject(v, okEllipse, 8, 6, 56, 42, clBlack, RSRGBToColor(0, 255, 0), bsSolid); },
            "-fill lime -stroke black -draw 'ellipse 32,24 24,18 0,360'", 60},
        {"arc, clockwise from its start angle",
            [](TRastrumVect& v) { v.SetObjArcEnd(AddObject(v, okArc, 8, 6, 56, 42), 3.14159265358979 / 2); },
            "-fill none -stroke black -draw 'ellipse 32,24 24,18 0,90'", 30},
        {"closed polyline",
            [](TRastrumVect& v) {
                // The rectangle is exactly the bounding box of the three vertices (x 10 to 55, y 5
                // to 45), so fitting the points to it leaves them in place.
                const int32_t h = AddObject(v, okPolyline, 10, 5, 55, 45, clBlack, RSRGBToColor(255, 255, 0), bsSolid);
                v.SetObjPolyClosed(h, true);
                for (auto [x, y] : {std::pair{10, 5}, {55, 20}, {30, 45}}) v.AddObjPolyPoint(h, x, y);
            },
            "-fill yellow -stroke black -draw 'polygon 10,5 55,20 30,45'", 100},
    };
    for (const TShape& s : shapes) {
        SCOPED_TRACE(s.Name);
        TRastrumVect v;
        // Smoothing is off here and, through +antialias, in convert; blended edge colours would
        // find no equal neighbour in Differences.
        v.SetObjAntialias(false);
        s.Make(v);
        TRSBitmap pic;
        // Must match the -size given to convert, because Differences reads this picture over the
        // reference's dimensions.
        pic.AllocateAndFill(64, 48, clWhite, 255);
        v.DrawObjectsToBitmap(pic, false);
        // The loop variable has to stay a reference into the array: its address minus the array
        // start is the index, giving 0.png to 7.png.
        const std::string file = dir + "/" + std::to_string(&s - shapes) + ".png";
        const TRunResult r =
            RunCommand("convert -size 64x48 xc:white +antialias -strokewidth 1 " + s.Draw + " " + ShellQuote(file));
        ASSERT_TRUE(r.Ok());
        const TOracleImage ref = MagickDecode(file);
        ASSERT_TRUE(ref.ok);
        ASSERT_EQ(ref.width, 64);
        EXPECT_LE(Differences(pic, ref), s.MaxDiff);
    }
}
