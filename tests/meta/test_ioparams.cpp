/*
 * Exercises TIOParams, the record of load and save parameters, mostly by setting values on a fresh
 * record, running one operation and comparing the outcome. The tests cover defaults and resets,
 * setters that keep related fields equal, selective clearing, copying, derived answers such as
 * texts and frame durations, and the metadata holders with their stream forms. Some holders come
 * into being when first accessed, so absence is tested with the Has calls. The IOOwnerSizeHook
 * pointer and the global settings outlive a record, so the tests that change them put them back
 * before they end.
 */
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

TEST(IOParamsDefaults, FreshRecordHoldsTheDocumentedDefaults)
{
    TIOParams p;
    // All values are widened to double so that one table can hold whole numbers, flags and reals.
    // The comparison is exact: a field kept as float could not equal 0.95 or 2.222.
    struct Case {
        const char* name;
        double got, want;
    };
    const Case cases[] = {
        {"BitsPerSample", double(p.BitsPerSample), 8},
        {"SamplesPerPixel", double(p.SamplesPerPixel), 3},
        {"DpiX", double(p.DpiX()), 300},
        {"DpiY", double(p.DpiY()), 300},
        {"ReadMetadata", double(p.ReadMetadata), 1},
        {"TIFF_SubIndex", double(p.TIFF_SubIndex), -1},
        {"TIFF_Photometric", double(p.TIFF_Photometric), 2},
        {"TIFF_PlanarConfig", double(p.TIFF_PlanarConfig), 1},
        {"TIFF_GetTile", double(p.TIFF_GetTile), -1},
        {"TIFF_PageNumber", double(p.TIFF_PageNumber), -1},
        {"TIFF_PageCount", double(p.TIFF_PageCount), -1},
        {"TIFF_Orientation", double(p.TIFF_Orientation()), 1},
        {"TIFF_JPEGQuality", double(p.TIFF_JPEGQuality), 80},
        {"TIFF_JPEGColorSpace", double(p.TIFF_JPEGColorSpace), 2},
        {"TIFF_ZIPCompression", double(p.TIFF_ZIPCompression), 1},
        {"TIFF_FillOrder", double(p.TIFF_FillOrder), 1},
        {"TIFF_ByteOrder", double(p.TIFF_ByteOrder), 1},
        {"TIFF_NormalizeFloat", double(p.TIFF_NormalizeFloat), 1},
        {"GIF_Disposal", double(p.GIF_Disposal), 2},
        {"JPEG_ColorSpace", double(p.JPEG_ColorSpace), 2},
        {"JPEG_Quality", double(p.JPEG_Quality), 80},
        {"JPEG_Scale", double(p.JPEG_Scale), ioJPEG_FULLSIZE},
        {"JPEG_ChromaSubsampling", double(p.JPEG_ChromaSubsampling), 1},
        {"JPEG_ScaleUsed", double(p.JPEG_ScaleUsed), 1},
        {"J2000_ColorSpace", double(p.J2000_ColorSpace), 1},
        {"J2000_Rate", p.J2000_Rate, 0.95},
        {"PCX_Version", double(p.PCX_Version), 5},
        {"PCX_Compression", double(p.PCX_Compression), 1},
        {"BMP_Version", double(p.BMP_Version), 1},
        {"ICO_BitCount[0]", double(p.ICO_BitCount[0]), 8},
        {"ICO_BitCount[1]", double(p.ICO_BitCount[1]), 0},
        {"PNG_Compression", double(p.PNG_Compression), 5},
        {"DICOM_Compression", double(p.DICOM_Compression()), 1},
        {"DICOM_J2000Rate", p.DICOM_J2000Rate, 0.07},
        {"DICOM_RescaleSlope", p.DICOM_RescaleSlope, 1.0},
        {"DICOM_PixelData", double(p.DICOM_PixelData), 1},
        {"PSD_ReplaceLayers", double(p.PSD_ReplaceLayers), 1},
        {"PSD_UseMergedImage", double(p.PSD_UseMergedImage), 1},
        {"RAW_QuickInterpolate", double(p.RAW_QuickInterpolate), 1},
        {"RAW_EmbeddedJpegMinWidth", double(p.RAW_EmbeddedJpegMinWidth), 800},
        {"RAW_D[0]", p.RAW_D[0], 2.222},
        {"RAW_D[1]", p.RAW_D[1], 4.5},
        {"RAW_F[0]", double(p.RAW_F[0]), 1},
        {"RAW_F[3]", double(p.RAW_F[3]), 1},
        {"TGA_Compressed", double(p.TGA_Compressed), 1},
        {"TGA_AspectRatio", p.TGA_AspectRatio, 1.0},
        {"TGA_Gamma", p.TGA_Gamma, 2.2},
        {"PS_PaperWidth", double(p.PS_PaperWidth), 595},
        {"PS_PaperHeight", double(p.PS_PaperHeight), 842},
        {"PS_Compression", double(p.PS_Compression), 1},
        {"PDF_PaperWidth", double(p.PDF_PaperWidth), 595},
        {"PDF_PaperHeight", double(p.PDF_PaperHeight), 842},
        {"PDF_Compression", double(p.PDF_Compression), 2},
        {"Video_Reserved3", double(p.Video_Reserved3), 8},
        {"RSN_Compression", double(p.RSN_Compression), -1},
        {"RSN_IncludeBackground", double(p.RSN_IncludeBackground), 1},
        {"SVG_ImageCompression", double(p.SVG_ImageCompression), 8},
        {"WIC_Quality", p.WIC_Quality, 0.9},
        {"J2000_Reserved4", p.J2000_Reserved4, 100.0},
        // EXIF unset values
        {"EXIF_Orientation", double(p.EXIF_Orientation()), 0},
        {"EXIF_XResolution", p.EXIF_XResolution(), 0},
        {"EXIF_ExposureTime", p.EXIF_ExposureTime(), -1},
        {"EXIF_CompressedBitsPerPixel", p.EXIF_CompressedBitsPerPixel(), 0},
        {"EXIF_BrightnessValue", p.EXIF_BrightnessValue(), -1000},
        {"EXIF_MaxApertureValue", p.EXIF_MaxApertureValue(), -1000},
        {"EXIF_ExifImageWidth", double(p.EXIF_ExifImageWidth()), 0},
        {"EXIF_YCbCrPositioning", double(p.EXIF_YCbCrPositioning), -1},
        {"EXIF_Rating", double(p.EXIF_Rating), -1},
        {"EXIF_WhitePoint[1]", p.EXIF_WhitePoint[1], -1},
        {"EXIF_SubjectArea[3]", double(p.EXIF_SubjectArea[3]), -1},
        {"EXIF_ISOSpeedRatings[0]", double(p.EXIF_ISOSpeedRatings[0]), 0},
        {"EXIF_Gamma", p.EXIF_Gamma, -1},
        {"EXIF_GPSAltitude", p.EXIF_GPSAltitude, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(p.GIF_Version, "GIF89a");
    EXPECT_EQ(p.PS_Title, "No Title");
    EXPECT_EQ(p.ICO_Background, (TRGB{255, 255, 255}));
    EXPECT_TRUE(p.EXIF_Tags.empty());
    EXPECT_FALSE(p.EXIF_HasEXIFData);
    EXPECT_FALSE(p.HasInputICCProfile());
    EXPECT_FALSE(p.HasDICOM_Tags());
    EXPECT_FALSE(p.HasImagingAnnot());
    EXPECT_EQ(p.ColorMapCount(), 0);
    // TGA_Date is today's day number (days since 1899-12-30).
    std::time_t now = std::time(nullptr);
    // 86400 seconds make a day and 25569 is the day number of 1970-01-01 counted from 1899-12-30.
    // This gives the UTC day, so the check allows one day for local time and for midnight passing
    // during the test.
    double approx = double(now) / 86400.0 + 25569.0;
    EXPECT_NEAR(p.TGA_Date, std::floor(approx), 1.0);
    EXPECT_EQ(p.TGA_Date, std::floor(p.TGA_Date));
}

TEST(IOParamsDefaults, ResetRestoresDefaultsAndKeepsSizeWithoutOwner)
{
    TIOParams p;
    p.SetWidth(640);
    p.SetHeight(480);
    p.JPEG_Quality = 12;
    p.GIF_Comments.push_back("x");
    p.SetImageIndex(4);
    p.SetDpiX(72);
    p.SetEXIF_ExposureTime(0.5);
    p.SetDefaultParams();
    EXPECT_EQ(p.Width(), 640); // no owner: the size stays
    EXPECT_EQ(p.Height(), 480);
    EXPECT_EQ(p.RequestedWidth, 0); // while the request is reset
    EXPECT_EQ(p.JPEG_Quality, 80);
    EXPECT_TRUE(p.GIF_Comments.empty());
    EXPECT_EQ(p.GIF_ImageIndex, 0);
    EXPECT_EQ(p.DpiX(), 300);
    EXPECT_EQ(p.EXIF_ExposureTime(), -1);
    EXPECT_TRUE(p.EXIF_Tags.empty());
    // Setting the resolution also writes the EXIF one, so had the EXIF values been cleared before
    // DpiX went back to 300, this would read 300.
    EXPECT_EQ(p.EXIF_XResolution(), 0); // the EXIF reset runs last
}

TEST(IOParamsDefaults, ABitmapOwnerGivesItsSizeAndKeepsItsResolution)
{
    TRSBitmap bitmap(33, 44, rs24RGB);
    TIOParams p(&bitmap);
    EXPECT_EQ(p.OwnerBitmap(), &bitmap);
    EXPECT_EQ(p.OwnerIO(), nullptr);
    EXPECT_EQ(p.Width(), 33);
    EXPECT_EQ(p.Height(), 44);
    p.SetDpiX(96);
    // The record does not need to be told the new size: SetDefaultParams reads it from the owner
    // again. The 96 dpi stay, whereas a record without an owner goes back to 300.
    bitmap.Allocate(5, 6, rs8g);
    p.SetDefaultParams();
    EXPECT_EQ(p.DpiX(), 96);
    EXPECT_EQ(p.Width(), 5);
    EXPECT_EQ(p.Height(), 6);
    // An I/O owner that cannot tell its size leaves 0 x 0.
    auto* fakeIO = reinterpret_cast<TRastrumIO*>(uintptr_t(0x1000));
    // The pointer leads to no object. It may only be stored, compared and handed to the hook
    // below, which ignores it; nothing on this path may follow it.
    TIOParams q(fakeIO);
    EXPECT_EQ(q.OwnerIO(), fakeIO);
    EXPECT_EQ(q.Width(), 0);
    // The hook is one static pointer for all records; it fills in the owner's size and returns
    // true when it knows it.
    TIOParams::IOOwnerSizeHook = [](TRastrumIO*, int32_t& w, int32_t& h) {
        w = 7;
        h = 8;
        return true;
    };
    // q was built before the hook was installed, so its size is fetched by a new reset.
    q.SetDefaultParams();
    EXPECT_EQ(q.Width(), 7);
    // Put back to null, or records with an I/O owner in later tests would get 7 x 8 as well.
    TIOParams::IOOwnerSizeHook = nullptr;
    // A copy never takes over the owner.
    TIOParams copy(p);
    EXPECT_EQ(copy.OwnerBitmap(), nullptr);
}

TEST(IOParamsRules, IndexCountOrientationAndResolutionStayEqual)
{
    TIOParams p;
    p.SetImageIndex(3);
    for (int32_t v : {p.TIFF_ImageIndex, p.GIF_ImageIndex, p.DCX_ImageIndex, p.ICO_ImageIndex, p.CUR_ImageIndex})
        EXPECT_EQ(v, 3);
    p.SetImageCount(7);
    for (int32_t v : {p.TIFF_ImageCount, p.GIF_ImageCount, p.AVI_FrameCount, p.Video_FrameCount}) EXPECT_EQ(v, 7);

    p.SetDpiX(300);
    EXPECT_EQ(p.EXIF_XResolution(), 300.0);
    p.SetEXIF_XResolution(299.7);
    // The dpi value drops the fraction rather than rounding, while the EXIF side keeps 299.7;
    // updating the one must not write the shortened number back to the other.
    EXPECT_EQ(p.DpiX(), 299);
    EXPECT_EQ(p.EXIF_XResolution(), 299.7);
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these have to
    // be sorted out first: NaN becomes 0, 1e30 the largest int32.
    p.SetEXIF_YResolution(std::nan(""));
    EXPECT_EQ(p.DpiY(), 0);
    p.SetEXIF_YResolution(1e30);
    EXPECT_EQ(p.DpiY(), INT32_MAX);

    p.SetEXIF_Orientation(6);
    EXPECT_EQ(p.TIFF_Orientation(), 6);
    p.SetTIFF_Orientation(3);
    EXPECT_EQ(p.EXIF_Orientation(), 3);

    p.SetEnableAdjustOrientation(true);
    EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
    EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);

    p.SetGetThumbnail(true);
    EXPECT_TRUE(p.JPEG_GetExifThumbnail && p.RAW_GetExifThumbnail && p.FitsThumbnailSize);

    p.SetWidth(120);
    EXPECT_EQ(p.RequestedWidth, 120);
}

TEST(IOParamsRules, TrackedEXIFValuesListTheirTagOnce)
{
    TIOParams p;
    // A set value lists its tag number in EXIF_Tags, 33434 for the exposure time. The second set
    // must not list it twice, and setting the unset value -1 takes it off the list.
    p.SetEXIF_ExposureTime(0.01);
    p.SetEXIF_ExposureTime(0.02);
    EXPECT_EQ(p.EXIF_Tags, std::vector<int32_t>{33434});
    p.SetEXIF_ExposureTime(-1);
    EXPECT_TRUE(p.EXIF_Tags.empty());

    // Brightness is an exponent that may be negative, so -1 is a real value here and -1000 means
    // unset.
    p.SetEXIF_BrightnessValue(-1);
    EXPECT_TRUE(p.IsEXIFTagSet(37379));
    p.SetEXIF_BrightnessValue(-1000);
    EXPECT_FALSE(p.IsEXIFTagSet(37379));

    p.SetEXIF_ExifImageWidth(-1); // unset is 0 for the pixel dimensions
    EXPECT_TRUE(p.IsEXIFTagSet(40962));
    p.SetEXIF_CompressedBitsPerPixel(0);
    EXPECT_FALSE(p.IsEXIFTagSet(37122));
}

TEST(IOParamsReset, ResetInfoClearsEachGroupByFlag)
{
    // Gives each block below a fresh record with something in the groups under test: an Exif APP1,
    // an APP2 and a comment marker, IPTC, XMP, texts, DICOM, annotations and EXIF values.
    auto filled = [] {
        TIOParams p;
        p.JPEG_MarkerList.AddMarker(0xE1, std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0});
        p.JPEG_MarkerList.AddMarker(0xE2, std::vector<uint8_t>{1, 2});
        p.JPEG_MarkerList.AddMarker(0xFE, std::vector<uint8_t>{'c'});
        p.IPTC_Info.AddStringItem(2, 120, "caption");
        p.SetXMP_Info("<x/>");
        p.GIF_Comments = {"a"};
        p.TIFF_PageName = "page";
        p.ReservedText = "r";
        p.DICOM_Tags().SetTagString(0x0010, 0x0010, "Doe^John", rsdvPN);
        p.DICOM_RescaleSlope = 3;
        p.ImagingAnnot().Data = {1};
        p.RastrumAnnot.Data = {2};
        p.EXIF_Make = "Cam";
        p.SetEXIF_FNumber(2.8);
        return p;
    };
    {
        TIOParams p = filled();
        p.ResetInfo(32); // JPEG markers without the ICC flag: only APP2
        EXPECT_EQ(p.JPEG_MarkerList.Count(), 2);
        EXPECT_EQ(p.JPEG_MarkerList.IndexOf(0xE2), -1);
        // With flag 8 added all markers go, the two spared before included.
        p.ResetInfo(32 | 8);
        EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
    }
    {
        TIOParams p = filled();
        p.ResetInfo(4); // EXIF: values reset and the "Exif" APP1 dropped
        EXPECT_EQ(p.EXIF_Make, "");
        EXPECT_EQ(p.EXIF_FNumber(), -1);
        EXPECT_TRUE(p.EXIF_Tags.empty());
        EXPECT_EQ(p.JPEG_MarkerList.IndexOf(0xE1), -1);
        // The APP2 and the comment stay, as does the IPTC item: flag 4 is about EXIF data only.
        EXPECT_EQ(p.JPEG_MarkerList.Count(), 2);
        EXPECT_EQ(p.IPTC_Info.Count(), 1);
    }
    {
        TIOParams p = filled();
        // Zero does not mean nothing but the full reset, which clears the groups checked below
        // together.
        p.ResetInfo(0);
        EXPECT_FALSE(p.HasDICOM_Tags());
        EXPECT_EQ(p.DICOM_RescaleSlope, 1.0);
        EXPECT_FALSE(p.HasImagingAnnot());
        EXPECT_TRUE(p.RastrumAnnot.IsEmpty());
        EXPECT_EQ(p.IPTC_Info.Count(), 0);
        EXPECT_EQ(p.XMP_Info(), "");
        EXPECT_FALSE(p.XMPPending());
        EXPECT_TRUE(p.GIF_Comments.empty());
        EXPECT_EQ(p.TIFF_PageName, "");
        EXPECT_EQ(p.PS_Title, ""); // made empty, not "No Title"
        EXPECT_EQ(p.ReservedText, "");
        EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
        EXPECT_EQ(p.EXIF_Make, "");
    }
}

