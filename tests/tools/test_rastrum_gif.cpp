// Animated GIF files through rastrum convert from standard input, to
// standard output and into a folder: every frame, delay and the loop count
// arrive, as Pillow reads them.
#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include "io/rsdetect.h"
#include "meta/rsfileformats.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// An animation of three frames of different places and colours, with
// delays of 30, 40 and 50 ms, looping twice. Made once.
const std::string& Animation()
{
    static const std::string file = [] {
        const std::string f = ToolPath("anim.gif");
        const std::string made = Py(R"(
frames = []
for i in range(3):
    a = np.zeros((24, 32, 3), np.uint8)
    a[:, :] = (10, 20, 30)
    a[4 + i * 5:12 + i * 5, 3 + i * 8:13 + i * 8] = (200 - i * 60, 40 + i * 70, 90)
    frames.append(Image.fromarray(a).convert('P', palette=Image.ADAPTIVE, colors=8))
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=[30, 40, 50], loop=2,
               optimize=False, disposal=1)
)",
            {f});
        EXPECT_EQ(made, "");
        return f;
    }();
    return file;
}

// "frames=N durations=a,b,.. loop=L" as Pillow reads a file, then whether
// each composed frame equals the one of the reference file.
std::string Frames(const std::string& file, const std::string& reference)
{
    return Py(R"(
def frames(name):
    im = Image.open(name)
    out = []
    for k in range(im.n_frames):
        im.seek(k)
        out.append((np.asarray(im.convert('RGB')), im.info.get('duration')))
    return out, im.info.get('loop')
try:
    got, loop = frames(sys.argv[1])
except Exception as e:
    print('unreadable: %s' % e); sys.exit(0)
want, _ = frames(sys.argv[2])
same = len(got) == len(want) and all(np.array_equal(a[0], b[0]) for a, b in zip(got, want))
print('frames=%d durations=%s loop=%s same=%d' % (len(got), ','.join(str(d) for _, d in got), loop, same))
)",
        {file, reference});
}

const char* const kAll = "frames=3 durations=30,40,50 loop=2 same=1";

} // namespace

TEST(RastrumGIF, AnAnimationFromStandardInputKeepsEveryFrame)
{
    if (!Needs({ioGIF, ioPNG})) GTEST_SKIP() << "needs the GIF and PNG codecs";
    const std::string out = ToolPath("from-stdin.gif");
    const TToolRun toFile = RunRastrum({"convert", "-", out}, Animation());
    ASSERT_EQ(toFile.Status, 0) << toFile.Err;
    EXPECT_EQ(Frames(out, Animation()), kAll);
    // Standard input to standard output.
    const TToolRun piped = RunRastrum({"convert", "gif:-", "gif:-"}, Animation());
    ASSERT_EQ(piped.Status, 0) << piped.Err;
    const std::string pipedFile = ToolPath("piped.gif");
    WriteFileText(pipedFile, piped.Out);
    EXPECT_EQ(Frames(pipedFile, Animation()), kAll);
    // A frame asked for is written alone, composed.
    const std::string one = ToolPath("one.png");
    const TToolRun index = RunRastrum({"convert", "--index", "1", "-", one}, Animation());
    ASSERT_EQ(index.Status, 0) << index.Err;
    EXPECT_EQ(Py(R"(
a = Image.open(sys.argv[1]); a.seek(1)
print(int(np.array_equal(np.asarray(a.convert('RGB')), np.asarray(Image.open(sys.argv[2]).convert('RGB')))))
)",
                  {Animation(), one}),
        "1");
    // Standard input that holds no animation is read as before, once.
    const std::string still = ToolPath("still.gif");
    const TToolRun png = RunRastrum({"convert", "-", still}, In("palette.png"));
    ASSERT_EQ(png.Status, 0) << png.Err;
    EXPECT_EQ(FindFileFormat(still, ffContentOnly), ioGIF);
    EXPECT_EQ(SamePixels(In("palette.png"), still, "RGB"), "");
}

TEST(RastrumGIF, AnAnimationWrittenIntoAFolderKeepsEveryFrame)
{
    if (!Needs({ioGIF, ioPNG})) GTEST_SKIP() << "needs the GIF and PNG codecs";
    const std::string folder = ToolPath("frames-folder");
    // Without --format each input keeps its own format.
    const TToolRun r = RunRastrum({"convert", Animation(), In("text.png"), folder + "/"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Frames(folder + "/anim.gif", Animation()), kAll);
    EXPECT_EQ(SamePixels(In("text.png"), folder + "/text.png"), "");
    // --format gif: the animation again, a still picture as one frame.
    const std::string gifs = ToolPath("gif-folder");
    const TToolRun g = RunRastrum({"convert", "--format", "gif", Animation(), In("palette.png"), gifs + "/"});
    ASSERT_EQ(g.Status, 0) << g.Err;
    EXPECT_EQ(Frames(gifs + "/anim.gif", Animation()), kAll);
    EXPECT_EQ(SamePixels(In("palette.png"), gifs + "/palette.gif", "RGB"), "");
    // Another format takes the first frame.
    const std::string pngs = ToolPath("png-folder");
    ASSERT_EQ(RunRastrum({"convert", "--format", "png", Animation(), In("text.png"), pngs + "/"}).Status, 0);
    EXPECT_EQ(
        Py("a = Image.open(sys.argv[1]); print(a.format, getattr(a, 'n_frames', 1))", {pngs + "/anim.png"}), "PNG 1");
    // Two animations of one name would overwrite each other: the second is refused.
    const std::string other = ToolPath("other-anim");
    fs::create_directories(other);
    fs::copy_file(Animation(), other + "/anim.gif", fs::copy_options::overwrite_existing);
    const TToolRun clash = RunRastrum({"convert", Animation(), other + "/anim.gif", ToolPath("clash") + "/"});
    EXPECT_EQ(clash.Status, 1);
    EXPECT_NE(clash.Err.find("would overwrite the picture written from " + Animation()), std::string::npos)
        << clash.Err;
    EXPECT_EQ(Frames(ToolPath("clash") + "/anim.gif", Animation()), kAll);
    // An animation is not written over itself.
    const std::vector<uint8_t> before = ReadFileBytes(other + "/anim.gif");
    const TToolRun self = RunRastrum({"convert", other + "/anim.gif", other});
    EXPECT_EQ(self.Status, 1);
    EXPECT_NE(self.Err.find("is the input itself"), std::string::npos) << self.Err;
    EXPECT_EQ(ReadFileBytes(other + "/anim.gif"), before);
}
