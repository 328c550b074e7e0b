// The stream form of TIOParams: every item where the independent reader in
// tests/support/rsstreams expects it, round trips through zlib, streams of
// older versions, and damaged streams that leave the record as it was.
#include "meta/rsioparams.h"
#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The Python scripts below get this directory as their first argument and put it on sys.path, so
// that `import rsstreams` finds the independent reader and writer.
const std::string kStreams = std::string(RASTRUM_SOURCE_DIR) + "/tests/support";

// A record with a value other than the default in every item of the stream.
TIOParams Filled()
{
    // Tests compare against these literals, so a change here has to be carried into the expected
    // text of the reader test and the checks on older versions. An item left at its default would
    // compare equal even if the stream dropped it.
    TIOParams p;
    p.Dictionary().InsertString(u"Title", u"A title");
    p.FileName = u"/tmp/caf\u00e9.tif";
    p.FileType = 8;
    p.BitsPerSample = 16;
    p.SamplesPerPixel = 4;
    p.SetWidth(640);
    p.SetHeight(480);
    p.RequestedWidth = 320;
    p.UseRequestedSize = true;
    p.SetDpiX(72);
    p.SetDpiY(96);
    const TRGB map[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    p.SetColorMap(3, map);
    p.SetImageIndex(2);
    p.SetImageCount(5);
    p.ReadMetadata = false;
    p.BMP_NoFileHeader = true;
    p.TIFF_Compression = 5;
    p.TIFF_ImageIndex = 3;
    p.TIFF_Photometric = 1;
    p.TIFF_PlanarConfig = 2;
    p.TIFF_NewSubfileType = 1;
    p.TIFF_XPos = -4;
    p.TIFF_DocumentName = "doc";
    p.TIFF_ImageDescription = "d\u00e9scription";
    p.TIFF_PageName = "page";
    p.TIFF_PageNumber = 7;
    p.SetTIFF_Orientation(6);
    p.TIFF_JPEGQuality = 55;
    p.TIFF_FillOrder = 2;
    p.TIFF_BigTIFF = true;
    p.TIFF_NormalizeFloat = false;
    p.TIFF_PhotoshopImageResources = {1, 2, 3};
    p.GIF_Version = "GIF87a";
    p.GIF_DelayTime = 12;
    p.GIF_FlagTranspColor = true;
    p.GIF_TranspColor = {10, 20, 30};
    p.GIF_Background = {40, 50, 60};
    p.GIF_Comments = {"one", "two"};
    p.GIF_Disposal = 3;
    p.JPEG_Quality = 93;
    p.JPEG_Progressive = true;
    p.JPEG_Scale = TIOJPEGScale(2);
    p.JPEG_MarkerList.AddMarker(0xE5, std::vector<uint8_t>{9, 8, 7});
    p.OriginalWidth = 1000;
    p.JPEG_GetExifThumbnail = true;
    p.JPEG_ChromaSubsampling = 3;
    p.J2000_Rate = 0.5;
    p.J2000_Reserved2 = 11;
    p.J2000_Reduction = 2;
    p.J2000_Reserved4 = 3.25;
    p.PCX_Version = 3;
    p.BMP_Compression = 1;
    p.BMP_HandleTransparency = true;
    p.ICO_ImageIndex = 4;
    p.ICO_Background = {1, 1, 1};
    p.ICO_Sizes[31] = {48, 64};
    p.ICO_BitCount[5] = 32;
    p.ICO_PNGCompressed = true;
    p.CUR_XHotSpot = 3;
    p.PNG_Interlaced = true;
    p.PNG_Filter = 8;
    p.PNG_TextKeys = {"Author"};
    p.PNG_TextValues = {"Me"};
    // Seven characters, an odd length. DICOM values have even length, so the reader sees `Patient
    // ` with a trailing space, while GetTagString gives the text back without it.
    p.DICOM_Tags().SetTagString(0x0010, 0x0010, "Patient", rsdvPN);
    p.DICOM_Range = TRSDicomRange(1);
    p.DICOM_JPEGQuality = 70;
    p.DICOM_RescaleSlope = 2.0;
    p.DICOM_WindowWidth = 400;
    p.DICOM_PixelData = false;
    p.PSD_LoadLayers = true;
    p.PSD_Text = "psd";
    p.WIC_Quality = 0.5;
    p.TGA_XPos = 2;
    p.TGA_Author = "author";
    p.TGA_Date = 45000.5;
    p.TGA_Gamma = 1.8;
    p.IPTC_Info.AddStringItem(2, 120, "caption");
    p.PXM_Comments = {"pnm"};
    p.AVI_FrameDelayTime = 33.5;
    p.PS_Title = "ps";
    p.PDF_PaperMargin = 10;
    p.PDF_Title = u"pdf";
    p.PDF_ModDate = u"D:2020";
    p.DCX_ImageIndex = 1;
    p.InputICCProfile().LoadFromBuffer("abcd", 4);
    // The call alone matters: the first access creates the profile, which starts as the built-in
    // sRGB one. The reader test compares the written bytes with that profile.
    p.OutputICCProfile();
    p.ReserveICCProfile().LoadFromBuffer("xy", 2);
    p.RAW_HalfSize = true;
    p.RAW_D = {1, 2, 3, 4, 5};
    // The values differ by position, so a shifted read shows. The reader calls the first two
    // RAW_F1 and RAW_F2 and must print 0 and 1. The last one is false, against a default of true,
    // which the version 100 check relies on.
    p.RAW_F = {false, true, true, false, false};
    p.RAW_M = {0.5, 1.5, 2.5, 3.5};
    p.RAW_Interpolation = TRSRAWInterpolation(2);
    p.RAW_EmbeddedJpegMinWidth = 100;
    p.RAW_Camera = "cam";
    p.RAW_ExtraText = "extra";
    p.Video_FrameCount = 9;
    p.Video_FrameDelayTime = 40.25;
    p.Video_Reserved3 = 3;
    p.Video_Reserved5 = true;
    p.RSN_Compression = -2;
    p.RSN_Description = u"layers";
    p.RSN_LayerCount = 4;
    p.RSN_Version = 11450;
    p.FitsThumbnailSize = true;
    p.RSN_IncludeBackground = false;
    p.SVG_ImageCompression = 3;
    p.WIC_CodecInfo = {u"codec", u"maker", u"1.0"};
    return p;
}

std::vector<uint8_t> Plain(TIOParams& p)
{
    TRSMemoryStream s;
    p.SaveToStream(s);
    return s.Data();
}

// Loading alone could hide a reader that stops short or skips an item near the end, so the
// position must equal the byte count afterwards. Versions 0, 1, 44 and 100 pass through here too,
// each with its own length.
void Load(TIOParams& p, const std::vector<uint8_t>& bytes, bool checkMagic = true)
{
    TRSReadOnlyMemoryStream in(bytes.data(), bytes.size());
    p.LoadFromStream(in, checkMagic);
    EXPECT_EQ(in.Position(), int64_t(bytes.size())) << "the stream is read to its end";
}

} // namespace

