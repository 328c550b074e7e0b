// Reading GIF files: frames composed as Pillow and ImageMagick compose them,
// raw frames as giflib stores them, the parameters, and hostile files.
#include "helper_gifsupport.h"

#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "codecs/rslzw.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "support/codeclimits.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace giftest;

namespace {

// Gives the last path component, which the per-file exceptions in the tests compare with names
// such as "x_gce5.gif"; a match therefore doesn't depend on the directory.
std::string Name(const std::string& file)
{
    return fs::path(file).filename().string();
}

// A file's frames from the codec's reader in one pass.
struct TRead {
    // The callback in ReadFrames appends to both vectors once per frame, so Params[k] belongs to
    // Frames[k].
    std::vector<TRSBitmap> Frames;
    std::vector<TIOParams> Params;
    // Holds the return value of GIFReadFrames, not the number of callbacks;
    // FrameCountStopsWhereTheFileEnds compares it with GIFFrameCount.
    int32_t Count = -1;
    bool Aborted = false;
};

// composed chooses between whole screens and the frames as stored. native asks for the file's own
// pixel format, which the giflib comparison needs in order to read colour indices rather than
// colours.
TRead ReadFrames(const std::vector<uint8_t>& bytes, bool composed, bool native = false)
{
    TRead r;
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    r.Count = GIFReadFrames(s, settings, request, composed, [&](TRSBitmap& frame, TIOParams& p) {
        // Each frame is copied into the result inside the callback, and returning true lets the
        // reader go on to the next one.
        r.Frames.emplace_back(frame);
        r.Params.push_back(p);
        return true;
    });
    // A failed read shows up in the progress record rather than as an exception or a return value,
    // so it is picked up once the pass has ended.
    r.Aborted = progress.Aborted();
    return r;
}

// Reads a stream through the codec table's reader.
bool Read(const std::vector<uint8_t>& bytes, TRSBitmap& bitmap, TIOParams& params, bool paramsOnly = false,
    TRSBitmap* mask = nullptr)
{
    // params works in both directions: the caller sets GIF_RawLoad and the image index beforehand,
    // and the same object holds the frame's values afterwards. The request refers to progress, so
    // progress is declared first and outlives it.
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ParamsOnly = paramsOnly;
    request.AlphaMask = mask;
    RSRunCodecReader(GIFRead, s, bitmap, params, request);
    return !progress.Aborted();
}

} // namespace

TEST(GIFRead, ComposedFramesMatchPillowAndImageMagick)
{
    const std::vector<std::string>& files = MatrixFiles();
    // Without this an empty or shrunken file list would let the loop below pass having compared
    // little or nothing.
    ASSERT_GT(files.size(), 20u);
    // The tools get the whole list in one call, and the answer is parallel to it: tools[i]
    // describes files[i].
    const std::vector<TToolFrames> tools = ToolFrames(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(Name(files[i]));
        const std::vector<uint8_t> bytes = ReadAll(files[i]);
        const TRead ours = ReadFrames(bytes, true);
        ASSERT_FALSE(ours.Aborted);
        // ImageMagick's policy refuses the 65535-wide picture; Pillow 9.4 fails
        // on a frame that restores to the background under a two-entry local table.
        const bool magick = Name(files[i]) != "pil_wide.gif", pillow = Name(files[i]) != "x_locals.gif";
        // For a file that a tool can't handle, the count is compared with itself and the assertion
        // holds. Otherwise equal counts are required here, before the loop uses k to index the
        // tool's frames.
        ASSERT_EQ(ours.Frames.size(), magick ? tools[i].Magick.size() : ours.Frames.size());
        ASSERT_EQ(ours.Frames.size(), pillow ? tools[i].Pillow.size() : ours.Frames.size());
        for (size_t k = 0; k < ours.Frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            TRSBitmap frame(ours.Frames[k]);
            const std::vector<bool> covered = Covered(bytes, k, frame.Width(), frame.Height());
            if (magick) {
                EXPECT_EQ(CompareFrame(frame, tools[i].Magick[k], true, &covered), "");
            }
            if (!pillow) continue;
            EXPECT_EQ(CompareFrame(frame, tools[i].Pillow[k], false, &covered), "");
            // GIF stores delays in hundredths of a second and Pillow reports milliseconds, so a
            // stored 7 has to appear as 70.
            EXPECT_EQ(ours.Params[k].GIF_DelayTime * 10, tools[i].PillowDurations[k]);
        }
    }
}

