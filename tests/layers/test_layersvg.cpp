// The layers' SVG elements: well-formed, linked when a URL is set, pictures
// embedded losslessly, and vector kinds that ImageMagick rasterises into
// nearly the pixels the layers paint themselves.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QXmlStreamReader>

#include <cstring>

#include "core/pixels/rsbitmap.h"
#include "layers/rslayers.h"
#include "support/oracle.h"

namespace {

// Reads all tokens of xml and reports whether the parser met an error; an error also ends the
// loop, as atEnd() turns true then. The start element names are appended to names in document
// order, so names[0] is the root, and the caller must empty the vector before reusing it.
bool WellFormed(const std::string& xml, std::vector<std::string>* names = nullptr)
{
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && names) names->push_back(r.name().toString().toStdString());
    }
    return !r.hasError();
}

// Gives the attribute of the first element with that name, with entities already resolved, so an
// escaped ampersand comes back as a plain one. A missing element and a missing attribute both give
// an empty string.
std::string Attribute(const std::string& xml, const char* element, const char* attribute)
{
    QXmlStreamReader r(QByteArray::fromStdString(xml));
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String(element))
            return r.attributes().value(QLatin1String(attribute)).toString().toStdString();
    }
    return {};
}

} // namespace

TEST(LayerSVG, ElementsOfEveryKind)
{
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        auto l = TRSLayer::Create(TRSLayerKind(k));
        l->SetName("n");
        // The text holds a less-than sign, an ampersand and quotes; written unescaped, the first
        // two would make the element malformed.
        if (k == rslkText) static_cast<TRSTextLayer&>(*l).SetText("a < b & \"c\"/**/");
        if (k == rslkPolyline) {
            auto& p = static_cast<TRSPolylineLayer&>(*l);
            p.AddPoint(0, 0, rsspBitmap);
            p.AddPoint(30, 40, rsspBitmap);
        }
        const std::string plain = l->SVGElement();
        std::vector<std::string> names;
        EXPECT_TRUE(WellFormed(plain, &names)) << plain;
        ASSERT_FALSE(names.empty());
        EXPECT_NE(names[0], "a");
        l->SetURL("https://example.test/?a=1&b=2");
        const std::string linked = l->SVGElement();
        // WellFormed only appends, so without this names[0] would still be the root of the
        // unlinked element.
        names.clear();
        EXPECT_TRUE(WellFormed(linked, &names)) << linked;
        EXPECT_EQ(names[0], "a");
        // The URL is compared after parsing: its ampersand has to be escaped in the XML, and
        // escaped only once, to come back like this.
        EXPECT_EQ(Attribute(linked, "a", "href"), "https://example.test/?a=1&b=2");
    }
}

TEST(LayerSVG, PicturesAreEmbeddedAsPNG)
{
    auto pic = new TRSBitmap(3, 2, rs24RGB);
    // TRGB lists blue first, so {10, 20, 30} is red 30, green 20, blue 10, which the decoded PNG
    // must show as qRgb(30, 20, 10).
    pic->SetPixels(0, 0, TRGB{10, 20, 30});
    pic->SetPixels(2, 1, TRGB{200, 100, 50});
    TRSImageLayer l(nullptr, pic, true);
    l.SetPosX(5);
    const std::string svg = l.SVGElement();
    ASSERT_TRUE(WellFormed(svg));
    EXPECT_EQ(Attribute(svg, "image", "x"), "5");
    const std::string href = Attribute(svg, "image", "href");
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(href.rfind(prefix, 0), 0u);
    QImage img;
    ASSERT_TRUE(img.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(href.substr(prefix.size()))), "PNG"));
    ASSERT_EQ(img.width(), 3);
    EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, qRgb(30, 20, 10) & 0xFFFFFF);
    EXPECT_EQ(img.pixel(2, 1) & 0xFFFFFF, qRgb(50, 100, 200) & 0xFFFFFF);
}

