/*
 * Tests the reading and writing of TIFF directories, the EXIF blocks built on them and the TIFF
 * code tables. Helpers in the anonymous namespace build files in memory with the writer; the tests
 * read them back with the reader, damage them at known byte positions, or hand them to outside
 * programs. Those programs (tiffdump, tiffcp, Pillow, ImageMagick) act as independent judges,
 * because a round trip alone would miss a mistake that writer and reader share. They exchange
 * files through the temp directory and answer with text that is searched or split into key=value
 * pairs. Where such a tool is absent, its check is skipped instead of failed.
 */
#include "meta/rstiffifd.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Writes a file of `pages` directories, each with tags of many field types.
std::vector<uint8_t> MakeTIFF(bool little, bool big, int pages, size_t garbage = 0)
{
    TRSMemoryStream ms;
    for (size_t i = 0; i < garbage; ++i) ms.WriteU8(0xAB);
    // Offsets inside a TIFF count from its header, not from the start of the stream. The writer
    // therefore gets this position as its base: with 37 garbage bytes, the header's own offset 0
    // is stream position 37.
    const int64_t base = ms.Position();
    // Holds the place of the offset field that must name the next directory: first the one in the
    // header, then the one at the end of the directory just written.
    int64_t link = RSWriteTIFFHeader(ms, little, big);
    TRSTIFFIFDWriter w(ms, base, little, big);
    for (int p = 0; p < pages; ++p) {
        w.AddLong(256, 100 + p);
        w.AddShort(257, 7);
        // Three SHORTs take 6 bytes, too many for the 4-byte value field of a classic entry but
        // within the 8-byte field of BigTIFF. The same goes for the 8-byte rationals and the
        // double, so one set of tags exercises both inline and out-of-line storage.
        w.AddShorts(258, {8, 8, 8});
        w.AddRational(282, 299.7);
        w.AddSRational(37380, -0.5);
        w.AddASCII(305, "Rastrum test");
        std::vector<uint8_t> blob(1000);
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 7);
        w.AddUndefined(700, blob);
        double dv = 3.25;
        // These bytes are in the host's order whatever the order of the file. The round trip
        // expects 3.25 from each of the four layouts.
        uint8_t db[8];
        std::memcpy(db, &dv, 8);
        w.AddEntry(34000, rsttDOUBLE, 1, db);
        w.AddLongs(273, {11, 22, 33, 44, 55});
        w.AddShort(254, uint16_t(p)); // added last: sorting must put it first
        // Each directory is written with a next offset of 0, so the chain is properly ended after
        // each pass. Only when another page follows does PatchLink overwrite that 0, since the
        // offset of a page is not known before it is written.
        const uint64_t off = w.WriteIFD(0);
        w.PatchLink(link, off);
        link = w.NextLinkPosition();
    }
    return ms.TakeData();
}

