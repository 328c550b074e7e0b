// Content detection: hand-made heads of every format, files written by outside
// tools, the corpus, and the three policies of FindFileFormat.
#include "core/stream/rsstream.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a byte string by chaining: the writers append to d and hand back the same object, so a
// whole file head can be spelled as one expression in field order.
struct B {
    Bytes d;
    B& s(const std::string& t)
    {
        d.insert(d.end(), t.begin(), t.end());
        return *this;
    }
    B& z(size_t n)
    {
        d.insert(d.end(), n, 0);
        return *this;
    }
    B& u8(uint8_t v)
    {
        d.push_back(v);
        return *this;
    }
    B& le16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    // The wider writers split the value and pass the halves on, so the half that goes first
    // decides the byte order: le32(0x3ADE68B1) appends B1 68 DE 3A, while be32 would append 3A DE
    // 68 B1.
    B& le32(uint32_t v) { return le16(uint16_t(v)).le16(uint16_t(v >> 16)); }
    B& be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    B& be32(uint32_t v) { return be16(uint16_t(v >> 16)).be16(uint16_t(v)); }
    // Takes the total length wanted, not a number of bytes to add, and never shortens. That puts a
    // later field at a fixed offset: in the EMF case 8 bytes are written, pad(40) fills up to 40,
    // and the next le32 starts exactly there.
    B& pad(size_t total)
    {
        if (d.size() < total) d.resize(total, 0);
        return *this;
    }
    // Lets a chain stand where Bytes is expected, as in the case tables. It returns a copy, so the
    // result outlives the temporary builder.
    operator Bytes() const { return d; }
};

// One directory entry as the caller means it. Tiff() decides from type and count whether value is
// stored as a short, a byte or a plain 32-bit field, which may then be an offset.
struct Tag {
    uint16_t tag, type;
    uint32_t count, value;
};

// A little- or big-endian TIFF with one directory at offset 8.
Bytes Tiff(const std::vector<Tag>& tags, bool bigEndian = false, const std::string& after8 = "")
{
    B b;
    // Both writers choose the byte order at each call, so the layout below is written once for
    // "II" and "MM" files.
    auto w16 = [&](uint16_t v) { bigEndian ? b.be16(v) : b.le16(v); };
    auto w32 = [&](uint32_t v) { bigEndian ? b.be32(v) : b.le32(v); };
    b.s(bigEndian ? "MM" : "II");
    w16(42);
    // Extra bytes go between the 8-byte header and the directory and push the directory back. The
    // 8 bytes of the CR2 case make this offset 16; without them it is 8.
    const uint32_t ifd = uint32_t(8 + after8.size());
    w32(ifd);
    b.s(after8);
    w16(uint16_t(tags.size()));
    for (const Tag& t : tags) {
        w16(t.tag);
        w16(t.type);
        w32(t.count);
        // A single short sits in the first two bytes of the 4-byte value field. In a big-endian
        // file this matters: 8 must be stored as 00 08 00 00, while a 32-bit write would give 00
        // 00 00 08.
        if (t.type == 3 && t.count == 1) {
            w16(uint16_t(t.value));
            w16(0);
        } else if (t.type == 1 && t.count <= 4) {
            // Up to four bytes are stored in the field itself. Only the first can be set here, so
            // a count of 4 with value 1 becomes 01 00 00 00.
            b.u8(uint8_t(t.value)).z(3);
        } else {
            w32(t.value);
        }
    }
    // A next-directory offset of zero ends the chain after this one directory.
    w32(0);
    return b.pad(b.d.size() + 16);
}

// The same idea with 64-bit fields, each written as a low and a high 32-bit half. The header takes
// 16 bytes, which is the directory offset it names, and an entry takes 20 bytes instead of 12:
// tag, type, 64-bit count, 64-bit value.
Bytes BigTiff()
{
    B b;
    b.s("II").le16(43).le16(8).le16(0).le32(16).le32(0);
    b.le32(2).le32(0); // 64-bit entry count
    for (uint16_t tag : {256, 257}) {
        b.le16(tag).le16(3).le32(1).le32(0).le32(10).le32(0);
    }
    b.z(8);
    return b;
}