// ImageMagick draws the SVG of a few vector layers; the layers paint
// themselves into a buffer of the same size; only edge pixels may differ.
TEST(LayerSVG, ImageMagickDrawsWhatTheLayersPaint)
{
    TRSShapeLayer rect;
    rect.SetShape(rssRectangle);
    rect.SetBorderColor(clNone);
    rect.SetFillColor(0x0000FF);
    rect.SetPosX(10), rect.SetPosY(10), rect.SetWidth(50), rect.SetHeight(30);
    TRSShapeLayer ell;
    ell.SetBorderColor(clNone);
    ell.SetFillColor(0xFF0000);
    ell.SetPosX(70), ell.SetPosY(10), ell.SetWidth(40), ell.SetHeight(60);
    TRSPolylineLayer tri;
    tri.AddPoint(10, 50, rsspBitmap);
    tri.AddPoint(60, 50, rsspBitmap);
    tri.AddPoint(35, 90, rsspBitmap);
    tri.SetPolylineClosed(true);
    tri.SetBorderColor(clNone);
    tri.SetFillColor(0x00FF00);
    TRSLayer* layers[] = {&rect, &ell, &tri};
    const int W = 120, H = 100;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"100\">"
                      "<rect x=\"0\" y=\"0\" width=\"120\" height=\"100\" fill=\"#FFFFFF\" stroke=\"none\"/>";
    for (TRSLayer* l : layers) svg += l->SVGElement();
    svg += "</svg>";
    ASSERT_TRUE(WellFormed(svg));
    if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not available";
    const std::string path = TestDir("layersvg") + "/oracle.svg";
    WriteFileText(path, svg);
    const TRunResult drawn =
        RunCommand("convert -background white " + ShellQuote(path) + " -depth 8 ppm:- 2>/dev/null");
    const TOracleImage ref = ParsePNM(std::vector<uint8_t>(drawn.Out.begin(), drawn.Out.end()));
    if (!drawn.Ok() || !ref.ok || ref.width != W || ref.height != H)
        GTEST_SKIP() << "ImageMagick could not draw the SVG";

    TRSBitmap ours(W, H, rs24RGB);
    for (int y = 0; y < H; ++y) std::memset(ours.ScanLine(y), 255, size_t(ours.RowLen()));
    for (TRSLayer* l : layers) l->PaintTo(ours, 100, 100);
    // Reads the reference at four bytes per pixel and turns its red-first order into TRGB.
    // Coordinates outside the image are clamped to the border, since the search below steps up to
    // two pixels beyond it.
    auto im = [&](int x, int y) {
        const uint8_t* q = &ref.rgba[(size_t(std::clamp(y, 0, H - 1)) * W + size_t(std::clamp(x, 0, W - 1))) * 4];
        return TRGB{q[2], q[1], q[0]};
    };
    // Compares the channel that differs most: white and an edge pixel of 127 still count as close
    // (128), white and a pure fill colour do not (255).
    auto close = [](TRGB a, TRGB b) {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) <= 128;
    };
    // ImageMagick's own renderer takes the far edges inclusively, so edge
    // pixels may differ; every difference must have the other side's colour
    // within two pixels (a thin tip may
    // be drawn by one side only).
    int far = 0, painted = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TRGB o = ours.Pixels(x, y), t = im(x, y);
            painted += !(o.r == 255 && o.g == 255 && o.b == 255);
            if (close(o, t)) continue;
            ++far;
            bool oursNear = false, theirsNear = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Looks both ways in a 5 x 5 block: our colour among theirs and their colour
                    // among ours. An edge moved by a pixel passes, a shape present on one side
                    // only fails in its interior.
                    oursNear |= close(im(x + dx, y + dy), o);
                    theirsNear |= close(ours.Pixels(std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1)), t);
                }
            EXPECT_TRUE(oursNear && theirsNear) << x << "," << y;
        }
    // The shapes cover about 50 * 30 = 1500, pi * 20 * 30 = 1885 and 50 * 40 / 2 = 1000 pixels,
    // 4385 in all, so a layer buffer left mostly white fails here.
    EXPECT_GT(painted, 3000);
    EXPECT_LT(far, painted / 10);
}
