// The object block and the combined image + objects stream: byte-identical
// round trips of every object kind, every field where an independent reader
// of the layout finds it, older versions built by that reader, shared and
// template-held pictures, damaged blocks that leave the view as it was, the
// combined stream at any stream position, and both file types through the
// I/O object.
#include "helper_vect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/base/rsbytes.h"
#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"
#include "support/randombitmap.h"
#include "vect/rsvstream.h"

namespace {

const std::string kStreams = std::string(RASTRUM_SOURCE_DIR) + "/tests/support";

// An application-defined class whose data is one int32.
class TTestShape : public TRSVExtendedObject {
public:
    using TRSVExtendedObject::TRSVExtendedObject;
    int32_t Value = 0;
    void AssignFrom(const TRSVExtendedObject& s) override { Value = static_cast<const TTestShape&>(s).Value; }
    void SaveToStream(TRSStream& s) override { s.WriteI32(Value); }
    void LoadFromStream(TRSStream& s) override { Value = s.ReadI32(); }
};

void RegisterTestShape()
{
    RegisterExtendedObjectClass("TTestShape", [](TRastrumVect* o) { return std::make_unique<TTestShape>(o); });
}

TRSLogFontW Verdana()
{
    TRSLogFontW f;
    f.Height = -21;
    f.Weight = 700;
    f.Italic = 1;
    f.CharSet = 0;
    f.SetFaceUtf8("Verdana");
    return f;
}

TRSVCharFormat Format(const char* face, int32_t height, uint8_t style, TColor colour)
{
    TRSVCharFormat f;
    f.SetFontName(face);
    f.Height = height;
    f.Style = style;
    f.Color = colour;
    f.BackColor = 0x40506;
    f.BackStyle = 0;
    f.Alignment = 2;
    return f;
}

// A grey picture whose alpha goes from transparent to opaque.
TRSBitmap GreyWithAlpha()
{
    TRSBitmap b = RandomBitmap(3, 3, rs8g, false, 5);
    TRSBitmap* a = b.AlphaChannel();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) a->ScanLine(y)[x] = uint8_t(30 * (3 * y + x));
    a->SetFull(false);
    return b;
}

// Objects of every kind with their stored fields away from the defaults,
// in this z-order: line, box, ellipse, arc, two bitmaps, text, ruler,
// polyline, angle, memo (its background picture is the second bitmap's),
// line label, extended, kind 0, kind 13.
void FillRich(TRastrumVect& v)
{
    RegisterTestShape();
    v.AddLayer(rslkImage);
    v.SetMeasureScale(2.5);
    const TRSBitmap colour = RandomBitmap(5, 4, rs24RGB, false, 3);
    const TRSBitmap grey = GreyWithAlpha();
    auto common = [&](int32_t h) {
        v.SetObjName(h, "n\xE9");
        v.SetObjTag(h, 11);
        v.SetObjPenStyle(h, 2);
        v.SetObjTransparency(h, 128);
        v.SetObjUserData(h, {'u', 'd'});
        v.SetObjGroupIndex(h, 7);
        v.SetObjLayerIndex(h, 1);
        v.SetObjFlags(h, 31);
        v.SetObjShadow(h, TRSVSoftShadow{true, 2.5, -1, 4, 50, RSRGBToColor(9, 8, 7)});
    };
    int32_t h = AddObject(v, okLine, 1, 2, 30, 40, RSRGBToColor(255, 0, 0), clWhite, 1, 3);
    common(h);
    v.SetObjStartShape(h, 1);
    v.SetObjEndShape(h, 2);
    v.SetObjShapeWidth(h, 12);
    v.SetObjShapeLength(h, 24);
    h = AddObject(v, okBox, 5, 6, 50, 60, RSRGBToColor(0, 0, 255), RSRGBToColor(0, 255, 0), 0, 2);
    common(h);
    v.SetObjHighlighted(h, true);
    h = AddObject(v, okEllipse, 7, 8, 20, 30);
    common(h);
    v.SetObjKeepAspectRatio(h, true);
    v.SetObjBlendOperation(h, 2);
    v.SetObjTextQuality(h, 4);
    v.SetObjEditable(h, false);
    h = AddObject(v, okArc, 0, 0, 40, 20);
    v.SetObjArcStart(h, 0.5);
    v.SetObjArcEnd(h, 1.5);
    h = AddObject(v, okBitmap, 10, 10, 29, 25);
    v.SetObjBitmap(h, &colour);
    v.SetObjBitmapBorder(h, true);
    v.SetObjText(h, u"pic");
    h = AddObject(v, okBitmap, 30, 10, 49, 25);
    v.SetObjBitmap(h, &grey);
    h = AddObject(v, okText, 3, 4, 90, 30);
    v.SetObjTextAlignment(h, 2);
    v.SetObjText(h, u"hello \u0411");
    v.SetObjFont(h, Verdana());
    v.SetObjCurvePoints(h, {{0.0, 0.5}, {1.0, 0.25}});
    v.SetObjCurveCharSpacing(h, 3);
    v.SetObjCurveStretch(h, false);
    v.SetObjFlipPlacement(h, true);
    h = AddObject(v, okRuler, 40, 2, 5, 60);
    v.SetObjRulerUnit(h, rsuInches);
    v.SetObjRulerType(h, 1);
    v.SetObjFont(h, Verdana());
    h = AddObject(v, okPolyline, 0, 0, 20, 18);
    v.AddObjPolyPoint(h, 0, 0);
    v.AddObjPolyPoint(h, 10, 5);
    v.AddObjPolyPoint(h, 3, 9);
    v.SetObjPolyClosed(h, true);
    h = AddObject(v, okAngle, 0, 0, 1, 1);
    v.SetObjAnglePoints(h, {{5, 6}, {7, 8}, {9, 10}});
    h = AddObject(v, okMemo, 60, 5, 140, 70);
    v.SetObjText(h, u"ab\ncd");
    v.SetObjCharFormats(
        h, {0, 1, 0, 1, 1}, {Format("Courier", -12, 3, 0x10203), Format("Arial", -9, 0, RSRGBToColor(255, 0, 0))});
    v.SetObjPlainText(h, false);
    v.SetObjLineSpacing(h, 2);
    v.SetObjBorderColor(h, 5);
    v.SetObjBorderStyle(h, 1);
    v.SetObjTextAlignment(h, 3);
    v.SetObjFixedLineHeight(h, 14);
    v.SetObjHasBackgroundBitmap(h, true);
    v.SetObjBitmap(h, &grey);
    v.SetObjBitmapBorder(h, true);
    v.SetObjMarginLeft(h, 1.0);
    v.SetObjMarginTop(h, 2.0);
    v.SetObjMarginRight(h, 3.0);
    v.SetObjMarginBottom(h, 4.5);
    v.SetObjTextBackStyle(h, 1);
    h = AddObject(v, okLineLabel, 70, 80, 10, 90);
    v.SetObjLabelBrushColor(h, 0x111111);
    v.SetObjLabelBrushStyle(h, 1);
    v.SetObjLabelAtEnd(h, false);
    v.SetObjLabelShape(h, 3);
    v.SetObjStartShape(h, 2);
    v.SetObjText(h, u"label");
    h = AddObject(v, okExtended, 2, 2, 12, 12);
    v.SetObjText(h, u"ext");
    v.SetObjExtensionClass(h, "TTestShape");
    static_cast<TTestShape*>(v.ObjExtension(h))->Value = 42;
    AddObject(v, okNone, 1, 1, 2, 2);
    AddObject(v, TRSVObjectKind(13), 1, 1, 2, 2);
}

