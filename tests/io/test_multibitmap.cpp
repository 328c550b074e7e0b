// The multi-image container: references loaded on demand through the I/O
// dispatch, the images and their information, hand-out that never frees a
// bitmap under its holder, the bitmap operations, virtual mode, and the
// messages.
#include "io/rsmultibitmap.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "codecs/rscodec.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "support/oracle.h"
#include "support/randombitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A multi-frame format of this test ("RSMFRM", frame count, width, height,
// then the frames' 24-bit rows): frame k, pixel (x, y) is (red k x 40, green
// x, blue y). Frame k's EXIF original date-time is 2021:03:0(k+1) 05:06:07.
constexpr int32_t kFramesType = 8150;
// Six characters without a terminating zero, so the array has to be compared with memcmp and an
// explicit length of 6 and cannot be used as a C string.
const char kFramesMagic[6] = {'R', 'S', 'M', 'F', 'R', 'M'};
// Counts the decodes that get as far as the pixel data. Header-only passes return earlier in
// ReadFrames and are not counted, so a test can tell asking for information from loading an image.
std::atomic<int32_t> gReads{0};
// Index of the frame whose pixels were read last; -1 means that no frame has been read yet.
std::atomic<int32_t> gLastFrame{-1};

// Reads frame ImageIndex() of the test format. The header takes 18 bytes (6 of magic and three
// 32-bit integers), and the pixel rows follow without padding. Bad magic, sizes outside 1 to 4096,
// a frame index outside 0 to n - 1 and short reads are reported through progress.Abort() and not
// by an exception.
void ReadFrames(TRSStream& s, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRSProgressRec& progress = request.Progress();
    const bool paramsOnly = request.ParamsOnly;
    char magic[6] = {};
    if (s.Read(magic, 6) != 6 || std::memcmp(magic, kFramesMagic, 6) != 0) return progress.Abort();
    const int32_t n = s.ReadI32(), w = s.ReadI32(), h = s.ReadI32();
    const int32_t k = params.ImageIndex();
    if (n <= 0 || w <= 0 || h <= 0 || w > 4096 || h > 4096 || k < 0 || k >= n) return progress.Abort();
    // The parameters are filled before the paramsOnly return, so a pass that wants information
    // alone still gets the frame count, the size, the date and the quality.
    params.SetImageCount(n);
    params.SetWidth(w);
    params.SetHeight(h);
    // The day is one digit behind a literal zero, which gives a valid date for frames 0 to 8.
    // Frame 2 gets 2021:03:03.
    params.EXIF_DateTimeOriginal = "2021:03:0" + std::to_string(k + 1) + " 05:06:07";
    // A different quality for each frame lets the tests see whose parameters ended up in an entry:
    // frame 0 gives 10, frame 1 gives 11.
    params.JPEG_Quality = 10 + k;
    if (paramsOnly) return;
    ++gReads;
    gLastFrame = k;
    // Skips the frames in front of the wanted one, counted from the end of the header. With frame
    // 2 of a 4 x 3 file that is 2 * 4 * 3 * 3 = 72 bytes. The cast on k makes the whole product
    // 64-bit.
    s.Seek(int64_t(k) * w * h * 3, TRSSeekOrigin::Current);
    if (!target.Allocate(w, h, rs24RGB)) return progress.Abort();
    for (int32_t y = 0; y < h; ++y)
        if (s.Read(target.ScanLine(y), int64_t(w) * 3) != int64_t(w) * 3) return progress.Abort();
}

// Gives the frame count from the first 10 bytes without touching the pixels, or -1 when the magic
// does not match.
int32_t CountFrames(TRSStream& s)
{
    char magic[6] = {};
    if (s.Read(magic, 6) != 6 || std::memcmp(magic, kFramesMagic, 6) != 0) return -1;
    return s.ReadI32();
}

// FramesFile calls this for every file it writes; the once flag keeps the format and its codec
// from being registered a second time in the same process.
void RegisterFrames()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterFileFormat(kFramesType, "Test Frames", "MFR", false, true, 0);
        RSRegisterCodec(kFramesType, {.Read = ReadFrames, .FrameCount = CountFrames});
    });
}

// Writes a file that ReadFrames understands and returns its path. The tests share one folder, so
// each uses a file name of its own. The red value k * 40 fits a byte up to frame 6 (240).
std::string FramesFile(const std::string& name, int32_t n, int32_t w = 4, int32_t h = 3)
{
    RegisterFrames();
    TRSMemoryStream m;
    m.WriteBuffer(kFramesMagic, 6);
    m.WriteI32(n);
    m.WriteI32(w);
    m.WriteI32(h);
    for (int32_t k = 0; k < n; ++k)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t px[3] = {uint8_t(y), uint8_t(x), uint8_t(k * 40)}; // blue, green, red
                m.WriteBuffer(px, 3);
            }
    const std::string path = TestDir("multibitmap") + "/" + name;
    WriteFileBytes(path, m.Data());
    return path;
}

// Runs f and returns the text of the ERSException it raises, or "(none)" when it returns normally.
// An exception of another type passes through and fails the test.
template <class F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (const ERSException& e) {
        return e.what();
    }
    return "(none)";
}

} // namespace

