// The layer model: defaults, setter rules, geometry, point spaces and the
// "RSLP_" property texts.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/pixels/rsbitmap.h"
#include "core/base/rssettings.h"
#include "layers/rslayers.h"
#include "layers/rsguisettings.h"

namespace {

struct TestOwner : TRSLayerOwner {
    TRSLayer* Background = nullptr;
    int Changes = 0, Repaints = 0;
    // Zoom in percent, used for both axes. At 200 one bitmap pixel covers two view pixels, which
    // is what the PointSpaces test relies on.
    double Zoom = 100;
    // Every call counts as a change, while Repaints grows only when the layer asks for a repaint,
    // because the bool adds 0 or 1.
    void LayerChanged(TRSLayer&, bool repaint) override { ++Changes, Repaints += repaint; }
    TRSLayer* BackgroundLayer() override { return Background; }
    double ZoomX() const override { return Zoom; }
    double ZoomY() const override { return Zoom; }
};

// Turns the "key=value" lines of a layer into a map for lookups by key. The order of the lines is
// lost and a repeated key would keep its last value, so tests about order use Keys instead.
std::map<std::string, std::string> PropertyMap(const TRSLayer& l)
{
    std::vector<std::string> lines;
    l.GetProperties(lines);
    std::map<std::string, std::string> m;
    // The split is at the first '=', so a value that itself holds '=' stays whole: "a=b=c" gives
    // key "a" and value "b=c".
    for (const std::string& s : lines) m[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
    return m;
}

// Keeps the keys in the order GetProperties wrote them, including repeats, so that the result can
// be compared with a complete expected list.
std::vector<std::string> Keys(const TRSLayer& l)
{
    std::vector<std::string> lines, keys;
    l.GetProperties(lines);
    for (const std::string& s : lines) keys.push_back(s.substr(0, s.find('=')));
    return keys;
}

} // namespace

// Creates one layer of each kind through the factory and checks the shared defaults against a
// table row. The fields that only one kind has are checked afterwards on directly constructed
// layers, whose getters need no cast.
TEST(Layers, DefaultsOfEveryKind)
{
    struct Row {
        TRSLayerKind kind;
        // A negative width means that the size is not checked in that row. Lines and angles use
        // this because their size comes from their points and extents.
        double w, h;
        // Colours hold red in the lowest byte, so the shape's fill of 0x0000FF is red and not
        // blue.
        TColor border, fill, fill2;
        uint8_t gradient;
        int fontSize; // 0: no font
    } rows[] = {
        {rslkImage, 0, 0, clNone, 0, 0, 0, 0},
        {rslkShape, 100, 100, clBlack, 0x0000FF, clNone, 2, 0},
        {rslkLine, -1, -1, clBlack, clWhite, clNone, 2, 12},
        {rslkPolyline, 100, 100, clBlack, clWhite, clNone, 2, 0},
        {rslkText, 100, 100, clNone, clNone, clNone, 2, 14},
        {rslkAngle, -1, -1, clBlack, 0, 0, 0, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.kind));
        auto l = TRSLayer::Create(r.kind);
        EXPECT_EQ(l->Kind(), r.kind);
        if (r.w >= 0) {
            EXPECT_EQ(l->Width(), r.w);
            EXPECT_EQ(l->Height(), r.h);
        }
        EXPECT_EQ(l->BorderColor(), r.border);
        EXPECT_EQ(l->BorderWidth(), 1);
        EXPECT_EQ(l->FillColor(), r.fill);
        EXPECT_EQ(l->FillColor2(), r.fill2);
        EXPECT_EQ(l->FillGradient(), r.gradient);
        // ASSERT rather than EXPECT, because the checks below go through Font() and depend on this
        // answer being right.
        ASSERT_EQ(l->HasFont(), r.fontSize != 0);
        if (r.fontSize) {
            EXPECT_EQ(l->Font()->Size(), r.fontSize);
            EXPECT_EQ(l->Font()->Name, "Arial");
            EXPECT_EQ(l->Font()->Color, clBlack);
        }
        EXPECT_TRUE(l->Visible());
        EXPECT_TRUE(l->VisibleBox());
        EXPECT_TRUE(l->Selectable());
        EXPECT_EQ(l->Transparency(), 255);
        EXPECT_EQ(l->Opacity(), 1.0);
        EXPECT_EQ(l->FillOpacity(), 1.0);
        EXPECT_EQ(l->Flip(), 2);
        EXPECT_EQ(l->RotateCenterX(), 0.5);
        EXPECT_TRUE(l->AntiAlias());
        // Only the angle kind starts with its aspect ratio locked; the other five start unlocked.
        EXPECT_EQ(l->AspectRatioLocked(), r.kind == rslkAngle);
        EXPECT_EQ(l->SoftShadow(), TRSVSoftShadow{});
        EXPECT_FALSE(l->InnerGlow().Enabled);
        EXPECT_EQ(l->InnerGlow().Radius, 3.0);
        EXPECT_EQ(l->InnerGlow().Intensity, 0);
        EXPECT_EQ(l->InnerGlow().ShadowColor, clWhite);
        // Compared with the global setting instead of a fixed number, so the check holds whatever
        // unit is configured. The default layer text further down is handled in the same way.
        EXPECT_EQ(l->RulerUnits(), RSGlobalSettings().DefaultMeasureUnit());
        // Creating a layer gives it a modification time but does not mark it as modified. The flag
        // is left for changes made later through the setters.
        EXPECT_FALSE(l->Modified());
        EXPECT_GT(l->ModificationTime(), 40000.0);
    }
    // Identifiers differ.
    EXPECT_NE(TRSLayer::Create(rslkShape)->Identifier(), TRSLayer::Create(rslkShape)->Identifier());
    TRSShapeLayer s;
    EXPECT_EQ(s.Shape(), rssEllipse);
    TRSLineLayer line;
    EXPECT_EQ(line.LineColor(), clBlack);
    EXPECT_EQ(line.LineWidth(), 1);
    EXPECT_EQ(line.LineFillColor(), clWhite);
    EXPECT_EQ(line.LineShapeSize(), 20);
    EXPECT_EQ(line.LabelAlignment(), 2);
    EXPECT_EQ(line.LabelPosition(), 2);
    EXPECT_EQ(line.BorderShape(), 4);
    EXPECT_EQ(line.LabelText(), "");
    EXPECT_EQ(line.LineStartShape(), 0);
    EXPECT_EQ(line.LineEndShape(), 0);
    EXPECT_EQ(line.LineCurve(), 0.0);
    TRSTextLayer t;
    EXPECT_TRUE(t.WordWrap());
    EXPECT_EQ(t.BorderShape(), 4);
    EXPECT_EQ(t.Text(), RSGlobalSettings().DefaultLayerText());
    TRSAngleLayer a;
    // The two bytes after %s are the degree sign in UTF-8. The %s is where the formatted angle
    // goes, as the caption "90.0" plus degree sign in the AngleLayer test shows.
    EXPECT_EQ(a.LabelText(), "%s\xC2\xB0");
    // The cached angle has to agree with the computed one from the start, before a point has been
    // set.
    EXPECT_EQ(a.CachedAngle(), a.AngleValue());
    TRSImageLayer img;
    EXPECT_EQ(img.ImageResampleFilter(), rfFastLinear);
    EXPECT_FALSE(img.ImageUseResampleFilter());
    EXPECT_EQ(img.Magnifier().Rate, 2.0);
    EXPECT_EQ(img.Magnifier().Source, 1);
}

