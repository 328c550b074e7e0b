// The painting pipeline on real views: back buffers against expectations
// computed from the picture (nearest zoom, backgrounds, layer order with
// opacity and masks), the paint events, the delayed filter, the selection
// outline, the hint box and the private events.
#include "view/rastrumview.h"
#include "view/rsbitmapqimage.h"

#include "io/rastrumio.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "io/rsdetect.h"
#include "support/oracle.h"

namespace {

// PNG through Qt's reader, standing in for the library's own codec when a
// build has none.
void QtPngRead(TRSStream& s, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    // The read covers what is left between the stream position and its end, so a PNG embedded
    // after other data is taken from where the caller stands.
    const int64_t n = s.Size() - s.Position();
    // The size is clamped to zero because n can be negative when the position is past the end. The
    // check below tests n first, so Read is not called for an empty remainder.
    QByteArray bytes(qsizetype(std::max<int64_t>(n, 0)), 0);
    if (n <= 0 || s.Read(bytes.data(), n) != n) {
        progress.Abort();
        return;
    }
    const QImage img = QImage::fromData(bytes, "PNG");
    if (img.isNull()) {
        progress.Abort();
        return;
    }
    // The size goes into the params before the ParamsOnly test, so a request for parameters alone
    // still learns width and height without the target being touched.
    params.SetWidth(img.width());
    params.SetHeight(img.height());
    if (!request.ParamsOnly && !RSAssignQImage(target, img.convertToFormat(QImage::Format_BGR888))) progress.Abort();
}

// Registers QtPngRead when the PNG entry is missing or has no reader. An existing reader is left
// in place, so the load test then exercises that one.
void InstallPngStandIn()
{
    const TRSCodecEntry* png = RSGetCodec(ioPNG); // builds the registry first
    if (!png || !png->Read) RSRegisterCodec(ioPNG, {.Read = QtPngRead});
}

// A pattern in which neighbouring pixels differ, so a mapping that is off by one shows up. TRGB is
// initialised in the order blue, green, red, and the casts wrap at 256: (10, 10) gives blue 80,
// green 50 and red 30 ^ 10 = 20, while blue at (40, 0) is 280 - 256 = 24.
TRGB PicColor(int x, int y)
{
    return TRGB{uint8_t(x * 7 + y), uint8_t(y * 5), uint8_t(x * 3 ^ y)};
}

// Fixture holding a view of vw x vh window pixels, with a w x h PicColor picture at the default
// zoom. A width of 0 skips the picture, for tests that assign their own or look at the bare
// background.
struct View {
    explicit View(int w, int h, int vw = 320, int vh = 240)
    {
        v.SetBorderStyle(bsNone);
        // Tests compare against this colour in TRGB order, where it reads {30, 20, 10}.
        v.SetBackground(RSRGBToColor(10, 20, 30));
        v.resize(vw, vh);
        if (w > 0) {
            TRSBitmap* b = v.Bitmap();
            b->Allocate(w, h, rs24RGB);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) b->SetPixels(x, y, PicColor(x, y));
            // The pixels were written straight into the bitmap, so the layer has to be told that
            // its content changed.
            v.LayerAt(0).Invalidate();
        }
        v.Update();
    }
    // Composes before reading, so the pixel reflects the latest settings. Tests that read many
    // pixels call ComposeNow once and then use BackBuffer directly.
    TRGB At(int x, int y)
    {
        v.ComposeNow();
        return v.BackBuffer().Pixels(x, y);
    }
    TRastrumView v;
};

// An opaque picture of one colour without an alpha plane.
TRSBitmap Solid(int w, int h, TColor c)
{
    TRSBitmap b;
    b.AllocateAndFill(w, h, c, 255);
    // The fill comes with an opacity of 255. Dropping the alpha plane afterwards leaves a picture
    // that carries colour alone.
    b.RemoveAlphaChannel();
    return b;
}

// The tolerance is inclusive and applies to each channel by itself. The bytes are promoted to int
// before the subtraction, so a negative difference does not wrap.
bool Same(TRGB a, TRGB b, int tol = 0)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

::testing::AssertionResult Eq(TRGB a, TRGB b, int tol = 0)
{
    if (Same(a, b, tol)) return ::testing::AssertionSuccess();
    // Printed as red, green, blue, the reverse of the order in which TRGB literals are written in
    // these tests.
    return ::testing::AssertionFailure() << "(" << int(a.r) << "," << int(a.g) << "," << int(a.b) << ") vs ("
                                         << int(b.r) << "," << int(b.g) << "," << int(b.b) << ")";
}

} // namespace

