// The LZW coder: round trips in every setting, decoding strips libtiff wrote,
// and the rules for corrupt and unusual code streams.
#include "codecs/rslzw.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

std::vector<uint8_t> Noise(size_t n, int bits, uint32_t seed, int runs = 0)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(rng() & ((1u << bits) - 1));
    // Some long runs give long strings.
    for (int r = 0; r < runs; ++r) {
        const size_t at = rng() % n, len = std::min<size_t>(rng() % 3000, n - at);
        std::fill(v.begin() + int64_t(at), v.begin() + int64_t(at + len), v[at]);
    }
    return v;
}

std::vector<uint8_t> Encode(const TRSLZWOptions& o, const std::vector<uint8_t>& data, size_t piece = 0)
{
    TRSLZWEncoder e(o);
    std::vector<uint8_t> out;
    if (piece == 0) piece = data.size();
    for (size_t i = 0; i < data.size(); i += piece) e.Encode(data.data() + i, std::min(piece, data.size() - i), out);
    e.Finish(out);
    return out;
}

// Codes packed in the given order: (code, width) pairs.
std::vector<uint8_t> Pack(std::initializer_list<std::pair<uint32_t, int>> codes, bool msb = false)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        if (msb) {
            acc = (acc << width) | code;
            n += width;
            while (n >= 8) out.push_back(uint8_t(acc >> (n -= 8)));
        } else {
            acc |= uint64_t(code) << n;
            n += width;
            for (; n >= 8; n -= 8, acc >>= 8) out.push_back(uint8_t(acc));
        }
    }
    if (n) out.push_back(uint8_t(msb ? acc << (8 - n) : acc));
    return out;
}

} // namespace

TEST(LZW, RoundTripsInEverySetting)
{
    struct Setting {
        int root;
        TRSLZWBitOrder order;
        int early;
        bool strict;
    };
    std::vector<Setting> settings;
    for (int root = 2; root <= 8; ++root) settings.push_back({root, TRSLZWBitOrder::LSBFirst, 0, false});
    settings.push_back({8, TRSLZWBitOrder::MSBFirst, 1, true}); // TIFF
    settings.push_back({8, TRSLZWBitOrder::MSBFirst, 0, true});
    settings.push_back({4, TRSLZWBitOrder::LSBFirst, 1, false});
    for (const Setting& s : settings) {
        const TRSLZWOptions o{.RootBits = s.root, .BitOrder = s.order, .EarlyChange = s.early, .Strict = s.strict};
        SCOPED_TRACE(std::to_string(s.root) + " bits, order " + std::to_string(int(s.order)) + ", early " +
            std::to_string(s.early));
        // Enough codes to fill the table several times over, with long runs.
        const std::vector<uint8_t> data = Noise(200000, s.root, uint32_t(s.root * 7 + s.early), 20);
        const std::vector<uint8_t> codes = Encode(o, data, 777);
        EXPECT_EQ(codes, Encode(o, data)); // the pieces given to Encode do not matter
        std::vector<uint8_t> out(data.size() + 5, 0xEE);
        size_t written = 0;
        EXPECT_EQ(RSLZWDecode(o, codes.data(), codes.size(), out.data(), out.size(), &written), TRSLZWStatus::Ended);
        ASSERT_EQ(written, data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        // The same codes fed one byte at a time.
        auto d = std::make_unique<TRSLZWDecoder>(o);
        d->Start(out.data(), data.size());
        std::fill(out.begin(), out.end(), 0);
        TRSLZWStatus st = TRSLZWStatus::NeedInput;
        for (size_t i = 0; i < codes.size() && st == TRSLZWStatus::NeedInput; ++i) st = d->Decode(&codes[i], 1);
        EXPECT_EQ(st, TRSLZWStatus::OutputFull);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
    // An empty stream is a clear and an end code.
    const TRSLZWOptions gif{.RootBits = 2};
    EXPECT_EQ(Encode(gif, {}), Pack({{4, 3}, {5, 3}}));
}

TEST(LZW, DecodesStripsLibtiffWrote)
{
    // libtiff (through Pillow) writes LZW strips; the strict TIFF settings read them.
    const char* script = R"PY(
import sys, io, random
from PIL import Image
random.seed(3)
w, h = 300, 200
px = bytes(random.choice([random.randrange(256), 17, 17, 17, 200]) for _ in range(w * h * 3))
im = Image.frombytes('RGB', (w, h), px)
b = io.BytesIO(); im.save(b, 'TIFF', compression='tiff_lzw')
t = Image.open(io.BytesIO(b.getvalue()))
offs, counts, rows = t.tag_v2[273], t.tag_v2[279], t.tag_v2.get(278, h)
data = b.getvalue()
print(w * 3, rows, px.hex())
for o, c in zip(offs, counts): print(data[o:o + c].hex())
)PY";
    std::istringstream in(RunPythonScript(script));
    size_t rowBytes = 0, rows = 0;
    std::string pixelsHex, stripHex;
    in >> rowBytes >> rows >> pixelsHex;
    ASSERT_GT(rowBytes, 0u);
    auto hex = [](const std::string& s) {
        std::vector<uint8_t> v;
        for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
        return v;
    };
    const std::vector<uint8_t> pixels = hex(pixelsHex);
    const TRSLZWOptions tiff{.RootBits = 8, .BitOrder = TRSLZWBitOrder::MSBFirst, .EarlyChange = 1, .Strict = true};
    size_t at = 0;
    int strips = 0;
    while (in >> stripHex) {
        const std::vector<uint8_t> strip = hex(stripHex);
        const size_t want = std::min(rows * rowBytes, pixels.size() - at);
        std::vector<uint8_t> out(want);
        size_t written = 0;
        const TRSLZWStatus st = RSLZWDecode(tiff, strip.data(), strip.size(), out.data(), out.size(), &written);
        EXPECT_TRUE(st == TRSLZWStatus::Ended || st == TRSLZWStatus::OutputFull) << int(st);
        ASSERT_EQ(written, want);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), pixels.begin() + int64_t(at))) << "strip " << strips;
        at += want;
        ++strips;
    }
    EXPECT_EQ(at, pixels.size());
    EXPECT_GT(strips, 0);
}

