// A hold-out check of rastrum convert: every file of the outside corpus that
// this build reads, and a small matrix of pictures made here by Pillow and
// ImageMagick, is converted to PNG, and the PNG must show what Pillow (or,
// where Pillow cannot be trusted, ImageMagick) shows of the source: pixels,
// alpha, 16-bit depth, palette transparency, ICC profile, EXIF, texts and
// resolution. One Python process compares all of them.
#include "support/oracle.h"
#include "tools/rastrumtool.h"

#include "io/rsdetect.h"
#include "meta/rsfileformats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// The corpus files not compared with Pillow's plain reading, and why. The
// oracle: "magick" (ImageMagick's first frame, pixels only), "inner" (Pillow
// decodes the stream the file embeds at its pixel offset), "same:<file>"
// (Pillow's reading of another corpus file) or "none" (the readers disagree:
// only a PNG is asked for); then options: "mask=RRGGBBAA" compares only these
// bits of each sample, "within=N" allows samples N apart, "shown" compares
// colours only where a pixel is not fully transparent, "nodpi" leaves the
// resolution out.
struct TOracleChoice {
    const char* File;
    // The first word picks the way of comparing, and the words after it are options. Both the
    // corpus test and check() in the script cut this text at spaces, so a path after "same:" must
    // not hold one.
    const char* Oracle;
    const char* Why;
};

// A corpus file without an entry gets "pillow", so only the exceptions stand here. Masks are read
// as four hex bytes for red, green, blue and alpha and applied to both pictures before they are
// subtracted. With f8f8f8ff a full 5-bit field read as its top bits, 0xf8, equals one stretched to
// 0xff, as both become 0xf8; a difference in the upper five bits still shows.
const TOracleChoice kOracles[] = {
    {"bmpsuite/g/pal4rle.bmp", "magick", "Pillow 9.4 decodes RLE4 runs wrongly"},
    {"bmpsuite/q/pal4rletrns.bmp", "magick", "Pillow 9.4 and ImageMagick place the runs after a delta differently"},
    {"bmpsuite/q/pal8rletrns.bmp", "magick", "as above, RLE8"},
    {"bmpsuite/b/badrle.bmp", "none", "its runs overrun the rows: Pillow, ImageMagick and the format disagree"},
    {"bmpsuite/g/rgb16.bmp", "pillow mask=f8f8f8ff", "5-bit fields are read as the top bits, not stretched"},
    {"bmpsuite/g/rgb16-565.bmp", "pillow mask=f8fcf8ff", "as above, 5-6-5"},
    {"bmpsuite/g/rgb16-565pal.bmp", "pillow mask=f8fcf8ff", "as above, 5-6-5"},
    {"bmpsuite/q/rgb32-111110.bmp", "same:bmpsuite/g/rgb24.bmp within=1",
        "Pillow refuses it and ImageMagick scales 11-bit fields unevenly; it holds the picture of rgb24.bmp"},
    {"bmpsuite/q/rgba16-4444.bmp", "magick mask=ffffff00", "16-bit fields carry no alpha here; ImageMagick reads one"},
    {"bmpsuite/q/rgb32fakealpha.bmp", "magick", "its alpha bytes are read, as ImageMagick does; Pillow ignores them"},
    {"bmpsuite/q/rgb24jpeg.bmp", "inner", "a JPEG inside a BMP: neither oracle decodes the BMP"},
    {"bmpsuite/q/pal8oversizepal.bmp", "same:bmpsuite/g/pal8.bmp", "neither oracle reads a 300-entry table"},
    {"bmpsuite/b/badpalettesize.bmp", "same:bmpsuite/g/pal8.bmp", "neither oracle reads an oversized table count"},
    {"bmpsuite/b/baddens1.bmp", "pillow nodpi", "a density of 0 on one axis is no usable resolution"},
    {"bmpsuite/b/baddens2.bmp", "pillow nodpi", "as above"},
    {"misc/p_4_planes.pcx", "magick", "Pillow 9.4 misreads four-plane PCX"},
    {"misc/mask_1.cur", "magick shown", "Pillow ignores the mask; the screen-inverting pixels have no colour"},
};

// Each line: source, our PNG ("" when rastrum refused the file), oracle.
// Prints one line per source: "ok" or what differs. Icons are compared
// with their entry 0, the one rastrum reads.
const char* const kCompare = R"(
import io, subprocess
OFFSETS = (0x8769, 0x8825, 0xA005)