// Frames are read uncomposed and in native format, so pixel values are still the indices of the
// file's colour table and can be compared one to one with what giflib unpacks.
TEST(GIFRead, RawFramesMatchGiflib)
{
    const std::vector<std::string>& files = MatrixFiles();
    const auto dumps = GiflibImages(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(Name(files[i]));
        const TRead ours = ReadFrames(ReadAll(files[i]), false, true);
        // giflib refuses a graphic control block of five bytes.
        if (Name(files[i]) == "x_gce5.gif") continue;
        ASSERT_EQ(ours.Frames.size(), dumps[i].size());
        for (size_t k = 0; k < ours.Frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const TGiflibImage& g = dumps[i][k];
            TRSBitmap frame(ours.Frames[k]);
            const TIOParams& p = ours.Params[k];
            ASSERT_EQ(frame.Width(), g.Width);
            ASSERT_EQ(frame.Height(), g.Height);
            EXPECT_EQ(p.GIF_XPos, g.Left);
            EXPECT_EQ(p.GIF_YPos, g.Top);
            EXPECT_EQ(p.GIF_Disposal, g.Disposal);
            EXPECT_EQ(p.GIF_DelayTime, g.Delay);
            // giflib's side uses a negative Transparent for a frame without a transparent index.
            EXPECT_EQ(p.GIF_FlagTranspColor, g.Transparent >= 0);
            if (!g.Map.empty()) {
                // The sizes must agree first, because std::equal takes its length from g.Map alone
                // and would otherwise read past a shorter colour map.
                ASSERT_EQ(p.ColorMapCount(), int32_t(g.Map.size()));
                EXPECT_TRUE(std::equal(g.Map.begin(), g.Map.end(), p.ColorMap()));
            }
            // Indices are gathered row by row, left to right. An rs1g frame holds one bit per
            // pixel and needs its own accessor; the other frames are read as bytes.
            std::vector<uint8_t> indices;
            for (int32_t y = 0; y < frame.Height(); ++y)
                for (int32_t x = 0; x < frame.Width(); ++x)
                    indices.push_back(
                        frame.PixelFormat() == rs1g ? uint8_t(frame.PixelsBit(x, y)) : frame.PixelsByte(x, y));
            EXPECT_EQ(indices, g.Indices);
            // Transparency: the pixels of the transparent index, and no others.
            TRSBitmap* alpha = frame.ExistingAlphaChannel();
            // The bound on g.Transparent skips the whole loop for a frame without a transparent
            // index.
            for (size_t n = 0; n < indices.size() && g.Transparent >= 0; ++n) {
                // Turns the running number back into a position: with a width of 5, pixel 7 is x
                // 2, y 1. Without an alpha plane no pixel counts as clear, which is right just
                // when the transparent index never occurs in the frame.
                const bool clear = alpha && alpha->PixelsByte(int32_t(n % g.Width), int32_t(n / g.Width)) == 0;
                ASSERT_EQ(clear, indices[n] == g.Transparent) << "pixel " << n;
            }
        }
    }
}

namespace {

// Counts 0 to mod - 1 over and over: Ramp(30, 4) is 0, 1, 2, 3, 0, 1 and so on, enough for the
// frame of 5 x 6 below.
std::vector<uint8_t> Ramp(size_t n, int mod)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % size_t(mod));
    return v;
}

} // namespace