TEST(LZW, CorruptAndUnusualStreams)
{
    const TRSLZWOptions gif{.RootBits = 2};
    const TRSLZWOptions strict{.RootBits = 2, .Strict = true};
    struct Case {
        const char* what;
        TRSLZWOptions options;
        std::vector<uint8_t> codes;
        TRSLZWStatus status;
        std::vector<uint8_t> out; // what is written
    };
    const Case cases[] = {
        {"literals and a table string", gif, Pack({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}), TRSLZWStatus::Ended,
            {1, 2, 1, 2}},
        {"the string being defined (KwKwK)", gif, Pack({{4, 3}, {3, 3}, {6, 3}, {5, 3}}), TRSLZWStatus::Ended,
            {3, 3, 3}},
        {"no clear code first", gif, Pack({{2, 3}, {2, 3}, {5, 3}}), TRSLZWStatus::Ended, {2, 2}},
        {"a code past the next free one", gif, Pack({{4, 3}, {1, 3}, {7, 3}}), TRSLZWStatus::Corrupt, {1}},
        {"a table code right after a clear counts as 0", gif, Pack({{4, 3}, {7, 3}, {5, 3}}), TRSLZWStatus::Ended, {0}},
        {"the same is an error under strict rules", strict, Pack({{4, 3}, {7, 3}, {5, 3}}), TRSLZWStatus::Corrupt, {}},
        {"clear codes in a row", gif, Pack({{4, 3}, {4, 3}, {4, 3}, {3, 3}, {5, 3}}), TRSLZWStatus::Ended, {3}},
        {"codes run out", gif, Pack({{4, 3}, {1, 3}}), TRSLZWStatus::NeedInput, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(16, 0xEE);
        size_t written = 0;
        EXPECT_EQ(RSLZWDecode(c.options, c.codes.data(), c.codes.size(), out.data(), out.size(), &written), c.status);
        ASSERT_EQ(written, c.out.size());
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), out.begin()));
    }
    // End right after a clear, and the bytes after the end code.
    const std::vector<uint8_t> tail = {0x2C, 0xAA, 0xBB};
    auto d = std::make_unique<TRSLZWDecoder>(gif);
    uint8_t out[4];
    d->Start(out, 4);
    EXPECT_EQ(d->Decode(tail.data(), tail.size()), TRSLZWStatus::Ended);
    EXPECT_TRUE(d->EndedAfterClear());
    EXPECT_EQ(d->Unused(), 2u);
    // Bytes beyond the output are dropped; the status says it is full.
    const std::vector<uint8_t> long_ = Encode(gif, std::vector<uint8_t>(100, 3));
    size_t written = 0;
    EXPECT_EQ(RSLZWDecode(gif, long_.data(), long_.size(), out, 4, &written), TRSLZWStatus::OutputFull);
    EXPECT_EQ(written, 4u);
}

