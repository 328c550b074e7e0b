// The format registry rows, the lookups by id and extension, and codec registration.
#include "core/base/rssettings.h"
#include "codecs/rscodec.h"
#include "io/rsdetect.h"

#include <gtest/gtest.h>

TEST(Registry, RowsInRegistrationOrder)
{
    // The ids follow registration, not numeric order: 21 comes after 5, and 28 after 8. The exact
    // count needs a table without additions, so this test has to run before the ones below that
    // add rows and leave them in place.
    const int32_t order[] = {
        1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 27, 26, 31};
    ASSERT_EQ(FileFormatCount(), int32_t(std::size(order))); // no imaging component here
    for (size_t i = 0; i < std::size(order); ++i) {
        const TRSFileFormatInfo* row = FileFormatAt(int32_t(i));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->FileType, order[i]) << i;
        EXPECT_TRUE(row->Internal);
        EXPECT_TRUE(row->TryFunction);
    }
    // The valid indexes are 0 to count - 1; one step outside at either end gives null.
    EXPECT_EQ(FileFormatAt(-1), nullptr);
    EXPECT_EQ(FileFormatAt(int32_t(std::size(order))), nullptr);
}

TEST(Registry, RowFields)
{
    struct Case {
        int32_t id;
        const char* name;
        const char* ext;
        bool read, write;
        uint16_t page;
    };
    // The read and write columns describe the functions of the row itself. Whether a codec stands
    // behind them is a separate question, asked in CapabilityFollowsTheCodecTable.
    const Case cases[] = {
        {ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3F;G3N", true, true, ppTIFF},
        {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, ppJPEG},
        {ioRawBitmap, "Raw Bitmap", "", true, true, 0},
        {ioCUR, "Windows Cursor", "CUR", true, false, 0},
        {ioPNG, "Portable Network Graphics", "PNG", true, true, ppPNG},
        {ioPS, "PostScript", "PS;EPS", false, true, 0},
        {ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", false, true, ppPDF},
        {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, ppJ2000},
        {ioLayers, "Rastrum Layers", "RSN;RASTRUM;LYR", true, true, 0},
        {ioSVG, "Scalable Vector Graphics", "SVG", false, true, 0},
    };
    for (const Case& c : cases) {
        const TRSFileFormatInfo* row = GetFileFormatInfo(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->FullName, c.name);
        EXPECT_EQ(row->Extensions, c.ext);
        // The conversion to bool asks only whether the row has a function; nothing is called.
        EXPECT_EQ(bool(row->ReadFunction), c.read) << c.id;
        EXPECT_EQ(bool(row->WriteFunction), c.write) << c.id;
        EXPECT_EQ(row->DialogPage, c.page) << c.id;
    }
    EXPECT_EQ(GetFileFormatInfo(0), nullptr);
    // ioHDP has no row here, although SaveTypeNamedByExtension below still maps a.jxr to it: that
    // mapping does not depend on the rows.
    EXPECT_EQ(GetFileFormatInfo(ioHDP), nullptr);
    EXPECT_EQ(GetFileFormatInfo(12345), nullptr);
    EXPECT_NE(GetFileFormatInfo(ioCameraRaw)->Extensions.find("SRW"), std::string::npos);
}

TEST(Registry, ExtensionLookups)
{
    // The lookup ignores case and takes the extension with or without its dot.
    EXPECT_EQ(GetFileFormatInfoByExtension(".TIF")->FileType, ioTIFF);
    EXPECT_EQ(GetFileFormatInfoByExtension("jfif")->FileType, ioJPEG);
    EXPECT_EQ(GetFileFormatInfoByExtension("nef")->FileType, ioCameraRaw);
    EXPECT_EQ(GetFileFormatInfoByExtension(""), nullptr); // the Raw Bitmap row has no extension
    EXPECT_EQ(GetFileFormatInfoByExtension(".xyz"), nullptr);
    // The TIFF row lists TIF;TIFF;FAX;G3F;G3N, so index 4 is the last one. Past the end, or for an
    // unknown type, ExtensionAt gives an empty string rather than failing.
    EXPECT_EQ(ExtensionCount(ioTIFF), 5);
    EXPECT_EQ(ExtensionCount(ioRawBitmap), 0);
    EXPECT_EQ(ExtensionCount(0), 0);
    EXPECT_EQ(ExtensionAt(ioTIFF, 4), "G3N");
    EXPECT_EQ(ExtensionAt(ioTIFF, 5), "");
    EXPECT_EQ(ExtensionAt(777, 0), "");
    // The primary extension is the first in the row's list, in lower case: JPEG;JPG;JPE gives
    // jpeg.
    EXPECT_EQ(PrimaryExtension(GetFileFormatInfo(ioJPEG)), "jpeg");
    EXPECT_EQ(PrimaryExtension(GetFileFormatInfo(ioRawBitmap)), "");
    EXPECT_EQ(ExtensionToFileType(".mp4"), ioMPEG);
    EXPECT_EQ(ExtensionToFileType(".wmv"), ioWMV);
    EXPECT_EQ(ExtensionToFileType(".avi"), 0);
    // Only the last part of the path counts. A dot in a folder name is no extension, so
    // /a.png/picture has no type.
    EXPECT_EQ(FileNameToFileType("/a.b/picture.PNG"), ioPNG);
    EXPECT_EQ(FileNameToFileType("/a.png/picture"), 0);
}

TEST(Registry, ExtensionInList)
{
    // Masks are separated by semicolons and compared without regard to case or to the dot of the
    // extension. A lone *.* takes any extension, with or without a semicolon after it, while an
    // empty extension matches none of the listed masks.
    EXPECT_TRUE(ExtensionInList("jpg", "*.JPEG;*.JPG"));
    EXPECT_TRUE(ExtensionInList(".JPEG", "*.JPEG;*.JPG"));
    EXPECT_TRUE(ExtensionInList(".anything", "*.*"));
    EXPECT_TRUE(ExtensionInList(".anything", "*.*;"));
    EXPECT_FALSE(ExtensionInList("", "*.JPEG;*.JPG"));
    EXPECT_FALSE(ExtensionInList(".", "*.*;x"));
    EXPECT_FALSE(ExtensionInList("png", "*.JPEG;*.JPG"));
}

TEST(Registry, SaveTypeFromExtension)
{
    struct Case {
        const char* name;
        int32_t id;
    };
    const Case cases[] = {
        {"a.jpe", ioJPEG},
        {"a.JPG", ioJPEG},
        {"a.jp2", ioJP2},
        {"a.j2c", ioJ2K},
        {"a.pcx", ioPCX},
        {"a.dcx", ioDCX},
        {"a.gif", ioGIF},
        {"a.g3n", ioTIFF},
        {"a.png", ioPNG},
        {"a.rle", ioBMP},
        {"a.vst", ioTGA},
        {"a.pgm", ioPXM},
        {"a.ico", ioICO},
        {"a.wbmp", ioWBMP},
        {"a.eps", ioPS},
        {"a.pdfa", ioPDF},
        {"a.psb", ioPSD},
        {"a.jxr", ioHDP},
        {"a.dds", ioDDS},
        {"a.avif", ioHEIF},
        {"a.webp", ioWebP},
        {"a.v2", ioDICOM},
        {"a.all", ioALL},
        {"a.lyr", ioLayers},
        {"a.cur", ioCUR},
        {"a.emf", ioEMF},
        {"a.wmf", ioWMF},
        {"a.rsv", ioRSV},
        {"a.svg", ioSVG},
        {"a.nef", ioCameraRaw},
        {"a.srw", ioCameraRaw},
        {"a", 0},
        {"a.avi", 0},
        {"a.xyz", 0},
    };
    // This query only translates the name, so the ids are the same in every build, whether or not
    // a codec exists.
    for (const Case& c : cases) EXPECT_EQ(SaveTypeNamedByExtension(c.name, false, true), c.id) << c.name;
    // The second argument opens the video types: a.avi gives 0 in the table above, where it is
    // false, and ioAVI here.
    EXPECT_EQ(SaveTypeNamedByExtension("a.avi", true, true), ioAVI);
    EXPECT_EQ(SaveTypeNamedByExtension(".png", false, false), ioPNG);
    // The queries that decide name only what this build can do.
    for (const Case& c : cases) {
        // The expected answers come from the codec table and not from fixed values, so the test
        // holds in any build. For a.jxr the named type is ioHDP, but if that codec has no Write
        // the deciding query must give 0.
        const TRSCodecEntry* codec = c.id ? RSGetCodec(c.id) : nullptr;
        const bool writes = codec && codec->Write;
        EXPECT_EQ(SaveTypeFromExtension(c.name, false, true), writes ? c.id : 0) << c.name;
        EXPECT_EQ(RSCanWriteFileType(c.id), writes) << c.name;
        const bool reads = codec && codec->Read;
        // SVG is left out because its reading can come from a plug-in row, which the codec table
        // does not show.
        if (c.id != ioSVG) {
            EXPECT_EQ(IsReadableExtension(c.name, false), reads) << c.name;
        }
    }
    EXPECT_EQ(SaveTypeFromExtension("a.avi", true, true), ioAVI);
}

TEST(Registry, IsReadableExtension)
{
    EXPECT_TRUE(IsReadableExtension("x.png", false));
    const TRSCodecEntry* cursor = RSGetCodec(ioCUR); // a recogniser alone reads nothing
    EXPECT_EQ(IsReadableExtension("x.cur", false), cursor && cursor->Read);
    EXPECT_FALSE(IsReadableExtension("x.ps", false));
    EXPECT_FALSE(IsReadableExtension("x.svg", false)); // only a plug-in SVG reader reads it
    EXPECT_FALSE(IsReadableExtension("x.xyz", true));
    // As with saving, the second argument admits video: avi is readable with it, and MP4 is not
    // without it.
    EXPECT_TRUE(IsReadableExtension("x.avi", true));
    EXPECT_FALSE(IsReadableExtension("x.MP4", false));
}

// A format row whose codec is missing, or gains one later, is answered as it stands.
TEST(Registry, CapabilityFollowsTheCodecTable)
{
    // The row claims both reading and writing, yet with no codec behind it every capability query
    // says no. Only the query by name gives the id.
    RegisterFileFormat(4712, "Capability Test Image", "CPT", true, true, 0);
    EXPECT_FALSE(IsReadableExtension("x.cpt", false));
    EXPECT_FALSE(RSCanReadFileType(4712));
    EXPECT_EQ(SaveTypeFromExtension("x.cpt", false, true), 0);
    EXPECT_EQ(SaveTypeNamedByExtension("x.cpt", false, true), 4712);
    // Just Read is set, so Write stays empty. From here on the reading queries say yes without the
    // row being registered again, and the writing ones still say no.
    RSRegisterCodec(4712, {.Read = [](TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest&) {}});
    EXPECT_TRUE(IsReadableExtension("x.cpt", false));
    EXPECT_TRUE(RSCanReadFileType(4712));
    EXPECT_FALSE(RSCanWriteFileType(4712));
    EXPECT_EQ(SaveTypeFromExtension("x.cpt", false, true), 0);
}

TEST(Registry, CodecRegistration)
{
    // The id differs from the 4712 used above, whose codec stays registered and would make this
    // first lookup find an entry.
    EXPECT_EQ(RSGetCodec(4711), nullptr);
    int calls = 0;
    RSRegisterCodec(4711, {.Read = [&](TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest& request) {
        ++calls;
        request.Abort();
    }});
    const TRSCodecEntry* codec = RSGetCodec(4711);
    ASSERT_NE(codec, nullptr);
    EXPECT_TRUE(codec->Read);
    EXPECT_FALSE(codec->Write);
}

TEST(Registry, PluginRowsAppend)
{
    // The count is taken relative to the start, because earlier tests may have added rows.
    const int32_t before = FileFormatCount();
    TRSFileFormatInfo info;
    info.FileType = ioSVGReader;
    info.FullName = "SVG reader";
    // The row lists only SVGZ, so x.svg becomes readable through the row's type and not through a
    // matching extension. The row stays in the table, which is why the tests expecting x.svg to be
    // unreadable must run before this one.
    info.Extensions = "SVGZ";
    info.ReadFunction = [](TRSStream&, TRSBitmap&, TIOParams&, bool, TRSProgressRec&) {};
    RSAddFileFormat(info);
    EXPECT_EQ(FileFormatCount(), before + 1);
    // Internal was not set on the added row, which tells it from the built-in rows checked at the
    // top.
    EXPECT_FALSE(GetFileFormatInfo(ioSVGReader)->Internal);
    EXPECT_TRUE(IsReadableExtension("x.svg", false)); // the SVG row now reads through the plug-in
}

TEST(Progress, StepReportsEachPercentOnceAndStopsOnAbort)
{
    TRSProgressRec progress;
    std::vector<int32_t> seen;
    int sender = 0;
    progress.Sender = &sender;
    progress.OnProgress = [&](void* s, int32_t percent) {
        EXPECT_EQ(s, &sender);
        seen.push_back(percent);
    };
    progress.Start(400);
    // Each percent covers four of the 400 steps, so four hundred calls must shrink to 101 reports,
    // with repeats of the same percent held back.
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(progress.Step());
    ASSERT_EQ(seen.size(), 101u); // 0 .. 100
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    progress.Abort();
    EXPECT_TRUE(progress.Aborted());
    // After an abort Step returns false, which is how a loop calling it learns to stop.
    EXPECT_FALSE(progress.Step());
}

TEST(Registry, WICFileTypesRouting)
{
    // The setting routes extensions to the imaging component's row, which this
    // platform never registers; saving still names that component's id.
    RSGlobalSettings().SetWICFileTypes("*.xyz;*.abc");
    EXPECT_EQ(GetFileFormatInfoByExtension(".abc"), nullptr);
    EXPECT_EQ(SaveTypeNamedByExtension("a.xyz", false, true), ioOtherWIC);
    EXPECT_EQ(SaveTypeFromExtension("a.xyz", false, true), 0);
    EXPECT_EQ(GetFileFormatInfoByExtension(".png")->FileType, ioPNG);
    // The settings are global to the process, so the list is emptied again for the tests that
    // follow. Only EXPECT checks stand before this line, so a failed one does not skip it.
    RSGlobalSettings().SetWICFileTypes("");
    EXPECT_EQ(SaveTypeFromExtension("a.xyz", false, true), 0);
}

TEST(Registry, PDFPluginSaveType)
{
    // A type set here replaces ioPDF as the answer for pdf names. Zero means no plug-in, and
    // setting it restores the usual answer.
    RSGlobalSettings().SetPDFPluginFileType(ioPDFReader2);
    EXPECT_EQ(SaveTypeNamedByExtension("a.pdf", false, true), ioPDFReader2);
    RSGlobalSettings().SetPDFPluginFileType(0);
    EXPECT_EQ(SaveTypeNamedByExtension("a.pdf", false, true), ioPDF);
}
