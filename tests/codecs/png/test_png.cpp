// The PNG codec against libpng, Pillow, ImageMagick and pngcheck: every
// colour type, depth, filter and chunk layout decodes to libpng's pixels;
// what we write, on one thread or many, opens in all of them with the
// source's pixels and metadata.
#include "codecs/png/png.h"
#include "codecs/rscodec.h"
#include "codecs/rsdeflate.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Dir()
{
    return TestDir("png");
}

// Everything a test may ask about one read. LoadBytes fills all four members, also after an abort,
// since the reader reports failure through the progress record and may have set the parameters by
// then.
struct TLoad {
    TRSBitmap bitmap;
    TIOParams params;
    bool aborted = false;
    int64_t endPosition = 0;
};

// Runs PNGRead over a memory stream that borrows the bytes. The progress record and the stream are
// locals, so the abort flag and the final position are copied into r before they go. The caller
// passes a fresh TLoad, since nothing here clears the one given.
void LoadBytes(const std::vector<uint8_t>& bytes, TLoad& r, bool native = false, bool paramsOnly = false)
{
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = native;
    request.ParamsOnly = paramsOnly;
    PNGRead(s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
    r.endPosition = s.Position();
}

void LoadFile(const std::string& f, TLoad& r, bool native = false)
{
    LoadBytes(ReadFileBytes(f), r, native);
}

// What one save leaves behind: the file's bytes, the abort flag and the request's warnings in the
// order they were added. The bytes of an aborted save are handed over too, so a test must look at
// aborted before it trusts them.
struct TSaved {
    std::vector<uint8_t> bytes;
    bool aborted = false;
    std::vector<std::string> warnings;
};

// Writes with a default request into memory. The thread count and thresholds are not parameters
// here: they come from the global settings, so a test that cares about them holds a TThreads
// around the call.
TSaved Save(TRSBitmap& b, TIOParams& p)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    PNGWrite(ms, b, p, request);
    return {ms.TakeData(), progress.Aborted(), request.Warnings};
}

// A shorter form for tests that don't read the warnings. A null aborted pointer is allowed and
// drops the flag, so such a caller sees a failed save through the bytes or the read that follows.
std::vector<uint8_t> Save(TRSBitmap& b, TIOParams& p, bool* aborted)
{
    TSaved s = Save(b, p);
    if (aborted) *aborted = s.aborted;
    return s.bytes;
}

// Runs with the threads settings given, and puts them back.
struct TThreads {
    // The old settings are taken in the initialiser list, before the body overwrites them. The
    // settings are global, so the object must live across the whole Save call, and two nested ones
    // undo themselves in the right order because locals are destroyed in reverse.
    TThreads(int32_t max, int64_t minPixels)
        : FMax(RSGlobalSettings().MaxThreads()), FMin(RSGlobalSettings().MinPixelsForThreads())
    {
        RSGlobalSettings().SetMaxThreads(max);
        RSGlobalSettings().SetMinPixelsForThreads(minPixels);
    }
    ~TThreads()
    {
        RSGlobalSettings().SetMaxThreads(FMax);
        RSGlobalSettings().SetMinPixelsForThreads(FMin);
    }
    // The values to put back. They belong to the moment of construction, so settings changed by
    // other means while the object lives are lost when it goes.
    int32_t FMax;
    int64_t FMin;
};

// The verdict is the exit status alone: the output is thrown away, so a failing test shows that
// the file was refused but not why. The path is quoted because the command goes through a shell.
bool PngcheckAccepts(const std::string& file)
{
    return RunCommand("pngcheck -q " + ShellQuote(file) + " >/dev/null 2>&1").Ok();
}

// ------------------------------------------------------------- chunks

struct TChunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Walks the length fields from byte 8, just after the signature. A chunk costs 12 bytes besides
// its data, so a 13-byte IHDR at 8 puts the next chunk at 8 + 12 + 13 = 33. Neither the signature
// nor the CRCs are checked, and the chunks found before a broken end are still returned.
std::vector<TChunk> Chunks(const std::vector<uint8_t>& png)
{
    std::vector<TChunk> out;
    size_t p = 8;
    // Length, type and CRC must fit before the four length bytes are read. An empty IEND at the
    // very end takes exactly 12 bytes, hence the test with <= and not <.
    while (p + 12 <= png.size()) {
        const uint32_t n = uint32_t(png[p]) << 24 | uint32_t(png[p + 1]) << 16 | uint32_t(png[p + 2]) << 8 | png[p + 3];
        // A chunk that claims more data than the file holds ends the walk, so the iterators below
        // stay inside the vector.
        if (p + 12 + n > png.size()) break;
        out.push_back({std::string(png.begin() + std::ptrdiff_t(p) + 4, png.begin() + std::ptrdiff_t(p) + 8),
            std::vector<uint8_t>(png.begin() + std::ptrdiff_t(p) + 8, png.begin() + std::ptrdiff_t(p + 8 + n))});
        p += 12 + n;
    }
    return out;
}

