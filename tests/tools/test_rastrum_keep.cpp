// What rastrum convert and resize keep: alpha, depth, palette transparency,
// metadata and resolution, checked with Pillow and ImageMagick; and the one
// line that names what a target format cannot hold.
#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include "meta/rsfileformats.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Pillow's view of a file's metadata, one line: exif tags, icc size, dpi, comment, texts.
std::string Meta(const std::string& file)
{
    // The fields have a fixed order because tests cut the line by length: for meta.jpg "RastrumCam
    // Model X 6 " is 21 characters and ends after the orientation, and the profile size 588 with
    // its space makes 25. Missing tags print as None and a missing profile as 0. Only string
    // entries of info go into the final list, so a JPEG comment, which is bytes, shows up once.
    return Py(R"(
im = Image.open(sys.argv[1])
e = im.getexif()
dpi = im.info.get('dpi')
print(e.get(0x010f), e.get(0x0110), e.get(0x0112), len(im.info.get('icc_profile') or b''),
      tuple(round(v) for v in dpi) if dpi else None, im.info.get('comment'),
      sorted((k, v) for k, v in im.info.items() if isinstance(v, str)))
)",
        {file});
}

// Looks for a marker in the raw bytes, without a reader in between, so it finds the packet only
// where it is stored uncompressed. The string is built from the whole byte range, and zero bytes
// do not end it.
bool HasXMP(const std::string& file)
{
    const std::vector<uint8_t> b = ReadFileBytes(file);
    const std::string s(b.begin(), b.end());
    return s.find("<rastrum-test/>") != std::string::npos;
}

// Options go between the command and the two paths: {"--quality", "40"} gives convert --quality 40
// in out. The result is returned unjudged, so each caller has to check the status itself.
TToolRun Convert(const std::string& in, const std::string& out, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(in);
    args.push_back(out);
    return RunRastrum(args);
}

} // namespace

TEST(RastrumKeeps, AlphaOfThirtyTwoBitBitmapsIsRead)
{
    if (!Needs({ioBMP, ioPNG})) GTEST_SKIP() << "needs the BMP and PNG codecs";
    ASSERT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {In("bmp32.bmp")}), "RGBA");
    const std::string out = ToolPath("from-bmp32.png");
    ASSERT_EQ(Convert(In("bmp32.bmp"), out).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {out}), "RGBA");
    EXPECT_EQ(SamePixels(In("bmp32.bmp"), out), "");
}

TEST(RastrumKeeps, AlphaOfEveryLevelSurvivesPngAndBmp)
{
    if (!Needs({ioBMP, ioPNG})) GTEST_SKIP() << "needs the BMP and PNG codecs";
    // PNG to PNG, PNG to a 32-bit bitmap (as ImageMagick reads it) and back.
    const std::string png = ToolPath("alpha.png"), bmp = ToolPath("alpha.bmp"), back = ToolPath("alpha-back.png");
    ASSERT_EQ(Convert(In("rgba.png"), png).Status, 0);
    EXPECT_EQ(SamePixels(In("rgba.png"), png), "");
    ASSERT_EQ(Convert(In("rgba.png"), bmp).Status, 0);
    // The bitmap is read by ImageMagick before rastrum reads it back. A writer and a reader that
    // shared one mistake would agree with each other in the round trip, and it would show only
    // here.
    const std::string magick = ToolPath("alpha-magick.png");
    ASSERT_TRUE(RunCommand("convert " + ShellQuote(bmp) + " " + ShellQuote(magick)).Ok());
    EXPECT_EQ(SamePixels(In("rgba.png"), magick), "");
    ASSERT_EQ(Convert(bmp, back).Status, 0);
    EXPECT_EQ(SamePixels(In("rgba.png"), back), "");
}