TEST(MultiBitmap, ReferencesAreLoadedOnlyWhenAskedFor)
{
    const std::string file = FramesFile("three.mfr", 3);
    TRSMultiBitmap mb;
    // The counter is shared by the whole process and other tests decode frames too, so it has to
    // start from zero here.
    gReads = 0;
    // With true as the last argument the frames are entered as references: the count is known
    // afterwards, but no pixels have been read and the store is empty.
    ASSERT_TRUE(mb.FillFromFile(file, nullptr, true));
    ASSERT_EQ(mb.Count(), 3);
    for (int32_t k = 0; k < 3; ++k) {
        // Each reference is the file name followed by "::" and the zero-based frame number, which
        // is what picks the frame when it is loaded later.
        EXPECT_EQ(mb.ImageFileName(k), RSUtf8ToUtf16(file + "::" + std::to_string(k)));
        EXPECT_TRUE(mb.ImageInfo(k).HasFrameSuffix);
        EXPECT_FALSE(mb.ImageInfo(k).Record);
    }
    EXPECT_EQ(gReads, 0);
    EXPECT_EQ(mb.Store().Count(), 0);

    // Asking for the size of frame 1 loads frame 1 and nothing else.
    EXPECT_EQ(mb.ImageWidth(1), 4);
    EXPECT_EQ(gReads, 1);
    EXPECT_EQ(gLastFrame, 1);
    auto b = mb.GetBitmap(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Pixels(2, 1).r, 40);
    EXPECT_EQ(b->Pixels(2, 1).g, 2);
    EXPECT_EQ(gReads, 1); // packed now: no second load
    EXPECT_EQ(b->IOParams()->JPEG_Quality, 11); // the frame's parameters came along
    // Gives back the hold taken by GetBitmap(1); false says that the holder made no changes to be
    // packed.
    mb.ReleaseBitmap(1, false);
    TRSBitmap two;
    // Copying is also a request for pixels, so frame 2 is loaded now and the counter goes from 1
    // to 2.
    mb.CopyToBitmap(2, two);
    EXPECT_EQ(two.Pixels(0, 0).r, 80);
    EXPECT_EQ(gReads, 2);
    EXPECT_EQ(mb.ImageOriginalWidth(2), 4);
}

// ':' is legal in file names: only a last "::" followed by digits names a frame.
TEST(MultiBitmap, OnlyADigitTailAfterTheLastDoubleColonIsAFrame)
{
    // The "::" must be the last one and be followed by digits to the end; otherwise the whole name
    // is the file and the frame is 0. In "dir::x/a::b.gif::10" just the final "::10" is cut off. A
    // number too large for 32 bits is still a suffix and is clamped to INT32_MAX.
    struct Case {
        std::u16string name, file;
        int32_t frame;
        bool suffix;
    } cases[] = {
        {u"a.gif::2", u"a.gif", 2, true},
        {u"dir::x/a::b.gif::10", u"dir::x/a::b.gif", 10, true},
        {u"a::b.gif", u"a::b.gif", 0, false},
        {u"a.gif::", u"a.gif::", 0, false},
        {u"a.gif::1x", u"a.gif::1x", 0, false},
        {u"a.gif::99999999999", u"a.gif", INT32_MAX, true},
        {u"", u"", 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a split that does not write the flag
        // fails the check.
        bool suffix = !c.suffix;
        const auto [file, frame] = RSSplitFrameName(c.name, &suffix);
        EXPECT_EQ(file, c.file) << RSUtf16ToUtf8(c.name);
        EXPECT_EQ(frame, c.frame) << RSUtf16ToUtf8(c.name);
        EXPECT_EQ(suffix, c.suffix) << RSUtf16ToUtf8(c.name);
    }
    // A real file whose name holds "::" loads as a reference.
    const std::string file = FramesFile("x::y.mfr", 2);
    TRSMultiBitmap mb;
    // The references are now named "x::y.mfr::0" and "x::y.mfr::1" behind the folder, so loading
    // them works only if the split takes the last "::".
    ASSERT_TRUE(mb.FillFromFile(file, nullptr, true));
    auto b = mb.GetBitmap(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Pixels(0, 0).r, 40);
    mb.AppendImage();
    mb.SetImageFileName(2, RSUtf8ToUtf16(file)); // no suffix: frame 0
    EXPECT_FALSE(mb.ImageInfo(2).HasFrameSuffix);
    EXPECT_EQ(mb.ImageWidth(2), 4);
    EXPECT_EQ(mb.GetBitmap(2)->Pixels(0, 0).r, 0);
}

TEST(MultiBitmap, FillingLoadsEveryFrameWithItsParametersAndDates)
{
    const std::string file = FramesFile("dated.mfr", 3);
    // A process-wide switch: it has to be on while the file is filled in and is turned off again
    // so that the later fill and other tests see no dates.
    RSGlobalSettings().SetUseEXIFDateTime(true);
    TRSMultiBitmap mb;
    // The three frames are inserted at 0 to 2, which moves this 2 x 2 image to index 3.
    mb.AppendImage(2, 2, rs8g); // frames go in front of what is there
    TIOMultiParams given;
    given.Params(1).JPEG_Quality = 77; // overwritten by what the load finds
    std::vector<int32_t> percents;
    mb.OnProgress = [&](TRSCustomMultiBitmap&, int32_t p) { percents.push_back(p); };
    // With false the frames are loaded at once. What each load finds is written both to the
    // container's own parameters and to the list passed in.
    ASSERT_TRUE(mb.FillFromFile(file, &given, false));
    RSGlobalSettings().SetUseEXIFDateTime(false);
    ASSERT_EQ(mb.Count(), 4);
    EXPECT_EQ(mb.ImageWidth(3), 2);
    for (int32_t k = 0; k < 3; ++k) {
        TRSBitmap b;
        mb.CopyToBitmap(k, b);
        EXPECT_EQ(b.Pixels(1, 1).r, 40 * k);
        EXPECT_EQ(mb.ImageParams(k).JPEG_Quality, 10 + k);
        EXPECT_EQ(given.Params(k).JPEG_Quality, 10 + k);
        EXPECT_EQ(mb.ImageFileName(k), RSUtf8ToUtf16(file));
        // 1 March 2021 is day 44256 counted from 30 December 1899.
        EXPECT_DOUBLE_EQ(mb.ImageDate(k), 44256 + k + (5 * 3600 + 6 * 60 + 7) / 86400.0);
    }
    EXPECT_FALSE(percents.empty());
    for (int32_t p : percents) EXPECT_LE(p, 100);
    // A month of 13 and the blank form of the EXIF field both give 0, which stands for no date.
    // Day 0 is 30 December 1899, so noon on that day is 0.5.
    EXPECT_EQ(RSEXIFDateTimeToDate("2021:13:01 00:00:00"), 0);
    EXPECT_EQ(RSEXIFDateTimeToDate("    :  :     :  :  "), 0);
    EXPECT_EQ(RSEXIFDateTimeToDate("1899:12:30 12:00:00"), 0.5);

    // Without the global switch no date is taken.
    TRSMultiBitmap plain;
    ASSERT_TRUE(plain.FillFromFile(file, nullptr, false));
    EXPECT_EQ(plain.ImageDate(0), 0);
    // A missing file is reported by the return value in both modes, and the three frames already
    // there stay.
    EXPECT_FALSE(plain.FillFromFile(TestDir("multibitmap") + "/none.mfr", nullptr, true));
    EXPECT_FALSE(plain.FillFromFile(TestDir("multibitmap") + "/none.mfr", nullptr, false));
    EXPECT_EQ(plain.Count(), 3);
}

TEST(MultiBitmap, AReferenceThatDoesNotLoadLeavesTheEntryEmpty)
{
    // A 1 x 1 result is treated as a failed load, although ReadFrames decodes this file without
    // complaint. The 1 x 5 file shows that both sides have to be 1 for that.
    const std::string tiny = FramesFile("tiny.mfr", 1, 1, 1); // what a failed decode leaves
    const std::string thin = FramesFile("thin.mfr", 1, 1, 5); // narrow but not a failure
    TRSMultiBitmap mb;
    mb.AppendImage();
    mb.SetImageFileName(0, RSUtf8ToUtf16(tiny));
    mb.AppendImage();
    mb.SetImageFileName(1, RSUtf8ToUtf16(TestDir("multibitmap") + "/missing.mfr::0"));
    mb.AppendImage();
    mb.SetImageFileName(2, RSUtf8ToUtf16(thin));
    // Entry 0 decodes to 1 x 1 and entry 1 names no existing file. Both must look the same from
    // outside: no bitmap, width 0, an exception on copying and no record in the store.
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(mb.GetBitmap(i)) << i;
        EXPECT_EQ(mb.ImageWidth(i), 0);
        EXPECT_EQ(MessageOf([&] {
            TRSBitmap b;
            mb.CopyToBitmap(i, b);
        }),
            "Invalid image");
        EXPECT_FALSE(mb.ImageInfo(i).Record);
    }
    EXPECT_EQ(mb.ImageHeight(2), 5);
}