// Joins the IDAT data in file order. The chunk borders carry no meaning for the zlib stream and
// may fall anywhere in it, so the pieces must be joined before they are inflated.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& png)
{
    std::vector<uint8_t> z;
    for (const TChunk& c : Chunks(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// Gives the filtered rows, each with its filter byte in front, or an empty vector when the stream
// is damaged or unfinished; callers test for emptiness as the failure sign. Bytes after the end of
// the stream are ignored, because zlib stops at the end it finds.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& z)
{
    std::vector<uint8_t> out;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return out;
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(z.size());
    uint8_t buf[65536];
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        // The output is taken before r is examined, since the call that returns Z_STREAM_END
        // usually delivers the last bytes as well. All input is given at the start, so a stream
        // cut short runs out of progress, gets Z_BUF_ERROR and leaves the loop.
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK);
    inflateEnd(&s);
    // Partial output is dropped, so that a damaged stream can't pass for a shorter picture.
    if (r != Z_STREAM_END) out.clear();
    return out;
}

// ------------------------------------------------------------- libpng

// A picture as libpng decodes it: 16-bit RGBA (8-bit samples widened by
// repeating the byte), palette and low depths expanded, tRNS as alpha.
struct TLibpng {
    // True once all pixels have been read. An error in the chunks after the image data doesn't
    // reset it.
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows; // big-endian 16-bit red, green, blue, alpha
    // The rows lie without padding, eight bytes a pixel. In a picture 37 wide, pixel (2, 1)
    // channel 1 starts at (37 + 2) * 8 + 2 = 314. Nothing is range-checked: x and y must lie
    // inside the picture and ch must be 0 to 3.
    uint16_t At(uint32_t x, uint32_t y, int ch) const
    {
        const uint8_t* p = rows.data() + (size_t(y) * width + x) * 8 + 2 * ch;
        return uint16_t(p[0] << 8 | p[1]);
    }
};

// A read cursor over borrowed bytes. libpng keeps a pointer to it from png_set_read_fn on, so it
// must outlive the read struct.
struct TMemRead {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// libpng's read callback must deliver exactly n bytes or raise an error. png_error doesn't return:
// it jumps to the setjmp of the phase that is running, so the copy below is reached with enough
// bytes left.
void MemReadFn(png_structp png, png_bytep out, size_t n)
{
    auto* m = static_cast<TMemRead*>(png_get_io_ptr(png));
    if (m->at + n > m->bytes->size()) png_error(png, "short");
    std::memcpy(out, m->bytes->data() + m->at, n);
    m->at += n;
}

// Given to libpng in place of its default handler, which prints to stderr. Several tests feed it
// damaged files on purpose.
void QuietWarning(png_structp, png_const_charp) { }

// Header and pixels, under one jump point: an error in any libpng call below lands at the setjmp a
// second time and returns false. The result goes into the caller's object, which is still there
// after such a jump, though its size may be set and its rows only partly filled.
bool LibpngPhase(png_structp png, png_infop info, TLibpng& r)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    // These requests bring every kind of file to one layout of 16-bit RGBA. Palettes, low depths
    // and tRNS are expanded, 8-bit samples are widened, gray becomes three channels, and a picture
    // still without alpha gets 0xFFFF. All of them must stand before png_read_update_info, which
    // settles the row size from them.
    png_set_expand(png);
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r.width = png_get_image_width(png, info);
    r.height = png_get_image_height(png, info);
    // The buffer is laid out for eight bytes a pixel. If the transformations gave another row
    // size, png_read_image would write rows that don't fit it, so the decode is given up instead.
    if (png_get_rowbytes(png, info) != size_t(r.width) * 8) return false;
    r.rows.resize(size_t(r.width) * r.height * 8);
    std::vector<png_bytep> rows(r.height);
    for (uint32_t y = 0; y < r.height; ++y) rows[y] = r.rows.data() + size_t(y) * r.width * 8;
    png_read_image(png, rows.data());
    return true;
}

// What follows the image data; libpng's errors there leave the picture read.
void LibpngEnd(png_structp png)
{
    // A new jump point is needed here. The one set in LibpngPhase belongs to a function that has
    // returned, and jumping back into it would be undefined.
    if (setjmp(png_jmpbuf(png))) return;
    png_read_end(png, nullptr);
}

// Makes the reference picture. The rest of the file is read only after the pixels succeeded, and
// its outcome doesn't touch ok, which lets the damage tests compare pixels for files with a broken
// end. When the header itself is refused, width and height stay 0.
TLibpng LibpngDecode(const std::vector<uint8_t>& bytes)
{
    TLibpng r;
    TMemRead m{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &m, MemReadFn);
    r.ok = LibpngPhase(png, info, r);
    if (r.ok) LibpngEnd(png);
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

// The first pixel where our picture differs from libpng's, "" when none does.
// Samples we hold with 16 bits must equal libpng's; 8-bit ones its high byte.
std::string CompareToLibpng(TRSBitmap& b, const TLibpng& ref)
{
    // A missing reference counts as a difference, so a file that libpng refuses can't pass as
    // equal.
    if (!ref.ok) return "libpng could not read it";
    if (uint32_t(b.Width()) != ref.width || uint32_t(b.Height()) != ref.height) return "size differs";
    // A picture without an alpha plane is taken as opaque, 255 at each pixel, which matches the
    // alpha that LibpngPhase adds to pictures without one.
    TRSBitmap* a = b.ExistingAlphaChannel();
    for (uint32_t y = 0; y < ref.height; ++y) {
        const uint8_t* row = b.ScanLine(int32_t(y));
        for (uint32_t x = 0; x < ref.width; ++x) {
            uint32_t ours[3];
            bool wide = false;
            switch (b.PixelFormat()) {
            case rsRGB48:
                // rsRGB48 holds six bytes a pixel, red first, the low byte of each sample before
                // the high one. The reference is big-endian, so both sides are put together into
                // numbers before they meet.
                for (int ch = 0; ch < 3; ++ch) ours[ch] = uint32_t(row[6 * x + 2 * ch] | row[6 * x + 2 * ch + 1] << 8);
                wide = true;
                break;
            case rs16g:
                ours[0] = ours[1] = ours[2] = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
                wide = true;
                break;
            case rs8g:
                ours[0] = ours[1] = ours[2] = row[x];
                break;
            case rs1g:
                // The leftmost pixel is the highest bit, and a set bit is white. For x = 10 this
                // tests row[1] with 0x80 >> 2 = 0x20.
                ours[0] = ours[1] = ours[2] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                break;
            case rs8p: {
                const TRGB c = b.Palette()[row[x]];
                ours[0] = c.r, ours[1] = c.g, ours[2] = c.b;
                break;
            }
            default:
                // rs24RGB rows hold blue first. Any format without a case above ends up here as
                // well, so a caller must convert pictures of other layouts before comparing them.
                ours[0] = row[3 * x + 2], ours[1] = row[3 * x + 1], ours[2] = row[3 * x];
                break;
            }
            const uint32_t alpha = a ? a->ScanLine(int32_t(y))[x] : 255;
            for (int ch = 0; ch < 4; ++ch) {
                // Alpha planes hold one byte a pixel, so alpha is compared by the high byte even
                // beside 16-bit colour. An 8-bit sample 0xAB was widened to 0xABAB and gives 0xAB
                // back. A 16-bit sample 0x12FF read into rs24RGB must give 0x12, so the reader has
                // to cut the low byte off and not round.
                const uint32_t want = ch < 3 && wide ? ref.At(x, y, ch) : ref.At(x, y, ch) >> 8u;
                const uint32_t got = ch < 3 ? ours[ch] : alpha;
                if (got != want)
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                        std::to_string(ch) + ": " + std::to_string(got) + " instead of " + std::to_string(want);
            }
        }
    }
    return "";
}

// ------------------------------------------------------------- fixtures

// Files of every colour type, depth and interlace made by Pillow and
// ImageMagick, and a matrix written here with every filter on every row
// kind at widths around the vector lengths; for 16-bit gray (which Pillow
// clips when converting) an 8-bit file of the high bytes is the reference.
const char* kMakeFixtures = R"PY(
import sys, subprocess, zlib, struct, random
import numpy as np
from PIL import Image
d = sys.argv[1]
W, H = 37, 23
rgba = np.zeros((H, W, 4), np.uint8)
for y in range(H):
    for x in range(W):
        rgba[y, x] = ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256, (x * 13 + y * 3) % 256)
base = Image.fromarray(rgba, 'RGBA')
rgb = base.convert('RGB')
gray = rgb.convert('L')
out = []
def save(im, name, **kw):
    im.save(d + '/' + name, **kw); out.append(name)
def magick(src, name, *args):
    tmp = d + '/src_' + name
    src.save(tmp)
    subprocess.run(['/usr/bin/convert', tmp] + list(args) + [d + '/' + name], check=True)
    out.append(name)
save(rgb, 'rgb8.png')
save(base, 'rgba8.png')
save(gray, 'gray8.png')
save(gray.convert('1'), 'gray1.png')
save(base.convert('LA'), 'la8.png')
save(rgb, 'rgb8trns.png', transparency=(rgba[0, 0, 0], rgba[0, 0, 1], rgba[0, 0, 2]))
save(gray, 'gray8trns.png', transparency=int(np.array(gray)[0, 0]))
pal = rgb.quantize(200)
save(pal, 'pal8.png')
tr = bytes([(i * 37) % 256 for i in range(120)])
save(pal, 'pal8trns.png', transparency=tr)
for bits in (1, 2, 4):
    p = rgb.quantize(1 << bits)
    save(p, 'pal%d.png' % bits, bits=bits)
    save(p, 'pal%dtrns.png' % bits, bits=bits, transparency=0)
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
def raw_png(name, rows, width, height, depth, ctype, after=b'', extra=b''):
    data = b''.join(b'\0' + r for r in rows)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, ctype, 0, 0, 0))
    png += extra + chunk(b'tEXt', b'Before\0one') + chunk(b'IDAT', zlib.compress(data))
    if after:
        png += chunk(b'tEXt', after) + chunk(b'iTXt', b'Late\0\0\0\0\0' + 'caf\u00e9'.encode())
    png += chunk(b'IEND', b'')
    open(d + '/' + name, 'wb').write(png); out.append(name)
def pack(levels, bits):
    s = ''.join(format(v, '0%db' % bits) for v in levels)
    s += '0' * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))
g = np.array(gray)
for bits in (2, 4):
    raw_png('gray%d.png' % bits, [pack([int(v) >> (8 - bits) for v in g[y]], bits) for y in range(H)], W, H, bits, 0)
raw_png('gray1trns.png', [pack([int(v) >> 7 for v in g[y]], 1) for y in range(H)], W, H, 1, 0,
        extra=chunk(b'tRNS', struct.pack('>H', 1)))
magick(base, 'rgba8i.png', '-interlace', 'PNG', '-define', 'png:color-type=6')
magick(gray.convert('1'), 'gray1i.png', '-interlace', 'PNG', '-define', 'png:bit-depth=1', '-define', 'png:color-type=0')
magick(pal.convert('RGB'), 'pal8i.png', '-interlace', 'PNG', '-define', 'png:color-type=3')
save(pal.quantize(2).convert('RGB').quantize(2), 'pal1b.png', bits=1)
g16 = np.zeros((H, W), np.uint16)
for y in range(H):
    for x in range(W):
        g16[y, x] = (x * 1777 + y * 2333) % 65536
raw_png('gray16.png', [g16[y].astype('>u2').tobytes() for y in range(H)], W, H, 16, 0, b'After\0tw\xf6')
Image.fromarray((g16 >> 8).astype(np.uint8), 'L').save(d + '/ref_gray16.png')
w16 = np.zeros((H, W, 4), np.uint16)
for y in range(H):
    for x in range(W):
        w16[y, x] = ((x * 1777 + y * 31) % 65536, (y * 2333 + x) % 65536, (x * y * 97) % 65536, (x * 3001 + y * 1009) % 65536)
raw_png('rgb16.png', [w16[y, :, :3].astype('>u2').tobytes() for y in range(H)], W, H, 16, 2)
raw_png('rgba16.png', [w16[y].astype('>u2').tobytes() for y in range(H)], W, H, 16, 6)
raw_png('la16.png', [w16[y, :, 2:4].astype('>u2').tobytes() for y in range(H)], W, H, 16, 4)
raw_png('rgb16trns.png', [w16[y, :, :3].astype('>u2').tobytes() for y in range(H)], W, H, 16, 2,
        extra=chunk(b'tRNS', w16[3, 5, :3].astype('>u2').tobytes()))
subprocess.run(['/usr/bin/convert', d + '/rgba16.png', '-interlace', 'PNG', d + '/rgba16i.png'], check=True)
out.append('rgba16i.png')

