// The raw stream block of a bitmap: byte layout checked by hand and by the
// independent reader in tests/support/rsstreams, round trips of every pixel
// format, and damaged blocks that must fail without touching the bitmap.
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"

#include "support/oracle.h"
#include "support/randombitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the stored form of a bitmap by writing blocks, reading them back and comparing bytes,
// pixels and attributes. Stored produces a block under a code: -2 is the plain form, -1 the
// zlib-compressed one and 8 a PNG file. Decorated supplies bitmaps with unusual attributes, and
// ExpectSameAttributes compares them after loading. Python scripts read and write the same blocks
// separately, so an error shared by the C++ writer and reader would still show. The failure tests
// load over a filled bitmap and then compare it with a copy made beforehand.
std::vector<uint8_t> Stored(TRSBitmap& b, int32_t code)
{
    TRSMemoryStream s;
    b.SaveRawStored(s, code);
    return s.Data();
}

// A bitmap with something in every attribute the block carries.
TRSBitmap Decorated(TRSPixelFormat format, bool alpha, int32_t alignment, uint32_t seed)
{
    TRSBitmap b = RandomBitmap(7, 5, format, alpha, seed);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(b.SetRowAlignment(alignment));
    // The seed varies the attributes: seed 2 gives not full and channel offsets -38, -36, -34,
    // -32; seed 3 gives full.
    b.SetFull(seed % 3 == 0);
    b.SetPaletteUsed(17);
    b.SetValueRangeMin(-1.5);
    b.SetValueRangeMax(1234.25);
    for (int i = 0; i < 4; ++i) b.SetChannelOffset(i, int32_t(seed) * (i + 1) - 40);
    b.SetEnableChannelOffset(true);
    b.SetContrast(-12);
    return b;
}

// SameBitmapBytes answers an empty string for equal bitmaps; the attributes are then compared one
// by one, so that a failure names the field.
void ExpectSameAttributes(TRSBitmap& a, TRSBitmap& b)
{
    EXPECT_EQ(SameBitmapBytes(a, b), "");
    EXPECT_EQ(a.RowAlignment(), b.RowAlignment());
    EXPECT_EQ(a.RowLen(), b.RowLen());
    EXPECT_EQ(a.Full(), b.Full());
    EXPECT_EQ(a.PaletteUsed(), b.PaletteUsed());
    EXPECT_EQ(a.ValueRangeMin(), b.ValueRangeMin());
    EXPECT_EQ(a.ValueRangeMax(), b.ValueRangeMax());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.ChannelOffset(i), b.ChannelOffset(i));
    EXPECT_EQ(a.EnableChannelOffset(), b.EnableChannelOffset());
    EXPECT_EQ(a.Contrast(), b.Contrast());
    EXPECT_EQ(a.PaletteLength(), b.PaletteLength());
}

// Passed to the scripts as their first argument, which they add to the import path to find
// rsstreams.
const std::string kStreams = std::string(RASTRUM_SOURCE_DIR) + "/tests/support";

} // namespace

TEST(BitmapBlock, SmallRGBBlockHasTheDocumentedBytes)
{
    TRSBitmap b(3, 2, rs24RGB);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) b.SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 9});
    // 75 bytes before the rows, 2 rows of 12 (9 bytes padded to 32 bits) and the alpha-present
    // byte: 75 + 24 + 1 = 100.
    EXPECT_EQ(b.RawBlockSize(), 100);
    const std::vector<uint8_t> d = Stored(b, -2);
    ASSERT_EQ(d.size(), 100u);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 12), "TRSBITMAPRAW");
    // Assembles the number from single bytes, low byte first, so the check does not depend on the
    // machine's byte order or on alignment; the field at 71 is not aligned.
    auto le32 = [&](size_t at) { return int32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | d[at + 3] << 24); };
    EXPECT_EQ(le32(12), 0); // version
    EXPECT_EQ(le32(16), 0); // no palette
    EXPECT_EQ(le32(20), 3);
    EXPECT_EQ(le32(24), 2);
    EXPECT_EQ(d[28], uint8_t(rs24RGB));
    EXPECT_EQ(le32(71), 32); // RowAlignment
    // Row 1 first pixel (blue 0, green 1, red 9) at 75 + 12.
    EXPECT_EQ(d[87], 0);
    // The green value is y, so a 1 here also proves that row 0 is stored first.
    EXPECT_EQ(d[88], 1);
    EXPECT_EQ(d[89], 9);
    EXPECT_EQ(d[99], 0); // no alpha plane
}