// A load that fails reports it and leaves no empty entry behind.
TEST(MultiBitmap, AFailedFileInsertReportsItself)
{
    const std::string file = FramesFile("two.mfr", 2);
    TRSMultiBitmap mb;
    int32_t changes = 0;
    // Counts change events; the failed inserts below must not raise one, since the container ends
    // up as it was.
    mb.OnChange = [&](TRSCustomMultiBitmap&, int32_t) { ++changes; };
    EXPECT_FALSE(mb.InsertImage(0, TestDir("multibitmap") + "/absent.mfr"));
    // The appending calls return the index of the new entry, or -1 on failure, where InsertImage
    // returns false.
    EXPECT_EQ(mb.AppendImage(TestDir("multibitmap") + "/absent.mfr"), -1);
    // A hundred bytes of value 7 do not match the magic, so ReadFrames aborts although the type is
    // given explicitly.
    TRSMemoryStream junk(std::vector<uint8_t>(100, 7));
    EXPECT_EQ(mb.AppendImage(junk, kFramesType), -1);
    EXPECT_EQ(mb.Count(), 0);
    // The parameter list runs parallel to the entries, so a failed insert has to leave it without
    // an extra element as well.
    EXPECT_EQ(mb.ParamsList().Count(), 0);
    EXPECT_EQ(changes, 0);

    // The suffix selects frame 1 (red 40), and the entry keeps the name with the suffix.
    EXPECT_EQ(mb.AppendImage(file + "::1"), 0);
    EXPECT_EQ(mb.ImageFileName(0), RSUtf8ToUtf16(file + "::1"));
    EXPECT_EQ(mb.GetBitmap(0)->Pixels(0, 0).r, 40);
    TRSMemoryStream frames(ReadFileBytes(file));
    // An image from a stream has no file name, which is what allows the next load to set one.
    EXPECT_EQ(mb.AppendImage(frames, kFramesType), 1);
    // The third argument is the file type, with 0 leaving it to be found out, and the fourth is
    // the frame.
    EXPECT_TRUE(mb.LoadImage(1, file, 0, 1));
    EXPECT_EQ(mb.ImageFileName(1), RSUtf8ToUtf16(file)); // an entry without a name takes it
    // Index 5 does not exist; loading into it returns false and raises nothing, unlike
    // CopyToBitmap with a bad index.
    EXPECT_FALSE(mb.LoadImage(5, file));
    EXPECT_FALSE(mb.LoadImage(1, TestDir("multibitmap") + "/absent.mfr"));
    EXPECT_EQ(mb.ImageWidth(1), 4); // kept
}

TEST(MultiBitmap, EveryMessageIsExact)
{
    TRSMultiBitmap mb;
    // One entry without an image: index 0 is valid but empty and every other index is invalid,
    // which separates "Invalid image" from "Invalid Index" below.
    mb.AppendImage();
    TIOParams params;
    int notAnImage = 0;
    EXPECT_EQ(MessageOf([&] {
        TRSBitmap b;
        mb.CopyToBitmap(3, b);
    }),
        "Invalid Index");
    EXPECT_EQ(MessageOf([&] { mb.ImageFileName(-1); }), "Invalid Index");
    EXPECT_EQ(MessageOf([&] {
        TRSBitmap b;
        mb.CopyToBitmap(0, b);
    }),
        "Invalid image");
    // The editing calls use one message for both cases: entry 0 exists without an image, and entry
    // 7 in the next check does not exist at all.
    EXPECT_EQ(MessageOf([&] { mb.Flip(0, TRSBitmap::fdVertical); }), "Cannot access image");
    EXPECT_EQ(MessageOf([&] { mb.Rotate(7, 90); }), "Cannot access image");
    EXPECT_EQ(MessageOf([&] { mb.ResampleTo(0, 5, 5); }), "Cannot access image");
    EXPECT_EQ(MessageOf([&] { mb.ResampleBy(0, 2.0); }), "Cannot access image");
    EXPECT_EQ(MessageOf([&] { mb.Assign(&notAnImage); }), "Unrecognized source");
    EXPECT_EQ(MessageOf([&] { mb.ParamsList().Assign(params); }), "Not a TIOMultiParams");
    mb.SetVirtualMode(true);
    EXPECT_EQ(
        MessageOf([&] { mb.FillFromFile("x.mfr", nullptr, true); }), "Unsupported operation for virtual multi-bitmap");
}