# The matrix: each row kind at several widths, row y filtered with filter y % 5.
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
def filtered(rows, bpp):
    res, prior = [], bytes(len(rows[0]))
    for y, r in enumerate(rows):
        t = y % 5; f = bytearray([t])
        for i, v in enumerate(r):
            a = r[i - bpp] if i >= bpp else 0; b = prior[i]; c = prior[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[t]
            f.append((v - pred) & 255)
        res.append(bytes(f)); prior = r
    return b''.join(res)
rnd = random.Random(5)
kinds = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 4), (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
for ctype, depth in kinds:
    ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, ch * depth // 8)
    for width in (1, 5, 16, 33):
        height = 11
        rows = []
        for y in range(height):
            if depth < 8:
                rows.append(pack([rnd.randrange(1 << depth) for _ in range(width)], depth))
            else:
                # Smooth with noise, so that every predictor is exercised.
                rows.append(bytes((40 * y + 3 * i + rnd.randrange(12)) % 256 for i in range(width * ch * depth // 8)))
        extra = b''
        if ctype == 3:
            extra = chunk(b'PLTE', bytes(rnd.randrange(256) for _ in range(3 * (1 << min(depth, 8)))))
        name = 'f%d_%d_w%d.png' % (ctype, depth, width)
        png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, ctype, 0, 0, 0))
        png += extra + chunk(b'IDAT', zlib.compress(filtered(rows, bpp), 9)) + chunk(b'IEND', b'')
        open(d + '/' + name, 'wb').write(png); out.append(name)
print(' '.join(out))
)PY";

// The made files and Pillow's decoding of them. The names are bare file names, while ref is keyed
// by full path, so a lookup goes through Ref.
struct TFixtures {
    fs::path dir;
    std::vector<std::string> names;
    std::map<std::string, TOracleImage> ref;
};

// The files are made on the first call and shared by the tests of this process, which is why the
// result is const. If the script yields no names the list is simply empty, and the first reading
// test reports that by its count.
const TFixtures& Fixtures()
{
    static TFixtures f = [] {
        TFixtures t;
        t.dir = fs::path(Dir()) / "fixtures";
        fs::create_directories(t.dir);
        // The script prints the names on one line with spaces between them, so a fixture name may
        // not contain white space.
        std::istringstream in(RunPythonScript(kMakeFixtures, {t.dir.string()}));
        std::string n;
        while (in >> n) t.names.push_back(n);
        std::vector<std::string> files;
        for (const auto& name : t.names) files.push_back((t.dir / name).string());
        // The script makes this reference without printing its name, so it is added by hand: it
        // must be decoded by Pillow, but it is not a case of its own.
        files.push_back((t.dir / "ref_gray16.png").string());
        t.ref = PillowDecode(files);
        return t;
    }();
    return f;
}

// The key into TFixtures::ref for a fixture. For gray16.png it leads to the 8-bit file of the high
// bytes, which is what a read into rs24RGB should show.
std::string Ref(const std::string& name)
{
    const auto& f = Fixtures();
    return ((f.dir / (name == "gray16.png" ? "ref_gray16.png" : name))).string();
}

// Matrix files are called like f0_16_w33.png, an f and then a digit. They come in other sizes than
// 37 by 23, so checks of the named fixtures' width don't apply to them.
bool IsMatrix(const std::string& name)
{
    return name[0] == 'f' && name[1] >= '0' && name[1] <= '9';
}

// Returns an empty list when there is no corpus directory, which the caller turns into a skip
// after its other checks. The extension is compared exactly, so files ending in .PNG are passed
// over, and the order is whatever the directory walk gives.
std::vector<std::string> CorpusPNGs()
{
    std::vector<std::string> out;
    const std::string root = CorpusPath("");
    if (root.empty() || !fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".png") out.push_back(e.path().string());
    return out;
}

// A PNG of chunks given as (type, data) pairs after the signature.
std::vector<uint8_t> BuildPNG(const std::vector<TChunk>& chunks)
{
    // The chunks are written in the order given, with lengths and correct CRCs but no check of
    // their order or content. A test can therefore build a file that is wrong in one chosen way
    // and know that the CRC isn't what stops the reader.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const TChunk& c : chunks) {
        const uint32_t n = uint32_t(c.data.size());
        const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out.insert(out.end(), len, len + 4);
        // Marked after the length, because a PNG CRC covers the type and the data but not the
        // length field.
        const size_t start = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
        const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        out.insert(out.end(), tail, tail + 4);
    }
    return out;
}

// A gradient with noise, like a photograph, in rs24RGB.
TRSBitmap Photo(int32_t w, int32_t h)
{
    // The seed is fixed, so two calls with the same size give the same picture and the compressed
    // sizes don't vary between runs.
    TRSBitmap b(w, h, rs24RGB);
    uint32_t seed = 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = b.ScanLine(y);
        // x counts bytes, not pixels, so x / 3 is the column and each channel draws its own noise.
        for (int32_t x = 0; x < 3 * w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The three terms reach at most 199, 39 and 8, together 246, so the gradient doesn't
            // wrap around in the byte.
            r[x] = uint8_t((x / 3) * 200 / w + y * 40 / h + (seed >> 16) % 9);
        }
    }
    return b;
}

} // namespace

// ================================================================ reading

// Every colour type, depth and interlace decodes to the reference pixels, alpha included.
TEST(PNGRead, EveryColourTypeAndDepthMatchesPillow)
{
    const auto& f = Fixtures();
    // The matrix alone gives 14 row kinds at 4 widths, 56 files, so 60 shows that named fixtures
    // were made too. Without this check an empty list would let the loop below pass with nothing
    // tested.
    ASSERT_GE(f.names.size(), 60u) << "fixtures were not made";
    for (const auto& name : f.names) {
        SCOPED_TRACE(name);
        const auto& ref = f.ref.at(Ref(name));
        ASSERT_TRUE(ref.ok);
        TLoad r;
        LoadFile((f.dir / name).string(), r);
        ASSERT_FALSE(r.aborted);
        // Pillow clips 16-bit gray and ignores the transparent colour of
        // 1-bit gray and 16-bit colour; libpng is the reference for those.
        const bool pillowDiffers = name == "gray1trns.png" || name == "rgb16trns.png" || name.rfind("f0_16_", 0) == 0;
        if (!pillowDiffers) {
            EXPECT_EQ(CompareToOracle(r.bitmap, ref, true), "");
        }
        if (IsMatrix(name)) continue;
        EXPECT_EQ(r.params.Width(), 37);
        // The interlaced fixtures are the ones whose names end in i.png. The length test comes
        // first because size() - 5 would wrap around for a shorter name.
        EXPECT_EQ(r.params.PNG_Interlaced, name.size() > 5 && name.compare(name.size() - 5, 5, "i.png") == 0);
    }
}

// libpng's pixels for every file of the matrix and of the corpus, in the
// pixel formats kept natively (16 bits exact) and in rs24RGB.
TEST(PNGRead, PixelsEqualLibpngForTheMatrixAndTheCorpus)
{
    std::vector<std::string> files;
    for (const auto& name : Fixtures().names) files.push_back((Fixtures().dir / name).string());
    const std::vector<std::string> corpus = CorpusPNGs();
    files.insert(files.end(), corpus.begin(), corpus.end());
    for (const std::string& file : files) {
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        const TLibpng ref = LibpngDecode(bytes);
        // Files that libpng can't read have no place in the corpus: one of them ends the test
        // here, with its path.
        ASSERT_TRUE(ref.ok) << file;
        // One decoding by libpng serves both reads. CompareToLibpng picks 16-bit or high-byte
        // comparison from the pixel format that each read produced.
        for (bool native : {true, false}) {
            SCOPED_TRACE(file + (native ? " native" : ""));
            TLoad r;
            LoadBytes(bytes, r, native);
            ASSERT_FALSE(r.aborted);
            EXPECT_EQ(CompareToLibpng(r.bitmap, ref), "");
            EXPECT_EQ(r.endPosition, int64_t(bytes.size())); // right after IEND
        }
    }
    // The skip comes after the loop, so the fixtures are compared even without a corpus, and
    // failures recorded by then still fail the test.
    if (corpus.empty()) GTEST_SKIP() << "corpus not found; the matrix was checked";
}