TEST(GIFRead, ParametersOfAFrame)
{
    TBytes f;
    // The comment is split into sub-blocks of three and two bytes, which have to come back joined
    // as the single string "abcde".
    f.Header(20, 10, 2, 3, "GIF87a").U8({0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
    // ANIMEXTS1.0 is the less common name for the NETSCAPE2.0 loop extension. Its sub-block of
    // three bytes is the id 1 followed by the loop count, 7, as a 16-bit value.
    f.U8({0x21, 0xFF, 11}).Text("ANIMEXTS1.0").U8({3, 1}).U16(7).U8({0});
    // The flags come to 9: disposal 2 in bits 2 to 4 and the transparency flag in bit 0. The delay
    // is 250 and the transparent index 2. 0x40 in the image descriptor marks the rows as
    // interlaced.
    f.Control(0x04 << 1 | 1, 250, 2).Image(3, 4, 5, 6, 0x40).Pixels(2, Ramp(30, 4));
    f.U8({0x21, 0xFE, 0}); // an empty comment adds nothing
    // 0x0C is disposal 3 with the transparency flag off, so the index 0 given here must not count.
    // 0x80 | 2 announces a local table of 2 to the power of 3, or 8, entries.
    f.Control(0x0C, 9, 0).Image(0, 0, 2, 2, 0x80 | 2);
    for (int i = 0; i < 8; ++i) f.U8({uint8_t(i), uint8_t(i), uint8_t(i)});
    f.Pixels(3, {1, 2, 3, 4}).End();
    TRSBitmap b;
    TIOParams p;
    // Raw, because the file has two frames and a composed load would report the screen of 20 x 10
    // instead of the frame's own place and size.
    p.GIF_RawLoad = true;
    ASSERT_TRUE(Read(f.b, b, p));
    EXPECT_EQ(p.GIF_Version, "GIF87a");
    EXPECT_EQ(p.GIF_ScreenWidth, 20);
    EXPECT_EQ(p.GIF_ScreenHeight, 10);
    // Background index 3 looked up in the global table. TRGB lists blue first, so this is red 30,
    // green 252, blue 7.
    EXPECT_EQ(p.GIF_Background, (TRGB{7, 252, 30}));
    EXPECT_EQ(p.GIF_Comments, (std::vector<std::string>{"abcde"}));
    EXPECT_EQ(p.GIF_LoopCount, 7);
    EXPECT_EQ(p.ImageCount(), 2);
    EXPECT_EQ(p.GIF_XPos, 3);
    EXPECT_EQ(p.GIF_YPos, 4);
    EXPECT_EQ(p.Width(), 5);
    EXPECT_EQ(p.Height(), 6);
    EXPECT_EQ(p.GIF_DelayTime, 250);
    EXPECT_EQ(p.GIF_Disposal, 2);
    EXPECT_TRUE(p.GIF_FlagTranspColor);
    EXPECT_EQ(p.GIF_TranspColor, (TRGB{7, 253, 20}));
    EXPECT_TRUE(p.GIF_Interlaced);
    EXPECT_EQ(p.BitsPerSample, 2);
    EXPECT_EQ(p.ColorMapCount(), 4);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Height(), 6);
    // The second frame: its local table, its own graphic control.
    p.SetImageIndex(1);
    // p still carries the first frame's values, so this read has to overwrite them: the
    // transparency flag must go from true to false, and the colour map grow from 4 entries to 8.
    ASSERT_TRUE(Read(f.b, b, p));
    EXPECT_EQ(p.GIF_Disposal, 3);
    EXPECT_FALSE(p.GIF_FlagTranspColor);
    EXPECT_EQ(p.GIF_DelayTime, 9);
    EXPECT_EQ(p.BitsPerSample, 3);
    EXPECT_EQ(p.ColorMapCount(), 8);
    // The last pixel of the 2 x 2 frame has index 4, which is grey 4 in the local table; the
    // global table has just four entries and no index 4.
    EXPECT_EQ(b.Pixels(1, 1), (TRGB{4, 4, 4}));
    // Only the header: the same parameters, no picture.
    TRSBitmap none;
    TIOParams q;
    q.GIF_RawLoad = true;
    q.SetImageIndex(1);
    ASSERT_TRUE(Read(f.b, none, q, true));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(q.Width(), 2);
    EXPECT_EQ(q.ImageCount(), 2);
    // Composed, the picture is the screen.
    TIOParams c;
    // Frame 0 lies at (3, 4), but a composed picture starts at the screen's corner, so the
    // position reported is 0.
    ASSERT_TRUE(Read(f.b, none, c, true));
    EXPECT_EQ(c.Width(), 20);
    EXPECT_EQ(c.Height(), 10);
    EXPECT_EQ(c.GIF_XPos, 0);
}

TEST(GIFRead, TablesGiveTheirPixelFormats)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> table; // rgb triples
        bool native;
        TRSPixelFormat format;
    };
    // Two entries give rs1g in the order black, white, whether or not native format is asked for.
    // Reversed, they become rs24RGB, or rs8p when native. A table of four that merely begins with
    // black and white stays rs8p.
    const Case cases[] = {
        {"black, white", {0, 0, 0, 255, 255, 255}, false, rs1g},
        {"black, white, native", {0, 0, 0, 255, 255, 255}, true, rs1g},
        {"white, black", {255, 255, 255, 0, 0, 0}, false, rs24RGB},
        {"white, black, native", {255, 255, 255, 0, 0, 0}, true, rs8p},
        {"four entries", {0, 0, 0, 255, 255, 255, 1, 2, 3, 4, 5, 6}, true, rs8p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Six bytes are two entries and need one bit; twelve bytes are four entries and need two.
        // The header stores this number less one.
        const int bits = c.table.size() == 6 ? 1 : 2;
        TBytes f;
        f.Text("GIF89a").U16(4).U16(1).U8({uint8_t(0x80 | (bits - 1)), 0, 0});
        f.b.insert(f.b.end(), c.table.begin(), c.table.end());
        // The code size is 2 even for the two-entry tables, since GIF's LZW data doesn't go below
        // that.
        f.Image(0, 0, 4, 1).Pixels(2, {0, 1, 1, 0}).End();
        TRSBitmap b;
        TIOParams p;
        TRSReadOnlyMemoryStream s(f.b.data(), int64_t(f.b.size()));
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.NativePixelFormat = c.native;
        // Called directly rather than through Read, which has no way to set NativePixelFormat.
        GIFRead(s, b, p, request);
        ASSERT_FALSE(progress.Aborted());
        EXPECT_EQ(b.PixelFormat(), c.format);
        // Pixel 1 has index 1, whose triple starts at table[3]. The table is in red, green, blue
        // order and TRGB in the reverse, hence the descending subscripts.
        EXPECT_EQ(b.Pixels(1, 0), (TRGB{c.table[5], c.table[4], c.table[3]}));
        EXPECT_EQ(b.Pixels(3, 0), (TRGB{c.table[2], c.table[1], c.table[0]}));
    }
}