// What a GIF load found about its frame would otherwise travel to the next
// picture: saved as GIF, it would get that file's transparent colour, place,
// delay and loop count.
TEST(IOParamsReset, TheResetBeforeALoadForgetsTheGIFFrame)
{
    TIOParams p;
    p.GIF_Version = "GIF87a";
    p.GIF_XPos = 5;
    p.GIF_YPos = 6;
    p.GIF_DelayTime = 40;
    p.GIF_FlagTranspColor = true;
    p.GIF_TranspColor = TRGB{1, 2, 3};
    p.GIF_ScreenWidth = 300;
    p.GIF_ScreenHeight = 200;
    p.GIF_Background = TRGB{4, 5, 6};
    p.GIF_AspectRatio = 49;
    p.GIF_Disposal = 3;
    p.GIF_LoopCount = 0;
    // What the caller asks of the next load or save stays.
    p.GIF_Interlaced = true;
    p.GIF_RawLoad = true;
    p.SetImageIndex(2);
    // The partial reset works on a copy, so that p still has its frame values for the full one.
    TIOParams partial(p);
    partial.ResetInfo(rsriTexts);
    EXPECT_TRUE(partial.GIF_FlagTranspColor); // only the full reset forgets the frame
    p.ResetInfo(0);
    const TIOParams fresh;
    EXPECT_EQ(p.GIF_Version, fresh.GIF_Version);
    EXPECT_EQ(p.GIF_XPos, 0);
    EXPECT_EQ(p.GIF_YPos, 0);
    EXPECT_EQ(p.GIF_DelayTime, 0);
    EXPECT_FALSE(p.GIF_FlagTranspColor);
    EXPECT_EQ(p.GIF_TranspColor, TRGB{});
    EXPECT_EQ(p.GIF_ScreenWidth, 0);
    EXPECT_EQ(p.GIF_ScreenHeight, 0);
    EXPECT_EQ(p.GIF_Background, TRGB{});
    EXPECT_EQ(p.GIF_AspectRatio, 0);
    EXPECT_EQ(p.GIF_Disposal, fresh.GIF_Disposal);
    EXPECT_EQ(p.GIF_LoopCount, fresh.GIF_LoopCount);
    EXPECT_TRUE(p.GIF_Interlaced);
    EXPECT_TRUE(p.GIF_RawLoad);
    EXPECT_EQ(p.GIF_ImageIndex, 2);
}

