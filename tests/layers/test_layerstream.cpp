// The layer block: every kind with its fields through the independent reader
// in tests/support/rsstreams, byte-identical round trips, the older record
// versions that reader builds, and damaged blocks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "layers/rslayers.h"
#include "layers/rslayerstream.h"

#include "support/oracle.h"
#include "support/randombitmap.h"

namespace {

// Folder of the Python modules. The scripts get it as their first argument and put it on the
// import path.
const std::string kStreams = std::string(RASTRUM_SOURCE_DIR) + "/tests/support";

// An owner that ignores notifications and has no background, for tests that only need layers to
// have one.
struct TOwner : TRSLayerOwner {
    void LayerChanged(TRSLayer&, bool) override { }
    TRSLayer* BackgroundLayer() override { return nullptr; }
};

// One layer of every kind, each with values other than its defaults.
std::vector<std::unique_ptr<TRSLayer>> EveryKind(TRSLayerOwner* owner = nullptr)
{
    std::vector<std::unique_ptr<TRSLayer>> v;
    // Walks the enumeration by number, so a layer's index in the result equals its kind: 0 is the
    // image and 5 the angle. The tests below use these indexes directly.
    for (int k = rslkImage; k <= rslkAngle; ++k) {
        auto l = TRSLayer::Create(TRSLayerKind(k), owner);
        // One list serves all kinds. A key that a kind does not know is refused, and the result is
        // ignored. The point lists stand after position, size and rotation, so for lines,
        // polylines and angles the points decide the final geometry.
        for (const char* line : {"RSLP_PosX=12", "RSLP_PosY=-7", "RSLP_Width=140", "RSLP_Height=60", "RSLP_Visible=0",
                 "RSLP_Transparency=99", "RSLP_Opacity=0.25", "RSLP_FillOpacity=0.5", "RSLP_Cropped=1",
                 "RSLP_Operation=3", "RSLP_Name=na\u00efve", "RSLP_Hint=hint", "RSLP_URL=http://x",
                 "RSLP_MaskInverted=1", "RSLP_Rotate=30", "RSLP_Flip=1", "RSLP_AlphaEdgeFeathering=2",
                 "RSLP_GroupIndex=4", "RSLP_FillColor=$00123456", "RSLP_FillGradient=5", "RSLP_SoftShadowEnabled=1",
                 "RSLP_SoftShadowOffsetX=2.5", "RSLP_SoftShadowColor=$00A0B0C0", "RSLP_InnerGlowRadius=6",
                 "RSLP_TextBorderWidth=2", "RSLP_TextFillColor2=$00010203", "RSLP_RulerMode=1", "RSLP_RulerUnits=3",
                 "RSLP_FontName=Serif", "RSLP_FontSize=20", "RSLP_ImageResampleFilter=3", "RSLP_Shape=2",
                 "RSLP_ShapeModifier=33", "RSLP_LineColor=$000000FF", "RSLP_LineWidth=3", "RSLP_LabelText=label",
                 "RSLP_LineEndShape=1", "RSLP_LineCurve=0.5", "RSLP_LinePoints=10,20,90,70",
                 "RSLP_PolylinePoints=0,0,50,10,20,40", "RSLP_PolylineClosed=1", "RSLP_Text=two/**/lines",
                 "RSLP_RichText=rich", "RSLP_WordWrap=0", "RSLP_BorderRotate=15", "RSLP_TextOffsetY=1.5",
                 "RSLP_AnglePoints=0,0,40,10,20,60", "RSLP_AngleMode=1"}) {
            const std::string s = line;
            l->SetProperty(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
        }
        // User data, tag, sizing flags and drawn rectangle have no property key, so they are set
        // directly to be part of the stream tests.
        l->SetUserData({1, 2, 3, 4});
        l->SetTag(77);
        l->SetSizingFlags(5);
        l->SetDrawnRect({1, 2, 30, 40});
        if (l->Kind() == rslkImage) {
            auto& il = static_cast<TRSImageLayer&>(*l);
            *il.Bitmap() = RandomBitmap(9, 4, rs24RGB, true, 3);
            TRSLayerMagnifier m;
            m.Enabled = true;
            m.Rate = 3.5;
            m.Padding1[2] = 0xAB; // carried over as read
            il.SetMagnifier(m);
        }
        // Set after the other setters, so that none of them can replace it. The value is exact in
        // binary, which lets the tests compare it with == and as printed text.
        l->SetModificationTime(45123.25);
        v.push_back(std::move(l));
    }
    return v;
}

// Writes the layers into a block in memory. The options hold plain pointers, so the layers have to
// live until the write is done. Size and description are fixed because the tests check them in the
// header.
std::vector<uint8_t> Block(const std::vector<std::unique_ptr<TRSLayer>>& layers, int32_t code = -1)
{
    TRSLayerBlockOptions o;
    o.Compression = code;
    for (const auto& l : layers) o.Layers.push_back(l.get());
    o.Width = 200;
    o.Height = 100;
    o.Description = u"desc";
    TRSMemoryStream s;
    RSWriteLayerBlock(s, o);
    return s.Data();
}

// Reads a block that is expected to be good. Reading must also end exactly at the last byte, which
// catches a reader that skips or leaves over part of a record. EXPECT is used because ASSERT does
// not work in a function that returns a value.
TRSLayerBlock Read(const std::vector<uint8_t>& bytes, TRSLayerOwner* owner = nullptr)
{
    TRSLayerBlock b;
    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
    EXPECT_TRUE(RSReadLayerBlock(in, b, owner));
    EXPECT_EQ(in.Position(), int64_t(bytes.size()));
    return b;
}

std::vector<std::string> Props(const TRSLayer& l)
{
    std::vector<std::string> lines;
    l.GetProperties(lines);
    return lines;
}

std::map<std::string, std::string> PropMap(const TRSLayer& l)
{
    std::map<std::string, std::string> m;
    for (const std::string& s : Props(l)) m[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
    return m;
}

// Writes a 32-bit value with the lowest byte first, whatever the byte order of the machine. The
// cast to unsigned makes negative values work as well: -1 becomes four bytes of 0xFF.
void Patch32(std::vector<uint8_t>& d, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t Get32(const std::vector<uint8_t>& d, size_t at)
{
    // The top byte is widened to unsigned before the shift, because a byte of 128 or more shifted
    // by 24 would not fit in an int.
    return int32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24);
}

// Offsets of the records of a block of ours (the header has no thumbnail).
std::vector<size_t> RecordStarts(const std::vector<uint8_t>& d)
{
    // The description length at offset 33 counts UTF-16 units of two bytes each. For "desc" the
    // first record starts at 25 + 8 + 4 + 8 + 2 = 47.
    size_t at = 25 + 8 + 4 + 2 * size_t(Get32(d, 33)) + 2;
    std::vector<size_t> starts;
    for (int32_t i = 0; i < Get32(d, 21); ++i) {
        starts.push_back(at);
        // A record begins with its own length, and that length includes the field itself, so
        // adding it leads to the next record.
        at += size_t(Get32(d, at));
    }
    return starts;
}

} // namespace

// Writes, reads and writes again for three compression codes. The properties are compared as text,
// and the fields without a property key one by one.
TEST(LayerStream, EveryKindComesBackWithItsFieldsAndTheSameBytes)
{
    const auto layers = EveryKind();
    for (int32_t code : {-1, -2, 8}) {
        SCOPED_TRACE(code);
        const std::vector<uint8_t> bytes = Block(layers, code);
        TRSLayerBlock b = Read(bytes);
        EXPECT_EQ(b.Header.Version, 11450);
        EXPECT_EQ(b.Header.Compression, code);
        EXPECT_EQ(b.Header.Description, u"desc");
        EXPECT_EQ(b.Header.Width, 200);
        ASSERT_EQ(b.Layers.size(), layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            SCOPED_TRACE(int(layers[i]->Kind()));
            EXPECT_EQ(Props(*b.Layers[i]), Props(*layers[i]));
            // Loading brings back the stored identifier, although a newly created layer would get
            // one of its own.
            EXPECT_EQ(b.Layers[i]->Identifier(), layers[i]->Identifier());
            EXPECT_EQ(b.Layers[i]->UserData(), layers[i]->UserData());
            EXPECT_EQ(b.Layers[i]->DrawnRect(), layers[i]->DrawnRect());
            EXPECT_EQ(b.Layers[i]->ModificationTime(), 45123.25);
            // Loading fills the layer with values but must not leave it looking as if the user had
            // changed it.
            EXPECT_FALSE(b.Layers[i]->Modified());
        }
        auto& src = static_cast<TRSImageLayer&>(*layers[0]);
        auto& got = static_cast<TRSImageLayer&>(*b.Layers[0]);
        if (code != 8) { // a PNG file keeps the pixels, not the row padding
            EXPECT_EQ(SameBitmapBytes(*src.Bitmap(), *got.Bitmap()), "");
        }
        EXPECT_EQ(got.Magnifier(), src.Magnifier());
        // Writing the loaded layers gives the same bytes again. This also covers fields that have
        // no check of their own above.
        EXPECT_EQ(Block(b.Layers, code), bytes);
    }
}

// A writer and reader that share a mistake would still agree with each other. Here separate Python
// code parses the block and the test compares what it prints.
TEST(LayerStream, IndependentReaderFindsEveryKindsFields)
{
    const auto layers = EveryKind();
    const std::string file = TestDir("layerstream_reader") + "/l.rsn";
    WriteFileBytes(file, Block(layers, -1));
    // Prints one line for the header, one for each of the six records and one for the fields of
    // each kind, 13 lines in all. The checks below address them by number, so a new print shifts
    // the lines after it.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_layers(open(sys.argv[2], "rb").read())
print(d["Version"], d["Compression"], d["LayerCount"], d["Width"], d["Description"], d["BackgroundFlag"])
for r in d["Layers"]:
    print(r["Kind"], r["RecordVersion"], r["PosX"], r["Width"], r["Transparency"], r["FillOpacity"], r["Name"],
          r["Hint"], r["URL"], r["MaskInverted"], r["Rotate"], r["Flip"], r["Tag"], r["FillColor"], r["UserData"],
          r["SoftShadow"]["OffsetX"], r["SoftShadow"]["Color"], r["RulerUnits"], r["SizingFlags"],
          r["ModificationTime"], r["DrawnRect"])
k = [r["KindFields"] for r in d["Layers"]]
b = k[0]["Bitmap"]
print(k[0]["MagnifierRate"], k[0]["MagnifierPadding1"].hex(), k[0]["ImageResampleFilter"], b["Width"], b["Height"],
      b["AlphaPresent"])
print(k[1]["Shape"], k[1]["ShapeModifier"])
print(k[2]["LineColor"], k[2]["LineWidth"], k[2]["LabelText"], k[2]["LineEndShape"], k[2]["LineCurve"],
      k[2]["LinePoints"], k[2]["LabelFont"]["FaceName"], k[2]["LabelFont"]["Height"])
print(k[3]["PointCount"], k[3]["PolylineClosed"], k[3]["AutoSize"])
print(repr(k[4]["Text"]), k[4]["RichText"], k[4]["WordWrap"], k[4]["BorderRotate"], k[4]["TextOffsetY"],
      k[4]["Font"]["FaceName"])
print(k[5]["AnglePoints"], k[5]["AngleMode"], k[5]["LabelSetting"], k[5]["CachedAngle"])
)";
    const TRunResult r = RunPython(script, {kStreams, file});
    ASSERT_TRUE(r.Ok());
    const auto lines = [&] {
        std::vector<std::string> v;
        size_t at = 0;
        while (at < r.Out.size()) {
            const size_t nl = r.Out.find('\n', at);
            v.push_back(r.Out.substr(at, nl - at));
            at = nl + 1;
        }
        return v;
    }();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "11450 -1 6 200 desc 1");
    for (int k = 0; k < 6; ++k) {
        const TRSLayer& l = *layers[size_t(k)];
        EXPECT_EQ(lines[size_t(k + 1)].substr(0, 2), std::to_string(k) + " ");
        // Only a part of the line is searched for. The position and width printed before it differ
        // between kinds, since lines, polylines and angles take theirs from the points.
        EXPECT_NE(lines[size_t(k + 1)].find(" 99 0.5 na\u00efve hint http://x 1 "), std::string::npos)
            << lines[size_t(k + 1)];
        // The tag 77, then the fill colour 0x123456 in decimal, then the user data.
        EXPECT_NE(lines[size_t(k + 1)].find(" 77 1193046 b'\\x01\\x02\\x03\\x04' "), std::string::npos)
            << lines[size_t(k + 1)];
        // The shadow colour $00A0B0C0 is printed byte by byte as blue, green, red: 160, 176, 192.
        // Ruler units 3 and sizing flags 5 follow.
        EXPECT_NE(lines[size_t(k + 1)].find(" [160, 176, 192] 3 5 45123.25 [1, 2, 30, 40]"), std::string::npos)
            << lines[size_t(k + 1)];
        (void)l;
    }
    // The byte 0xAB put into the third place of the padding has to come through the file. After it
    // come the filter number, the 9 x 4 bitmap and its alpha flag.
    EXPECT_EQ(lines[7], "3.5 0000ab00000000 3 9 4 1");
    EXPECT_EQ(lines[8], "2 33");
    // The font size of 20 points is stored as a height in pixels: 20 * 96 / 72 is 26.7, rounded to
    // 27. The minus sign marks a character height, as in Windows font records.
    EXPECT_EQ(lines[9], "255 3 label 1 0.5 [[10.0, 20.0], [90.0, 70.0]] Serif -27");
    EXPECT_EQ(lines[10], "3 1 1");
    EXPECT_EQ(lines[11], "'two\\r\\nlines' rich 0 15.0 1.5 Serif");
    // Only the first 33 characters are compared, which leaves out the cached angle at the end, a
    // floating-point number.
    EXPECT_EQ(lines[12].substr(0, 33), "[[0, 0], [40, 10], [20, 60]] 1 1 ");
}