// With the nearest filter every window pixel of the image area shows the
// picture pixel ScreenToBitmap names, and at integer zooms the one plain
// integer arithmetic names.
TEST(ViewPaint, NearestZoomShowsTheMappedPixels)
{
    // Shrinking, fractional and whole factors are mixed. All of them are checked against
    // ScreenToBitmap, but just 100, 300 and 400 also reach the integer check further down.
    const double zooms[] = {33, 50, 66.6667, 100, 150, 250, 300, 400};
    for (double z : zooms)
        for (int s : {0, 7, 151}) {
            View t(300, 200);
            t.v.SetZoom(z);
            t.v.SetScroll(s, s / 2);
            // The scroll is read back from the view for the trace, because the position it holds
            // may differ from the one requested, for instance when the zoomed picture fits the
            // window.
            SCOPED_TRACE(testing::Message() << "zoom " << z << " scroll " << t.v.ScrollX() << "," << t.v.ScrollY());
            t.v.ComposeNow();
            const int x0 = t.v.ImageOffsetX(), y0 = t.v.ImageOffsetY();
            // Limits the loops to the part of the window the picture covers, whichever of the two
            // is smaller, so no background pixel is compared with a picture pixel.
            const int w = std::min(t.v.VisibleWidth(), t.v.DestWidth()),
                      h = std::min(t.v.VisibleHeight(), t.v.DestHeight());
            ASSERT_GT(w, 0);
            for (int y = y0; y < y0 + h; y += 3)
                for (int x = x0; x < x0 + w; ++x) {
                    const int bx = t.v.ScreenToBitmapX(x), by = t.v.ScreenToBitmapY(y);
                    ASSERT_TRUE(Eq(t.v.BackBuffer().Pixels(x, y), PicColor(bx, by))) << x << "," << y;
                    if (z >= 100 && z == std::floor(z)) {
                        const int k = int(z) / 100;
                        // Leaves out 150 and 250, which pass the whole-number test but are not
                        // multiples of 100: 150 gives k = 1, and 1 * 100 is not 150.
                        if (k * 100 != int(z)) continue;
                        // The scroll counts in steps of whole picture pixels, rounded down. At 300
                        // % a scroll of 7 acts as 7 / 3 * 3 = 6, so the window column 5 to the
                        // right of x0 shows picture column (5 + 6) / 3 = 3.
                        const int sx = t.v.ScrollX() / k * k, sy = t.v.ScrollY() / k * k;
                        ASSERT_EQ(bx, (x - x0 + sx) / k);
                        ASSERT_EQ(by, (y - y0 + sy) / k);
                    }
                }
        }
}

// ImageMagick's -sample at 300 % is the outside oracle for one case.
TEST(ViewPaint, ThreeHundredPercentMatchesImageMagickSample)
{
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
    const std::string src = TestDir("viewpaint") + "/src.png";
    View t(120, 90, 200, 150);
    // The view's own picture is saved losslessly, so both sides scale the same source pixels.
    ASSERT_TRUE(RSBitmapToQImage(*t.v.Bitmap()).save(QString::fromStdString(src)));
    t.v.SetZoom(300);
    t.v.SetScroll(31, 20);
    t.v.ComposeNow();
    // The crop has to start where the view starts drawing, which is the scroll rounded down to a
    // multiple of 3: a scroll of 31, 20 becomes 30, 18.
    const int sx = t.v.ScrollX() / 3 * 3, sy = t.v.ScrollY() / 3 * 3;
    const int aw = t.v.ImageAreaWidth(), ah = t.v.ImageAreaHeight();
    const TRunResult sampled = RunCommand("convert " + ShellQuote(src) + " -sample 300% -crop " + std::to_string(aw) +
        "x" + std::to_string(ah) + "+" + std::to_string(sx) + "+" + std::to_string(sy) + " +repage -depth 8 ppm:-");
    const TOracleImage expect = ParsePNM(std::vector<uint8_t>(sampled.Out.begin(), sampled.Out.end()));
    // Checked before the sizes and pixels, since a failed command leaves no image to index into.
    ASSERT_TRUE(sampled.Ok() && expect.ok);
    ASSERT_EQ(expect.width, aw);
    ASSERT_EQ(expect.height, ah);
    int diff = 0;
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            // The oracle stores four bytes per pixel with red first, so the bytes are swapped when
            // the TRGB is built.
            const uint8_t* e = &expect.rgba[(size_t(y) * size_t(aw) + size_t(x)) * 4];
            if (!Same(t.v.BackBuffer().Pixels(x, y), TRGB{e[2], e[1], e[0]})) {
                // Details are printed for the first five differences; the total is still counted
                // and checked at the end.
                if (diff < 5) {
                    const TRGB g = t.v.BackBuffer().Pixels(x, y);
                    ADD_FAILURE() << x << "," << y << " got " << int(g.r) << "," << int(g.g) << "," << int(g.b)
                                  << " want " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]);
                }
                ++diff;
            }
        }
    EXPECT_EQ(diff, 0);
}

// The cells are 16 window pixels wide and high, starting with white at the top left. The colour
// follows the parity of x / 16 + y / 16: (47, 20) gives 2 + 1 = 3, odd, so button face, and (47,
// 40) gives 2 + 2 = 4, even, so white.
TEST(ViewPaint, ChessboardOfButtonFaceAndWhite)
{
    View t(0, 0, 64, 48);
    t.v.SetBackground(clBtnFace);
    t.v.SetBackgroundStyle(rsbsChessboard);
    const TRGB face = RSColorToTRGB(RSColorToRGB(clBtnFace)), white{255, 255, 255};
    EXPECT_TRUE(Eq(t.At(0, 0), white));
    EXPECT_TRUE(Eq(t.At(15, 15), white));
    EXPECT_TRUE(Eq(t.At(16, 0), face));
    EXPECT_TRUE(Eq(t.At(0, 16), face));
    EXPECT_TRUE(Eq(t.At(16, 16), white));
    EXPECT_TRUE(Eq(t.At(47, 20), face));
    EXPECT_TRUE(Eq(t.At(47, 40), white));
}