TEST(BitmapBlock, EveryFormatAlphaAndAlignmentComesBackExactly)
{
    uint32_t seed = 1;
    for (int32_t f = 0; f < RSPixelFormatCount; ++f)
        for (bool alpha : {false, true})
            for (int32_t alignment : {8, 16, 32})
                for (int32_t code : {-1, -2}) {
                    SCOPED_TRACE(std::string(RSPixelFormatName(TRSPixelFormat(f))) + " alpha " + std::to_string(alpha) +
                        " alignment " + std::to_string(alignment) + " code " + std::to_string(code));
                    // The seed grows with every combination, so pixels and attributes differ from
                    // one round to the next.
                    TRSBitmap src = Decorated(TRSPixelFormat(f), alpha, alignment, ++seed);
                    const std::vector<uint8_t> bytes = Stored(src, code);
                    // RawBlockSize counts the plain form; the length of a compressed block depends
                    // on its contents.
                    if (code == -2) {
                        EXPECT_EQ(int64_t(bytes.size()), src.RawBlockSize());
                    }
                    // Read over a bitmap that holds something else, alpha included.
                    TRSBitmap dst = RandomBitmap(3, 9, rs32RGB, true, 99);
                    // Set beforehand so that the check below proves that loading clears the flag.
                    dst.SetModified(true);
                    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
                    ASSERT_TRUE(dst.LoadRawStored(in, code, int64_t(bytes.size())));
                    // The reader has to stop exactly at the end of the block, because other data
                    // may follow it in a stream.
                    EXPECT_EQ(in.Position(), int64_t(bytes.size()));
                    ExpectSameAttributes(src, dst);
                    EXPECT_FALSE(dst.Modified());
                    EXPECT_EQ(Stored(dst, code), bytes); // write, read, write: the same bytes
                }
}

TEST(BitmapBlock, IndependentReaderFindsEveryField)
{
    // Blocks of every format go through the outside reader, which prints
    // what it found; the rows must be exactly ours.
    const std::string dir = TestDir("bitmapblock_reader");
    std::string expected;
    std::vector<std::string> args = {kStreams};
    for (int32_t f = 0; f < RSPixelFormatCount; ++f) {
        // Odd format numbers get an alpha plane and multiples of three get 8-bit alignment, which
        // mixes the layouts without testing every combination again.
        const bool alpha = f % 2 == 1;
        TRSBitmap b = Decorated(TRSPixelFormat(f), alpha, f % 3 == 0 ? 8 : 32, uint32_t(f + 10));
        const std::string base = dir + "/f" + std::to_string(f);
        WriteFileBytes(base + ".blk", Stored(b, -1));
        std::vector<uint8_t> rows, alphaRows;
        // Whole rows with their padding, since the script compares them byte for byte with what it
        // parsed.
        for (int32_t y = 0; y < b.Height(); ++y) rows.insert(rows.end(), b.ScanLine(y), b.ScanLine(y) + b.RowLen());
        if (alpha) {
            TRSBitmap* a = b.ExistingAlphaChannel();
            for (int32_t y = 0; y < b.Height(); ++y)
                alphaRows.insert(alphaRows.end(), a->ScanLine(y), a->ScanLine(y) + a->RowLen());
        }
        WriteFileBytes(base + ".rows", rows);
        // Written even without an alpha plane; the empty file then equals the reader's default for
        // missing AlphaRows.
        WriteFileBytes(base + ".alpha", alphaRows);
        args.push_back(base);
        // The line that the script's print should give for this format. For format 5 the alignment
        // is 32, alpha is 1 and Full is 1, as its seed 15 divides by three. 17 and -12 come from
        // Decorated, and True is the script's own comparison.
        expected += std::to_string(f) + " " + std::to_string(b.PaletteLength()) + " " +
            std::to_string(b.RowAlignment()) + " " + std::to_string(alpha) + " " + std::to_string(b.Full()) +
            " 17 -12 True\n";
    }
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
for base in sys.argv[2:]:
    d = rs.parse_stored(open(base + ".blk", "rb").read(), -1)
    rows = open(base + ".rows", "rb").read()
    alpha = open(base + ".alpha", "rb").read()
    same = d["Rows"] == rows and d.get("AlphaRows", b"") == alpha and d["Width"] == 7 and d["Height"] == 5
    print(d["PixelFormat"], d["N"], d["RowAlignment"], d["AlphaPresent"], d["Full"], d["PaletteUsed"],
          d["Contrast"], same)
)";
    const TRunResult r = RunPython(script, args);
    ASSERT_TRUE(r.Ok());
    // The order of the lines counts too: the script prints in the order in which the bases were
    // added to args.
    EXPECT_EQ(r.Out, expected);
}