TEST(RastrumKeeps, PaletteTransparencyKeepsEveryLevel)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string out = ToolPath("paltrns.png");
    ASSERT_EQ(Convert(In("paltrns.png"), out).Status, 0);
    // Every level, not one transparent index.
    const std::string levels = "print(len(set(Image.open(sys.argv[1]).convert('RGBA').getchannel('A').getdata())))";
    // The source must hold more than 200 levels for the comparison to mean anything: a picture
    // with a single transparent index has only two. The text goes through stoi, so an answer that
    // is no number throws and fails the test.
    EXPECT_GT(std::stoi(Py(levels, {In("paltrns.png")})), 200);
    EXPECT_EQ(Py(levels, {out}), Py(levels, {In("paltrns.png")}));
    EXPECT_EQ(SamePixels(In("paltrns.png"), out), "");
}

TEST(RastrumKeeps, ResizedPaletteIsWrittenInColour)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string out = ToolPath("palette-small.png");
    ASSERT_EQ(RunRastrum({"resize", "--size", "75%", In("palette.png"), out}).Status, 0);
    // Resampling blends neighbouring palette colours into new ones. More than 256 of them among
    // the 30 * 22 = 660 pixels shows that the result was not squeezed back into a palette.
    // getcolors gives None above its limit, which 1 << 20 rules out here.
    EXPECT_EQ(Py("im = Image.open(sys.argv[1]); print(im.mode, im.size, len(im.getcolors(1 << 20)) > 256)", {out}),
        "RGB (30, 22) True");
}

// A palette of colours written as a portable map is a pixmap of those
// colours, not a graymap of them; a palette of grays stays a graymap.
TEST(RastrumKeeps, PaletteColoursSurviveAPortableMap)
{
    if (!Needs({ioPNG, ioPXM})) GTEST_SKIP() << "needs the PNG and PNM codecs";
    const std::string ppm = ToolPath("palette.ppm");
    ASSERT_EQ(Convert(In("palette.png"), ppm).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {ppm}), "RGB");
    EXPECT_EQ(SamePixels(In("palette.png"), ppm, "RGB"), "");
    // A gray gradient converted to mode P has only gray entries. The printed "P" makes sure that
    // the source is a palette picture; were it plain gray, the graymap below would prove nothing.
    const std::string grays = ToolPath("gray-palette.png"), pgm = ToolPath("gray-palette.pgm");
    ASSERT_EQ(Py("im = Image.linear_gradient('L').resize((40, 30)).convert('P'); im.save(sys.argv[1]); print(im.mode)",
                  {grays}),
        "P");
    ASSERT_EQ(Convert(grays, pgm).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {pgm}), "L");
    EXPECT_EQ(SamePixels(grays, pgm, "RGB"), "");
}

// 8-bit gray files whose readers give colour pixels (graymaps, gray TGA)
// are written as gray: to PNG and JPEG, and through a resize.
TEST(RastrumKeeps, EightBitGrayStaysGray)
{
    if (!Needs({ioPNG, ioPXM, ioTGA, ioJPEG})) GTEST_SKIP() << "needs the PNG, PNM, TGA and JPEG codecs";
    const std::string pgm = ToolPath("gray8.pgm"), tga = ToolPath("gray8.tga");
    ASSERT_EQ(Py("im = Image.linear_gradient('L').resize((48, 20)).rotate(30)\n"
                 "im.save(sys.argv[1]); im.save(sys.argv[2], compression='tga_rle'); print('ok')",
                  {pgm, tga}),
        "ok");
    for (const std::string& in : {pgm, tga}) {
        SCOPED_TRACE(in);
        const std::string png = in + ".png", jpg = in + ".jpg", small = in + "-small.png";
        ASSERT_EQ(Convert(in, png).Status, 0);
        EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {png}), "L");
        EXPECT_EQ(SamePixels(in, png, "L"), "");
        ASSERT_EQ(Convert(in, jpg).Status, 0);
        EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {jpg}), "L");
        ASSERT_EQ(RunRastrum({"resize", "--size", "50%", in, small}).Status, 0);
        EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {small}), "L");
    }
    // A colour pixmap stays colour.
    const std::string ppm = ToolPath("colour.ppm"), back = ToolPath("colour.png");
    ASSERT_EQ(Convert(In("palette.png"), ppm).Status, 0);
    // This pixmap holds no more colours than the palette it came from, yet has to come back as
    // RGB: becoming a palette again is for mapped files, not for each picture with few colours.
    ASSERT_EQ(Convert(ppm, back).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {back}), "RGB");
}