// The pixel formats chosen, natively and not, and what the parameters say.
TEST(PNGRead, PixelFormats)
{
    const auto& f = Fixtures();
    struct Case {
        const char* name;
        bool native;
        TRSPixelFormat format;
        bool alpha;
        int32_t bps;
        int32_t spp; // a tRNS chunk counts as an alpha sample
    };
    // Bits per sample describe the colours and not the indices: pal1trns.png and pal4.png pack 1
    // and 4 bits a pixel, but their palette entries have 8 bits a channel, so 8 is expected. A row
    // here also fixes the alpha plane, which must exist exactly when the file has alpha or tRNS.
    const Case cases[] = {
        {"pal8trns.png", true, rs8p, true, 8, 2},
        {"pal8trns.png", false, rs24RGB, true, 8, 2},
        {"pal8.png", true, rs8p, false, 8, 1},
        {"rgb16.png", false, rs24RGB, false, 16, 3},
        {"rgb16.png", true, rsRGB48, false, 16, 3},
        {"rgba16.png", true, rsRGB48, true, 16, 4},
        {"rgb16trns.png", true, rsRGB48, true, 16, 4},
        {"gray1.png", false, rs1g, false, 1, 1},
        {"gray1trns.png", false, rs1g, true, 1, 2},
        {"gray1i.png", false, rs1g, false, 1, 1},
        {"gray8.png", true, rs8g, false, 8, 1},
        {"gray8trns.png", true, rs8g, true, 8, 2},
        {"gray16.png", true, rs16g, false, 16, 1},
        {"gray16.png", false, rs24RGB, false, 16, 1},
        {"la16.png", true, rs16g, true, 16, 2},
        {"la8.png", false, rs24RGB, true, 8, 2},
        {"rgba8i.png", false, rs24RGB, true, 8, 4},
        {"pal1trns.png", false, rs24RGB, true, 8, 2},
        {"pal4.png", true, rs24RGB, false, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.native ? " native" : ""));
        TLoad r;
        LoadFile((f.dir / c.name).string(), r, c.native);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.ExistingAlphaChannel() != nullptr, c.alpha);
        EXPECT_EQ(r.params.BitsPerSample, c.bps);
        EXPECT_EQ(r.params.SamplesPerPixel, c.spp);
        if (c.native && c.format == rs8p) {
            // The palette was quantized to 200 colours, and the count must be that and not the 256
            // entries an 8-bit index could reach.
            EXPECT_EQ(r.params.ColorMapCount(), 200);
        }
        // A parameters-only read says the same, transparency included.
        TLoad h;
        LoadBytes(ReadFileBytes((f.dir / c.name).string()), h, c.native, true);
        ASSERT_FALSE(h.aborted);
        // Nothing may be decoded in this mode, so the sample counts have to come from the chunks
        // alone.
        EXPECT_TRUE(h.bitmap.IsEmpty());
        EXPECT_EQ(h.params.SamplesPerPixel, c.spp);
        EXPECT_EQ(h.params.BitsPerSample, c.bps);
    }
    // Natively kept 16-bit gray holds every bit; the palette's alpha comes from tRNS (255 beyond it).
    TLoad g;
    // The expected value repeats the formula the script used for this file, at every fifth row and
    // third column. The file stores the samples big-endian, so a missing byte swap would show at
    // once.
    LoadFile((f.dir / "gray16.png").string(), g, true);
    for (int32_t y = 0; y < 23; y += 5)
        for (int32_t x = 0; x < 37; x += 3) EXPECT_EQ(g.bitmap.PixelsWord(x, y), (x * 1777 + y * 2333) % 65536);
    // Text chunks before and after the image data, Latin-1 and UTF-8 alike.
    EXPECT_EQ(g.params.PNG_TextKeys, (std::vector<std::string>{"Before", "After", "Late"}));
    // The text after the image data ends in the Latin-1 byte F6 and must arrive as the UTF-8 pair
    // C3 B6. The iTXt value is UTF-8 in the file already and must not be converted a second time.
    EXPECT_EQ(g.params.PNG_TextValues, (std::vector<std::string>{"one", "tw\xc3\xb6", "caf\xc3\xa9"}));
    TLoad p;
    LoadFile((f.dir / "pal8trns.png").string(), p, true);
    for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            const int idx = p.bitmap.PixelsByte(x, y);
            // The script wrote 120 tRNS entries, entry i holding i * 37 % 256. Index 10 thus has
            // alpha 370 % 256 = 114, while index 120 and those after it have no entry and are
            // opaque.
            ASSERT_EQ(p.bitmap.ExistingAlphaChannel()->PixelsByte(x, y), idx < 120 ? (idx * 37) % 256 : 255);
        }
}

// Image data in any chunking reads alike; a damaged or unfinished stream
// aborts the load, data past its end and damage after the image data leave
// the picture loaded, as in libpng.
TEST(PNGRead, ImageDataChunksAndDamage)
{
    const std::vector<uint8_t> good = ReadFileBytes((Fixtures().dir / "rgba8.png").string());
    const std::vector<TChunk> chunks = Chunks(good);
    std::vector<TChunk> head, tail;
    for (const TChunk& c : chunks) {
        // The image data is left out and IEND kept apart, so new IDAT chunks can be put between
        // the two halves. All other chunks go to the head in their old order.
        if (c.type == "IDAT") continue;
        (c.type == "IEND" ? tail : head).push_back(c);
    }
    const std::vector<uint8_t> z = ImageData(good);
    // The cases below cut the stream at 50, at 60 and 30 bytes before its end, and change byte 10
    // of the part after 60. More than 70 bytes keep all these positions inside it.
    ASSERT_GT(z.size(), 70u);
    // Rebuilds the whole file around the given pieces of image data. BuildPNG computes fresh CRCs,
    // so whatever is wrong with a piece must be found in the zlib stream or the rows.
    auto with = [&](const std::vector<std::vector<uint8_t>>& idats) {
        std::vector<TChunk> all = head;
        for (const auto& d : idats) all.push_back({"IDAT", d});
        all.insert(all.end(), tail.begin(), tail.end());
        return BuildPNG(all);
    };
    std::vector<std::vector<uint8_t>> bytewise, withEmpty;
    for (uint8_t b : z) bytewise.push_back({b});
    withEmpty = {
        {}, std::vector<uint8_t>(z.begin(), z.begin() + 50), {}, std::vector<uint8_t>(z.begin() + 50, z.end())};
    // The stream is cut by 30 bytes, which removes the four of the check value and 26 of the
    // compressed data as well. The bytes for badFilter are the inflated rows, to be changed and
    // compressed again.
    std::vector<uint8_t> badAdler = z, extra = z, badFilter = Inflate(z), shortStream(z.begin(), z.end() - 30);
    // A zlib stream ends with its four-byte Adler-32, so this changes the check value and leaves
    // the compressed rows as they were.
    badAdler[z.size() - 1] = uint8_t(badAdler[z.size() - 1] ^ 0x5A);
    extra.insert(extra.end(), 40, 0x11);
    // The first inflated byte is the filter type of the first row, and PNG knows types 0 to 4.
    // Because the rows are compressed anew, the stream itself is valid and the filter is the one
    // thing wrong.
    badFilter[0] = 9;
    struct Case {
        const char* what;
        std::vector<uint8_t> png;
        bool loads;
    };
    std::vector<Case> cases = {
        {"one byte per chunk", with(bytewise), true},
        {"empty chunks between", with(withEmpty), true},
        {"one chunk", with({z}), true},
        {"wrong check value", with({badAdler}), false},
        {"no check value", with({std::vector<uint8_t>(z.begin(), z.end() - 4)}), false},
        {"data after the stream", with({extra}), true},
        {"no IEND", BuildPNG(std::vector<TChunk>(chunks.begin(), chunks.end() - 1)), true},
        {"filter type 9", with({RSZlibCompress(badFilter.data(), badFilter.size(), 6)}), false},
        {"stream cut short", with({shortStream}), false},
        {"no image data", BuildPNG({head[0], tail[0]}), false},
    };
    // A damaged CRC in a later chunk of image data.
    std::vector<uint8_t> badCrc =
        with({std::vector<uint8_t>(z.begin(), z.begin() + 60), std::vector<uint8_t>(z.begin() + 60, z.end())});
    // Counted from the end: 12 bytes of IEND, 4 of the second IDAT's CRC, then its z.size() - 60
    // data bytes. This is the index of the first of those data bytes, and it holds because the
    // tail is IEND alone.
    const size_t second = badCrc.size() - 12 - 4 - (z.size() - 60);
    // One data bit is flipped and the stored CRC left alone. The first IDAT is intact, so the
    // reader meets the damage after decoding has begun.
    badCrc[second + 10] ^= 0x40;
    cases.push_back({"damaged second chunk", badCrc, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLoad r;
        LoadBytes(c.png, r);
        EXPECT_EQ(!r.aborted, c.loads);
        const TLibpng ref = LibpngDecode(c.png);
        // libpng must agree with the table too. This shows that the loads column describes
        // libpng's own behaviour and not just what our reader happens to do.
        EXPECT_EQ(ref.ok, c.loads);
        if (c.loads && ref.ok) {
            EXPECT_EQ(CompareToLibpng(r.bitmap, ref), "");
        }
    }
}

// Two pictures one after the other in a stream: each read ends right after its IEND.
TEST(PNGRead, ReadEndsRightAfterTheFile)
{
    const std::vector<uint8_t> a = ReadFileBytes((Fixtures().dir / "gray16.png").string()); // text after the data
    const std::vector<uint8_t> b = ReadFileBytes((Fixtures().dir / "pal8.png").string());
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    TRSReadOnlyMemoryStream s(both.data(), int64_t(both.size()));
    // Both reads use the same stream, and nothing seeks between them. If the first read had
    // buffered past its IEND without going back, the second would start in the middle of a file
    // and fail.
    for (const auto* expect : {&a, &b}) {
        TRSBitmap bitmap;
        TIOParams params;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        PNGRead(s, bitmap, params, request);
        ASSERT_FALSE(progress.Aborted());
        EXPECT_EQ(CompareToLibpng(bitmap, LibpngDecode(*expect)), "");
    }
    EXPECT_EQ(s.Position(), int64_t(both.size()));
}

// Truncated and corrupt files end with Aborting; damage after the image data
// leaves the picture loaded.
TEST(PNGRead, LibpngErrorsAbortTheLoad)
{
    const auto bytes = ReadFileBytes((Fixtures().dir / "rgba16.png").string());
    ASSERT_GT(bytes.size(), 200u);
    {
        TLoad r;
        // Half of the file still holds the signature and header, so the read gets as far as the
        // image data before the input ends.
        LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)), r);
        EXPECT_TRUE(r.aborted);
    }
    {
        auto bad = bytes;
        bad[bytes.size() / 2] ^= 0x55; // CRC of the image data no longer matches
        TLoad r;
        LoadBytes(bad, r);
        EXPECT_TRUE(r.aborted);
    }
    {
        auto bad = bytes;
        // The P of the signature becomes a Q, so the file is refused before any chunk is looked
        // at.
        bad[1] = 'Q';
        TLoad r;
        LoadBytes(bad, r);
        EXPECT_TRUE(r.aborted);
    }
    {
        TLoad r; // IEND cut off
        LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end() - 12), r);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), 37);
    }
    {
        // A text chunk after the image data claiming 800 MB: refused without
        // allocating it, and the picture stays loaded.
        std::vector<uint8_t> big(bytes.begin(), bytes.end() - 12);
        // The length field comes first, 0x30000025 or 805306405 bytes, then the type. Just 40
        // bytes follow, so the claim can't be met from the stream.
        const uint8_t head[8] = {0x30, 0x00, 0x00, 0x25, 't', 'E', 'X', 't'};
        big.insert(big.end(), head, head + 8);
        big.insert(big.end(), 40, 'x');
        TLoad r;
        LoadBytes(big, r);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Width(), 37);
    }
    {
        // More pixels than the limit: the header is read, the picture refused.
        TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        TRSBitmap b;
        TIOParams p;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        // The picture has 37 * 23 = 851 pixels and the limit is 850, so this also shows that the
        // count is of pixels and that one too many is enough.
        request.Limits.MaxDecodePixels = 37 * 23 - 1;
        PNGRead(s, b, p, request);
        EXPECT_TRUE(progress.Aborted());
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(p.Width(), 37);
    }
    {
        TLoad r; // a header of absurd size fails without allocating it
        auto big = bytes;
        big[16] = 0x7F;
        big[20] = 0x7F;
        LoadBytes(big, r);
        EXPECT_TRUE(r.aborted);
    }
}

