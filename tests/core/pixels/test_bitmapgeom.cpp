// Flips and turns of TRSBitmap: the exact ones against Pillow's transposes and
// across every pixel format, file storage, and the resampled turns.
#include "core/pixels/rsbitmap.h"
#include "support/oracle.h"
#include "support/randombitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pixel's bytes (its bit for rs1g) as a string, for comparisons that
// hold in every format.
std::string PixelBytes(TRSBitmap& b, int32_t x, int32_t y)
{
    const uint8_t* row = b.ScanLine(y);
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    if (b.BitCount() == 1) return std::string(1, char('0' + ((row[x >> 3] >> (7 - (x & 7))) & 1)));
    const int32_t n = b.BitCount() / 8;
    // The offset is computed in 64 bits, so a wide row cannot overflow it.
    return std::string(reinterpret_cast<const char*>(row) + int64_t(x) * n, size_t(n));
}

// A picture without an alpha plane counts as opaque, so it compares equal to one whose plane is
// 255 throughout.
uint8_t AlphaAt(TRSBitmap& b, int32_t x, int32_t y)
{
    return b.ExistingAlphaChannel() ? b.ExistingAlphaChannel()->PixelsByte(x, y) : 255;
}

// "" when dst(x, y) holds src(map(x, y)) everywhere, alpha included.
template <class Map>
std::string Mapped(TRSBitmap& src, TRSBitmap& dst, Map map)
{
    // Walks the destination and asks map for the source position, so a destination pixel left
    // unset is found as well. It stops at the first difference and names its place.
    for (int32_t y = 0; y < dst.Height(); ++y) {
        for (int32_t x = 0; x < dst.Width(); ++x) {
            auto [sx, sy] = map(x, y);
            if (PixelBytes(dst, x, y) != PixelBytes(src, sx, sy) || AlphaAt(dst, x, y) != AlphaAt(src, sx, sy))
                return "at " + std::to_string(x) + "," + std::to_string(y);
        }
    }
    return "";
}

// Four bytes a pixel, top row first and no padding, which is the layout Image.frombytes and
// tobytes use on the Python side.
std::vector<uint8_t> RGBA(TRSBitmap& b)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y) {
        for (int32_t x = 0; x < b.Width(); ++x) {
            const TRGB c = b.Pixels(x, y);
            out.insert(out.end(), {c.r, c.g, c.b, AlphaAt(b, x, y)});
        }
    }
    return out;
}

} // namespace

// Every format, with and without alpha, at a width that leaves row padding
// and spare bits: each exact operation moves every pixel where it belongs.
TEST(BitmapGeom, ExactFlipsAndTurnsMoveEveryPixelInEveryFormat)
{
    for (int f = rs1g; f < RSPixelFormatCount; ++f) {
        for (bool alpha : {false, true}) {
            // A width of 13 takes two bytes in rs1g with three bits to spare, so a flip that
            // mirrored whole bytes would put pixels in the wrong place.
            const TRSBitmap src = RandomBitmap(13, 6, TRSPixelFormat(f), alpha, uint32_t(f * 2 + alpha));
            const int32_t w = 13, h = 6;
            const std::string what = std::string(RSPixelFormatName(TRSPixelFormat(f))) + (alpha ? " alpha" : "");
            // op changes the bitmap, w and h are the size expected afterwards, and from gives the
            // source of a destination pixel. For a turn of 90, destination (0, 0) comes from (12,
            // 0): the top right corner moves to the top left, which is counter-clockwise. 630 is
            // 360 + 270, so it must match -90.
            struct Case {
                const char* name;
                std::function<void(TRSBitmap&)> op;
                int32_t w, h;
                std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)> from;
            } cases[] = {
                {"flip horizontal", [](TRSBitmap& b) { b.Flip(TRSBitmap::fdHorizontal); }, w, h,
                    [&](int32_t x, int32_t y) { return std::make_pair(w - 1 - x, y); }},
                {"flip vertical", [](TRSBitmap& b) { b.Flip(TRSBitmap::fdVertical); }, w, h,
                    [&](int32_t x, int32_t y) { return std::make_pair(x, h - 1 - y); }},
                {"turn 90", [](TRSBitmap& b) { ASSERT_TRUE(b.Rotate(90)); }, h, w,
                    [&](int32_t x, int32_t y) { return std::make_pair(w - 1 - y, x); }},
                {"turn -90", [](TRSBitmap& b) { ASSERT_TRUE(b.Rotate(-90)); }, h, w,
                    [&](int32_t x, int32_t y) { return std::make_pair(y, h - 1 - x); }},
                {"turn 180", [](TRSBitmap& b) { ASSERT_TRUE(b.Rotate(180)); }, w, h,
                    [&](int32_t x, int32_t y) { return std::make_pair(w - 1 - x, h - 1 - y); }},
                {"turn 630", [](TRSBitmap& b) { ASSERT_TRUE(b.Rotate(630)); }, h, w,
                    [&](int32_t x, int32_t y) { return std::make_pair(y, h - 1 - x); }},
                {"turn 360", [](TRSBitmap& b) { ASSERT_TRUE(b.Rotate(360)); }, w, h,
                    [&](int32_t x, int32_t y) { return std::make_pair(x, y); }},
            };
            for (const Case& c : cases) {
                // src is const, but Mapped needs bitmaps it can call non-const methods on, so a
                // second copy serves as the reference.
                TRSBitmap a(src), b(src);
                c.op(b);
                ASSERT_EQ(b.Width(), c.w) << what << " " << c.name;
                ASSERT_EQ(b.Height(), c.h) << what << " " << c.name;
                EXPECT_EQ(b.PixelFormat(), f);
                // Compares presence only: an operation must neither add an alpha plane nor drop
                // one.
                EXPECT_EQ(!b.ExistingAlphaChannel(), !alpha);
                // The indices are moved as they are, so the whole palette has to survive the
                // operation.
                if (f == rs8p) {
                    EXPECT_EQ(b.Palette().size(), 256u);
                }
                EXPECT_EQ(Mapped(a, b, c.from), "") << what << " " << c.name;
            }
        }
    }
}

