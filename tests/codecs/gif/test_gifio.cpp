// GIF files through TRastrumIO: composed frames by index, the frames kept
// between loads in each cache mode, seeking, frame counts, and saving.
#include "helper_gifsupport.h"

#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsmultibitmap.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace giftest;

namespace {

// Every frame composed in one pass, as RGBA rows.
std::vector<std::vector<uint8_t>> Composed(const std::string& file)
{
    const std::vector<uint8_t> bytes = ReadAll(file);
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    std::vector<std::vector<uint8_t>> frames;
    GIFReadFrames(s, settings, request, true, [&](TRSBitmap& f, TIOParams&) {
        frames.push_back(Rgba(f));
        return true;
    });
    return frames;
}

std::string MatrixFile(const std::string& name)
{
    for (const std::string& f : MatrixFiles())
        if (fs::path(f).filename() == name) return f;
    return "";
}

// An animation of six frames whose code data begins after 5000 bytes of
// comment, so that damaging it leaves the head of the file alone. offsets
// receives where each frame's code data lies.
std::vector<uint8_t> LateAnimation(std::vector<size_t>& offsets)
{
    TBytes f;
    f.Header(16, 12, 2, 0).U8({0x21, 0xFE});
    for (int i = 0; i < 20; ++i) {
        f.U8({250});
        f.Text(std::string(250, char('a' + i)));
    }
    f.U8({0});
    for (int i = 0; i < 6; ++i) {
        f.Control(uint8_t((i % 3 + 1) << 2), uint16_t(i + 1), 0);
        f.Image(uint16_t(i), uint16_t(i), 10, 6);
        offsets.push_back(f.b.size());
        std::vector<uint8_t> px(60);
        for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t((k + size_t(i)) % 4);
        f.Pixels(2, px);
    }
    return f.End().b;
}

// Overwrites the code data of a frame with codes that cannot be decoded.
void Damage(std::vector<uint8_t>& bytes, size_t at)
{
    bytes[at + 2] = 0xFF;
    bytes[at + 3] = 0xFF;
}

} // namespace

TEST(GIFIO, EveryFrameIndexLoadsAsComposedInEveryCacheMode)
{
    for (const char* name : {"x_disposals.gif", "pil_anim.gif", "im_dispose.gif", "x_restore_chain.gif"}) {
        const std::string file = MatrixFile(name);
        ASSERT_FALSE(file.empty()) << name;
        const auto expected = Composed(file);
        ASSERT_GT(expected.size(), 2u);
        for (uint8_t mode : {0, 1, 2, 3}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            TRSBitmap b;
            TRastrumIO io;
            io.SetAttachedBitmap(&b);
            io.SetGIFCacheMode(mode);
            // Forward, backward and skipping: kept frames serve only where they may.
            std::vector<int32_t> order;
            for (size_t k = 0; k < expected.size(); ++k) order.push_back(int32_t(k));
            for (size_t k = expected.size(); k-- > 0;) order.push_back(int32_t(k));
            order.push_back(0);
            order.push_back(int32_t(expected.size()) - 1);
            for (int32_t k : order) {
                io.Params().SetImageIndex(k);
                ASSERT_TRUE(io.LoadFromFile(file));
                EXPECT_EQ(io.Params().ImageCount(), int32_t(expected.size()));
                EXPECT_EQ(io.Params().ImageIndex(), k);
                ASSERT_EQ(Rgba(b), expected[size_t(k)]) << "frame " << k;
            }
        }
    }
}

TEST(GIFIO, KeptFramesServeTheNextLoadOfTheSameFile)
{
    std::vector<size_t> offsets;
    const std::vector<uint8_t> good = LateAnimation(offsets);
    const std::string file = FixtureDir() + "/late.gif";
    WriteFileBytes(file, good);
    const auto expected = Composed(file);
    ASSERT_EQ(expected.size(), 6u);
    std::vector<uint8_t> damaged = good;
    Damage(damaged, offsets[0]);
    struct Case {
        uint8_t mode;
        bool seek; // frame 3 by Seek rather than a plain load
        bool served; // frame 3 comes from what the load of frame 2 kept
    };
    const Case cases[] = {
        {0, false, false}, {0, true, false}, {1, false, false}, {1, true, true}, {2, false, true}, {3, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.seek ? ", seek" : ""));
        WriteFileBytes(file, good);
        TRSBitmap b;
        TRastrumIO io;
        io.SetAttachedBitmap(&b);
        io.SetGIFCacheMode(c.mode);
        io.Params().SetImageIndex(2);
        // Mode 1 keeps frames only while a seek runs: frame 2 by a seek too.
        if (c.mode == 1 && c.seek) {
            io.Params().SetImageIndex(1);
            ASSERT_TRUE(io.LoadFromFile(file));
            ASSERT_EQ(io.Seek(rsioSeekNext), 2);
        } else {
            ASSERT_TRUE(io.LoadFromFile(file));
        }
        ASSERT_EQ(Rgba(b), expected[2]);
        // The first frame's data goes bad: a load that starts over fails.
        WriteFileBytes(file, damaged);
        bool ok;
        if (c.seek) {
            ok = io.Seek(rsioSeekNext) == 3;
        } else {
            io.Params().SetImageIndex(3);
            ok = io.LoadFromFile(file);
        }
        EXPECT_EQ(ok, c.served);
        if (c.served) {
            EXPECT_EQ(Rgba(b), expected[3]);
        }
    }
    // Another file under the same name (its head differs) is not served from what was kept.
    WriteFileBytes(file, good);
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    io.SetGIFCacheMode(2);
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadFromFile(file));
    std::vector<uint8_t> other = damaged;
    other[13 + 12 + 5] ^= 1; // a comment byte
    WriteFileBytes(file, other);
    io.Params().SetImageIndex(3);
    EXPECT_FALSE(io.LoadFromFile(file));
    // A stream load keeps nothing.
    TRSMemoryStream s(good);
    io.Params().SetImageIndex(4);
    ASSERT_TRUE(io.LoadFromStream(s));
    EXPECT_EQ(Rgba(b), expected[4]);
}