std::vector<uint8_t> SaveObjects(TRastrumVect& v, int32_t hobj = RSVAll)
{
    TRSMemoryStream s;
    v.SaveObjectsToStream(s, hobj);
    return s.Data();
}

bool LoadObjects(TRastrumVect& v, const std::vector<uint8_t>& d, bool merge = false)
{
    TRSReadOnlyMemoryStream in(d.data(), d.size());
    return v.LoadObjectsFromStream(in, merge);
}

std::vector<uint8_t> SaveAll(TRastrumVect& v)
{
    TRSMemoryStream s;
    v.SaveToStreamAll(s);
    return s.Data();
}

bool LoadAll(TRastrumVect& v, const std::vector<uint8_t>& d)
{
    TRSReadOnlyMemoryStream in(d.data(), d.size());
    return v.LoadFromStreamAll(in);
}

// The fields a stream carries of an object, as text (the picture by its bytes).
std::string Stored(TRastrumVect& v, int32_t h)
{
    const TRSVObjectRecord& r = v.ObjectRecord(h);
    std::ostringstream o;
    o << "kind " << int(r.Kind) << " rect " << r.X1 << "," << r.Y1 << "," << r.X2 << "," << r.Y2 << " keep "
      << r.KeepAspectRatio << " blend " << int(r.BlendOperation) << " layer " << r.LayerIndex << " group "
      << r.GroupIndex << " shadow " << r.Shadow.Enabled << "," << r.Shadow.Radius << "," << r.Shadow.OffsetX << ","
      << r.Shadow.OffsetY << "," << r.Shadow.Intensity << "," << r.Shadow.ShadowColor << " name " << r.Name << " tag "
      << r.Tag << " pen " << r.PenColor << "," << int(r.PenStyle) << "," << r.PenWidth << " brush " << r.BrushColor
      << "," << int(r.BrushStyle) << " flags " << int(r.Flags) << " transparency " << r.Transparency << " highlighted "
      << r.Highlighted << " quality " << int(r.TextQuality) << " user "
      << std::string(r.UserData.begin(), r.UserData.end()) << " editable " << r.Editable;
    o << " label " << r.LabelBrushColor << "," << int(r.LabelBrushStyle) << "," << r.LabelAtEnd << ","
      << int(r.LabelShape) << " shapes " << int(r.StartShape) << "," << int(r.EndShape) << "," << r.ShapeWidth << ","
      << r.ShapeLength << " arc " << r.ArcStart << "," << r.ArcEnd << " border " << r.BitmapBorder;
    o << " text " << RSUtf16ToUtf8(r.Text) << " align " << int(r.TextAlignment) << " auto " << r.AutoSize;
    if (r.Font && RSVKindHasFont(r.Kind))
        o << " font " << r.Font->FaceUtf8() << "," << r.Font->Height << "," << r.Font->Weight;
    o << " curve";
    for (const TRSDPoint& p : r.CurvePoints) o << " " << p.X << "/" << p.Y;
    o << " spacing " << r.CurveCharSpacing << "," << r.CurveStretch << " flip " << r.FlipPlacement << " formats";
    for (int32_t i : r.CharFormatIndexes) o << " " << i;
    for (const TRSVCharFormat& f : r.CharFormats) o << " " << f.FontName() << "/" << f.Height << "/" << f.RefCount;
    o << " memo " << r.PlainText << "," << r.LineSpacing << "," << r.BorderColor << "," << int(r.BorderStyle) << ","
      << r.FixedLineHeight << "," << r.HasBackgroundBitmap << "," << r.MarginLeft << "," << r.MarginTop << ","
      << r.MarginRight << "," << r.MarginBottom << "," << int(r.TextBackStyle);
    o << " ruler " << int(r.RulerUnit) << "," << int(r.RulerType) << " poly";
    for (const TRSVIntPoint& p : r.PolyPoints) o << " " << p.X << "/" << p.Y;
    o << " box " << r.PolyMinX << "," << r.PolyMinY << "," << r.PolyMaxX << "," << r.PolyMaxY << "," << r.PolyClosed
      << " angle";
    for (const TRSVIntPoint& p : r.AnglePoints) o << " " << p.X << "/" << p.Y;
    if (r.Extension) o << " extension " << r.Extension->ClassName();
    if (auto* e = dynamic_cast<TTestShape*>(r.Extension.get())) o << "=" << e->Value;
    if (TRSBitmap* b = v.ObjBitmap(h)) {
        o << " picture " << b->Width() << "x" << b->Height();
        if (TRSBitmap* a = b->ExistingAlphaChannel()) o << " alpha " << int(a->ScanLine(1)[2]);
    }
    return o.str();
}

std::vector<std::string> AllStored(TRastrumVect& v)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < v.ObjectCount(); ++i) out.push_back(Stored(v, v.ObjectAt(i)));
    return out;
}

// Each object of b as stored in the same place of a.
void ExpectSameObjects(TRastrumVect& a, TRastrumVect& b)
{
    ASSERT_EQ(b.ObjectCount(), a.ObjectCount());
    for (int32_t i = 0; i < a.ObjectCount(); ++i) EXPECT_EQ(Stored(b, b.ObjectAt(i)), Stored(a, a.ObjectAt(i))) << i;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = TestDir("vect_vstream") + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
}

// Runs a script of the independent reader; its output, or a failure with its error.
std::string Streams(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all{kStreams};
    all.insert(all.end(), args.begin(), args.end());
    TRunResult r = RunPython("import sys\nsys.path.insert(0, sys.argv[1])\nimport rsstreams as rs\n" + script, all);
    EXPECT_TRUE(r.Ok()) << r.Out;
    return r.Out;
}

#define EXPECT_RS_ERROR(statement, message)                                                                            \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no exception: " #statement;                                                              \
        } catch (const ERSException& e) {                                                                              \
            EXPECT_STREQ(e.what(), message);                                                                           \
        }                                                                                                              \
    } while (0)

} // namespace

// ---------------------------------------------------------------- round trips

// What a view writes reads back as the same objects in the same order, with
// handles 0, 1, 2 ... and their pictures, and writes the same bytes again.
TEST(VectStream, EveryKindRoundTripsByteForByte)
{
    TRastrumVect a;
    FillRich(a);
    // A discarded object leaves a hole in the handles.
    a.DiscardObject(a.ObjectAt(2));
    const std::vector<std::string> before = AllStored(a);
    const std::vector<uint8_t> first = SaveObjects(a);

    TRastrumVect b;
    AddObject(b, okLine, 0, 0, 5, 5); // replaced
    // Whatever follows the block stays unread.
    std::vector<uint8_t> followed = first;
    followed.insert(followed.end(), {'t', 'a', 'i', 'l'});
    TRSReadOnlyMemoryStream in(followed.data(), followed.size());
    ASSERT_TRUE(b.LoadObjectsFromStream(in));
    EXPECT_EQ(in.Position(), int64_t(first.size()));
    ASSERT_EQ(b.ObjectCount(), a.ObjectCount());
    for (int32_t i = 0; i < b.ObjectCount(); ++i) {
        EXPECT_EQ(b.ObjectAt(i), i);
        EXPECT_EQ(Stored(b, i), before[size_t(i)]);
    }
    EXPECT_EQ(b.MeasureScale(), 2.5);
    EXPECT_EQ(SaveObjects(b), first);
}