// The direction of the turns and flips is Pillow's: ROTATE_90 turns counter-clockwise.
TEST(BitmapGeom, ExactOperationsAgreeWithPillow)
{
    // The size is repeated as (7, 4) in the script and must be changed in both places. Unequal
    // sides make a turn visible in the size.
    TRSBitmap src = RandomBitmap(7, 4, rs24RGB, true, 1);
    const std::string dir = TestDir("bitmapgeom");
    WriteFileBytes(dir + "/in.rgba", RGBA(src));
    const std::string out = RunPythonScript(R"PY(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.frombytes("RGBA", (7, 4), open(d + "/in.rgba", "rb").read())
for name, op in (("fh", Image.FLIP_LEFT_RIGHT), ("fv", Image.FLIP_TOP_BOTTOM), ("r90", Image.ROTATE_90),
                 ("r180", Image.ROTATE_180), ("r270", Image.ROTATE_270)):
    t = im.transpose(op)
    open(d + "/" + name + ".rgba", "wb").write(t.tobytes())
    print(name, t.size[0], t.size[1])
)PY",
        {dir});
    // Checked before the files are read: it shows that the script got through all five operations,
    // and that quarter turns swap width and height.
    ASSERT_EQ(out, "fh 7 4\nfv 7 4\nr90 4 7\nr180 7 4\nr270 4 7\n");
    // The names are also the names of the files the script wrote.
    struct Case {
        const char* name;
        std::function<void(TRSBitmap&)> op;
    } cases[] = {
        {"fh", [](TRSBitmap& b) { b.Flip(TRSBitmap::fdHorizontal); }},
        {"fv", [](TRSBitmap& b) { b.Flip(TRSBitmap::fdVertical); }},
        {"r90", [](TRSBitmap& b) { b.Rotate(90); }},
        {"r180", [](TRSBitmap& b) { b.Rotate(180); }},
        {"r270", [](TRSBitmap& b) { b.Rotate(270); }},
    };
    for (const Case& c : cases) {
        TRSBitmap b(src);
        c.op(b);
        EXPECT_EQ(RGBA(b), ReadFileBytes(dir + "/" + c.name + ".rgba")) << c.name;
    }
}