// Whatever happens to an entry, a bitmap from GetBitmap stays valid for its
// holder (a sanitizer build turns any use after free here into a failure).
TEST(MultiBitmap, AHandedOutBitmapIsNeverFreedUnderItsHolder)
{
    // Each operation takes the image away from entry 0, or moves or replaces its storage, while
    // the caller still holds the bitmap.
    struct Case {
        const char* what;
        std::function<void(TRSMultiBitmap&)> op;
    } cases[] = {
        {"delete", [](auto& mb) { mb.DeleteImage(0); }},
        {"set",
            [](auto& mb) {
                TRSBitmap other(3, 3, rs8g);
                other.Fill(5);
                mb.SetImage(0, &other);
            }},
        {"clear", [](auto& mb) { mb.Clear(); }},
        {"switch to memory", [](auto& mb) { mb.SetInMemory(true); }},
        {"cache eviction",
            [](auto& mb) {
                // With a cache size of 1, every image appended and read below competes with entry
                // 0 for the same place. The random seed i makes the images differ.
                mb.SetCacheSize(1);
                for (int i = 0; i < 5; ++i) {
                    TRSBitmap other = RandomBitmap(30, 30, rs24RGB, false, uint32_t(i));
                    mb.ImageWidth(mb.AppendImage(other));
                    mb.GetBitmap(i + 1);
                    mb.ReleaseBitmap(i + 1, true);
                }
            }},
        {"store reload",
            [](auto& mb) {
                // Loading the store's own snapshot replaces its records while the bitmap from one
                // of the old records is still held.
                TRSMemoryStream m;
                mb.Store().SaveToStream(m);
                m.SetPosition(0);
                mb.Store().LoadFromStream(m);
            }},
    };
    for (const Case& c : cases) {
        TRSMultiBitmap mb;
        TRSBitmap original = RandomBitmap(20, 10, rs24RGB, true, 1);
        mb.AppendImage(original);
        // The shared pointer is what keeps the bitmap alive, whatever the container does with its
        // entry.
        std::shared_ptr<TRSBitmap> held = mb.GetBitmap(0);
        ASSERT_TRUE(held);
        c.op(mb);
        // Compared before the holder's edits below, so a difference can come only from the
        // operation.
        EXPECT_EQ(SameBitmapBytes(*held, original), "") << c.what;
        held->SetPixelsRGB(1, 1, TRGB{9, 9, 9}); // still writable
        // Turns the 20 x 10 bitmap into 10 x 20. Width 10 therefore marks an entry that still
        // answers with the held bitmap, and the check below is limited to entries with another
        // width, such as the 3 x 3 image put in by "set".
        held->Rotate(90);
        // Giving it back does not write the holder's changes over another image.
        if (mb.Count() > 0 && mb.ImageWidth(0) != 10) {
            const int32_t w = mb.ImageWidth(0);
            mb.ReleaseBitmap(0, true);
            EXPECT_EQ(mb.ImageWidth(0), w) << c.what;
        }
    }
}

