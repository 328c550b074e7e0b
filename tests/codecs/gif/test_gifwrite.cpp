// Writing GIF files: single frames in every depth and source format, read back
// by Pillow, ImageMagick and giflib; animations with their delays, disposals,
// local tables and loop count; frames inserted into existing files.
#include "helper_gifsupport.h"

#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace giftest;

namespace {

// A picture of `colours` distinct colours (at most 2^24) in the format.
TRSBitmap Picture(int32_t w, int32_t h, int32_t colours, TRSPixelFormat format, uint32_t seed)
{
    // The generator starts from the seed alone and its sequence is fixed by the C++ standard, so a
    // test sees the same picture on each run.
    std::mt19937 rng(seed);
    // Up to 256 colours are drawn at random, so two entries may coincide: the number asked for is
    // an upper limit, not an exact count.
    std::vector<TRGB> palette(size_t(std::min(colours, 256)));
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Above 256 the number only selects this pattern. Since 5 and 7 are odd, no two pixels
            // share a colour in a picture of up to 256 x 256: y follows from the second component,
            // then x from the first. A picture of 41 x 29 therefore has 1189 colours, whether 300
            // or 100000 were asked for.
            TRGB c = colours > 256 ? TRGB{uint8_t(x * 7 + y), uint8_t(y * 5), uint8_t(x ^ y)}
                                   : palette[rng() % palette.size()];
            b.SetPixels(x, y, c);
        }
    // The palette picture is built by hand instead of by ConvertTo, so that its table holds
    // exactly the colours drawn above, in their order, and no conversion can choose others.
    if (format == rs8p) {
        TRSBitmap p(w, h, rs8p);
        std::vector<TRGB> pal = palette;
        pal.resize(256);
        p.Palette().assign(pal.begin(), pal.end());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const TRGB c = b.Pixels(x, y);
                // A colour that occurs twice in the palette gets the lower index. The search
                // relies on at most 256 colours: the pattern used above that does not draw from
                // the palette, and a colour that is not found would give no meaningful index.
                p.SetPixelsByte(x, y, uint8_t(std::find(palette.begin(), palette.end(), c) - palette.begin()));
            }
        return p;
    }
    // Tests compare with the bitmap returned here, so whatever this conversion changes in the
    // colours is already part of the source and does not count against the writer.
    if (format != rs24RGB) b.ConvertTo(format);
    return b;
}

// The parameters go in by reference and the writer may change them; the transparency test reads a
// flag back from them after the call. A failed write shows in `aborted` and not in the return
// value, which is then whatever the stream holds.
std::vector<uint8_t> Write(TRSBitmap& b, TIOParams& p, bool* aborted = nullptr)
{
    TRSMemoryStream s;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    RSRunCodecWriter(GIFWrite, s, b, p, request);
    if (aborted) *aborted = progress.Aborted();
    return s.TakeData();
}

std::string Giftext(const std::string& file)
{
    // Error output is merged into the text, so a failed expectation that prints it also shows what
    // giftext complained about.
    return Shell("giftext " + ShellQuote(file) + " 2>&1");
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The frames of a file composed by our reader.
std::vector<TRSBitmap> OurFrames(const std::vector<uint8_t>& bytes, std::vector<TIOParams>* params = nullptr)
{
    std::vector<TRSBitmap> frames;
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    // The `true` asks for composed frames; the test that writes raw frames again passes `false` in
    // its place. Frame and parameters arrive by reference and are copied, because the vectors must
    // hold them after the callback has returned.
    GIFReadFrames(s, settings, request, true, [&](TRSBitmap& f, TIOParams& p) {
        frames.emplace_back(f);
        // Both vectors grow together, so params[k] belongs to frames[k].
        if (params) params->push_back(p);
        return true;
    });
    return frames;
}

} // namespace