// An explicit second colour wins. With clNone it is derived from the first: button face pairs with
// white, the window colour with a light grey, and the ordinary colour here with its complement, as
// 10, 200, 255 becomes 245, 55, 0.
TEST(ViewPaint, SecondColourRules)
{
    EXPECT_EQ(RSBackgroundSecondColor(clBtnFace, clNone), clWhite);
    EXPECT_EQ(RSBackgroundSecondColor(clWindow, clNone), RSRGBToColor(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(RSBackgroundSecondColor(RSRGBToColor(10, 200, 255), clNone), RSRGBToColor(245, 55, 0));
    EXPECT_EQ(RSBackgroundSecondColor(clBtnFace, RSRGBToColor(1, 2, 3)), RSRGBToColor(1, 2, 3));
}

TEST(ViewPaint, BackgroundOuterAroundTheImageStyleBehindTransparency)
{
    View t(100, 50, 300, 200);
    TRSBitmap* b = t.v.Bitmap();
    TRSBitmap* a = b->AlphaChannel();
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) a->ScanLine(y)[x] = x < 50 ? 255 : 0;
    // The alpha rows were written directly, so the full flags of the picture and its alpha plane
    // are cleared by hand; half of the plane is now 0.
    b->SetFull(false);
    a->SetFull(false);
    t.v.LayerAt(0).Invalidate();
    t.v.SetBackgroundOuter(RSRGBToColor(255, 0, 0));
    t.v.Invalidate();
    const int x0 = t.v.ImageOffsetX(), y0 = t.v.ImageOffsetY();
    // The picture is centred: (300 - 100) / 2 = 100 across and (200 - 50) / 2 = 75 down.
    EXPECT_EQ(x0, 100);
    EXPECT_EQ(y0, 75);
    EXPECT_TRUE(Eq(t.At(5, 5), TRGB{0, 0, 255})); // outer colour
    EXPECT_TRUE(Eq(t.At(x0 - 1, y0 + 10), TRGB{0, 0, 255}));
    // One step of tolerance leaves room for rounding where the picture is blended through its
    // alpha.
    EXPECT_TRUE(Eq(t.At(x0 + 10, y0 + 10), PicColor(10, 10), 1)); // opaque half
    EXPECT_TRUE(Eq(t.At(x0 + 80, y0 + 10), TRGB{30, 20, 10}, 1)); // transparent half: Background
}

TEST(ViewPaint, OpaqueFullImageSkipsTheBackground)
{
    View t(400, 300, 320, 240);
    int backgrounds = 0;
    // The handler leaves its last argument alone, so it merely counts the calls and the view goes
    // on to draw its own background.
    t.v.OnDrawBackground = [&](QObject*, QPainter&, const QRect&, bool&) { ++backgrounds; };
    t.v.Invalidate();
    t.v.ComposeNow();
    EXPECT_EQ(backgrounds, 0);
    // At 100 % the 400 x 300 picture covers the 320 x 240 window. At 50 % it shrinks to 200 x 150
    // and leaves a margin that needs a background.
    t.v.SetZoom(50);
    t.v.ComposeNow();
    EXPECT_GT(backgrounds, 0);
    // a handled background is left to the handler
    backgrounds = 0;
    t.v.OnDrawBackground = [&](QObject*, QPainter& p, const QRect& r, bool& handled) {
        p.fillRect(r, QColor(1, 2, 3));
        handled = true;
    };
    t.v.Invalidate();
    EXPECT_TRUE(Eq(t.At(0, 0), TRGB{3, 2, 1}));
}

// A picture one pixel wide is two window columns at 200 %. Both must show column 0, and window row
// 21 falls in picture row 21 / 2 = 10.
TEST(ViewPaint, ThinPicturesAreDrawn)
{
    View t(1, 40, 100, 100);
    t.v.SetZoom(200);
    const int x0 = t.v.ImageOffsetX(), y0 = t.v.ImageOffsetY();
    EXPECT_TRUE(Eq(t.At(x0, y0 + 21), PicColor(0, 10)));
    EXPECT_TRUE(Eq(t.At(x0 + 1, y0 + 21), PicColor(0, 10)));
}

// Layer order with opacity, and a mask layer over the layer below it.
TEST(ViewPaint, LayersInOrderWithOpacityAndMask)
{
    View t(0, 0, 200, 200);
    t.v.SetCenter(false);
    t.v.AssignFrom(Solid(100, 100, RSRGBToColor(255, 0, 0)));
    TRSBitmap blue = Solid(40, 40, RSRGBToColor(0, 0, 255));
    // The last four arguments are the drawn size and the position. A size of 0, 0 keeps the
    // bitmap's own 40 x 40, so the layer covers 10 to 49 both ways.
    const int i1 = t.v.AddLayer(rslkImage, true, false, false, true, &blue, 0, 0, 10, 10);
    t.v.LayerAt(i1).SetTransparency(128);
    TRSBitmap green = Solid(20, 20, RSRGBToColor(0, 255, 0));
    const int i2 = t.v.AddLayer(rslkImage, true, false, false, true, &green, 0, 0, 40, 40);
    ASSERT_EQ(i2, 2);
    // over red, blue at 128/255
    auto mix = [](int s, int d) { return (s * 128 + d * 127) / 255.0; };
    TRGB p = t.At(15, 15);
    // The formula gives 127 for red and 128 for blue; the tolerance absorbs integer rounding in
    // the blend.
    EXPECT_NEAR(p.r, mix(0, 255), 1.5);
    EXPECT_NEAR(p.b, mix(255, 0), 1.5);
    // green on top of the blended blue
    EXPECT_TRUE(Eq(t.At(45, 45), TRGB{0, 255, 0}));
    EXPECT_TRUE(Eq(t.At(80, 80), TRGB{0, 0, 255}));
    // a mask over the blue layer: left half lets it through, right half hides it
    TRSBitmap m(40, 40, rs8g);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) m.ScanLine(y)[x] = x < 20 ? 255 : 0;
    // Inserting at index 2 moves the green layer up to 3 and puts the mask directly above the blue
    // one, which is the layer it acts on.
    const int im = t.v.InsertLayer(2, rslkImage, false, false, false, true, &m, 0, 0, 10, 10);
    ASSERT_EQ(im, 2);
    t.v.LayerAt(im).SetIsMask(true);
    t.v.Invalidate();
    p = t.At(15, 15); // mask 255: blue blend stays
    EXPECT_NEAR(p.b, mix(255, 0), 1.5);
    // Window column 35 is mask column 25, where the mask is 0, so the blue drops out and the red
    // picture shows undimmed.
    EXPECT_TRUE(Eq(t.At(35, 12), TRGB{0, 0, 255})); // mask 0: plain red
    // The mask is 0 at this point too (column 35), so green showing here proves that the mask does
    // not reach upwards.
    EXPECT_TRUE(Eq(t.At(45, 45), TRGB{0, 255, 0})); // the layer above the mask is unaffected
}