TEST(BitmapBlock, BlocksBuiltByTheIndependentWriterLoad)
{
    // An indexed picture with a 16-entry palette and an alpha plane; the
    // palette is made up to 256 entries so every index can be looked up.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = {"Palette": [[i, 2 * i, 255 - i] for i in range(16)], "Width": 5, "Height": 3, "PixelFormat": 2,
     "Rows": bytes(range(1, 25)), "AlphaPresent": 1, "AlphaRows": bytes([200] * 24), "AlphaFull": 1,
     "PaletteUsed": 16, "RowAlignment": 64, "ValueRangeMax": 2.5}
sys.stdout.buffer.write(rs.write_stored(d, -1))
)";
    // The block arrives as binary data on standard output, so its length must come from size() and
    // not from a terminating zero.
    const TRunResult r = RunPython(script, {kStreams});
    ASSERT_TRUE(r.Ok());
    TRSBitmap b;
    TRSReadOnlyMemoryStream in(r.Out.data(), r.Out.size());
    ASSERT_TRUE(b.LoadRawStored(in, -1, int64_t(r.Out.size())));
    EXPECT_EQ(b.PixelFormat(), rs8p);
    EXPECT_EQ(b.RowAlignment(), 64);
    // 5 one-byte pixels padded to 64 bits take 8 bytes, which is why the script supplies 24 bytes
    // for 3 rows.
    EXPECT_EQ(b.RowLen(), 8);
    EXPECT_EQ(b.PaletteLength(), 256);
    // Triples are stored blue, green, red: entry 15 is 15, 2 * 15 and 255 - 15.
    EXPECT_EQ(b.PaletteEntry(15), (TRGB{15, 30, 240}));
    // Entries beyond the 16 in the block come out as zero.
    EXPECT_EQ(b.PaletteEntry(200), TRGB{});
    EXPECT_EQ(b.PaletteUsed(), 16);
    EXPECT_EQ(b.ValueRangeMax(), 2.5);
    // The rows hold the bytes 1 to 24, so row 2 starts with 2 * 8 + 1 = 17.
    EXPECT_EQ(b.ScanLine(2)[0], 17);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_TRUE(b.ExistingAlphaChannel()->Full());
    EXPECT_EQ(b.ExistingAlphaChannel()->ScanLine(2)[4], 200);
}

