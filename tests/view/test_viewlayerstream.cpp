// A view's layers through the layer block: replacing and merging reads, the
// background flag, damaged blocks that leave the view as it was, the layered
// file type through the I/O object, the thumbnail and the layer clipboard.
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "layers/rslayerstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "view/rastrumview.h"

#include "support/oracle.h"
#include "support/randombitmap.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

const std::string kStreams = std::string(RASTRUM_SOURCE_DIR) + "/tests/support";

TRSBitmap& Picture(TRastrumView& v, int32_t index)
{
    return *static_cast<TRSImageLayer&>(v.LayerAt(index)).Bitmap();
}

// A view with a picture and a layer of three more kinds.
void Fill(TRastrumView& v, uint32_t seed)
{
    Picture(v, 0) = RandomBitmap(40, 30, rs24RGB, true, seed);
    v.AddLayer(rslkShape);
    v.LayerAt(1).SetName("shape");
    v.AddLayer(rslkText);
    v.LayerAt(2).SetProperty("RSLP_Text", "hello");
    v.AddLayer(rslkImage);
    Picture(v, 3) = RandomBitmap(5, 7, rs8g, false, seed + 1);
    v.LayerAt(3).SetPosX(9);
}

std::vector<uint8_t> Save(TRastrumView& v, int32_t code = -1, bool skipBackground = false)
{
    TRSMemoryStream s;
    v.SaveLayersToStream(s, code, false, skipBackground);
    return s.Data();
}

bool Load(TRastrumView& v, const std::vector<uint8_t>& d, bool merge = false)
{
    TRSReadOnlyMemoryStream in(d.data(), d.size());
    return v.LoadLayersFromStream(in, merge);
}

std::vector<std::string> Names(TRastrumView& v)
{
    std::vector<std::string> n;
    for (int32_t i = 0; i < v.LayerCount(); ++i)
        n.push_back(std::to_string(int(v.LayerAt(i).Kind())) + v.LayerAt(i).Name());
    return n;
}

} // namespace

TEST(ViewLayerStream, AReadReplacesTheLayers)
{
    TRastrumView a, b;
    Fill(a, 1);
    const std::vector<uint8_t> block = Save(a);
    Fill(b, 7);
    b.AddLayer(rslkLine);
    b.IO(); // a view with an I/O object tells it what it read
    ASSERT_TRUE(Load(b, block));
    EXPECT_EQ(Names(b), Names(a));
    EXPECT_EQ(b.CurrentLayer(), 0);
    EXPECT_EQ(SameBitmapBytes(Picture(b, 0), Picture(a, 0)), "");
    EXPECT_EQ(SameBitmapBytes(Picture(b, 3), Picture(a, 3)), "");
    EXPECT_EQ(b.LayerAt(3).PosX(), 9);
    EXPECT_EQ(Save(b), block);
    // The I/O object's parameters tell what was read.
    EXPECT_EQ(b.IO().Params().RSN_LayerCount, 4);
    EXPECT_EQ(b.IO().Params().RSN_Version, 11450);
    // The right edge of the layers' union, as the header holds it.
    EXPECT_EQ(b.IO().Params().Width(), int32_t(block[25] | block[26] << 8));
    EXPECT_GE(b.IO().Params().Width(), 40);

    // Only layer 0: one record, and a read leaves one layer.
    TRastrumView single;
    Picture(single, 0) = RandomBitmap(3, 3, rs24RGB, false, 2);
    const std::vector<uint8_t> one = Save(single);
    EXPECT_EQ(one[21], 1);
    ASSERT_TRUE(Load(b, one));
    EXPECT_EQ(b.LayerCount(), 1);
    EXPECT_EQ(SameBitmapBytes(Picture(b, 0), Picture(single, 0)), "");
}

TEST(ViewLayerStream, WithoutTheBackgroundEveryRecordIsANewLayer)
{
    TRastrumView a, b;
    Fill(a, 3);
    const std::vector<uint8_t> block = Save(a, -2, true);
    ASSERT_EQ(block[21], 3); // the count
    EXPECT_EQ(block[25 + 8 + 4 + 0], 0); // the background flag after an empty description
    Picture(b, 0) = RandomBitmap(11, 11, rs24RGB, false, 9);
    TRSBitmap keep(Picture(b, 0));
    ASSERT_TRUE(Load(b, block));
    ASSERT_EQ(b.LayerCount(), 4);
    EXPECT_EQ(SameBitmapBytes(Picture(b, 0), keep), "");
    EXPECT_EQ(b.LayerAt(1).Name(), "shape");

    // A merging read appends every record and makes the last one current.
    ASSERT_TRUE(Load(b, Save(a), true));
    EXPECT_EQ(b.LayerCount(), 8);
    EXPECT_EQ(b.CurrentLayer(), 7);
    EXPECT_EQ(SameBitmapBytes(Picture(b, 4), Picture(a, 0)), "");
}

TEST(ViewLayerStream, ADamagedBlockLeavesTheViewAsItWas)
{
    TRastrumView a, b;
    Fill(a, 5);
    const std::vector<uint8_t> good = Save(a, -2);
    Fill(b, 11);
    const std::vector<std::string> names = Names(b);
    TRSBitmap keep(Picture(b, 0));
    for (size_t n = 25; n < good.size(); n += 97) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Load(b, {good.begin(), good.begin() + long(n)}), ERSException);
        EXPECT_EQ(Names(b), names);
        EXPECT_EQ(SameBitmapBytes(Picture(b, 0), keep), "");
    }
    // Another magic: false, nothing changed.
    std::vector<uint8_t> other = good;
    other[0] = 'X';
    EXPECT_FALSE(Load(b, other));
    EXPECT_EQ(Names(b), names);
    // A background record that is not a picture.
    TRastrumView shapes;
    shapes.AddLayer(rslkShape);
    TRSMemoryStream s;
    shapes.SaveLayersToStream(s, -1, false, true); // the shape alone ...
    std::vector<uint8_t> d = s.Data();
    d[25 + 8 + 4] = 1; // ... claimed to be the background
    EXPECT_THROW(Load(b, d), ERSException);
    EXPECT_EQ(Names(b), names);
}