// A framed image layer is stretched by the layer code itself; the view's
// LayerResampleFilter decides how, unless the layer asks for its own filter.
TEST(ViewPaint, LayerResampleFilterReachesStretchedLayers)
{
    View t(0, 0, 200, 200);
    t.v.SetCenter(false);
    t.v.AssignFrom(Solid(100, 100, RSRGBToColor(128, 128, 128)));
    // Black and white columns, shown three times as wide, framed in red.
    TRSBitmap stripes(10, 10, rs24RGB);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) stripes.SetPixels(x, y, x % 2 ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    const int i = t.v.AddLayer(rslkImage, true, false, false, true, &stripes, 30, 30, 10, 10);
    // The cast is valid because the layer was added as rslkImage; the border and filter setters
    // are called on the image layer type.
    auto& layer = static_cast<TRSImageLayer&>(t.v.LayerAt(i));
    layer.SetBorderColor(RSRGBToColor(255, 0, 0));
    layer.SetBorderWidth(1);
    // Pixels strictly between black and white inside the frame.
    auto blended = [&] {
        t.v.ComposeNow();
        int n = 0;
        // The layer spans 10 to 39 with a frame one pixel wide, so 12 to 37 stays clear of the
        // frame. Red alone is enough to judge, since the stripes are black and white.
        for (int y = 12; y < 38; ++y)
            for (int x = 12; x < 38; ++x) {
                const TRGB p = t.v.BackBuffer().Pixels(x, y);
                n += p.r != 0 && p.r != 255;
            }
        return n;
    };
    t.v.SetLayerResampleFilter(rfNone);
    EXPECT_EQ(blended(), 0);
    t.v.SetLayerResampleFilter(rfTriangle);
    EXPECT_GT(blended(), 100);
    // The view still asks for rfTriangle, so a count of zero shows that the layer's own filter
    // took over once its use flag was set.
    layer.SetImageResampleFilter(rfNone);
    layer.SetImageUseResampleFilter(true);
    EXPECT_EQ(blended(), 0);
}

TEST(ViewPaint, EventsOfOnePaintInOrder)
{
    View t(50, 50, 120, 100);
    TRSBitmap small;
    small.AllocateAndFill(10, 10, clWhite, 255);
    // A second layer makes the log show that both layer events come in pairs, bottom layer first.
    t.v.AddLayer(rslkImage, true, false, false, true, &small, 0, 0, 5, 5);
    std::vector<std::string> log;
    t.v.OnDrawBackground = [&](QObject*, QPainter&, const QRect&, bool&) { log.push_back("background"); };
    t.v.OnBeforeDrawLayer = [&](QObject*, TRSBitmap&, int i) { log.push_back("before " + std::to_string(i)); };
    t.v.OnDrawLayer = [&](QObject*, TRSBitmap&, int i) { log.push_back("layer " + std::to_string(i)); };
    t.v.OnDrawBackBuffer = [&](QObject*) { log.push_back("backbuffer"); };
    t.v.OnDrawCanvas = [&](QObject*, QPainter&, const QRect&) { log.push_back("canvas"); };
    t.v.OnPaint = [&](QObject*) { log.push_back("paint"); };
    t.v.grab(); // settles the first show
    log.clear();
    // Marks the buffer dirty so that the next grab runs the whole chain: background, layers and
    // back buffer while composing, then canvas and paint while copying to the window.
    t.v.Invalidate();
    t.v.grab();
    EXPECT_EQ(log,
        (std::vector<std::string>{
            "background", "before 0", "layer 0", "before 1", "layer 1", "backbuffer", "canvas", "paint"}));
    // a clean buffer is copied without composing again
    log.clear();
    t.v.grab();
    EXPECT_EQ(log, (std::vector<std::string>{"canvas", "paint"}));
}