// A file with a single image is not placed on its screen of 100 x 100 even when composing is asked
// for. The picture keeps the frame's size, and the offset is reported in the parameters.
TEST(GIFRead, OneFrameComesAsItIs)
{
    TBytes f;
    f.Header(100, 100, 2).Image(10, 10, 3, 2).Pixels(2, {1, 2, 3, 3, 2, 1}).End();
    for (bool raw : {false, true}) {
        TRSBitmap b;
        TIOParams p;
        p.GIF_RawLoad = raw;
        ASSERT_TRUE(Read(f.b, b, p));
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.Height(), 2);
        EXPECT_EQ(p.GIF_XPos, 10);
        EXPECT_EQ(p.GIF_YPos, 10);
    }
}

TEST(GIFRead, AnAnimationIsComposedOnItsScreen)
{
    // Frame 0 at (10, 10) on a 100 x 100 screen, then a frame reaching past the
    // screen's right edge: the picture is the screen, transparent where nothing
    // was drawn, and the second frame is cut at the edge as ImageMagick cuts it.
    TBytes f;
    f.Header(100, 100, 2, 1).Image(10, 10, 3, 2).Pixels(2, {2, 2, 2, 2, 2, 2});
    // Covers columns 98 to 101, of which 98 and 99 lie on the screen.
    f.Image(98, 0, 4, 1).Pixels(2, {3, 3, 3, 3}).End();
    // The external tools need a file on disk, while ReadFrames works on the same bytes in memory.
    const std::string file = FixtureDir() + "/offset.gif";
    WriteFileBytes(file, f.b);
    const TRead ours = ReadFrames(f.b, true);
    ASSERT_EQ(ours.Frames.size(), 2u);
    TRSBitmap first(ours.Frames[0]);
    ASSERT_EQ(first.Width(), 100);
    ASSERT_EQ(first.Height(), 100);
    ASSERT_NE(first.ExistingAlphaChannel(), nullptr);
    // An undrawn pixel has alpha 0 and yet carries the background colour beneath it, so both are
    // checked.
    EXPECT_EQ(first.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    EXPECT_EQ(first.Pixels(0, 0), (TRGB{7, 254, 10})); // the background colour, entry 1
    EXPECT_EQ(first.ExistingAlphaChannel()->PixelsByte(10, 10), 255);
    EXPECT_EQ(first.Pixels(12, 11), (TRGB{7, 253, 20}));
    const std::vector<TToolFrames> tools = ToolFrames({file});
    ASSERT_EQ(tools[0].Magick.size(), 2u);
    TRSBitmap second(ours.Frames[1]);
    const std::vector<bool> covered = Covered(f.b, 1, 100, 100);
    EXPECT_EQ(CompareFrame(second, tools[0].Magick[1], true, &covered), "");
    EXPECT_EQ(second.Pixels(99, 0), (TRGB{7, 252, 30}));
}

TEST(GIFRead, DamagedAndHostileFilesFailOrKeepWhatTheyHold)
{
    const std::vector<uint8_t> good =
        TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Pixels(2, {1, 1, 2, 2, 3, 3, 1, 1}).End().b;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool raw;
        bool ok;
    };
    // Takes off the trailer, the terminator of the data blocks and the last data byte, so the
    // final block promises more than the file holds.
    std::vector<uint8_t> cut(good.begin(), good.end() - 3); // inside the code data
    // With code size 2, code 4 clears the table, 5 ends the data and 6 is the first free code,
    // each written in 3 bits. After 4 and 1, a 7 therefore skips past 6 and can't be decoded. The
    // frame of 65535 x 65535 claims over four billion pixels from a few bytes. The screen of that
    // size fails when composed but not when a 1 x 1 frame is read raw.
    const Case cases[] = {
        {"not a GIF", TBytes().Text("GIX89a").U16(1).U16(1).U8({0, 0, 0}).b, false, false},
        {"header cut short", TBytes().Text("GIF89a").U16(1).b, false, false},
        {"global table cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20), false, false},
        {"no image", TBytes().Header(4, 2, 2).End().b, false, false},
        {"code size 1", TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(1, {0x44, 0x01}).End().b, false, false},
        {"code size 9", TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(9, {0x44, 0x01}).End().b, false, false},
        {"a code past the next free one",
            TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(2, Codes({{4, 3}, {1, 3}, {7, 3}})).End().b, false, false},
        {"end right after clear with data left",
            TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(2, Codes({{4, 3}, {5, 3}, {1, 3}, {1, 3}, {1, 3}})).End().b,
            false, false},
        {"end right after clear, nothing left",
            TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(2, Codes({{4, 3}, {5, 3}})).End().b, false, true},
        {"no clear code first",
            TBytes().Header(4, 2, 2).Image(0, 0, 4, 2).Data(2, Codes({{1, 3}, {2, 3}, {5, 3}})).End().b, false, true},
        {"code data cut short", cut, false, true},
        {"a frame far larger than its data",
            TBytes().Header(1, 1, 1).Image(0, 0, 65535, 65535).Data(2, Codes({{4, 3}, {0, 3}})).End().b, true, false},
        {"a screen far larger than its frames",
            TBytes().Header(65535, 65535, 1).Image(0, 0, 1, 1).Pixels(2, {1}).Image(0, 0, 1, 1).Pixels(2, {0}).End().b,
            false, false},
        {"the same screen, one frame raw",
            TBytes().Header(65535, 65535, 1).Image(0, 0, 1, 1).Pixels(2, {1}).Image(0, 0, 1, 1).Pixels(2, {0}).End().b,
            true, true},
        {"a frame index past the last", good, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRSBitmap b;
        TIOParams p;
        p.GIF_RawLoad = c.raw;
        // The table has no field for the index, so this case is picked out by its label; the two
        // strings must stay the same.
        if (std::string(c.what) == "a frame index past the last") p.SetImageIndex(1);
        EXPECT_EQ(Read(c.bytes, b, p), c.ok);
        // A failed read must leave the bitmap empty and a successful one must fill it. b is new
        // for each case, so nothing is left over from the one before.
        EXPECT_EQ(b.IsEmpty(), !c.ok);
    }
    // Data cut short keeps the pixels it holds; the rest is index 0.
    TRSBitmap b;
    TIOParams p;
    p.IsNativePixelFormat = true;
    ASSERT_TRUE(Read(cut, b, p));
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{7, 254, 10}));
    // A frame past the last of an animation gives the last one composed.
    const std::vector<uint8_t> two =
        TBytes().Header(2, 1, 2).Image(0, 0, 2, 1).Pixels(2, {1, 1}).Image(1, 0, 1, 1).Pixels(2, {2}).End().b;
    TIOParams q;
    // Index 9 lies beyond both frames. The result has the first frame's colour at pixel 0 and the
    // second's at pixel 1, which shows that both were drawn.
    q.SetImageIndex(9);
    ASSERT_TRUE(Read(two, b, q));
    EXPECT_EQ(b.Pixels(0, 0), (TRGB{7, 254, 10}));
    EXPECT_EQ(b.Pixels(1, 0), (TRGB{7, 253, 20}));
    EXPECT_EQ(q.ImageCount(), 2);
}