TEST(GIFIO, SeekCountsAndParameters)
{
    const std::string file = MatrixFile("x_disposals.gif");
    const auto expected = Composed(file);
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    EXPECT_EQ(io.FileFrameCount(file), 6);
    ASSERT_TRUE(io.ParamsFromFile(file));
    EXPECT_EQ(io.Params().Width(), 12); // the screen
    EXPECT_EQ(io.Params().ImageCount(), 6);
    ASSERT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(Rgba(b), expected[0]);
    EXPECT_EQ(io.Seek(rsioSeekLast), 5);
    EXPECT_EQ(Rgba(b), expected[5]);
    EXPECT_EQ(io.Seek(rsioSeekPrior), 4);
    EXPECT_EQ(Rgba(b), expected[4]);
    EXPECT_EQ(io.Seek(rsioSeekFirst), 0);
    EXPECT_EQ(Rgba(b), expected[0]);
    // The colour behind the picture: the frame's transparent colour, else the background.
    EXPECT_EQ(io.Background(), RSTRGBToColor(io.Params().GIF_TranspColor));
    EXPECT_EQ(io.Params().GIF_LoopCount, 5);
    // A raw frame: alone, at its own size, with its transparency in the alpha plane.
    io.Params().GIF_RawLoad = true;
    io.Params().SetImageIndex(2);
    ASSERT_TRUE(io.LoadFromFile(file));
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(io.Params().GIF_XPos, 6);
    EXPECT_TRUE(b.HasAlphaChannel(true));
    io.Params().SetImageIndex(6);
    EXPECT_FALSE(io.LoadFromFile(file));
}

TEST(GIFIO, SavedThroughTheDispatchAndReadByPillow)
{
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    io.SetNativePixelFormat(true);
    ASSERT_TRUE(io.LoadFromFile(MatrixFile("pil_bits6.gif")));
    ASSERT_EQ(b.PixelFormat(), rs8p);
    const std::string out = FixtureDir() + "/saved.gif";
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(b.PixelFormat(), rs8p); // the picture itself stays as it was
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(out), false), "");
    EXPECT_EQ(io.FileFrameCount(out), 1);
}

TEST(GIFIO, APictureLoadedAfterAGIFIsSavedWithoutThatGIFsFrame)
{
    // A frame with a transparent index, a delay and a place on a larger
    // screen, in a file that loops.
    TBytes f;
    f.Header(6, 4, 2).U8({0x21, 0xFF, 11}).Text("NETSCAPE2.0").U8({3, 1, 0, 0, 0});
    f.Control(0x01, 40, 1).Image(2, 1, 2, 1).Pixels(2, {1, 2}).End();
    const std::string gif = FixtureDir() + "/keyed.gif", bmp = FixtureDir() + "/after.bmp";
    WriteFileBytes(gif, f.b);
    TRSBitmap b;
    TRastrumIO io;
    io.SetAttachedBitmap(&b);
    ASSERT_TRUE(io.LoadFromFile(gif));
    ASSERT_TRUE(io.Params().GIF_FlagTranspColor);
    const TRGB key = io.Params().GIF_TranspColor;
    // A picture of another format holding that very colour.
    TRSBitmap other(2, 1, rs24RGB);
    other.SetPixels(0, 0, key);
    other.SetPixels(1, 0, TRGB{9, 8, 7});
    TRastrumIO writer;
    writer.SetAttachedBitmap(&other);
    writer.SaveToFile(bmp);
    ASSERT_FALSE(writer.Aborting());
    ASSERT_TRUE(io.LoadFromFile(bmp));
    const std::string out = FixtureDir() + "/after.gif";
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
    TRSBitmap back;
    TIOParams p;
    ASSERT_TRUE(LoadFrame(out, 0, back, p, true));
    EXPECT_FALSE(p.GIF_FlagTranspColor);
    EXPECT_FALSE(back.HasAlphaChannel(true));
    EXPECT_EQ(back.Pixels(0, 0), key);
    EXPECT_EQ(p.GIF_XPos, 0);
    EXPECT_EQ(p.GIF_YPos, 0);
    EXPECT_EQ(p.GIF_ScreenWidth, 2);
    EXPECT_EQ(p.GIF_DelayTime, 0);
    EXPECT_EQ(p.GIF_LoopCount, -1);
    EXPECT_EQ(CompareToOracle(other, PillowDecodeOne(out), true), "");
}