TEST(MultiBitmap, GetBitmapSharesOneBitmapAndReleaseWithChangesPacksIt)
{
    TRSMultiBitmap mb;
    TRSBitmap b = RandomBitmap(12, 8, rs24RGB, false, 2);
    b.EnableIOParams().JPEG_Quality = 33;
    b.IOParams()->FileName = u"given.png";
    mb.AppendImage(b);
    EXPECT_EQ(mb.ImageParams(0).FileName, u"given.png"); // KeepParams: the bitmap's parameters
    // Two calls take two holds on the same bitmap, and each needs its own release.
    auto one = mb.GetBitmap(0), two = mb.GetBitmap(0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(one->IOParams()->JPEG_Quality, 33);
    std::vector<int32_t> changed;
    mb.OnChange = [&](TRSCustomMultiBitmap&, int32_t i) { changed.push_back(i); };
    // The holder resizes the bitmap directly, and the container hears of it only at the release
    // with changes.
    one->SetSize(30, 8);
    EXPECT_EQ(mb.ImageWidth(0), 30); // the handed-out bitmap answers
    mb.ReleaseBitmap(0, false);
    // This call takes another hold. The number goes 2, 1, 2, then 1 and 0 with the two releases
    // that follow, so the last one, with true, is what packs the bitmap.
    EXPECT_EQ(mb.GetBitmap(0).get(), one.get()); // survives the first release
    mb.ReleaseBitmap(0, false);
    mb.ReleaseBitmap(0, true);
    // One event for entry 0: the releases with false report no change.
    EXPECT_EQ(changed, std::vector<int32_t>{0});
    EXPECT_EQ(mb.ImageWidth(0), 30);
    EXPECT_FALSE(mb.Store().HandedOutBitmap(mb.ImageInfo(0).Record));
    // The variable one still owns its bitmap after the last release, so the packed copy can be
    // compared with it.
    TRSBitmap back;
    mb.CopyToBitmap(0, back);
    EXPECT_EQ(SameBitmapBytes(back, *one), "");

    mb.SetKeepParams(false);
    // From here the parameters carried by an appended bitmap are ignored: the file name stays
    // empty even though b has one.
    mb.AppendImage(b);
    EXPECT_EQ(mb.ImageParams(1).FileName, u"");
    EXPECT_EQ(mb.ImageParams(1).JPEG_Quality, 33); // a new entry takes the save settings before it
}

TEST(MultiBitmap, TheOnlyImageDeletedResetsTheStoreForTheNext)
{
    TRSMultiBitmap mb;
    mb.AppendImage(10, 10, rs24RGB);
    mb.AppendImage(10, 10, rs24RGB);
    // A 24-bit row of 10 pixels is 30 bytes, padded to 32, and ten rows make 320. The second image
    // starts right behind the first.
    EXPECT_EQ(mb.ImageInfo(1).Record->Position, 320);
    mb.DeleteImage(0);
    mb.DeleteImage(0);
    EXPECT_EQ(mb.Count(), 0);
    // With the last image gone the end of the used space falls back to 0, so the next image is
    // stored at position 0 and not behind the old ones.
    EXPECT_EQ(mb.Store().UsedEnd(), 0);
    mb.AppendImage(10, 10, rs24RGB);
    EXPECT_EQ(mb.ImageInfo(0).Record->Position, 0);
    TRSBitmap b;
    mb.CopyToBitmap(0, b);
    EXPECT_TRUE(b.IsAllBlack());
    mb.AppendImage(2, 2, rs8p);
    mb.CopyToBitmap(1, b);
    EXPECT_EQ(b.Palette().size(), 256u);
    EXPECT_EQ(b.PaletteEntry(255).r, 0);
}

TEST(MultiBitmap, BitmapOperationsChangeTheStoredImage)
{
    TRSMultiBitmap mb;
    TRSBitmap b(40, 20, rs24RGB);
    b.Fill(0);
    // The third value is red. This one marked corner pixel shows where the flip and the rotation
    // move the picture.
    b.SetPixelsRGB(0, 0, TRGB{0, 0, 255});
    mb.AppendImage(b);
    std::vector<int32_t> changed;
    mb.OnChange = [&](TRSCustomMultiBitmap&, int32_t i) { changed.push_back(i); };
    // Mirrors left and right in a 40-pixel row, so x = 0 becomes x = 39.
    mb.Flip(0, TRSBitmap::fdHorizontal);
    TRSBitmap out;
    mb.CopyToBitmap(0, out);
    EXPECT_EQ(out.Pixels(39, 0).r, 255);
    // A counterclockwise quarter turn: 40 x 20 becomes 20 x 40.
    mb.Rotate(0, 90, 0);
    EXPECT_EQ(mb.ImageWidth(0), 20);
    EXPECT_EQ(mb.ImageHeight(0), 40);
    mb.CopyToBitmap(0, out);
    EXPECT_EQ(out.Pixels(0, 0).r, 255); // the top-right corner turns to the top left
    mb.ResampleTo(0, 10, 20, rfNone);
    EXPECT_EQ(mb.ImageWidth(0), 10);
    // The factor applies to both sides of the 10 x 20 image, giving 15 x 30.
    mb.ResampleBy(0, 1.5);
    EXPECT_EQ(mb.ImageWidth(0), 15);
    EXPECT_EQ(mb.ImageHeight(0), 30);
    // Four operations, four events, each for index 0. The round brackets matter: they build four
    // zeros, where braces would build the two elements 4 and 0.
    EXPECT_EQ(changed, std::vector<int32_t>(4, 0));
    // The operations work on the stored image through the container, and none of them may leave a
    // hold behind.
    EXPECT_EQ(mb.Store().HandedOutCount(), 0);
}

TEST(MultiBitmap, EntriesMoveWithTheirInformationAndCopyBetweenContainers)
{
    const std::string file = FramesFile("copy.mfr", 2);
    TRSMultiBitmap a;
    TRSBitmap red(3, 3, rs24RGB);
    red.Fill(double(RSRGBToColor(255, 0, 0)));
    red.EnableIOParams().JPEG_Quality = 5;
    a.AppendImage(red);
    a.ImageDictionary(0).Insert(u"k", std::make_unique<TRSDictionaryValueInteger>(7));
    a.SetImageBackground(0, clBlack);
    // The order is now frame 0, frame 1, red image. The exchange below puts the red image first
    // and frame 0 last, each together with its parameters, background and name.
    a.FillFromFile(file, nullptr, true); // references in front
    ASSERT_EQ(a.Count(), 3);
    a.Exchange(0, 2);
    EXPECT_EQ(a.ImageParams(0).JPEG_Quality, 5);
    EXPECT_EQ(a.ImageBackground(0), clBlack);
    EXPECT_TRUE(a.ImageInfo(2).HasFrameSuffix);

    TRSMultiBitmap b;
    b.AppendImage(1, 1, rs8g);
    // The three entries of a go in front, so the 1 x 1 image of b moves from 0 to 3.
    b.InsertImage(0, a);
    ASSERT_EQ(b.Count(), 4);
    EXPECT_FALSE(b.ImageInfo(2).Record); // a reference stays one
    EXPECT_EQ(b.ImageFileName(2), a.ImageFileName(2));
    EXPECT_EQ(b.ImageParams(0).JPEG_Quality, 5);
    EXPECT_EQ(b.ImageDictionary(0).GetString(u"k"), u"7");
    // Changing the copied dictionary must not reach the container it came from.
    b.ImageDictionary(0).Insert(u"k", std::make_unique<TRSDictionaryValueInteger>(8));
    EXPECT_EQ(a.ImageDictionary(0).GetString(u"k"), u"7"); // a copy
    TRSBitmap px;
    b.CopyToBitmap(0, px);
    EXPECT_EQ(px.Pixels(1, 1).r, 255);
    EXPECT_EQ(b.GetBitmap(2)->Pixels(0, 0).r, 0); // frame 0, now at 2
    EXPECT_EQ(b.ImageWidth(3), 1);

    // The source grows while it is being inserted, so the insertion has to work from the four
    // entries present at the start: 4 + 4 = 8.
    b.InsertImage(1, b); // into itself
    EXPECT_EQ(b.Count(), 8);
    // False leaves out the bitmap's parameters: the quality is the default and not the 5 that red
    // carries.
    b.Assign(&red, false);
    EXPECT_EQ(b.Count(), 1);
    EXPECT_EQ(b.ImageParams(0).JPEG_Quality, TIOParams().JPEG_Quality);
    b.Assign(&a);
    EXPECT_EQ(b.Count(), 3);
    // A null bitmap as the source empties the container. The cast gives the null pointer a bitmap
    // type, so that the bitmap form of Assign is the one called.
    b.Assign(static_cast<TRSBitmap*>(nullptr));
    EXPECT_EQ(b.Count(), 0);
}

TEST(MultiBitmap, VirtualModeAsksTheApplicationAndChangesNothing)
{
    TRSMultiBitmap mb;
    // This real entry is hidden while virtual mode is on and must come back untouched at the end.
    mb.AppendImage(5, 5, rs8g);
    mb.SetVirtualMode(true);
    mb.SetVirtualCount(4);
    EXPECT_EQ(mb.Count(), 4);
    EXPECT_EQ(mb.ParamsList().Count(), 4);
    std::vector<int32_t> asked;
    // The handler always gives the size, but params and bitmap are null when the caller did not
    // ask for them, so both are tested first. The answers depend on the index: width 12 for entry
    // 2, quality 63 and red 3 for entry 3.
    mb.OnVirtualGetImage = [&](TRSCustomMultiBitmap&, int32_t index, TIOParams* params, TRSBitmap* bitmap, int32_t& w,
                               int32_t& h) {
        asked.push_back(index);
        w = 10 + index;
        h = 20;
        if (params) params->JPEG_Quality = 60 + index;
        if (bitmap) {
            bitmap->Allocate(w, h, rs24RGB);
            bitmap->Fill(double(RSRGBToColor(uint8_t(index), 0, 0)));
        }
    };
    EXPECT_EQ(mb.ImageWidth(2), 12);
    EXPECT_EQ(mb.ImageParams(3).JPEG_Quality, 63);
    auto b = mb.GetBitmap(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width(), 11);
    TRSBitmap copy;
    mb.CopyToBitmap(3, copy);
    EXPECT_EQ(copy.Pixels(0, 0).r, 3);
    EXPECT_EQ(MessageOf([&] { mb.CopyToBitmap(4, copy); }), "Invalid Index");
    // Out of range, GetBitmap returns null where CopyToBitmap raises.
    EXPECT_FALSE(mb.GetBitmap(9));

    // In virtual mode these calls do nothing and raise nothing. After the mode is turned off, the
    // single 5 x 5 entry is there as before.
    mb.AppendImage(2, 2, rs8g);
    mb.InsertImage(0);
    TRSBitmap other(1, 1, rs8g);
    mb.SetImage(0, &other);
    mb.DeleteImage(0);
    mb.Flip(1, TRSBitmap::fdVertical);
    EXPECT_FALSE(mb.LoadImage(0, "x"));
    mb.SetVirtualMode(false);
    EXPECT_EQ(mb.Count(), 1);
    EXPECT_EQ(mb.ImageWidth(0), 5);
}

namespace {

// Records what the container asks of its owner: the index of each entry to load and the number of
// refreshes.
class TOwner : public TRSMultiBitmapOwner {
public:
    int32_t Refreshes = 0;
    std::vector<int32_t> Loads;
    void LoadEntry(TRSCustomMultiBitmap& sender, int32_t index) override
    {
        Loads.push_back(index);
        TRSBitmap b(7, 7, rs8g);
        b.Fill(1);
        // Delivers the image by calling back into the container that is asking, so SetImage has to
        // work from inside a load.
        sender.SetImage(index, &b);
    }
    void Refresh(TRSCustomMultiBitmap&) override { ++Refreshes; }
};

} // namespace

TEST(MultiBitmap, UpdatesNestAndAnOwnerLoadsItsEntries)
{
    TRSMultiBitmap mb;
    TOwner owner;
    mb.SetOwner(&owner);
    // Outside a BeginUpdate and EndUpdate pair the refresh goes to the owner at once.
    mb.Update();
    EXPECT_EQ(owner.Refreshes, 1);
    mb.BeginUpdate();
    mb.BeginUpdate();
    mb.Update();
    mb.Update();
    // Closes the inner pair alone, so the two updates stay pending until the outer EndUpdate,
    // which turns them into a single refresh.
    mb.EndUpdate();
    EXPECT_EQ(owner.Refreshes, 1);
    mb.EndUpdate();
    EXPECT_EQ(owner.Refreshes, 2);
    mb.EndUpdate(); // unbalanced: ignored
    mb.BeginUpdate();
    mb.EndUpdate();
    EXPECT_EQ(owner.Refreshes, 2); // nothing was pending

    mb.AppendImage();
    // No such file is needed: with an owner set, the entry is loaded through LoadEntry, which
    // supplies the 7 x 7 image.
    mb.SetImageFileName(0, u"anything.mfr");
    EXPECT_EQ(mb.ImageWidth(0), 7);
    EXPECT_EQ(owner.Loads, std::vector<int32_t>{0});
    // The image is stored now, so asking again does not go back to the owner.
    mb.ImageWidth(0);
    EXPECT_EQ(owner.Loads.size(), 1u);
}

TEST(MultiBitmap, ACallbackIndexLoadsThroughTheLoadEvent)
{
    TRSMultiBitmap mb;
    mb.AppendImage();
    mb.SetImageFileName(0, u"never-read.mfr");
    // Set after the file name, because setting a name resets the callback index to -1. With an
    // index set, the event supplies the image and the file is not opened.
    mb.SetImageCallbackIndex(0, 4);
    std::vector<int32_t> calls;
    mb.OnLoadImage = [&](TRSCustomMultiBitmap&, int32_t index, int32_t callback, TRSBitmap& b, TIOParams& p) {
        // Packs both numbers into one value: entry 0 with callback 4 is recorded as 4, entry 1
        // with callback 5 as 105.
        calls.push_back(index * 100 + callback);
        if (callback == 4) {
            b.Allocate(6, 2, rs24RGB);
            p.JPEG_Quality = 44;
        }
    };
    EXPECT_EQ(mb.ImageWidth(0), 6);
    // What the handler writes into the parameters reaches the entry together with the image.
    EXPECT_EQ(mb.ImageParams(0).JPEG_Quality, 44);
    mb.AppendImage();
    mb.SetImageCallbackIndex(1, 5); // gives nothing: Load Error, swallowed
    EXPECT_FALSE(mb.GetBitmap(1));
    EXPECT_EQ(calls, (std::vector<int32_t>{4, 105}));
    // Setting a file name clears the callback index.
    mb.SetImageFileName(1, u"b.mfr");
    EXPECT_EQ(mb.ImageCallbackIndex(1), -1);
}

// A picture made by Pillow loads through the dispatch with Pillow's pixels.
TEST(MultiBitmap, APngFileLoadsWithTheOraclesPixels)
{
    const std::string dir = TestDir("multibitmap-png");
    const std::string png = dir + "/pic.png";
    // Colour and alpha vary from pixel to pixel, so swapped channels or rows show up. The values
    // stay within a byte: red ends at 8 * 25 = 200, and alpha runs from 255 down to 255 - 8 * 20 =
    // 95, so no pixel is fully transparent.
    RunPythonScript(R"PY(
import sys
from PIL import Image
im = Image.new("RGBA", (9, 5))
im.putdata([(x * 25, y * 50, (x * y) % 256, 255 - x * 20) for y in range(5) for x in range(9)])
im.save(sys.argv[1])
)PY",
        {png});
    const TOracleImage oracle = PillowDecodeOne(png);
    ASSERT_TRUE(oracle.ok);
    TRSMultiBitmap mb;
    if (mb.AppendImage(png) < 0) GTEST_SKIP() << "no PNG reader in this build";
    TRSBitmap b;
    mb.CopyToBitmap(0, b);
    EXPECT_EQ(CompareToOracle(b, oracle, true), "");
    EXPECT_EQ(mb.ImageOriginalWidth(0), 9);
    EXPECT_EQ(mb.ImageParams(0).FileType, ioPNG);
}