TEST(ViewPaint, DelayedZoomFilterDrawsFastThenFiltered)
{
    View t(160, 120, 200, 150);
    t.v.SetZoomFilter(rfLanczos3);
    t.v.SetDelayZoomFilter(true);
    t.v.SetZoom(133);
    // The zoom change starts a countdown of four timer ticks. Until it reaches zero the effective
    // filter is none, so the first picture is a plain nearest one.
    EXPECT_EQ(t.v.FastDrawingCountdown(), 4);
    EXPECT_EQ(t.v.EffectiveZoomFilter(), rfNone);
    EXPECT_TRUE(t.v.ViewTimerActive());
    t.v.ComposeNow();
    // A deep copy, because the back image is composed again before the two are compared.
    const QImage fast = t.v.BackImage().copy();
    const int x = t.v.ImageOffsetX() + 50, y = t.v.ImageOffsetY() + 50;
    EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(x, y), PicColor(t.v.ScreenToBitmapX(x), t.v.ScreenToBitmapY(y))));
    for (int i = 0; i < 3; ++i) t.v.ViewTimerTick();
    // Three ticks bring the countdown from 4 to 1, and the fast picture stays valid. The fourth
    // reaches 0, which restores the real filter and marks the buffer dirty.
    EXPECT_FALSE(t.v.BackBufferDirty());
    t.v.ViewTimerTick();
    EXPECT_EQ(t.v.FastDrawingCountdown(), 0);
    EXPECT_EQ(t.v.EffectiveZoomFilter(), rfLanczos3);
    EXPECT_TRUE(t.v.BackBufferDirty());
    t.v.ComposeNow();
    EXPECT_NE(t.v.BackImage(), fast);
    EXPECT_FALSE(t.v.ViewTimerActive());
}

TEST(ViewPaint, SelectionOutlineMarchesFourBlackFourWhite)
{
    View t(200, 200, 200, 200);
    t.v.SetCenter(false);
    t.v.SetOutlineRect(TRSRect{10, 20, 60, 70});
    EXPECT_TRUE(t.v.ViewTimerActive());
    EXPECT_EQ(t.v.ViewTimerInterval(), 210);
    // Ticks the view forward to the wanted phase, then reads 16 pixels, two full periods, along
    // the top edge of the outline. A pixel that is neither pure black nor pure white becomes '?'
    // and fails the comparison.
    auto row = [&](int phase) {
        while (t.v.AnimationPhase() != phase) t.v.ViewTimerTick();
        QImage img = t.v.grab().toImage();
        std::string s;
        for (int x = 10; x < 26; ++x)
            s += img.pixelColor(x, 20) == Qt::black ? 'B' : img.pixelColor(x, 20) == Qt::white ? 'W' : '?';
        return s;
    };
    EXPECT_EQ(row(0), "BBBBWWWWBBBBWWWW");
    // The pattern repeats after 8 pixels, and the pixel i from the left is black when (i + phase)
    // % 8 is below 4. At phase 1, i = 3 gives 4 and turns white, while i = 7 gives 0 and is black
    // again.
    EXPECT_EQ(row(1), "BBBWWWWBBBBWWWWB");
    EXPECT_EQ(row(7), "WBBBBWWWWBBBBWWW");
    t.v.ViewTimerTick();
    EXPECT_EQ(t.v.AnimationPhase(), 0); // the phase wraps with the pattern
    t.v.ClearOutline();
    EXPECT_FALSE(t.v.ViewTimerActive());
}