TEST(IOParamsStream, BeginsWithTheMagicTextAndVersion)
{
    TIOParams p;
    const std::vector<uint8_t> d = Plain(p);
    // A 32-bit count, low byte first, then the text, then a 32-bit version. The count 0x0F is the
    // 15 letters of the text, and 0x67 is version 103. Together they take 4 + 15 + 4 = 23 bytes,
    // the offset the damaged stream test starts from.
    const std::vector<uint8_t> head = {
        0x0F, 0, 0, 0, 'R', 'S', 'I', 'O', 'P', 'A', 'R', 'A', 'M', 'S', 'M', 'A', 'G', 'I', 'C', 0x67, 0, 0, 0};
    // Fatal on failure, because the next line forms an iterator 23 bytes into the data and would
    // run past the end of a shorter stream.
    ASSERT_GE(d.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + long(head.size())), head);
}

TEST(IOParamsStream, EveryItemComesBackThroughZlib)
{
    TIOParams src = Filled();
    src.RastrumAnnot.Data = {'R', 'S', 'V', 'W'};
    TRSMemoryStream packed;
    {
        // The inner scope ends the compressor before `packed` is read. zlib holds output back
        // until it is finished, so reading while `z` is alive could meet a truncated stream.
        TRSZCompressionStream z(packed);
        src.SaveToStream(z);
    }
    TIOParams dst;
    // Writing left the position at the end, so it must go back to 0 before the decompressor
    // starts.
    packed.SetPosition(0);
    TRSZDecompressionStream z(packed);
    dst.LoadFromStream(z, true);
    // The EXIF resolution and orientation travel in the EXIF block only
    // (none here).
    dst.SetEXIF_XResolution(src.EXIF_XResolution());
    dst.SetEXIF_YResolution(src.EXIF_YResolution());
    dst.SetEXIF_Orientation(src.EXIF_Orientation());
    // Holds only after the three EXIF values above are copied over, since equality takes them into
    // account. The single checks that follow name the item at fault when this one fails.
    EXPECT_TRUE(dst == src);
    EXPECT_EQ(dst.FileName, src.FileName);
    EXPECT_EQ(dst.TIFF_ImageDescription, "d\u00e9scription");
    EXPECT_EQ(dst.TIFF_Orientation(), 6);
    EXPECT_EQ(dst.ColorMapCount(), 3);
    EXPECT_EQ(dst.IPTC_Info.StringItem(0), "caption");
    EXPECT_EQ(dst.DICOM_Tags().GetTagString(0x0010, 0x0010), "Patient");
    EXPECT_EQ(dst.Dictionary().Dump(0), src.Dictionary().Dump(0));
    EXPECT_EQ(dst.RAW_F, src.RAW_F);
    EXPECT_EQ(dst.WIC_CodecInfo, src.WIC_CodecInfo);
    // Written again, the same bytes.
    EXPECT_EQ(Plain(dst), Plain(src));
}