// A directory of 6 bytes plus 16 per entry, followed by one zeroed 40-byte block per image. The
// entry offsets must point behind the directory: with two entries they are 38 and 78, and the file
// ends at 118. Type 1 makes an icon, type 2 a cursor.
Bytes IconDir(uint16_t type, uint16_t count)
{
    B b;
    b.le16(0).le16(type).le16(count);
    for (uint16_t i = 0; i < count; ++i)
        b.u8(16).u8(16).u8(0).u8(0).le16(1).le16(32).le32(40).le32(6 + 16u * count + 40u * i);
    return b.pad(b.d.size() + 40u * count);
}

// The fields add up to the 18-byte TGA header of a 4x3 picture. The padding leaves room for the id
// and for 4 bytes per pixel, so a refused case fails on its header values and not on its length.
Bytes Tga(uint8_t type, uint8_t depth, uint8_t cmapType = 0, uint8_t idLen = 0)
{
    B b;
    b.u8(idLen).u8(cmapType).u8(type).z(9).le16(4).le16(3).u8(depth).u8(0);
    return b.pad(18 + idLen + 4 * 3 * 4);
}

// A 26-byte header with big-endian numbers for an 8x8 picture. The parameters are the fields the
// cases vary to reach both accepted versions and the refused channel counts and depths.
Bytes Psd(uint16_t version, uint16_t channels, uint16_t depth, uint16_t mode)
{
    B b;
    b.s("8BPS").be16(version).z(6).be16(channels).be32(8).be32(8).be16(depth).be16(mode);
    return b.pad(64);
}

int32_t Detect(const Bytes& data)
{
    TRSMemoryStream m(data);
    return FindStreamFormat(m);
}