// The writer in C++ produces only the current version. The Python code therefore takes a current
// block and writes it again in each older version, and this test loads the results.
TEST(LayerStream, OlderRecordVersionsBuiltByTheIndependentWriterLoad)
{
    const auto layers = EveryKind();
    const std::string dir = TestDir("layerstream_versions");
    WriteFileBytes(dir + "/l.rsn", Block(layers, -1));
    // The data is adapted to what a version can hold: angles are left out before 8005, polyline
    // points become pixels before 8006, and the legacy versions get only the first layer, the
    // image.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_layers(open(sys.argv[2] + "/l.rsn", "rb").read())
def pixels(r):
    # Polyline points of records before 8006 are bitmap pixels.
    k = r["KindFields"]
    pts = [[round(r["PosX"] + x / 1000 * r["Width"]), round(r["PosY"] + y / 1000 * r["Height"])]
           for x, y in k["PolylinePoints"]]
    return dict(r, KindFields=dict(k, PolylinePoints=pts))
for v in rs.layers.VERSIONS:
    e = dict(d, Layers=[pixels(r) if v < 8006 and r["Kind"] == 3 else r
                        for r in d["Layers"] if v >= 8005 or r["Kind"] != 5])
    open("%s/v%d.rsn" % (sys.argv[2], v), "wb").write(rs.write_layers(e, version=v))
for v in rs.layers.LEGACY_VERSIONS:
    e = dict(d, Layers=d["Layers"][:1])
    open("%s/v%d.rsn" % (sys.argv[2], v), "wb").write(rs.write_layers(e, version=v))
print(" ".join(str(v) for v in rs.layers.VERSIONS + rs.layers.LEGACY_VERSIONS))
)";
    const TRunResult r = RunPython(script, {kStreams, dir});
    ASSERT_TRUE(r.Ok());
    TOwner owner;
    std::istringstream versions(r.Out);
    int32_t v = 0;
    int seen = 0;
    // The list of versions comes from the script's output, so it is kept in one place only. The
    // count of 29 at the end makes sure that a shortened list does not pass unnoticed.
    while (versions >> v) {
        SCOPED_TRACE(v);
        ++seen;
        const TRSLayerBlock b = Read(ReadFileBytes(dir + "/v" + std::to_string(v) + ".rsn"), &owner);
        ASSERT_FALSE(b.Layers.empty());
        EXPECT_EQ(b.Header.Version, v);
        const auto& image = static_cast<const TRSImageLayer&>(*b.Layers[0]);
        // The pixels must survive in every version, down to the oldest one.
        EXPECT_EQ(SameBitmapBytes(*image.Bitmap(), *static_cast<TRSImageLayer&>(*layers[0]).Bitmap()), "");
        EXPECT_EQ(image.Transparency(), 99);
        EXPECT_EQ(image.Name(), v >= 3 ? "na\u00efve" : "");
        // The older files hold just the image layer, so the checks on further layers below would
        // reach past the end.
        if (v < 6400) continue;
        ASSERT_EQ(b.Layers.size(), size_t(v >= 8005 ? 6 : 5));
        const auto p = PropMap(*b.Layers[1]);
        // A field that a record version does not have yet must come out with its default: fill
        // opacity 1, no mask inversion, an empty hint, flip 2.
        EXPECT_EQ(p.at("RSLP_FillOpacity"), v >= 8003 ? "0.5" : "1");
        EXPECT_EQ(p.at("RSLP_MaskInverted"), v >= 8003 ? "1" : "0");
        EXPECT_EQ(p.at("RSLP_Hint"), v >= 10100 ? "hint" : "");
        EXPECT_EQ(p.at("RSLP_Flip"), v >= 9000 ? "1" : "2");
        // Gradients were counted from another start before 10000.
        EXPECT_EQ(p.at("RSLP_FillGradient"), v >= 10000 ? "5" : "6");
        // The offset of 2.5 arrives as 2 in records before 10101, which carry it as a whole
        // number.
        EXPECT_EQ(p.at("RSLP_SoftShadowOffsetX"), v >= 10101 ? "2.5" : "2");
        const auto poly = PropMap(*b.Layers[3]);
        // Before 8006 the points were bitmap pixels; either way they land on the same pixels.
        EXPECT_EQ(poly.at("RSLP_PolylinePoints"), PropMap(*layers[3]).at("RSLP_PolylinePoints"));
        const auto text = PropMap(*b.Layers[4]);
        EXPECT_EQ(text.at("RSLP_RichText"), v >= 8006 ? "rich" : "");
        EXPECT_EQ(text.at("RSLP_TextOffsetY"), v >= 9025 ? "1.5" : "0");
        if (v >= 9000) {
            EXPECT_EQ(PropMap(*b.Layers[2]).at("RSLP_LinePoints"), "10,20,90,70");
        }
    }
    EXPECT_EQ(seen, 29);
}