TEST(BitmapBlock, AlphaPlaneOfAnotherLayoutIsWrittenInTheReadersLayout)
{
    TRSBitmap b = RandomBitmap(5, 3, rs24RGB, true, 4);
    ASSERT_TRUE(b.ExistingAlphaChannel()->SetRowAlignment(8)); // 5-byte rows instead of 8
    TRSBitmap copy;
    const std::vector<uint8_t> bytes = Stored(b, -2);
    // The size must follow the layout that is written and not the plane's own: 75 + 3 * 16 + 1 + 3
    // * 8 + 1 = 149 bytes.
    EXPECT_EQ(int64_t(bytes.size()), b.RawBlockSize());
    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(copy.LoadRawFromStream(in));
    // Only the 5 pixel bytes are compared, as the two planes have different row lengths.
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(copy.ExistingAlphaChannel()->ScanLine(y), b.ExistingAlphaChannel()->ScanLine(y), 5), 0);
}

TEST(BitmapBlock, AlphaPresenceFollowsTheBlock)
{
    // An opaque plane is still written; a block without one removes the plane.
    TRSBitmap opaque(4, 4, rs24RGB);
    // AlphaChannel creates the plane when there is none, whereas ExistingAlphaChannel only looks
    // for it.
    opaque.AlphaChannel()->SetFull(true);
    std::vector<uint8_t> bytes = Stored(opaque, -2);
    // The present byte is followed by 16 alpha bytes and the Full byte, so it stands 18 bytes from
    // the end.
    EXPECT_EQ(bytes[bytes.size() - 4 * 4 - 2], 1);
    EXPECT_EQ(bytes.back(), 1);

    TRSBitmap plain(2, 2, rs8g);
    bytes = Stored(plain, -2);
    // 75 bytes, 2 rows of 2 pixels padded to 4 bytes, and the alpha-present byte.
    EXPECT_EQ(bytes.size(), size_t(76 + 2 * 4));
    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(opaque.LoadRawFromStream(in));
    EXPECT_EQ(opaque.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(opaque.PixelFormat(), rs8g);
}

TEST(BitmapBlock, AnotherMagicOrANegativeVersionAnswersFalse)
{
    TRSBitmap keep = RandomBitmap(3, 3, rs24RGB, true, 8);
    TRSBitmap b(keep);
    std::vector<uint8_t> bytes = Stored(keep, -2);
    bytes[0] = 'X';
    TRSReadOnlyMemoryStream wrong(bytes.data(), bytes.size());
    EXPECT_FALSE(b.LoadRawFromStream(wrong));
    // Nothing beyond the 12 bytes of the magic has been read.
    EXPECT_EQ(wrong.Position(), 12);
    bytes[0] = 'T';
    // Byte 15 is the high byte of the version at offset 12, so 0x80 sets its sign bit.
    bytes[15] = 0x80; // version < 0
    TRSReadOnlyMemoryStream negative(bytes.data(), bytes.size());
    EXPECT_FALSE(b.LoadRawFromStream(negative));
    EXPECT_EQ(SameBitmapBytes(b, keep), "");
}

TEST(BitmapBlock, DamagedBlocksRaiseAndLeaveTheBitmapAlone)
{
    // Differs from the source in size, format, palette and alpha, so a load that changed it
    // halfway would be seen.
    TRSBitmap keep = RandomBitmap(6, 4, rs8p, true, 12);
    TRSBitmap source = RandomBitmap(5, 3, rs24RGB, true, 3);
    const std::vector<uint8_t> good = Stored(source, -2);
    // Takes the block by value and returns the changed copy, so good stays intact for the next
    // case. Offsets 16, 20, 24 and 71 are palette count, width, height and row alignment.
    auto put32 = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
        return d;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"palette count above 256", put32(good, 16, 300)},
        {"negative palette count", put32(good, 16, 0xFFFFFFF0u)},
        {"negative width", put32(good, 20, 0xFFFFFFFFu)},
        {"rows larger than the block", put32(good, 24, 0x7FFFFFFF)},
        {"row alignment 0", put32(good, 71, 0)},
        {"row alignment 12", put32(good, 71, 12)},
        {"alpha-present byte 2",
            [&] {
                auto d = good;
                // The alpha-present byte follows 3 rows of 16 bytes, at 75 + 48 = 123.
                d[75 + 3 * 16] = 2;
                return d;
            }()},
        {"pixel format 11",
            [&] {
                auto d = good;
                d[28] = 11;
                return d;
            }()},
    };
    // Every cut-off prefix of a good block.
    for (size_t n = 0; n + 1 < good.size(); n += 7)
        cases.push_back({"cut short", {good.begin(), good.begin() + long(n)}});
    // The cut blocks have lengths 0, 7, 14 and so on up to 147 of the full 149 bytes, so the cuts
    // fall in the magic, the fields, the rows and the alpha plane.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
        TRSBitmap b(keep);
        TRSReadOnlyMemoryStream in(c.bytes.data(), c.bytes.size());
        // A block that ends inside its magic raises as well, unlike a complete magic that differs,
        // which answers false.
        EXPECT_THROW(b.LoadRawStored(in, -2, int64_t(c.bytes.size())), ERSException);
        EXPECT_EQ(SameBitmapBytes(b, keep), "");
    }
}