TEST(IOParamsStream, AbsentProfilesAreWrittenWithoutBeingCreated)
{
    TIOParams src;
    // Precondition for the checks after saving: a new record has no input profile, so one found
    // later could only come from SaveToStream.
    ASSERT_FALSE(src.HasInputICCProfile());
    const std::vector<uint8_t> bytes = Plain(src);
    EXPECT_FALSE(src.HasInputICCProfile());
    EXPECT_FALSE(src.HasOutputICCProfile());
    EXPECT_FALSE(src.HasReserveICCProfile());
    EXPECT_FALSE(src.HasDICOM_Tags());
    TIOParams dst;
    Load(dst, bytes);
    // Unlike saving, loading does create the profiles: the stream holds an entry for each, and an
    // absent one is written with its default content, empty for input and sRGB for output.
    EXPECT_TRUE(dst.HasInputICCProfile() && dst.HasOutputICCProfile() && dst.HasReserveICCProfile());
    EXPECT_TRUE(dst.InputICCProfile().IsEmpty());
    EXPECT_EQ(dst.OutputICCProfile(), TRSICC::BuiltInSRGB());
    // What a first access makes is what was written.
    TIOParams made;
    // These accesses create the objects in an order of their own. The bytes must still match those
    // of the untouched record, so code that only looks at a profile doesn't change what is saved.
    made.OutputICCProfile();
    made.InputICCProfile();
    made.ReserveICCProfile();
    made.DICOM_Tags();
    EXPECT_EQ(Plain(made), bytes);
}