// Colour-mapped PCX and TGA files, whose readers give colour pixels, are
// written as palettes again; a map of more colours than a palette holds, or a
// picture with transparency, stays colour.
TEST(RastrumKeeps, MappedFilesStayPalettes)
{
    if (!Needs({ioPNG, ioPCX, ioTGA})) GTEST_SKIP() << "needs the PNG, PCX and TGA codecs";
    const std::string pcx = ToolPath("mapped.pcx"), tga = ToolPath("mapped.tga");
    // Dropping alpha first and asking for 200 colours keeps the map below the 256 entries a PNG
    // palette can hold and free of transparency, so neither exception applies.
    ASSERT_EQ(Py("im = Image.open(sys.argv[1]).convert('RGB').quantize(200)\n"
                 "im.save(sys.argv[2]); im.save(sys.argv[3], compression='tga_rle'); print(im.mode)",
                  {In("rgba.png"), pcx, tga}),
        "P");
    for (const std::string& in : {pcx, tga}) {
        SCOPED_TRACE(in);
        const std::string png = in + ".png";
        ASSERT_EQ(Convert(in, png).Status, 0);
        EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {png}), "P");
        EXPECT_EQ(SamePixels(in, png), "");
    }
    // Made here: 8-bit indices into a map whose 32-bit entries carry alpha,
    // and 16-bit indices into a map of 300 colours, all of them used.
    const std::string alpha = ToolPath("mapped-alpha.tga"), wide = ToolPath("mapped-300.tga");
    // Map entries are stored blue, green, red, alpha, while the check below expects red first:
    // entry 9 is written as (9, 246, 63, 40) and must be read as (63, 246, 9, 40). Entries 0 to 7
    // are opaque, and 8 to 13 have alphas from 0 to 200 in steps of 40. In the second map the
    // middle value keeps entries apart: entry 256 is (0, 90, 17), entry 0 is (0, 0, 17). Its 30 *
    // 10 = 300 pixels use each entry once.
    ASSERT_EQ(Py(R"(import struct
def tga(name, entries, bits, index_bytes, indices, w, h):
    head = struct.pack('<BBBHHBHHHHBB', 0, 1, 1, 0, len(entries), bits, 0, 0, w, h, 8 * index_bytes, 0x20)
    body = b''.join(bytes(e) for e in entries) + b''.join(i.to_bytes(index_bytes, 'little') for i in indices)
    open(name, 'wb').write(head + body)
tga(sys.argv[1], [(i, 255 - i, 7 * i % 256, 255 if i < 8 else 40 * (i - 8)) for i in range(14)], 32, 1,
    [(x + y) % 14 for y in range(9) for x in range(20)], 20, 9)
tga(sys.argv[2], [(i % 256, i // 256 * 90, 17) for i in range(300)], 24, 2, list(range(300)), 30, 10)
print('ok'))",
                  {alpha, wide}),
        "ok");
    const std::string alphaPng = alpha + ".png", widePng = wide + ".png";
    ASSERT_EQ(Convert(alpha, alphaPng).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).mode)", {alphaPng}), "RGBA");
    // Pillow reads no 32-bit map: the pixels against the map itself.
    EXPECT_EQ(Py("e = [(7 * i % 256, 255 - i, i, 255 if i < 8 else 40 * (i - 8)) for i in range(14)]\n"
                 "im = Image.open(sys.argv[1])\n"
                 "print(all(im.getpixel((x, y)) == e[(x + y) % 14] for y in range(9) for x in range(20)))",
                  {alphaPng}),
        "True");
    ASSERT_EQ(Convert(wide, widePng).Status, 0);
    // All 300 colours must arrive, 44 more than an 8-bit palette can hold. getcolors needs a limit
    // of at least 300, or it would give None and len would fail.
    EXPECT_EQ(Py("im = Image.open(sys.argv[1]); print(im.mode, len(im.getcolors(1000)))", {widePng}), "RGB 300");
}

