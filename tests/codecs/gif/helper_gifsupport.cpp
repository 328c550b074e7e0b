/*
 * Makes GIF fixtures with outside programs and turns what those programs, and the library under
 * test, read from a GIF into plain vectors that tests can compare. Python and gifbuild sources are
 * held as string constants; results come back as text on standard output, with pixels as hex
 * digits that AppendHex unpacks. The first call to MatrixFiles builds the fixtures and keeps the
 * path list; ToolFrames and GiflibImages take such a list and answer by position. LoadFrame yields
 * the library's own picture, and CompareFrame sets it against one tool frame, leaving out pixels
 * that Covered reports as untouched.
 */
#include "helper_gifsupport.h"

#include "codecs/gif/gif.h"
#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace giftest {

// Build hands this folder to its script as sys.argv[1] and MakeMatrix lists it afterwards, so both
// have to take the path from here.
std::string FixtureDir()
{
    return TestDir("gif");
}

// The source ends in a newline, so a script body can be appended directly. One generator with the
// fixed seed 7 feeds noise and palette, which keeps the files repeatable; a draw added early in a
// script therefore changes the random pixels and colours of what is built after it.
const char* BuilderPython()
{
    // The width test in lzw uses > because a decoder adds each entry one code later than the
    // encoder. With size 2, clear is 4, end is 5 and the first free entry is 6, at 3 bits: after
    // entry 7 is stored nxt is 8 and the width stays 3; after entry 8 nxt is 9 and the next code
    // takes 4 bits. Once nxt reaches 4096 the table stops growing and the width stays at 12.
    return R"PY(
import struct, sys, random
def lzw(indices, size):
    # Greedy LZW that fills the table and then keeps it (no clear after the first).
    clear = 1 << size; end = clear + 1
    out = bytearray(); acc = 0; n = 0
    def emit(code, width):
        nonlocal acc, n
        acc |= code << n; n += width
        while n >= 8:
            out.append(acc & 255); acc >>= 8; n -= 8
    width = size + 1; table = {}; nxt = end + 1
    emit(clear, width)
    prefix = None
    for c in indices:
        if prefix is None:
            prefix = (c,); continue
        s = prefix + (c,)
        if s in table:
            prefix = s; continue
        emit(table[prefix] if len(prefix) > 1 else prefix[0], width)
        if nxt < 4096:
            table[s] = nxt; nxt += 1
            if nxt > (1 << width) and width < 12: width += 1
        prefix = (c,)
    if prefix is not None:
        emit(table[prefix] if len(prefix) > 1 else prefix[0], width)
    emit(end, width)
    if n: out.append(acc & 255)
    return bytes(out)
def blocks(data, size=255):
    r = b''
    for i in range(0, len(data), size): r += bytes([len(data[i:i+size])]) + data[i:i+size]
    return r + b'\0'
def table(colors, bits):
    colors = list(colors) + [(0, 0, 0)] * ((1 << bits) - len(colors))
    return b''.join(bytes(c) for c in colors)
def interlaced(px, w, h):
    rows = [px[r*w:(r+1)*w] for r in range(h)]
    order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    return [v for r in order for v in rows[r]]
def gif(sw, sh, gct=None, gbits=None, bg=0, frames=(), loop=None, comments=(), version=b'GIF89a', trailer=True):
    packed = 0x80 | ((gbits - 1) << 4) | (gbits - 1) if gct is not None else ((gbits or 1) - 1)
    b = version + struct.pack('<HHBBB', sw, sh, packed, bg, 0)
    if gct is not None: b += table(gct, gbits)
    if loop is not None: b += b'\x21\xff\x0bNETSCAPE2.0\x03\x01' + struct.pack('<H', loop) + b'\0'
    for c in comments: b += b'\x21\xfe' + blocks(c)
    for f in frames:
        b += f.get('before', b'')
        if f.get('gce', True):
            flags = (f.get('disposal', 0) << 2) | (1 if f.get('transp') is not None else 0)
            body = struct.pack('<BHB', flags, f.get('delay', 0), f.get('transp') or 0) + f.get('gcepad', b'')
            b += b'\x21\xf9' + bytes([len(body)]) + body + b'\0'
        x, y, w, h = f['rect']
        fl = (0x80 | (f['lbits'] - 1) if f.get('lct') is not None else 0) | (0x40 if f.get('interlace') else 0)
        b += b'\x2c' + struct.pack('<HHHHB', x, y, w, h, fl)
        if f.get('lct') is not None: b += table(f['lct'], f['lbits'])
        px = f['pixels']
        if f.get('interlace'): px = interlaced(px, w, h)
        size = f.get('codesize', max(2, f.get('lbits') or gbits or 2))
        data = f['data'] if 'data' in f else lzw(px, size)
        b += bytes([size]) + blocks(data, f.get('block', 255))
    return b + (b'\x3b' if trailer else b'')
def save(name, data):
    open(sys.argv[1] + '/' + name, 'wb').write(data)
rnd = random.Random(7)
def noise(n, k): return [rnd.randrange(k) for _ in range(n)]
def palette(k): return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(k)]
)PY";
}