TEST(GIFWrite, EverySourceAndDepthOpensWithTheSamePixels)
{
    struct Case {
        const char* what;
        TRSPixelFormat format;
        int32_t colours;
        int bits;
        bool interlaced;
        bool exact; // the source's colours survive
    };
    const Case cases[] = {
        {"24-bit, 200 colours, 8 bits", rs24RGB, 200, 8, false, true},
        {"24-bit, 200 colours, 8 bits, interlaced", rs24RGB, 200, 8, true, true},
        {"24-bit, 16 colours, 4 bits", rs24RGB, 16, 4, false, true},
        {"24-bit, 3 colours, 2 bits", rs24RGB, 3, 2, true, true},
        {"24-bit, two colours, 1 bit", rs24RGB, 2, 1, false, true},
        {"24-bit, many colours, 8 bits", rs24RGB, 100000, 8, false, false},
        {"24-bit, many colours, 3 bits", rs24RGB, 100000, 3, false, false},
        {"palette, 256 colours", rs8p, 256, 8, false, true},
        {"palette, 30 colours into 5 bits", rs8p, 30, 5, true, true},
        {"palette, 40 colours into 4 bits", rs8p, 40, 4, false, false},
        {"gray", rs8g, 256, 8, false, true},
        {"black and white", rs1g, 2, 1, false, true},
        {"black and white, 8 bits", rs1g, 2, 8, false, true},
        {"48-bit", rsRGB48, 50, 8, false, true},
    };
    std::vector<std::string> files;
    std::vector<TRSBitmap> sources;
    for (const Case& c : cases) {
        // The list of files grows by one per case, so its size serves as a seed of the case's own
        // here and as the number in the file name below: the first case has seed 1 and writes
        // w0.gif.
        TRSBitmap b = Picture(41, 29, c.colours, c.format, uint32_t(files.size() + 1));
        TIOParams p;
        p.BitsPerSample = c.bits;
        p.GIF_Interlaced = c.interlaced;
        // Starts as the opposite of what is expected, so the check below passes only if Write has
        // stored a result.
        bool aborted = true;
        const std::vector<uint8_t> bytes = Write(b, p, &aborted);
        EXPECT_FALSE(aborted) << c.what;
        files.push_back(FixtureDir() + "/w" + std::to_string(files.size()) + ".gif");
        WriteFileBytes(files.back(), bytes);
        sources.push_back(std::move(b));
    }
    // Pillow gets the whole list in one call, which is why the files are written in a loop of
    // their own before any of them is checked.
    const auto pillow = PillowDecode(files, "im.info.get('transparency', -1)");
    for (size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string text = Giftext(files[i]);
        // A plain substring search is enough because the depths are single digits; with 1 and 10
        // both possible, one would match the other.
        EXPECT_TRUE(Has(text, "BitsPerPixel = " + std::to_string(c.bits))) << text;
        EXPECT_TRUE(Has(text, c.interlaced ? "Image is Interlaced" : "Image is Non Interlaced")) << text;
        // Ours, Pillow's and ImageMagick's reading of the file agree.
        TRSBitmap back;
        TIOParams p;
        ASSERT_TRUE(LoadFrame(files[i], 0, back, p));
        EXPECT_EQ(CompareToOracle(back, pillow.at(files[i]), false), "");
        EXPECT_EQ(CompareToOracle(back, MagickDecode(files[i]), false), "");
        std::set<uint32_t> colours;
        for (int32_t y = 0; y < back.Height(); ++y)
            for (int32_t x = 0; x < back.Width(); ++x) {
                const TRGB k = back.Pixels(x, y);
                // The three channels are packed into one number so that the set can order and
                // count them: r = 1, g = 2, b = 3 gives 0x010203.
                colours.insert(uint32_t(k.r) << 16 | k.g << 8 | k.b);
            }
        // This limit holds for the inexact cases too: the many-coloured picture saved with 3 bits
        // may come back with at most 8 colours.
        EXPECT_LE(colours.size(), size_t(1) << c.bits);
        // From here on the colours must be the source's own, which a case such as 40 colours in 16
        // entries cannot meet.
        if (!c.exact) continue;
        // The comparison needs both sides in 24 bits, so a copy is converted and the stored source
        // stays as it was written. A 48-bit source is thus compared after its reduction to 8 bits
        // per channel.
        TRSBitmap source(sources[i]);
        if (source.PixelFormat() != rs24RGB) source.ConvertTo(rs24RGB);
        for (int32_t y = 0; y < back.Height(); ++y)
            for (int32_t x = 0; x < back.Width(); ++x)
                ASSERT_EQ(back.Pixels(x, y), source.Pixels(x, y)) << x << "," << y;
    }
}