// The picture gives an image layer its first size and its preferred ratio. Later size changes stay
// with the layer until the ratio or the size is restored.
TEST(Layers, ImageLayerSizeFollowsItsPicture)
{
    TRSImageLayer l(nullptr, new TRSBitmap(120, 80, rs24RGB), true);
    EXPECT_EQ(l.Width(), 120);
    EXPECT_EQ(l.Height(), 80);
    // 120 / 80 = 1.5, width over height.
    EXPECT_DOUBLE_EQ(l.PreferredAspectRatio(), 1.5);
    // The ratio is not locked by default, so changing the width leaves the height at 80 and the
    // picture is stretched.
    l.SetWidth(50);
    EXPECT_EQ(l.Width(), 50);
    EXPECT_EQ(l.Height(), 80);
    // Keeps the width and derives the height from it: 50 / 1.5 is about 33.33. The height is a
    // fraction, so sizes are not rounded to whole pixels here.
    l.RestoreAspectRatio();
    EXPECT_NEAR(l.Height(), 50 / 1.5, 1e-9);
    // This key acts as a command and takes an empty value. It goes back to the bitmap's own 120 x
    // 80, regardless of the current 50 x 33.33.
    ASSERT_TRUE(l.SetProperty("RSLP_RestoreSize", ""));
    EXPECT_EQ(l.Width(), 120);
    EXPECT_EQ(l.Height(), 80);
}

// Angles are reduced to less than a full turn and keep their sign, as std::fmod does: 370 becomes
// 10 and -370 becomes -10, not 350. Values that are not finite leave the old angle in place.
TEST(Layers, RotationIsReducedInOneStep)
{
    TRSShapeLayer l;
    struct {
        // The 1e300 case rules out a loop that subtracts 360 until the angle fits. At that size
        // 1e300 - 360 is again 1e300 in a double, so such a loop would not end.
        double in, out;
    } cases[] = {{720, 0}, {370, 10}, {-370, -10}, {360, 0}, {-720, 0}, {45.5, 45.5}, {1e300, std::fmod(1e300, 360.0)}};
    for (auto c : cases) {
        l.SetRotate(c.in);
        EXPECT_DOUBLE_EQ(l.Rotate(), c.out) << c.in;
        EXPECT_LT(std::fabs(l.Rotate()), 360.0);
    }
    l.SetRotate(30);
    // NaN compares unequal to everything, itself included, so a plain "has it changed" test would
    // let it through. The setter has to drop it and keep 30.
    l.SetRotate(std::nan(""));
    EXPECT_EQ(l.Rotate(), 30);
    // Through the text interface a value that is not finite counts as a failed conversion, so the
    // caller gets false as well as an unchanged layer.
    EXPECT_FALSE(l.SetProperty("RSLP_Rotate", "inf"));
    EXPECT_EQ(l.Rotate(), 30);
    // The same value changes nothing.
    TestOwner o;
    // The owner is attached only now, so the rotations above are not in the count and it starts at
    // 0.
    l.SetOwner(&o);
    // 390 is reduced to 30 before it is compared with the current 30, so no notification goes out.
    // Comparing the raw values would report a change.
    l.SetRotate(390);
    EXPECT_EQ(o.Changes, 0);
    l.SetRotate(40);
    EXPECT_EQ(o.Changes, 1);
}

// The special position constants are not stored as coordinates. The setter works out a real
// position from the sizes of the layer and the background at that moment.
TEST(Layers, SpecialPositionsPlaceOnLayerZero)
{
    TestOwner o;
    TRSImageLayer bg(&o, new TRSBitmap(500, 300, rs24RGB), true);
    // Needed before the positions are set, since the layer asks its owner for the background and
    // gets null until then.
    o.Background = &bg;
    TRSShapeLayer l(&o);
    l.SetWidth(100);
    l.SetHeight(50);
    l.SetPosX(RSLayerPosCenter);
    // (500 - 100) / 2 = 200, half of the space left over beside the layer.
    EXPECT_EQ(l.PosX(), 200);
    l.SetPosX(RSLayerPosRight);
    // 500 - 100 = 400, so the right edges of layer and background meet.
    EXPECT_EQ(l.PosX(), 400);
    l.SetPosX(RSLayerPosLeft);
    EXPECT_EQ(l.PosX(), 0);
    l.SetPosY(RSLayerPosCenter);
    EXPECT_EQ(l.PosY(), 125);
    // On the vertical axis the "right" constant means the bottom edge: 300 - 50 = 250.
    l.SetPosY(RSLayerPosRight);
    EXPECT_EQ(l.PosY(), 250);
    // Without a view there is no layer 0: nothing happens.
    TRSShapeLayer lone;
    // A start value other than 0 is needed here. With 0 the check could not tell an ignored
    // request from a layer that was moved to the left edge.
    lone.SetPosX(7);
    lone.SetPosX(RSLayerPosCenter);
    EXPECT_EQ(lone.PosX(), 7);
}