TEST(IOParamsReset, EveryExifApp1IsDroppedNotOnlyTheFirst)
{
    TIOParams p;
    // APP1 is shared by Exif and other data and told apart by the first bytes. An Exif marker
    // stands on either side of a foreign one, so the removal has to go on after the first hit and
    // still spare the one between.
    p.JPEG_MarkerList.AddMarker(0xE1, std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0});
    p.JPEG_MarkerList.AddMarker(0xE1, std::vector<uint8_t>{'h', 't', 't', 'p'});
    p.JPEG_MarkerList.AddMarker(0xE1, std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 1});
    p.ResetEXIF();
    ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
    EXPECT_EQ(p.JPEG_MarkerList.MarkerData(0)[0], 'h');
}

TEST(IOParamsCopy, AssignReproducesEveryFieldAndAbsence)
{
    TIOParams src;
    src.SetImageIndex(0);
    // SetImageIndex would give the formats one common index, so these differing values survive
    // only if Assign does not go through it.
    src.GIF_ImageIndex = 2; // per-format indexes that differ
    src.TIFF_ImageIndex = 0;
    src.JPEG_Quality = 55;
    src.SetDpiX(123);
    // The vector lives only until the end of this statement, so the record must take its own copy
    // of the two colours.
    src.SetColorMap(2, std::vector<TRGB>{{1, 2, 3}, {4, 5, 6}}.data());
    src.SetEXIF_FNumber(4.0);
    src.EXIF_GPSLatitudeRef = "N";
    src.DICOM_Tags().SetTagString(0x0018, 0x0040, "25", rsdvIS);
    src.SetXMP_Info("<x:xmpmeta/>");
    src.ICO_Sizes[0] = {16, 16};

    TIOParams dst;
    dst.ImagingAnnot().Data = {9}; // the source lacks it: freed in the target
    dst.Assign(src);
    EXPECT_TRUE(dst == src);
    EXPECT_EQ(dst.GIF_ImageIndex, 2);
    EXPECT_EQ(dst.TIFF_ImageIndex, 0);
    EXPECT_FALSE(dst.HasImagingAnnot());
    ASSERT_TRUE(dst.HasDICOM_Tags());
    EXPECT_EQ(dst.DICOM_Tags().GetTagString(0x0018, 0x0040), "25");
    // deep copy: changing the copy leaves the source alone
    dst.DICOM_Tags().SetTagString(0x0018, 0x0040, "30", rsdvIS);
    EXPECT_EQ(src.DICOM_Tags().GetTagString(0x0018, 0x0040), "25");
    EXPECT_FALSE(dst == src);

    // Freeing the target's holders before copying would here destroy the source too; the tags and
    // the colour map must survive.
    dst.Assign(dst); // self-assignment keeps everything
    EXPECT_TRUE(dst.HasDICOM_Tags());
    EXPECT_EQ(dst.ColorMapCount(), 2);
}