TEST(GIFWrite, TheBlocksOfAFrame)
{
    // 4 bits: a table of 16 entries and code size 4; a 1-bit save has code size 2.
    TRSBitmap b = Picture(10, 6, 9, rs24RGB, 3);
    TIOParams p;
    p.BitsPerSample = 4;
    p.GIF_Version = "GIF87a"; // the extensions written need 89a
    p.GIF_DelayTime = 77;
    p.GIF_Disposal = 3;
    p.GIF_XPos = 5;
    p.GIF_YPos = 2;
    std::vector<uint8_t> bytes = Write(b, p);
    ASSERT_GT(bytes.size(), 13u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    // Bit 7 announces the global table, bits 4 to 6 hold the colour resolution less one, and the
    // low three bits give the table size as 2^(n+1): n = 3 makes 16 entries.
    EXPECT_EQ(bytes[10], 0x80 | 0x33); // global table of 16 entries
    // 6 bytes of signature and 7 of screen descriptor make 13, the table takes 16 x 3 = 48, and
    // the graphic control extension 8. The image descriptor therefore starts at byte 69, directly
    // after the extension at 61 to 68.
    const size_t descriptor = 13 + 48 + 8;
    // Introducer, label, block size 4, the disposal in bits 2 to 4, then the delay as a 16-bit
    // number with its low byte first. Byte 67, the transparent index, is left unchecked as no
    // pixel here is transparent.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 61, bytes.begin() + 67),
        (std::vector<uint8_t>{0x21, 0xF9, 4, 3 << 2, 77, 0}));
    // The terminator that closes the extension.
    EXPECT_EQ(bytes[68], 0);
    EXPECT_EQ(bytes[descriptor], 0x2C);
    // The image descriptor is 10 bytes long with its separator, and without a local table the code
    // size follows at once.
    EXPECT_EQ(bytes[descriptor + 10], 4); // code size
    // The screen holds the frame where it lies.
    EXPECT_EQ(bytes[6], 15);
    // Frame position plus frame size: 5 + 10 = 15 across and 2 + 6 = 8 down. Both fit the low byte
    // of their 16-bit fields.
    EXPECT_EQ(bytes[8], 8);
    // No comments: no comment extension (an empty one stops giflib), giflib reads the file.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0, 0x3B}));
    const std::string file = FixtureDir() + "/blocks.gif";
    WriteFileBytes(file, bytes);
    EXPECT_TRUE(RunCommand("giftext " + ShellQuote(file) + " > /dev/null 2>&1").Ok());
    TRSBitmap bw = Picture(9, 3, 2, rs1g, 1);
    TIOParams q;
    q.BitsPerSample = 1;
    bytes = Write(bw, q);
    // Size bits of 0 mean 2^(0+1) = 2 entries.
    EXPECT_EQ(bytes[10] & 7, 0);
    // The same sum as above with a table of 2 x 3 = 6 bytes. GIF allows no LZW code size below 2,
    // so a 1-bit picture is written with 2 as well.
    EXPECT_EQ(bytes[13 + 6 + 8 + 10], 2);
    // Too wide for the format.
    TRSBitmap wide(65536, 1, rs24RGB);
    // GIF stores widths in 16 bits, so 65535 is the largest and 65536 must be refused, with
    // nothing left in the stream.
    bool aborted = false;
    EXPECT_TRUE(Write(wide, q, &aborted).empty());
    EXPECT_TRUE(aborted);
}

