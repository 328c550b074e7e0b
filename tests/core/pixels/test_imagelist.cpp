// The packed image store: record sizes, byte-exact packing of every pixel
// format, space reuse, the fetch cache, hand-out, and the "VIRTUALIMAGELIST"
// stream with its checks.
#include "core/pixels/rsimagelist.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"
#include "support/oracle.h"
#include "support/randombitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives the uncompressed stream form as a plain byte vector, so that tests can read it at fixed
// offsets or damage a copy.
std::vector<uint8_t> Saved(TRSVirtualImageList& list)
{
    TRSMemoryStream m;
    list.SaveToStream(m);
    return m.Data();
}

// The record bytes of a saved stream (after the 25-byte header).
uint8_t* RecordAt(std::vector<uint8_t>& s, int32_t i)
{
    // The header is a 4-byte name length, the 16 characters of "VIRTUALIMAGELIST", a version byte
    // at 20 and a 4-byte count at 21, 25 bytes in all. Each record takes 48 bytes: position at 0,
    // size at 8, alpha flag at 21, width at 24, height at 28, bits at 32, format at 36 and name
    // hash at 40.
    return s.data() + 25 + 48 * i;
}

} // namespace

TEST(ImageList, RecordSizeFollowsTheRowRule)
{
    // Rows are padded to a multiple of 4 bytes: 33 pixels of rs1g need 5 bytes and take 8, so two
    // rows give 16. A palette adds 256 x 3 = 768 bytes. Alpha adds one flag byte and then its own
    // padded rows of one byte per pixel. A geometry or format that cannot be stored gives -1.
    struct Case {
        int32_t w, h;
        TRSPixelFormat f;
        bool alpha;
        int64_t bytes;
    } cases[] = {
        {10, 10, rs24RGB, true, 441}, // 10 x 32 + 1 + 10 x 12
        {10, 10, rs8p, false, 888}, // 10 x 12 + 768
        {33, 2, rs1g, false, 16}, {1, 1, rs1g, true, 4 + 1 + 4}, {3, 2, rs32f, false, 24}, {1, 3, rsRGB48, false, 24},
        {5, 1, rs16g, true, 12 + 1 + 8}, {7, 7, rsCIELab, false, 7 * 24}, {2, 2, rs8p, true, 8 + 768 + 1 + 8},
        {0, 5, rs24RGB, false, -1}, {5, 5, rsNull, false, -1}, {5, -1, rs8g, false, -1},
        {2000000000, 2000000000, rsRGB48, true, -1}, // does not fit in 63 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRSVirtualImageList::RecordBytes(c.w, c.h, c.f, c.alpha), c.bytes)
            << c.w << "x" << c.h << " " << RSPixelFormatName(c.f) << " alpha " << c.alpha;
    // The width 2147483647 is padded to 2147483648, one past the int32 range, so the row size has
    // to be worked out in 64 bits before it is multiplied by the height.
    EXPECT_EQ(TRSVirtualImageList::RecordBytes(INT32_MAX, INT32_MAX, rs8g, false), int64_t(INT32_MAX) * 2147483648LL);

    TRSVirtualImageList list("ILIST", true);
    TRSBitmap b = RandomBitmap(10, 10, rs24RGB, true, 1);
    auto r = list.AddBitmap(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Size, 441);
    // The first record starts at 0 and nothing is stored around it, so the used end equals its
    // size.
    EXPECT_EQ(list.UsedEnd(), 441);
}

// Every format with and without alpha comes back byte for byte: from the
// store, through the cache, and through the stream form (compressed as a
// snapshot keeps it), in memory and in a temporary file.
TEST(ImageList, EveryFormatRoundTripsByteForByte)
{
    // Both kinds of store must give the same bytes, so the whole test runs once for each.
    for (bool inMemory : {true, false}) {
        TRSVirtualImageList list("ILIST", inMemory);
        std::vector<TRSBitmap> originals;
        std::vector<TRSImageRecordPtr> records;
        uint32_t seed = 10;
        for (int f = rs1g; f < RSPixelFormatCount; ++f) {
            for (bool alpha : {false, true}) {
                // Odd widths: row padding and the trailing bits of rs1g count too.
                originals.push_back(RandomBitmap(13 + f, 5, TRSPixelFormat(f), alpha, seed++));
                // The seed has already moved on here, so the second argument is true for every
                // third image. As alpha alternates every second image, true falls on images with
                // alpha as well as without.
                records.push_back(list.AddBitmap(originals.back(), seed % 3 == 0));
                ASSERT_TRUE(records.back());
            }
        }
        for (size_t i = 0; i < originals.size(); ++i) {
            TRSBitmap back;
            ASSERT_TRUE(list.CopyToBitmap(records[i], back));
            EXPECT_EQ(SameBitmapBytes(originals[i], back), "") << i << (inMemory ? " memory" : " file");
        }

        TRSMemoryStream packed;
        {
            // The inner scope destroys the compressor before packed is rewound. Compressed output
            // can be held back until the compressor is finished, so reading earlier could meet a
            // cut stream.
            TRSZCompressionStream z(packed);
            list.SaveToStream(z);
        }
        packed.SetPosition(0);
        // The stream is loaded into the other kind of store, which shows that the form does not
        // depend on where the images were kept.
        TRSVirtualImageList other("ILIST", !inMemory);
        TRSZDecompressionStream unz(packed);
        ASSERT_TRUE(other.LoadFromStream(unz));
        ASSERT_EQ(other.Count(), int32_t(originals.size()));
        for (size_t i = 0; i < originals.size(); ++i) {
            TRSBitmap back;
            ASSERT_TRUE(other.CopyToBitmap(other.Record(int32_t(i)), back));
            EXPECT_EQ(SameBitmapBytes(originals[i], back), "") << "stream " << i;
        }
    }
}

TEST(ImageList, CopyIntoABitmapOfTheSameSizeKeepsItsStorageAndMakesAnAlphaPlaneOpaque)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap plain = RandomBitmap(6, 4, rs8g, false, 3);
    auto r = list.AddBitmap(plain);
    TRSBitmap target(6, 4, rs8g);
    // The source has no alpha, so a leftover 7 in the target would show that the copy had not
    // touched the plane. It must become 255.
    target.AlphaChannel()->Fill(7);
    ASSERT_TRUE(list.CopyToBitmap(r, target));
    ASSERT_TRUE(target.ExistingAlphaChannel());
    EXPECT_EQ(target.ExistingAlphaChannel()->PixelsByte(3, 2), 255);
    // The comparison is with a bitmap that has no alpha plane, so the one added for this test has
    // to go first.
    target.RemoveAlphaChannel();
    EXPECT_EQ(SameBitmapBytes(plain, target), "");
}