// A loader thread and the user's thread share one container.
TEST(MultiBitmap, ALoaderThreadAndAReaderShareTheContainer)
{
    TRSMultiBitmap mb;
    // A cache of three against 150 images keeps the store busy bringing images in and out while
    // both threads use it.
    mb.SetCacheSize(3);
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 150; ++i) {
            // Both the width (8 to 12) and the red value follow from the index, so the reader can
            // tell from the index alone whether it got the right image.
            TRSBitmap b(8 + i % 5, 8, rs24RGB);
            b.Fill(double(RSRGBToColor(uint8_t(i), 0, 0)));
            mb.AppendImage(b);
        }
        done = true;
    });
    int32_t reads = 0;
    // Runs until the loader is done and at least 50 reads have been made; waiting for the first
    // image does not count as a read.
    while (!done || reads < 50) {
        // Images are only appended here, so an index below this count stays valid and keeps naming
        // the same image, however many arrive meanwhile.
        const int32_t n = mb.Count();
        if (n == 0) continue;
        const int32_t i = reads % n;
        if (auto b = mb.GetBitmap(i)) {
            EXPECT_EQ(b->Pixels(0, 0).r, uint8_t(i));
            EXPECT_EQ(b->Width(), 8 + i % 5);
            mb.ReleaseBitmap(i, false);
        }
        ++reads;
    }
    loader.join();
    EXPECT_EQ(mb.Count(), 150);
    EXPECT_EQ(mb.Store().Count(), 150);
}