TEST(RastrumKeeps, SixteenBitGrayStaysSixteenBit)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string out = ToolPath("gray16.png"), small = ToolPath("gray16-small.png");
    ASSERT_EQ(Convert(In("gray16.png"), out).Status, 0);
    // The bit depth of the header, and every sample.
    const std::string depth = "print(open(sys.argv[1], 'rb').read()[24])";
    const std::string same = "a = np.asarray(Image.open(sys.argv[1])); b = np.asarray(Image.open(sys.argv[2]))\n"
                             "print(a.shape == b.shape and (a == b).all())";
    // In a PNG the signature takes 8 bytes, the length and type of the first chunk 8, and width
    // and height 4 each, so byte 24 is the bit depth.
    EXPECT_EQ(Py(depth, {out}), "16");
    EXPECT_EQ(Py(same, {In("gray16.png"), out}), "True");
    // Resampled samples keep their low byte too.
    ASSERT_EQ(RunRastrum({"resize", "--size", "50%", In("gray16.png"), small}).Status, 0);
    EXPECT_EQ(Py(depth, {small}), "16");
    // An 8-bit sample v widened to 16 bits is v * 257: 128 becomes 32896. One sample that is no
    // multiple of 257 is thus enough to show that the result is not merely widened from 8 bits.
    EXPECT_EQ(
        Py("a = np.asarray(Image.open(sys.argv[1])).astype(int); print(bool((a % 257 != 0).any()))", {small}), "True");
}

TEST(RastrumKeeps, SixteenBitColourStaysSixteenBit)
{
    const std::string out = ToolPath("rgb16.png");
    ASSERT_EQ(Convert(In("rgb16.png"), out).Status, 0);
    EXPECT_EQ(Shell("identify -format '%z' " + ShellQuote(out)), "16");
    // ImageMagick unpacks both files to raw 16-bit samples and only the checksums are compared.
    // md5sum reads from the pipe, so no file name gets into its answer and equal samples give
    // equal text.
    const std::string a = Shell("convert " + ShellQuote(In("rgb16.png")) + " -depth 16 rgb:- | md5sum");
    EXPECT_EQ(Shell("convert " + ShellQuote(out) + " -depth 16 rgb:- | md5sum"), a);
}

// 16-bit colour with alpha keeps its colour samples; the alpha plane holds 8
// bits, and the note says so.
TEST(RastrumKeeps, SixteenBitColourWithAlphaKeepsItsColour)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string in = ToolPath("rgba16.png"), out = ToolPath("rgba16-out.png");
    ASSERT_TRUE(RunCommand("convert -size 64x48 gradient:red-blue \\( -size 64x48 gradient: \\) -alpha off -compose "
                           "CopyOpacity -composite -depth 16 " +
        ShellQuote(in))
                    .Ok());
    const TToolRun r = Convert(in, out);
    ASSERT_EQ(r.Status, 0);
    // The note names the input, not the output, as the loss happens while reading. The comparison
    // is exact, so no second note may join it.
    EXPECT_EQ(r.Err, "rastrum: " + in + ": lost: 16-bit alpha (read with 8 bits by this build)\n");
    EXPECT_EQ(Shell("identify -format '%z %[channels]' " + ShellQuote(out)), "16 srgba");
    // Colour is hashed at 16 bits with alpha switched off, since the alpha plane has lost its low
    // bits and would make the sums differ. Alpha is then covered by the 8-bit comparison below.
    const std::string colour = " -alpha off -depth 16 rgb:- | md5sum";
    EXPECT_EQ(Shell("convert " + ShellQuote(out) + colour), Shell("convert " + ShellQuote(in) + colour));
    EXPECT_EQ(SamePixels(in, out), ""); // at 8 bits, alpha included
}