TEST(ViewLayerStream, LayeredFilesGoThroughTheIOObject)
{
    TRastrumView a, b;
    Fill(a, 13);
    const std::string file = TestDir("viewlayerstream_io") + "/pic.rsn";
    a.IO().SaveToFile(file, ioLayers);
    ASSERT_FALSE(a.IO().Aborting());
    EXPECT_EQ(ReadFileBytes(file), Save(a));
    b.AddLayer(rslkLine);
    ASSERT_TRUE(b.IO().LoadFromFile(file));
    EXPECT_EQ(Names(b), Names(a));
    EXPECT_EQ(SameBitmapBytes(Picture(b, 0), Picture(a, 0)), "");
    EXPECT_EQ(b.IO().Params().FileType, ioLayers);
    // The extension names the format too.
    const std::string lyr = TestDir("viewlayerstream_io2") + "/pic.lyr";
    a.IO().SaveToFile(lyr);
    EXPECT_EQ(ReadFileBytes(lyr), Save(a));
}

TEST(ViewLayerStream, ThumbnailOfAWidePicture)
{
    // 2000 x 1000 at thumbnail size 120 gives 240 x 120, stored as JPEG.
    const int32_t oldSize = RSGlobalSettings().ThumbnailSize();
    RSGlobalSettings().SetThumbnailSize(120);
    TRastrumView v;
    Picture(v, 0).Allocate(2000, 1000, rs24RGB);
    Picture(v, 0).Fill(double(0x3080C0));
    TRSMemoryStream s;
    v.SaveLayersToStream(s, -1, false, false, false, true);
    RSGlobalSettings().SetThumbnailSize(oldSize);
    const std::string file = TestDir("viewlayerstream_thumb") + "/t.rsn";
    WriteFileBytes(file, s.Data());
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_layers(open(sys.argv[2], "rb").read())
i = d["ThumbnailInfo"]
print(d["ThumbnailFlag"], i["Kind"], i["Width"], i["Height"], d["Layers"][0]["DrawnRect"])
)";
    const TRunResult r = RunPython(script, {kStreams, file});
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.Out, "1 jpeg 240 120 [0, 0, 0, 0]\n");
    TRastrumView back;
    s.SetPosition(0);
    ASSERT_TRUE(back.LoadLayersFromStream(s));
    EXPECT_EQ(Picture(back, 0).Width(), 2000);
}

TEST(ViewLayerStream, LayersTravelThroughTheClipboard)
{
    TRastrumView a, b;
    Fill(a, 17);
    a.SelectLayer(1);
    a.SelectLayer(3, true);
    a.SetCurrentLayer(3, false, true, false);
    a.CopyLayersToClipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("RASTRUM LAYER FORMAT"));
    EXPECT_TRUE(data->hasImage());
    const int32_t before = b.LayerCount();
    const int32_t current = b.PasteLayersFromClipboard();
    ASSERT_GE(current, 0);
    EXPECT_EQ(b.LayerCount(), before + 2);
    EXPECT_EQ(b.LayerAt(before).Name(), "shape");
    EXPECT_EQ(SameBitmapBytes(Picture(b, before + 1), Picture(a, 3)), "");
}

TEST(ViewLayerStream, APictureTravelsThroughTheClipboardAsARawBlock)
{
    // Every byte of a 16-bit grey picture with alpha comes back from the raw
    // format; a PNG copy stands beside it for the picture's transparency.
    TRSBitmap src = RandomBitmap(6, 5, rs16g, true, 23);
    RSCopyBitmapToClipboard(src);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("RASTRUM RAW FORMAT"));
    EXPECT_TRUE(data->hasFormat("image/png"));
    TRSBitmap back(2, 2, rs24RGB);
    ASSERT_TRUE(RSPasteBitmapFromClipboard(back));
    EXPECT_EQ(SameBitmapBytes(back, src), "");

    // Damaged raw data on the clipboard leaves the picture as it was.
    auto* junk = new QMimeData();
    junk->setData("RASTRUM RAW FORMAT", QByteArray("TRSBITMAPRAW\0\0\0\0\xff\xff", 18));
    QGuiApplication::clipboard()->setMimeData(junk);
    EXPECT_FALSE(RSPasteBitmapFromClipboard(back));
    EXPECT_EQ(SameBitmapBytes(back, src), "");
}

TEST(ViewLayerStream, ATallNarrowPictureGetsNoThumbnailInsteadOfAnEmptyOne)
{
    // 1 x 10000 at size 120 would shrink to 0 x 120: each side keeps a
    // pixel, and what stays narrower than 5 pixels gets no thumbnail.
    const int32_t oldSize = RSGlobalSettings().ThumbnailSize();
    RSGlobalSettings().SetThumbnailSize(120);
    TRastrumView v;
    Picture(v, 0).Allocate(1, 10000, rs24RGB);
    TRSMemoryStream s;
    v.SaveLayersToStream(s, -1, false, false, false, true);
    RSGlobalSettings().SetThumbnailSize(oldSize);
    const std::vector<uint8_t>& d = s.Data();
    EXPECT_EQ(d[25 + 8 + 4 + 1], 0); // the thumbnail flag
    TRastrumView back;
    s.SetPosition(0);
    ASSERT_TRUE(back.LoadLayersFromStream(s));
    EXPECT_EQ(Picture(back, 0).Height(), 10000);
}