TEST(ImageList, FreedSpaceIsReusedFirstFitAndTheLastDeletionResetsTheStore)
{
    // Four images of 10 rows x 32 bytes lie at 0, 320, 640 and 960. The last one stays while the
    // holes before it are tested, so the used end remains at 1280.
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap a = RandomBitmap(10, 10, rs24RGB, false, 1); // 320 bytes
    auto r0 = list.AddBitmap(a);
    auto r1 = list.AddBitmap(a);
    auto r2 = list.AddBitmap(a);
    auto r3 = list.AddBitmap(a);
    EXPECT_EQ(r3->Position, 960);

    // A middle block is taken again by an image of the same size.
    list.Delete(r1);
    auto again = list.AddBitmap(a);
    EXPECT_EQ(again->Position, 320);

    // Two neighbouring holes merge and take a larger image; the rest stays free.
    list.Delete(again);
    // The holes 320 to 640 and 640 to 960 become one of 640 bytes. The 600-byte image fits only
    // because they merge, and it leaves 40 bytes free at 920.
    list.Delete(r2);
    TRSBitmap big = RandomBitmap(10, 10, rsRGB48, false, 2); // 600 bytes
    auto rb = list.AddBitmap(big);
    EXPECT_EQ(rb->Position, 320);
    const auto free = list.FreeBlocks();
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0], std::make_pair(int64_t(920), int64_t(40)));
    // A hole too small is passed over.
    auto tail = list.AddBitmap(big);
    // The 40 free bytes cannot take 600, so the image goes to the used end, 960 + 320 = 1280.
    EXPECT_EQ(tail->Position, 1280);

    for (auto& r : {r0, rb, r3, tail}) list.Delete(r);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.UsedEnd(), 0);
    EXPECT_TRUE(list.FreeBlocks().empty());
    // Emptying the store also gives up its growth: it is back to a single step, and the next image
    // starts at 0 again.
    EXPECT_EQ(list.StoreSize(), list.GrowthStep());
    auto first = list.AddBitmap(a);
    EXPECT_EQ(first->Position, 0);
    TRSBitmap back;
    ASSERT_TRUE(list.CopyToBitmap(first, back));
    EXPECT_EQ(SameBitmapBytes(a, back), "");
}