// The colour profile, EXIF and XMP of a file reach the parameters, before or
// after the image data; XMP is not one of the texts.
TEST(PNGRead, ProfileExifAndXmpIntoTheParameters)
{
    const std::string file = Dir() + "/meta_pillow.png";
    const std::string made = RunPythonScript(R"PY(
import sys
from PIL import Image, PngImagePlugin
im = Image.new('RGB', (20, 10), (10, 200, 30))
e = Image.Exif(); e[0x010f] = 'RastrumCam'; e[0x0110] = 'Model X'; e[0x0112] = 6
info = PngImagePlugin.PngInfo()
info.add_itxt('XML:com.adobe.xmp', '<x:xmpmeta><rastrum-test/></x:xmpmeta>')
info.add_text('Title', 'Hello')
from PIL import ImageCms
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
open(sys.argv[2], 'wb').write(icc)
im.save(sys.argv[1], exif=e.tobytes(), pnginfo=info, icc_profile=icc)
print('ok')
)PY",
        {file, Dir() + "/meta_pillow.icc"});
    // The script prints this as its last act, so an error in any step before it, the saving of the
    // profile included, ends the test here.
    ASSERT_EQ(made, "ok\n");
    const std::vector<uint8_t> icc = ReadFileBytes(Dir() + "/meta_pillow.icc");
    TLoad r;
    LoadFile(file, r);
    ASSERT_FALSE(r.aborted);
    ASSERT_TRUE(r.params.HasInputICCProfile());
    EXPECT_EQ(r.params.InputICCProfile().Bytes(), icc);
    // The profile must reach both places, the parameters and the bitmap, byte for byte as the
    // script saved it.
    EXPECT_EQ(r.bitmap.InputICCProfile().Bytes(), icc);
    EXPECT_TRUE(r.params.EXIF_HasEXIFData);
    EXPECT_EQ(r.params.EXIF_Make, "RastrumCam");
    EXPECT_EQ(r.params.EXIF_Model, "Model X");
    EXPECT_EQ(r.params.EXIF_Orientation(), 6);
    EXPECT_EQ(r.params.XMP_Info(), "<x:xmpmeta><rastrum-test/></x:xmpmeta>");
    EXPECT_EQ(r.params.PNG_TextKeys, (std::vector<std::string>{"Title"}));
    // The same EXIF after the image data (where an eXIf chunk may also stand).
    std::vector<TChunk> chunks = Chunks(ReadFileBytes(file)), moved;
    // The eXIf chunk is held back when it is met and put in just before IEND. Pillow writes it
    // earlier in the file, so it has been found by the time IEND comes.
    TChunk exif;
    for (const TChunk& c : chunks) {
        if (c.type == "eXIf")
            exif = c;
        else if (c.type == "IEND")
            moved.push_back(exif), moved.push_back(c);
        else
            moved.push_back(c);
    }
    // If the file had no eXIf chunk, an empty one would have been put before IEND. This stops the
    // test before that file is read.
    ASSERT_EQ(exif.type, "eXIf");
    TLoad late;
    LoadBytes(BuildPNG(moved), late);
    ASSERT_FALSE(late.aborted);
    EXPECT_EQ(late.params.EXIF_Orientation(), 6);
    EXPECT_EQ(late.params.EXIF_Model, "Model X");
}

// ================================================================ writing