// The initialiser of the static runs once, so the tests of one process share a folder, while the
// process id keeps runs side by side apart.
std::string TempDir()
{
    static std::string dir = [] {
        fs::path p = fs::temp_directory_path() / ("rs_detect_" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return dir;
}

std::string WriteFile(const std::string& name, const Bytes& data)
{
    std::string path = TempDir() + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is handed to a detector.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return path;
}

// Signature and header chunk only, 33 bytes. The last seven zeros are the three remaining header
// fields and a checksum left at zero; no image data follows.
const Bytes kPng = B().u8(0x89).s("PNG\r\n\x1a\n").be32(13).s("IHDR").be32(1).be32(1).u8(8).u8(2).z(7);
const Bytes kIcon = IconDir(1, 2);

} // namespace

TEST(Detect, HandMadeHeads)
{
    struct Case {
        const char* what;
        Bytes data;
        int32_t id;
    };
    // Many rows come in pairs around a limit. A JFIF stream header needs its 12 bytes and at least
    // one more, and a GIF passes with 14 bytes but not with 13. The two SubIFD rows differ only in
    // width, 160 against 400. A JPEG marker counts at offset 140 but no longer at 150. An id of 0
    // means that nothing was recognised.
    const std::vector<Case> cases = {
        {"JFIF stream header", B().s("JFIF").z(4).le32(100).z(1), ioJPEG},
        {"JFIF header too short", B().s("JFIF").z(4).le32(100), 0},
        {"JFIFx is no stream header", B().s("JFIFx").z(3).le32(100).z(4), 0},
        {"GIF", B().s("GIF89a").pad(14), ioGIF},
        {"GIF of 13 bytes", B().s("GIF89a").pad(13), 0},
        {"PCX2 stream header", B().s("PCX2").z(4).le32(5).z(1), ioPCX},
        {"old PCX stream header", B().s("PCX").z(2), ioPCX},
        {"plain PCX", B().u8(0x0A).u8(5).u8(1).u8(8).pad(129), ioPCX},
        {"PCX version 6 is not", B().u8(0x0A).u8(6).u8(1).u8(8).pad(129), 0},
        {"TIFF stream header", B().s("TIFF").z(4).le32(5).z(1), ioTIFF},
        {"HD Photo",
            Tiff({{0xBC01, 1, 16, 0}, {0xBC80, 4, 1, 8}, {0xBC81, 4, 1, 8}, {0xBCC0, 4, 1, 0}, {0xBCC1, 4, 1, 0}}),
            ioHDP},
        {"TIFF little-endian", Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}}), ioTIFF},
        {"TIFF big-endian", Tiff({{256, 4, 1, 8}, {257, 4, 1, 8}}, true), ioTIFF},
        {"TIFF version word not 42",
            [] {
                Bytes t = Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}});
                // Overwrites the low byte of the version word, 42. The row still expects ioTIFF,
                // so detection must not insist on that number when the directory is sound.
                t[2] = 7;
                return t;
            }(),
            ioTIFF},
        {"BigTIFF", BigTiff(), ioTIFF},
        {"TIFF without height", Tiff({{256, 3, 1, 8}, {258, 3, 1, 8}}), 0},
        {"TIFF directory past the end",
            [] {
                Bytes t = Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}});
                // Moves the directory offset from 8 to 200, while the file is 8 + 2 + 24 + 4 + 16
                // = 54 bytes long.
                t[4] = 200;
                return t;
            }(),
            0},
        {"DNG is no TIFF", Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}, {50706, 1, 4, 1}}), 0},
        {"CFA photometric is no TIFF", Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}, {262, 3, 1, 32803}}), 0},
        {"small SubIFD raw is no TIFF", Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 8}, {37398, 1, 4, 1}}),
            0},
        {"large SubIFD TIFF", Tiff({{256, 3, 1, 400}, {257, 3, 1, 120}, {330, 4, 1, 8}, {37398, 1, 4, 1}}), ioTIFF},
        {"Canon CR2", Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}}, false, std::string("CR\x02\0\0\0\0\0", 8)), ioCameraRaw},
        {"Olympus ORF",
            [] {
                Bytes t = Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}});
                // Replaces the version word, so that the file starts with "IIRO" in front of an
                // otherwise ordinary TIFF directory.
                t[2] = 'R';
                t[3] = 'O';
                return t;
            }(),
            ioCameraRaw},
        {"PNG", kPng, ioPNG},
        {"DICOM", B().z(128).s("DICM").pad(300), ioDICOM},
        {"icon", kIcon, ioICO},
        {"cursor", IconDir(2, 1), ioCUR},
        {"icon entry offset inside the directory",
            [] {
                Bytes t = IconDir(1, 2);
                // Byte 12 of the first 16-byte entry is the low byte of its image offset. It goes
                // from 38 to 10, which lies inside the directory that ends at 38.
                t[6 + 12] = 10;
                return t;
            }(),
            0},
        {"TGA true colour", Tga(2, 24), ioTGA},
        {"TGA RLE palette", Tga(9, 8, 1), ioTGA},
        {"TGA bad depth", Tga(2, 12), 0},
        {"TGA bad colour-map type", Tga(2, 24, 2), 0},
        {"P1", B().s("P1\n3 2\n0 1 0\n1 0 1\n"), ioPXM},
        {"P2 with comment", B().s("P2\n# made by hand\n3 2\n255\n").pad(40), ioPXM},
        {"P3", B().s("P3 1 1 255 0 0 0"), ioPXM},
        {"P4", B().s("P4\n8 1\n").u8(0xAA), ioPXM},
        {"P5", B().s("P5\n2 2\n255\n").z(4), ioPXM},
        {"P6", B().s("P6\n1 1\n255\n").z(3), ioPXM},
        {"P6 zero width", B().s("P6\n0 1\n255\n").z(3), 0},
        {"P7 is not", B().s("P7\n1 1\n255\n").z(3), 0},
        {"JPEG 2000", B().be32(12).be32(0x6A502020).be32(0x0D0A870A).pad(40), ioJP2},
        {"J2K code stream", B().be16(0xFF4F).be16(0xFF51).pad(40), ioJ2K},
        {"AVI", B().s("RIFF").le32(100).s("AVI LIST").pad(40), ioAVI},
        {"DCX", B().le32(0x3ADE68B1).le32(12).le32(0).pad(200), ioDCX},
        {"DCX page past the end", B().le32(0x3ADE68B1).le32(900).le32(0).pad(200), 0},
        {"WMF", B().le16(1).le16(9).le16(0x300).le32(100).le16(0).le32(10).le16(0).pad(40), ioWMF},
        {"placeable WMF",
            B().le32(0x9AC6CDD7).pad(22).le16(1).le16(9).le16(0x300).le32(100).le16(0).le32(10).le16(0).pad(60), ioWMF},
        {"EMF", B().le32(1).le32(88).pad(40).le32(0x464D4520).pad(88), ioEMF},
        {"PSD", Psd(1, 3, 8, 3), ioPSD},
        {"PSB", Psd(2, 4, 16, 4), ioPSD},
        {"PSD with 25 channels", Psd(1, 25, 8, 3), 0},
        {"PSD with depth 24", Psd(1, 3, 24, 3), 0},
        {"JPEG", B().u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).pad(64), ioJPEG},
        {"JPEG after junk", B().pad(140).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).pad(200), ioJPEG},
        {"JPEG too far in", B().pad(150).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).pad(200), 0},
        {"BMP", B().s("BM").le32(70).le32(0).le32(54).le32(40).le32(2).le32(2).pad(70), ioBMP},
        {"BMP holding FF D8 FF is taken for JPEG",
            B().s("BM").le32(70).le32(0).le32(54).le32(40).pad(60).u8(0xFF).u8(0xD8).u8(0xFF).pad(70), ioJPEG},
        {"BMP of 14 bytes", B().s("BM").pad(14), 0},
        {"WBMP has no signature", B().u8(0).u8(0).u8(8).u8(1).u8(0xFF), 0},
        {"empty", Bytes{}, 0},
        {"noise", B().s("hello, this is text and nothing else").pad(300), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Detect(c.data), c.id) << c.what;
}