def png_depth(path):
    head = open(path, 'rb').read(26)
    return head[24] if head[:8] == b'\x89PNG\r\n\x1a\n' else 0

def sixteen_bit(path, im):
    if im.mode.startswith('I;16') or im.mode == 'I':
        return True
    if im.format == 'PNG':
        return png_depth(path) == 16
    if im.format == 'TIFF':
        bits = im.tag_v2.get(258, (8,))
        return max(bits if isinstance(bits, tuple) else (bits,)) > 8
    return False

def magick(path, frame=0, depth=8):
    frameRef = '%s[%d]' % (path, frame)
    size = subprocess.run(['identify', '-format', '%w %h\n', frameRef], capture_output=True, text=True)
    raw = subprocess.run(['convert', frameRef, '-depth', str(depth), 'rgba:-'], capture_output=True)
    if size.returncode or raw.returncode:
        return None
    w, h = map(int, size.stdout.split()[:2])
    a = np.frombuffer(raw.stdout, '>u2' if depth == 16 else np.uint8)
    return a.reshape(h, w, 4).astype(int) if a.size == w * h * 4 else None

def rgba(im):
    return np.asarray(im.convert('RGBA')).astype(int)

def exif_of(im):
    e = im.getexif()
    # A TIFF's own tags are its directory, not EXIF.
    tags = {} if im.format == 'TIFF' else {k: v for k, v in e.items() if k not in OFFSETS}
    for ifd in (0x8769, 0x8825):
        sub = e.get_ifd(ifd)
        if sub:
            tags[ifd] = dict(sub)
    return tags

def texts_of(im):
    t = dict(getattr(im, 'text', None) or {})
    c = im.info.get('comment')
    # A TIFF's description is its comment.
    if im.format == 'TIFF':
        c = im.tag_v2.get(270)
    if im.format != 'PNG' and c:
        # PNG text holds no NUL: a C string's terminator is not part of it.
        t['comment'] = (c.decode('latin-1') if isinstance(c, bytes) else c).rstrip('\0')
    return t

def dpi_of(im):
    d = im.info.get('dpi')
    # Pillow gives a JPEG whose EXIF has no resolution 72 dpi of its own.
    if im.format == 'JPEG' and im.info.get('jfif_unit') not in (1, 2) and 0x011A not in im.getexif():
        d = None
    d = tuple(int(round(float(v))) for v in d) if d else None
    # Below 2 dpi (a BMP's 0, a TIFF's 1 without unit) a file says nothing.
    return None if d is None or max(d) < 2 else d

def differ(ours, want, mask=None, shown=False, within=0):
    if ours.shape != want.shape:
        return 'size %s, not %s' % (ours.shape[1::-1], want.shape[1::-1])
    if mask is not None:
        ours, want = ours & mask, want & mask
    d = np.abs(ours - want)
    if shown:
        d[..., :3] *= (want[..., 3:] > 0)
    if d.max() <= within:
        return ''
    at = np.unravel_index(np.argmax(d), d.shape)
    return 'pixel (%d, %d) is %s, not %s' % (at[1], at[0], list(ours[at[:2]]), list(want[at[:2]]))

def open_source(src):
    im = Image.open(src)
    if im.format == 'ICO':
        # Pillow sorts the entries by size; the file's first is the one read.
        first = int.from_bytes(open(src, 'rb').read(22)[18:22], 'little')
        im = im.ico.frame(next(i for i, e in enumerate(im.ico.entry) if e['offset'] == first))
    im.load()
    return im