// One object alone: M is 1 and only the slot it uses holds a picture.
TEST(VectStream, OneObjectCarriesOnlyItsPicture)
{
    TRastrumVect a;
    FillRich(a);
    const int32_t memo = a.ObjectAt(10);
    ASSERT_EQ(a.ObjKind(memo), okMemo);
    const std::string out = Streams(R"(
d = rs.parse_objects(open(sys.argv[2], "rb").read())
print(d["M"], [s["RefCount"] for s in d["Slots"]], d["Objects"][0]["Kind"], d["Objects"][0]["BitmapIndex"])
)",
        {WriteTemp("one.rsv", SaveObjects(a, memo))});
    // Slot 0 is the template's error icon, 1 the shared colour picture, 2 the memo's.
    EXPECT_EQ(out, "1 [0, 0, 1] 10 2\n");
    TRastrumVect b;
    ASSERT_TRUE(LoadObjects(b, SaveObjects(a, memo)));
    ASSERT_EQ(b.ObjectCount(), 1);
    EXPECT_EQ(Stored(b, 0), Stored(a, memo));
}

namespace {

// The picture as top-down RGBA bytes (alpha 255 without a plane).
std::vector<uint8_t> Rgba(TRSBitmap& b)
{
    std::vector<uint8_t> out;
    TRSBitmap* a = b.ExistingAlphaChannel();
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const TRGB c = b.Pixels(x, y);
            out.insert(out.end(), {c.r, c.g, c.b, a ? a->ScanLine(y)[x] : uint8_t(255)});
        }
    return out;
}

// Checks of the parse of FillRich's block, in the reader's field names.
const char kRichChecks[] = R"(
import io, json
from PIL import Image

def ext(io_, e):
    io_.i32(e, "Length")
    io_.i32(e, "Value")

def check(where, got, **want):
    for k, v in want.items():
        if got.get(k) != v:
            print(f"{where}.{k}: {got.get(k)!r}, expected {v!r}")

def rich(d, pictures):
    check("block", d, Version=87, MeasureScale=2.5, N=3, M=15)
    check("slots", {"counts": [s["RefCount"] for s in d["Slots"]]}, counts=[0, 1, 2])
    for i, want in ((1, pictures[0]), (2, pictures[1])):
        im = Image.open(io.BytesIO(d["Slots"][i]["Picture"])).convert("RGBA")
        if im.tobytes() != want:
            print(f"slot {i}: Pillow decodes other pixels")
    o = d["Objects"]
    for i, r in enumerate(o):
        check(f"[{i}]", r, Handle=i)
    common = dict(Name="n\u00e9", Tag=11, PenStyle=2, Transparency=128, UserData=b"ud", GroupIndex=7, LayerIndex=1,
                  Flags=31, Shadow={"Enabled": 1, "Radius": 2.5, "OffsetX": -1, "OffsetY": 4, "Intensity": 50,
                  "Color": [7, 8, 9]})
    check("line", o[0], Kind=1, X1=1, Y1=2, X2=30, Y2=40, PenColor=0xFF, PenWidth=3, BrushStyle=1, StartShape=1,
          EndShape=2, ShapeWidth=12, ShapeLength=24, **common)
    check("box", o[1], Kind=2, X1=5, Y2=60, PenColor=0xFF0000, BrushColor=0xFF00, BrushStyle=0, Highlighted=1,
          **common)
    check("ellipse", o[2], Kind=3, KeepAspectRatio=1, BlendOperation=2, TextQuality=4, Editable=0, **common)
    check("arc", o[3], Kind=4, ArcStart=0.5, ArcEnd=1.5, Transparency=255, Flags=15, Editable=1)
    check("bitmap", o[4], Kind=5, BitmapIndex=1, BitmapBorder=1, Text="pic")
    check("bitmap 2", o[5], Kind=5, BitmapIndex=2, BitmapBorder=0, Text="")
    font = {"lfHeight": -21, "lfWidth": 0, "lfEscapement": 0, "lfOrientation": 0, "lfWeight": 700, "lfItalic": 1,
            "lfUnderline": 0, "lfStrikeOut": 0, "lfCharSet": 0, "lfOutPrecision": 0, "lfClipPrecision": 0,
            "lfQuality": 0, "lfPitchAndFamily": 0, "lfFaceName": "Verdana"}
    check("text", o[6], Kind=6, TextAlignment=2, AutoSize=0, Text="hello \u0411", HasFont=1, Font=font,
          CurvePointCount=2, CurvePoints=[[0.0, 0.5], [1.0, 0.25]], CurveCharSpacing=3, CurveStretch=0,
          FlipPlacement=1)
    check("ruler", o[7], Kind=7, X1=40, Y1=2, X2=5, Y2=60, RulerUnit=1, RulerType=1, HasFont=1, Font=font)
    check("polyline", o[8], Kind=8, PolyPointCount=3, PolyPoints=[[0, 0], [10, 5], [3, 9]], PolyMinX=0,
          PolyMinY=0, PolyMaxX=10, PolyMaxY=9, PolyClosed=1)
    check("angle", o[9], Kind=9, X1=5, Y1=6, X2=9, Y2=10, AnglePoints=[[5, 6], [7, 8], [9, 10]], HasFont=1)
    check("angle font", o[9]["Font"], lfFaceName="Arial")
    check("memo", o[10], Kind=10, Text="ab\ncd", HasFont=1, HasIndexes=1, CharFormatIndexes=[0, 1, 0, 1, 1], F=2,
          PlainText=0, AutoSize=0, LineSpacing=2, BorderColor=5, BorderStyle=1, TextAlignment=3, FixedLineHeight=14,
          HasBackgroundBitmap=1, BitmapIndex=2, BitmapBorder=1, MarginLeft=1.0, MarginTop=2.0, MarginRight=3.0,
          MarginBottom=4.5, TextBackStyle=1)
    check("format 0", o[10]["CharFormats"][0], RefCount=2, FontName="Courier", FontHeight=-12, FontStyle=3,
          FontColor=0x10203, BackgroundColor=0x40506, BackgroundBrushStyle=0, ParagraphAlignment=2,
          Padding=bytes(3), Reserved=bytes(2))
    check("format 1", o[10]["CharFormats"][1], RefCount=3, FontName="Arial", FontHeight=-9, FontColor=0xFF)
    check("label", o[11], Kind=11, X1=70, Y1=80, X2=10, Y2=90, LabelBrushColor=0x111111, LabelBrushStyle=1,
          LabelAtEnd=0, LabelShape=3, StartShape=2, EndShape=0, ShapeWidth=10, ShapeLength=20, Text="label", HasFont=1)
    check("extended", o[12], Kind=12, Text="ext", HasExtension=1, ClassName="TTestShape",
          Extension={"Length": 4, "Value": 42})
    check("kind 0", o[13], Kind=0, NestedCount=0, Nested=[])
    check("kind 13", o[14], Kind=13, Editable=1)
    if "BitmapIndex" in o[14] or "Text" in o[14]:
        print("kind 13 has fields of its own")
)";

} // namespace

// The independent reader, written from the layout tables, parses what we
// write and finds every field of every kind where the layout puts it; the
// slot pictures open in Pillow with our pixels and alpha.
TEST(VectStream, IndependentReaderFindsEveryField)
{
    TRastrumVect v;
    FillRich(v);
    const std::vector<uint8_t> data = SaveObjects(v);
    TRSBitmap& colour = *v.ObjBitmap(v.ObjectAt(4));
    TRSBitmap& grey = *v.ObjBitmap(v.ObjectAt(5));
    const std::string out = Streams(std::string(kRichChecks) + R"(
data = open(sys.argv[2], "rb").read()
d = rs.parse_objects(data, extensions={"TTestShape": ext})
check("block", d, BlockLength=len(data))
rich(d, [open(sys.argv[3], "rb").read(), open(sys.argv[4], "rb").read()])
print("read")
)",
        {WriteTemp("rich.rsv", data), WriteTemp("colour.rgba", Rgba(colour)), WriteTemp("grey.rgba", Rgba(grey))});
    EXPECT_EQ(out, "read\n");
}