TEST(IOParamsStream, IndependentReaderFindsTheItems)
{
    TIOParams p = Filled();
    const std::string file = TestDir("ioparams_reader") + "/p.bin";
    WriteFileBytes(file, Plain(p));
    // The profile goes to a file of its own so that the script can compare the bytes itself and
    // print just True, instead of binary data.
    WriteFileBytes(file + ".icc", TRSICC::BuiltInSRGB().Bytes());
    // Arguments are the support directory, the stream and the sRGB profile. `Elements[-1]` is the
    // patient name, which comes last in the tag list, and the first nine characters of the
    // dictionary are exactly `{"Title":`.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_ioparams(open(sys.argv[2], "rb").read())
print(d["Version"], d["FileName"], d["FileType"], d["Width"], d["DpiY"], d["ColorMap"][2])
print(d["TIFF_Orientation"], d["TIFF_ImageDescription"], d["GIF_Comments"], d["JPEG_Quality"])
print(d["JPEG_MarkerList"]["Markers"][0]["Code"], d["ICO_Sizes"][31], d["ICO_BitCount"][5])
print(d["DICOM_Tags"]["Elements"][-1]["Value"], d["TGA_Date"], d["IPTC_Info"]["Records"][0]["Data"])
print(d["PDF_Title"], d["PDF_ModDate"], d["InputICCProfile"], d["OutputICCProfile"] == open(sys.argv[3], "rb").read(), d["RAW_M4"])
print(d["RAW_F1"], d["RAW_F2"], d["Video_FrameDelayTime"], d["RSN_Description"], d["RSN_IncludeBackground"])
print(d["SVG_ImageCompression"], d["WIC_CodecInfo"], d["Dictionary"][:9])
)";
    const TRunResult r = RunPython(script, {kStreams, file, file + ".icc"});
    ASSERT_TRUE(r.Ok());
    // Some values look different from those in Filled: 103 is the version 0x67, 229 is the marker
    // code 0xE5, and flags print as 0 or 1.
    EXPECT_EQ(r.Out,
        "103 /tmp/caf\u00e9.tif 8 640 96 [7, 8, 9]\n"
        "6 d\u00e9scription ['one', 'two'] 93\n"
        "229 [48, 64] 32\n"
        "b'Patient ' 45000.5 b'caption'\n"
        "pdf D:2020 b'abcd' True 3.5\n"
        "0 1 40.25 layers 0\n"
        "3 ['codec', 'maker', '1.0'] {\"Title\":\n");
}