def check(src, out, oracle):
    words = oracle.split()
    how, opts = words[0], set(words[1:])
    within = next((int(o[7:]) for o in opts if o.startswith('within=')), 0)
    mask = next((np.array([int(o[5:][i:i + 2], 16) for i in range(0, 8, 2)]) for o in opts if o.startswith('mask=')), None)
    try:
        im = open_source(src if not how.startswith('same:') else how[5:])
    except Exception:
        im = None
    if not out:
        return 'ok' if im is None and magick(src) is None else 'refused, but the oracles read it'
    o = Image.open(out)
    o.load()
    if o.format != 'PNG':
        return 'wrote %s, not PNG' % o.format
    if how == 'none':
        return 'ok'
    got = rgba(o)
    if how == 'inner':
        data = open(src, 'rb').read()
        im = Image.open(io.BytesIO(data[int.from_bytes(data[10:14], 'little'):]))
    if how == 'magick' or im is None:
        want = magick(src)
        if want is None:
            return 'read, but neither Pillow nor ImageMagick reads it'
        why = differ(got, want, mask, 'shown' in opts)
        return 'pixels: ' + why if why else 'ok'
    problems = []
    why = differ(got, rgba(im), mask, 'shown' in opts, within)
    if why:
        problems.append('pixels: ' + why)
    if sixteen_bit(src, im):
        if png_depth(out) != 16:
            problems.append('depth %d, not 16' % png_depth(out))
        elif im.mode.startswith('I'):
            a, b = np.asarray(im).astype(int), np.asarray(o).astype(int)
            if a.shape != b.shape or (a != b).any():
                problems.append('16-bit samples differ')
        else:
            # Colour at 16 bits; the alpha plane holds 8 (compared above).
            a, b = magick(src, depth=16), magick(out, depth=16)
            if a is None or b is None or a.shape != b.shape or (a[..., :3] != b[..., :3]).any():
                problems.append('16-bit samples differ')
    # An opaque palette stays one (or gray); with transparency its levels must.
    if im.mode == 'P' and 'transparency' not in im.info and o.mode in ('RGB', 'RGBA'):
        problems.append('the palette became %s' % o.mode)
    levels = lambda x: sorted(set(rgba(x)[..., 3].flatten().tolist()))
    if im.mode == 'P' and 'transparency' in im.info and levels(o) != levels(im):
        problems.append('transparency levels %s, not %s' % (levels(o), levels(im)))
    if (im.info.get('icc_profile') or None) != (o.info.get('icc_profile') or None):
        problems.append('the ICC profile differs')
    # Every tag of the source, with its value; the writer may add some.
    want_e, got_e = exif_of(im), exif_of(o)
    for k, v in want_e.items():
        g = got_e.get(k)
        if isinstance(v, dict):
            lost = {t: x for t, x in v.items() if not isinstance(g, dict) or g.get(t) != x}
            if lost:
                problems.append('EXIF directory %d lost %r' % (k, lost))
        elif g != v:
            problems.append('EXIF tag %d is %r, not %r' % (k, g, v))
    want_t, got_t = texts_of(im), texts_of(o)
    for k, v in want_t.items():
        if k == 'comment' and v not in got_t.values():
            problems.append('the comment %r is lost' % v)
        elif k != 'comment' and got_t.get(k) != v:
            problems.append('text %s is %r, not %r' % (k, got_t.get(k), v))
    if 'nodpi' not in opts and dpi_of(im) != dpi_of(o):
        problems.append('dpi %s, not %s' % (dpi_of(o), dpi_of(im)))
    return '; '.join(problems) or 'ok'

for line in open(sys.argv[1], encoding='utf-8'):
    src, out, oracle = line.rstrip('\n').split('\t')
    try:
        verdict = check(src, out, oracle)
    except Exception as e:
        verdict = 'the comparison failed: %r' % e
    print('%s\t%s' % (src, verdict))
)";