namespace {

// Builds FillRich's block in every older version: BMP pictures up to '2',
// colour pictures with their alpha as separate rows from '7' to '<', no
// memo background picture before 73 ('I').
const char kBuildOld[] = R"(
import io
from PIL import Image

def ext(io_, e):
    io_.i32(e, "Length")
    io_.i32(e, "Value")

d = rs.parse_objects(open(sys.argv[2], "rb").read(), extensions={"TTestShape": ext})
for v in range(ord("1"), ord("W") + 1):
    slots = []
    for s in d["Slots"]:
        s = dict(s)
        if "Picture" in s:
            im = Image.open(io.BytesIO(s["Picture"])).convert("RGBA")
            w, h = im.size
            if v <= ord("2"):
                s["Picture"] = rs.bmp24(w, h, im.convert("RGB").tobytes("raw", "BGR"))
            elif ord("7") <= v <= ord("<"):
                out = io.BytesIO()
                im.convert("RGB").save(out, "PNG")
                s["Picture"] = out.getvalue()
                a = im.getchannel("A").tobytes()
                s["Alpha"] = b"".join(a[y * w:(y + 1) * w] for y in reversed(range(h)))
        slots.append(s)
    if v < 73:
        slots[2]["RefCount"] = 1
    old = rs.write_objects(dict(d, Slots=slots), version=v, extensions={"TTestShape": ext})
    open(f"{sys.argv[3]}/old_{v}.rsv", "wb").write(old)
)";

// Compares each old block with what the view wrote after reading it: every
// field the old one holds is the same, every field it lacks has the default
// a reader takes, and the pictures (with the old alpha rows) are the same.
const char kCompareOld[] = R"(
import io
from PIL import Image

def ext(io_, e):
    io_.i32(e, "Length")
    io_.i32(e, "Value")

DEFAULTS = {"KeepAspectRatio": 0, "BlendOperation": 0, "LayerIndex": 0, "GroupIndex": 0,
            "Shadow": {"Enabled": 0, "Radius": 3.0, "OffsetX": 2, "OffsetY": 2, "Intensity": 100, "Color": [0, 0, 0]},
            "Transparency": 255, "Highlighted": 0, "TextQuality": 0, "UserDataLength": 0, "UserData": b"",
            "Editable": 1, "LabelShape": 1, "BitmapBorder": 0, "Text": "", "TextAlignment": 0, "AutoSize": 0,
            "CurvePointCount": 0, "CurveStretch": 1, "FlipPlacement": 0, "HasIndexes": 1, "HasBackgroundBitmap": 0,
            "MarginLeft": 0.0, "MarginTop": 0.0, "MarginRight": 0.0, "MarginBottom": 0.0, "TextBackStyle": 0,
            "RulerUnit": 0, "RulerType": 2, "PolyPointCount": 0, "PolyPoints": [], "PolyMinX": 0, "PolyMinY": 0,
            "PolyMaxX": 0, "PolyMaxY": 0, "PolyClosed": 0, "AnglePoints": [[0, 0], [50, 0], [50, 50]],
            "HasExtension": 0}
SKIP = {"Handle"}

def same(where, old, new, defaults):
    for k, nv in new.items():
        if k in SKIP:
            continue
        if k in old:
            ov = old[k]
            if isinstance(ov, dict) and isinstance(nv, dict):
                same(f"{where}.{k}", ov, nv, defaults.get(k, {}) if isinstance(defaults.get(k), dict) else {})
            elif isinstance(ov, list) and ov and isinstance(ov[0], dict):
                for i, (a, b) in enumerate(zip(ov, nv)):
                    same(f"{where}.{k}[{i}]", a, b, {})
            elif ov != nv:
                print(f"{where}.{k}: {nv!r}, the old block holds {ov!r}")
        elif k in defaults and defaults[k] != nv:
            print(f"{where}.{k}: {nv!r}, expected the default {defaults[k]!r}")

def rgba(slot):
    im = Image.open(io.BytesIO(slot["Picture"])).convert("RGBA")
    if "Alpha" in slot:
        w, h = im.size
        rows = [slot["Alpha"][y * w:(y + 1) * w] for y in range(h)]
        im.putalpha(Image.frombytes("L", (w, h), b"".join(reversed(rows))))
    return im.tobytes()

count = 0
for v in range(ord("1"), ord("W") + 1):
    old = rs.parse_objects(open(f"{sys.argv[2]}/old_{v}.rsv", "rb").read(), extensions={"TTestShape": ext})
    new = rs.parse_objects(open(f"{sys.argv[2]}/new_{v}.rsv", "rb").read(), extensions={"TTestShape": ext})
    tag = chr(v)
    for k in ("MeasureScale", "N", "M"):
        if old[k] != new[k]:
            print(f"{tag} {k}: {new[k]!r}, the old block holds {old[k]!r}")
    for i, (a, b) in enumerate(zip(old["Slots"], new["Slots"])):
        if a["RefCount"] != b["RefCount"] or ("Picture" in a and rgba(a) != rgba(b)):
            print(f"{tag} slot {i} differs")
    for i, (a, b) in enumerate(zip(old["Objects"], new["Objects"])):
        same(f"{tag} [{i}]", a, b, DEFAULTS)
        if b["Kind"] in (7, 9) and "Font" not in a:
            want = 12 if b["Kind"] == 7 else 10
            if (b["Font"]["lfHeight"], b["Font"]["lfFaceName"]) != (want, "Arial"):
                print(f"{tag} [{i}] font {b['Font']}")
    count += 1
print("compared", count)
)";

} // namespace

// Blocks of every older version, built by the independent reader from one
// of ours, load: fields the version holds come back, fields it lacks take
// their defaults, BMP pictures and separate alpha rows become the pictures.
TEST(VectStream, EveryOlderVersionLoads)
{
    TRastrumVect v;
    FillRich(v);
    const std::string dir = TestDir("vect_vstream_old");
    Streams(kBuildOld, {WriteTemp("rich_for_old.rsv", SaveObjects(v)), dir});
    for (int c = '1'; c <= 'W'; ++c) {
        const std::vector<uint8_t> old = ReadFileBytes(dir + "/old_" + std::to_string(c) + ".rsv");
        TRastrumVect r;
        ASSERT_TRUE(LoadObjects(r, old)) << char(c);
        ASSERT_EQ(r.ObjectCount(), 15) << char(c);
        EXPECT_EQ(r.MeasureScale(), c == '1' ? 2.0 : 2.5) << char(c);
        WriteFileBytes(dir + "/new_" + std::to_string(c) + ".rsv", SaveObjects(r));
    }
    EXPECT_EQ(Streams(kCompareOld, {dir}), "compared 39\n");
}

// ---------------------------------------------------------------- pictures and the template