TEST(BitmapBlock, CompressedBlockClaimingAHugePictureFailsWithoutAllocatingIt)
{
    // A few hundred bytes of zlib cannot hold 2 gigapixels: refused before
    // the rows are allocated, as a plain block longer than its length is.
    TRSBitmap tiny(1, 1, rs24RGB);
    TRSMemoryStream raw;
    tiny.SaveRawToStream(raw);
    // The plain bytes are changed first and compressed afterwards, since the fields cannot be
    // patched inside zlib data.
    std::vector<uint8_t> d = raw.Data();
    for (size_t at : {size_t(20), size_t(24)})
        for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(uint32_t(46341) >> (8 * i));
    // Width and height are now both 46341, whose product 2147488281 is just above the largest
    // int32_t.
    const std::vector<uint8_t> z = RSZCompress(d.data(), d.size());
    TRSBitmap b;
    TRSReadOnlyMemoryStream in(z.data(), z.size());
    EXPECT_THROW(b.LoadRawStored(in, -1, int64_t(z.size())), ERSException);
    EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapBlock, AllocationFailureIsReportedNotSwallowed)
{
    TRSBitmap keep = RandomBitmap(4, 4, rs24RGB, false, 5);
    TRSBitmap src = RandomBitmap(8, 8, rs32RGB, false, 6);
    const std::vector<uint8_t> bytes = Stored(src, -2);
    TRSBitmap b(keep);
    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
    TRSBitmap::FailNextAllocations(8); // memory, segments and file storage alike
    EXPECT_THROW(b.LoadRawFromStream(in), ERSException);
    // Clears failures that were not used up, so they cannot hit later allocations.
    TRSBitmap::FailNextAllocations(0);
    EXPECT_EQ(SameBitmapBytes(b, keep), "");
}

TEST(BitmapBlock, MemoryFormsMatchTheStreamForms)
{
    TRSBitmap b = Decorated(rs16g, true, 16, 21);
    const std::vector<uint8_t> bytes = Stored(b, -2);
    std::vector<uint8_t> mem(bytes.size());
    // One byte too little room is answered with false; reading a block one byte short, further
    // down, raises.
    EXPECT_FALSE(b.SaveRawToMemory(mem.data(), int64_t(mem.size()) - 1));
    ASSERT_TRUE(b.SaveRawToMemory(mem.data(), int64_t(mem.size())));
    EXPECT_EQ(mem, bytes);
    TRSBitmap copy;
    ASSERT_TRUE(copy.LoadRawFromMemory(mem.data(), int64_t(mem.size())));
    ExpectSameAttributes(b, copy);
    EXPECT_THROW(copy.LoadRawFromMemory(mem.data(), int64_t(mem.size()) - 1), ERSException);
}