TEST(IOParamsCopy, AssignCompressionInfoAndAssignEXIFCopyOnlyTheirGroups)
{
    TIOParams src;
    src.TIFF_Compression = 5;
    src.JPEG_Quality = 33;
    src.PDF_PaperWidth = 100;
    src.SetTIFF_Orientation(8);
    src.GIF_DelayTime = 9; // not a save setting
    src.SetDICOM_Compression(6);
    src.EXIF_Model = "M";
    src.SetEXIF_ExposureTime(0.25);
    src.EXIF_HasEXIFData = true;

    TIOParams a;
    // With false the PDF paper width stays at the default 595; the second call, with true, brings
    // the 100 over. The GIF delay and the EXIF model are not save settings and stay behind.
    a.AssignCompressionInfo(src, false);
    EXPECT_EQ(a.TIFF_Compression, 5);
    EXPECT_EQ(a.JPEG_Quality, 33);
    EXPECT_EQ(a.TIFF_Orientation(), 8);
    EXPECT_EQ(a.EXIF_Orientation(), 8); // through the setter
    EXPECT_EQ(a.DICOM_Compression(), 6);
    EXPECT_EQ(a.PDF_PaperWidth, 595);
    EXPECT_EQ(a.GIF_DelayTime, 0);
    EXPECT_EQ(a.EXIF_Model, "");
    a.AssignCompressionInfo(src, true);
    EXPECT_EQ(a.PDF_PaperWidth, 100);

    TIOParams b;
    b.AssignEXIF(src, false);
    EXPECT_EQ(b.EXIF_Model, "M");
    EXPECT_EQ(b.EXIF_ExposureTime(), 0.25);
    // The list of set tags travels with the values; without it the exposure time would be present
    // but not listed as set.
    EXPECT_EQ(b.EXIF_Tags, std::vector<int32_t>{33434});
    EXPECT_TRUE(b.EXIF_HasEXIFData);
    EXPECT_EQ(b.TIFF_Compression, 0);
}