TEST(GIFIO, AMultiImageContainerHoldsEveryFrame)
{
    const std::string file = MatrixFile("pil_anim.gif");
    const auto expected = Composed(file);
    TRSMultiBitmap all;
    ASSERT_TRUE(all.FillFromFile(file));
    ASSERT_EQ(all.Count(), int32_t(expected.size()));
    for (int32_t k = 0; k < all.Count(); ++k) {
        TRSBitmap b;
        all.CopyToBitmap(k, b);
        EXPECT_EQ(Rgba(b), expected[size_t(k)]) << k;
        EXPECT_EQ(all.ImageParams(k).GIF_DelayTime, 3 + k);
    }
    // Raw frames when the parameters ask for them.
    TIOMultiParams params;
    for (int32_t k = 0; k < 6; ++k) params.Params(k).GIF_RawLoad = true;
    TRSMultiBitmap raw;
    ASSERT_TRUE(raw.FillFromFile(file, &params));
    ASSERT_EQ(raw.Count(), 6);
    EXPECT_EQ(params.Params(2).GIF_Disposal, 2);
}

namespace {

struct TToolResult {
    int Status = -1;
    std::string Out;
};

TToolResult Rastrum(const std::string& args)
{
    const TRunResult r = RunCommand(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum " + args + " 2>&1");
    return {r.Status, r.Out};
}

} // namespace

TEST(GIFCommandLine, InfoGivesFramesDelaysAndLoop)
{
    const std::string file = ShellQuote(MatrixFile("pil_anim.gif"));
    const TToolResult text = Rastrum("info " + file);
    ASSERT_EQ(text.Status, 0) << text.Out;
    EXPECT_NE(text.Out.find("6 frames, delays 30, 40, 50, 60, 70, 80 ms, looping for ever"), std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find(", alpha,"), std::string::npos) << text.Out;
    const TToolResult json = Rastrum("info --json " + file + " " + ShellQuote(MatrixFile("x_disposals.gif")));
    EXPECT_NE(json.Out.find("\"frames\": 6, \"delays_ms\": [30, 40, 50, 60, 70, 80], \"loop\": 0}"), std::string::npos)
        << json.Out;
    EXPECT_NE(json.Out.find("\"delays_ms\": [0, 0, 0, 70, 0, 0], \"loop\": 5}"), std::string::npos) << json.Out;
}

TEST(GIFCommandLine, ConvertKeepsEveryFrameOrTakesTheOneAskedFor)
{
    const std::string in = MatrixFile("x_disposals.gif");
    const std::string out = FixtureDir() + "/cli-all.gif", one = FixtureDir() + "/cli-one.png";
    const TToolResult all = Rastrum("convert " + ShellQuote(in) + " " + ShellQuote(out));
    ASSERT_EQ(all.Status, 0) << all.Out;
    EXPECT_EQ(all.Out, ""); // nothing lost
    EXPECT_EQ(Composed(out), Composed(in));
    const std::vector<TToolFrames> tools = ToolFrames({out});
    ASSERT_EQ(tools[0].Pillow.size(), 6u);
    EXPECT_EQ(tools[0].PillowLoop, 5);
    EXPECT_EQ(tools[0].PillowDurations[3], 70);
    // One frame, composed.
    const TToolResult k = Rastrum("convert --index 4 " + ShellQuote(in) + " " + ShellQuote(one));
    ASSERT_EQ(k.Status, 0) << k.Out;
    EXPECT_NE(k.Out.find("5 more frames (frame 4 is written)"), std::string::npos) << k.Out;
    TRSBitmap b;
    TIOParams p;
    ASSERT_TRUE(LoadFrame(one, 0, b, p));
    EXPECT_EQ(Rgba(b), Composed(in)[4]);
    // A frame the file does not have.
    const TToolResult none = Rastrum("convert --index 6 " + ShellQuote(in) + " " + ShellQuote(one));
    EXPECT_EQ(none.Status, 1);
    EXPECT_NE(none.Out.find("has no frame 6 (6 frames)"), std::string::npos) << none.Out;
    // Onto itself: refused, the file unchanged.
    const std::vector<uint8_t> before = ReadAll(out);
    EXPECT_EQ(Rastrum("convert " + ShellQuote(out) + " " + ShellQuote(out)).Status, 1);
    EXPECT_EQ(ReadAll(out), before);
}