// A thumbnail view's snapshot: the store, then each entry's information.
TEST(MultiBitmap, PerImageInformationRoundTripsThroughASnapshot)
{
    const std::string file = FramesFile("snap.mfr", 2);
    TRSMultiBitmap mb;
    TRSBitmap pic = RandomBitmap(6, 4, rs24RGB, true, 8);
    mb.AppendImage(pic);
    mb.AppendImage(pic);
    mb.FillFromFile(file, nullptr, true); // two references in front
    // ImageInfo hands out a const reference; the cast is how this test sets the fields directly.
    TRSImageInfo& last = const_cast<TRSImageInfo&>(mb.ImageInfo(3));
    last.TopText = u"top";
    last.InfoText = u"info \u00e9";
    last.BottomText = u"bottom";
    last.Checked = true;
    last.Value = -7;
    mb.SetImageDate(3, 45000.25);
    mb.SetImageBackground(3, RSRGBToColor(1, 2, 3));
    // The quotes check that the text form of the dictionary escapes them on saving and restores
    // them on loading.
    mb.ImageDictionary(3).InsertString(u"title", u"a \"quoted\" one");
    // Removes the first copy of the picture, so the entry with all the texts moves from 3 to 2.
    mb.DeleteImage(2); // the store now has a gap and one record less than before
    TRSVirtualImageList view("ILIST", true);
    TRSBitmap thumb(2, 2, rs8g);
    auto thumbRecord = view.AddBitmap(thumb);
    // Links the entry to a record of another list. Saving and loading both get that list, so the
    // link must lead back to the same record.
    const_cast<TRSImageInfo&>(mb.ImageInfo(2)).ViewRecord = thumbRecord;

    for (int32_t version : {9, 8}) {
        // The snapshot holds the store first and then the information of the entries in index
        // order; it has to be read back in that order.
        TRSMemoryStream snap;
        mb.Store().SaveToStream(snap);
        for (int32_t i = 0; i < mb.Count(); ++i) {
            TRSMemoryStream one;
            mb.SaveImageInfo(i, one, &view);
            std::vector<uint8_t> bytes = one.Data();
            if (version == 8) {
                // What version 8 wrote: the same without the dictionary text.
                const TRSDictionary* d = mb.ImageInfo(i).Dictionary.get();
                // Cuts the dictionary text off the end: a 4-byte length and two bytes for each
                // character. An entry without a dictionary loses just the 4 bytes of its length.
                bytes.resize(bytes.size() - 4 - 2 * (d ? d->Dump(0).size() : 0));
            }
            snap.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        }
        snap.SetPosition(0);
        TRSMultiBitmap back;
        // The store goes first because the entry information refers to its records.
        ASSERT_TRUE(back.Store().LoadFromStream(snap));
        for (int32_t i = 0; i < mb.Count(); ++i) back.LoadImageInfo(i, snap, version, &view);
        // Ending exactly at the end shows that each version reads as many bytes as it owns; one
        // byte too many or too few would also shift every entry that follows.
        EXPECT_EQ(snap.Position(), snap.Size());
        if (version == 8) {
            EXPECT_FALSE(back.ImageInfo(2).Dictionary);
        }
        ASSERT_EQ(back.Count(), 3);
        EXPECT_EQ(back.ImageFileName(0), RSUtf8ToUtf16(file + "::0"));
        EXPECT_TRUE(back.ImageInfo(0).HasFrameSuffix);
        EXPECT_FALSE(back.ImageInfo(0).Record);
        EXPECT_EQ(back.GetBitmap(1)->Pixels(0, 0).r, 40); // still a reference
        TRSBitmap out;
        back.CopyToBitmap(2, out);
        EXPECT_EQ(SameBitmapBytes(out, pic), "");
        EXPECT_EQ(back.ImageInfo(2).ViewRecord, thumbRecord);
        const TRSImageInfo& e = back.ImageInfo(2);
        EXPECT_EQ(e.TopText, u"top");
        EXPECT_EQ(e.InfoText, u"info \u00e9");
        EXPECT_EQ(e.BottomText, u"bottom");
        EXPECT_TRUE(e.Checked);
        EXPECT_EQ(e.Value, -7);
        EXPECT_EQ(e.Date, 45000.25);
        EXPECT_EQ(e.Background, RSRGBToColor(1, 2, 3));
        if (version == 9) {
            ASSERT_TRUE(e.Dictionary);
            EXPECT_EQ(e.Dictionary->GetString(u"title"), u"a \"quoted\" one");
        }
    }
}