// An empty view writes the template's slot with count 0 and no picture and
// no object; reading that discards every object, takes the scale and leaves
// the template its picture. Two bitmaps of one picture write one slot of
// count 2 and read back sharing it; a bitmap sharing the template's picture
// counts 1 there, and shares it with the template again after reading.
TEST(VectStream, PicturesTheTemplateAndAnEmptyView)
{
    TRastrumVect empty;
    empty.SetMeasureScale(3.25);
    const std::vector<uint8_t> none = SaveObjects(empty);
    TRastrumVect v;
    AddObject(v, okBox, 0, 0, 5, 5);
    ASSERT_TRUE(LoadObjects(v, none));
    EXPECT_EQ(v.ObjectCount(), 0);
    EXPECT_EQ(v.MeasureScale(), 3.25);
    ASSERT_NE(v.ObjBitmap(RSVTemplate), nullptr);
    EXPECT_EQ(v.ObjBitmap(RSVTemplate)->Width(), 64);

    const TRSBitmap picture = RandomBitmap(6, 5, rs24RGB, true, 9);
    TRastrumVect shared;
    v.SetObjKind(RSVTemplate, okBitmap);
    shared.SetObjKind(RSVTemplate, okBitmap);
    const int32_t a = shared.CreateObject(), b = shared.CreateObject(), c = shared.CreateObject();
    shared.SetObjBitmap(a, &picture);
    shared.SetObjBitmap(b, &picture);
    ASSERT_EQ(shared.ObjBitmapIndex(c), shared.ObjBitmapIndex(RSVTemplate)); // c shares the template's picture
    const std::vector<uint8_t> data = SaveObjects(shared);
    EXPECT_EQ(Streams(R"(
for path in sys.argv[2:4]:
    d = rs.parse_objects(open(path, "rb").read())
    print(d["N"], d["M"], [(s["RefCount"], "Picture" in s) for s in d["Slots"]], [o["BitmapIndex"] for o in d["Objects"]])
)",
                  {WriteTemp("empty.rsv", none), WriteTemp("shared.rsv", data)}),
        "1 0 [(0, False)] []\n2 3 [(1, True), (2, True)] [1, 1, 0]\n");
    ASSERT_TRUE(LoadObjects(v, data));
    EXPECT_EQ(v.ObjBitmapIndex(0), v.ObjBitmapIndex(1));
    EXPECT_EQ(v.Bitmaps().RefCount(v.ObjBitmapIndex(0)), 2);
    EXPECT_EQ(v.ObjBitmapIndex(2), v.ObjBitmapIndex(RSVTemplate));
    EXPECT_EQ(v.Bitmaps().RefCount(v.ObjBitmapIndex(2)), 2);
    EXPECT_EQ(SaveObjects(v), data);
}

// A memo without text writes no indexes (C = 0); a plain memo without
// formats writes its text and no indexes either.
TEST(VectStream, MemosWithoutIndexes)
{
    TRastrumVect v;
    AddObject(v, okMemo, 0, 0, 50, 20);
    const int32_t plain = AddObject(v, okMemo, 0, 30, 50, 50);
    v.SetObjText(plain, u"xy");
    EXPECT_EQ(Streams(R"(
for o in rs.parse_objects(open(sys.argv[2], "rb").read())["Objects"]:
    print(repr(o["Text"]), o["HasIndexes"], "CharFormatIndexes" in o, o["F"])
)",
                  {WriteTemp("memos.rsv", SaveObjects(v))}),
        "'' 0 False 0\n'xy' 0 False 0\n");
}

// Merging adds the objects on top, keeps every handle there was, and a
// picture identical to one the view holds shares its slot.
TEST(VectStream, MergingAddsOnTopAndSharesPictures)
{
    const TRSBitmap picture = RandomBitmap(4, 4, rs24RGB, false, 2);
    TRastrumVect a;
    int32_t h = AddObject(a, okBitmap, 0, 0, 9, 9);
    a.SetObjBitmap(h, &picture);
    AddObject(a, okEllipse, 3, 3, 8, 8);
    TRastrumVect b;
    h = AddObject(b, okBitmap, 20, 20, 29, 29);
    b.SetObjBitmap(h, &picture);
    const std::string first = Stored(b, h);
    ASSERT_TRUE(LoadObjects(b, SaveObjects(a), true));
    ASSERT_EQ(b.ObjectCount(), 3);
    EXPECT_EQ(Stored(b, b.ObjectAt(0)), first);
    EXPECT_EQ(Stored(b, b.ObjectAt(1)), Stored(a, 0));
    EXPECT_EQ(Stored(b, b.ObjectAt(2)), Stored(a, 1));
    EXPECT_EQ(b.ObjBitmapIndex(b.ObjectAt(1)), b.ObjBitmapIndex(h));
    EXPECT_EQ(b.Bitmaps().RefCount(b.ObjBitmapIndex(h)), 2);
}

// Kind-0 records hold nested records; each becomes an object after the one
// that holds it, in stream order. A memo's character counts come from its
// indexes, whatever counts the stream gives.
TEST(VectStream, NestedRecordsAndStoredCounts)
{
    const std::string dir = TestDir("vect_vstream_nested");
    Streams(R"(
d = {"Objects": [{"Kind": 0, "Nested": [{"Kind": 2, "X1": 5}, {"Kind": 0, "Nested": [{"Kind": 3, "Tag": 9}]}]},
                 {"Kind": 1, "Tag": 4}]}
open(sys.argv[2] + "/nested.rsv", "wb").write(rs.write_objects(d))
memo = {"Kind": 10, "Text": "abc", "CharFormatIndexes": [1, 0, 1],
        "CharFormats": [{"RefCount": 7, "FontName": "Arial"}, {"RefCount": 0, "FontName": "Courier"}]}
open(sys.argv[2] + "/counts.rsv", "wb").write(rs.write_objects({"Objects": [memo]}))
)",
        {dir});
    TRastrumVect memo;
    ASSERT_TRUE(LoadObjects(memo, ReadFileBytes(dir + "/counts.rsv")));
    ASSERT_EQ(memo.ObjCharFormats(0).size(), 2u);
    EXPECT_EQ(memo.ObjCharFormats(0)[0].RefCount, 1);
    EXPECT_EQ(memo.ObjCharFormats(0)[1].RefCount, 2);
    TRastrumVect v;
    ASSERT_TRUE(LoadObjects(v, ReadFileBytes(dir + "/nested.rsv")));
    ASSERT_EQ(v.ObjectCount(), 5);
    const std::vector<TRSVObjectKind> kinds{okNone, okBox, okNone, okEllipse, okLine};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(v.ObjKind(i), kinds[size_t(i)]) << i;
    EXPECT_EQ(v.ObjX1(1), 5);
    EXPECT_EQ(v.ObjTag(3), 9);
    EXPECT_EQ(v.ObjTag(4), 4);
}

// ---------------------------------------------------------------- what does not load