// ASSERT_TRUE needs a void function and leaves only this one, so a caller keeps running after a
// failed script unless it checks for the failure itself.
void Build(const std::string& body)
{
    // The builder source has to come first: body calls its gif, save and noise and relies on its
    // imports.
    const TRunResult r = RunPython(std::string(BuilderPython()) + body, {FixtureDir()});
    ASSERT_TRUE(r.Ok()) << r.Out;
}

namespace {

// Pillow-made files: every table size, interlaced and not, an animation with
// local tables, transparency and each disposal method, a 1 x 1 and a
// 65535-wide picture.
const char* const kPillowFixtures = R"PY(
from PIL import Image
d = sys.argv[1]
for bits in range(1, 9):
    k = 1 << bits
    im = Image.new('P', (37, 23))
    im.putpalette([v for c in ([(0, 0, 0), (255, 255, 255)] if bits == 1 else palette(k)) for v in c])
    im.putdata(noise(37 * 23, k))
    im.save(d + '/pil_bits%d.gif' % bits)
    im.save(d + '/pil_bits%d_flat.gif' % bits, interlace=False)
im = Image.new('P', (5, 17)); im.putpalette([255, 0, 0, 0, 0, 255]); im.putdata(noise(85, 2))
im.save(d + '/pil_redblue.gif')
frames = []
for i in range(6):
    im = Image.new('P', (40, 30)); im.putpalette([v for c in palette(16) for v in c])
    px = noise(1200, 16)
    for j in range(300 + 100 * i): px[j] = 3
    im.putdata(px); frames.append(im)
frames[0].save(d + '/pil_anim.gif', save_all=True, append_images=frames[1:], duration=[30, 40, 50, 60, 70, 80],
               loop=0, disposal=[0, 1, 2, 3, 2, 1], transparency=3, optimize=False)
frames[0].save(d + '/pil_anim_opt.gif', save_all=True, append_images=frames[1:], duration=100, loop=2,
               disposal=2, transparency=3)
Image.new('P', (1, 1), 1).save(d + '/pil_1x1.gif')
wide = Image.new('P', (65535, 2)); wide.putpalette([0, 0, 0, 250, 10, 20, 10, 200, 30, 5, 5, 5])
wide.putdata(noise(65535 * 2, 4)); wide.save(d + '/pil_wide.gif')
)PY";

// Exact files: disposals over transparent frames at offsets, restore after
// clear, interlaced pictures of every small height, a full table that is
// never cleared, a graphic control block of five bytes, a large code size,
// sub-blocks of one byte, and local tables of other sizes.
const char* const kExactFixtures = R"PY(
pal = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
save('x_disposals.gif', gif(12, 8, pal, 2, bg=1, frames=[
    dict(rect=(0, 0, 12, 8), pixels=noise(96, 4), disposal=1, transp=0),
    dict(rect=(2, 1, 5, 4), pixels=[2] * 20, disposal=2),
    dict(rect=(6, 3, 4, 4), pixels=noise(16, 4), disposal=3, transp=1),
    dict(rect=(1, 1, 10, 6), pixels=noise(60, 4), disposal=2, transp=2, delay=7),
    dict(rect=(3, 2, 3, 3), pixels=[3] * 9, disposal=3),
    dict(rect=(0, 0, 4, 4), pixels=noise(16, 4), disposal=0, transp=3)], loop=5))