TEST(RastrumKeeps, JpegMetadataTravelsToJpeg)
{
    if (!Needs({ioJPEG})) GTEST_SKIP() << "needs the JPEG codec";
    const std::string expected = "RastrumCam Model X 6 " + Meta(In("meta.jpg")).substr(21);
    // This beginning and the fragment on the next line prove that the source carries camera,
    // orientation, resolution and comment. Without that, two equally empty lines would pass as
    // equal further down.
    ASSERT_EQ(Meta(In("meta.jpg")).substr(0, 21), "RastrumCam Model X 6 ");
    EXPECT_NE(Meta(In("meta.jpg")).find("(200, 150) b'shot on a test'"), std::string::npos) << Meta(In("meta.jpg"));
    const std::string out = ToolPath("meta.jpg"), small = ToolPath("meta-small.jpg");
    ASSERT_EQ(Convert(In("meta.jpg"), out).Status, 0);
    EXPECT_EQ(Meta(out), Meta(In("meta.jpg")));
    EXPECT_TRUE(HasXMP(out));
    // Only the width is given; the height follows from the proportions, 30 * 20 / 40 = 15. The
    // metadata must survive the resize unchanged, including the resolution.
    ASSERT_EQ(RunRastrum({"resize", "--size", "20x", In("meta.jpg"), small}).Status, 0);
    EXPECT_EQ(Meta(small), Meta(In("meta.jpg")));
    EXPECT_TRUE(HasXMP(small));
    EXPECT_EQ(PillowSize(small), "20x15");
}

TEST(RastrumKeeps, JpegMetadataTravelsToPng)
{
    const std::string out = ToolPath("meta.png");
    ASSERT_EQ(Convert(In("meta.jpg"), out).Status, 0);
    // The first 25 characters cover camera, orientation and profile size. The whole line cannot be
    // compared as text: Pillow returns a JPEG comment as bytes under 'comment', but PNG texts as
    // strings that land in the list at the end.
    EXPECT_EQ(Meta(out).substr(0, 25), Meta(In("meta.jpg")).substr(0, 25));
    EXPECT_TRUE(HasXMP(out));
}

TEST(RastrumKeeps, PngTextAndResolution)
{
    if (!Needs({ioPNG, ioJPEG})) GTEST_SKIP() << "needs the PNG and JPEG codecs";
    const std::string png = ToolPath("text.png"), jpg = ToolPath("text.jpg");
    ASSERT_EQ(Convert(In("text.png"), png).Status, 0);
    EXPECT_EQ(Meta(png), Meta(In("text.png")));
    EXPECT_NE(Meta(png).find("('Author', 'Zoë'), ('Comment', 'a comment'), ('Title', 'Hello')"), std::string::npos)
        << Meta(png);
    // JPEG keeps the comment and the resolution; the keyed texts are named as lost.
    const TToolRun r = Convert(In("text.png"), jpg);
    ASSERT_EQ(r.Status, 0);
    // Read in the order Meta prints: no camera tags or orientation, no profile, 72 dpi, the
    // comment as bytes, and an empty list, since the keyed texts stayed behind.
    EXPECT_EQ(Meta(jpg), "None None None 0 (72, 72) b'a comment' []");
    EXPECT_NE(r.Err.find("text (Title, Author)"), std::string::npos) << r.Err;
}