// A real change sets the modified flag and tells the owner once. Setting the same value again, or
// changing something inside BeginUpdate and EndUpdate, must not reach the owner.
TEST(Layers, NotificationsAndModification)
{
    TestOwner o;
    TRSShapeLayer l(&o);
    l.SetFillColor(0x00FF00);
    EXPECT_TRUE(l.Modified());
    EXPECT_EQ(o.Changes, 1);
    EXPECT_EQ(o.Repaints, 1);
    l.SetFillColor(0x00FF00);
    EXPECT_EQ(o.Changes, 1);
    // Between BeginUpdate and EndUpdate a setter still stores its value but neither notifies nor
    // marks the layer as modified. EndUpdate sends no late notification either, so a caller who
    // wants a repaint has to ask for it.
    l.BeginUpdate();
    // The flag is still set from the first colour change. It is cleared here so that the check
    // below shows that the second change did not set it again.
    l.SetModified(false);
    l.SetFillColor(0x123456);
    l.EndUpdate();
    EXPECT_EQ(o.Changes, 1);
    EXPECT_FALSE(l.Modified());
    EXPECT_EQ(l.FillColor(), 0x123456);
}

// Covers how SetProperty turns text into values, and what it does with text that does not convert.
TEST(Layers, PropertyValueRules)
{
    TRSTextLayer t;
    ASSERT_TRUE(t.SetProperty("RSLP_Text", "two/**/words"));
    EXPECT_EQ(t.Text(), "two\r\nwords");
    EXPECT_EQ(PropertyMap(t)["RSLP_Text"], "two/**/words");
    // Keys without regard to case, keys and values trimmed.
    ASSERT_TRUE(t.SetProperty("  rslp_NAME ", "  label  "));
    EXPECT_EQ(t.Name(), "label");
    // Booleans: only the true words are true.
    struct {
        const char* text;
        bool value;
    } bools[] = {{"1", true}, {"TRUE", true}, {"t", true}, {"True", true}, {"0", false}, {"F", false}, {"yes", false},
        {"", false}, {"2", false}};
    for (auto b : bools) {
        // The opposite value is set first. Otherwise a SetProperty that did nothing would pass
        // whenever the layer already had the expected value.
        t.SetVisible(!b.value);
        // Unlike the numbers below, a boolean accepts whatever text it is given: "yes", "2" and
        // the empty text return true and set false.
        ASSERT_TRUE(t.SetProperty("RSLP_Visible", b.text));
        EXPECT_EQ(t.Visible(), b.value) << b.text;
    }
    // A value that does not convert leaves the layer unchanged and unmodified.
    TRSShapeLayer s;
    s.SetModified(false);
    // Each pair fails in its own way, among them a comma as decimal sign, a NaN, an unknown colour
    // name, numbers outside the accepted range and an unknown key.
    for (auto [key, value] : std::vector<std::pair<const char*, const char*>>{{"RSLP_Transparency", "abc"},
             {"RSLP_Opacity", "1,5"}, {"RSLP_Width", "nan"}, {"RSLP_FillColor", "clReddish"}, {"RSLP_Shape", "200"},
             {"RSLP_Flip", "-1"}, {"RSLP_SoftShadowRadius", "x"}, {"RSLP_Nothing", "1"}}) {
        EXPECT_FALSE(s.SetProperty(key, value)) << key;
    }
    // One flag covers all eight attempts, because a single setter that slipped through would have
    // set it.
    EXPECT_FALSE(s.Modified());
    EXPECT_EQ(s.Transparency(), 255);
    EXPECT_EQ(s.FillColor(), 0x0000FF);
    // Colours: names, decimal, hexadecimal, random.
    ASSERT_TRUE(s.SetProperty("RSLP_FillColor", "clLime"));
    EXPECT_EQ(s.FillColor(), 0x00FF00);
    ASSERT_TRUE(s.SetProperty("RSLP_FillColor", "$00FF8040"));
    // The '$' marks a hexadecimal number. The digits are blue, green, red from left to right, so
    // this colour has red 0x40, green 0x80 and blue 0xFF.
    EXPECT_EQ(s.FillColor(), 0xFF8040);
    // 16711680 is 255 * 65536, which is 0xFF0000 or pure blue.
    ASSERT_TRUE(s.SetProperty("RSLP_FillColor", "16711680"));
    EXPECT_EQ(s.FillColor(), 0xFF0000);
    // The values -1 and -2 ask for a random colour, so one draw proves little; 50 draws make a
    // wrong range likely to show. With -1 a channel lies in 0 to 254, with -2 in 105 to 254, which
    // leaves out the dark colours.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(s.SetProperty("RSLP_FillColor", "-1"));
        const TColor c = s.FillColor();
        EXPECT_LE(RSColorRed(c), 254);
        EXPECT_LE(RSColorGreen(c), 254);
        EXPECT_LE(RSColorBlue(c), 254);
        ASSERT_TRUE(s.SetProperty("RSLP_FillColor", "-2"));
        const TColor l = s.FillColor();
        for (uint8_t ch : {RSColorRed(l), RSColorGreen(l), RSColorBlue(l)}) {
            EXPECT_GE(ch, 105);
            EXPECT_LE(ch, 254);
        }
    }
    // Transparency is clamped to its range.
    ASSERT_TRUE(s.SetProperty("RSLP_Transparency", "300"));
    // 300 is accepted and cut down to 255. This differs from the shape number 200 above, which is
    // refused.
    EXPECT_EQ(s.Transparency(), 255);
    ASSERT_TRUE(s.SetProperty("RSLP_Transparency", "100"));
    EXPECT_EQ(s.Transparency(), 100);
}