// What we write decodes in Pillow to our pixels, for every row kind.
TEST(PNGWrite, PillowReadsOurPixels)
{
    const fs::path dir = fs::path(Dir()) / "written";
    fs::create_directories(dir);
    // With colors 0 the picture is a gradient; otherwise it has at most that many colours. The
    // factor 37 is odd, so k * 37 differs in the low byte for any two k below 256, and different k
    // stay different colours.
    auto picture = [](TRSPixelFormat f, int colors) {
        TRSBitmap b(41, 19, rs24RGB);
        for (int32_t y = 0; y < 19; ++y)
            for (int32_t x = 0; x < 41; ++x) {
                const int k = colors ? (x / 3 + y * 5) % colors : x * 6 + y;
                b.SetPixels(x, y, TRGB{uint8_t(k * 37), uint8_t(k * 11 + (colors ? 0 : y)), uint8_t(255 - k * 3)});
            }
        if (f != rs24RGB) {
            EXPECT_TRUE(b.ConvertTo(f));
        }
        return b;
    };
    // Takes a copy and returns it with an alpha plane whose values run over the whole byte range,
    // so both sides of the palette threshold occur.
    auto withAlpha = [](TRSBitmap b) {
        TRSBitmap* a = b.AlphaChannel();
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.Width(); ++x) a->SetPixelsByte(x, y, uint8_t((x * 29 + y * 7) % 256));
        a->SetFull(false);
        return b;
    };
    struct Case {
        std::string name;
        TRSBitmap bitmap;
        // What the writer is asked for, which need not match the bitmap: the sources of one format
        // written as another test just that.
        int32_t bps, spp;
        bool interlaced;
        bool paletteAlpha; // expected alpha: 0 below 225, else 255
    };
    std::vector<Case> cases;
    cases.push_back({"rgb", picture(rs24RGB, 0), 8, 3, false, false});
    // Three samples a pixel are asked for, yet the bitmap has an alpha plane, and the comparison
    // below expects that alpha in the file.
    cases.push_back({"rgba", withAlpha(picture(rs24RGB, 0)), 8, 3, false, false});
    cases.push_back({"rgba_i", withAlpha(picture(rs24RGB, 0)), 8, 3, true, false});
    cases.push_back({"pal", picture(rs24RGB, 100), 8, 1, false, false});
    cases.push_back({"pal_i", picture(rs24RGB, 100), 8, 1, true, false});
    cases.push_back({"pal_alpha", withAlpha(picture(rs24RGB, 100)), 8, 1, false, true});
    cases.push_back({"gray8", picture(rs8g, 0), 8, 1, false, false});
    cases.push_back({"gray8_alpha", withAlpha(picture(rs8g, 0)), 8, 1, false, true});
    cases.push_back({"gray16", picture(rs16g, 0), 16, 1, false, false});
    cases.push_back({"gray1", picture(rs1g, 0), 1, 1, false, false});
    // Sources whose rows are not rs24RGB on the colour path: written converted, never read past a row.
    cases.push_back({"from_gray_rgb", picture(rs8g, 0), 8, 3, false, false});
    cases.push_back({"from_1bit_rgb", picture(rs1g, 0), 1, 3, false, false});
    cases.push_back({"from_rgb48", picture(rsRGB48, 0), 8, 3, false, false});
    cases.push_back({"from_cmyk", picture(rsCMYK, 0), 8, 3, false, false});
    cases.push_back({"from_8p", picture(rs8p, 60), 8, 3, false, false});
    cases.push_back({"pal_from_8p", picture(rs8p, 60), 8, 1, false, false});
    cases.push_back({"pal_alpha_from_8p", withAlpha(picture(rs8p, 60)), 8, 1, false, true});
    // Two colours at one bit keep their colours (a two-entry palette), whatever the samples per pixel.
    cases.push_back({"two_colors_1bit", picture(rs24RGB, 2), 1, 1, false, false});
    cases.push_back({"two_colors_1bit_rgb", picture(rs24RGB, 2), 1, 3, true, false});
    std::vector<std::string> files;
    for (auto& c : cases) {
        TIOParams p;
        p.BitsPerSample = c.bps;
        p.SamplesPerPixel = c.spp;
        p.PNG_Interlaced = c.interlaced;
        p.PNG_Filter = 5;
        // Starts as true, so the assertion also proves that the flag was set by the save.
        bool aborted = true;
        const auto bytes = Save(c.bitmap, p, &aborted);
        ASSERT_FALSE(aborted) << c.name;
        files.push_back((dir / (c.name + ".png")).string());
        WriteFileBytes(files.back(), bytes);
        EXPECT_TRUE(PngcheckAccepts(files.back())) << c.name;
    }
    // The files are written first and decoded here in one go. The second argument is a Python
    // expression evaluated for each image, and its text comes back in info: 1 for an interlaced
    // file, 0 otherwise.
    const auto ref = PillowDecode(files, "im.info.get('interlace', 0)");
    for (size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto& o = ref.at(files[i]);
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.info == "1", c.interlaced);
        // The expected picture is worked out on a copy, so the bitmap that was saved stays as it
        // was.
        TRSBitmap expect(c.bitmap);
        if (c.paletteAlpha) {
            TRSBitmap* a = expect.ExistingAlphaChannel();
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x) {
                    // A palette file gets one transparent entry, so the plane's levels fall to
                    // two. Alpha 224 is expected as 0 and alpha 225 as 255.
                    const bool opaque = a->PixelsByte(x, y) >= 225;
                    a->SetPixelsByte(x, y, opaque ? 255 : 0);
                }
            // Transparent pixels carry the background colour (black).
            if (expect.PixelFormat() == rs8p) {
                // Opaque pixels of index 0 (which becomes the transparent entry) take the nearest other colour.
                const TRGB c0 = expect.Palette()[0];
                int best = 1, bestD = INT32_MAX;
                for (int k = 1; k < 256; ++k) {
                    const TRGB e = expect.Palette()[size_t(k)];
                    const int dd =
                        (e.r - c0.r) * (e.r - c0.r) + (e.g - c0.g) * (e.g - c0.g) + (e.b - c0.b) * (e.b - c0.b);
                    // The strict comparison keeps the lowest index when two entries are equally
                    // near. The writer must settle ties to the same colour, or the pixels differ
                    // here.
                    if (dd < bestD) {
                        bestD = dd;
                        best = k;
                    }
                }
                for (int32_t y = 0; y < expect.Height(); ++y)
                    for (int32_t x = 0; x < expect.Width(); ++x)
                        if (expect.PixelsByte(x, y) == 0) expect.SetPixelsByte(x, y, uint8_t(best));
            }
            if (expect.PixelFormat() != rs24RGB) expect.ConvertTo(rs24RGB);
            // Black is put under the transparent pixels of both pictures, Pillow's here and ours
            // below. What remains to compare is alpha everywhere and colour where a pixel is
            // opaque.
            TOracleImage masked = o;
            for (size_t k = 0; k < masked.rgba.size(); k += 4)
                if (masked.rgba[k + 3] == 0) masked.rgba[k] = masked.rgba[k + 1] = masked.rgba[k + 2] = 0;
            for (int32_t y = 0; y < expect.Height(); ++y)
                for (int32_t x = 0; x < expect.Width(); ++x)
                    if (a->PixelsByte(x, y) == 0) expect.SetPixels(x, y, TRGB{});
            EXPECT_EQ(CompareToOracle(expect, masked, true), "");
            continue;
        }
        if (c.name == "gray16") {
            // Pillow clips 16-bit gray when converting; libpng reads every bit.
            EXPECT_EQ(CompareToLibpng(expect, LibpngDecode(ReadFileBytes(files[i]))), "");
            continue;
        }
        if (c.bps == 1 && expect.PixelFormat() != rs1g && c.name.rfind("two_colors", 0) != 0) expect.ConvertTo(rs1g);
        EXPECT_EQ(CompareToOracle(expect, o, true), "");
    }
}

// Large pictures are deflated in pieces on several threads; the file opens in
// libpng, Pillow, ImageMagick and pngcheck with the source's pixels, and its image
// data inflates to the same filtered rows as one thread writes. One thread
// writes exactly the single-stream form.
TEST(PNGWrite, ThreadsWriteOneValidStream)
{
    TRSBitmap photo = Photo(701, 203);
    TRSBitmap alpha = Photo(701, 203);
    {
        TRSBitmap* a = alpha.AlphaChannel();
        for (int32_t y = 0; y < 203; ++y)
            for (int32_t x = 0; x < 701; ++x) a->SetPixelsByte(x, y, uint8_t(x + y));
        a->SetFull(false);
    }
    TRSBitmap deep(photo);
    ASSERT_TRUE(deep.ConvertTo(rsRGB48));
    // Widening from 8 bits leaves the low bytes without detail of their own. These values differ
    // from the high bytes, so a writer that swapped or dropped a byte of red would be caught.
    for (int32_t y = 0; y < 203; ++y)
        for (int32_t x = 0; x < 701; ++x) deep.ScanLine(y)[6 * x] = uint8_t(x * 7 + y); // low bytes of red
    TRSBitmap gray16(photo);
    ASSERT_TRUE(gray16.ConvertTo(rs16g));
    TRSBitmap bilevel(photo);
    ASSERT_TRUE(bilevel.ConvertTo(rs1g));
    struct Case {
        const char* name;
        TRSBitmap* bitmap;
        int32_t bps, spp;
        uint8_t filter;
        int32_t level;
    };
    // Bits per sample, samples per pixel, filter setting and compression level. The levels run
    // from 0, which stores the rows uncompressed, up to 9.
    const Case cases[] = {
        {"rgb all filters", &photo, 8, 3, 5, 6},
        {"rgb no filter", &photo, 8, 3, 0, 5},
        {"rgb paeth, level 1", &photo, 8, 3, 2, 1},
        {"rgba", &alpha, 8, 4, 5, 6},
        {"rgb 16", &deep, 16, 3, 5, 6},
        {"gray 16", &gray16, 16, 1, 4, 9},
        {"bilevel stored", &bilevel, 1, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParams p;
        p.BitsPerSample = c.bps;
        p.SamplesPerPixel = c.spp;
        p.PNG_Filter = c.filter;
        p.PNG_Compression = c.level;
        TSaved one, many;
        {
            // The threshold is 0 in both runs, so the picture's size doesn't keep the second one
            // from using threads. Each object lives in its own block, so the first settings are
            // undone before the others are set.
            TThreads t(1, 0);
            one = Save(*c.bitmap, p);
        }
        {
            TThreads t(4, 0);
            many = Save(*c.bitmap, p);
        }
        ASSERT_FALSE(one.aborted);
        ASSERT_FALSE(many.aborted);
        const std::vector<uint8_t> zOne = ImageData(one.bytes), zMany = ImageData(many.bytes);
        const std::vector<uint8_t> rows = Inflate(zOne);
        ASSERT_FALSE(rows.empty());
        // The single-thread stream must equal, byte for byte, what the plain compressor makes of
        // the same rows at the same level. The last argument follows whether a filter is in use,
        // so the writer has to tell the compressor the same.
        EXPECT_EQ(zOne, RSZlibCompress(rows.data(), rows.size(), c.level, c.filter != 0));
        // The compressed bytes may differ between the runs, but the rows inside, filter choices
        // included, must be identical.
        EXPECT_EQ(Inflate(zMany), rows);
        // The RGB picture gives (2103 + 1) * 203 = 427112 bytes of rows, above the 262144 asked
        // for here; the bilevel one gives 89 * 203 = 18067 and is exempt. With one processor, or
        // when their number is unknown and reported as 0, the streams are not required to differ.
        if (rows.size() > (size_t(256) << 10) && std::thread::hardware_concurrency() > 1) {
            EXPECT_NE(zOne, zMany); // pieces, not the single stream
        }
        const std::string file = Dir() + "/threads.png";
        WriteFileBytes(file, many.bytes);
        EXPECT_TRUE(PngcheckAccepts(file));
        EXPECT_EQ(CompareToLibpng(*c.bitmap, LibpngDecode(many.bytes)), "");
        // The two other decoders are asked for the 8-bit pictures. The 16-bit and bilevel ones are
        // covered by libpng above, which compares full samples.
        if (c.bps == 8) {
            EXPECT_EQ(CompareToOracle(*c.bitmap, MagickDecode(file), c.spp == 4), "");
            EXPECT_EQ(CompareToOracle(*c.bitmap, PillowDecodeOne(file), c.spp == 4), "");
        }
    }
}

// A picture kept in a file is deflated as it is read, one stream on one thread.
TEST(PNGWrite, FileBackedPictureIsStreamed)
{
    TRSBitmap photo = Photo(701, 203);
    TRSBitmap kept(photo);
    // The picture needs 701 * 203 * 3 = 426909 bytes, far above this limit. The location is read
    // back below, because the test would prove nothing if the pixels had stayed in memory.
    kept.SetMemoryLimit(4096); // larger pictures go to a file
    ASSERT_TRUE(kept.SetLocation(rsFile));
    ASSERT_EQ(kept.Location(), rsFile);
    TIOParams p;
    p.PNG_Filter = 5;
    // Four threads are allowed here on purpose. A single stream in spite of that shows that the
    // file location decides, and not the settings.
    TThreads t(4, 0);
    TSaved s = Save(kept, p);
    ASSERT_FALSE(s.aborted);
    const std::vector<uint8_t> z = ImageData(s.bytes), rows = Inflate(z);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(z, RSZlibCompress(rows.data(), rows.size(), p.PNG_Compression, true));
    // Compared with the picture still in memory, so an error in moving the pixels to the file
    // would show as well.
    EXPECT_EQ(CompareToLibpng(photo, LibpngDecode(s.bytes)), "");
}

// The filters chosen for each row are libpng's, and the file is as small as libpng's.
TEST(PNGWrite, FilterChoiceAndSizeMatchLibpng)
{
    TRSBitmap photo = Photo(500, 120);
    TIOParams p;
    p.PNG_Filter = 5;
    p.PNG_Compression = 6;
    p.SetDpiX(0);
    p.SetDpiY(0);
    TSaved ours;
    {
        // One thread, since libpng writes a single stream as well and the sizes compared below
        // should come from the same form.
        TThreads t(1, 0);
        ours = Save(photo, p);
    }
    ASSERT_FALSE(ours.aborted);
    // libpng itself, with every filter and the same level.
    std::vector<uint8_t> theirs;
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng hands over its output in pieces, and each is appended to the vector passed as the
        // io pointer.
        png_set_write_fn(
            png, &theirs,
            [](png_structp s, png_bytep d, size_t n) {
                auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(s));
                v->insert(v->end(), d, d + n);
            },
            nullptr);
        png_set_IHDR(png, info, 500, 120, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
        // The rows of rs24RGB hold blue first. Without this libpng would store red and blue
        // exchanged, and its filtered bytes could not equal ours.
        png_set_bgr(png);
        png_write_info(png, info);
        for (int32_t y = 0; y < 120; ++y) png_write_row(png, photo.ScanLine(y));
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    }
    const std::vector<uint8_t> a = Inflate(ImageData(ours.bytes)), b = Inflate(ImageData(theirs));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a, b); // the same filter on every row, so the same filtered bytes
    const double ratio = double(ImageData(ours.bytes).size()) / double(ImageData(theirs).size());
    // Our image data may be at most two percent larger than libpng's. The lower bound is there
    // because the rows are the same, so a file more than a tenth smaller would point to a mistake
    // in the comparison.
    EXPECT_LT(ratio, 1.02);
    EXPECT_GT(ratio, 0.9);
}