TEST(RastrumKeeps, NoResolutionIsInvented)
{
    if (!Needs({ioPNG, ioBMP})) GTEST_SKIP() << "needs the PNG and BMP codecs";
    const std::string png = ToolPath("nodpi.png"), bmp = ToolPath("nodpi.bmp");
    ASSERT_EQ(Convert(In("nodpi.png"), png).Status, 0);
    ASSERT_EQ(Convert(In("nodpi.png"), bmp).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).info.get('dpi'))", {png}), "None");
    // A BMP header has its resolution fields in any case, so an unknown resolution is written as
    // zeros there, while a PNG simply goes without.
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).info.get('dpi'))", {bmp}), "(0.0, 0.0)");
    // And a resolution that is there is kept.
    ASSERT_EQ(Convert(In("text.png"), bmp).Status, 0);
    // Rounded because BMP holds whole pixels per metre: 72 dpi is stored as 2835, which reads back
    // as 72.009.
    EXPECT_EQ(Py("print(tuple(round(v) for v in Image.open(sys.argv[1]).info.get('dpi')))", {bmp}), "(72, 72)");
}

TEST(RastrumKeeps, NoResolutionIsInventedInJpeg)
{
    if (!Needs({ioPNG, ioJPEG})) GTEST_SKIP() << "needs the PNG and JPEG codecs";
    const std::string jpg = ToolPath("nodpi.jpg");
    ASSERT_EQ(Convert(In("nodpi.png"), jpg).Status, 0);
    EXPECT_EQ(Py("print(Image.open(sys.argv[1]).info.get('dpi'))", {jpg}), "None");
}

TEST(RastrumKeeps, QualityFollowsTheSourceUnlessGiven)
{
    if (!Needs({ioJPEG})) GTEST_SKIP() << "needs the JPEG codec";
    const std::string out = ToolPath("q.jpg"), given = ToolPath("q40.jpg");
    // A JPEG does not state its quality; identify estimates it from the quantization tables. An
    // odd value like 77 is unlikely to be met by a writer's default.
    ASSERT_EQ(Shell("identify -format '%Q' " + ShellQuote(In("meta.jpg"))), "77");
    ASSERT_EQ(Convert(In("meta.jpg"), out).Status, 0);
    EXPECT_EQ(Shell("identify -format '%Q' " + ShellQuote(out)), "77");
    ASSERT_EQ(Convert(In("meta.jpg"), given, {"--quality", "40"}).Status, 0);
    EXPECT_EQ(Shell("identify -format '%Q' " + ShellQuote(given)), "40");
}

TEST(RastrumKeeps, AutoOrientTurnsThePixels)
{
    if (!Needs({ioJPEG, ioPNG})) GTEST_SKIP() << "needs the JPEG and PNG codecs";
    const std::string turned = ToolPath("turned.png"), upright = ToolPath("upright.png"), jpg = ToolPath("turned.jpg");
    ASSERT_EQ(Convert(In("meta.jpg"), turned, {"--auto-orient"}).Status, 0);
    // Pillow turns the same file by the same tag, which gives a reference for the direction: a
    // size of 30x40 alone would also pass with the picture turned the wrong way.
    ASSERT_EQ(Py("from PIL import ImageOps; ImageOps.exif_transpose(Image.open(sys.argv[1])).save(sys.argv[2])",
                  {In("meta.jpg"), upright}),
        "");
    EXPECT_EQ(PillowSize(turned), "30x40");
    EXPECT_EQ(SamePixels(upright, turned, "RGB", 2), "");
    // A JPEG says upright afterwards; without the option the tag stays as it was.
    ASSERT_EQ(Convert(In("meta.jpg"), jpg, {"--auto-orient"}).Status, 0);
    // The tag must change with the pixels. If it stayed 6, a viewer that obeys it would turn the
    // upright picture once more.
    EXPECT_EQ(Meta(jpg).substr(0, 21), "RastrumCam Model X 1 ");
    EXPECT_EQ(PillowSize(jpg), "30x40");
    ASSERT_EQ(Convert(In("meta.jpg"), jpg).Status, 0);
    EXPECT_EQ(Meta(jpg).substr(0, 21), "RastrumCam Model X 6 ");
    EXPECT_EQ(PillowSize(jpg), "40x30");
}