TEST(ImageList, NeighbouringFreedBlocksMergeInWhateverOrderTheyGo)
{
    // Every order of freeing three neighbours is tried. In 0, 2, 1 the middle block goes last and
    // has to join the holes on both of its sides, while 0, 1, 2 only extends the hole before it.
    int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& order : orders) {
        TRSVirtualImageList list("ILIST", true);
        TRSBitmap a = RandomBitmap(10, 10, rs24RGB, false, 1); // 320 bytes
        std::vector<TRSImageRecordPtr> r;
        // The fourth image is never deleted. Without it the last deletion would reset the store
        // and there would be no free block to look at.
        for (int i = 0; i < 4; ++i) r.push_back(list.AddBitmap(a));
        for (int i : order) list.Delete(r[size_t(i)]);
        const auto free = list.FreeBlocks();
        ASSERT_EQ(free.size(), 1u) << order[0] << order[1] << order[2];
        EXPECT_EQ(free[0], std::make_pair(int64_t(0), int64_t(960)));
        // A row of 30 pixels is 90 bytes padded to 92, so ten rows need 920. That is more than two
        // merged blocks (640) and less than three (960).
        TRSBitmap big = RandomBitmap(30, 10, rs24RGB, false, 2); // 920 bytes: fits only the merged block
        EXPECT_EQ(list.AddBitmap(big)->Position, 0);
    }
}

TEST(ImageList, TheStoreGrowsByItsStepAndAnImageLargerThanTheStepWidensIt)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap small = RandomBitmap(100, 100, rs24RGB, false, 1); // 30000 bytes
    // Eight images take 240000 bytes, which still fits in the first step of 262144.
    for (int i = 0; i < 8; ++i) list.AddBitmap(small);
    EXPECT_EQ(list.StoreSize(), 262144);
    list.AddBitmap(small); // 270000 > 262144: one step more
    EXPECT_EQ(list.StoreSize(), 2 * 262144);
    TRSBitmap large = RandomBitmap(400, 300, rs24RGB, false, 2); // 360000 bytes, over the step
    auto r = list.AddBitmap(large);
    // The used 270000 plus 360000 bytes exceed the 524288 in the store. The step is widened to
    // 390000 first and then added once, giving 914288, so a single growth is enough for the large
    // image.
    EXPECT_EQ(list.GrowthStep(), 360000 + 30000);
    EXPECT_EQ(list.StoreSize(), 2 * 262144 + 390000);
    TRSBitmap back;
    ASSERT_TRUE(list.CopyToBitmap(r, back));
    EXPECT_EQ(SameBitmapBytes(large, back), "");
}

TEST(ImageList, TheCacheKeepsAtMostItsSizeAndWritesEvictedChangesBack)
{
    TRSVirtualImageList list("ILIST", false);
    // With room for two of the five records, writing them in turn forces three changed ones out.
    // Their new bytes survive only if eviction writes them to the store.
    list.SetCacheSize(2);
    std::vector<TRSImageRecordPtr> recs;
    TRSBitmap b = RandomBitmap(8, 8, rs8g, false, 5);
    for (int i = 0; i < 5; ++i) recs.push_back(list.AddBitmap(b));
    for (int i = 0; i < 5; ++i) {
        uint8_t* p = list.Fetch(recs[size_t(i)], rsaReadWrite);
        ASSERT_TRUE(p);
        std::memset(p, 40 + i, 64);
        // Each Fetch pins its record and needs a matching Unfetch. A record left pinned could not
        // be evicted, and the count checked below would rise above 2.
        list.Unfetch(recs[size_t(i)]);
        EXPECT_LE(list.FetchedCount(), 2);
    }
    EXPECT_EQ(list.FetchedBytes(), 2 * 64);
    // Some changed records may still be in the cache and others already in the store; the copy
    // must show the new bytes in both cases.
    for (int i = 0; i < 5; ++i) {
        TRSBitmap back;
        ASSERT_TRUE(list.CopyToBitmap(recs[size_t(i)], back));
        EXPECT_EQ(back.PixelsByte(0, 0), 40 + i);
        EXPECT_EQ(back.PixelsByte(7, 7), 40 + i);
    }
    // Read-only fetches are never written back.
    uint8_t* p = list.Fetch(recs[0], rsaRead);
    // This write breaks the read-only access on purpose, so that a write-back would be visible in
    // the store.
    p[0] = 1;
    list.Unfetch(recs[0]);
    // Fetching four other records through a cache of two pushes record 0 out. The check below that
    // it has gone matters, because a copy taken while it was cached could still see the altered
    // byte.
    for (int i = 1; i < 5; ++i) {
        ASSERT_TRUE(list.Fetch(recs[size_t(i)], rsaRead));
        list.Unfetch(recs[size_t(i)]);
    }
    ASSERT_FALSE(recs[0]->Fetched());
    TRSBitmap back;
    list.CopyToBitmap(recs[0], back);
    // Rows are stored bottom first, so the byte changed through p[0] is the pixel at x 0, y 7. It
    // must still hold the 40 written earlier.
    EXPECT_EQ(back.PixelsByte(0, 7), 40);
}