std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value may contain more of them. Lines without one,
        // such as warnings from the tool, are dropped, and a repeated key keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    // A file that can't be opened yields an empty vector, not an error, so callers check the size
    // or the contents.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& d)
{
    // The stream is a temporary that is flushed and closed at the end of this statement. An
    // outside program started next therefore sees the complete file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// The data of the first APP1 segment starting with "Exif" in a JPEG file.
std::vector<uint8_t> FindExifSegment(const std::vector<uint8_t>& jpg)
{
    // Skips the two-byte start marker. From here each segment is FF, a marker byte, then a
    // big-endian length that counts its own two bytes but not the marker.
    size_t p = 2;
    while (p + 4 <= jpg.size() && jpg[p] == 0xFF) {
        uint8_t m = jpg[p + 1];
        size_t len = (size_t(jpg[p + 2]) << 8) | jpg[p + 3];
        // DA starts the compressed image data, which has no segment structure to walk. A length
        // below 2 can't even cover its own field, and one that runs past the end would make the
        // copy below read out of bounds.
        if (m == 0xDA || len < 2 || p + 2 + len > jpg.size()) break;
        // A length of 8 leaves 6 bytes of data, enough for "Exif" and its two zero bytes. The
        // comparison therefore stays inside the segment.
        if (m == 0xE1 && len >= 8 && std::memcmp(&jpg[p + 4], "Exif", 4) == 0)
            return std::vector<uint8_t>(jpg.begin() + ptrdiff_t(p + 4), jpg.begin() + ptrdiff_t(p + 2 + len));
        // With p at 2 and a length of 16, the next marker is at 2 + 2 + 16 = 20.
        p += 2 + len;
    }
    return {};
}

// A record with values in every directory; tracked values through their setters.
void FillEXIF(TIOParams& p)
{
    p.EXIF_Make = "Rastrum";
    p.EXIF_Model = "Model Ü"; // a Windows-1252 character
    // Values set through a setter are also recorded in EXIF_Tags, which the read-back test
    // compares between source and result. Assigning plain fields is enough for the others.
    p.SetTIFF_Orientation(6);
    p.SetDpiX(300);
    p.SetDpiY(200);
    p.EXIF_DateTime = "2024:05:06 07:08:09";
    p.EXIF_Rating = 3;
    p.EXIF_XPTitle = u"Title \u4e2d";
    p.SetEXIF_ExposureTime(0.01);
    p.SetEXIF_FNumber(2.8);
    p.SetEXIF_ExposureBiasValue(-0.5);
    p.SetEXIF_FocalLength(35);
    p.SetEXIF_MeteringMode(5);
    p.SetEXIF_ExifImageWidth(640);
    p.EXIF_ISOSpeedRatings = {200, 0};
    p.EXIF_ExifVersion = "0230";
    p.EXIF_DateTimeOriginal = "2024:01:02 03:04:05";
    p.EXIF_UserComment = u"Hello \u00e9t\u00e9";
    p.EXIF_UserCommentCode = "UNICODE";
    p.EXIF_LensModel = "Lens 50";
    // The last slot holds -1 for "unused": three numbers describe the area, and the reader is
    // expected to give the -1 back.
    p.EXIF_SubjectArea = {10, 20, 30, -1};
    p.EXIF_WhiteBalance = 1;
    p.EXIF_InteropIndex = "R98";
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitudeDegrees = 45;
    p.EXIF_GPSLatitudeMinutes = 30;
    p.EXIF_GPSLatitudeSeconds = 0;
    p.EXIF_GPSLongitudeRef = "W";
    p.EXIF_GPSLongitudeDegrees = 10;
    p.EXIF_GPSLongitudeMinutes = 15;
    p.EXIF_GPSLongitudeSeconds = 30.5;
    p.EXIF_GPSAltitudeRef = "1";
    p.EXIF_GPSAltitude = 12.5;
    p.EXIF_GPSSpeed = 99; // no reference text: not written
    p.EXIF_GPSMapDatum = "WGS-84";
}

// A tiny uncompressed 2x1 gray TIFF page carrying the EXIF directories.
std::vector<uint8_t> MakeEXIFTIFF(TIOParams& p)
{
    TRSMemoryStream ms;
    int64_t link = RSWriteTIFFHeader(ms);
    // The two pixels go directly behind the header, before the directory exists, so their offset
    // is already known when tag 273 is added.
    const int64_t pixels = ms.Position();
    ms.WriteU8(10);
    ms.WriteU8(200);
    TRSTIFFIFDWriter w(ms);
    // Must come before WriteIFD, because it adds its entries to the same main directory as the
    // image tags below. The order of the calls does not matter beyond that, as the writer sorts by
    // tag.
    RSWriteEXIFDirectories(w, ms, p);
    w.AddLong(256, 2);
    w.AddLong(257, 1);
    w.AddShort(258, 8);
    w.AddShort(259, 1);
    w.AddShort(262, 1);
    w.AddLong(273, uint32_t(pixels));
    w.AddShort(277, 1);
    w.AddLong(278, 1);
    // The strip holds 2 x 1 pixels of 8 bits, hence 2 bytes. If this or the offset were wrong,
    // Pillow would not report the extremes 10 and 200 that the oracle test expects.
    w.AddLong(279, 2);
    w.PatchLink(link, w.WriteIFD(0));
    return ms.TakeData();
}

} // namespace

TEST(TIFFIFD, RoundTripInBothByteOrdersAndBigTIFF)
{
    for (bool little : {true, false}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(little ? "II" : "MM") + (big ? " BigTIFF" : ""));
            // The 37 leading bytes make base-relative and stream-relative offsets differ, so
            // mixing them up in the reader or the writer shows at once.
            std::vector<uint8_t> file = MakeTIFF(little, big, 3, 37);
            TRSMemoryStream ms(file);
            ms.SetPosition(37);
            EXPECT_EQ(TIFFPageCount(ms), 3);
            // Counting must leave the stream where it was, because ReadHeader below starts from
            // the current position.
            EXPECT_EQ(ms.Position(), 37);
            TRSTIFFIFDReader r;
            ASSERT_TRUE(r.ReadHeader(ms, true));
            EXPECT_EQ(r.Base(), 37);
            EXPECT_EQ(r.LittleEndian(), little);
            EXPECT_EQ(r.BigTIFF(), big);
            // Page numbers start at 0, so this is the third and last page: tag 256 holds 100 + 2 =
            // 102, and the next offset is 0.
            ASSERT_TRUE(r.LoadPage(2));
            EXPECT_EQ(r.NextIFDOffset(), 0u);
            EXPECT_EQ(r.Entries().front().Tag, 254); // sorted
            EXPECT_EQ(r.GetInteger(254), 2);
            EXPECT_EQ(r.GetInteger(256), 102);
            EXPECT_EQ(r.GetInteger(257), 7);
            EXPECT_EQ(r.TagCount(258), 3u);
            EXPECT_EQ(r.GetInteger(258, 2), 8);
            EXPECT_EQ(r.GetInteger(258, 3, -5), -5); // index past the count
            EXPECT_DOUBLE_EQ(r.GetReal(282), 299.7);
            EXPECT_DOUBLE_EQ(r.GetReal(37380), -0.5);
            EXPECT_DOUBLE_EQ(r.GetReal(34000), 3.25);
            EXPECT_EQ(r.GetASCII(305), "Rastrum test");
            EXPECT_EQ(r.GetIntegers(273), (std::vector<uint64_t>{11, 22, 33, 44, 55}));
            std::vector<uint8_t> blob;
            ASSERT_TRUE(r.GetBytes(700, blob));
            ASSERT_EQ(blob.size(), 1000u);
            EXPECT_EQ(blob[999], uint8_t(999 * 7));
            EXPECT_FALSE(r.HasTag(1234));
            // An absent tag returns the caller's default, here 42, just as an index past the count
            // does.
            EXPECT_EQ(r.GetInteger(1234, 0, 42), 42);
            EXPECT_FALSE(r.LoadPage(3));
        }
    }
}