// The pixel limit of the settings bounds a frame read alone and the screen
// an animation is composed on.
TEST(GIFRead, PixelLimitFromTheSettings)
{
    // 100 x 40 is exactly 4000 pixels, so the cases with limits 3999 and 4000 show that the limit
    // itself is still allowed. The screen of the animation, 200 x 40, does the same at 8000.
    const std::vector<uint8_t> px(100 * 40, 1);
    const std::vector<uint8_t> one = TBytes().Header(100, 40, 2).Image(0, 0, 100, 40).Pixels(2, px).End().b;
    // Two small frames on a screen of 200 x 40.
    const std::vector<uint8_t> anim = TBytes()
                                          .Header(200, 40, 2)
                                          .Image(0, 0, 2, 2)
                                          .Pixels(2, {1, 2, 3, 1})
                                          .Image(5, 5, 2, 2)
                                          .Pixels(2, {2, 2, 2, 2})
                                          .End()
                                          .b;
    // bytes is a reference to one or anim, not a copy, so those vectors must outlive the cases.
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        bool raw;
        int64_t limit;
        bool ok;
    };
    const Case cases[] = {
        {"one frame, over", one, false, 3999, false},
        {"one frame, at", one, false, 4000, true},
        {"raw frame, over", one, true, 3999, false},
        {"screen, over", anim, false, 7999, false},
        {"screen, at", anim, false, 8000, true},
        {"a small raw frame on that screen", anim, true, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit has to be in place before Read runs. The object belongs to one pass of the
        // loop, and each case sets its own.
        TMaxDecodePixelsScope limit(c.limit);
        TRSBitmap b;
        TIOParams p;
        p.GIF_RawLoad = c.raw;
        EXPECT_EQ(Read(c.bytes, b, p), c.ok);
        EXPECT_EQ(b.IsEmpty(), !c.ok);
    }
    // Every frame of the animation, composed or raw.
    TMaxDecodePixelsScope limit(7999);
    // 7999 is one pixel short of the screen, so composing aborts, while the raw frames need 4
    // pixels each and both arrive.
    EXPECT_TRUE(ReadFrames(anim, true).Aborted);
    const TRead raw = ReadFrames(anim, false);
    EXPECT_FALSE(raw.Aborted);
    EXPECT_EQ(raw.Frames.size(), 2u);
}