// Puts an unusual version into a single record and checks which message comes out. One above the
// written 11450 and up to 50000 counts as a newer program's file, beyond that or below 6400 as
// damage.
TEST(LayerStream, RecordVersionsOutsideTheKnownRangeRaiseTheirTexts)
{
    const auto layers = EveryKind();
    const std::vector<uint8_t> good = Block(layers, -2);
    const std::vector<size_t> starts = RecordStarts(good);
    struct Case {
        // Index of the record to change. Record 5 is the angle, which does not exist before
        // version 8005, so 8004 gets a message of its own although other kinds load with it.
        size_t record;
        int32_t version;
        const char* text;
    };
    const Case cases[] = {
        {1, 11451, "Unsupported RSN file version. Update software to newer version"},
        {1, 50000, "Unsupported RSN file version. Update software to newer version"},
        {1, 50001, "RSN File has been corrupted"},
        {1, 6399, "RSN File has been corrupted"},
        {5, 8004, "Unexpected version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<uint8_t> d = good;
        // The version stands right after the record's length, hence the offset of 4.
        Patch32(d, starts[c.record] + 4, c.version);
        TRSLayerBlock b;
        TRSReadOnlyMemoryStream in(d.data(), d.size());
        try {
            RSReadLayerBlock(in, b, nullptr);
            // ADD_FAILURE notes the missing exception and goes on, so the remaining cases still
            // run. The message itself needs the catch block, as EXPECT_THROW looks only at the
            // type.
            ADD_FAILURE() << "no exception";
        } catch (const ERSException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // The records before the damaged one were readable, but the block must not be handed over
        // with only some of its layers.
        EXPECT_TRUE(b.Layers.empty());
    }
}

// Separates two answers. Data that is not recognised as a layer block returns false with the
// stream where it was, so the caller can try something else. A block that starts well and then
// breaks raises an exception.
TEST(LayerStream, DamagedBlocksRaiseOrAnswerFalse)
{
    const auto layers = EveryKind();
    const std::vector<uint8_t> good = Block(layers, -1);
    const std::vector<size_t> starts = RecordStarts(good);
    // Another magic or a version that is not positive: false, position kept.
    for (auto patch : {std::pair<size_t, int32_t>{0, 0x58585858}, {13, 0}, {13, -5}}) {
        std::vector<uint8_t> d = good;
        Patch32(d, patch.first, patch.second);
        TRSLayerBlock b;
        TRSReadOnlyMemoryStream in(d.data(), d.size());
        EXPECT_FALSE(RSReadLayerBlock(in, b, nullptr));
        EXPECT_EQ(in.Position(), 0);
    }
    std::vector<std::vector<uint8_t>> bad;
    // Cuts the good block at every 37th byte. The first cut, at 13, leaves the magic complete but
    // ends just before the version field.
    for (size_t n = 13; n < good.size(); n += 37) bad.emplace_back(good.begin(), good.begin() + long(n));
    // Each case starts from a fresh copy, so it has exactly one damaged field.
    auto patched = [&](size_t at, int32_t v) {
        std::vector<uint8_t> d = good;
        Patch32(d, at, v);
        return d;
    };
    bad.push_back(patched(21, 1 << 30)); // layer count
    bad.push_back(patched(33, -1)); // description length
    // As UTF-16 text this length would need 2^30 bytes, far more than the block has. It must be
    // refused by checking it against the data that is left.
    bad.push_back(patched(33, 1 << 29));
    bad.push_back(patched(starts[1], 12)); // record length below its fields
    bad.push_back(patched(starts[1], 1 << 30));
    // The kind is the third number of a record; valid values run from 0 to 5.
    bad.push_back(patched(starts[1] + 8, 9)); // kind
    // The terms add up to 94, the offset of the length field within the record. A change to the
    // fields before it needs a new sum here, or the test damages some other field.
    bad.push_back(patched(starts[2] + 28 + 8 + 8 + 3 + 4 + 8 + 8 + 8 + 16 + 3, 1 << 30)); // user data length
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        TRSLayerBlock b;
        TRSReadOnlyMemoryStream in(bad[i].data(), bad[i].size());
        EXPECT_THROW(RSReadLayerBlock(in, b, nullptr), ERSException);
        EXPECT_TRUE(b.Layers.empty());
    }
}

// The block's code is not always the code used for a picture. Some block codes choose between two
// picture codes, depending on whether the picture has transparent parts.
TEST(LayerStream, PictureCodesFollowTheBlockCode)
{
    TRSBitmap opaque(4, 4, rs24RGB), clear(4, 4, rs24RGB);
    opaque.AlphaChannel(); // a plane of 255 everywhere
    // A single alpha value below 255 is enough to make the picture count as transparent.
    clear.AlphaChannel()->ScanLine(1)[2] = 0;
    struct Case {
        int32_t block;
        TRSBitmap* picture;
        int32_t code;
    };
    // For 9998 and 10008 an opaque picture gets 3, while one with transparency gets -2 or 8. The
    // codes -1, -2, 8 and 3 are kept as they are, even with transparency, and 1 becomes -1.
    const Case cases[] = {{-1, &clear, -1}, {-2, &clear, -2}, {1, &clear, -1}, {10001, &opaque, -1}, {9998, &opaque, 3},
        {9998, &clear, -2}, {10008, &opaque, 3}, {10008, &clear, 8}, {8, &clear, 8}, {3, &clear, 3}};
    for (const Case& c : cases) EXPECT_EQ(RSLayerPictureCode(c.block, c.picture), c.code) << c.block;
}

TEST(LayerStream, NarrowPicturesKeepTheirPixels)
{
    // A 1 x N picture is a picture: its pixels are written and come back.
    std::vector<std::unique_ptr<TRSLayer>> layers;
    auto l = std::make_unique<TRSImageLayer>();
    *l->Bitmap() = RandomBitmap(1, 5, rs8g, false, 2);
    layers.push_back(std::move(l));
    for (int32_t code : {-1, -2, 8}) {
        TRSLayerBlock b = Read(Block(layers, code));
        ASSERT_EQ(b.Layers.size(), 1u);
        // Tells per layer whether the record brought pixels, which the size of the loaded bitmap
        // alone would not show.
        EXPECT_TRUE(b.HadPixels[0]);
        auto& got = static_cast<TRSImageLayer&>(*b.Layers[0]);
        EXPECT_EQ(got.Bitmap()->Width(), 1);
        EXPECT_EQ(got.Bitmap()->Height(), 5);
        // Bytes are compared only for the codes that keep whole rows. With PNG the padding after
        // the single pixel of a row is not stored, so only the size is checked.
        if (code != 8) {
            EXPECT_EQ(SameBitmapBytes(*got.Bitmap(), *static_cast<TRSImageLayer&>(*layers[0]).Bitmap()), "");
        }
    }
}

TEST(LayerStream, FilePicturesEndWithTheirRecord)
{
    // Two PNG-coded layers in a row: each file is read from its own record,
    // so the second record is found where the first one ends.
    std::vector<std::unique_ptr<TRSLayer>> layers;
    // Different seeds give different pictures, so reading the first file twice or swapping the two
    // would be noticed.
    for (uint32_t seed : {4u, 5u}) {
        auto l = std::make_unique<TRSImageLayer>();
        *l->Bitmap() = RandomBitmap(6, 3, rs24RGB, false, seed);
        layers.push_back(std::move(l));
    }
    TRSLayerBlock b = Read(Block(layers, 8));
    ASSERT_EQ(b.Layers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto& src = *static_cast<TRSImageLayer&>(*layers[i]).Bitmap();
        auto& got = *static_cast<TRSImageLayer&>(*b.Layers[i]).Bitmap();
        // ASSERT, because the pixel loops below rely on this width.
        ASSERT_EQ(got.Width(), 6);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(got.Pixels(x, y), src.Pixels(x, y));
    }
}

// The test for the format only looks: it must leave the stream at its start, so that the block can
// still be read from there.
TEST(LayerStream, FormatTestNeedsTheMagicAndLayers)
{
    const auto layers = EveryKind();
    std::vector<uint8_t> d = Block(layers);
    TRSReadOnlyMemoryStream in(d.data(), d.size());
    EXPECT_TRUE(RSIsLayerBlock(in));
    EXPECT_EQ(in.Position(), 0);
    // Sets the layer count to 0. The magic is still right, but a block without layers is not
    // accepted as one.
    Patch32(d, 21, 0);
    TRSReadOnlyMemoryStream none(d.data(), d.size());
    EXPECT_FALSE(RSIsLayerBlock(none));
}