TEST(ViewPaint, InteractionHintBox)
{
    View t(50, 50, 300, 200);
    std::vector<int> ops;
    // The handler can rewrite the text and move the box. It shifts x by 1 on both calls and
    // replaces the text for operation 2, so the expected rectangles include both changes.
    t.v.OnInteractionHint = [&](QObject*, int op, std::string& text, int& x, int&) {
        ops.push_back(op);
        if (op == 2) text = "a much longer hint text";
        x += 1;
    };
    t.v.SetInteractionHint("X:10  Y:20", "X:000  Y:000", 1, 40, 30, false);
    const QFontMetrics fm(t.v.font());
    // The wider of the shown text and the sample text sets the width, plus 16 pixels.
    const int w = std::max(fm.horizontalAdvance("X:10  Y:20"), fm.horizontalAdvance("X:000  Y:000")) + 16;
    // The left edge is 40 + 1 from the handler + 6 = 47 and the top 30 + 6 = 36. This QRect
    // constructor takes an inclusive bottom right corner.
    EXPECT_EQ(t.v.InteractionHintRect(), QRect(QPoint(47, 36), QPoint(41 + w + 6, 30 + fm.height() + 6 + 6)));
    t.v.SetInteractionHint("short", "0000", 2, 100, 30, true);
    // Measured from the handler's replacement, not from "short". The last argument of the call
    // centres the box on x, hence half the width is taken off.
    const int w2 = fm.horizontalAdvance("a much longer hint text") + 16;
    EXPECT_EQ(t.v.InteractionHintRect().left(), 101 - (w2 / 2 + 6) + 6);
    EXPECT_EQ(ops, (std::vector<int>{1, 2}));
    // the box is painted only while hints are enabled, which they are not
    // by default
    EXPECT_FALSE(t.v.EnableInteractionHints());
    const QPoint inside = t.v.InteractionHintRect().center();
    const QColor under = t.v.grab().toImage().pixelColor(inside);
    // The centre of the box lies outside the centred 50 x 50 picture, so with hints disabled the
    // fixture's background colour is what shows.
    EXPECT_EQ(under, QColor(10, 20, 30));
    t.v.SetEnableInteractionHints(true);
    EXPECT_NE(t.v.grab().toImage().pixelColor(inside), under);
    t.v.ClearInteractionHint();
    EXPECT_TRUE(t.v.InteractionHintRect().isNull());
}

TEST(ViewEvents, PrivateEventsRunOnTheGuiThreadAndNeverThrow)
{
    View t(50, 50);
    int loaded = 0, errors = 0, refreshes = 0;
    t.v.OnImageLoaded = [&](QObject*) { ++loaded; };
    t.v.OnError = [&](QObject*, const std::string&) { ++errors; };
    t.v.OnViewChange = [&](QObject*, int) { ++refreshes; };
    std::thread worker([&] {
        RSPostViewEvent(&t.v, RSViewEventImageLoaded);
        // The exception is thrown inside the posted callback while the GUI thread handles the
        // event; it has to arrive at OnError instead of leaving processEvents.
        RSPostViewEvent(&t.v, RSViewEventProgress, [] { throw ERSException("boom"); });
        RSPostViewEvent(&t.v, RSViewEventRefresh);
    });
    // Joining first guarantees that the three events are queued before they are processed. The
    // counters need no lock, as the handlers run inside processEvents on this thread.
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(QEvent::Type(RSViewEventIOEnd), QEvent::Type(8047));
}

TEST(ViewIO, LoadsGoIntoTheCurrentLayerAndFit)
{
    InstallPngStandIn();
    QTemporaryDir dir;
    QImage img(240, 160, QImage::Format_RGB32);
    // Red holds the column and green the row, both below 256, so a displayed pixel tells which
    // picture pixel it came from.
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) img.setPixel(x, y, qRgb(x, y, 77));
    const QString name = dir.filePath("pic.png");
    ASSERT_TRUE(img.save(name));
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "background load" : "direct load");
        View t(0, 0, 122, 82);
        t.v.SetAutoShrink(true);
        t.v.SetAsyncLoading(async);
        std::vector<int> sources;
        // Latches to false as soon as one handler runs on another thread, and later calls cannot
        // set it back.
        bool guiThread = true;
        int finished = 0;
        t.v.OnImageChangeEx = [&](QObject*, int s) {
            sources.push_back(s);
            guiThread = guiThread && QThread::currentThread() == qApp->thread();
        };
        t.v.OnFinishWork = [&](QObject*) {
            ++finished;
            guiThread = guiThread && QThread::currentThread() == qApp->thread();
        };
        t.v.SetZoom(300); // a user zoom that the new picture resets
        t.v.IO().LoadFromFile(name.toStdString(), true);
        QElapsedTimer timer;
        // Events are pumped until OnFinishWork has fired, with a limit of ten seconds so that a
        // stuck background load fails the test instead of hanging it. A load that has already
        // finished skips the loop.
        timer.start();
        while (finished == 0 && timer.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        // An assertion that stops the test, since the checks below make no sense without the
        // loaded picture.
        ASSERT_EQ(t.v.Bitmap()->Width(), 240);
        EXPECT_EQ(t.v.Bitmap()->Height(), 160);
        EXPECT_EQ(sources, std::vector<int>{0});
        EXPECT_TRUE(guiThread);
        // The tighter direction decides the fit: 122 / 2.4 is about 50.83 and 82 / 1.6 is 51.25,
        // so the width wins.
        EXPECT_NEAR(t.v.Zoom(), std::min(122.0 / 2.4, 82.0 / 1.6), 1e-9);
        const int x = t.v.ImageOffsetX() + 10, y = t.v.ImageOffsetY() + 10;
        const TRGB p = t.At(x, y);
        EXPECT_EQ(p.r, t.v.ScreenToBitmapX(x));
        EXPECT_EQ(p.g, t.v.ScreenToBitmapY(y));
    }
}