TEST(GIFRead, FrameCountStopsWhereTheFileEnds)
{
    const std::vector<uint8_t> frame = TBytes().Image(0, 0, 2, 1).Pixels(2, {1, 2}).b;
    TBytes f;
    // A plain text extension: a block of 12 bytes, a block holding one letter, then the
    // terminator. It must not be counted as a frame.
    f.Header(2, 1, 2).U8({0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 1, 0, 8, 8, 1, 0, 1, 'x', 0}); // plain text, passed over
    for (int i = 0; i < 3; ++i) f.b.insert(f.b.end(), frame.begin(), frame.end());
    // The frame appended after this byte still counts, which is why the whole file has four.
    f.U8({0x99}); // a stray byte between blocks
    f.b.insert(f.b.end(), frame.begin(), frame.end());
    const std::vector<uint8_t> whole = f.End().b;
    struct Case {
        size_t cut;
        int32_t frames;
    };
    // Whole; without the trailer; inside the last frame's data (it counts);
    // inside its descriptor (it does not).
    const Case cases[] = {{0, 4}, {1, 4}, {4, 4}, {frame.size() + 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        std::vector<uint8_t> bytes(whole.begin(), whole.end() - int64_t(c.cut));
        TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        EXPECT_EQ(GIFFrameCount(s), c.frames);
        // Counting must leave the stream at its start, so that a caller can go on to read the file
        // from it.
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(ReadFrames(bytes, false).Count, c.frames);
    }
    // Signature and screen descriptor take 13 bytes together; 12 is one short, and the count is 0
    // rather than an error.
    TRSReadOnlyMemoryStream none(whole.data(), 12);
    EXPECT_EQ(GIFFrameCount(none), 0);
}

TEST(GIFRead, ShortGraphicControlBlockLeavesTheMissingFieldsZero)
{
    TBytes f;
    // The control block is two bytes long instead of four: flags 0x09, meaning disposal 2 with
    // transparency, and the low byte of the delay. The missing high byte reads as 0, which makes
    // the delay 5.
    f.Header(2, 1, 2).U8({0x21, 0xF9, 2, 0x09, 5, 0}).Image(0, 0, 2, 1).Pixels(2, {1, 2}).End();
    TRSBitmap b;
    TIOParams p;
    ASSERT_TRUE(Read(f.b, b, p));
    EXPECT_EQ(p.GIF_Disposal, 2);
    EXPECT_TRUE(p.GIF_FlagTranspColor);
    EXPECT_EQ(p.GIF_DelayTime, 5);
}

TEST(GIFRead, CorpusPictureMatchesPillow)
{
    const std::string file = CorpusPath("misc/hopper.gif");
    // An empty path means the corpus isn't installed, and the test is skipped rather than failed.
    if (file.empty()) GTEST_SKIP() << "corpus not found";
    TRSBitmap b;
    TIOParams p;
    ASSERT_TRUE(LoadFrame(file, 0, b, p));
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(file), true), "");
    EXPECT_EQ(CompareToOracle(b, MagickDecode(file), true), "");
}