TEST(GIFWrite, CommentsEachInTheirOwnExtension)
{
    TRSBitmap b = Picture(3, 3, 2, rs24RGB, 4);
    TIOParams p;
    // A sub-block holds at most 255 bytes, so the 601 characters used below have to be split into
    // 255 + 255 + 91 and joined again by the readers.
    const std::string longText(600, 'x');
    // The empty string in the middle is expected to leave no trace: both readers must report two
    // comments.
    p.GIF_Comments = {"first", "", longText + "y"};
    const std::string file = FixtureDir() + "/comments.gif";
    WriteFileBytes(file, Write(b, p));
    // giflib's dump shows each comment (in lines of 80 characters).
    const std::string dump = Shell("gifbuild -d " + ShellQuote(file));
    std::vector<std::string> seen;
    for (size_t at = dump.find("\ncomment\n"); at != std::string::npos; at = dump.find("\ncomment\n", at + 1)) {
        // The marker is 9 characters long with its two line breaks, so the text begins at `at + 9`
        // and runs to the line that says "end".
        const size_t from = at + 9, to = dump.find("\nend\n", from);
        std::string text = dump.substr(from, to - from);
        // Removing the line breaks undoes the dump's splitting into lines. The comments written
        // here contain none of their own, so nothing else is lost.
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        seen.push_back(text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", longText + "y"}));
    TRSBitmap back;
    TIOParams q;
    ASSERT_TRUE(LoadFrame(file, 0, back, q));
    EXPECT_EQ(q.GIF_Comments, (std::vector<std::string>{"first", longText + "y"}));
}

TEST(GIFWrite, TransparentPixelsGetTheTransparentIndex)
{
    struct Case {
        const char* what;
        TRSPixelFormat format;
        int bits;
    };
    const Case cases[] = {
        {"24-bit", rs24RGB, 8}, {"palette", rs8p, 8}, {"palette, 2 bits", rs8p, 2}, {"two colours, 1 bit", rs24RGB, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three colours in the 2-bit palette case leave one of the four entries free for
        // transparency, so this save needs no larger table.
        TRSBitmap b = Picture(8, 5, c.format == rs8p && c.bits == 2 ? 3 : 2, c.format, 9);
        if (c.format == rs24RGB) {
            // Black and white, so that a 1-bit save would lose white to the transparent index.
            for (int32_t x = 0; x < 8; ++x) b.SetPixels(x, 0, TRGB{255, 255, 255});
        }
        TRSBitmap* a = b.AlphaChannel();
        // The channel is made fully opaque first, so the two pixels set next are the only ones
        // that may come out clear.
        a->Fill(255);
        a->SetPixelsByte(1, 1, 0);
        a->SetPixelsByte(2, 1, 128); // partly transparent: transparent in a GIF
        TIOParams p;
        p.BitsPerSample = c.bits;
        const std::string file = FixtureDir() + "/alpha.gif";
        WriteFileBytes(file, Write(b, p));
        // The writer reports through the parameters that it has used a transparent index.
        EXPECT_TRUE(p.GIF_FlagTranspColor);
        const TOracleImage im = PillowDecodeOne(file);
        ASSERT_TRUE(im.ok);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                // Rows follow one another without padding, four bytes a pixel: pixel (2, 1) starts
                // at (1 x 8 + 2) x 4 = 40.
                const uint8_t* px = im.rgba.data() + (size_t(y) * 8 + size_t(x)) * 4;
                const bool clear = (x == 1 || x == 2) && y == 1;
                // One palette index stands for transparency in a GIF, so alpha comes back as 0 or
                // 255, even for the pixel that had 128.
                ASSERT_EQ(px[3], clear ? 0 : 255) << x << "," << y;
                if (clear) continue;
                const TRGB s = b.Pixels(x, y);
                // TRGB is initialised with blue first, while the decoded bytes begin with red,
                // hence the reversed order.
                EXPECT_EQ((TRGB{px[2], px[1], px[0]}), s) << x << "," << y;
            }
    }
}

TEST(GIFWrite, APaletteWhoseIndicesDoNotFitIsRemapped)
{
    // Indices 200 and above in a 4-bit save: the colours survive in 16 entries.
    TRSBitmap b(6, 2, rs8p);
    // All 256 entries differ, so a pixel given the wrong entry shows up as a wrong colour.
    for (int i = 0; i < 256; ++i) b.Palette()[size_t(i)] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
    // Twelve pixels use ten different indices, because 3 and 250 occur twice. Ten colours fit into
    // 16 entries, so the result can be exact although most of the palette has no room.
    const uint8_t idx[12] = {200, 201, 202, 3, 4, 250, 250, 0, 1, 2, 3, 255};
    for (int k = 0; k < 12; ++k) b.SetPixelsByte(k % 6, k / 6, idx[k]);
    TIOParams p;
    p.BitsPerSample = 4;
    const std::string file = FixtureDir() + "/remap.gif";
    WriteFileBytes(file, Write(b, p));
    const TOracleImage im = PillowDecodeOne(file);
    ASSERT_TRUE(im.ok);
    for (int k = 0; k < 12; ++k) {
        // The expected colour comes from the source's palette. The index stored in the file is not
        // compared, since remapping is free to change it.
        const TRGB c = b.Palette()[idx[k]];
        EXPECT_EQ((TRGB{im.rgba[size_t(k) * 4 + 2], im.rgba[size_t(k) * 4 + 1], im.rgba[size_t(k) * 4]}), c) << k;
    }
}

namespace {

// Writes frames with their parameters as one animation.
std::vector<uint8_t> WriteAnimation(std::vector<TRSBitmap>& frames, std::vector<TIOParams>& params, bool* ok = nullptr)
{
    TRSMemoryStream s;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TRSGIFWriter writer(s, request);
    bool all = true;
    // Add stands before `&& all` so that it runs for the remaining frames even after one has
    // failed; the other way round the evaluation would stop at the first failure.
    for (size_t i = 0; i < frames.size(); ++i) all = writer.Add(frames[i], params[i]) && all;
    // Finish is likewise called whatever happened before, and its result is combined with that of
    // the frames.
    all = writer.Finish() && all;
    if (ok) *ok = all && !progress.Aborted();
    return s.TakeData();
}

} // namespace

TEST(GIFWrite, AnAnimationOpensInPillowAndImageMagickWithItsFramesDelaysAndLoop)
{
    // Frames of their own sizes and places, palettes and disposals; one with
    // transparent pixels; one reaching past the screen the first one gives.
    std::vector<TRSBitmap> frames;
    std::vector<TIOParams> params;
    // Left, top, width and height of each frame.
    const int32_t sizes[][4] = {{0, 0, 30, 20}, {4, 3, 10, 8}, {12, 6, 15, 10}, {20, 12, 16, 11}, {0, 0, 8, 8}};
    // Pillow 9.4 keeps a frame's disposal for a later frame that gives 0: no 0 after 3.
    const uint8_t disposals[] = {0, 2, 3, 1, 1};
    for (int i = 0; i < 5; ++i) {
        const int32_t colours[] = {5, 6, 300, 125, 165};
        frames.push_back(Picture(sizes[i][2], sizes[i][3], colours[i], i == 3 ? rs8p : rs24RGB, uint32_t(i)));
        TIOParams p;
        p.GIF_XPos = sizes[i][0];
        p.GIF_YPos = sizes[i][1];
        // GIF counts delays in hundredths of a second, so 10 here is the 100 milliseconds expected
        // from Pillow below.
        p.GIF_DelayTime = 10 * (i + 1);
        p.GIF_Disposal = disposals[i];
        p.GIF_Interlaced = i == 4;
        p.GIF_LoopCount = 3;
        // Frame 1 has at most six colours, which fit the eight entries of a 3-bit table, so it is
        // still compared exactly below.
        p.BitsPerSample = i == 1 ? 3 : 8;
        params.push_back(p);
    }
    TRSBitmap* a = frames[2].AlphaChannel();
    a->Fill(255);
    // One full row of the frame becomes transparent, so the composed picture shows there what lay
    // beneath it.
    for (int32_t x = 0; x < 15; ++x) a->SetPixelsByte(x, 4, 0);
    bool ok = false;
    const std::vector<uint8_t> bytes = WriteAnimation(frames, params, &ok);
    ASSERT_TRUE(ok);
    const std::string file = FixtureDir() + "/anim.gif";
    WriteFileBytes(file, bytes);
    EXPECT_EQ(bytes[6], 36); // the screen grew to hold the fourth frame
    // Frame 3 lies at 20, 12 and measures 16 x 11, which gives 20 + 16 = 36 and 12 + 11 = 23,
    // beyond the 30 x 20 of the first frame.
    EXPECT_EQ(bytes[8], 23);
    const std::vector<TToolFrames> tools = ToolFrames({file});
    std::vector<TIOParams> ours;
    std::vector<TRSBitmap> composed = OurFrames(bytes, &ours);
    ASSERT_EQ(composed.size(), 5u);
    ASSERT_EQ(tools[0].Pillow.size(), 5u);
    ASSERT_EQ(tools[0].Magick.size(), 5u);
    EXPECT_EQ(tools[0].PillowLoop, 3);
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(tools[0].PillowDurations[k], int32_t(100 * (k + 1)));
        const std::vector<bool> covered = Covered(bytes, k, composed[k].Width(), composed[k].Height());
        EXPECT_EQ(CompareFrame(composed[k], tools[0].Magick[k], true, &covered), "");
        EXPECT_EQ(CompareFrame(composed[k], tools[0].Pillow[k], false, &covered), "");
        // What each frame drew is its source, where it lies.
        TRSBitmap& src = frames[k];
        if (k == 2) continue; // quantised
        // Composed frames have the size of the screen, so a source pixel is looked up at the
        // frame's offset: pixel (0, 0) of frame 3 at (20, 12).
        for (int32_t y = 0; y < src.Height(); ++y)
            for (int32_t x = 0; x < src.Width(); ++x)
                ASSERT_EQ(composed[k].Pixels(sizes[k][0] + x, sizes[k][1] + y), src.Pixels(x, y)) << x << "," << y;
    }
    // ImageMagick prints delay, disposal and offset by name: the disposals 0, 2, 3, 1, 1 set above
    // read Undefined, Background, Previous, None, None.
    EXPECT_EQ(Shell("identify -format '%T %D %X %Y\\n' " + ShellQuote(file)),
        "10 Undefined +0 +0\n20 Background +4 +3\n30 Previous +12 +6\n40 None +20 +12\n50 None +0 +0\n");
}

TEST(GIFWrite, RawFramesWrittenAgainComposeAlike)
{
    // Every matrix file read frame by frame as it is stored and written again:
    // the composed frames, delays and loop count of both files are the same.
    for (const std::string& file : MatrixFiles()) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = ReadAll(file);
        std::vector<TRSBitmap> frames;
        std::vector<TIOParams> params;
        TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        TIOParams settings;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        // Frames are kept in their stored format and, through the `false` below, uncomposed.
        // Composed frames would already contain their predecessors, and writing them would not
        // test offsets and disposals.
        request.NativePixelFormat = true;
        GIFReadFrames(s, settings, request, false, [&](TRSBitmap& f, TIOParams& p) {
            frames.emplace_back(f);
            params.push_back(p);
            return true;
        });
        bool ok = false;
        const std::vector<uint8_t> again = WriteAnimation(frames, params, &ok);
        ASSERT_TRUE(ok);
        std::vector<TIOParams> pa, pb;
        std::vector<TRSBitmap> a = OurFrames(bytes, &pa), b = OurFrames(again, &pb);
        // Checked before the loop, which indexes the second file's frames and parameters with the
        // first file's count.
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(pa[k].GIF_DelayTime, pb[k].GIF_DelayTime);
            EXPECT_EQ(pa[k].GIF_LoopCount, pb[k].GIF_LoopCount);
            const std::vector<uint8_t> ra = Rgba(a[k]), rb = Rgba(b[k]);
            ASSERT_EQ(ra.size(), rb.size()) << k;
            for (size_t i = 0; i < ra.size(); i += 4) {
                // Pixels agree when their alpha is equal and, unless both are transparent, their
                // three colour bytes too: (9, 9, 9, 0) equals (0, 0, 0, 0), since the colour under
                // a transparent pixel is not visible.
                const bool same = ra[i + 3] == rb[i + 3] && (ra[i + 3] == 0 || std::equal(&ra[i], &ra[i + 3], &rb[i]));
                ASSERT_TRUE(same) << "frame " << k << " pixel " << i / 4;
            }
        }
        // The same tables: no frame needs more room than it had.
        EXPECT_LE(again.size(), bytes.size() + 800 * frames.size());
    }
}