save('x_restore_chain.gif', gif(6, 4, pal, 2, bg=0, frames=[
    dict(rect=(0, 0, 6, 4), pixels=[1] * 24),
    dict(rect=(1, 1, 2, 2), pixels=[2] * 4, disposal=2),
    dict(rect=(0, 0, 3, 3), pixels=[3] * 9, disposal=3),
    dict(rect=(2, 0, 3, 3), pixels=[2] * 9, disposal=3),
    dict(rect=(4, 2, 2, 2), pixels=[3] * 4)]))
for h in range(1, 10):
    save('x_interlace%d.gif' % h, gif(3, h, pal, 2, frames=[dict(rect=(0, 0, 3, h), pixels=noise(3 * h, 4), interlace=True)]))
big = palette(256)
save('x_fulltable.gif', gif(120, 100, big, 8, frames=[dict(rect=(0, 0, 120, 100), pixels=noise(12000, 256))]))
save('x_gce5.gif', gif(4, 2, pal, 2, frames=[dict(rect=(0, 0, 4, 2), pixels=[0, 1, 2, 3, 3, 2, 1, 0], transp=2, gcepad=b'\x55'),
                                             dict(rect=(0, 0, 4, 2), pixels=[1] * 8, delay=3)]))
save('x_codesize8.gif', gif(5, 3, pal, 2, frames=[dict(rect=(0, 0, 5, 3), pixels=noise(15, 4), codesize=8)]))
save('x_tinyblocks.gif', gif(9, 7, pal, 2, frames=[dict(rect=(0, 0, 9, 7), pixels=noise(63, 4), block=1)]))
save('x_locals.gif', gif(8, 8, pal, 2, bg=2, frames=[
    dict(rect=(0, 0, 8, 8), pixels=noise(64, 4)),
    dict(rect=(1, 1, 6, 6), pixels=noise(36, 32), lct=palette(32), lbits=5, transp=4),
    dict(rect=(2, 0, 3, 8), pixels=noise(24, 2), lct=[(9, 9, 9), (200, 100, 50)], lbits=1, disposal=2),
    dict(rect=(0, 4, 8, 4), pixels=noise(32, 256), lct=palette(256), lbits=8)]))
save('x_noglobal.gif', gif(4, 4, None, 3, frames=[dict(rect=(0, 0, 4, 4), pixels=noise(16, 8), lct=palette(8), lbits=3),
                                                  dict(rect=(1, 1, 2, 2), pixels=noise(4, 2), lct=pal[:2], lbits=1)]))
)PY";

// gifbuild from giflib: a text picture with a local table and disposals.
const char* const kGifbuildText = R"TXT(screen width 6
screen height 4
screen colors 4
screen background 0
pixel aspect byte 0
screen map
	rgb 000 000 000 is a
	rgb 255 255 255 is b
	rgb 255 000 000 is c
	rgb 000 000 255 is d
end
graphics control
	disposal mode 2
	user input flag off
	delay 12
	transparent index 3
end
image
image left 0
image top 0
image bits 6 by 4
abcdab
bcdabc
cdabcd
dabcda
graphics control
	disposal mode 0
	user input flag off
	delay 34
	transparent index 0
end
image
image left 2
image top 1
image map
	rgb 010 020 030 is e
	rgb 200 150 100 is f
end
image bits 3 by 2
efe
fef
)TXT";

