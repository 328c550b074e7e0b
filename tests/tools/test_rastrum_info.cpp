// rastrum info: the header alone is read, and what it reports agrees with
// Pillow and ImageMagick; what a file does not say is null (JSON) or
// "unknown" (text).
#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include "meta/rsfileformats.h"

#include <gtest/gtest.h>

TEST(RastrumInfo, ReadsTheHeaderAlone)
{
    if (!Needs({ioPNG, ioJPEG}, false)) GTEST_SKIP() << "needs the PNG and JPEG readers";
    // Large pictures cut short after a few kilobytes: the header is all info needs.
    const std::string png = ToolPath("cut.png"), jpg = ToolPath("cut.jpg");
    // Random noise barely compresses, so of 4000 * 3000 * 3 = 36000000 sample bytes the first
    // 20000 bytes of the file hold only the header and a sliver of the picture. numpy takes the
    // height first, hence 4000x3000 below.
    ASSERT_EQ(Py(R"(
import io
im = Image.fromarray(np.random.default_rng(1).integers(0, 256, (3000, 4000, 3), dtype=np.uint8), 'RGB')
for name, fmt in ((sys.argv[1], 'PNG'), (sys.argv[2], 'JPEG')):
    b = io.BytesIO(); im.save(b, fmt, dpi=(240, 240)); open(name, 'wb').write(b.getvalue()[:20000])
)",
                  {png, jpg}),
        "");
    for (const std::string& file : {png, jpg}) {
        const TToolRun info = RunRastrum({"info", file});
        EXPECT_EQ(info.Status, 0) << info.Err;
        EXPECT_NE(info.Out.find(", 4000x3000, rs24RGB, 8 bits x 3 samples"), std::string::npos) << info.Out;
        // PNG stores whole pixels per metre: 240 dpi becomes 9449, which gives 240.005 on the way
        // back, so the resolution has to be rounded to reach 240.
        EXPECT_NE(info.Out.find(", 240x240 dpi, "), std::string::npos) << info.Out;
        // The failing conversion proves that the pixels really are missing, so info cannot have
        // needed them.
        EXPECT_EQ(RunRastrum({"convert", file, ToolPath("cut-out.bmp")}).Status, 1) << file;
    }
}

TEST(RastrumInfo, AgreesWithPillowAndImageMagick)
{
    if (!Needs({ioPNG, ioJPEG, ioBMP}, false)) GTEST_SKIP() << "needs the PNG, JPEG and BMP readers";
    const std::vector<std::string> names = {"rgba.png", "palette.png", "gray16.png", "rgb16.png", "text.png",
        "nodpi.png", "meta.jpg", "gray.jpg", "bmp32.bmp"};
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& n : names) args.push_back(In(n));
    const TToolRun info = RunRastrum(args);
    ASSERT_EQ(info.Status, 0) << info.Err;
    // The script compares only the lines it is given, so a file left out of the report would go
    // unnoticed. The count of lines rules that out.
    ASSERT_EQ(Lines(info.Out), int(names.size()));
    const std::string lines = ToolPath("info.json");
    WriteFileText(lines, info.Out);
    // Each line against what Pillow (and identify, for depth and quality) says.
    const std::string check = Py(R"(
import json, subprocess
from PIL import ImageCms
formats = {'RGB': 'rs24RGB', 'RGBA': 'rs24RGB', 'P': 'rs8p', 'L': 'rs8g', 'I': 'rs16g', 'I;16': 'rs16g'}
for line in open(sys.argv[1]):
    o = json.loads(line)
    f = o['file']
    im = Image.open(f)
    ident = lambda fmt: subprocess.run(['identify', '-format', fmt, f], capture_output=True, text=True).stdout
    depth = int(ident('%z'))
    dpi = im.info.get('dpi')
    dpi = tuple(round(v) for v in dpi) if dpi and dpi[0] >= 2 else (None, None)
    icc = im.info.get('icc_profile')
    jpeg = im.format == 'JPEG'
    want = {
        'width': im.size[0], 'height': im.size[1], 'bits_per_sample': depth,
        'pixel_format': 'rsRGB48' if depth == 16 and im.mode == 'RGB' else formats[im.mode],
        'alpha': im.mode == 'RGBA',
        'color_space': 'gray' if im.mode in ('L', 'I', 'I;16') else 'YCbCr' if jpeg else 'RGB',
        'orientation': im.getexif().get(0x0112, 1),
        'icc_profile': {'name': ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(__import__('io').BytesIO(icc))).strip(),
                        'size': len(icc)} if icc else None,
        'dpi_x': dpi[0], 'dpi_y': dpi[1],
        'quality': int(ident('%Q')) if jpeg else None,
        'frames': getattr(im, 'n_frames', 1),
    }
    if jpeg: want['compression'] = 'progressive JPEG' if 'progressive' in im.info else 'baseline JPEG'
    if im.format == 'PNG': want['compression'] = 'deflate'
    for k, v in want.items():
        if o[k] != v: print('%s: %s is %r, expected %r' % (f, k, o[k], v))
)",
        {lines});
    // The script prints a line only where a value differs from the expected one, so an empty
    // answer means that every compared key of every file agreed.
    EXPECT_EQ(check, "");
}

// Three files cover the cases: no resolution, a resolution without a profile, and a JPEG with
// profile, orientation and quality.
TEST(RastrumInfo, TextSaysWhatIsUnknown)
{
    if (!Needs({ioPNG, ioJPEG}, false)) GTEST_SKIP() << "needs the PNG and JPEG readers";
    const TToolRun r = RunRastrum({"info", In("nodpi.png"), In("text.png"), In("meta.jpg")});
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_EQ(Lines(r.Out), 3);
    // Each search starts at the file name, since a folder may stand before it, and ends with the
    // newline, so that a field added at the end of a line fails here. A PNG gets no quality field
    // at all, unlike the JPEG below.
    EXPECT_NE(r.Out.find("nodpi.png: type 8 (Portable Network Graphics), 40x30, rs24RGB, 8 bits x 3 samples, no alpha, "
                         "RGB, orientation 1, no ICC profile, deflate, resolution unknown, 1 frame\n"),
        std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("text.png: type 8 (Portable Network Graphics), 40x30, rs24RGB, 8 bits x 3 samples, no alpha, "
                         "RGB, orientation 1, no ICC profile, deflate, 72x72 dpi, 1 frame\n"),
        std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("meta.jpg: type 3 (JPEG Image), 40x30, rs24RGB, 8 bits x 3 samples, no alpha, YCbCr, "
                         "orientation 6, ICC profile \"sRGB built-in\" (588 bytes), baseline JPEG, 200x150 dpi, "
                         "quality 77, 1 frame\n"),
        std::string::npos)
        << r.Out;
}

// Kept apart from the comparison with Pillow because that one expects alpha only for the mode
// RGBA. A palette picture has the mode P even when its entries are transparent, so there it would
// be expected to have none.
TEST(RastrumInfo, TellsPaletteTransparency)
{
    const TToolRun r = RunRastrum({"info", "--json", In("paltrns.png")});
    EXPECT_NE(r.Out.find("\"alpha\": true"), std::string::npos) << r.Out;
}