TEST(Detect, PositionIsKeptAndSizeIsTheWholeStream)
{
    // A PNG behind 10 bytes of something else: detection starts at the position.
    Bytes data(10 + kPng.size(), 0xEE);
    std::copy(kPng.begin(), kPng.end(), data.begin() + 10);
    TRSMemoryStream m(data);
    // The ten 0xEE bytes in front must not influence the answer, and the position must come back
    // to 10, not to 0.
    m.SetPosition(10);
    EXPECT_EQ(FindStreamFormat(m), ioPNG);
    EXPECT_EQ(m.Position(), 10);
    // A 13-byte GIF head at position 1 of a 14-byte stream counts the whole size.
    Bytes gif = B().u8(0).s("GIF89a").pad(14);
    TRSMemoryStream g(gif);
    g.SetPosition(1);
    // From position 1 only 13 bytes remain, a length that is refused when it is the whole stream.
    // It passes here because the size test looks at all 14 bytes.
    EXPECT_EQ(FindStreamFormat(g), ioGIF);
    EXPECT_EQ(g.Position(), 1);
    // These heads exercise the icon, TIFF and no-match paths from an odd position. The detected id
    // does not matter, only that the position is put back. The .d is needed because a braced list
    // in a loop must hold elements of one type.
    for (const Bytes& head : {Bytes(kIcon), Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}}), B().s("noise").pad(300).d}) {
        TRSMemoryStream s(head);
        s.SetPosition(3);
        FindStreamFormat(s);
        EXPECT_EQ(s.Position(), 3);
    }
}

TEST(Detect, CountsAndScansExported)
{
    TRSMemoryStream ico(kIcon);
    EXPECT_EQ(RSIconCount(ico), 2);
    // The same directory is no cursor list because its type word is 1. The answer is -1, which
    // stays distinct from a count.
    EXPECT_EQ(RSCursorCount(ico), -1);
    // 65535 entries would need 6 + 65535 * 16 = 1048566 bytes, and the stream has 64.
    Bytes huge = B().le16(0).le16(1).le16(65535).pad(64); // the directory cannot fit
    TRSMemoryStream h(huge);
    EXPECT_EQ(RSIconCount(h), -1);
    TRSMemoryStream j(B().z(7).u8(0xFF).u8(0xD8).u8(0xFF).pad(20).d);
    // The scan returns the offset of the marker and, like detection, leaves the position where it
    // was.
    EXPECT_EQ(RSJpegScan(j), 7);
    EXPECT_EQ(j.Position(), 0);
}