TEST(IOParamsQueries, PixelFormatInfoScaledLoadAndFrameDuration)
{
    struct Case {
        TRSPixelFormat f;
        int bps, spp;
    };
    const Case cases[] = {{rs1g, 1, 1}, {rs8p, 8, 1}, {rs8g, 8, 1}, {rs16g, 16, 1}, {rs32f, 32, 1}, {rs32RGB, 8, 4},
        {rs24RGB, 8, 3}, {rsCMYK, 8, 3}};
    for (const Case& c : cases) {
        TIOParams p;
        p.SetPixelFormatInfo(c.f);
        EXPECT_EQ(p.BitsPerSample, c.bps) << int(c.f);
        EXPECT_EQ(p.SamplesPerPixel, c.spp) << int(c.f);
        EXPECT_EQ(p.JPEG_ColorSpace, c.f == rs8g ? 1 : 2) << int(c.f);
    }

    TIOParams p;
    // 100 x 100 lies within both limits, 120 for the embedded thumbnail and ThumbnailSize for the
    // answer true. The calls below share one record, so each must also undo what the one before
    // switched on.
    EXPECT_TRUE(p.PrepareScaledLoad(100, 100, true));
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_AUTOCALC);
    EXPECT_TRUE(p.GetThumbnail());
    EXPECT_TRUE(p.JPEG_GetExifThumbnail);
    EXPECT_TRUE(p.RAW_GetExifThumbnail);
    EXPECT_TRUE(p.RAW_HalfSize);
    EXPECT_EQ(p.RAW_EmbeddedJpegLoading, rsrlScaled);
    EXPECT_EQ(p.J2000_Reduction, -1);
    EXPECT_TRUE(p.UseRequestedSize);
    EXPECT_TRUE(p.PrepareScaledLoad(200, 200, true)); // beyond 120: no thumbnail
    EXPECT_FALSE(p.GetThumbnail());
    // A zero size asks for no scaling and puts the load options back to full size.
    EXPECT_FALSE(p.PrepareScaledLoad(0, 0, true));
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_FULLSIZE);
    EXPECT_FALSE(p.UseRequestedSize);
    EXPECT_FALSE(p.JPEG_GetExifThumbnail);
    EXPECT_EQ(p.J2000_Reduction, 0);
    EXPECT_FALSE(p.PrepareScaledLoad(300, 300, false)); // above ThumbnailSize 250

    TIOParams f;
    f.FileType = 2;
    f.GIF_DelayTime = 7;
    // GIF delays count hundredths of a second: 7 * 10 = 70 ms.
    EXPECT_EQ(f.FrameDuration(), 70);
    f.FileType = 8;
    EXPECT_EQ(f.FrameDuration(), 0);
    f.FileType = 15;
    f.AVI_FrameDelayTime = 40.5; // half to even
    EXPECT_EQ(f.FrameDuration(), 40);
    f.FileType = 28;
    EXPECT_EQ(f.FrameDuration(), 0);
    // This tag is the frame time in milliseconds, rounded from 33.3 to 33.
    f.DICOM_Tags().SetTagString(0x0018, 0x1063, "33.3", rsdvDS);
    EXPECT_EQ(f.FrameDuration(), 33);
    // This one is a rate in frames per second and goes before the frame time still set: 1000 / 25
    // = 40 ms.
    f.DICOM_Tags().SetTagString(0x0018, 0x0040, "25", rsdvIS);
    EXPECT_EQ(f.FrameDuration(), 40);
}