// A picture over the memory limit lives in the temporary file; the band-wise
// turn into file storage gives the same pixels as in memory.
TEST(BitmapGeom, FileStoredPicturesTurnAndFlipLikeMemoryOnes)
{
    // One bit, three bytes and six bytes a pixel, so the turn into file storage is tried with bit
    // packing and with two pixel sizes.
    for (TRSPixelFormat f : {rs1g, rs24RGB, rsRGB48}) {
        TRSBitmap mem = RandomBitmap(300, 200, f, true, 7);
        TRSBitmap file;
        // Set before Assign, so that the copy is allocated in the file. Even rs1g needs 200 rows
        // of at least 38 bytes, well over 1000.
        file.SetMemoryLimit(1000);
        file.Assign(mem);
        ASSERT_EQ(file.Location(), rsFile);
        for (double angle : {90.0, 270.0, 180.0}) {
            TRSBitmap m(mem), d;
            // The limit is set on this bitmap as well, again before it receives its pixels, so
            // that the turn starts from file storage.
            d.SetMemoryLimit(1000);
            d.Assign(file);
            ASSERT_TRUE(m.Rotate(angle));
            ASSERT_TRUE(d.Rotate(angle));
            // The map returns its own arguments, so this compares the two pictures pixel by pixel.
            EXPECT_EQ(Mapped(m, d, [](int32_t x, int32_t y) { return std::make_pair(x, y); }), "")
                << RSPixelFormatName(f) << " " << angle;
            // Flips the pictures already turned, so the storage the turn left behind is used once
            // more.
            d.Flip(TRSBitmap::fdVertical);
            m.Flip(TRSBitmap::fdVertical);
            EXPECT_EQ(Mapped(m, d, [](int32_t x, int32_t y) { return std::make_pair(x, y); }), "");
        }
    }
}

// Nearest sampling agrees with Pillow's rotate(expand=True), which turns
// counter-clockwise about the centre onto the bounding canvas, corners transparent.
TEST(BitmapGeom, ANearestTurnAgreesWithPillow)
{
    TRSBitmap src = RandomBitmap(21, 13, rs24RGB, false, 3);
    const std::string dir = TestDir("bitmapgeom-turn");
    WriteFileBytes(dir + "/in.rgba", RGBA(src));
    // None is a multiple of 90, so these turns go through resampling and not through the exact
    // moves.
    for (double angle : {10.0, 45.0, 135.0}) {
        const std::string out = RunPythonScript(R"PY(
import sys
from PIL import Image
d, a = sys.argv[1], float(sys.argv[2])
im = Image.frombytes("RGBA", (21, 13), open(d + "/in.rgba", "rb").read())
t = im.rotate(a, resample=Image.NEAREST, expand=True)
open(d + "/out.rgba", "wb").write(t.tobytes())
print(t.size[0], t.size[1])
)PY",
            {dir, std::to_string(angle)});
        TRSBitmap b(src);
        // Quality 0 is nearest sampling. clNone leaves the corners transparent, as Pillow does
        // when no fill colour is given.
        ASSERT_TRUE(b.Rotate(angle, 0, clNone));
        // Compared first, because a canvas one pixel larger would shift all the pixels that
        // follow.
        ASSERT_EQ(std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n", out) << angle;
        const std::vector<uint8_t> ours = RGBA(b), theirs = ReadFileBytes(dir + "/out.rgba");
        ASSERT_EQ(ours.size(), theirs.size());
        size_t differ = 0;
        // Compares the four bytes of a pixel together, so the count is of pixels and not of
        // channels.
        for (size_t i = 0; i < ours.size(); i += 4) differ += std::memcmp(&ours[i], &theirs[i], 4) != 0;
        EXPECT_EQ(differ, 0u) << angle;
    }
}

TEST(BitmapGeom, AResampledTurnFillsTheCornersAndKeepsTheInside)
{
    // A uniform picture: the inside keeps its colour under every filter, the
    // corners get the background, and clNone makes them transparent.
    for (uint8_t quality : {0, 1, 3}) {
        TRSBitmap b(40, 20, rs24RGB);
        b.Fill(double(RSRGBToColor(200, 100, 50)));
        ASSERT_TRUE(b.Rotate(30, quality, RSRGBToColor(0, 0, 255)));
        // The bounding box of the turned picture, rounded up: 34.64 + 10 gives 45 wide, and 20 +
        // 17.32 gives 38 high.
        EXPECT_EQ(b.Width(), int32_t(std::ceil(40 * std::cos(M_PI / 6) + 20 * 0.5)));
        EXPECT_EQ(b.Height(), int32_t(std::ceil(40 * 0.5 + 20 * std::cos(M_PI / 6))));
        // An opaque background covers the corners, so no alpha plane is needed.
        EXPECT_FALSE(b.ExistingAlphaChannel());
        const TRGB mid = b.Pixels(b.Width() / 2, b.Height() / 2), corner = b.Pixels(0, 0);
        EXPECT_EQ(mid.r, 200);
        EXPECT_EQ(mid.g, 100);
        EXPECT_EQ(mid.b, 50);
        EXPECT_EQ(corner.b, 255);
        EXPECT_EQ(corner.r, 0);

        TRSBitmap t(40, 20, rs24RGB);
        t.Fill(double(RSRGBToColor(200, 100, 50)));
        // The negative angle covers the other direction, and clNone must add the alpha plane that
        // the picture did not have.
        ASSERT_TRUE(t.Rotate(-45, quality, clNone));
        ASSERT_TRUE(t.ExistingAlphaChannel());
        EXPECT_EQ(AlphaAt(t, 0, 0), 0);
        EXPECT_EQ(AlphaAt(t, t.Width() / 2, t.Height() / 2), 255);
        // Transparent corners do not darken the edge colours.
        for (int32_t x = 0; x < t.Width(); ++x) {
            // The first pixel in the middle row with any alpha lies on the edge and may be partly
            // transparent. Its red must still be 200; mixing in the colour of the empty corner
            // would lower it.
            if (AlphaAt(t, x, t.Height() / 2) > 0) {
                EXPECT_EQ(t.Pixels(x, t.Height() / 2).r, 200) << int(quality);
                break;
            }
        }
    }
}