// 16-bit colour, with and without alpha, is written with 16 bits and read back exactly.
TEST(PNGWrite, SixteenBitColourKeepsEverySample)
{
    TRSBitmap deep(29, 13, rsRGB48);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 29; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                // The factors fill both bytes of a sample and wrap: at x = 28, y = 12, channel 2
                // the sum is 89634, stored as 24098. The low byte goes first, as in every rsRGB48
                // row.
                const uint32_t v = uint32_t(x * 2311 + y * 577 + ch * 9001) % 65536;
                deep.ScanLine(y)[6 * x + 2 * ch] = uint8_t(v);
                deep.ScanLine(y)[6 * x + 2 * ch + 1] = uint8_t(v >> 8);
            }
    // Bit 0 of kind asks for alpha and bit 1 for interlacing, so kind 2 is interlaced without
    // alpha, and the four rounds cover each combination.
    for (int kind = 0; kind < 4; ++kind) {
        const bool alpha = kind & 1, interlaced = kind & 2;
        SCOPED_TRACE(std::string(alpha ? "alpha" : "no alpha") + (interlaced ? ", interlaced" : ""));
        TRSBitmap b(deep);
        if (alpha) {
            for (int32_t y = 0; y < 13; ++y)
                for (int32_t x = 0; x < 29; ++x) b.AlphaChannel()->SetPixelsByte(x, y, uint8_t(x * 9));
            b.AlphaChannel()->SetFull(false);
        }
        TIOParams p;
        p.BitsPerSample = 16;
        p.SamplesPerPixel = alpha ? 4 : 3;
        p.PNG_Interlaced = interlaced;
        TSaved s = Save(b, p);
        ASSERT_FALSE(s.aborted);
        // The header data starts at byte 16, after the signature, the length and the type. Width
        // and height take eight bytes, so the depth is at 24, the colour type at 25 and the
        // interlace method at 28.
        EXPECT_EQ(s.bytes[24], 16); // bit depth in IHDR
        EXPECT_EQ(s.bytes[25], alpha ? 6 : 2);
        EXPECT_EQ(s.bytes[28], interlaced ? 1 : 0);
        EXPECT_EQ(CompareToLibpng(b, LibpngDecode(s.bytes)), "");
        TLoad r;
        LoadBytes(s.bytes, r, true);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.bitmap.PixelFormat(), rsRGB48);
        // Compares the 29 * 6 = 174 bytes that hold pixels, so the result doesn't depend on what
        // may follow them in a row's memory.
        for (int32_t y = 0; y < 13; ++y) ASSERT_EQ(0, std::memcmp(r.bitmap.ScanLine(y), b.ScanLine(y), 29 * 6));
        if (alpha) {
            EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(28, 12), 28 * 9 % 256);
        }
    }
}

// Physical size, text chunks and background reach Pillow and come back.
TEST(PNGWrite, ChunksRoundTrip)
{
    TRSBitmap b(8, 8, TColor(0x0000FF), 255);
    TIOParams p;
    p.SetDpiX(300);
    p.SetDpiY(150);
    // Three keys but two values: texts are paired by position, and the check after loading expects
    // Extra to be gone.
    p.PNG_TextKeys = {"Title", "Author", "Extra"};
    p.PNG_TextValues = {"a", "b \xc3\xa9t\xc3\xa9"}; // a third key without a value is dropped
    p.PNG_Background = TRGB{30, 20, 10};
    p.PNG_Compression = 9;
    bool aborted = true;
    const auto bytes = Save(b, p, &aborted);
    ASSERT_FALSE(aborted);
    const std::string file = Dir() + "/chunks.png";
    WriteFileBytes(file, bytes);
    // (Pillow does not read bKGD; the background is checked by reading it back.)
    const auto ref =
        PillowDecode({file}, "(round(im.info['dpi'][0]), round(im.info['dpi'][1]), sorted(im.text.items()))");
    ASSERT_TRUE(ref.at(file).ok);
    // The info text arrives without spaces, those inside values included, which is why the
    // author's value has lost the one after its b. The texts are sorted by key, so their order in
    // the file doesn't matter here.
    EXPECT_EQ(ref.at(file).info, "(300,150,[('Author','b\xc3\xa9t\xc3\xa9'),('Title','a')])");
    TLoad r;
    LoadBytes(bytes, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.DpiX(), 300);
    EXPECT_EQ(r.params.DpiY(), 150);
    EXPECT_EQ(r.params.PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
    EXPECT_EQ(r.params.PNG_TextValues, (std::vector<std::string>{"a", "b \xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(r.params.PNG_Background, (TRGB{30, 20, 10}));
}

// The colour profile, EXIF and XMP of the parameters are written, and Pillow
// and ImageMagick read them; a profile that is not one is left out with a
// warning, and the picture is still written.
TEST(PNGWrite, ProfileExifAndXmpAreWritten)
{
    TRSBitmap b = Photo(16, 8);
    TIOParams p;
    p.InputICCProfile().Assign(TRSICC::BuiltInSRGB());
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "RastrumCam";
    p.EXIF_Model = "Model X";
    p.SetEXIF_Orientation(6);
    p.SetXMP_Info("<x:xmpmeta><rastrum-test/></x:xmpmeta>");
    // The second key is the one XMP travels under, as happens when texts are carried over from
    // another file. XMP_Info must win, and this text must not become a second XMP chunk.
    p.PNG_TextKeys = {"Title", RSPngXMPKeyword};
    p.PNG_TextValues = {"Hello", "an older copy, not written twice"};
    TSaved s = Save(b, p);
    ASSERT_FALSE(s.aborted);
    EXPECT_TRUE(s.warnings.empty());
    const std::string file = Dir() + "/meta.png";
    WriteFileBytes(file, s.bytes);
    EXPECT_TRUE(PngcheckAccepts(file));
    const std::string seen = RunPythonScript(R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1]); e = im.getexif()
print(e.get(0x010f), e.get(0x0110), e.get(0x0112), len(im.info.get('icc_profile') or b''),
      im.info.get('XML:com.adobe.xmp'), im.info.get('Title'))
)PY",
        {file});
    EXPECT_EQ(seen,
        "RastrumCam Model X 6 " + std::to_string(TRSICC::BuiltInSRGB().Size()) +
            " <x:xmpmeta><rastrum-test/></x:xmpmeta> Hello\n");
    int xmpChunks = 0;
    for (const TChunk& c : Chunks(s.bytes)) xmpChunks += c.type == "iTXt";
    // Counts all iTXt chunks, not just those with the XMP key. One means that the older copy was
    // dropped and also that the plain ASCII title did not go into an iTXt.
    EXPECT_EQ(xmpChunks, 1);
    TLoad r;
    LoadBytes(s.bytes, r);
    EXPECT_EQ(r.params.InputICCProfile().Bytes(), TRSICC::BuiltInSRGB().Bytes());
    EXPECT_EQ(r.params.EXIF_Orientation(), 6);
    EXPECT_EQ(r.params.XMP_Info(), p.XMP_Info());
    // A profile that is not one.
    TIOParams bad;
    // Three bytes are set and the other 197 are zero, so the block has some size but none of a
    // profile's structure.
    const uint8_t junk[200] = {1, 2, 3};
    bad.InputICCProfile().LoadFromBuffer(junk, sizeof junk);
    TSaved t = Save(b, bad);
    ASSERT_FALSE(t.aborted);
    // Exactly one warning, so the same problem isn't reported twice, and the text must name the
    // profile for the user to know what was left out.
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("ICC profile"), std::string::npos) << t.warnings[0];
    for (const TChunk& c : Chunks(t.bytes)) EXPECT_NE(c.type, "iCCP");
    EXPECT_EQ(CompareToLibpng(b, LibpngDecode(t.bytes)), "");
}