TEST(IOParamsStream, OlderVersionsReadTheirOwnItems)
{
    // The independent writer turns our stream into older versions; each is
    // read to its end and gives the values that version holds.
    TIOParams p = Filled();
    const std::string dir = TestDir("ioparams_versions");
    WriteFileBytes(dir + "/p.bin", Plain(p));
    // The two frame delays become whole numbers, 25 and 50 in place of 33.5 and 40.25, so the
    // values expected below have no fraction to lose in an older version.
    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_ioparams(open(sys.argv[2] + "/p.bin", "rb").read())
d["AVI_FrameDelayTime"] = 25
d["Video_FrameDelayTime"] = 50
for v in (0, 1, 44, 100):
    open("%s/v%d.bin" % (sys.argv[2], v), "wb").write(rs.write_ioparams(d, version=v))
)";
    // Fatal on failure, since the blocks below read the files this script writes.
    ASSERT_TRUE(RunPython(script, {kStreams, dir}).Ok());
    {
        TIOParams q;
        // A marker value set before loading. Version 44 has no such item, so the text must
        // survive: loading leaves alone what the stream's version doesn't hold.
        q.PDF_CreationDate = u"keep";
        Load(q, ReadFileBytes(dir + "/v44.bin"));
        EXPECT_EQ(q.AVI_FrameDelayTime, 25.0);
        EXPECT_EQ(q.Video_FrameDelayTime, 50.0);
        EXPECT_EQ(q.BMP_NoFileHeader, true); // v > 43
        // Filled wrote 1 here, so 0 shows that the item was not taken from a version 44 stream.
        EXPECT_EQ(q.TIFF_NewSubfileType, 0); // only v > 46
        EXPECT_EQ(q.PDF_Title, u"pdf"); // an 8-bit text below 101
        EXPECT_EQ(q.PDF_CreationDate, u"keep");
    }
    {
        TIOParams q;
        q.PDF_ModDate = u"keep";
        Load(q, ReadFileBytes(dir + "/v100.bin"));
        EXPECT_EQ(q.PDF_Title, u"pdf");
        // Filled has `D:2020` and the current version carries it, but version 100 does not, so the
        // marker stays.
        EXPECT_EQ(q.PDF_ModDate, u"keep");
        EXPECT_EQ(q.Video_FrameDelayTime, 50.0);
        EXPECT_EQ(q.RequestedWidth, 320); // v > 99
        EXPECT_EQ(q.RAW_F[4], true); // only v > 102: left as it was
    }
    for (const char* v : {"v0", "v1"}) {
        SCOPED_TRACE(v);
        TIOParams q;
        Load(q, ReadFileBytes(dir + "/" + v + ".bin"));
        EXPECT_EQ(q.FileType, 8); // one byte
        EXPECT_EQ(q.PNG_Compression, p.PNG_Compression);
        // The one check where the two versions differ: the value 4 from Filled arrives with
        // version 1, while version 0 leaves the default 0.
        EXPECT_EQ(q.ICO_ImageIndex, std::string(v) == "v1" ? 4 : 0);
        EXPECT_EQ(q.TGA_XPos, 0);
    }
}

TEST(IOParamsStream, AnImageFileIsRefusedByTheMagicCheck)
{
    // The start of a PNG file. Read as the count that opens a parameter stream, its first four
    // bytes give 0x474E5089, far more than the 16 bytes present, yet the caller must get the
    // message about image files.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    TIOParams p = Filled();
    // Taken from a filled record rather than a new one, so that a reset to defaults during the
    // failed load would show as well.
    const TIOParams before = p;
    TRSReadOnlyMemoryStream in(png.data(), png.size());
    try {
        p.LoadFromStream(in, true);
        // Reached only when the load returns normally. FAIL records the failure and leaves the
        // test without throwing, so the handler below doesn't see it.
        FAIL() << "no exception";
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(),
            "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load parameters "
            "from image files.");
    }
    EXPECT_TRUE(p == before);
}

TEST(IOParamsStream, DamagedStreamsLeaveTheRecordAsItWas)
{
    TIOParams src = Filled();
    const std::vector<uint8_t> good = Plain(src);
    TIOParams keep;
    // Both values differ from the 93 and 72 in the stream, so a load that stored some items before
    // failing would break the comparison.
    keep.JPEG_Quality = 11;
    keep.SetDpiX(1);
    std::vector<std::vector<uint8_t>> cases;
    // Cuts the stream at lengths spread over its whole size. The first, 20 bytes, ends one byte
    // into the version, after 4 + 15 bytes of magic text. The full length is never among them, and
    // the step is above zero because the stream is much longer than 37 bytes.
    for (size_t n = 20; n < good.size(); n += good.size() / 37)
        cases.emplace_back(good.begin(), good.begin() + long(n));
    // The file name's count made huge: the data ends long before it.
    std::vector<uint8_t> lying = good;
    // The dictionary is a 4-byte count and two bytes per character; the last 4 are the count of
    // the empty EXIF block. An item added ahead of the file name moves this offset, and the next
    // line would then damage something else.
    const size_t name = 23 + 4 + 2 * src.Dictionary().Dump(0).size() + 4 + 0; // after magic, version, dictionary, EXIF
    // The highest byte of the count, as the low byte comes first. 0x7F makes it over two billion
    // while it stays positive as a signed 32-bit number.
    lying[name + 3] = 0x7F;
    cases.push_back(lying);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size()) + " bytes");
        // A fresh copy for each case, so that one failure can't spoil the comparison in the next.
        TIOParams p = keep;
        TRSReadOnlyMemoryStream in(c.data(), c.size());
        EXPECT_THROW(p.LoadFromStream(in, true), ERSException);
        EXPECT_TRUE(p == keep);
    }
}