TEST(ViewPaint, AutoGridSwitchesToThePixelGridAtTheThreshold)
{
    View t(100, 100, 200, 200);
    t.v.SetDisplayGridKind(rsdgAuto);
    t.v.SetZoom(399);
    EXPECT_EQ(t.v.EffectiveGridKind(), rsdgGuideLines);
    t.v.SetZoom(400);
    EXPECT_EQ(t.v.EffectiveGridKind(), rsdgPixelGrid);
    // With no scroll a picture pixel starts exactly at the image offset, so the vertical lines
    // fall where (x - x0) % 4 is 0.
    t.v.SetScroll(0, 0);
    t.v.ComposeNow();
    // the default grid pen inverts: a line at every pixel boundary, 4 window pixels apart
    const int x0 = t.v.ImageOffsetX(), y0 = t.v.ImageOffsetY();
    for (int x = x0; x < x0 + 40; ++x) {
        // Gives the offsets 2, 6 and 10, each of them 2 past a multiple of 4, so the row sits
        // inside a picture pixel and not on a horizontal line.
        const int y = y0 + 2 + 4 * (x % 3); // rows away from horizontal lines
        const TRGB pic = PicColor(t.v.ScreenToBitmapX(x), t.v.ScreenToBitmapY(y));
        // The complement is computed as an int and cut back to a byte, which equals 255 minus the
        // value: 80 becomes 175.
        const TRGB inv{uint8_t(~pic.b), uint8_t(~pic.g), uint8_t(~pic.r)};
        EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(x, y), (x - x0) % 4 == 0 ? inv : pic)) << x;
    }
    // guide lines are drawn on the window, not into the buffer
    t.v.SetZoom(200);
    t.v.ComposeNow();
    const int x = t.v.ImageOffsetX() + 21, y = t.v.ImageOffsetY() + 21;
    EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(x, y), PicColor(t.v.ScreenToBitmapX(x), t.v.ScreenToBitmapY(y))));
    EXPECT_FALSE(t.v.grab().isNull());
}

TEST(ViewPaint, CropShadowDarkensAStripBesideThePicture)
{
    View t(60, 40, 200, 200);
    t.v.SetBackground(clWhite);
    t.v.SetBackgroundStyle(rsbsCropShadow);
    const int right = t.v.ImageOffsetX() + 60, top = t.v.ImageOffsetY();
    // Brightness of the six columns right of the picture, darkest next to it. On a white
    // background the value is the shadow factor times 255.
    const int expect[] = {51, 81, 118, 158, 195, 221};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(t.At(right + k, top + 20).r, expect[k]) << k;
        // The comparison is one-sided because the stored byte may have lost its fraction, so it
        // can lie below the exact product.
        EXPECT_EQ(RSCropShadowFactor(k) * 255 >= expect[k], true);
    }
    EXPECT_EQ(t.At(right + 6, top + 20).r, 255);
    EXPECT_EQ(t.At(right + 2, top + 3).r, 255); // the strip starts 6 rows down
}

TEST(ViewPaint, SelectedLayerGetsABoxAndGrips)
{
    View t(0, 0, 200, 200);
    t.v.SetCenter(false);
    TRSBitmap grey;
    // The picture and the layer share the same grey, so a pixel of 155 = 255 - 100 can come only
    // from the inverting frame.
    grey.AllocateAndFill(200, 200, RSRGBToColor(100, 100, 100), 255);
    grey.RemoveAlphaChannel();
    t.v.AssignFrom(grey);
    TRSBitmap pic;
    pic.AllocateAndFill(50, 40, RSRGBToColor(100, 100, 100), 255);
    pic.RemoveAlphaChannel();
    const int i = t.v.AddLayer(rslkImage, true, false, false, true, &pic, 0, 0, 30, 30);
    t.v.SetMouseInteractLayers(RSLayerInteractBit(mlMoveLayers) | RSLayerInteractBit(mlResizeLayers));
    t.v.ComposeNow();
    // dotted, inverting frame along the drawn rectangle
    int inverted = 0;
    for (int x = 32; x < 78; ++x) inverted += t.v.BackBuffer().Pixels(x, 30).r == 155;
    // The 46 columns hold 23 inverted pixels; the grip in the middle of the edge covers two or
    // three of them.
    EXPECT_NEAR(inverted, 20, 2); // every other pixel, less the middle grip
    const QRect g = t.v.LayerGripRect(i, rsgBottomRight);
    // The layer ends at 30 + 50 = 80 and 30 + 40 = 70, and the 5 x 5 grip is centred there, so it
    // starts two pixels earlier. The next checks read its fill and its black edge.
    EXPECT_EQ(g, QRect(78, 68, 5, 5));
    EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(80, 70), TRGB{0x9D, 0xF5, 0xFF}));
    EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(78, 70), TRGB{0, 0, 0}));
    // deselected: no box unless all boxes are shown
    t.v.SetCurrentLayer(0);
    t.v.ComposeNow();
    EXPECT_EQ(t.v.BackBuffer().Pixels(40, 30).r, 100);
    t.v.SetShowAllLayerBoxes(true);
    t.v.ComposeNow();
    int again = 0;
    for (int x = 32; x < 78; ++x) again += t.v.BackBuffer().Pixels(x, 30).r == 155;
    EXPECT_GT(again, 15);
}