TEST(LZW, AFullTableStaysInUseUntilCleared)
{
    // A code stream that fills the table and goes on without a clear code
    // (a deferred clear): lenient decoding keeps the table, strict refuses.
    const int root = 8;
    std::vector<uint8_t> data = Noise(30000, root, 5);
    std::vector<std::pair<uint32_t, int>> codes{{256, 9}};
    uint32_t next = 258;
    int width = 9;
    for (uint8_t v : data) {
        codes.push_back({v, width});
        if (codes.size() > 2 && next < 4096) {
            ++next;
            if (next >= (1u << width) && width < 12) ++width;
        }
    }
    codes.push_back({257, width});
    std::vector<uint8_t> packed;
    uint64_t acc = 0;
    int n = 0;
    for (auto [c, w] : codes) {
        acc |= uint64_t(c) << n;
        for (n += w; n >= 8; n -= 8, acc >>= 8) packed.push_back(uint8_t(acc));
    }
    if (n) packed.push_back(uint8_t(acc));
    std::vector<uint8_t> out(data.size());
    size_t written = 0;
    EXPECT_EQ(RSLZWDecode({.RootBits = root}, packed.data(), packed.size(), out.data(), out.size(), &written),
        TRSLZWStatus::OutputFull);
    EXPECT_EQ(out, data);
    EXPECT_EQ(RSLZWDecode({.RootBits = root, .Strict = true}, packed.data(), packed.size(), out.data(), out.size()),
        TRSLZWStatus::Corrupt);
}

TEST(LZW, LibtiffReadsTheStripsOfTheTIFFSettings)
{
    // A gray 8-bit TIFF whose one strip the encoder wrote in the TIFF settings.
    const int32_t w = 257, h = 190;
    const std::vector<uint8_t> pixels = Noise(size_t(w) * h, 8, 11, 40);
    const std::vector<uint8_t> strip =
        Encode({.RootBits = 8, .BitOrder = TRSLZWBitOrder::MSBFirst, .EarlyChange = 1, .Strict = true}, pixels);
    std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    auto u16 = [&](uint32_t v) {
        tif.push_back(uint8_t(v));
        tif.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(9);
    entry(256, 4, w);
    entry(257, 4, h);
    entry(258, 3, 8);
    entry(259, 3, 5); // LZW
    entry(262, 3, 1); // black is zero
    entry(273, 4, dataAt);
    entry(277, 3, 1);
    entry(278, 4, h);
    entry(279, 4, uint32_t(strip.size()));
    u32(0);
    tif.insert(tif.end(), strip.begin(), strip.end());
    const std::string file = TestDir("lzw") + "/ours.tif";
    WriteFileBytes(file, tif);
    const TRunResult r =
        RunPython("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).tobytes().hex())", {file});
    ASSERT_TRUE(r.Ok());
    std::string expected;
    for (uint8_t v : pixels) {
        static const char* digits = "0123456789abcdef";
        expected += digits[v >> 4];
        expected += digits[v & 15];
    }
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), expected);
}

// Rows handed out as they complete equal the bytes decoded into one buffer,
// for rows narrower and wider than the strings, however the codes come; a
// stream that ends early gives its remaining rows as 0, and bytes after the
// last row are dropped.
TEST(LZW, RowOutputEqualsTheWholeBuffer)
{
    const TRSLZWOptions o{.RootBits = 4};
    const std::vector<uint8_t> data = Noise(60000, 4, 11, 30);
    const std::vector<uint8_t> codes = Encode(o, data);
    struct Case {
        size_t width, rows, codeBytes, piece;
    };
    const Case cases[] = {
        {1, 60000, 0, 0}, // one byte a row: every string spans rows
        {7, 60000 / 7, 0, 13}, {3001, 19, 0, 1}, // wider than the longest string
        {60000, 1, 0, 500}, {250, 300, 0, 64}, // more rows than the data fills: the rest are 0
        {100, 50, 0, 0}, // fewer: the rest of the data is dropped
        {333, 180, 9000, 17}, // the codes cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.rows));
        const size_t use = c.codeBytes ? c.codeBytes : codes.size();
        std::vector<uint8_t> whole(c.width * c.rows, 0);
        size_t written = 0;
        RSLZWDecode(o, codes.data(), use, whole.data(), whole.size(), &written);
        std::fill(whole.begin() + int64_t(written), whole.end(), 0);
        std::vector<uint8_t> rows;
        auto d = std::make_unique<TRSLZWDecoder>(o);
        d->StartRows(c.width, c.rows, [&](const uint8_t* row) { rows.insert(rows.end(), row, row + c.width); });
        const size_t piece = c.piece ? c.piece : use;
        TRSLZWStatus s = TRSLZWStatus::NeedInput;
        for (size_t at = 0; at < use && s == TRSLZWStatus::NeedInput; at += piece)
            s = d->Decode(codes.data() + at, std::min(piece, use - at));
        EXPECT_EQ(d->Written(), written);
        d->FinishRows();
        EXPECT_EQ(rows.size(), whole.size());
        EXPECT_TRUE(rows == whole);
    }
}