// Addresses handed out by Fetch (and the palette and alpha addresses inside
// them) stay valid while other records come and go, even past the cache size.
TEST(ImageList, FetchedAddressesStayValidUntilUnfetched)
{
    TRSVirtualImageList list("ILIST", true);
    // A cache of one makes every further fetch press on the held record, so only its pin keeps it
    // there.
    list.SetCacheSize(1);
    TRSBitmap pal = RandomBitmap(4, 4, rs8p, true, 9);
    auto held = list.AddBitmap(pal);
    TRSBitmap other = RandomBitmap(4, 4, rs8g, false, 10);
    auto o = list.AddBitmap(other);
    ASSERT_TRUE(list.Fetch(held, rsaRead));
    TRGB* palette = list.PalettePtr(held);
    uint8_t* alpha = list.AlphaPtr(held);
    ASSERT_TRUE(palette && alpha);
    EXPECT_EQ(palette[200].g, pal.PaletteEntry(200).g);
    // The alpha address points at the flag byte, which is 1 for a full plane. The alpha rows start
    // one byte later, so alpha[1] is x 0 and alpha[4] is x 3 of the bottom row.
    EXPECT_EQ(alpha[0], pal.ExistingAlphaChannel()->Full() ? 1 : 0);
    EXPECT_EQ(alpha[1], pal.ExistingAlphaChannel()->PixelsByte(0, 3)); // bottom row first
    auto o2 = list.AddBitmap(other);
    for (const auto& r : {o, o2, o}) { // would evict held if they could
        ASSERT_TRUE(list.Fetch(r, rsaRead));
        list.Unfetch(r);
    }
    EXPECT_TRUE(held->Fetched()); // a pinned record is passed over by eviction
    // The limit of one is exceeded here: the pinned record stays, and the record fetched last
    // takes a place beside it.
    EXPECT_EQ(list.FetchedCount(), 2);
    list.Delete(held); // even deletion keeps the bytes until the pin goes
    EXPECT_EQ(palette[255].r, pal.PaletteEntry(255).r);
    EXPECT_EQ(alpha[4], pal.ExistingAlphaChannel()->PixelsByte(3, 3));
    // This drops the last pin on a deleted record, so palette and alpha must not be read after
    // this line.
    list.Unfetch(held);
    // An rs8g record holds no palette, so there is no address to give.
    EXPECT_FALSE(list.PalettePtr(o));
}