TEST(MultiBitmap, DamagedPerImageInformationRaisesAndLeavesTheEntry)
{
    TRSMultiBitmap mb;
    TRSBitmap pic(3, 3, rs8g);
    mb.AppendImage(pic);
    mb.ImageDictionary(0).InsertInteger(u"n", 1);
    TRSMemoryStream good;
    mb.SaveImageInfo(0, good);
    // One way of spoiling the saved bytes, or a version number that does not fit them. The record
    // number is at offset 0 and a text length at offset 8, and the dictionary text comes last. The
    // store holds one record, so number 5 is out of range.
    struct Case {
        const char* what;
        int32_t version;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"record beyond the store", 9, [](auto& s) { RSPutLE32(s.data(), 5); }},
        {"negative record", 9, [](auto& s) { RSPutLE32(s.data(), uint32_t(-2)); }},
        {"negative text length", 9, [](auto& s) { RSPutLE32(s.data() + 8, uint32_t(-1)); }},
        {"text longer than the stream", 9, [](auto& s) { RSPutLE32(s.data() + 8, 0x7FFFFFFF); }},
        {"cut short", 9, [](auto& s) { s.resize(s.size() - 3); }},
        {"dictionary that does not parse", 9, [](auto& s) { s[s.size() - 2] = '!'; }},
        {"older text layout", 7, [](auto&) {}},
        {"future version", 10, [](auto&) {}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the damages do not add up.
        std::vector<uint8_t> bad = good.Data();
        c.damage(bad);
        TRSMemoryStream m(bad);
        try {
            mb.LoadImageInfo(0, m, c.version);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const ERSStreamError& e) {
            // Whatever is wrong, the caller sees the same exception type and the same text.
            EXPECT_STREQ(e.what(), "Stream read error") << c.what;
        }
        // The container is shared by the cases, so an entry changed halfway by a failed load would
        // show here: its image and its dictionary must both survive.
        EXPECT_TRUE(mb.ImageInfo(0).Record) << c.what;
        EXPECT_EQ(mb.ImageDictionary(0).GetString(u"n"), u"1") << c.what;
    }
    TRSMemoryStream m(good.Data());
    // The data is good this time; the index is what is refused, since the container has a single
    // entry.
    EXPECT_EQ(MessageOf([&] { mb.LoadImageInfo(2, m, 9); }), "Invalid Index");
}

namespace {

// A web server on the loopback interface serving the files of a folder.
class TLoopbackWeb {
public:
    explicit TLoopbackWeb(const std::string& dir)
    {
        // Port 0 lets the system choose a free port, which the script prints for the parent to
        // read. The flush is needed because output into a pipe is buffered and serve_forever does
        // not return. The socket is already listening by then, so a request made right after
        // reading the port is accepted.
        static const char* const script =
            "import http.server, functools, sys\n"
            "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
            "h.func.log_message = lambda *a: None\n"
            "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
            "print(s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        int fds[2];
        // On failure the port stays 0, which the test checks before using the server.
        if (pipe(fds) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            // Makes the pipe the child's standard output, so the port printed by the script
            // arrives in the parent.
            dup2(fds[1], 1);
            close(fds[0]);
            execl(RASTRUM_PYTHON, RASTRUM_PYTHON, "-c", script, dir.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // and stream flushes it copied from the test process.
            _exit(127);
        }
        // The parent has to close its own write end, or the read below would wait forever if the
        // child died without printing.
        close(fds[1]);
        char line[32] = {};
        // Reads byte by byte up to the newline, the end of the pipe or 31 characters. The array
        // starts zeroed, so the text is always terminated; atoi stops at the newline and gives 0
        // for an empty line.
        for (size_t n = 0; n + 1 < sizeof line && read(fds[0], line + n, 1) == 1 && line[n] != '\n';) ++n;
        close(fds[0]);
        FPort = std::atoi(line);
    }
    ~TLoopbackWeb()
    {
        // Both failures leave a value that must not reach kill: without a fork FPid is -1, which
        // as a target means every process this one may signal.
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            // Collects the ended child, so that it does not stay behind as a zombie.
            waitpid(FPid, nullptr, 0);
        }
    }
    int Port() const { return FPort; }

private:
    pid_t FPid = -1;
    int FPort = 0;
};

} // namespace

TEST(MultiBitmap, AnAddressIsDownloadedAndItsFrameLoaded)
{
    const std::string file = FramesFile("web.mfr", 3);
    // Serves the folder that FramesFile writes to, so the file is reachable under its bare name.
    TLoopbackWeb web(TestDir("multibitmap"));
    ASSERT_GT(web.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(web.Port()) + "/web.mfr";
    TRSMultiBitmap mb;
    mb.AppendImage();
    mb.AppendImage();
    // Frame 2 is selected by the argument and not by a suffix, so the name kept for the entry is
    // the plain address. Its red value is 2 * 40 = 80.
    ASSERT_TRUE(mb.LoadImage(0, url, 0, 2)); // the type from the address
    ASSERT_TRUE(mb.LoadImage(1, url, kFramesType, 1));
    EXPECT_EQ(mb.GetBitmap(0)->Pixels(0, 0).r, 80);
    EXPECT_EQ(mb.GetBitmap(1)->Pixels(0, 0).r, 40);
    EXPECT_EQ(mb.ImageFileName(0), RSUtf8ToUtf16(url));
    // The server does not have this file; the load returns false and entry 1 keeps the image it
    // had.
    EXPECT_FALSE(mb.LoadImage(1, url + ".missing", 0, 0));
    EXPECT_EQ(mb.ImageWidth(1), 4);
    (void)file;
}