// Text keys from a loaded file that libpng would refuse (leading, trailing
// and double spaces, control characters, nothing writable at all) no longer
// fail the save: they are repaired or left out, and the warnings say which.
TEST(PNGWrite, TextKeysLibpngRefusesAreRepairedOrLeftOut)
{
    std::vector<TChunk> chunks = Chunks(ReadFileBytes((Fixtures().dir / "rgb8.png").string()));
    // IHDR must remain the first chunk, so the texts are put after it and the rest of the file
    // follows them.
    std::vector<TChunk> withTexts(chunks.begin(), chunks.begin() + 1);
    // Keys as a file holds them: Latin-1 bytes.
    const std::string control = std::string("ctrl") + '\x07' + "char", latin = "Gr\xf6\xdf" + std::string("e");
    // Spaces at the start, at the end and doubled, a control character, two keys with nothing to
    // keep, a normal key, one of 90 characters and one with Latin-1 letters. The value letters
    // tell afterwards which text ended up under which key.
    const std::pair<std::string, std::string> texts[] = {{" leading", "a"}, {"trailing ", "b"}, {"double  space", "c"},
        {control, "d"}, {"\x01\x02", "e"}, {"   ", "f"}, {"Good", "g"}, {std::string(90, 'k'), "h"}, {latin, "i"}};
    for (const auto& [key, value] : texts) {
        TChunk c{"tEXt", {}};
        c.data.assign(key.begin(), key.end());
        // In a tEXt chunk a zero byte ends the key, and the value runs to the end of the chunk
        // without one.
        c.data.push_back(0);
        c.data.insert(c.data.end(), value.begin(), value.end());
        withTexts.push_back(c);
    }
    withTexts.insert(withTexts.end(), chunks.begin() + 1, chunks.end());
    TLoad r;
    LoadBytes(BuildPNG(withTexts), r);
    ASSERT_FALSE(r.aborted);
    // The reader keeps all nine keys, the unusable ones too. Repair belongs to the save, so a
    // loaded picture's parameters still show what the file held.
    ASSERT_EQ(r.params.PNG_TextKeys.size(), 9u);
    // A key given in UTF-8: Latin-1 letters are kept, others separate words.
    r.params.PNG_TextKeys.push_back("price \xe2\x82\xac sign");
    // Keys and values are matched by index, so this push must accompany the one above.
    r.params.PNG_TextValues.push_back("j");
    TSaved s = Save(r.bitmap, r.params);
    ASSERT_FALSE(s.aborted);
    const std::string file = Dir() + "/keys.png";
    WriteFileBytes(file, s.bytes);
    EXPECT_TRUE(PngcheckAccepts(file));
    EXPECT_EQ(CompareToLibpng(r.bitmap, LibpngDecode(s.bytes)), "");
    // Eight of the ten texts remain. The long key is cut to 79 characters, the most a PNG key may
    // have, and the euro sign, which Latin-1 lacks, leaves a single space between its neighbours.
    EXPECT_EQ(RunPythonScript(
                  "import sys\nfrom PIL import Image\nprint(sorted(Image.open(sys.argv[1]).text.items()))", {file}),
        "[('Good', 'g'), ('Gr\xc3\xb6\xc3\x9f" +
            std::string("e', 'i'), ('ctrl char', 'd'), ('double space', 'c'), ('") + std::string(79, 'k') +
            "', 'h'), ('leading', 'a'), ('price sign', 'j'), ('trailing', 'b')]\n");
    // One warning for each changed or dropped text, in the order of the keys. The normal key and
    // the Latin-1 one are written as they are and give none, so ten texts make eight warnings.
    const std::vector<std::string> expected = {"text key \" leading\" written as \"leading\"",
        "text key \"trailing \" written as \"trailing\"", "text key \"double  space\" written as \"double space\"",
        "text key \"ctrl\\x07char\" written as \"ctrl char\"",
        "text \"\\x01\\x02\" left out: its key has no character a PNG key may hold",
        "text \"   \" left out: its key has no character a PNG key may hold",
        "text key \"" + std::string(90, 'k') + "\" written as \"" + std::string(79, 'k') + "\"",
        "text key \"price \xe2\x82\xac sign\" written as \"price sign\""};
    EXPECT_EQ(s.warnings, expected);
}

// Palette saves with transparency: alpha 224 is transparent, 225 opaque; index 0 is the background.
TEST(PNGWrite, PaletteTransparencyThreshold)
{
    TRSBitmap b(2, 1, rs24RGB);
    b.SetPixels(0, 0, TRGB{0, 0, 200});
    b.SetPixels(1, 0, TRGB{0, 200, 0});
    b.AlphaChannel()->SetPixelsByte(0, 0, 224);
    b.AlphaChannel()->SetPixelsByte(1, 0, 225);
    TIOParams p;
    // One sample a pixel asks for a palette file, where transparency is an entry of the palette
    // and not a plane.
    p.SamplesPerPixel = 1;
    p.PNG_Background = TRGB{1, 2, 3};
    const auto bytes = Save(b, p, nullptr);
    TLoad r;
    LoadBytes(bytes, r, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.PixelFormat(), rs8p);
    // The first pixel's blue is gone: with alpha 224 it moves to index 0, whose colour is the
    // background given above. The second pixel keeps its green, and its alpha 225 comes back as
    // 255.
    EXPECT_EQ(r.bitmap.PixelsByte(0, 0), 0);
    EXPECT_EQ(r.bitmap.Palette()[0], (TRGB{1, 2, 3}));
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(0, 0), 0);
    EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(1, 0), 255);
    EXPECT_EQ(r.bitmap.Pixels(1, 0), (TRGB{0, 200, 0}));
}

// The source's alpha plane is written unless the request says to ignore it.
TEST(PNGWrite, AlphaOfTheSourceUnlessIgnored)
{
    TRSBitmap b(3, 2, TColor(0x3060A0), 255);
    // One pixel is partly transparent and the others opaque, so a writer that looked at the first
    // pixels alone would miss the alpha.
    b.AlphaChannel()->SetPixelsByte(1, 1, 40);
    for (bool ignore : {false, true}) {
        TRSMemoryStream ms;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.IgnoreAlpha = ignore;
        // The parameters keep their defaults, so whether alpha is written follows from the bitmap
        // and the request alone.
        TIOParams p;
        PNGWrite(ms, b, p, request);
        ASSERT_FALSE(progress.Aborted());
        TLoad r;
        LoadBytes(ms.Data(), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.SamplesPerPixel, ignore ? 3 : 4);
        ASSERT_EQ(r.bitmap.ExistingAlphaChannel() == nullptr, ignore);
        if (!ignore) {
            EXPECT_EQ(r.bitmap.ExistingAlphaChannel()->PixelsByte(1, 1), 40);
        }
        EXPECT_EQ(r.bitmap.Pixels(1, 1), b.Pixels(1, 1)); // never blended
    }
}

// A stream that refuses writes ends the save with Aborting, nothing raised,
// on one thread and on many.
TEST(PNGWrite, WriteErrorsAbort)
{
    // Accepts writes until it holds more than 60 bytes and then takes nothing. The write that
    // crosses the mark still goes through whole, so the failure strikes in the middle of a file,
    // after the signature and the 25 bytes of IHDR have fitted.
    struct TFull : TRSMemoryStream {
        int64_t Write(const void* buffer, int64_t count) override
        {
            if (Size() > 60) return 0;
            return TRSMemoryStream::Write(buffer, count);
        }
    };
    // Its rows come to (2100 + 1) * 300 = 630300 bytes, well above the size at which the threads
    // test expects pieces, so the run with four threads can meet the failure on that path too.
    TRSBitmap b = Photo(700, 300);
    for (int32_t threads : {1, 4}) {
        TThreads t(threads, 0);
        TFull s;
        TIOParams p;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.IgnoreAlpha = true;
        EXPECT_NO_THROW(PNGWrite(s, b, p, request));
        EXPECT_TRUE(progress.Aborted()) << threads;
    }
}