TEST(Detect, LayerAndObjectRecognisersPlugIn)
{
    Bytes block = B().s("RASTRUMLAYERS").pad(40);
    EXPECT_EQ(Detect(block), 0);
    TRSCodecEntry entry;
    // The first 13 bytes are the whole test. A shorter stream fails the length comparison and is
    // simply not recognised.
    entry.Recognise = [](TRSStream& s) {
        char magic[13] = {};
        return s.Read(magic, 13) == 13 && std::string(magic, 13) == "RASTRUMLAYERS";
    };
    RSRegisterCodec(ioLayers, entry);
    EXPECT_EQ(Detect(block), ioLayers);
    // Registering an empty entry takes the recogniser away again, so other tests in this process
    // do not find it.
    RSRegisterCodec(ioLayers, {});
}

TEST(Detect, FindFileFormatPolicies)
{
    const std::string pngAsJpg = WriteFile("png.jpg", kPng);
    const std::string pngAsXyz = WriteFile("png.xyz", kPng);
    const std::string iconAsCur = WriteFile("icon.cur", kIcon);
    const std::string iconAsPng = WriteFile("icon.png", kIcon);
    const std::string noiseAsTga = WriteFile("noise.tga", B().s("noise").pad(300));
    const std::string avi = WriteFile("movie.avi", B().s("RIFF").le32(100).s("AVI LIST").pad(40));
    const std::string rawNef = WriteFile("raw.nef", Tiff({{256, 3, 1, 8}, {257, 3, 1, 8}}));
    // The three ids are the answers expected under the three policies, in the order they are
    // queried below.
    struct Case {
        const std::string& file;
        int32_t content, verify, fallback;
    };
    // Verification gives 0 when extension and content disagree, except that icon.cur is accepted
    // under the id of its extension. The fallback uses the extension only where content finds
    // nothing, as for noise.tga. The .nef row holds a plain TIFF, so there the extension decides
    // even under ffContentOnly.
    const Case cases[] = {
        {pngAsJpg, ioPNG, 0, ioPNG},
        {pngAsXyz, ioPNG, 0, ioPNG},
        {iconAsCur, ioICO, ioCUR, ioICO},
        {iconAsPng, ioICO, 0, ioICO}, // icons and cursors stand in only for each other
        {noiseAsTga, 0, 0, ioTGA},
        {avi, ioAVI, ioAVI, ioAVI},
        {rawNef, ioCameraRaw, ioCameraRaw, ioCameraRaw},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindFileFormat(c.file, ffContentOnly), c.content) << c.file;
        EXPECT_EQ(FindFileFormat(c.file, ffVerifyExtension), c.verify) << c.file;
        EXPECT_EQ(FindFileFormat(c.file, ffFallbackToExtension), c.fallback) << c.file;
    }
    EXPECT_EQ(FindFileFormat("", ffFallbackToExtension), 0);
    // The fallback needs a real file: a missing one and a folder both give 0 although their names
    // end in .png.
    EXPECT_EQ(FindFileFormat(TempDir() + "/missing.png", ffFallbackToExtension), 0);
    fs::create_directories(TempDir() + "/dir.png");
    EXPECT_EQ(FindFileFormat(TempDir() + "/dir.png", ffFallbackToExtension), 0);
    EXPECT_EQ(FindFileFormat("/dev/zero", ffContentOnly), 0); // not a regular file: never read
}

TEST(Detect, PluginRowWinsOverContent)
{
    TRSFileFormatInfo info;
    info.FileType = 8100;
    info.FullName = "Plug-in format";
    info.Extensions = "PLG";
    int tries = 0;
    // Checks the id as well as the first byte, and counts its calls so the test can tell that
    // detection really asked the row.
    info.TryFunction = [&](TRSStream& s, int32_t id) {
        ++tries;
        uint8_t b = 0;
        return id == 8100 && s.Read(&b, 1) == 1 && b == 'Q';
    };
    RSAddFileFormat(info);
    EXPECT_EQ(Detect(B().s("Q-format").pad(100)), 8100);
    EXPECT_GT(tries, 0);
    const std::string png = WriteFile("png.plg", kPng);
    // The PNG starts with 0x89, so the row's function would refuse it.
    EXPECT_EQ(FindFileFormat(png, ffContentOnly), 8100); // a plug-in row's extension decides
}