namespace {

// Damaged blocks, each in a file case_<name>.rsv.
const char kDamaged[] = R"(
import struct, zlib
out = sys.argv[2]

def save(name, data):
    open(f"{out}/case_{name}.rsv", "wb").write(data)

def i32(v):
    return struct.pack("<i", v)

png = rs.png_rgba(2, 2, bytes(range(16)))
cf = {"RefCount": 2, "FontName": "Courier"}
good = {"Slots": [{"RefCount": 0}, {"RefCount": 1, "Picture": png}],
        "Objects": [{"Kind": 5, "BitmapIndex": 1}, {"Kind": 10, "Text": "ab", "CharFormatIndexes": [0, 0],
                     "CharFormats": [cf]}, {"Kind": 2}]}
b = rs.write_objects(good)
save("good", b)
save("length_beyond", b[:4] + i32(len(b) + 1) + b[8:])
save("length_short", b[:4] + i32(10) + b[8:])
save("slots_negative", b[:16] + i32(-1) + b[20:])
save("slots_huge", b[:16] + i32(1 << 28) + b[20:])
save("png_without_end", b.replace(b"IEND", b"IENX", 1))
at = b.index(png) + 16
save("png_damaged", b[:at] + bytes(4) + b[at + 4:])
for name, change in (("index_beyond", lambda o: o[0].update(BitmapIndex=7)),
                     ("index_of_empty_slot", lambda o: o[0].update(BitmapIndex=0)),
                     ("format_beyond", lambda o: o[1].update(CharFormatIndexes=[0, 1]))):
    d = {"Slots": good["Slots"], "Objects": [dict(o) for o in good["Objects"]]}
    change(d["Objects"])
    save(name, rs.write_objects(d))
save("section_cut", b[:4] + i32(len(b) - 6) + b[8:-6])
save("section_garbage", b[:-20] + bytes(range(20)))

# Records patched in the inflated section of a block without slots.
def patched(objects, at, value, version="W"):
    b = rs.write_objects({"Objects": objects}, version=version)
    plain = bytearray(zlib.decompress(b[20:]))
    struct.pack_into("<i", plain, at, value)
    section = zlib.compress(bytes(plain))
    return b[:4] + i32(20 + len(section)) + b[8:20] + section

save("objects_huge", patched([{"Kind": 2}], 0, 0x7FFFFFFF))
save("name_huge", patched([{"Kind": 2, "Name": ""}], 4 + 55, 0x7FFFFFFF))
save("points_huge", patched([{"Kind": 8, "Name": "", "UserData": b""}], 4 + 89, 0x7FFFFFFF))
save("nested_too_many", patched([{"Kind": 0, "Name": "", "UserData": b""}], 4 + 88, 100001))
save("nested_negative", patched([{"Kind": 0, "Name": "", "UserData": b""}], 4 + 88, -1))
# 65 kind-0 records, each holding the next, the last a box at depth 65.
def plain(objects):
    return zlib.decompress(rs.write_objects({"Objects": objects})[20:])[4:]
holder = bytearray(plain([{"Kind": 0, "Name": "", "UserData": b""}]))
struct.pack_into("<i", holder, 88, 1)
section = zlib.compress(i32(1) + bytes(holder) * 65 + plain([{"Kind": 2}]))
save("nested_too_deep", b"RSVW" + struct.pack("<idi", 20 + len(section), 1.0, 0) + section)
save("extension_beyond", rs.write_objects({"Objects": [{"Kind": 12, "HasExtension": 1, "ClassName": "TTestShape",
                                                        "ExtensionData": i32(1000) + i32(5)}]}))
old = {"Slots": [{"RefCount": 1, "Picture": png, "Alpha": bytes(3)}], "Objects": [{"Kind": 5, "BitmapIndex": 0}]}
save("alpha_rows_short", rs.write_objects(old, version="7"))
save("unregistered", rs.write_objects({"Objects": [{"Kind": 2}, {"Kind": 12, "HasExtension": 1, "ClassName": "TNobody",
                                                    "ExtensionData": i32(0)}]}))
)";

struct TDamaged {
    const char* Name;
    const char* Message;
};

// A view with two objects and a picture that a failed load must leave as it was.
void FillSmall(TRastrumVect& v)
{
    const TRSBitmap picture = RandomBitmap(3, 3, rs24RGB, false, 4);
    AddObject(v, okBox, 1, 1, 9, 9);
    const int32_t h = AddObject(v, okBitmap, 2, 2, 5, 5);
    v.SetObjBitmap(h, &picture);
    v.SetMeasureScale(1.5);
}

} // namespace

// A damaged block raises its text and changes nothing: the objects, the
// picture store, the template's picture and the scale stay as they were,
// and the view's I/O object is marked aborting.
TEST(VectStream, DamagedBlocksRaiseAndKeepTheView)
{
    RegisterTestShape();
    const std::string dir = TestDir("vect_vstream_damaged");
    Streams(kDamaged, {dir});
    {
        TRastrumVect v;
        ASSERT_TRUE(LoadObjects(v, ReadFileBytes(dir + "/case_good.rsv")));
        EXPECT_EQ(v.ObjectCount(), 3);
    }
    const TDamaged cases[] = {
        {"length_beyond", "File is corrupt"},
        {"length_short", "File is corrupt"},
        {"slots_negative", "File is corrupt"},
        {"slots_huge", "File is corrupt"},
        {"png_without_end", "File is corrupt"},
        {"png_damaged", "File is corrupt"},
        {"index_beyond", "File is corrupt"},
        {"index_of_empty_slot", "File is corrupt"},
        {"format_beyond", "File is corrupt"},
        {"section_cut", "File is corrupt"},
        {"section_garbage", "File is corrupt"},
        {"objects_huge", "File is corrupt"},
        {"name_huge", "File is corrupt"},
        {"points_huge", "File is corrupt"},
        {"nested_too_many", "File is corrupt"},
        {"nested_negative", "File is corrupt"},
        {"nested_too_deep", "File is corrupt"},
        {"extension_beyond", "File is corrupt"},
        {"alpha_rows_short", "File is corrupt"},
        {"unregistered", "Class TNobody not found"},
    };
    for (const TDamaged& c : cases) {
        SCOPED_TRACE(c.Name);
        TRastrumVect v;
        FillSmall(v);
        v.IO().SetAborting(false);
        const std::vector<std::string> before = AllStored(v);
        const int32_t slotCount = v.Bitmaps().Count();
        const std::vector<uint8_t> data = ReadFileBytes(dir + "/case_" + c.Name + ".rsv");
        ASSERT_FALSE(data.empty());
        EXPECT_RS_ERROR(LoadObjects(v, data), c.Message);
        EXPECT_EQ(AllStored(v), before);
        EXPECT_EQ(v.Bitmaps().Count(), slotCount);
        EXPECT_NE(v.ObjBitmap(RSVTemplate), nullptr);
        EXPECT_EQ(v.MeasureScale(), 1.5);
        EXPECT_TRUE(v.IO().Aborting());
    }
}

// Another magic, a version outside '1' to 'W', a short or empty stream:
// false, the position where it was and nothing changed.
TEST(VectStream, AnotherMagicOrVersionIsRefused)
{
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'R', 'S', 'V'},
        {'R', 'S', 'X', 'W', 0, 0, 0, 0},
        {'R', 'S', 'V', '0', 0, 0, 0, 0},
        {'R', 'S', 'V', 'X', 0, 0, 0, 0},
        {'R', 'A', 'S', 'T', 'R', 'U', 'M', 'L', 'A', 'Y', 'E', 'R', 'S'},
    };
    for (const std::vector<uint8_t>& c : cases) {
        TRastrumVect v;
        FillSmall(v);
        const std::vector<std::string> before = AllStored(v);
        std::vector<uint8_t> data{9, 9};
        data.insert(data.end(), c.begin(), c.end());
        TRSReadOnlyMemoryStream in(data.data(), data.size());
        in.SetPosition(2);
        EXPECT_FALSE(v.LoadObjectsFromStream(in)) << c.size();
        EXPECT_EQ(in.Position(), 2);
        EXPECT_EQ(AllStored(v), before);
        EXPECT_EQ(v.MeasureScale(), 1.5);
    }
}

// ---------------------------------------------------------------- the combined stream

