// Users reach PSD files through the rastrum command line: info lists the
// layers (as an array with --json) and convert gives the merged picture.
#include "helper_psd.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

namespace {

// Quoted because the result is pasted into a shell command line, where a build directory with a
// space in it would otherwise split into two words.
std::string Rastrum()
{
    return ShellQuote(std::string(RASTRUM_BINARY_DIR) + "/bin/rastrum");
}

// Two layers, the second half opaque, multiplied and hidden.
std::string Document()
{
    // Each test calls this for itself and writes the file again, so either can run alone.
    TRSFileLayers layers(2);
    layers[0].Bitmap.AllocateAndFill(40, 30, RSRGBToColor(10, 200, 30), 255);
    layers[0].Name = "Back ground";
    layers[1].Bitmap.AllocateAndFill(12, 8, RSRGBToColor(250, 0, 0), 255);
    layers[1].PosX = -2;
    layers[1].PosY = 5;
    // Opacity is stored as a byte: 0.5 becomes 127, which reads back as 127 / 255 = 0.498, the
    // value both listings expect.
    layers[1].Opacity = 0.5;
    layers[1].Operation = 4;
    layers[1].Visible = false;
    layers[1].Name = "Top \"quoted\"";
    TRSBitmap merged;
    merged.AllocateAndFill(40, 30, RSRGBToColor(10, 200, 30), 255);
    // Leaves three colour channels, which the size check in the convert test counts on.
    merged.RemoveAlphaChannel();
    TIOParams p;
    const std::string path = TestDir("psdcli") + "/two.psd";
    WriteFileBytes(path, WritePSD(merged, p, &layers));
    return path;
}

} // namespace

TEST(PSDCommandLine, InfoListsTheLayers)
{
    const std::string path = Document();
    const TRunResult text = RunCommand(Rastrum() + " info " + ShellQuote(path));
    ASSERT_TRUE(text.Ok()) << text.Out;
    EXPECT_NE(text.Out.find(", 2 layers\n"), std::string::npos) << text.Out;
    EXPECT_NE(
        text.Out.find("  layer 0: \"Back ground\", 40x30 at 0,0, opacity 1, blend norm, visible\n"), std::string::npos)
        << text.Out;
    // The text form prints the name's inner quotes unescaped, and the blend key "mul " without its
    // trailing space.
    EXPECT_NE(text.Out.find("  layer 1: \"Top \"quoted\"\", 12x8 at -2,5, opacity 0.498, blend mul, hidden\n"),
        std::string::npos)
        << text.Out;
    const TRunResult json = RunCommand(Rastrum() + " info --json " + ShellQuote(path));
    ASSERT_TRUE(json.Ok()) << json.Out;
    // Python parses the output, so the escaping of the quoted name is tested too. Printing keeps
    // number types apart: an opacity written as 1.0 would show as 1.0 and fail against the
    // expected 1.
    const TRunResult parsed = RunPython("import json, sys\nd = json.loads(sys.argv[1])\n"
                                        "print([(l['name'], l['left'], l['top'], l['width'], l['height'], "
                                        "l['opacity'], l['blend'], l['visible'], l['mask']) for l in d['layers']])",
        {json.Out});
    ASSERT_TRUE(parsed.Ok()) << parsed.Out;
    EXPECT_EQ(parsed.Out,
        "[('Back ground', 0, 0, 40, 30, 1, 'norm', True, False), ('Top \"quoted\"', -2, 5, 12, 8, "
        "0.498, 'mul', False, False)]\n");
}

TEST(PSDCommandLine, ConvertGivesTheMergedPicture)
{
    const std::string path = Document();
    const std::string png = TestDir("psdcli") + "/two.png";
    const TRunResult r = RunCommand(Rastrum() + " convert " + ShellQuote(path) + " " + ShellQuote(png));
    ASSERT_TRUE(r.Ok()) << r.Out;
    const TOracleImage ours = PillowDecodeOne(png);
    const TTools t = PsdTools(path);
    ASSERT_TRUE(ours.ok && t.Ok) << t.Error;
    // Equal sizes also keep the index into the RGBA samples below within bounds.
    ASSERT_EQ(ours.width * ours.height * 3, int64_t(t.Merged.size()));
    // psd-tools gives three samples a pixel as fractions of 1, Pillow four as bytes. Sample 7, the
    // green of pixel 2, is compared with byte 2 * 4 + 1 = 9; alpha is skipped.
    for (size_t i = 0; i < t.Merged.size(); ++i)
        ASSERT_EQ(ours.rgba[i / 3 * 4 + i % 3], std::lround(t.Merged[i] * 255)) << i;
}