TEST(GIFWrite, FramesInsertedIntoAFile)
{
    std::vector<TRSBitmap> frames;
    std::vector<TIOParams> params;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(Picture(12, 9, 6, rs24RGB, uint32_t(20 + i)));
        TIOParams p;
        // Delays of 1, 2 and 3 mark the original frames, so the order after an insertion can be
        // read from the delays alone.
        p.GIF_DelayTime = i + 1;
        p.GIF_LoopCount = 0;
        p.GIF_Comments = {"kept"};
        params.push_back(p);
    }
    const std::vector<uint8_t> three = WriteAnimation(frames, params);
    struct Case {
        int32_t index;
        std::vector<int32_t> delays; // of the file afterwards, in order
    };
    // Index 3, just past the last frame, and 99, far beyond it, both append.
    const Case cases[] = {{0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}}, {99, {1, 2, 3, 9}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TRSBitmap extra = Picture(20, 4, 300, rs24RGB, 5); // wider than the screen: it grows
        TIOParams p;
        p.GIF_DelayTime = 9;
        p.GIF_XPos = 2;
        TRSReadOnlyMemoryStream in(three.data(), int64_t(three.size()));
        TRSMemoryStream out;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        // The result is the number of frames in the new file: the three there were and the one
        // inserted.
        EXPECT_EQ(GIFInsertFrame(in, out, c.index, extra, p, request), 4);
        const std::vector<uint8_t> bytes = out.TakeData();
        const std::string file = FixtureDir() + "/insert.gif";
        WriteFileBytes(file, bytes);
        std::vector<TIOParams> ours;
        const std::vector<TRSBitmap> composed = OurFrames(bytes, &ours);
        ASSERT_EQ(composed.size(), 4u);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(ours[k].GIF_DelayTime, c.delays[k]);
        // The inserted frame reaches to 2 + 20 = 22, while the original screen was 12 wide.
        EXPECT_EQ(ours[0].GIF_ScreenWidth, 22);
        EXPECT_EQ(ours[0].GIF_LoopCount, 0);
        // Loop count and comment belong to the original file and must survive even at index 0,
        // where the first frame is the inserted one, whose parameters set neither.
        EXPECT_EQ(ours[0].GIF_Comments, (std::vector<std::string>{"kept"}));
        const std::vector<TToolFrames> tools = ToolFrames({file});
        ASSERT_EQ(tools[0].Magick.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            TRSBitmap f(composed[k]);
            const std::vector<bool> covered = Covered(bytes, k, f.Width(), f.Height());
            EXPECT_EQ(CompareFrame(f, tools[0].Magick[k], true, &covered), "") << k;
        }
    }
    // A stream that holds no GIF.
    const std::vector<uint8_t> junk(40, 'x');
    TRSReadOnlyMemoryStream in(junk.data(), int64_t(junk.size()));
    TRSMemoryStream out;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TIOParams p;
    // Frame and parameters are usable, so the input stream is the only reason to fail: the result
    // is -1 instead of a count, and the progress record is marked as aborted.
    EXPECT_EQ(GIFInsertFrame(in, out, 0, frames[0], p, request), -1);
    EXPECT_TRUE(progress.Aborted());
}