namespace {

TRSBitmap& Picture(TRastrumView& v, int32_t index)
{
    return *static_cast<TRSImageLayer&>(v.LayerAt(index)).Bitmap();
}

// Three layers (a picture, a text, an image layer moved aside) and objects
// whose handles have a hole.
void FillLayered(TRastrumVect& v)
{
    Picture(v, 0) = RandomBitmap(40, 30, rs24RGB, false, 7);
    v.AddLayer(rslkText);
    v.LayerAt(1).SetProperty("RSLP_Text", "hello");
    v.AddLayer(rslkImage);
    Picture(v, 2) = RandomBitmap(8, 6, rs24RGB, true, 8);
    v.LayerAt(2).SetPosX(30);
    AddObject(v, okLine, 0, 0, 10, 10);
    AddObject(v, okBox, 2, 3, 20, 25, RSRGBToColor(0, 0, 255));
    AddObject(v, okEllipse, 5, 5, 15, 12);
    v.DiscardObject(1);
    v.SetMeasureScale(0.5);
}

// Layer kinds, names and the pictures' bytes.
std::string Layers(TRastrumVect& v)
{
    std::string s;
    for (int32_t i = 0; i < v.LayerCount(); ++i) {
        TRSLayer& l = v.LayerAt(i);
        s += std::to_string(int(l.Kind())) + ":" + l.Name() + "@" + std::to_string(int(l.PosX())) + " ";
        if (l.Kind() == rslkImage) s += std::to_string(TRSVBitmapStore::PictureHash(Picture(v, i))) + " ";
    }
    return s;
}

// A stream over memory whose positions start at base: what a stream far
// into a large file looks like.
class TShiftedStream : public TRSStream {
public:
    explicit TShiftedStream(int64_t base) : FBase(base) { }
    int64_t Read(void* b, int64_t n) override { return FMem.Read(b, n); }
    int64_t Write(const void* b, int64_t n) override { return FMem.Write(b, n); }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override
    {
        if (origin == TRSSeekOrigin::Beginning) offset -= FBase;
        return FMem.Seek(offset, origin) + FBase;
    }
    int64_t Size() override { return FMem.Size() + FBase; }

private:
    int64_t FBase;
    TRSMemoryStream FMem;
};

} // namespace

// The combined stream read back from position 0 restores the layers, then
// the objects with handles 0, 1, 2 ... in z-order, and writes the same
// bytes; the independent reader finds the offset word, the layer block at 4
// and the object block at the offset.
TEST(CombinedStream, RestoresLayersThenRenumberedObjects)
{
    TRastrumVect a;
    FillLayered(a);
    const std::vector<uint8_t> data = SaveAll(a);
    TRastrumVect b;
    AddObject(b, okBox, 0, 0, 3, 3);
    b.AddLayer(rslkShape);
    ASSERT_TRUE(LoadAll(b, data));
    EXPECT_EQ(Layers(b), Layers(a));
    ASSERT_EQ(b.ObjectCount(), 2);
    EXPECT_EQ(b.ObjectAt(0), 0);
    EXPECT_EQ(b.ObjectAt(1), 1);
    EXPECT_EQ(Stored(b, 0), Stored(a, 0));
    EXPECT_EQ(Stored(b, 1), Stored(a, 2));
    EXPECT_EQ(b.MeasureScale(), 0.5);
    EXPECT_EQ(SaveAll(b), data);
    EXPECT_EQ(Streams(R"(
data = open(sys.argv[2], "rb").read()
d = rs.parse_combined(data)
o = d["Objects"]
print(d["Offset"] == data.index(b"RSVW"), d["Layers"]["LayerCount"], o["M"], [r["Handle"] for r in o["Objects"]])
)",
                  {WriteTemp("layered.all", data)}),
        "True 3 2 [0, 1]\n");
}

// Written after other bytes, the stream leaves them alone and its offset
// word holds the object block's stream position; read from there it loads
// and leaves the stream after itself.
TEST(CombinedStream, AtAnyStreamPosition)
{
    TRastrumVect a;
    FillLayered(a);
    const std::vector<uint8_t> alone = SaveAll(a);
    TRSMemoryStream s;
    const std::vector<uint8_t> prefix(100, 0xAB);
    s.WriteBuffer(prefix.data(), 100);
    a.SaveToStreamAll(s);
    const std::vector<uint8_t>& all = s.Data();
    ASSERT_EQ(all.size(), 100 + alone.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), all.begin()));
    const int32_t offset = int32_t(RSGetLE32(all.data() + 100));
    EXPECT_EQ(offset, 100 + int32_t(RSGetLE32(alone.data())));
    EXPECT_EQ(std::string(all.begin() + offset, all.begin() + offset + 4), "RSVW");
    s.SetPosition(100);
    TRastrumVect b;
    ASSERT_TRUE(b.LoadFromStreamAll(s));
    EXPECT_EQ(s.Position(), int64_t(all.size()));
    EXPECT_EQ(Layers(b), Layers(a));
    EXPECT_EQ(b.ObjectCount(), 2);
}