TEST(IOParamsStream, ReadingEmptiesTheDictionaryAndTakesTheEXIFBlock)
{
    TIOParams src;
    src.EXIF_Make = "Maker";
    src.EXIF_Model = "Model 1";
    src.SetEXIF_FNumber(2.8);
    // Filled leaves this flag alone and its EXIF block is empty, so this is the test where a block
    // with content is read back.
    src.EXIF_HasEXIFData = true;
    TIOParams dst;
    dst.Dictionary().InsertString(u"old", u"value");
    Load(dst, Plain(src));
    // The source has no such key, so its absence shows that loading replaces the dictionary
    // instead of merging into it.
    EXPECT_FALSE(dst.Dictionary().Exists(u"old"));
    EXPECT_EQ(dst.EXIF_Make, "Maker");
    EXPECT_EQ(dst.EXIF_Model, "Model 1");
    // EXIF stores the F number as a fraction of two integers, so the result is compared with a
    // tolerance.
    EXPECT_NEAR(dst.EXIF_FNumber(), 2.8, 1e-9);
}

TEST(IOParamsStream, ParametersOfAnImageFileComeFromItsHeader)
{
    // A BMP file written by the library: its header gives size and depth;
    // a stream that is no such file leaves the record as it was.
    TRSBitmap b(13, 7, rs24RGB);
    TRSMemoryStream file;
    ASSERT_TRUE(b.SaveToStream(file, 5));
    TIOParams p;
    p.JPEG_Quality = 42;
    file.SetPosition(0);
    ASSERT_TRUE(p.LoadFromFileFormat(file, 5));
    EXPECT_EQ(p.Width(), 13);
    EXPECT_EQ(p.Height(), 7);
    EXPECT_EQ(p.FileType, 5);
    // Taken after the successful load, so the record holds the BMP's size and type when the junk
    // is tried.
    const TIOParams before = p;
    const std::vector<uint8_t> junk(40, 7);
    TRSReadOnlyMemoryStream in(junk.data(), junk.size());
    // Here failure is a false result, not an exception as in LoadFromStream, and the record must
    // still be unchanged.
    EXPECT_FALSE(p.LoadFromFileFormat(in, 5));
    EXPECT_FALSE(p.LoadFromFileFormat(in, 0));
    EXPECT_TRUE(p == before);
}

TEST(IOParamsStream, ATransferSyntaxElementOfAnotherKindIsKeptAsRead)
{
    // The compression item names its transfer syntax in the tag list; when
    // the list's element there holds no text, the stream still reads.
    TIOParams src;
    // The first access creates the default tag list, whose first element holds the transfer
    // syntax.
    src.DICOM_Tags();
    std::vector<uint8_t> d = Plain(src);
    const std::string uid = TIOParams::DicomTransferSyntaxUID(src.DICOM_Compression());
    const auto at = std::search(d.begin(), d.end(), uid.begin(), uid.end());
    // Fatal on failure, because the next line steps back from `at`. The text starts 20 bytes into
    // its element and the kind is at offset 4, so the byte changed lies 16 before the text.
    ASSERT_NE(at, d.end());
    *(at - 20 + 4) = rsdvUS; // the element's kind
    TIOParams dst;
    Load(dst, d);
    // The compression is still found although the element no longer counts as text, and the
    // element itself keeps the kind it was read with.
    EXPECT_EQ(dst.DICOM_Compression(), src.DICOM_Compression());
    EXPECT_EQ(dst.DICOM_Tags().Tag(0).VR, rsdvUS);
}