// A DCX or TIFF of several pages converted to its own type keeps every page,
// in order, and no note says pages were lost; one page asked for is written alone.
TEST(RastrumKeeps, EveryPageOfADcxOrTiffIsWritten)
{
    if (!Needs({ioPNG, ioDCX, ioTIFF})) GTEST_SKIP() << "needs the PNG, DCX and TIFF codecs";
    const std::vector<std::string> pages = {In("palette.png"), In("text.png"), In("nodpi.png")};
    std::string list;
    for (const std::string& p : pages) list += ShellQuote(p) + " ";
    for (const char* ext : {"dcx", "tif"}) {
        SCOPED_TRACE(ext);
        const std::string in = ToolPath(std::string("pages.") + ext), out = ToolPath(std::string("pages-out.") + ext);
        ASSERT_TRUE(RunCommand("convert " + list + "-type TrueColor " + ShellQuote(in)).Ok());
        const TToolRun r = Convert(in, out);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err.find("frame"), std::string::npos) << r.Err;
        EXPECT_EQ(Shell("identify " + ShellQuote(out) + " | wc -l"), "3\n");
        for (size_t k = 0; k < pages.size(); ++k) {
            const std::string page = out + "-" + std::to_string(k) + ".png";
            // [k] after the name makes ImageMagick take page k alone. Comparing each page with its
            // own source catches swapped or repeated pages, which the count cannot.
            ASSERT_TRUE(
                RunCommand("convert " + ShellQuote(out + "[" + std::to_string(k) + "]") + " " + ShellQuote(page)).Ok());
            EXPECT_EQ(SamePixels(pages[k], page, "RGB"), "") << "page " << k;
        }
        const std::string one = ToolPath(std::string("page1.") + ext);
        const TToolRun single = Convert(in, one, {"--index", "1"});
        ASSERT_EQ(single.Status, 0) << single.Err;
        EXPECT_EQ(Shell("identify " + ShellQuote(one) + " | wc -l"), "1\n");
    }
}

TEST(RastrumNotes, OneLineNamesWhatTheTargetCannotHold)
{
    if (!Needs({ioJPEG, ioPNG, ioBMP})) GTEST_SKIP() << "needs the JPEG, PNG and BMP codecs";
    struct Case {
        const char* in;
        const char* out;
        std::vector<std::string> options;
        std::vector<std::string> lost; // empty: nothing is lost, stderr stays empty
    };
    // Pairs that lose something come with the fragments the note must hold; those with an empty
    // list demand silence. "; EXIF data; " includes its separators so that the variant with the
    // orientation hint in brackets does not match. --quiet expects silence although the
    // transparency is lost, as the first row shows.
    const Case cases[] = {
        {"rgba.png", "x.jpg", {}, {"lost in JPEG Image: transparency"}},
        {"gray16.png", "x.bmp", {}, {"16-bit samples (written with 8 bits)"}},
        {"text.png", "x.bmp", {}, {"text (Title, Author)", "comments"}},
        {"meta.jpg", "x.bmp", {},
            {"the ICC profile", "EXIF data (orientation 6: --auto-orient turns the pixels instead)", "XMP data",
                "comments"}},
        {"meta.jpg", "x.bmp", {"--auto-orient"}, {"; EXIF data; "}},
        {"rgba.png", "x.jpg", {"--quiet"}, {}},
        {"rgba.png", "x.png", {}, {}},
        {"paltrns.png", "x.png", {}, {}},
        {"gray16.png", "x.png", {}, {}},
        {"meta.jpg", "x.jpg", {}, {}},
        {"text.png", "x.png", {}, {}},
        {"bmp32.bmp", "x.bmp", {}, {}},
    };
    for (const Case& c : cases) {
        const std::string out = ToolPath(c.out);
        const TToolRun r = Convert(In(c.in), out, c.options);
        ASSERT_EQ(r.Status, 0) << c.in << " " << r.Err;
        if (c.lost.empty()) {
            EXPECT_EQ(r.Err, "") << c.in << " -> " << c.out;
            continue;
        }
        EXPECT_EQ(Lines(r.Err), 1) << r.Err;
        EXPECT_EQ(r.Err.rfind("rastrum: " + out + ": lost in ", 0), 0u) << r.Err;
        for (const std::string& item : c.lost) EXPECT_NE(r.Err.find(item), std::string::npos) << item << "\n" << r.Err;
        // Of the cases that reach this point only the one with --auto-orient has options, because
        // --quiet left through continue. With the pixels already turned, the hint about the
        // orientation has to be gone.
        if (!c.options.empty()) {
            EXPECT_EQ(r.Err.find("orientation"), std::string::npos) << r.Err;
        }
    }
}