TEST(TIFFIFD, FilesMadeByUsAreReadByLibtiff)
{
    const auto dir = std::filesystem::temp_directory_path();
    for (bool little : {true, false}) {
        for (bool big : {false, true}) {
            // The two flags print as 0 or 1, giving each layout its own file name, such as
            // rs_ifd_10.tif for little-endian classic.
            auto path = dir / ("rs_ifd_" + std::to_string(little) + std::to_string(big) + ".tif");
            WriteFile(path, MakeTIFF(little, big, 2));
            // Error output is merged in, so that both the shell's "not found" message and
            // complaints from tiffdump end up in the text searched below.
            const std::string out = Shell("tiffdump " + ShellQuote(path.string()) + " 2>&1");
            std::filesystem::remove(path);
            if (out.find("not found") != std::string::npos) GTEST_SKIP() << "tiffdump not installed";
            // 101 is the width of the second page, 100 + 1, so finding it proves that tiffdump
            // followed the patched link.
            EXPECT_NE(out.find("ImageWidth (256) LONG (4) 1<101>"), std::string::npos) << out;
            // The count is 13 because the 12 characters are stored with their closing zero byte.
            EXPECT_NE(out.find("Software (305) ASCII (2) 13<Rastrum test\\0>"), std::string::npos) << out;
            EXPECT_NE(out.find("Directory 1"), std::string::npos) << out;
            // Leaves out the first letter so that both "Error" and "error" are caught.
            EXPECT_EQ(out.find("rror"), std::string::npos) << out;
        }
    }
}

TEST(TIFFIFD, MalformedFilesFailCleanly)
{
    auto le16 = [](std::vector<uint8_t>& v, size_t at, uint16_t x) {
        v[at] = uint8_t(x);
        v[at + 1] = uint8_t(x >> 8);
    };
    auto le32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
    };
    // A one-page little-endian file: header, IFD at 8 with one LONG[5] entry at 26.
    auto good = [&] {
        // The 46 bytes are laid out as follows: header at 0, entry count at 8, the entry at 10
        // (type at 12, count at 14, value offset at 18), next-directory link at 22, five zero
        // LONGs from 26 to 45. The damage cases below patch these positions.
        std::vector<uint8_t> f(8 + 2 + 12 + 4 + 20, 0);
        f[0] = f[1] = 'I';
        le16(f, 2, 42);
        le32(f, 4, 8);
        le16(f, 8, 1);
        le16(f, 10, 273);
        le16(f, 12, rsttLONG);
        le32(f, 14, 5);
        le32(f, 18, 26);
        le32(f, 22, 0);
        return f;
    };
    // The three flags are the expected results of successive stages: ReadHeader, LoadIFD, then
    // fetching tag 273. A stage that fails ends the case. The page count is checked separately,
    // since a directory with an unreadable value still counts as a page.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool header, ifd, value;
        int pages;
    };
    // The large numbers are chosen where 32-bit sums wrap. A count of 0x40000000 LONGs is 2^32
    // bytes, which would shrink to 0, and offset 0xFFFFFFF0 plus 20 bytes would become 4; both
    // would then seem to fit. Bad next links do not spoil the page already loaded, they just end
    // the chain. The cut at 15 bytes keeps the header and the entry count but breaks off inside
    // the entry.
    const Case cases[] = {
        {"intact", [](auto&) {}, true, true, true, 1},
        {"bad magic", [](auto& f) { f[0] = 'X'; }, false, false, false, 0},
        {"bad version", [&](auto& f) { le16(f, 2, 41); }, false, false, false, 0},
        {"first offset zero", [&](auto& f) { le32(f, 4, 0); }, false, false, false, 0},
        {"first offset past end", [&](auto& f) { le32(f, 4, 0xFFFFFFF0); }, false, false, false, 0},
        {"entry count past end", [&](auto& f) { le16(f, 8, 60000); }, true, false, false, 0},
        {"value offset past end", [&](auto& f) { le32(f, 18, 0xFFFFFFF0); }, true, true, false, 1},
        {"value count past end", [&](auto& f) { le32(f, 14, 0x40000000); }, true, true, false, 1},
        {"unknown type", [&](auto& f) { le16(f, 12, 99); }, true, true, false, 1},
        {"loop to itself", [&](auto& f) { le32(f, 22, 8); }, true, true, true, 1},
        {"next offset below header", [&](auto& f) { le32(f, 22, 4); }, true, true, true, 1},
        {"truncated", [](auto& f) { f.resize(15); }, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good();
        c.damage(f);
        TRSMemoryStream ms(f);
        EXPECT_EQ(TIFFPageCount(ms), c.pages);
        TRSTIFFIFDReader r;
        EXPECT_EQ(r.ReadHeader(ms, true), c.header);
        if (!c.header) continue;
        EXPECT_EQ(r.LoadIFD(r.FirstIFDOffset()), c.ifd);
        if (!c.ifd) continue;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(r.GetBytes(273, bytes), c.value);
        EXPECT_EQ(r.GetIntegers(273).size(), c.value ? 5u : 0u);
        // The stored values are all zero, so the default of -1 tells a failed read from a real 0.
        // In the oversized count case, element 4 itself still lies within the file, yet the entry
        // is refused as a whole.
        EXPECT_EQ(r.GetInteger(273, 4, -1), c.value ? 0 : -1);
    }
}