// Runs every generator first and lists the folder last. The matrix is whatever .gif files lie in
// the folder at that moment, so a new fixture needs only to be written there, with no name to
// register.
std::vector<std::string> MakeMatrix()
{
    const std::string dir = FixtureDir();
    // Both scripts run in one Python process behind a single copy of the builder. The exact
    // fixtures go on drawing from the generator where the Pillow fixtures left it, so a change to
    // the first script also changes the noise in the second.
    Build(std::string(kPillowFixtures) + kExactFixtures);
    struct TMagick {
        const char* name;
        const char* args;
    };
    // The args strings reach the shell unquoted, so their single quotes and escaped parentheses
    // are shell syntax; only the output path goes through ShellQuote.
    const TMagick magick[] = {
        {"im_dispose.gif",
            "-dispose background -delay 10 -size 30x20 xc:red -dispose previous -delay 20 -page +5+5 "
            "-size 10x10 xc:blue -dispose none -delay 30 -page +12+3 -size 8x8 xc:green -loop 3"},
        {"im_interlace.gif", "-size 64x48 gradient:red-blue -colors 50 -interlace GIF"},
        {"im_plasma.gif", "-size 50x40 plasma:fractal -seed 3 -colors 200"},
        {"im_transparent.gif",
            "-size 20x20 xc:none -fill red -draw 'circle 10,10 10,4' \\( -size 20x20 xc:none "
            "-fill blue -draw 'rectangle 2,2 8,8' \\) -set dispose background -loop 0"},
        {"im_gray.gif", "-size 33x9 gradient:black-white -colors 16 -colorspace gray"},
    };
    std::vector<std::string> files;
    for (const TMagick& m : magick) {
        const std::string out = dir + "/" + m.name;
        const TRunResult r = RunCommand("convert " + std::string(m.args) + " " + ShellQuote(out) + " 2>&1");
        // EXPECT rather than ASSERT, because this function returns a value; a failing command is
        // reported and the remaining fixtures are still made.
        EXPECT_TRUE(r.Ok()) << m.name << ": " << r.Out;
    }
    // The .txt extension keeps the gifbuild source out of the listing below, although it lies in
    // the same folder.
    WriteFileText(dir + "/gb.txt", kGifbuildText);
    const TRunResult gb = RunCommand("gifbuild " + ShellQuote(dir + "/gb.txt") + " > " + ShellQuote(dir + "/gb.gif"));
    EXPECT_TRUE(gb.Ok());
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".gif") files.push_back(e.path().string());
    // directory_iterator gives no fixed order; sorting makes the order of the matrix the same from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Takes only 0-9 and lower-case a-f, which is what Python's hex() and %02x print: '7' gives 7, 'c'
// gives 99 - 97 + 10 = 12. Upper-case digits would give wrong values without any error.
uint8_t Nibble(char c)
{
    return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10);
}

// from counts hex digits while bytes counts decoded bytes, so a caller that skips bytes must
// double its offset. The result is added to what out already holds.
void AppendHex(const std::string& hex, size_t from, size_t bytes, std::vector<uint8_t>& out)
{
    // Both digits of a pair must exist, so short text ends the loop early instead of reading past
    // the end. With "0aff", from 2 and bytes 5, j = 0 passes (3 < 4) and adds 255, then j = 1
    // fails (5 < 4).
    for (size_t j = 0; j < bytes && from + 2 * j + 1 < hex.size(); ++j)
        out.push_back(uint8_t(Nibble(hex[from + 2 * j]) << 4 | Nibble(hex[from + 2 * j + 1])));
}

} // namespace

// The local static runs MakeMatrix once, during the first call, so failures of the generators are
// reported in whichever test calls first. The reference stays valid until the program ends, and
// files written to the folder later do not join the list.
const std::vector<std::string>& MatrixFiles()
{
    static const std::vector<std::string> files = MakeMatrix();
    return files;
}