TEST(IOParamsQueries, DescriptionTexts)
{
    struct Case {
        int32_t type;
        std::function<void(TIOParams&)> set;
        const char* want;
    };
    // The short name in brackets gains a detail only when there is one to name: compressions 11
    // and 200 both leave plain TIF. Raw Bitmap has no brackets at all, and type 0 gives an empty
    // text.
    const Case cases[] = {
        {1, [](TIOParams& p) { p.TIFF_Compression = 5; }, "TIFF Image (TIF LZW)"},
        {1, [](TIOParams& p) { p.TIFF_Compression = 11; }, "TIFF Image (TIF)"},
        {1, [](TIOParams& p) { p.TIFF_Compression = 200; }, "TIFF Image (TIF)"},
        {5, [](TIOParams&) {}, "Windows Bitmap (BMP v3)"},
        {8, [](TIOParams&) {}, "Portable Network Graphics (PNG)"},
        {8, [](TIOParams& p) { p.PNG_Interlaced = true; }, "Portable Network Graphics (PNG Interlaced)"},
        {3, [](TIOParams& p) { p.JPEG_ColorSpace = 0; }, "JPEG Image (JPEG)"},
        {3, [](TIOParams& p) { p.JPEG_ColorSpace = 1; }, "JPEG Image (JPEG Gray Scale)"},
        {11, [](TIOParams& p) { p.TGA_Compressed = false; }, "Targa Image (TARGA Uncompressed)"},
        {21, [](TIOParams&) {}, "Raw Bitmap"},
        {0, [](TIOParams&) {}, ""},
    };
    for (const Case& c : cases) {
        TIOParams p;
        p.FileType = c.type;
        c.set(p);
        EXPECT_EQ(p.FormatDescription(), c.want) << c.type;
    }

    struct SCase {
        int w, h, spp, bps;
        const char* want;
    };
    // Samples times bits choose the colour text: 3 * 8 = 24 gives 16M, 1 * 16 gives 2^16 = 65,536,
    // 3 * 16 gives 48 bit. A fourth 8-bit sample still reads 16M. A width without a height shows
    // no size, and zero samples give no colour part.
    const SCase scases[] = {
        {640, 480, 3, 8, "640 x 480 pixels, 16M Colors"},
        {0, 0, 1, 8, "256 Colors"},
        {0, 0, 3, 16, "48 bit Colors"},
        {0, 0, 1, 16, "65,536 Colors"},
        {0, 0, 3, 32, "RGB HDR"},
        {0, 0, 4, 8, "16M Colors"},
        {0, 0, 1, 1, "2 Colors"},
        {0, 0, 1, 32, "4,294,967,296 Colors"},
        {0, 0, 4, 16, "64 bit Colors"},
        {10, 0, 0, 0, ""},
        {5, 6, 0, 8, "5 x 6 pixels"},
    };
    for (const SCase& c : scases) {
        TIOParams p;
        p.OriginalWidth = c.w;
        p.OriginalHeight = c.h;
        p.SamplesPerPixel = c.spp;
        p.BitsPerSample = c.bps;
        EXPECT_EQ(p.SizeAndColorsDescription(), c.want);
    }
}

TEST(IOParamsQueries, ApertureGPSAndHasEXIF)
{
    TIOParams p;
    struct Case {
        double v;
        const char* want;
    };
    // The f-number is 2 to the power v / 2, shortened for display: 5 gives 2^2.5 = 5.66, shown as
    // 5.7, and -7 gives 0.088, shown as 0.09. -1 means unset, and 10000 overflows a double to
    // infinity; both give no text.
    const Case cases[] = {{4, "f/4"}, {5, "f/5.7"}, {-1, ""}, {10000, ""}, {0, "f/1"}, {-2, "f/0.5"}, {-7, "f/0.09"}};
    for (const Case& c : cases) {
        p.SetEXIF_ApertureValue(c.v);
        EXPECT_EQ(p.ApertureText(), c.want) << c.v;
    }
    EXPECT_EQ(p.MaxApertureText(), ""); // the unset -1000 gives "f/0", answered as empty
    p.SetEXIF_MaxApertureValue(2);
    EXPECT_EQ(p.MaxApertureText(), "f/2");

    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitudeDegrees = 45.5;
    // Splits the fraction into minutes and seconds: 0.5 * 60 = 30 minutes.
    p.NormalizeGPS();
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
    EXPECT_EQ(p.EXIF_GPSLatitudeDegrees, 45);
    EXPECT_EQ(p.EXIF_GPSLatitudeMinutes, 30);
    EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds, 0, 1e-9);
    p.EXIF_GPSLatitudeRef = "S";
    EXPECT_DOUBLE_EQ(p.GPSLatitude(), -45.5);
    p.EXIF_GPSLongitudeRef = "E";
    // A negative degree value under E is folded into the reference: it becomes W with 10 degrees
    // and 0.25 * 60 = 15 minutes.
    p.EXIF_GPSLongitudeDegrees = -10.25;
    p.NormalizeGPS();
    EXPECT_EQ(p.EXIF_GPSLongitudeRef, "W");
    EXPECT_EQ(p.EXIF_GPSLongitudeDegrees, 10);
    EXPECT_EQ(p.EXIF_GPSLongitudeMinutes, 15);

    // UpdateHasEXIF needs five set values; four, here three texts and one number, are not taken as
    // EXIF data.
    TIOParams e;
    e.EXIF_Make = "Make";
    e.EXIF_Model = "Model";
    e.EXIF_DateTime = "2020:01:01 00:00:00";
    e.SetEXIF_MeteringMode(2);
    e.UpdateHasEXIF();
    EXPECT_FALSE(e.EXIF_HasEXIFData); // four values
    e.SetEXIF_ApertureValue(4);
    e.UpdateHasEXIF();
    EXPECT_TRUE(e.EXIF_HasEXIFData); // five
}

TEST(IOParamsHolders, DicomTagsAndCompressionAccessor)
{
    TIOParams p;
    // The compression lives as the transfer syntax UID in tag 0002,0010, and the getter works the
    // code out from that text. Rewriting the tag therefore changes the answer from 8 to 3.
    p.SetDICOM_Compression(8);
    TRSDicomTags& tags = p.DICOM_Tags();
    EXPECT_EQ(tags.GetTagString(0x0002, 0x0010), "1.2.840.10008.1.2.4.91");
    EXPECT_EQ(p.DICOM_Compression(), 8);
    tags.SetTagString(0x0002, 0x0010, "1.2.840.10008.1.2.5");
    EXPECT_EQ(p.DICOM_Compression(), 3);
    // DICOM values have even length; this UID has 19 characters and so needs one byte of padding.
    EXPECT_EQ(tags.Tag(tags.IndexOf(0x0002, 0x0010)).Data.size() % 2, 0u);
    EXPECT_EQ(TIOParams::DicomTransferSyntaxUID(0x80 | 2), "1.2.840.10008.1.2.2");
    EXPECT_EQ(TIOParams::DicomTransferSyntaxUID(11), "");

    tags.SetTagNumeric(0x0028, 0x0010, 512, rsdvUS);
    EXPECT_EQ(tags.GetTagNumeric(0x0028, 0x0010), 512);
    try {
        tags.SetTagString(0x0028, 0x0010, "x");
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Tag 0028,0010 cannot be a string");
    }
    EXPECT_THROW(tags.SetTagNumeric(0x0010, 0x0010, 1, rsdvPN), ERSException);
    EXPECT_THROW(tags.SetTagByteBuffer(0x0028, 0x0010, {1}), ERSException);
}