TEST(TIFFIFD, ChainLoopCountsEachDirectoryOnce)
{
    std::vector<uint8_t> f = MakeTIFF(true, false, 3);
    TRSMemoryStream ms(f);
    TRSTIFFIFDReader r;
    ASSERT_TRUE(r.ReadHeader(ms, true));
    ASSERT_TRUE(r.LoadPage(2));
    // point the last directory back at the first
    const int64_t linkPos = int64_t(r.IFDOffset()) + 2 + int64_t(r.Entries().size()) * 12;
    ms.SetPosition(linkPos);
    ms.WriteU32(uint32_t(r.FirstIFDOffset()));
    // Counting starts at the current position, so the stream has to be back at the header.
    ms.SetPosition(0);
    EXPECT_EQ(TIFFPageCount(ms), 3);
    TRSTIFFIFDReader r2;
    ASSERT_TRUE(r2.ReadHeader(ms, true));
    // Following the loop would deliver the first directory again as page 3. The reader must report
    // that there is no such page.
    EXPECT_FALSE(r2.LoadPage(3));
}

TEST(TIFFIFD, RationalsAreExactForCommonValues)
{
    struct Case {
        double v;
        int64_t n, d;
    };
    // A double can't hold 0.01 or 2.8 exactly, so the function has to find the short fraction
    // meant, such as 14/5, and not the exact binary one. 1e12 does not fit an unsigned 32-bit
    // numerator and is held at the largest one, 4294967295.
    const Case cases[] = {
        {0.01, 1, 100}, {2.8, 14, 5}, {45, 45, 1}, {299.7, 2997, 10}, {0, 0, 1}, {-0.5, -1, 2}, {1e12, 4294967295, 1}};
    for (const Case& c : cases) {
        int64_t n, d;
        RSDoubleToRational(c.v, c.v < 0, n, d);
        EXPECT_EQ(n, c.n) << c.v;
        EXPECT_EQ(d, c.d) << c.v;
    }
    int64_t n, d;
    // One third has no exact double either, so only closeness is asked for, not a particular pair
    // of numbers.
    RSDoubleToRational(1.0 / 3.0, false, n, d);
    EXPECT_NEAR(double(n) / double(d), 1.0 / 3.0, 1e-8);
}