TEST(ViewPaint, ToolHooksAndTheRubberBand)
{
    // Counts the hook's calls and lets the test choose what WantsRecompose answers. The pixel it
    // writes shows that drawing into the buffer sticks.
    struct Hook : TRSViewPaintHook {
        int recomposes = 0, buffers = 0, windows = 0;
        bool recompose = false;
        bool WantsRecompose() override { return recompose; }
        void DrawBackBuffer(TRSBitmap& b, QImage&) override
        {
            ++buffers;
            b.SetPixels(0, 0, TRGB{1, 2, 3});
        }
        void DrawWindow(QPainter&) override { ++windows; }
    } hook;
    View t(50, 50, 120, 100);
    int composes = 0;
    t.v.OnDrawBackBuffer = [&](QObject*) { ++composes; };
    t.v.AddPaintHook(&hook);
    t.v.grab();
    t.v.grab();
    // The second grab found a clean buffer, so it was composed once. With recompose set, the third
    // grab composes again although nothing invalidated the view.
    EXPECT_EQ(composes, 1);
    hook.recompose = true;
    t.v.grab();
    EXPECT_EQ(composes, 2);
    // Three grabs give three calls but just two compositions: the hook draws into the buffer on
    // each paint, also when the buffer is reused.
    EXPECT_EQ(hook.buffers, 3);
    EXPECT_EQ(hook.windows, 3);
    EXPECT_TRUE(Eq(t.v.BackBuffer().Pixels(0, 0), TRGB{1, 2, 3}));
    // Removed before the next part, so that the hook takes no further part in the compositions
    // below.
    t.v.RemovePaintHook(&hook);
    // the rubber band: $85664F at half strength over the buffer
    t.v.SetBackground(clWhite);
    t.v.SetLayerRubberBand(QRect(2, 2, 20, 20));
    const TRGB p = t.At(10, 10);
    // Halfway between the band colour and the white background: red (79 + 255) / 2 = 167, blue
    // (133 + 255) / 2 = 194.
    EXPECT_NEAR(p.r, (0x4F + 255) / 2.0, 2);
    EXPECT_NEAR(p.b, (0x85 + 255) / 2.0, 2);
    t.v.ClearLayerRubberBand();
    EXPECT_TRUE(Eq(t.At(10, 10), TRGB{255, 255, 255}));
}

TEST(ViewPaint, ErrorsInPaintHandlersAreCaught)
{
    View t(50, 50, 120, 100);
    int errors = 0, paints = 0;
    t.v.OnError = [&](QObject*, const std::string&) { ++errors; };
    t.v.OnDrawBackBuffer = [&](QObject*) { throw ERSException("broken handler"); };
    t.v.OnPaint = [&](QObject*) { ++paints; };
    t.v.Invalidate();
    EXPECT_NO_THROW(t.v.grab());
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(paints, 0); // the failed step ends the painting steps; hints and the rest still run
    // With the handler gone the next grab reaches OnPaint again, so the earlier failure left no
    // lasting state behind.
    t.v.OnDrawBackBuffer = nullptr;
    EXPECT_NO_THROW(t.v.grab());
    EXPECT_EQ(paints, 1);
    // A standard exception this time, to show that catching is not limited to the library's own
    // ERSException.
    t.v.OnPaint = [&](QObject*) { throw std::runtime_error("also broken"); };
    EXPECT_NO_THROW(t.v.grab());
    EXPECT_EQ(errors, 2);
    // a wheel handler that fails is reported too, and the view carries on
    std::vector<std::string> where;
    t.v.OnError = [&](QObject*, const std::string& w) { where.push_back(w); };
    t.v.OnZoomIn = [](QObject*, double&) { throw ERSException("broken zoom handler"); };
    // One wheel notch. The negative delta is the direction that calls OnZoomIn here.
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    EXPECT_NO_THROW(QApplication::sendEvent(&t.v, &e));
    EXPECT_EQ(where, std::vector<std::string>{"wheel"});
    // The handler threw before a new zoom was applied, so the old value stands.
    EXPECT_EQ(t.v.Zoom(), 100);
}

TEST(ViewPaint, BlurredImageBackgroundAndPaintLock)
{
    View t(40, 40, 160, 120);
    t.v.SetBackgroundStyle(rsbsBlurredImage);
    // At 50 % the picture is 20 x 20 in the middle of the window, so the point read below, near
    // the top edge, is pure background.
    t.v.SetZoom(50);
    t.v.ComposeNow();
    // the corner shows the blurred, fitted picture rather than the plain colour
    const TRGB corner = t.v.BackBuffer().Pixels(80, 2);
    EXPECT_FALSE(Same(corner, TRGB{30, 20, 10}, 3));
    // while painting is locked the buffer is not recomposed
    int composes = 0;
    t.v.OnDrawBackBuffer = [&](QObject*) { ++composes; };
    t.v.LockPaint();
    // The request made under the lock is not lost: the grab while locked composes nothing, and the
    // first one after UnlockPaint composes once.
    t.v.Invalidate();
    t.v.grab();
    EXPECT_EQ(composes, 0);
    t.v.UnlockPaint();
    t.v.grab();
    EXPECT_EQ(composes, 1);
}