TEST(IOParamsHolders, MarkerAndIPTCStreamFormsAndPhotoshopBlock)
{
    TRSMarkerList m;
    m.AddMarker(0xE1, std::vector<uint8_t>{1, 2, 3});
    m.AddMarker(0xFE, std::vector<uint8_t>{});
    TRSMemoryStream s;
    m.SaveToStream(s);
    // A version byte and a 4-byte count, then for each marker its code, a 4-byte length and the
    // data: 5 + 8 + 5 = 18. An empty marker still takes 5 bytes.
    EXPECT_EQ(s.Size(), 1 + 4 + (1 + 4 + 3) + (1 + 4));
    s.SetPosition(0);
    TRSMarkerList back;
    back.LoadFromStream(s);
    EXPECT_TRUE(back == m);
    // a length beyond the stream fails without allocating it
    TRSMemoryStream bad;
    // A hand-made stream: version 0, one marker, code 0xE1 and a length of 2147483647 with nothing
    // behind it.
    bad.WriteU8(0);
    bad.WriteI32(1);
    bad.WriteU8(0xE1);
    bad.WriteI32(0x7FFFFFFF);
    bad.SetPosition(0);
    EXPECT_THROW(back.LoadFromStream(bad), ERSStreamError);
    EXPECT_TRUE(back == m); // unchanged

    TRSIPTCInfoList l;
    l.AddStringItem(2, 120, "A caption");
    l.AddStringItem(2, 25, "key");
    TRSMemoryStream s2;
    l.SaveToStream(s2);
    s2.SetPosition(0);
    TRSIPTCInfoList l2;
    l2.LoadFromStream(s2);
    EXPECT_TRUE(l2 == l);
    EXPECT_TRUE(l2.UserChanged);

    std::vector<uint8_t> block = l.SaveToPhotoshopBlock();
    TRSIPTCInfoList l3;
    ASSERT_TRUE(l3.LoadFromPhotoshopBlock(block.data(), block.size()));
    EXPECT_TRUE(l3 == l);
    EXPECT_EQ(l3.StringItem(l3.IndexOf(2, 120)), "A caption");
    // a truncated block is refused and nothing past it is read
    for (size_t cut = 1; cut < block.size(); ++cut) {
        TRSIPTCInfoList t;
        // Copied to a vector of exactly cut bytes, so a read past the cut also leaves the vector's
        // data, where memory checkers can notice it.
        std::vector<uint8_t> part(block.begin(), block.begin() + ptrdiff_t(cut));
        // A prefix may load something, but it must not pass for the whole list.
        EXPECT_FALSE(t.LoadFromPhotoshopBlock(part.data(), part.size()) && t == l) << cut;
    }
}

TEST(IOParamsHolders, XMPPendingAndColorMapBounds)
{
    TIOParams p;
    p.SetXMP_Info("<x/>");
    EXPECT_TRUE(p.XMPPending());
    p.SetXMP_Info("");
    EXPECT_FALSE(p.XMPPending());
    EXPECT_THROW(p.SetColorMap(-1), ERSException);
    // 1 << 20 is 1,048,576 entries; the upper bound lies somewhere below that, while 256 is
    // accepted.
    EXPECT_THROW(p.SetColorMap(1 << 20), ERSException);
    p.SetColorMap(256);
    EXPECT_EQ(p.ColorMapCount(), 256);
    p.FreeColorMap();
    EXPECT_EQ(p.ColorMap(), nullptr);
}

TEST(IOParamsDefaults, ResetTakesTheGlobalParameterDefaults)
{
    // These settings are shared by the whole process, so the old values are kept and written back
    // at the end. The checks in between must stay EXPECT: a failing ASSERT would return before the
    // restore.
    TRSGlobalSettings& g = RSGlobalSettings();
    const TIOParamDefaults saved = g.IOParamDefaults();
    const int32_t savedDpi = g.DefaultDpiX(), savedThumb = g.ThumbnailSize();
    TIOParamDefaults d = saved;
    d.JPEG_Quality = 55;
    d.EnableAdjustOrientation = true;
    d.JPEG_Scale = ioJPEG_HALF;
    g.SetIOParamDefaults(d);
    g.SetDefaultDpiX(96);
    g.SetThumbnailSize(50);
    TIOParams p;
    // One global quality feeds the JPEG, TIFF and DICOM fields alike.
    EXPECT_EQ(p.JPEG_Quality, 55);
    EXPECT_EQ(p.TIFF_JPEGQuality, 55);
    EXPECT_EQ(p.DICOM_JPEGQuality, 55);
    EXPECT_TRUE(p.EnableAdjustOrientation());
    EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_HALF);
    EXPECT_EQ(p.DpiX(), 96);
    EXPECT_FALSE(p.PrepareScaledLoad(100, 100, true)); // above ThumbnailSize 50
    // The false above tells only that the size exceeds ThumbnailSize; the scaled load has been set
    // up all the same.
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_AUTOCALC);
    p.PrepareScaledLoad(0, 0, true);
    // A zero size goes back to the global default, which is half size here, not to full size.
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_HALF);
    g.SetIOParamDefaults(saved);
    g.SetDefaultDpiX(savedDpi);
    g.SetThumbnailSize(savedThumb);
}