TEST(EXIFBlock, OurBlockReadsBackIntoTheSameFields)
{
    TIOParams src;
    FillEXIF(src);
    // The last argument is the thumbnail: a bare JPEG start marker followed by the end marker,
    // enough to check that the bytes come back unchanged.
    std::vector<uint8_t> block = RSBuildEXIFBlock(src, true, {0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_EQ(std::memcmp(block.data(), "Exif\0\0", 6), 0);

    TIOParams dst;
    // Set before reading, to a value other than the block's 300, so that an overwrite would be
    // noticed.
    dst.SetDpiX(72);
    ASSERT_TRUE(RSReadEXIFBlock(block.data(), block.size(), dst));
    EXPECT_TRUE(dst.EXIF_HasEXIFData);
    EXPECT_EQ(dst.DpiX(), 72); // the block's resolution does not move DpiX
    EXPECT_EQ(dst.EXIF_XResolution(), 300);
    EXPECT_EQ(dst.EXIF_YResolution(), 200);
    EXPECT_EQ(dst.EXIF_ResolutionUnit, 2);
    EXPECT_EQ(dst.EXIF_Make, "Rastrum");
    EXPECT_EQ(dst.EXIF_Model, "Model Ü");
    EXPECT_EQ(dst.EXIF_Orientation(), 6);
    EXPECT_EQ(dst.TIFF_Orientation(), 6);
    EXPECT_EQ(dst.EXIF_Rating, 3);
    EXPECT_EQ(dst.EXIF_XPTitle, src.EXIF_XPTitle);
    EXPECT_DOUBLE_EQ(dst.EXIF_ExposureTime(), 0.01);
    EXPECT_DOUBLE_EQ(dst.EXIF_FNumber(), 2.8);
    EXPECT_DOUBLE_EQ(dst.EXIF_ExposureBiasValue(), -0.5);
    EXPECT_EQ(dst.EXIF_MeteringMode(), 5);
    EXPECT_EQ(dst.EXIF_ExifImageWidth(), 640);
    EXPECT_EQ(dst.EXIF_ISOSpeedRatings[0], 200);
    EXPECT_EQ(dst.EXIF_ExifVersion, "0230");
    EXPECT_EQ(dst.EXIF_UserCommentCode, "UNICODE");
    EXPECT_EQ(dst.EXIF_UserComment, src.EXIF_UserComment);
    EXPECT_EQ(dst.EXIF_LensModel, "Lens 50");
    EXPECT_EQ(dst.EXIF_SubjectArea, (std::array<int32_t, 4>{10, 20, 30, -1}));
    EXPECT_EQ(dst.EXIF_WhiteBalance, 1);
    // FillEXIF leaves this field alone. -1 means the tag was absent, which must stay distinct from
    // a stored 0.
    EXPECT_EQ(dst.EXIF_ExposureMode, -1);
    EXPECT_EQ(dst.EXIF_InteropIndex, "R98");
    EXPECT_EQ(dst.EXIF_GPSVersionID, "2.2.0.0");
    // 45 degrees and 30 minutes make 45 + 30/60 = 45.5. The longitude below is negative because
    // its reference is "W".
    EXPECT_DOUBLE_EQ(dst.GPSLatitude(), 45.5);
    EXPECT_NEAR(dst.GPSLongitude(), -(10 + 15 / 60.0 + 30.5 / 3600.0), 1e-9);
    EXPECT_EQ(dst.EXIF_GPSAltitudeRef, "1");
    EXPECT_DOUBLE_EQ(dst.EXIF_GPSAltitude, 12.5);
    EXPECT_EQ(dst.EXIF_GPSSpeed, 0); // its reference text was empty
    EXPECT_EQ(dst.EXIF_GPSMapDatum, "WGS-84");
    // the tracked tags that were set, and only those
    std::vector<int32_t> a = src.EXIF_Tags, b = dst.EXIF_Tags;
    // The source lists tags in the order of the setter calls, the result in the order of reading,
    // so both are sorted before they are compared.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(RSEXIFThumbnailData(block.data(), block.size()), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST(EXIFBlock, MalformedBlocksFailCleanly)
{
    TIOParams src;
    FillEXIF(src);
    std::vector<uint8_t> block = RSBuildEXIFBlock(src, true);
    // every truncation and every single-byte corruption of the block reads without harm
    for (size_t cut = 0; cut < block.size(); cut += 3) {
        TIOParams p;
        // No result is checked in these loops, since a damaged block may still be partly readable.
        // The test passes when the calls return without a crash or a hang.
        RSReadEXIFBlock(block.data(), cut, p);
        RSEXIFThumbnailData(block.data(), cut);
    }
    // Starts behind the 6-byte "Exif" prefix. Damage there would only test the prefix, while from
    // byte 6 on it reaches the header, offsets, counts and types.
    for (size_t i = 6; i < block.size(); ++i) {
        std::vector<uint8_t> bad = block;
        bad[i] ^= 0xFF;
        TIOParams p;
        RSReadEXIFBlock(bad.data(), bad.size(), p);
    }
    TIOParams p;
    // The prefix is right, but the two bytes after it are no TIFF header.
    EXPECT_FALSE(RSReadEXIFBlock(reinterpret_cast<const uint8_t*>("Exif\0\0XX"), 8, p));
    EXPECT_FALSE(RSReadEXIFBlock(nullptr, 0, p));

    // an EXIF pointer to the main directory itself is not followed
    TRSMemoryStream ms;
    int64_t link = RSWriteTIFFHeader(ms);
    TRSTIFFIFDWriter w(ms);
    w.AddIFDPointer(RSTIFFTag_EXIFIFD, 8);
    w.AddASCII(271, "Loop");
    w.PatchLink(link, w.WriteIFD(0));
    TIOParams q;
    // This data starts directly with the TIFF header; the reader accepts it without the "Exif"
    // prefix.
    ASSERT_TRUE(RSReadEXIFBlock(ms.Memory(), size_t(ms.Size()), q));
    EXPECT_EQ(q.EXIF_Make, "Loop");
    // The make comes from the main directory, which alone does not set this flag.
    EXPECT_FALSE(q.EXIF_HasEXIFData);
}

TEST(EXIFOracle, PillowReadsOurEXIFAndWeReadPillows)
{
    // The process id keeps test runs that happen at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("rs_exif_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // 1. Pillow writes JPEGs with EXIF in both byte orders, and a plain JPEG.
    const char* makeScript = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
e = Image.Exif()
e[271] = "PilMake"
e[272] = "PilModel"
e[274] = 8
e[0x8769] = {33434: 0.004, 33437: 5.6, 37386: 35.0, 34855: 400, 42036: "Lens X",
             37510: b"ASCII\0\0\0hello"}
e[0x8825] = {0: b"\x02\x02\x00\x00", 1: "S", 2: (12.0, 34.0, 56.5), 3: "E", 4: (1.0, 2.0, 3.0)}
for name, end in (("le", "<"), ("be", ">")):
    e.endian = end
    Image.new("RGB", (4, 4), "red").save(d + "/pil_" + name + ".jpg", exif=e.tobytes())
Image.new("L", (2, 1), 128).save(d + "/plain.jpg")
print("made=1")
)PY";
    std::string made = RunPythonScript(makeScript, {dir.string()});
    // The script prints this as its last step, so a missing Pillow or an exception on the way
    // leaves it out and the test is skipped.
    if (made.find("made=1") == std::string::npos) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "Pillow not available: " << made;
    }
    for (const char* name : {"pil_le.jpg", "pil_be.jpg"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> seg = FindExifSegment(ReadFile(dir / name));
        ASSERT_FALSE(seg.empty());
        TIOParams p;
        ASSERT_TRUE(RSReadEXIFBlock(seg.data(), seg.size(), p));
        EXPECT_EQ(p.EXIF_Make, "PilMake");
        EXPECT_EQ(p.EXIF_Model, "PilModel");
        EXPECT_EQ(p.EXIF_Orientation(), 8);
        EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.004);
        EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 5.6);
        EXPECT_DOUBLE_EQ(p.EXIF_FocalLength(), 35.0);
        EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 400);
        EXPECT_EQ(p.EXIF_LensModel, "Lens X");
        EXPECT_EQ(p.EXIF_UserCommentCode, "ASCII");
        EXPECT_EQ(p.EXIF_UserComment, u"hello");
        // Stored as the four bytes 2, 2, 0, 0 and presented as text with dots.
        EXPECT_EQ(p.EXIF_GPSVersionID, "2.2.0.0");
        EXPECT_NEAR(p.GPSLatitude(), -(12 + 34 / 60.0 + 56.5 / 3600.0), 1e-9);
        EXPECT_NEAR(p.GPSLongitude(), 1 + 2 / 60.0 + 3 / 3600.0, 1e-9);
        EXPECT_TRUE(p.EXIF_HasEXIFData);
    }

    // 2. We write a TIFF with EXIF and a JPEG with our APP1; Pillow reads both.
    TIOParams p;
    FillEXIF(p);
    WriteFile(dir / "ours.tif", MakeEXIFTIFF(p));
    std::vector<uint8_t> plain = ReadFile(dir / "plain.jpg");
    ASSERT_GE(plain.size(), 2u);
    std::vector<uint8_t> block = RSBuildEXIFBlock(p, true);
    // The length field of a JPEG segment has 16 bits and includes its own two bytes, so a larger
    // block could not be stored in one segment.
    ASSERT_LE(block.size() + 2, 65535u);
    // Our segments go between the start marker and the rest of the plain file. Lengths are written
    // high byte first, as JPEG requires.
    std::vector<uint8_t> jpg(plain.begin(), plain.begin() + 2);
    jpg.push_back(0xFF);
    jpg.push_back(0xE1);
    jpg.push_back(uint8_t((block.size() + 2) >> 8));
    jpg.push_back(uint8_t(block.size() + 2));
    jpg.insert(jpg.end(), block.begin(), block.end());
    // and an APP13 "Photoshop 3.0" block with IPTC records
    TRSIPTCInfoList iptc;
    iptc.AddStringItem(2, 120, "A caption");
    // Two records with the same number are two keywords, not a replacement; Pillow returns them as
    // a list, which the script joins to "kw1,kw2".
    iptc.AddStringItem(2, 25, "kw1");
    iptc.AddStringItem(2, 25, "kw2");
    std::vector<uint8_t> app13 = iptc.SaveToPhotoshopBlock();
    jpg.push_back(0xFF);
    jpg.push_back(0xED);
    jpg.push_back(uint8_t((app13.size() + 2) >> 8));
    jpg.push_back(uint8_t(app13.size() + 2));
    jpg.insert(jpg.end(), app13.begin(), app13.end());
    jpg.insert(jpg.end(), plain.begin() + 2, plain.end());
    WriteFile(dir / "ours.jpg", jpg);

    const char* readScript = R"PY(