// Converts every file to PNG and compares them all; one line per file that
// does not survive, "" when all do.
std::string Survivors(const std::vector<std::string>& files, const std::map<std::string, std::string>& oracles)
{
    const std::string outDir = ToolPath("holdout");
    fs::create_directories(outDir);
    std::string list;
    // Outputs are named by a running number, not after their source, because sources may share a
    // stem: gray16.png and gray16.tif of the generated matrix would both become gray16.png, and
    // the second would replace the first before the comparison, which runs only after the whole
    // loop.
    int n = 0;
    for (const std::string& file : files) {
        const std::string out = outDir + "/" + std::to_string(n++) + ".png";
        // A refusal is no failure yet. It leaves the second field empty, and check() then answers
        // "ok" only if neither Pillow nor ImageMagick reads the source either; otherwise the file
        // is reported as refused.
        const bool read = RunRastrum({"convert", "-q", file, out}).Status == 0;
        // The oracle is looked up by the full path, so the keys of the map must be spelled exactly
        // as the entries of files. A file whose key does not match is compared the plain way,
        // without any message.
        const auto o = oracles.find(file);
        // The script splits each line at tabs and unpacks exactly three fields, outside its try
        // block, so a path with a tab or a line break in it would end the whole comparison. An
        // empty middle field survives, since only the line's final newline is stripped.
        list += file + "\t" + (read ? out : "") + "\t" + (o == oracles.end() ? "pillow" : o->second) + "\n";
    }
    const std::string listFile = ToolPath("holdout.txt");
    WriteFileText(listFile, list);
    const std::string verdicts = Py(kCompare, {listFile});
    // An answer that begins with "error" is handed back whole, because cutting it into lines would
    // only bury it among failures and a wrong verdict count. rfind with position 0 tests just the
    // beginning of the text.
    if (verdicts.rfind("error", 0) == 0) return verdicts;
    std::string failures;
    size_t lines = 0;
    for (size_t at = 0; at < verdicts.size();) {
        size_t end = verdicts.find('\n', at);
        if (end == std::string::npos) end = verdicts.size();
        const std::string line = verdicts.substr(at, end - at);
        ++lines;
        // Matching the tab as well accepts a line only if "ok" is the entire verdict, not the tail
        // of a longer one. The length is tested first because size() - 3 would wrap around for a
        // shorter line. What does not match is kept with its path, so the test's message names the
        // file and the difference.
        if (line.size() < 3 || line.compare(line.size() - 3, 3, "\tok") != 0) failures += line + "\n";
        at = end + 1;
    }
    // A script that stops halfway may have printed only good lines up to that point, which alone
    // would pass. Counting catches it: 120 files and 90 verdicts add "the comparison gave 90
    // verdicts" to the failures, and no output at all counts as 0.
    if (lines != files.size()) failures += "the comparison gave " + std::to_string(lines) + " verdicts\n";
    return failures;
}

// Only a positive type goes on to CanRead, and both must hold. Since the corpus test filters with
// this, a refusal in Survivors means that a file of a type with a reader could not be converted,
// not that the type is unsupported.
bool Readable(const std::string& file)
{
    const int32_t type = FindFileFormat(file, ffFallbackToExtension);
    return type > 0 && CanRead(type);
}

} // namespace

// Collects the corpus files this build can read, turns the table of exceptions into a map of full
// paths, and leaves the converting and comparing to Survivors. Without the corpus or the PNG
// writer it is skipped rather than failed.
TEST(RastrumHoldout, EveryCorpusFileSurvivesConversionToPng)
{
    const std::string root = CorpusPath("");
    if (root.empty()) GTEST_SKIP() << "the outside corpus is not beside the repository";
    if (!CanWrite(ioPNG)) GTEST_SKIP() << "needs the PNG writer";
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && ext != ".txt" && ext != ".md" && ext != ".html" && Readable(e.path().string()))
            files.push_back(e.path().string());
    }
    // The directory iterator promises no order. Sorting makes the numbers Survivors gives its PNG
    // files, and the order of the failures, the same from run to run.
    std::sort(files.begin(), files.end());
    // An empty list would pass: Survivors would convert nothing, count 0 verdicts for 0 files and
    // return "". The bound demands at least 101 readable files before the result means anything.
    ASSERT_GT(files.size(), 100u) << "the corpus at " << root << " looks incomplete";
    std::map<std::string, std::string> oracles;
    // The expectations in this loop do not stop the test, so one run names every stale entry. A
    // path that was not found becomes the key "", which equals no collected file, and the rest of
    // the corpus is still compared.
    for (const TOracleChoice& c : kOracles) {
        const std::string path = CorpusPath(c.File);
        // A stale entry hides nothing, but it no longer says anything true.
        EXPECT_FALSE(path.empty()) << c.File << " is listed but not in the corpus";
        std::string oracle = c.Oracle;
        if (oracle.rfind("same:", 0) == 0) {
            // The corpus path between "same:" and the first space is replaced by the full one, and
            // the options stay. In "same:bmpsuite/g/rgb24.bmp within=1" the space is at 25, so the
            // 20 characters from position 5 are the path, and " within=1" is appended again.
            // Without options find gives npos, and min turns that into the length, so that the
            // last substr yields "" instead of throwing.
            const size_t end = std::min(oracle.find(' '), oracle.size());
            const std::string other = CorpusPath(oracle.substr(5, end - 5));
            EXPECT_FALSE(other.empty()) << c.File << " is compared with a file not in the corpus";
            oracle = "same:" + other + oracle.substr(end);
        }
        oracles[path] = oracle;
    }
    EXPECT_EQ(Survivors(files, oracles), "");
}