// The script prints exactly two lines for each file, also when a tool gives no frames: first the
// Pillow count, loop and frames as "w,h,ms,hex" items, then the ImageMagick count, size and one
// run of hex. Results are matched to files by this order alone, so any extra line printed by the
// script would shift every later file.
std::vector<TToolFrames> ToolFrames(const std::vector<std::string>& files)
{
    // One Pillow process for every file; ImageMagick once per file.
    const char* script = R"PY(
import sys, subprocess
from PIL import Image, ImageSequence
for f in sys.argv[1:]:
    pil = []
    try:
        im = Image.open(f)
        for fr in ImageSequence.Iterator(im):
            pil.append((fr.size, fr.convert('RGBA').tobytes(), fr.info.get('duration', 0)))
        loop = im.info.get('loop', -1)
    except Exception:
        # Pillow 9.4 fails on some files others read: no frames then.
        pil, loop = [], -1
    size = subprocess.run(['identify', '-format', '%W %H\n', f], capture_output=True, text=True).stdout.split()
    raw = subprocess.run(['convert', f, '-coalesce', '-depth', '8', 'rgba:-'], capture_output=True).stdout
    # ImageMagick's policy refuses pictures over 16384 pixels a side: no frames then.
    w, h = (int(size[0]), int(size[1])) if len(size) >= 2 else (0, 0)
    n = len(raw) // (w * h * 4) if w * h else 0
    print(len(pil), loop, ' '.join('%d,%d,%d,%s' % (s[0], s[1], d, b.hex()) for s, b, d in pil))
    print(n, w, h, raw.hex())
)PY";
    std::istringstream in(RunPythonScript(script, files));
    std::vector<TToolFrames> all;
    for (size_t i = 0; i < files.size(); ++i) {
        TToolFrames t;
        std::string line;
        std::getline(in, line);
        std::istringstream p(line);
        // Starting at 0 means that an empty first line gives no Pillow frames, and PillowLoop
        // keeps its default of -1.
        size_t n = 0;
        p >> n >> t.PillowLoop;
        for (size_t k = 0; k < n; ++k) {
            std::string item;
            // An item holds no spaces, so one extraction takes a whole frame; the commas then
            // split it, and the last getline takes all remaining text as pixels.
            p >> item;
            TToolFrame f;
            std::istringstream fields(item);
            std::string w, h, d, data;
            std::getline(fields, w, ',');
            std::getline(fields, h, ',');
            std::getline(fields, d, ',');
            std::getline(fields, data);
            f.Width = std::stoi(w);
            f.Height = std::stoi(h);
            const int32_t duration = std::stoi(d);
            AppendHex(data, 0, data.size() / 2, f.Rgba);
            t.Pillow.push_back(std::move(f));
            t.PillowDurations.push_back(duration);
        }
        // The second line has to be consumed even when the first one listed no frames, or the next
        // file would start on the wrong line.
        std::getline(in, line);
        std::istringstream m(line);
        int32_t w = 0, h = 0;
        std::string data;
        m >> n >> w >> h >> data;
        // After -coalesce each frame has the full screen size, so the raw output is cut into equal
        // pieces. The script has already rounded the count down to whole frames.
        for (size_t k = 0; k < n; ++k) {
            TToolFrame f;
            f.Width = w;
            f.Height = h;
            const size_t bytes = size_t(w) * size_t(h) * 4;
            // The offset is doubled because it counts digits: for a 6 x 4 screen a frame is 96
            // bytes, so frame 1 starts at digit 192.
            AppendHex(data, k * bytes * 2, bytes, f.Rgba);
            t.Magick.push_back(std::move(f));
        }
        all.push_back(std::move(t));
    }
    return all;
}