TEST(ImageList, AHandedOutBitmapIsSharedAndOutlivesItsRecord)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap b = RandomBitmap(6, 6, rs24RGB, true, 4);
    auto r = list.AddBitmap(b);
    // Hand-outs are counted: both calls give the same bitmap, and two releases are needed before
    // the record stops being handed out. A third release finds nothing to give back and returns
    // false.
    auto first = list.GetBitmap(r);
    auto second = list.GetBitmap(r);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(r->HandedOut);
    EXPECT_TRUE(list.ReleaseBitmap(r, false));
    EXPECT_EQ(list.HandedOutBitmap(r).get(), first.get()); // survives the first release
    EXPECT_TRUE(list.ReleaseBitmap(r, false));
    EXPECT_FALSE(r->HandedOut);
    EXPECT_FALSE(list.ReleaseBitmap(r, false));

    // Deleting the record, clearing and reloading the store leave holders a
    // valid bitmap (a sanitizer build catches any use after free here).
    auto held = list.GetBitmap(r);
    // The holder's shared pointer keeps the bitmap alive by itself. The record is gone, though, so
    // a later release with changes has nowhere to pack them and returns false.
    list.Delete(r);
    EXPECT_EQ(SameBitmapBytes(*held, b), "");
    EXPECT_FALSE(list.ReleaseBitmap(r, true)); // a gone record takes nothing back
    auto r2 = list.AddBitmap(b);
    auto held2 = list.GetBitmap(r2);
    list.Clear();
    EXPECT_EQ(SameBitmapBytes(*held2, b), "");
    auto r3 = list.AddBitmap(b);
    auto held3 = list.GetBitmap(r3);
    TRSMemoryStream m;
    list.SaveToStream(m);
    m.SetPosition(0);
    // Loading replaces the records even when the stream came from this same store. The old record
    // pointer is dead afterwards, and the loaded image has to be reached through a new one.
    ASSERT_TRUE(list.LoadFromStream(m));
    EXPECT_FALSE(r3->Alive());
    EXPECT_EQ(SameBitmapBytes(*held3, b), "");
}

TEST(ImageList, ReleasingWithChangesRepacksInPlaceOrInNewSpace)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap b = RandomBitmap(10, 10, rs24RGB, false, 6);
    auto r = list.AddBitmap(b);
    // This second image sits right behind the first, from 320 to 640. It stops the first from
    // growing where it is and would show any write past the first block.
    auto after = list.AddBitmap(b);
    auto bm = list.GetBitmap(r);
    bm->SetPixelsRGB(2, 3, TRGB{1, 2, 3});
    // Passing true packs the shared bitmap's pixels back into the record. The size is unchanged,
    // so the same block can be overwritten.
    ASSERT_TRUE(list.ReleaseBitmap(r, true));
    EXPECT_EQ(r->Position, 0); // same geometry: in place
    TRSBitmap back;
    list.CopyToBitmap(r, back);
    EXPECT_EQ(back.PixelsRGB(2, 3).g, 2);

    bm = list.GetBitmap(r);
    bm->SetSize(20, 10);
    bm->AlphaChannel()->Fill(9);
    ASSERT_TRUE(list.ReleaseBitmap(r, true));
    EXPECT_EQ(list.Width(r), 20);
    EXPECT_TRUE(r->HasAlpha);
    // A row of 20 pixels takes 60 bytes, so the image now needs 600 + 1 + 200 = 801 bytes. The old
    // 320-byte block cannot hold that, and the record moves to the used end at 640.
    EXPECT_EQ(r->Size, 10 * 60 + 1 + 10 * 20);
    EXPECT_EQ(r->Position, 640); // the old block was too small
    list.CopyToBitmap(r, back);
    EXPECT_EQ(SameBitmapBytes(*bm, back), "");
    TRSBitmap untouched;
    list.CopyToBitmap(after, untouched);
    EXPECT_EQ(SameBitmapBytes(b, untouched), "");
}