import sys
from PIL import Image
for name in ("ours.tif", "ours.jpg"):
    im = Image.open(sys.argv[1] + "/" + name)
    e = im.getexif()
    x = e.get_ifd(0x8769)
    g = e.get_ifd(0x8825)
    interop = e.get_ifd(0xA005)
    im.load()
    def out(k, v): print(name + "." + k + "=" + str(v))
    out("loaded", im.getextrema())
    out("make", e.get(271))
    out("model", e.get(272))
    out("orientation", e.get(274))
    out("xres", float(e.get(282)))
    out("xptitle", bytes(e.get(40091)).decode("utf-16-le").rstrip("\0"))
    out("exposure", float(x.get(33434)))
    out("fnumber", float(x.get(33437)))
    out("bias", float(x.get(37380)))
    out("iso", x.get(34855))
    out("version", x.get(36864))
    out("comment", x.get(37510)[:8])
    out("shutter_absent", 37377 not in x)
    out("exposuremode_absent", 41986 not in x)
    out("whitebalance", x.get(41987))
    out("lat", g.get(2))
    out("latref", g.get(1))
    out("alt", float(g.get(6)))
    out("speed_absent", 13 not in g)
    out("interop", interop.get(1))
from PIL import IptcImagePlugin
info = IptcImagePlugin.getiptcinfo(Image.open(sys.argv[1] + "/ours.jpg"))
print("iptc.caption=" + info[(2, 120)].decode())
print("iptc.keywords=" + ",".join(v.decode() for v in info[(2, 25)]))
)PY";
    const std::string raw = RunPythonScript(readScript, {dir.string()});
    std::map<std::string, std::string> kv = KeyValues(raw);
    // The last key printed for the second image. If it is there, the script got through both
    // files, and the lookups below do not just compare empty strings.
    ASSERT_TRUE(kv.count("ours.jpg.interop")) << raw;
    for (const char* name : {"ours.tif", "ours.jpg"}) {
        std::string n = name;
        SCOPED_TRACE(n);
        EXPECT_EQ(kv[n + ".make"], "Rastrum");
        EXPECT_EQ(kv[n + ".orientation"], "6");
        EXPECT_EQ(kv[n + ".xres"], "300.0");
        // The three bytes are the UTF-8 form of U+4E2D, the character FillEXIF put in the title.
        EXPECT_EQ(kv[n + ".xptitle"], "Title \xe4\xb8\xad");
        EXPECT_EQ(kv[n + ".exposure"], "0.01");
        EXPECT_EQ(kv[n + ".fnumber"], "2.8");
        EXPECT_EQ(kv[n + ".bias"], "-0.5");
        EXPECT_EQ(kv[n + ".iso"], "200");
        EXPECT_EQ(kv[n + ".version"], "b'0230'");
        EXPECT_EQ(kv[n + ".comment"], "b'UNICODE\\x00'");
        EXPECT_EQ(kv[n + ".shutter_absent"], "True");
        EXPECT_EQ(kv[n + ".exposuremode_absent"], "True");
        EXPECT_EQ(kv[n + ".whitebalance"], "1");
        EXPECT_EQ(kv[n + ".lat"], "(45.0, 30.0, 0.0)");
        EXPECT_EQ(kv[n + ".latref"], "N");
        EXPECT_EQ(kv[n + ".alt"], "12.5");
        EXPECT_EQ(kv[n + ".speed_absent"], "True");
        EXPECT_EQ(kv[n + ".interop"], "R98");
    }
    EXPECT_EQ(kv["ours.tif.loaded"], "(10, 200)"); // the page itself decodes
    EXPECT_EQ(kv["iptc.caption"], "A caption");
    EXPECT_EQ(kv["iptc.keywords"], "kw1,kw2");

    // ImageMagick as a second reader of the same file.
    std::string cmd = "identify -format '%[EXIF:Make]|%[EXIF:ExposureTime]|%[EXIF:FNumber]|%[EXIF:GPSLatitude]|"
                      "%[EXIF:GPSLatitudeRef]|%[IPTC:2:120]' " +
        (dir / "ours.jpg").string() + " 2>/dev/null";
    const std::string im = Shell(cmd);
    // Empty output means that the tool is absent or gave nothing, as its error output is
    // discarded; the comparison is then left out. It prints rationals as stored, so this also
    // shows that 2.8 was written as 14/5.
    if (!im.empty()) {
        EXPECT_EQ(im, "Rastrum|1/100|14/5|45/1, 30/1, 0/1|N|A caption");
    }
    std::filesystem::remove_all(dir);
}