// The script rewrites each gifbuild dump as a count line followed by one line of nine fields for
// each image. A graphics control block is held until the next image takes it and is then reset to
// (0, 0, -1), so an image without one gets disposal 0, delay 0 and no transparent index.
std::vector<std::vector<TGiflibImage>> GiflibImages(const std::vector<std::string>& files)
{
    // Each dump's maps name their keys ("rgb r g b is k"); rasters use the
    // keys, or hex pairs for maps of more than 94 colours.
    const char* script = R"PY(
import sys, subprocess
for f in sys.argv[1:]:
    run = subprocess.run(['gifbuild', '-d', f], capture_output=True, text=True)
    if run.returncode != 0 or 'gifbuild:' in run.stderr:
        print(-1)  # giflib refuses the file
        continue
    lines = run.stdout.splitlines()
    images = []; keys = {}; screen = {}; gce = (0, 0, -1); cur = None; i = 0
    while i < len(lines):
        t = lines[i].strip(); i += 1
        if t in ('screen map', 'image map'):
            m = {}; colors = []
            while lines[i].strip() != 'end':
                w = lines[i].split(); i += 1
                if w[0] == 'rgb':
                    colors.append(tuple(int(v) for v in w[1:4]))
                    if len(w) > 5: m[w[5]] = len(colors) - 1
            i += 1
            if t == 'screen map': screen = m
            else: cur['map'] = colors; cur['keys'] = m
        elif t == 'graphics control':
            g = {}
            while lines[i].strip() != 'end':
                w = lines[i].split(); i += 1
                g[' '.join(w[:-1])] = int(w[-1]) if w[-1].lstrip('-').isdigit() else w[-1]
            i += 1
            gce = (g.get('disposal mode', 0), g.get('delay', 0), g.get('transparent index', -1))
        elif t.startswith('image #'):
            cur = dict(left=0, top=0, map=[], keys=None, gce=gce); gce = (0, 0, -1)
        elif t.startswith('image left'): cur['left'] = int(t.split()[-1])
        elif t.startswith('image top'): cur['top'] = int(t.split()[-1])
        elif t.startswith('image bits'):
            w = t.split(); cur['w'], cur['h'] = int(w[2]), int(w[4])
            hexed = len(w) > 5 and w[5] == 'hex'
            keys = cur['keys'] if cur['keys'] is not None else screen
            px = []
            for r in range(cur['h']):
                row = lines[i].rstrip('\n'); i += 1
                if hexed: px += [int(row[2 * k:2 * k + 2], 16) for k in range(cur['w'])]
                else: px += [keys[c] for c in row[:cur['w']]]
            cur['px'] = px; images.append(cur)
    print(len(images))
    for im in images:
        print(im['left'], im['top'], im['w'], im['h'], im['gce'][0], im['gce'][1], im['gce'][2],
              ''.join('%02x%02x%02x' % c for c in im['map']) or '-', bytes(im['px']).hex() or '-')
)PY";
    std::istringstream in(RunPythonScript(script, files));
    std::vector<std::vector<TGiflibImage>> all;
    for (size_t i = 0; i < files.size(); ++i) {
        int64_t n = 0;
        in >> n;
        // A refused file is printed as -1, which would become a huge size if converted directly.
        // Clamped to 0 it gives an empty list, so callers cannot tell a refused file from one
        // without images.
        std::vector<TGiflibImage> images(size_t(std::max<int64_t>(n, 0)));
        for (TGiflibImage& im : images) {
            // Extraction skips white space, so an empty field would let the next one slide into
            // its place; the script prints "-" instead, and the tests for "-" below turn it back
            // into an empty vector.
            std::string map, px;
            in >> im.Left >> im.Top >> im.Width >> im.Height >> im.Disposal >> im.Delay >> im.Transparent >> map >> px;
            std::vector<uint8_t> bytes;
            if (map != "-") AppendHex(map, 0, map.size() / 2, bytes);
            // The script prints red, green, blue, while the initialiser is filled in the order
            // blue, green, red. The map entry 10 20 30 arrives as 0a141e and becomes TRGB{30, 20,
            // 10}.
            for (size_t k = 0; k + 2 < bytes.size(); k += 3)
                im.Map.push_back(TRGB{bytes[k + 2], bytes[k + 1], bytes[k]});
            if (px != "-") AppendHex(px, 0, px.size() / 2, im.Indices);
        }
        all.push_back(std::move(images));
    }
    return all;
}

// Rows follow each other without padding, so pixel (x, y) starts at (y * width + x) * 4. This is
// the layout of the tools' RGBA output, which lets CompareFrame use one index for both.
std::vector<uint8_t> Rgba(TRSBitmap& bitmap)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(bitmap.Width()) * size_t(bitmap.Height()) * 4);
    TRSBitmap* alpha = bitmap.ExistingAlphaChannel();
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            const TRGB c = bitmap.Pixels(x, y);
            out.push_back(c.r);
            out.push_back(c.g);
            out.push_back(c.b);
            out.push_back(alpha ? alpha->PixelsByte(x, y) : 255);
        }
    return out;
}