// An independent reader of the stream form: header, records, then the blocks
// one after another, with sizes as the records say.
TEST(ImageList, TheStreamFormMatchesAnIndependentReader)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap a = RandomBitmap(10, 10, rs24RGB, true, 1);
    TRSBitmap p = RandomBitmap(3, 2, rs8p, false, 2);
    auto ra = list.AddBitmap(a);
    auto rp = list.AddBitmap(p);
    // The name hash is set by hand so that the stream carries a value other than zero; the check
    // further down makes sure that it is one.
    rp->NameHash = TRSVirtualImageList::HashName(u"photo.jpg");
    const std::string dir = TestDir("imagelist");
    const std::string file = dir + "/list.bin";
    WriteFileBytes(file, Saved(list));
    // The script shares no code with the store, so a mistake made alike in saving and loading
    // would still show. It steps over the blocks by their sizes alone, and rest=0 means that the
    // sizes account for the whole file.
    const std::string out = RunPythonScript(R"PY(
import struct, sys
d = open(sys.argv[1], "rb").read()
n, = struct.unpack_from("<i", d, 0)
magic = d[4:4 + n].decode()
ver, count = struct.unpack_from("<Bi", d, 4 + n)
pos = 4 + n + 5
out = [magic, str(ver), str(count)]
recs = []
for i in range(count):
    p, s, addr, ho, al, acc, _, w, h, bits, fmt = struct.unpack_from("<qqIBBBBiiiB", d, pos)
    hsh, = struct.unpack_from("<I", d, pos + 40)
    recs.append((p, s))
    out.append(f"{p},{s},{addr},{al},{w}x{h},{bits},{fmt},{hsh}")
    pos += 48
for p, s in recs:
    pos += s
out.append(f"rest={len(d) - pos}")
print(";".join(out))
)PY",
        {file});
    // The second image starts where the first ends, at 441. It needs two rows of 4 bytes and a
    // palette of 768, so 776 bytes.
    EXPECT_EQ(out,
        "VIRTUALIMAGELIST;1;2;0,441,0,1,10x10,24,5,0;441,776,0,0,3x2,8,2," + std::to_string(rp->NameHash) +
            ";rest=0\n");
    EXPECT_NE(rp->NameHash, 0u);
    // The blocks are the packed bytes: the first row stored is the bottom one.
    std::vector<uint8_t> s = Saved(list);
    const uint8_t* blocks = s.data() + 25 + 2 * 48;
    EXPECT_EQ(std::memcmp(blocks, a.ScanLine(9), 32), 0);
    // Byte 440 is the last of the first block. The flag is at 320 and the alpha rows fill 321 to
    // 440, so this is the final padding byte of the top row: padding is stored as well.
    EXPECT_EQ(blocks[440], a.ExistingAlphaChannel()->ScanLine(0)[11]);
    // The palette follows the 8 pixel bytes. Each entry takes 3 bytes with red last, so the red of
    // entry 7 is 21 + 2 bytes into it.
    EXPECT_EQ(blocks[441 + 8 + 3 * 7 + 2], p.PaletteEntry(7).r);
}

TEST(ImageList, ALoadedStoreLaysItsImagesOutContiguously)
{
    TRSVirtualImageList list("ILIST", true);
    TRSBitmap a = RandomBitmap(10, 10, rs24RGB, false, 1), b = RandomBitmap(7, 3, rs16g, true, 2);
    TRSBitmap c = RandomBitmap(10, 10, rs24RGB, true, 3);
    list.AddBitmap(a);
    auto r1 = list.AddBitmap(b); // 73 bytes at 320
    list.AddBitmap(b);
    list.Delete(r1); // a gap the next image does not fit
    auto r3 = list.AddBitmap(c);
    // The deleted image left 73 bytes free at 320, too few for the 441 needed here. The new image
    // goes behind the remaining one, at 393 + 73 = 466.
    EXPECT_EQ(r3->Position, 393 + 73);
    TRSMemoryStream m;
    int32_t last = -1, calls = 0;
    // The callback gets a rising percentage, once for each image. Two of three is 66.7 and is
    // reported as 67, so the value is rounded; 100 is not reported.
    list.SaveToStream(m, [&](int32_t p) {
        EXPECT_GT(p, last);
        last = p;
        ++calls;
    });
    EXPECT_EQ(calls, 3); // 0, 33, 67
    EXPECT_EQ(last, 67);

    TRSVirtualImageList back("ILIST", false);
    m.SetPosition(0);
    ASSERT_TRUE(back.LoadFromStream(m));
    ASSERT_EQ(back.Count(), 3);
    int64_t expect = 0;
    for (int32_t i = 0; i < 3; ++i) {
        // Positions are worked out anew from the sizes, so the gap disappears: the third image
        // moves from 466 to 393. Hand-out and access state belong to the running store and start
        // clean.
        EXPECT_EQ(back.Record(i)->Position, expect);
        EXPECT_FALSE(back.Record(i)->HandedOut);
        EXPECT_EQ(back.Record(i)->Access, rsaNone);
        expect += back.Record(i)->Size;
    }
    EXPECT_EQ(back.UsedEnd(), expect);
    // A loaded store is sized to its images plus one byte, not to a whole growth step, so the next
    // image added makes it grow.
    EXPECT_EQ(back.StoreSize(), expect + 1);
    EXPECT_EQ(back.Record(2)->Position, 320 + 73);
    TRSBitmap out;
    back.CopyToBitmap(back.Record(2), out);
    EXPECT_EQ(SameBitmapBytes(c, out), "");
    back.CopyToBitmap(back.Record(1), out);
    EXPECT_EQ(SameBitmapBytes(b, out), "");
    // New images go after the loaded ones.
    auto more = back.AddBitmap(a);
    EXPECT_EQ(more->Position, expect);
}