// Covers kinds of picture with known contents, whether or not the corpus is there. Pillow makes
// the first set, ImageMagick derives or draws the rest, and then whatever lies in the folder is
// converted and compared.
TEST(RastrumHoldout, GeneratedMatrixSurvivesConversionToPng)
{
    if (!Needs({ioPNG, ioBMP, ioTIFF, ioJPEG}, false) || !CanWrite(ioPNG))
        GTEST_SKIP() << "needs the PNG, BMP, TIFF and JPEG readers and the PNG writer";
    const std::string dir = ToolPath("matrix");
    fs::create_directories(dir);
    // The gradients are 37x24. The colour factors stay inside a byte, with 36 * 7 = 252, 23 * 10 =
    // 230 and 59 * 4 = 236, while alpha wraps at 256. The 16-bit gray steps by 1771 across and 97
    // down, so its low bytes vary too and a detour through 8 bits would show. Palette alphas are
    // spread over the whole range: 4 entries get 0, 85, 170 and 255.
    const std::string made = Py(R"(
from PIL import PngImagePlugin, ImageCms, TiffImagePlugin as T
d = sys.argv[1]
h, w = 24, 37
y, x = np.mgrid[0:h, 0:w]
rgba = np.dstack([x * 7, y * 10, (x + y) * 4, (x * 7 + y * 13) % 256]).astype(np.uint8)
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.png')
g16 = ((x * 1771 + y * 97) % 65536).astype(np.uint16)
Image.fromarray(g16, 'I;16').save(d + '/gray16.png', dpi=(300, 300))
Image.fromarray(g16, 'I;16').save(d + '/gray16.tif', description='Held out')
# Palettes of 256, 16 and 4 entries whose every entry has its own transparency.
for n, bits in ((256, 8), (16, 4), (4, 2)):
    p = Image.fromarray(((x + y * 3) % n).astype(np.uint8), 'P')
    p.putpalette([v for i in range(n) for v in (i * 255 // (n - 1), 255 - i * 255 // (n - 1), (i * 77) % 256)])
    p.save(d + '/pal%d.png' % n, transparency=bytes((i * 255 // (n - 1)) for i in range(n)), bits=bits)
# JPEG with EXIF and ICC, with and without a resolution, and a CMYK one.
ex = Image.Exif(); ex[0x010f] = 'HoldoutCam'; ex[0x0110] = 'H2'; ex[0x0131] = 'rastrum test'; ex[0x0112] = 6
ex[0x8769] = {0x9003: '2026:12:26 01:02:03', 0x829a: T.IFDRational(1, 250), 0x9209: 16}
ex[0x8825] = {0: b'\2\2\0\0', 1: 'N', 2: (T.IFDRational(52), T.IFDRational(13), T.IFDRational(0)), 3: 'E',
              4: (T.IFDRational(13), T.IFDRational(24), T.IFDRational(0))}
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
rgb = Image.fromarray(rgba[..., :3], 'RGB')
rgb.save(d + '/exif-icc.jpg', quality=90, exif=ex.tobytes(), icc_profile=icc, dpi=(180, 180))
rgb.save(d + '/exif-nodpi.jpg', quality=90, exif=ex.tobytes(), icc_profile=icc)
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'Holdout'); info.add_itxt('Author', 'Ren\u00e9e')
rgb.save(d + '/text.png', pnginfo=info, dpi=(96, 96), icc_profile=icc)
# Gray with alpha; a GIF with a transparent index and a comment; a TIFF with
# alpha, an ICC profile and a resolution in centimetres.
Image.fromarray(np.dstack([x * 6, (x * 5 + y * 9) % 256]).astype(np.uint8), 'LA').save(d + '/gray-alpha.png')
g = Image.fromarray(((x * 3 + y) % 64).astype(np.uint8), 'P')
g.putpalette([v for i in range(64) for v in (i * 4, 255 - i * 4, 128)])
g.save(d + '/transparent.gif', transparency=5, comment=b'held out')
Image.fromarray(rgba, 'RGBA').save(d + '/alpha.tif', icc_profile=icc, resolution=100, resolution_unit=3)
print('ok')
)",
        {dir});
    // "ok" is printed last, so an exception anywhere in the script stops the test here. Going on
    // would compare a smaller matrix without saying so.
    ASSERT_EQ(made, "ok");
    // 32-bit bitmaps with alpha (a V5 and a V3 header), 16-bit colour in PNG
    // and TIFF, an 8-bit DCX and 16-bit colour and gray with alpha.
    const std::string rgba = ShellQuote(dir + "/rgba.png");
    // These commands read rgba.png and transparent.gif, so they must follow the script above. The
    // doubled backslashes leave \( and \) for the shell, which would otherwise take the
    // parentheses as its own syntax instead of passing them to convert. The first command that
    // fails ends the test, as its picture would be missing from the matrix.
    for (const std::string& c :
        {"convert " + rgba + " -define bmp:format=bmp4 " + ShellQuote(dir + "/alpha-v5.bmp"),
            "convert " + rgba + " -define bmp:format=bmp3 -define bmp3:alpha=true " + ShellQuote(dir + "/alpha-v3.bmp"),
            "convert -size 29x17 gradient:red-blue -depth 16 " + ShellQuote(dir + "/rgb16.png"),
            "convert -size 29x17 gradient:yellow-navy -depth 16 " + ShellQuote(dir + "/rgb16.tif"),
            "convert " + ShellQuote(dir + "/transparent.gif") + " -type Palette " + ShellQuote(dir + "/palette.dcx"),
            "convert -size 29x17 gradient:red-blue -depth 16 \\( -size 29x17 gradient:white-black \\) -alpha off "
            "-compose copy_opacity -composite " +
                ShellQuote(dir + "/rgba16.png"),
            "convert -size 29x17 gradient:white-black -depth 16 \\( -size 29x17 gradient:black-white \\) -alpha off "
            "-compose copy_opacity -composite -type GrayscaleAlpha " +
                ShellQuote(dir + "/gray-alpha16.png")})
        ASSERT_TRUE(RunCommand(c).Ok()) << c;
    std::vector<std::string> files;
    // No filter for readable types here: every picture was made to be read, so a refusal by
    // rastrum has to come out as a failure of Survivors.
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    // Pillow reads a 40-byte header's fourth bytes as padding (they are alpha
    // here) and misreads 8-bit DCX pages.
    EXPECT_EQ(Survivors(files, {{dir + "/alpha-v3.bmp", "magick"}, {dir + "/palette.dcx", "magick"}}), "");
}

// One TIFF with a description is converted to formats that hold a comment, where it must arrive
// with nothing on standard error, and to BMP, where the conversion still succeeds but names the
// loss.
TEST(RastrumHoldout, TiffDescriptionTravelsAsTheComment)
{
    if (!Needs({ioTIFF, ioJPEG, ioGIF, ioBMP})) GTEST_SKIP() << "needs the TIFF, JPEG, GIF and BMP codecs";
    const std::string tif = ToolPath("described.tif");
    ASSERT_EQ(Py("Image.new('RGB', (9, 7), (20, 90, 200)).save(sys.argv[1], description='Noon at the lake')\n"
                 "print('ok')",
                  {tif}),
        "ok");
    // repr shows the type along with the text: a TIFF description comes back as a string, a JPEG
    // comment as bytes with a leading b, and a missing one as None. The expectations below depend
    // on that form.
    const auto comment = [](const std::string& file) {
        return Py("im = Image.open(sys.argv[1])\n"
                  "print(repr(im.tag_v2.get(270) if im.format == 'TIFF' else im.info.get('comment')))",
            {file});
    };
    ASSERT_EQ(comment(tif), "'Noon at the lake'");
    // Into JPEG and GIF comments (the GIF's, after the frames, as giflib
    // sees it); a TIFF keeps its one description.
    for (const std::string name : {"described.jpg", "described.gif", "described-copy.tif"}) {
        const TToolRun r = RunRastrum({"convert", tif, ToolPath(name)});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "") << name;
    }
    EXPECT_EQ(comment(ToolPath("described.jpg")), "b'Noon at the lake'");
    EXPECT_EQ(comment(ToolPath("described-copy.tif")), "'Noon at the lake'");
    // gifbuild is optional. Without it the GIF is still converted and must give no note, but its
    // comment is not looked at. The search includes the lines around the text, so the comment has
    // to be whole, with nothing before or after it.
    if (HaveProgram("gifbuild")) {
        EXPECT_NE(Shell("gifbuild -d " + ShellQuote(ToolPath("described.gif"))).find("comment\nNoon at the lake\nend"),
            std::string::npos);
    }
    const TToolRun bmp = RunRastrum({"convert", tif, ToolPath("described.bmp")});
    ASSERT_EQ(bmp.Status, 0) << bmp.Err;
    EXPECT_NE(bmp.Err.find("lost in Windows Bitmap: comments"), std::string::npos) << bmp.Err;
}