TEST(BitmapGeom, AResampledTurnGoesCounterClockwiseInEveryFormat)
{
    // A bright block right of the centre ends above it after a turn of 60.
    for (int f = rs1g; f < RSPixelFormatCount; ++f) {
        TRSBitmap b(31, 31, TRSPixelFormat(f));
        // An indexed picture needs palette entries for black and white before it can be filled
        // with them.
        if (f == rs8p) b.SetGrayPalette();
        b.Fill(0);
        // The block covers x 24 to 29 and y 13 to 17, so its middle is 26.5 - 15 = 11.5 to the
        // right of the centre; this is r below.
        for (int32_t y = 13; y <= 17; ++y)
            for (int32_t x = 24; x <= 29; ++x) b.SetPixels(x, y, TRGB{255, 255, 255});
        // Read back and not assumed to be 255, since a format may not return white exactly.
        const TRGB before = b.Pixels(26, 15);
        ASSERT_TRUE(b.Rotate(60, 2, clBlack)) << f;
        const int32_t cx = b.Width() / 2, cy = b.Height() / 2;
        const double r = 11.5, a = 60 * M_PI / 180;
        // Rows count downwards, so above means minus. The canvas is 43 wide and high with its
        // centre at 21, which puts this point at (26, 11) and the mirrored one at (26, 30).
        const TRGB above = b.Pixels(int32_t(cx + r * std::cos(a)), int32_t(cy - r * std::sin(a)));
        const TRGB below = b.Pixels(int32_t(cx + r * std::cos(a)), int32_t(cy + r * std::sin(a)));
        EXPECT_EQ(above.g, before.g) << RSPixelFormatName(TRSPixelFormat(f));
        // A clockwise turn would have put the block here.
        EXPECT_LT(below.g, 30) << RSPixelFormatName(TRSPixelFormat(f));
        EXPECT_EQ(b.PixelFormat(), f);
    }
}

TEST(BitmapGeom, EmptyPicturesAndOddAnglesAreLeftAlone)
{
    TRSBitmap empty;
    empty.Flip(TRSBitmap::fdHorizontal);
    // Having nothing to turn counts as success, while angles that are not finite are refused
    // below.
    EXPECT_TRUE(empty.Rotate(33));
    EXPECT_TRUE(empty.IsEmpty());
    TRSBitmap b = RandomBitmap(5, 3, rs8g, false, 1);
    EXPECT_FALSE(b.Rotate(std::nan("")));
    EXPECT_FALSE(b.Rotate(INFINITY));
    EXPECT_EQ(b.Width(), 5);
    int changes = 0;
    b.OnChange = [&](TRSBitmap&) { ++changes; };
    b.Flip(TRSBitmap::fdHorizontal);
    b.Rotate(90);
    // One notification for the flip and one for the turn, however many steps they take inside.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(b.Modified());
    // Storage that cannot be had leaves the picture as it was.
    const TRSBitmap before(b);
    // Ten failures, so that falling back to another kind of storage fails as well.
    TRSBitmap::FailNextAllocations(10);
    EXPECT_FALSE(b.Rotate(45));
    TRSBitmap::FailNextAllocations(0);
    TRSBitmap copy(before);
    // Compares against the copy taken just before the failed turn, which already contains the flip
    // and the quarter turn.
    EXPECT_EQ(Mapped(copy, b, [](int32_t x, int32_t y) { return std::make_pair(x, y); }), "");
}