// A damaged block is refused before anything is allocated or replaced: the
// store keeps its images.
TEST(ImageList, ADamagedStreamRaisesAndKeepsTheStore)
{
    TRSVirtualImageList source("ILIST", true);
    TRSBitmap a = RandomBitmap(10, 10, rs24RGB, true, 1), p = RandomBitmap(4, 4, rs8p, false, 2);
    source.AddBitmap(a);
    source.AddBitmap(p);
    const std::vector<uint8_t> good = Saved(source);

    // Each entry damages one property of a good stream, using the record offsets from RecordAt.
    // Image 0 is 10 x 10 rs24RGB with alpha in 441 bytes, image 1 is 4 x 4 rs8p without alpha in
    // 784.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"unknown version", [](auto& s) { s[20] = 2; }},
        {"size not the geometry's", [](auto& s) { RSPutLE64(RecordAt(s, 0) + 8, 440); }},
        {"negative size", [](auto& s) { RSPutLE64(RecordAt(s, 0) + 8, uint64_t(-441)); }},
        {"bits not the format's", [](auto& s) { RSPutLE32(RecordAt(s, 1) + 32, 24); }},
        {"format out of range", [](auto& s) { RecordAt(s, 1)[36] = 11; }},
        {"rsNull format", [](auto& s) { RecordAt(s, 1)[36] = 0; }},
        {"zero width", [](auto& s) { RSPutLE32(RecordAt(s, 0) + 24, 0); }},
        {"negative height", [](auto& s) { RSPutLE32(RecordAt(s, 0) + 28, uint32_t(-10)); }},
        {"alpha flag without its bytes", [](auto& s) { RecordAt(s, 1)[21] = 1; }},
        {"bytes cut short", [](auto& s) { s.resize(s.size() - 1); }},
        {"records cut short", [](auto& s) { s.resize(25 + 48 + 20); }},
        {"count beyond the records", [](auto& s) { RSPutLE32(s.data() + 21, 1000000); }},
        {"huge image, little data",
            [](auto& s) {
                uint8_t* r = RecordAt(s, 0);
                RSPutLE32(r + 24, 2000000000);
                RSPutLE32(r + 28, 2000000000);
                // 6000000000 bytes per row times 2000000000 rows does not fit in 63 bits, so
                // RecordBytes gives -1 and that is what the size field receives. Comparing the two
                // for equality would therefore not be enough to refuse the record.
                RSPutLE64(r + 8, uint64_t(TRSVirtualImageList::RecordBytes(2000000000, 2000000000, rs24RGB, true)));
            }},
        {"sizes overflow when summed",
            [](auto& s) {
                for (int i = 0; i < 2; ++i) {
                    uint8_t* r = RecordAt(s, i);
                    RSPutLE32(r + 24, INT32_MAX);
                    RSPutLE32(r + 28, INT32_MAX);
                    // Bits, format and alpha flag are changed together so that each record agrees
                    // with itself. One size is 2 x 2147483647 x 2147483648 + 1, just under the
                    // 63-bit limit, so the records pass one by one and only adding them up goes
                    // wrong.
                    RSPutLE32(r + 32, 8);
                    r[36] = rs8g;
                    r[21] = 1; // each just fits in 63 bits, the two do not
                    RSPutLE64(r + 8, uint64_t(TRSVirtualImageList::RecordBytes(INT32_MAX, INT32_MAX, rs8g, true)));
                }
            }},
    };
    for (bool inMemory : {true, false}) {
        for (const Case& c : cases) {
            TRSVirtualImageList list("ILIST", inMemory);
            TRSBitmap kept = RandomBitmap(5, 5, rs8g, false, 3);
            auto r = list.AddBitmap(kept);
            // Every case starts from a fresh copy, so damage does not pile up from one case to the
            // next.
            std::vector<uint8_t> bad = good;
            c.damage(bad);
            TRSMemoryStream m(bad);
            EXPECT_THROW(list.LoadFromStream(m), ERSStreamError) << c.what;
            ASSERT_EQ(list.Count(), 1) << c.what;
            // Catching the error is not enough: the record handed out before the failed load must
            // still be alive and give the same pixels.
            EXPECT_TRUE(r->Alive()) << c.what;
            TRSBitmap back;
            ASSERT_TRUE(list.CopyToBitmap(r, back)) << c.what;
            EXPECT_EQ(SameBitmapBytes(kept, back), "") << c.what;
        }
    }

    // Not this block at all, or an empty one: false, and true leaving the store.
    TRSVirtualImageList list("ILIST", true);
    list.AddBitmap(a);
    std::vector<uint8_t> other = good;
    // Byte 4 is the first character of the name. A different name means that the data belongs to
    // something else, which gives false and not an exception.
    other[4] = 'W';
    TRSMemoryStream notOurs(other);
    EXPECT_FALSE(list.LoadFromStream(notOurs));
    // Two bytes are too few even for the 4-byte name length, and this too counts as foreign data.
    TRSMemoryStream tiny(std::vector<uint8_t>{16, 0});
    EXPECT_FALSE(list.LoadFromStream(tiny));
    // Only the header is kept and its count set to 0. That is a valid block without images, so
    // loading succeeds but does not clear the image already in the store.
    std::vector<uint8_t> empty(good.begin(), good.begin() + 25);
    RSPutLE32(empty.data() + 21, 0);
    TRSMemoryStream none(empty);
    EXPECT_TRUE(list.LoadFromStream(none));
    EXPECT_EQ(list.Count(), 1);
}