TEST(BitmapBlock, FileCodesGoThroughTheCodecsAndOpenInOutsideTools)
{
    // Code 8: a PNG file of the picture with its alpha, which Pillow reads
    // with the same pixels, and which comes back from its own length alone.
    TRSBitmap b = RandomBitmap(9, 6, rs24RGB, true, 30);
    TRSMemoryStream s;
    s.WriteU32(0xAABBCCDD); // something before
    b.SaveToStreamStored(s, 8);
    // Taken before the trailing word is written, so the PNG occupies the bytes from 4 up to end.
    const int64_t end = s.Position();
    s.WriteU32(0x11223344); // and after, which the reader must not take
    const std::string file = TestDir("bitmapblock_png") + "/p.png";
    WriteFileBytes(file, {s.Data().begin() + 4, s.Data().begin() + end});
    EXPECT_EQ(CompareToOracle(b, PillowDecodeOne(file), true), "");

    TRSBitmap back;
    // Skips the leading word. The length passed next is end - 4, which keeps the trailing word out
    // of the reader's reach.
    s.SetPosition(4);
    ASSERT_TRUE(back.LoadFromStreamStored(s, 8, end - 4));
    EXPECT_EQ(s.Position(), end);
    EXPECT_EQ(CompareToOracle(back, PillowDecodeOne(file), true), "");

    // A file code whose bytes are no such file leaves the bitmap as it was.
    TRSBitmap keep(back);
    const std::vector<uint8_t> junk(64, 0x5A);
    TRSReadOnlyMemoryStream in(junk.data(), junk.size());
    // A file code answers false for bytes it cannot decode, while a damaged raw block raises.
    EXPECT_FALSE(back.LoadFromStreamStored(in, 8, int64_t(junk.size())));
    EXPECT_EQ(SameBitmapBytes(back, keep), "");
}

TEST(BitmapBlock, RowsWithoutBytesCostNothing)
{
    // Width 0 (or no pixel format) with the largest height: there are no row
    // bytes to move, so neither reading nor writing walks two billion rows.
    for (uint8_t format : {uint8_t(rs24RGB), uint8_t(rsNull)}) {
        TRSBitmap tiny(1, 1, rs24RGB);
        TRSMemoryStream raw;
        tiny.SaveRawToStream(raw);
        // Keeps the 75 bytes before the rows as a template, in which width, height and format are
        // then replaced.
        std::vector<uint8_t> d(raw.Data().begin(), raw.Data().begin() + 75);
        // Width 5 for rsNull, where the missing format leaves rows without bytes, and 0 for
        // rs24RGB, where the width does.
        for (int i = 0; i < 4; ++i) d[20 + size_t(i)] = uint8_t(format == rsNull ? 5 >> (8 * i) : 0);
        for (int i = 0; i < 4; ++i) d[24 + size_t(i)] = uint8_t(uint32_t(INT32_MAX) >> (8 * i));
        d[28] = format;
        d.push_back(0); // no alpha
        TRSBitmap b;
        TRSReadOnlyMemoryStream in(d.data(), d.size());
        ASSERT_TRUE(b.LoadRawFromStream(in));
        EXPECT_EQ(b.Height(), INT32_MAX);
        // Writing gives back the same 76 bytes, with the huge height kept as a number only.
        EXPECT_EQ(Stored(b, -2), d);
    }
    // The widest picture of no rows, with an alpha plane: nothing of its
    // width is allocated to write it.
    TRSBitmap tiny(1, 1, rs24RGB);
    TRSMemoryStream raw;
    tiny.SaveRawToStream(raw);
    std::vector<uint8_t> d(raw.Data().begin(), raw.Data().begin() + 75);
    for (int i = 0; i < 4; ++i) d[20 + size_t(i)] = uint8_t(uint32_t(INT32_MAX) >> (8 * i));
    for (int i = 0; i < 4; ++i) d[24 + size_t(i)] = 0;
    // With height 0 no alpha rows come between this byte and the Full byte.
    d.push_back(1); // alpha present
    d.push_back(1); // its Full byte
    TRSBitmap b;
    TRSReadOnlyMemoryStream in(d.data(), d.size());
    ASSERT_TRUE(b.LoadRawFromStream(in));
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(Stored(b, -2), d);
}