// Marks the full rectangle of each frame, transparent pixels included, so "covered" means that a
// frame lay over the pixel, not that it painted it.
std::vector<bool> Covered(const std::vector<uint8_t>& bytes, size_t last, int32_t width, int32_t height)
{
    std::vector<bool> covered(size_t(width) * size_t(height), false);
    TRSReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TIOParams settings;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    size_t k = 0;
    GIFReadFrames(s, settings, request, false, [&](TRSBitmap& f, TIOParams& p) {
        // The right and bottom edges are clipped to the screen, since a frame may reach beyond it
        // and would index outside the vector. A frame 5 wide at x = 10 on a 12 wide screen marks
        // columns 10 and 11 only.
        for (int32_t y = p.GIF_YPos; y < std::min(height, p.GIF_YPos + f.Height()); ++y)
            for (int32_t x = p.GIF_XPos; x < std::min(width, p.GIF_XPos + f.Width()); ++x)
                covered[size_t(y) * size_t(width) + size_t(x)] = true;
        // The answer tells the reader whether to go on. With last = 2 the calls for frames 0 and 1
        // return true and the call for frame 2 returns false, after its rectangle has been marked.
        return k++ < last;
    });
    return covered;
}

// Any alpha of ours other than 255 counts as transparent, and the colour beneath it is not
// compared. covered, when given, needs one entry for each pixel of the frame.
std::string CompareFrame(
    TRSBitmap& ours, const TToolFrame& tool, bool checkTransparent, const std::vector<bool>* covered)
{
    // This has to precede the pixel loop: the loop runs over our pixels and uses the same index in
    // the tool's data.
    if (ours.Width() != tool.Width || ours.Height() != tool.Height)
        return "size " + std::to_string(ours.Width()) + "x" + std::to_string(ours.Height()) + " against " +
            std::to_string(tool.Width) + "x" + std::to_string(tool.Height);
    const std::vector<uint8_t> mine = Rgba(ours);
    for (size_t i = 0; i < mine.size(); i += 4) {
        const size_t p = i / 4;
        if (covered && !(*covered)[p]) continue;
        const uint8_t* a = mine.data() + i;
        const uint8_t* b = tool.Rgba.data() + i;
        // Ours opaque: all three colours must match and theirs must be opaque too. Otherwise
        // colours are ignored: 000000/00 against ffffff/ff passes without checkTransparent and
        // fails with it, while theirs at alpha 0 passes both ways.
        const bool same =
            a[3] == 255 ? a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && b[3] == 255 : !checkTransparent || b[3] == 0;
        if (!same) {
            char text[160];
            // The position is worked back from the pixel number: p = 27 in a frame 12 wide is
            // column 27 % 12 = 3, row 27 / 12 = 2.
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): ours %02x%02x%02x/%02x, theirs %02x%02x%02x/%02x",
                p % size_t(ours.Width()), p / size_t(ours.Width()), a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
            return text;
        }
    }
    return "";
}

// Uses a new TRastrumIO for each call, so no settings carry over from one load to the next. The
// picture goes into the caller's bitmap, which is attached before the load.
bool LoadFrame(const std::string& file, int32_t index, TRSBitmap& bitmap, TIOParams& params, bool raw, bool native,
    uint8_t cacheMode)
{
    TRastrumIO io;
    io.SetAttachedBitmap(&bitmap);
    io.SetGIFCacheMode(cacheMode);
    // The index, raw flag, cache mode and pixel format all have to be set before LoadFromFile,
    // which is the call that uses them.
    io.Params().SetImageIndex(index);
    io.Params().GIF_RawLoad = raw;
    io.SetNativePixelFormat(native);
    const bool ok = io.LoadFromFile(file);
    // Copied after the load, so the caller sees the parameters as the load left them, on failure
    // as well; that is why the result waits in ok.
    params = io.Params();
    return ok;
}

// Gives a file's contents in the form that Covered takes.
std::vector<uint8_t> ReadAll(const std::string& file)
{
    return ReadFileBytes(file);
}

} // namespace giftest