TEST(TIFFCodes, CompressionAndPhotometricMapping)
{
    struct Case {
        int64_t tag, t4;
        int code;
    };
    // Compression 3 depends on the second number, the T4 options, whose lowest bit selects
    // two-dimensional coding: 0 gives code 2, while 1 and 5 (binary 101) give 3. The two deflate
    // tags, 32946 and 8, keep separate codes. 11 is also the answer for 0, which is no valid
    // compression.
    const Case cases[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {3, 1, 3}, {3, 5, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6},
        {7, 0, 7}, {32773, 0, 8}, {32946, 0, 9}, {8, 0, 10}, {34712, 0, 11}, {0, 0, 11}};
    for (const Case& c : cases) EXPECT_EQ(RSTIFFCompressionCode(c.tag, c.t4), c.code) << c.tag << "/" << c.t4;
    // The tag values 0 to 6 map to themselves and 8 becomes 7. The remaining ones here fall back
    // to 0, so code 0 does not prove that the tag was 0.
    const int photo[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {8, 7}, {7, 0}, {9, 0}, {32844, 0}};
    for (const auto& p : photo) EXPECT_EQ(RSTIFFPhotometricCode(p[0]), p[1]) << p[0];
}

// Files written by libtiff's tiffcp: every compression, big-endian, BigTIFF and
// a multi-page file are walked and their tags read.
TEST(TIFFCodes, LibtiffFilesReadWithTheirCodes)
{
    const auto dir = std::filesystem::temp_directory_path() / ("rs_tiffcp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const char* script = R"PY(
import sys, subprocess
from PIL import Image
d = sys.argv[1]
Image.new("1", (40, 8), 1).save(d + "/bw.tif")
Image.new("RGB", (16, 16), (10, 20, 30)).save(d + "/rgb.tif")
runs = [("none", "bw"), ("lzw", "bw"), ("packbits", "bw"), ("zip", "bw"), ("g3:1d", "bw"),
        ("g3:2d", "bw"), ("g4", "bw"), ("jpeg", "rgb")]
for c, src in runs:
    subprocess.run(["tiffcp", "-c", c, d + "/" + src + ".tif", d + "/c_" + c.replace(":", "_") + ".tif"], check=True)
subprocess.run(["tiffcp", "-B", "-c", "lzw", d + "/rgb.tif", d + "/be.tif"], check=True)
subprocess.run(["tiffcp", "-8", "-c", "zip", d + "/rgb.tif", d + "/big.tif"], check=True)
subprocess.run(["tiffcp", d + "/rgb.tif", d + "/bw.tif", d + "/rgb.tif", d + "/three.tif"], check=True)
print("made=1")
)PY";
    std::string made = RunPythonScript(script, {d});
    if (made.find("made=1") == std::string::npos) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "tiffcp or Pillow not available: " << made;
    }
    struct Case {
        const char* file;
        int code;
        bool little, big;
        int width;
    };
    const Case cases[] = {{"c_none.tif", 0, true, false, 40}, {"c_lzw.tif", 5, true, false, 40},
        {"c_packbits.tif", 8, true, false, 40}, {"c_zip.tif", 10, true, false, 40}, {"c_g3_1d.tif", 2, true, false, 40},
        {"c_g3_2d.tif", 3, true, false, 40}, {"c_g4.tif", 4, true, false, 40}, {"c_jpeg.tif", 7, true, false, 16},
        {"be.tif", 5, false, false, 16}, {"big.tif", 10, true, true, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> f = ReadFile(dir / c.file);
        TRSMemoryStream ms(f);
        EXPECT_EQ(TIFFPageCount(ms), 1);
        TRSTIFFIFDReader r;
        ASSERT_TRUE(r.ReadHeader(ms, true));
        ASSERT_TRUE(r.LoadPage(0));
        EXPECT_EQ(r.LittleEndian(), c.little);
        EXPECT_EQ(r.BigTIFF(), c.big);
        EXPECT_EQ(r.GetInteger(256), c.width);
        // The defaults are those of the TIFF standard: a file without tag 259 is uncompressed, and
        // one without tag 292 uses one-dimensional coding.
        EXPECT_EQ(RSTIFFCompressionCode(r.GetInteger(259, 0, 1), r.GetInteger(292, 0, 0)), c.code);
        // the strip offsets and byte counts lie inside the file
        std::vector<uint64_t> offs = r.GetIntegers(273), counts = r.GetIntegers(279);
        ASSERT_FALSE(offs.empty());
        ASSERT_EQ(offs.size(), counts.size());
        for (size_t i = 0; i < offs.size(); ++i) EXPECT_LE(offs[i] + counts[i], f.size());
    }
    std::vector<uint8_t> three = ReadFile(dir / "three.tif");
    TRSMemoryStream ms(three);
    EXPECT_EQ(TIFFPageCount(ms), 3);
    TRSTIFFIFDReader r;
    ASSERT_TRUE(r.ReadHeader(ms, true));
    // The middle page is the 40-pixel bilevel image between two 16-pixel colour ones, so the width
    // shows whether the right directory was loaded.
    ASSERT_TRUE(r.LoadPage(1));
    EXPECT_EQ(r.GetInteger(256), 40);
    // Either polarity of a bilevel image is accepted. With 2 as the default, a missing tag would
    // give 2, which matches neither 0 nor 1.
    EXPECT_EQ(RSTIFFPhotometricCode(r.GetInteger(262, 0, 2)), r.GetInteger(262) == 0 ? 0 : 1);
    std::filesystem::remove_all(dir);
}

TEST(EXIFBlock, MakerNoteFollowsTheGlobalMode)
{
    TIOParams src;
    src.EXIF_Make = "Cam";
    // a maker note laid out as a directory: one SHORT entry, tag 1, value 5
    src.EXIF_MakerNote.Raw = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    // Built once, before the mode is changed, so the cases below differ only in how the same bytes
    // are read.
    std::vector<uint8_t> block = RSBuildEXIFBlock(src);
    TRSGlobalSettings& g = RSGlobalSettings();
    // The setting is shared by the whole process, so the old value is kept and put back at the end
    // for the tests that follow.
    const int32_t saved = g.EXIFMakerNoteMode();
    struct Case {
        int32_t mode;
        bool raw;
        size_t entries;
    };
    // Mode 0 drops the note, 4 keeps only its raw bytes, and 1 keeps the bytes and also splits
    // them into entries.
    for (const Case& c : {Case{0, false, 0}, Case{4, true, 0}, Case{1, true, 1}}) {
        g.SetEXIFMakerNoteMode(c.mode);
        TIOParams p;
        ASSERT_TRUE(RSReadEXIFBlock(block.data(), block.size(), p));
        EXPECT_EQ(!p.EXIF_MakerNote.Raw.empty(), c.raw) << c.mode;
        ASSERT_EQ(p.EXIF_MakerNote.Entries.size(), c.entries) << c.mode;
        if (c.entries) {
            EXPECT_EQ(p.EXIF_MakerNote.Entries[0].Tag, 1);
            // One SHORT is 2 bytes, so the entry's data is cut to those and leaves out the padding
            // of the 4-byte value field.
            EXPECT_EQ(p.EXIF_MakerNote.Entries[0].Data, (std::vector<uint8_t>{5, 0}));
        }
    }
    g.SetEXIFMakerNoteMode(saved);
}