TEST(Detect, Corpus)
{
    const fs::path corpus = RASTRUM_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
    struct Ext {
        const char* ext;
        int32_t id;
    };
    const Ext map[] = {{".bmp", ioBMP}, {".png", ioPNG}, {".jpg", ioJPEG}, {".gif", ioGIF}, {".tif", ioTIFF},
        {".pcx", ioPCX}, {".dcx", ioDCX}, {".ico", ioICO}, {".cur", ioCUR}, {".tga", ioTGA}, {".pbm", ioPXM},
        {".pgm", ioPXM}, {".ppm", ioPXM}};
    // Counts the files actually compared, so that a corpus without usable files cannot pass
    // unnoticed.
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const std::string ext = RSExtractFileExt(path);
        // The BMP suite's bad files need not be BMPs at all.
        if (path.find("/bmpsuite/b/") != std::string::npos) continue;
        for (const Ext& e : map) {
            if (ext != e.ext) continue;
            int32_t want = e.id;
            int32_t got = FindFileFormat(path, ffContentOnly);
            // A bitmap whose palette or pixels hold FF D8 FF early on reads as JPEG
            // by content (the JPEG scan comes first).
            if (want == ioBMP && got == ioJPEG) {
                TRSFileStream f(path, TRSFileMode::OpenRead);
                // Accepts the mismatch only if the scan really finds a marker; an unexplained
                // ioJPEG for a bitmap still fails. Such files are not counted as checked.
                EXPECT_GE(RSJpegScan(f), 0) << path;
                continue;
            }
            EXPECT_EQ(got, want) << path;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(Detect, FilesWrittenByImageMagick)
{
    if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick not installed";
    const std::string dir = TempDir() + "/magick";
    fs::create_directories(dir);
    struct Case {
        const char* out;
        int32_t id;
    };
    // A prefix such as "TIFF64:" tells ImageMagick which writer to use and is not part of the file
    // name. The WBMP row expects 0 because that format has no signature.
    const Case cases[] = {
        {"a.bmp", ioBMP},
        {"a.gif", ioGIF},
        {"a.tif", ioTIFF},
        {"TIFF64:a64.tif", ioTIFF},
        {"a.png", ioPNG},
        {"a.pcx", ioPCX},
        {"a.dcx", ioDCX},
        {"a.ico", ioICO},
        {"a.tga", ioTGA},
        {"a.pbm", ioPXM},
        {"a.pgm", ioPXM},
        {"a.ppm", ioPXM},
        {"PBM:plain.pbm", ioPXM},
        {"a.psd", ioPSD},
        {"a.jp2", ioJP2},
        {"a.j2k", ioJ2K},
        {"a.jpg", ioJPEG},
        {"a.wbmp", 0},
    };
    // One command makes all the files: each bracketed group draws a gradient, writes it and drops
    // it from the image list.
    std::string script = "cd '" + dir + "' && /usr/bin/convert -size 24x16 gradient:red-blue -write a.bmp +delete";
    for (const Case& c : cases)
        script += std::string(" \\( -size 24x16 gradient:red-blue ") +
            (std::string(c.out).rfind("PBM:plain", 0) == 0 ? "-compress none " : "") + "-write " + c.out +
            " +delete \\)";
    // The command still needs a last image and an output. A single pixel sent to null: satisfies
    // it without leaving a file.
    script += " -size 1x1 xc:white null: 2>/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    for (const Case& c : cases) {
        std::string name = c.out;
        // Cuts the writer prefix off, so "TIFF64:a64.tif" is looked up as "a64.tif".
        if (size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
        const std::string path = dir + "/" + name;
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(FindFileFormat(path, ffContentOnly), c.id) << name;
        // Found by content also when misnamed.
        const std::string misnamed = path + ".dat";
        fs::copy_file(path, misnamed, fs::copy_options::overwrite_existing);
        EXPECT_EQ(FindFileFormat(misnamed, ffContentOnly), c.id) << name;
    }
}