// What is no combined stream, or one whose blocks are damaged, changes
// nothing: an empty or short stream and offsets outside the stream answer
// false without raising, and so does an object block of another magic; a
// damaged block of either kind raises with layers and objects as they were.
TEST(CombinedStream, AnythingElseChangesNothing)
{
    TRastrumVect a;
    FillLayered(a);
    const std::vector<uint8_t> good = SaveAll(a);
    const int32_t offset = int32_t(RSGetLE32(good.data()));
    auto with = [&](int64_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> d = good;
        std::copy(bytes.begin(), bytes.end(), d.begin() + at);
        return d;
    };
    auto le = [](int32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
        const char* Error; // null: false
    };
    const TCase cases[] = {
        {"empty", {}, nullptr},
        {"short", {1, 2, 3}, nullptr},
        {"offset only", le(4), nullptr},
        {"negative offset", with(0, le(-100)), nullptr},
        {"offset beyond", with(0, le(int32_t(good.size()))), nullptr},
        {"offset inside the layer header", with(0, le(20)), nullptr},
        {"no layer block", with(4, {'X'}), nullptr},
        {"another object magic", with(offset, {'R', 'S', 'X'}), nullptr},
        {"damaged objects", with(offset + 4, le(int32_t(good.size()))), "File is corrupt"},
        // The first layer record's length: after the header, the size, an empty
        // description and the two flags.
        {"damaged layers", with(4 + 25 + 14, le(1 << 30)), "RSN File has been corrupted"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRastrumVect v;
        Picture(v, 0) = RandomBitmap(9, 9, rs24RGB, false, 1);
        v.AddLayer(rslkShape);
        FillSmall(v);
        const std::string layers = Layers(v);
        const std::vector<std::string> objects = AllStored(v);
        TRSReadOnlyMemoryStream in(c.Data.data(), c.Data.size());
        if (c.Error) {
            EXPECT_RS_ERROR(v.LoadFromStreamAll(in), c.Error);
        } else {
            EXPECT_FALSE(v.LoadFromStreamAll(in));
            EXPECT_EQ(in.Position(), 0);
        }
        EXPECT_EQ(Layers(v), layers);
        EXPECT_EQ(AllStored(v), objects);
    }
}

// The content tests answer without moving the stream; detection names both
// file types, also for a stream read from a later position.
TEST(CombinedStream, ContentTestsAndDetection)
{
    TRastrumVect a;
    FillLayered(a);
    const std::vector<uint8_t> all = SaveAll(a), objects = SaveObjects(a);
    TRSReadOnlyMemoryStream in(all.data(), all.size());
    EXPECT_TRUE(RSIsCombinedStream(in));
    EXPECT_FALSE(RSIsObjectBlock(in));
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(FindStreamFormat(in), ioALL);
    TRSReadOnlyMemoryStream obj(objects.data(), objects.size());
    EXPECT_TRUE(RSIsObjectBlock(obj));
    EXPECT_FALSE(RSIsCombinedStream(obj));
    EXPECT_EQ(obj.Position(), 0);
    EXPECT_EQ(FindStreamFormat(obj), ioRSV);
    TRSMemoryStream later;
    later.WriteBuffer("prefix", 6);
    a.SaveToStreamAll(later);
    later.SetPosition(6);
    EXPECT_TRUE(RSIsCombinedStream(later));
    EXPECT_EQ(later.Position(), 6);
}

// An object block that would start beyond what the int32 offset word can
// name makes the writer raise rather than write a wrapped offset.
TEST(CombinedStream, OffsetBeyondTwoGigabytesRaises)
{
    TRastrumVect a;
    FillLayered(a);
    TShiftedStream far(int64_t(INT32_MAX) - 100);
    far.SetPosition(int64_t(INT32_MAX) - 100);
    EXPECT_RS_ERROR(a.SaveToStreamAll(far), "Combined stream too large");
    TShiftedStream near(1000);
    near.SetPosition(1000);
    EXPECT_NO_THROW(a.SaveToStreamAll(near));
}

// ---------------------------------------------------------------- files and the I/O object

namespace {

// A picture, an opaque image layer to its right, a line and an ellipse.
void FillForFiles(TRastrumVect& v)
{
    Picture(v, 0) = RandomBitmap(40, 30, rs24RGB, false, 11);
    v.AddLayer(rslkImage);
    Picture(v, 1) = RandomBitmap(8, 6, rs24RGB, false, 12);
    v.LayerAt(1).SetPosX(30);
    v.LayerAt(1).SetPosY(0);
    AddObject(v, okLine, 0, 0, 10, 10);
    AddObject(v, okEllipse, 5, 5, 15, 52);
}

bool SameRgb(TRSBitmap& a, int ax, int ay, TRSBitmap& b, int bx, int by)
{
    return Same(a.Pixels(ax, ay), b.Pixels(bx, by));
}

} // namespace

// The file forms are the streams; saving through the I/O object writes the
// same. Loading an object file into an object view reads the objects and
// gives it a white, fully transparent picture up to the objects' corner; a
// combined file restores layers and objects. A plain image view gets that
// picture, or the combined file's layers merged into one picture.
TEST(VectStreamFiles, BothFileTypesThroughTheIOObject)
{
    TRastrumVect a;
    FillForFiles(a);
    const std::string dir = TestDir("vect_vstream_files");
    a.SaveObjectsToFile(dir + "/a.rsv");
    a.SaveToFileAll(dir + "/a.all");
    EXPECT_NO_THROW(a.SaveObjectsToFile(""));
    EXPECT_NO_THROW(a.SaveToFileAll(""));
    EXPECT_EQ(ReadFileBytes(dir + "/a.rsv"), SaveObjects(a));
    EXPECT_EQ(ReadFileBytes(dir + "/a.all"), SaveAll(a));
    a.IO().SaveToFile(dir + "/io.rsv");
    a.IO().SaveToFile(dir + "/io.all");
    EXPECT_EQ(ReadFileBytes(dir + "/io.rsv"), SaveObjects(a));
    EXPECT_EQ(ReadFileBytes(dir + "/io.all"), SaveAll(a));
    EXPECT_EQ(FindFileFormat(dir + "/a.rsv", ffContentOnly), ioRSV);
    EXPECT_EQ(FindFileFormat(dir + "/a.all", ffContentOnly), ioALL);

    const TRSRect line = a.ObjectBounds(0), ellipse = a.ObjectBounds(1);
    const int32_t right = std::max(line.Right, ellipse.Right) + 1, bottom = std::max(line.Bottom, ellipse.Bottom) + 1;
    TRastrumVect objects;
    ASSERT_TRUE(objects.IO().LoadFromFile(dir + "/a.rsv"));
    EXPECT_EQ(objects.IO().Params().FileType, ioRSV);
    ExpectSameObjects(a, objects);
    TRSBitmap* p = objects.Bitmap();
    ASSERT_EQ(p->Width(), right);
    ASSERT_EQ(p->Height(), bottom);
    EXPECT_TRUE(Same(p->Pixels(right - 1, bottom - 1), Rgb(255, 255, 255)));
    ASSERT_NE(p->ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(p->ExistingAlphaChannel()->ScanLine(bottom - 1)[right - 1], 0);

    TRastrumVect all;
    ASSERT_TRUE(all.IO().LoadFromFile(dir + "/a.all"));
    EXPECT_EQ(all.IO().Params().FileType, ioALL);
    EXPECT_EQ(Layers(all), Layers(a));
    ExpectSameObjects(a, all);

    TRastrumView plain;
    ASSERT_TRUE(plain.IO().LoadFromFile(dir + "/a.all"));
    TRSBitmap& merged = *plain.Bitmap();
    ASSERT_EQ(merged.Width(), 40);
    ASSERT_EQ(merged.Height(), 30);
    EXPECT_TRUE(SameRgb(merged, 5, 20, Picture(a, 0), 5, 20));
    EXPECT_TRUE(SameRgb(merged, 33, 2, Picture(a, 1), 3, 2));
    ASSERT_TRUE(plain.IO().LoadFromFile(dir + "/a.rsv"));
    EXPECT_EQ(plain.Bitmap()->Width(), right);
    EXPECT_EQ(plain.Bitmap()->Height(), bottom);
}

// Objects that reach beyond what a picture may hold fail the object file's
// load rather than allocate its picture.
TEST(VectStreamFiles, AnAbsurdObjectPictureFailsTheLoad)
{
    TRastrumVect a;
    AddObject(a, okBox, 0, 0, 2000000000, 2000000000);
    const std::string file = TestDir("vect_vstream_absurd") + "/absurd.rsv";
    a.SaveObjectsToFile(file);
    TRastrumVect b;
    EXPECT_FALSE(b.IO().LoadFromFile(file));
    EXPECT_TRUE(b.IO().Aborting());
}

// Writing ends an edit in progress first, so that the edited text is what
// is written.
TEST(VectStreamFiles, WritingEndsTheEdit)
{
    TRastrumVect v;
    const int32_t h = AddObject(v, okText, 0, 0, 40, 20);
    v.SetEditedObject(h);
    SaveObjects(v);
    EXPECT_EQ(v.EditedObject(), -1);
    v.SetEditedObject(h);
    SaveAll(v);
    EXPECT_EQ(v.EditedObject(), -1);
}

// A picture of any pixel format comes back with the colours it shows and
// every level of its alpha (the slot holds 24-bit colour and 8-bit alpha).
TEST(VectStream, SlotPicturesKeepColoursAndAlpha)
{
    for (TRSPixelFormat f : {rs1g, rs8p, rs8g, rs16g, rs24RGB, rsCMYK, rsRGB48}) {
        SCOPED_TRACE(RSPixelFormatName(f));
        TRSBitmap picture = RandomBitmap(7, 5, f, true, 21);
        TRastrumVect a;
        const int32_t h = AddObject(a, okBitmap, 0, 0, 6, 4);
        a.SetObjBitmap(h, &picture);
        TRastrumVect b;
        ASSERT_TRUE(LoadObjects(b, SaveObjects(a)));
        TRSBitmap* back = b.ObjBitmap(0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Rgba(*back), Rgba(*a.ObjBitmap(h)));
    }
}