namespace {

// The names of this process's open files that start with prefix in folder.
std::vector<std::string> OpenFilesIn(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    // On Linux this folder holds one symbolic link for each open descriptor, so it also shows
    // files that no longer have a name in any folder.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        // Links that cannot be read are skipped through the error code instead of throwing. The
        // name is compared as a prefix because the system adds " (deleted)" to the target of an
        // unlinked file.
        if (!ec && target.rfind(folder + "/" + prefix, 0) == 0) found.push_back(target);
    }
    return found;
}

} // namespace

TEST(ImageList, AFileStoreIsAnUnlinkedFileInTheTempPathThatGoesWithTheStore)
{
    // The links under /proc show resolved paths, so the folder has to be in canonical form or the
    // prefix would not match.
    const std::string dir = std::filesystem::canonical(TestDir("imagelist-temp")).string();
    RSGlobalSettings().SetTempPath(dir);
    {
        // The inner scope ends the store's life before the last check, which expects its
        // descriptor to be closed.
        TRSVirtualImageList list;
        EXPECT_EQ(list.FileName(), ""); // nothing made before it is needed
        TRSBitmap b = RandomBitmap(10, 10, rs24RGB, false, 1);
        list.AddBitmap(b);
        EXPECT_EQ(list.FileName().rfind(dir + "/ILIST-", 0), 0u) << list.FileName();
        const auto open = OpenFilesIn(dir, "ILIST-");
        ASSERT_EQ(open.size(), 1u);
        EXPECT_NE(open[0].find("(deleted)"), std::string::npos); // nothing is left in the folder
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    EXPECT_TRUE(OpenFilesIn(dir, "ILIST-").empty());
    // The setting is global to the process, so it is put back for the tests that run after this
    // one.
    RSGlobalSettings().SetTempPath("");
}

TEST(ImageList, AStoreThatCannotTakeAnImageGivesNoRecord)
{
    // The constructor accepts a folder that does not exist, because the file is made only when it
    // is needed. The failure appears at the first AddBitmap, as an empty record and an unchanged
    // count.
    TRSVirtualImageList list("ILIST", false, "/nonexistent-folder/for/sure");
    TRSBitmap b = RandomBitmap(4, 4, rs8g, false, 1);
    EXPECT_FALSE(list.AddBitmap(b));
    EXPECT_EQ(list.Count(), 0);
    TRSBitmap empty;
    TRSVirtualImageList mem("ILIST", true);
    EXPECT_FALSE(mem.AddBitmap(empty));
    // Records of another store are refused everywhere.
    auto r = mem.AddBitmap(b);
    EXPECT_FALSE(list.Fetch(r, rsaRead));
    EXPECT_FALSE(list.CopyToBitmap(r, b));
    EXPECT_FALSE(list.GetBitmap(r));
    // Deleting through the wrong store does nothing, so the record stays alive in the store that
    // owns it.
    list.Delete(r);
    EXPECT_TRUE(r->Alive());
}