TEST(IOParamsHolders, ICCProfilesThumbnailAndDictionaryAreDeepAndTellAbsence)
{
    TIOParams p;
    EXPECT_FALSE(p.HasInputICCProfile());
    EXPECT_FALSE(p.HasOutputICCProfile());
    // The accessor creates the profile on first use, so the Has checks must come before it.
    EXPECT_FALSE(p.OutputICCProfile().IsEmpty()); // created holding sRGB
    EXPECT_TRUE(p.OutputICCProfile() == TRSICC::BuiltInSRGB());
    const uint8_t bytes[] = {1, 2, 3, 4};
    p.InputICCProfile().LoadFromBuffer(bytes, 4);
    p.EXIF_Bitmap.reset(std::make_unique<TRSBitmap>(2, 2, rs24RGB));
    p.EXIF_Bitmap->ScanLine(0)[0] = 77;
    p.Dictionary().InsertInteger(u"n", 5);

    TIOParams q;
    q.ReserveICCProfile(); // absent in the source: freed by Assign
    q.Assign(p);
    EXPECT_TRUE(q == p);
    EXPECT_TRUE(q.HasInputICCProfile());
    EXPECT_FALSE(q.HasReserveICCProfile());
    ASSERT_TRUE(q.EXIF_Bitmap);
    EXPECT_NE(q.EXIF_Bitmap.get(), p.EXIF_Bitmap.get());
    EXPECT_EQ(q.EXIF_Bitmap->ScanLine(0)[0], 77);
    // Changes the copy only; the inequality after it shows that the comparison looks at the
    // pixels.
    q.EXIF_Bitmap->ScanLine(0)[0] = 1;
    EXPECT_FALSE(q == p);
    q.InputICCProfile().Clear();
    EXPECT_EQ(p.InputICCProfile().Size(), 4);
    EXPECT_EQ(q.Dictionary().GetString(u"n"), u"5");

    TIOParams r;
    r.AssignEXIF(p, false);
    EXPECT_FALSE(r.EXIF_Bitmap);
    r.AssignEXIF(p, true);
    EXPECT_TRUE(r.EXIF_Bitmap);
    r.ResetInfo(rsriEXIF | rsriICC);
    EXPECT_FALSE(r.EXIF_Bitmap);
    EXPECT_FALSE(r.HasInputICCProfile());
}

TEST(IOParamsHolders, SyncXMPFoldsThePendingPacketIntoTheDictionary)
{
    TIOParams p;
    p.SetXMP_Info(
        "<x:xmpmeta><rdf:RDF><rdf:Description><tiff:Make>Cam</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>");
    ASSERT_TRUE(p.XMPPending());
    // The packet is kept as text until this call parses it into the dictionary and ends the
    // pending state.
    TRSDictionary& d = p.SyncXMP();
    EXPECT_FALSE(p.XMPPending());
    ASSERT_TRUE(d.Exists(u"XMP"));
    EXPECT_EQ(d.GetString(u"tiff:Make", true), u"Cam");
    // Clearing the text removes the dictionary entry too, with no SyncXMP in between.
    p.SetXMP_Info("");
    EXPECT_FALSE(p.Dictionary().Exists(u"XMP"));
    p.SetXMP_Info("   "); // parses to nothing: no entry
    p.SyncXMP();
    EXPECT_FALSE(p.Dictionary().Exists(u"XMP"));
}

TEST(IOParamsHolders, DicomAndAnnotationStreamFormsRoundTripAndRefuseBadLengths)
{
    TRSDicomTags tags;
    tags.SetTagString(0x0010, 0x0010, "Doe^Jane", rsdvPN);
    tags.SetTagNumeric(0x0028, 0x0010, 64, rsdvUS);
    TRSMemoryStream s;
    tags.SaveToStream(s);
    // Five bytes of version and count, then per tag a 20-byte header, the value and a 4-byte field
    // for nested tags: the name takes 8 bytes, the US number 2, 63 in all.
    EXPECT_EQ(s.Size(), 1 + 4 + (20 + 8 + 4) + (20 + 2 + 4));
    s.SetPosition(0);
    TRSDicomTags back;
    back.LoadFromStream(s);
    EXPECT_TRUE(back == tags);

    // a value length beyond the stream
    std::vector<uint8_t> bad = s.Data();
    // The first tag starts at byte 5 and its value length sits at header bytes 12 to 15, low byte
    // first. The two writes turn 8 into 0x7F0000FF.
    bad[5 + 12] = 0xFF;
    bad[5 + 15] = 0x7F;
    TRSMemoryStream bs(bad);
    EXPECT_THROW(back.LoadFromStream(bs), ERSStreamError);
    EXPECT_TRUE(back == tags); // unchanged
    // nesting without end
    TRSMemoryStream deep;
    // Each round writes a list of one empty tag that announces a further nested list, and the data
    // stops after 100 levels, so the load must end in a stream error.
    for (int i = 0; i < 100; ++i) {
        deep.WriteU8(3);
        deep.WriteI32(1);
        uint8_t head[20] = {};
        deep.WriteBuffer(head, 20);
        deep.WriteI32(1);
    }
    deep.SetPosition(0);
    EXPECT_THROW(back.LoadFromStream(deep), ERSStreamError);
    // version 0 reads as empty
    TRSMemoryStream zero(std::vector<uint8_t>{0});
    back.LoadFromStream(zero);
    // back still held two tags before, so loading replaces the contents and does not add to them.
    EXPECT_EQ(back.Count(), 0);

    TRSRastrumAnnot a;
    a.Data = {1, 2, 3};
    TRSMemoryStream as;
    a.SaveToStream(as);
    as.SetPosition(0);
    TRSRastrumAnnot b;
    b.LoadFromStream(as);
    EXPECT_EQ(b.Data, a.Data);
    EXPECT_THROW(a.CopyObjectsTo(&b), ERSException); // no vector view side installed
}