// Formats with a limit on their sides reduce a larger picture, and the note says so.
TEST(RastrumNotes, AReducedSizeIsNamed)
{
    if (!Needs({ioPNG, ioWBMP, ioICO})) GTEST_SKIP() << "needs the PNG, WBMP and icon codecs";
    const std::string in = ToolPath("wide.png");
    ASSERT_EQ(Py("Image.new('RGB', (300, 150), (200, 30, 10)).save(sys.argv[1]); print('ok')", {in}), "ok");
    // The sides keep their proportions: 300x150 scaled to a width of 255 gives 150 * 255 / 300 =
    // 127.5, expected as 127, and scaled to 256 exactly 128.
    const struct {
        const char* out;
        const char* note;
        const char* size;
    } cases[] = {{"wide.wbmp", "the size (300x150 is reduced to fit 255x255)", "255x127"},
        {"wide.ico", "the size (300x150 is reduced to fit 256x256)", "256x128"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const TToolRun r = Convert(in, ToolPath(c.out));
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Err.find(c.note), std::string::npos) << r.Err;
        EXPECT_EQ(Shell("identify -format '%wx%h' " + ShellQuote(ToolPath(c.out))), c.size);
    }
    // A picture that fits gets no such note.
    const TToolRun small = Convert(In("rgba.png"), ToolPath("fits.ico"));
    EXPECT_EQ(small.Err.find("the size"), std::string::npos) << small.Err;
}

// Text keys libpng would refuse no longer fail the conversion: the picture
// is written, the keys are repaired or left out, and one note says what changed.
TEST(RastrumNotes, RepairedTextKeysAreNamed)
{
    if (!Needs({ioPNG})) GTEST_SKIP() << "needs the PNG codec";
    const std::string in = ToolPath("badkeys.png"), out = ToolPath("badkeys-out.png");
    // The PNG is put together by hand because libpng itself would refuse to write such keys. The
    // 4x3 RGB picture needs 3 * (1 + 4 * 3) = 39 data bytes, as each row starts with a filter
    // byte; all zero makes it black. Each chunk carries its length before and its checksum after.
    ASSERT_EQ(Py(R"(
import zlib, struct
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 3, 8, 2, 0, 0, 0))
for k in (b' Title', b'two  spaces', b'\x07', b'Author'):
    png += chunk(b'tEXt', k + b'\0value')
png += chunk(b'IDAT', zlib.compress(bytes(3 * 13))) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)",
                  {in}),
        "");
    const TToolRun r = Convert(in, out);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Py("print(sorted(Image.open(sys.argv[1]).text))", {out}), "['Author', 'Title', 'two spaces']");
    EXPECT_EQ(SamePixels(in, out), "");
    // Comparing all of standard error pins the repairs to the order of the keys in the file and
    // shows that the good key Author causes no mention.
    EXPECT_EQ(r.Err,
        "rastrum: " + out +
            ": changed in writing: text key \" Title\" written as \"Title\"; text key \"two  spaces\" written as "
            "\"two spaces\"; text \"\\x07\" left out: its key has no character a PNG key may hold\n");
}