// Point lists take coordinates within a billion pixels and the kind's count;
// anything else leaves the layer as it was.
TEST(Layers, PointListsKeepTheirRangeAndCount)
{
    // The limit is inclusive: -1000000000 passes and -1000000001 fails. The two long numbers are
    // the smallest 64-bit integer, whose magnitude does not fit in the same type, and one more
    // than the largest. A line needs exactly 4 numbers, an angle exactly 6 and a polyline an even
    // count.
    struct Row {
        TRSLayerKind kind;
        const char* key;
        const char* value;
        bool accepted;
    } rows[] = {
        {rslkPolyline, "RSLP_PolylinePoints", "-1000000000,0,1000000000,5", true},
        {rslkPolyline, "RSLP_PolylinePoints", "-1000000001,0,10,10", false},
        {rslkPolyline, "RSLP_PolylinePoints", "-9223372036854775808,0,10,10", false},
        {rslkPolyline, "RSLP_PolylinePoints", "9223372036854775808,0,10,10", false},
        {rslkPolyline, "RSLP_PolylinePoints", "1,2,3", false},
        {rslkLine, "RSLP_LinePoints", "-1000000000,0,1000000000,5", true},
        {rslkLine, "RSLP_LinePoints", "-9223372036854775808,0,10,10", false},
        {rslkLine, "RSLP_LinePoints", "1,2,3,4,5", false},
        {rslkAngle, "RSLP_AnglePoints", "1000000000,0,0,0,0,-1000000000", true},
        {rslkAngle, "RSLP_AnglePoints", "-9223372036854775808,0,10,10,20,30", false},
        {rslkAngle, "RSLP_AnglePoints", "0,0,10,10", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        auto l = TRSLayer::Create(r.kind);
        std::string before, after;
        // Read through the same key that is about to be set, so old and new state can be compared
        // as text without knowing how the kind stores its points.
        ASSERT_TRUE(l->GetProperty(r.key, before));
        l->SetModified(false);
        EXPECT_EQ(l->SetProperty(r.key, r.value), r.accepted);
        ASSERT_TRUE(l->GetProperty(r.key, after));
        EXPECT_EQ(l->Modified(), r.accepted);
        // An accepted list must come back character for character. That is a real test for
        // polylines, which store thousandths of the layer: with a width of 2000000000 the last x
        // is -1000000000 + 1000 / 1000 * 2000000000 = 1000000000.
        EXPECT_EQ(after, r.accepted ? std::string(r.value) : before);
    }
}

// The keys of every kind, in the fixed order.
TEST(Layers, PropertyKeyOrderPerKind)
{
    // These keys open the list of every kind. The groups below are put together per kind in the
    // loop at the end, so a new property belongs in the group that matches its place in the
    // output.
    const std::vector<std::string> head = {"RSLP_Width", "RSLP_Height", "RSLP_PosX", "RSLP_PosY", "RSLP_Visible",
        "RSLP_VisibleBox", "RSLP_Selectable", "RSLP_Transparency", "RSLP_Opacity", "RSLP_FillOpacity", "RSLP_Cropped",
        "RSLP_Locked", "RSLP_Operation", "RSLP_Name", "RSLP_Hint", "RSLP_URL", "RSLP_IsMask", "RSLP_MaskInverted",
        "RSLP_DrawOuter", "RSLP_AlphaEdgeFeathering", "RSLP_GroupIndex", "RSLP_Selected", "RSLP_AspectRatioLocked",
        "RSLP_RulerMode", "RSLP_RulerUnits"};
    const std::vector<std::string> border = {"RSLP_BorderColor", "RSLP_BorderWidth"};
    const std::vector<std::string> fill = {
        "RSLP_FillColor", "RSLP_FillColor2", "RSLP_FillGradient", "RSLP_AntiAlias", "RSLP_Rotate"};
    const std::vector<std::string> centre = {"RSLP_RotateCenterX", "RSLP_RotateCenterY"};
    const std::vector<std::string> effects = {"RSLP_Flip", "RSLP_SoftShadowEnabled", "RSLP_SoftShadowRadius",
        "RSLP_SoftShadowOffsetX", "RSLP_SoftShadowOffsetY", "RSLP_SoftShadowIntensity", "RSLP_SoftShadowColor",
        "RSLP_InnerGlowEnabled", "RSLP_InnerGlowRadius", "RSLP_InnerGlowOffsetX", "RSLP_InnerGlowOffsetY",
        "RSLP_InnerGlowColor"};
    const std::vector<std::string> font = {"RSLP_FontName", "RSLP_FontSize", "RSLP_FontColor"};
    const std::vector<std::string> styling = {"RSLP_TextBorderWidth", "RSLP_TextBorderColor", "RSLP_TextBorderLineJoin",
        "RSLP_TextFillTransparency1", "RSLP_TextFillTransparency2", "RSLP_TextFillColor2", "RSLP_TextFillGradient"};
    // The kind's own keys, which close the list. Keys that only work as commands or aliases, such
    // as RSLP_RestoreSize or RSLP_LineLength, are accepted by SetProperty but do not appear here.
    std::map<TRSLayerKind, std::vector<std::string>> kind = {
        {rslkImage, {"RSLP_ImageResampleFilter", "RSLP_ImageUseResampleFilter"}},
        {rslkShape, {"RSLP_Shape", "RSLP_ShapeModifier"}},
        {rslkLine,
            {"RSLP_LineColor", "RSLP_LineWidth", "RSLP_LineFillColor", "RSLP_LabelText", "RSLP_LabelAlignment",
                "RSLP_LabelPosition", "RSLP_LabelColor", "RSLP_LabelWidth", "RSLP_BorderShape", "RSLP_ReadOnly",
                "RSLP_TextOverflow", "RSLP_HorzMargin", "RSLP_VertMargin", "RSLP_LineEndShape", "RSLP_LineShapeSize",
                "RSLP_LineStartShape", "RSLP_LineCurve", "RSLP_LinePoints"}},
        {rslkPolyline, {"RSLP_PolylinePoints", "RSLP_PolylineClosed", "RSLP_AutoSize"}},
        {rslkAngle, {"RSLP_AnglePoints", "RSLP_LabelText", "RSLP_AngleMode"}},
        {rslkText,
            {"RSLP_BorderShape", "RSLP_Text", "RSLP_RichText", "RSLP_EnableFormatting", "RSLP_AutoSize",
                "RSLP_ReadOnly", "RSLP_TextOverflow", "RSLP_TextAlignment", "RSLP_TextLayout", "RSLP_WordWrap",
                "RSLP_HorzMargin", "RSLP_VertMargin", "RSLP_BorderRotate", "RSLP_TextOffsetX", "RSLP_TextOffsetY"}},
    };
    for (auto& [k, tail] : kind) {
        SCOPED_TRACE(int(k));
        std::vector<std::string> want = head;
        auto add = [&](const std::vector<std::string>& v) { want.insert(want.end(), v.begin(), v.end()); };
        // A line does not list the border keys. It accepts them when set, but they change its line
        // and label colour and width, which are listed under their own names in its tail.
        if (k != rslkLine) add(border);
        add(fill);
        if (k == rslkImage) add(centre);
        add(effects);
        if (k == rslkText || k == rslkLine || k == rslkAngle) add(font);
        // The text styling keys are listed for every kind, also for those without a font.
        add(styling);
        add(tail);
        EXPECT_EQ(Keys(*TRSLayer::Create(k)), want);
    }
}

// Every property of a kind set to a non-default value on one layer travels
// through the text lines into a fresh layer.
TEST(Layers, PropertyRoundTripPerKind)
{
    // Values for keys that several kinds share. They differ from the defaults so that a property
    // lost on the way shows up in the comparison.
    const std::vector<std::pair<std::string, std::string>> common = {{"RSLP_Visible", "0"}, {"RSLP_VisibleBox", "0"},
        {"RSLP_Selectable", "0"}, {"RSLP_Transparency", "77"}, {"RSLP_Opacity", "0.25"}, {"RSLP_FillOpacity", "0.5"},
        {"RSLP_Cropped", "1"}, {"RSLP_Locked", "1"}, {"RSLP_Operation", "3"}, {"RSLP_Name", "layer name"},
        {"RSLP_Hint", "a hint"}, {"RSLP_URL", "https://x.test/a"}, {"RSLP_MaskInverted", "1"}, {"RSLP_DrawOuter", "1"},
        {"RSLP_AlphaEdgeFeathering", "4"}, {"RSLP_GroupIndex", "9"}, {"RSLP_Selected", "1"},
        {"RSLP_AspectRatioLocked", "1"}, {"RSLP_RulerMode", "2"}, {"RSLP_RulerUnits", "4"},
        {"RSLP_BorderColor", "clNavy"}, {"RSLP_BorderWidth", "3"}, {"RSLP_FillColor", "$00123456"},
        {"RSLP_FillColor2", "clYellow"}, {"RSLP_FillGradient", "5"}, {"RSLP_AntiAlias", "0"},
        {"RSLP_RotateCenterX", "0.25"}, {"RSLP_RotateCenterY", "0.75"}, {"RSLP_Flip", "1"},
        {"RSLP_SoftShadowEnabled", "1"}, {"RSLP_SoftShadowRadius", "4.5"}, {"RSLP_SoftShadowOffsetX", "2.5"},
        {"RSLP_SoftShadowOffsetY", "-3"}, {"RSLP_SoftShadowIntensity", "60"}, {"RSLP_SoftShadowColor", "clGray"},
        {"RSLP_InnerGlowEnabled", "1"}, {"RSLP_InnerGlowRadius", "6"}, {"RSLP_InnerGlowOffsetX", "1"},
        {"RSLP_InnerGlowOffsetY", "2"}, {"RSLP_InnerGlowColor", "clAqua"}, {"RSLP_FontName", "DejaVu Sans"},
        {"RSLP_FontSize", "20"}, {"RSLP_FontColor", "clMaroon"}, {"RSLP_TextBorderWidth", "2"},
        {"RSLP_TextBorderColor", "clLime"}, {"RSLP_TextBorderLineJoin", "2"}, {"RSLP_TextFillTransparency1", "200"},
        {"RSLP_TextFillTransparency2", "100"}, {"RSLP_TextFillColor2", "clBlue"}, {"RSLP_TextFillGradient", "3"},
        {"RSLP_Rotate", "12.5"}};
    // Values for the kind's own keys, applied after the common ones. That order matters for lines
    // and angles: RSLP_Rotate turns their points, so the points have to be set after it to be read
    // back as written.
    const std::map<TRSLayerKind, std::vector<std::pair<std::string, std::string>>> kind = {
        {rslkImage,
            {{"RSLP_ImageResampleFilter", "5"}, {"RSLP_ImageUseResampleFilter", "1"}, {"RSLP_Width", "64"},
                {"RSLP_Height", "32"}, {"RSLP_PosX", "11.5"}, {"RSLP_PosY", "-4"}}},
        {rslkShape,
            {{"RSLP_Shape", "11"}, {"RSLP_ShapeModifier", "35"}, {"RSLP_Width", "64"}, {"RSLP_Height", "32"},
                {"RSLP_PosX", "11.5"}, {"RSLP_PosY", "-4"}}},
        {rslkLine,
            {{"RSLP_LineColor", "clRed"}, {"RSLP_LineWidth", "4"}, {"RSLP_LineFillColor", "clTeal"},
                {"RSLP_LabelText", "first/**/second"}, {"RSLP_LabelAlignment", "1"}, {"RSLP_LabelPosition", "0"},
                {"RSLP_LabelColor", "clOlive"}, {"RSLP_LabelWidth", "2"}, {"RSLP_BorderShape", "2"},
                {"RSLP_ReadOnly", "1"}, {"RSLP_TextOverflow", "1"}, {"RSLP_HorzMargin", "3"}, {"RSLP_VertMargin", "2"},
                {"RSLP_LineEndShape", "1"}, {"RSLP_LineShapeSize", "14"}, {"RSLP_LineStartShape", "3"},
                {"RSLP_LineCurve", "0.2"}, {"RSLP_LinePoints", "10,20,110,70"}}},
        {rslkPolyline,
            {{"RSLP_PolylinePoints", "10,10,60,15,40,90"}, {"RSLP_PolylineClosed", "1"}, {"RSLP_AutoSize", "0"}}},
        {rslkAngle,
            {{"RSLP_AnglePoints", "150,20,50,120,200,120"}, {"RSLP_LabelText", "%s deg"}, {"RSLP_AngleMode", "1"}}},
        {rslkText,
            {{"RSLP_BorderShape", "1"}, {"RSLP_Text", "line one/**/line two"}, {"RSLP_RichText", "{rtf}/**/x"},
                {"RSLP_EnableFormatting", "1"}, {"RSLP_ReadOnly", "1"}, {"RSLP_TextOverflow", "1"},
                {"RSLP_TextAlignment", "2"}, {"RSLP_TextLayout", "1"}, {"RSLP_WordWrap", "0"}, {"RSLP_HorzMargin", "4"},
                {"RSLP_VertMargin", "5"}, {"RSLP_BorderRotate", "15"}, {"RSLP_TextOffsetX", "1.5"},
                {"RSLP_TextOffsetY", "-2"}, {"RSLP_Width", "64"}, {"RSLP_Height", "32"}, {"RSLP_PosX", "11.5"},
                {"RSLP_PosY", "-4"}}},
    };
    for (const auto& [k, extra] : kind) {
        SCOPED_TRACE(int(k));
        auto a = TRSLayer::Create(k);
        // Taken before the first change, because it is used twice: to find out which common keys
        // the kind has, and as the baseline for counting changes.
        const std::map<std::string, std::string> defaults = PropertyMap(*a);
        for (const auto& [key, value] : common)
            if (defaults.count(key)) {
                EXPECT_TRUE(a->SetProperty(key, value)) << key;
            }
        for (const auto& [key, value] : extra) EXPECT_TRUE(a->SetProperty(key, value)) << key;
        std::vector<std::string> lines;
        a->GetProperties(lines);
        auto b = TRSLayer::Create(k);
        // The lines are replayed in the order they were written. For a line, size and position
        // come first and RSLP_LinePoints last, so the points decide the final geometry.
        for (const std::string& line : lines) {
            const size_t eq = line.find('=');
            b->SetProperty(line.substr(0, eq), line.substr(eq + 1));
        }
        const auto ma = PropertyMap(*a), mb = PropertyMap(*b);
        // at() throws for a missing key, so a property that the second layer does not report fails
        // the test instead of comparing as empty.
        for (const auto& [key, value] : ma) EXPECT_EQ(mb.at(key), value) << key;
        // Every value set is reported back as set (ignoring number spelling).
        for (const auto& [key, value] : extra)
            if (key != "RSLP_Width" && key != "RSLP_Height" && key != "RSLP_PosX" && key != "RSLP_PosY") {
                EXPECT_EQ(ma.at(key), value) << key;
            }
        // Every key differs from the default after the changes (so the trip
        // really carried something), except the geometry ones of lines and
        // angles, which follow their points.
        int changed = 0;
        for (const auto& [key, value] : ma) changed += defaults.at(key) != value;
        // Whole-number arithmetic: a shape lists 53 keys, 53 * 2 / 3 is 35, so at least 36 of them
        // must differ from their defaults.
        EXPECT_GT(changed, int(ma.size()) * 2 / 3);
    }
}

// Converts between the three point spaces. Layer space counts in thousandths of the layer's size,
// bitmap space in pixels, and view space in pixels after the zoom.
TEST(Layers, PointSpaces)
{
    TestOwner o;
    o.Zoom = 200;
    TRSShapeLayer l(&o);
    l.SetPosX(10), l.SetPosY(20), l.SetWidth(200), l.SetHeight(100);
    // 500 thousandths of 200 x 100 is (100, 50). With the position (10, 20) added this gives (110,
    // 70).
    const TRSDPoint b = l.ConvertPoint({500, 500}, rsspLayer, rsspBitmap);
    EXPECT_DOUBLE_EQ(b.X, 110);
    EXPECT_DOUBLE_EQ(b.Y, 70);
    // The bitmap point (110, 70) times the zoom of 2.
    const TRSDPoint v = l.ConvertPoint({500, 500}, rsspLayer, rsspView);
    EXPECT_DOUBLE_EQ(v.X, 220);
    EXPECT_DOUBLE_EQ(v.Y, 140);
    const TRSDPoint back = l.ConvertPoint(v, rsspView, rsspLayer);
    EXPECT_DOUBLE_EQ(back.X, 500);
    EXPECT_DOUBLE_EQ(back.Y, 500);
    // EXPECT_THROW checks only the type, so the message is caught and compared by hand, letter for
    // letter. The 3 is not a valid source space; the check after it does the same for the target
    // space.
    try {
        l.ConvertPoint({0, 0}, 3, rsspBitmap);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Base Conversin Error");
    }
    EXPECT_THROW(l.ConvertPoint({0, 0}, rsspLayer, -1), ERSException);
    // Picture pixels from view pixels: (x - trunc(PosX * zoom)) back to bitmap, scaled to the picture.
    EXPECT_EQ(l.ScreenToLayerX(20 + 100), 50);
    // The way back from the line above: 50 * 2 + 10 * 2 = 120.
    EXPECT_EQ(l.LayerToScreenX(50), 120);
    TRSShapeLayer detached;
    // Without an owner there is no zoom to convert with, and the answer is 0.
    EXPECT_EQ(detached.ScreenToLayerX(50), 0);
}

// A line's points are its real geometry. Position and size are the box around the points, widened
// by the extents.
TEST(Layers, LineGeometry)
{
    TRSLineLayer l;
    l.SetPoints({10, 20}, {110, 70});
    // The four margins are left, top, right and bottom. The first two move the position away from
    // the points and all four add to the size.
    const auto e = l.Extents();
    EXPECT_EQ(l.PosX(), 10 - e[0]);
    EXPECT_EQ(l.PosY(), 20 - e[1]);
    EXPECT_EQ(l.Width(), 100 + e[0] + e[2]);
    EXPECT_EQ(l.Height(), 50 + e[1] + e[3]);
    // Moving moves the points by the rounded difference.
    l.SetPosX(l.PosX() + 5.4);
    // A move of 5.4 shifts both points by 5, so the line keeps its length and direction.
    EXPECT_EQ(l.StartPoint().X, 15);
    EXPECT_EQ(l.EndPoint().X, 115);
    // Not smaller than the extents plus the line width.
    l.SetLineWidth(3);
    // The requested 0.5 is replaced by the minimum, which is made of the left and right extents
    // plus the line width of 3.
    l.SetWidth(0.5);
    EXPECT_GE(l.Width(), l.Extents()[0] + l.Extents()[2] + 3);
    // Border keys are the line's and the label's colour and width.
    ASSERT_TRUE(l.SetProperty("RSLP_BorderColor", "clRed"));
    EXPECT_EQ(l.LineColor(), 0x0000FF);
    EXPECT_EQ(l.LabelColor(), 0x0000FF);
    ASSERT_TRUE(l.SetProperty("RSLP_BorderWidth", "5"));
    EXPECT_EQ(l.LineWidth(), 5);
    EXPECT_EQ(l.LabelWidth(), 5);
    ASSERT_TRUE(l.SetProperty("RSLP_LineLength", "50"));
    EXPECT_NEAR(l.LineLength(), 50, 1e-9);
    // Rotation turns the line about its middle.
    l.SetPoints({0, 0}, {100, 0});
    // The middle is (50, 0) and stays in place. The start goes to (50, 50) and the end to (50,
    // -50), which is counterclockwise when y grows downwards.
    l.SetRotate(90);
    EXPECT_NEAR(l.StartPoint().X, 50, 1e-9);
    EXPECT_NEAR(l.StartPoint().Y, 50, 1e-9);
    EXPECT_NEAR(l.EndPoint().Y, -50, 1e-9);
    // A line needs two complete points, and each of the four values must be a number.
    EXPECT_FALSE(l.SetProperty("RSLP_LinePoints", "1,2,3"));
    EXPECT_FALSE(l.SetProperty("RSLP_LinePoints", "1,2,3,x"));
}

// The layer's box follows the points as they are added, while the points themselves are stored
// relative to that box.
TEST(Layers, PolylinePoints)
{
    TRSPolylineLayer p;
    // The first point also places the layer, which is why PosX and PosY are 10 and 20 right away.
    EXPECT_TRUE(p.AddPoint(10, 20, rsspBitmap));
    EXPECT_EQ(p.PosX(), 10);
    EXPECT_EQ(p.PosY(), 20);
    EXPECT_FALSE(p.AddPoint(10, 20, rsspBitmap)); // same as the last one
    EXPECT_TRUE(p.AddPoint(110, 70, rsspBitmap));
    EXPECT_TRUE(p.AddPoint(60, 120, rsspBitmap));
    EXPECT_EQ(p.PointCount(), 3);
    EXPECT_EQ(p.PosX(), 10);
    // The x values run from 10 to 110 and the y values from 20 to 120, so the box is 100 x 100.
    EXPECT_EQ(p.Width(), 100);
    EXPECT_EQ(p.Height(), 100);
    EXPECT_EQ(PropertyMap(p)["RSLP_PolylinePoints"], "10,20,110,70,60,120");
    // Thousandths of the layer.
    EXPECT_DOUBLE_EQ(p.Points()[1].X, 1000);
    // (70 - 20) / 100 * 1000 = 500, the height of the second point within the box.
    EXPECT_DOUBLE_EQ(p.Points()[1].Y, 500);
    // Moving the layer moves the points.
    p.SetPosX(20);
    // The stored thousandths need no change for a move. Bitmap coordinates are worked out from the
    // position, so 10 more there adds 10 to every x.
    EXPECT_EQ(PropertyMap(p)["RSLP_PolylinePoints"], "20,20,120,70,70,120");
    EXPECT_FALSE(p.SetProperty("RSLP_PolylinePoints", "1,2,3"));
    EXPECT_EQ(p.PointCount(), 3);
    // Never narrower than the border.
    p.SetBorderWidth(6);
    // The width of 2 is raised to the border width of 6.
    p.SetWidth(2);
    EXPECT_EQ(p.Width(), 6);
    // An arc appended as a run of points.
    TRSPolylineLayer arc;
    // The arc lies on the ellipse inside the box from 0, 0 to 100, 100. It starts at 0 degrees, at
    // the right edge (x = 100), and ends at 90 degrees, at the top (y = 0). The last argument is
    // the number of points, both ends included.
    arc.AddArc(0, 0, 100, 100, 0, 90, 10);
    EXPECT_EQ(arc.PointCount(), 10);
    EXPECT_NEAR(arc.BitmapPoint(0).X, 100, 1e-9);
    EXPECT_NEAR(arc.BitmapPoint(9).Y, 0, 1e-9);
}

// Exercises the three points of an angle: index 1 is the vertex, 0 and 2 are the ends of the arms.
TEST(Layers, AngleLayer)
{
    TRSAngleLayer a;
    // One arm points right and the other points up, since y grows downwards, which makes a right
    // angle.
    a.SetAnglePoints({TRSPoint{100, 50}, TRSPoint{50, 50}, TRSPoint{50, 0}});
    EXPECT_NEAR(a.AngleValue(), 90, 1e-9);
    // This setting is shared by the whole process. It is set to 2 below so that later tests do not
    // see the single decimal place.
    RSGlobalSettings().SetMeasureDecimalPlaces(1);
    EXPECT_EQ(a.LabelCaption(), "90.0\xC2\xB0");
    RSGlobalSettings().SetMeasureDecimalPlaces(2);
    EXPECT_EQ(a.BoundsX(), 50);
    // BoundsX is the smallest x of the points, while PosX lies further left by the left extent.
    // The property RSLP_PosX reports the first of the two, not the second.
    EXPECT_EQ(a.PosX(), 50 - a.Extents()[0]);
    EXPECT_EQ(PropertyMap(a)["RSLP_PosX"], "50");
    // The geometry keys address the bounding box on both sides.
    ASSERT_TRUE(a.SetProperty("RSLP_PosX", "50"));
    EXPECT_EQ(a.AnglePoints()[1].X, 50);
    ASSERT_TRUE(a.SetProperty("RSLP_PosX", "60"));
    EXPECT_EQ(a.BoundsX(), 60);
    ASSERT_TRUE(a.SetProperty("RSLP_PosX", "50"));
    ASSERT_TRUE(a.SetProperty("RSLP_IncreaseAngle", "30"));
    // The points are whole pixels, so an arm's new end gets rounded. Half a pixel at the end of a
    // 50 pixel arm is about 0.57 degrees, hence the tolerance of 0.6.
    EXPECT_NEAR(a.AngleValue(), 120, 0.6);
    ASSERT_TRUE(a.SetProperty("RSLP_DecreaseAngle", "30"));
    EXPECT_NEAR(a.AngleValue(), 90, 0.6);
    ASSERT_TRUE(a.SetProperty("RSLP_EndAngle", "180"));
    EXPECT_NEAR(a.AngleValue(), 180, 0.6);
    // In mode 1 the value can go past 180 degrees, so 270 is reported as such. Inverting then
    // takes the other side of the arms: 360 - 270 = 90.
    a.SetAngleMode(1);
    ASSERT_TRUE(a.SetProperty("RSLP_EndAngle", "270"));
    EXPECT_NEAR(a.AngleValue(), 270, 0.6);
    ASSERT_TRUE(a.SetProperty("RSLP_InvertAngle", ""));
    EXPECT_NEAR(a.AngleValue(), 90, 0.6);
    // Rotation turns both arms about the vertex by the difference.
    a.SetAngleMode(0);
    // Starts again from exact points, because the steps above have left rounded ones that would
    // spoil the exact comparisons below.
    a.SetAnglePoints({TRSPoint{100, 50}, TRSPoint{50, 50}, TRSPoint{50, 0}});
    a.SetRotate(90);
    EXPECT_EQ(a.AnglePoints()[0], (TRSPoint{50, 0}));
    EXPECT_EQ(a.AnglePoints()[2], (TRSPoint{0, 50}));
    // The argument is the total rotation, not a step. The layer is at 90 already, so the arms turn
    // by the remaining 90 and (50, 0) goes to (0, 50).
    a.SetRotate(180);
    EXPECT_EQ(a.AnglePoints()[0], (TRSPoint{0, 50}));
    EXPECT_EQ(a.AppliedRotation(), 180);
    // Moving moves the points; the arms keep a minimum length when shrunk.
    a.SetPosX(a.PosX() + 10);
    EXPECT_EQ(a.AnglePoints()[1].X, 60);
    // Shrinking to 1 x 1 would bring the arm ends onto the vertex, where an angle has no
    // direction. Both arms are measured from the vertex to see that they stop short of that.
    a.SetWidth(1);
    a.SetHeight(1);
    for (int arm : {0, 2})
        EXPECT_GE(
            std::hypot(a.AnglePoints()[arm].X - a.AnglePoints()[1].X, a.AnglePoints()[arm].Y - a.AnglePoints()[1].Y),
            7.5);
}

TEST(Layers, ShapePolygonsHaveTheirAreas)
{
    // Area by the shoelace formula. The modulo joins the last point to the first, and fabs makes
    // the result independent of the direction in which the polygon runs.
    auto area = [](const std::vector<TRSDPoint>& p) {
        double a = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const TRSDPoint& u = p[i];
            const TRSDPoint& v = p[(i + 1) % p.size()];
            a += u.X * v.Y - v.X * u.Y;
        }
        return std::fabs(a) / 2;
    };
    EXPECT_NEAR(area(RSShapePolygon(rssRectangle, 0, 0, 0, 100, 50)), 5000, 1e-9);
    // The ellipse comes as a polygon, so its area only approximates pi * 50 * 25, about 3927. That
    // is why the tolerance is 5 here and tiny for shapes with straight sides.
    EXPECT_NEAR(area(RSShapePolygon(rssEllipse, 0, 0, 0, 100, 50)), M_PI * 50 * 25, 5);
    EXPECT_NEAR(area(RSShapePolygon(rssTriangle, 0, 0, 0, 100, 50)), 2500, 1e-9);
    EXPECT_NEAR(area(RSShapePolygon(rssDiamond, 0, 0, 0, 100, 50)), 2500, 1e-9);
    // With a modifier of 50 the cross loses a 25 x 25 square at each corner of the 100 x 100 box:
    // 10000 - 2500 = 7500.
    EXPECT_NEAR(area(RSShapePolygon(rssCross, 50, 0, 0, 100, 100)), 10000 - 4 * 25 * 25, 1e-6);
    // Runs through all shape numbers, so a newly added shape is covered too. Each must give at
    // least a triangle and stay inside its box, here x from 10 to 110 and y from 20 to 70.
    for (int s = 0; s < RSShapeCount; ++s) {
        const auto p = RSShapePolygon(TRSShape(s), 0, 10, 20, 100, 50);
        ASSERT_GE(p.size(), 3u) << s;
        for (const TRSDPoint& q : p) {
            EXPECT_GE(q.X, 10 - 1e-9);
            EXPECT_LE(q.X, 110 + 1e-9);
            EXPECT_GE(q.Y, 20 - 1e-9);
            EXPECT_LE(q.Y, 70 + 1e-9);
        }
    }
}

// With automatic size on, the width is measured again whenever the text changes.
TEST(Layers, TextAutoSizeFollowsTheText)
{
    TRSTextLayer t;
    t.Font()->Name = "DejaVu Sans";
    t.SetText("short");
    ASSERT_TRUE(t.SetProperty("RSLP_AutoSize", "1"));
    const double w1 = t.Width();
    t.SetText("a much longer text than before");
    // The new text has 30 characters against 5. Asking for only twice the width leaves room for
    // the letter widths of the font in use.
    EXPECT_GT(t.Width(), w1 * 2);
    const double w2 = t.Width();
    t.SetRotate(30);
    // Width is that of the unrotated box, so turning the layer must not make it grow.
    EXPECT_EQ(t.Width(), w2);
}