TEST(GIFRead, FramesWithoutPixelsOrOutsideTheScreen)
{
    // A frame of no pixels (a pause) and one wholly outside the screen that
    // restores what it covered: the others compose as if they were not there.
    TBytes f;
    f.Header(4, 2, 2).Image(0, 0, 4, 2).Pixels(2, {1, 1, 1, 1, 2, 2, 2, 2});
    // Width 0 with a height of 2, disposal 3 and a delay of 50. The delay has to survive although
    // there is nothing to draw.
    f.Control(0x0C, 50, 0).Image(0, 0, 0, 2).Pixels(2, {});
    // Starts at column 40 of a screen 4 wide, so neither drawing it nor restoring after it may
    // touch the picture.
    f.Control(0x0C, 0, 0).Image(40, 0, 3, 1).Pixels(2, {3, 3, 3});
    f.Image(1, 1, 1, 1).Pixels(2, {3}).End();
    const TRead composed = ReadFrames(f.b, true);
    ASSERT_EQ(composed.Frames.size(), 4u);
    EXPECT_EQ(composed.Params[1].GIF_DelayTime, 50);
    TRSBitmap first(composed.Frames[0]);
    for (size_t k = 1; k < 3; ++k) {
        TRSBitmap same(composed.Frames[k]);
        EXPECT_EQ(Rgba(same), Rgba(first)) << k;
    }
    TRSBitmap last(composed.Frames[3]);
    // The last frame draws index 3 at (1, 1), which shows that composing still works after the two
    // frames that left no mark.
    EXPECT_EQ(last.Pixels(1, 1), (TRGB{7, 252, 30}));
    // Raw: the empty frame has no picture to load, but is kept as a frame.
    TRSBitmap b;
    TIOParams p;
    p.GIF_RawLoad = true;
    p.SetImageIndex(1);
    EXPECT_FALSE(Read(f.b, b, p));
    // Reading all frames succeeds where loading the empty one alone failed. It keeps its slot with
    // width 0, so the frames after it keep their indices.
    const TRead raw = ReadFrames(f.b, false);
    ASSERT_EQ(raw.Frames.size(), 4u);
    EXPECT_EQ(raw.Frames[1].Width(), 0);
}
