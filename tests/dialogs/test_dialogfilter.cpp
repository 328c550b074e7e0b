// The filter lists of the file dialogs against a codec table the test sets up
// itself, so that every entry and its order are known: only formats with a
// reader (open) or a writer (save) appear, in priority order, with their shown
// and matched patterns; then the preselected entry and Qt's form of the list.
#include "dialogs/rsdialogfilter.h"

#include "codecs/rscodec.h"
#include "io/rsiodialogs.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The two sets differ on purpose: ioPS can only be written, while ioPXM, ioDCX and ioLayers can
// only be read. The expected lists below follow from them, so a change here changes those texts
// too.
const std::set<int32_t> kReadable = {
    ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP, ioICO, ioCUR, ioPNG, ioTGA, ioPXM, ioDCX, ioPSD, ioRSV, ioALL, ioLayers};
const std::set<int32_t> kWritable = {
    ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP, ioICO, ioPNG, ioTGA, ioPS, ioPSD, ioRSV, ioALL, ioCUR};

// Replaces the codec entry of id. The functions do nothing because these tests look only at
// whether a reader or writer is present; with both flags false the entry becomes empty.
void Install(int32_t id, bool read, bool write)
{
    TRSCodecEntry e;
    if (read) e.Read = [](TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest&) {};
    if (write) e.Write = [](TRSStream&, TRSBitmap&, TIOParams&, TRSCodecRequest&) {};
    RSRegisterCodec(id, e);
}

// Every registered format gets the capabilities of the two sets above.
class DialogFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The codec table is shared by the whole test program, so every registered format is set
        // anew, including those in neither set. A codec left by another test could otherwise add
        // an entry to the lists.
        for (int32_t i = 0; i < FileFormatCount(); ++i) {
            const int32_t id = FileFormatAt(i)->FileType;
            Install(id, kReadable.count(id) > 0, kWritable.count(id) > 0);
        }
        RSSetVectorViewCreated(false);
    }
    void TearDown() override
    {
        RSSetVectorViewCreated(false);
        // The video test installs these three, and they are emptied again so that they do not
        // outlast it.
        for (int32_t id : {ioAVI, ioMPEG, ioWMV}) RSRegisterCodec(id, {});
    }
};

// These are the matched halves of the entries in kOpenEntries, joined in the same order; the two
// constants must be changed together.
const std::string kAllPatterns = "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.png;*.bmp;*.dib;*.rle;*.tif;*.tiff;*.fax;*.g3f;"
                                 "*.g3n;*.gif;*.rsn;*.rastrum;*.lyr;*.psd;*.psb;*.ico;*.cur;*.pcx;*.targa;*.tga;"
                                 "*.vda;*.icb;*.vst;*.pxm;*.pbm;*.pgm;*.ppm;*.dcx;*.rsv;*.all";
// An entry is its shown text, a bar, and the patterns it matches. The shown text may name fewer
// patterns than are matched: JPEG shows two of its five. There is no bar at either end, so tests
// can join this to other entries.
const std::string kOpenEntries = "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif"
                                 "|Portable Network Graphics (*.png)|*.png"
                                 "|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle"
                                 "|TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n"
                                 "|GIF Image (*.gif)|*.gif"
                                 "|Rastrum Layers (*.rsn;*.rastrum)|*.rsn;*.rastrum;*.lyr"
                                 "|Photoshop PSD (*.psd;*.psb)|*.psd;*.psb"
                                 "|Windows Icon (*.ico)|*.ico"
                                 "|Windows Cursor (*.cur)|*.cur"
                                 "|PaintBrush (*.pcx)|*.pcx"
                                 "|Targa Image (*.targa;*.tga)|*.targa;*.tga;*.vda;*.icb;*.vst"
                                 "|Portable Pixmap (*.pxm;*.pbm;*.pgm;*.ppm)|*.pxm;*.pbm;*.pgm;*.ppm"
                                 "|Multipage PCX (*.dcx)|*.dcx"
                                 "|Vector Objects File (*.rsv)|*.rsv"
                                 "|Vector Advanced File (*.all)|*.all";

} // namespace

TEST_F(DialogFilter, OpenListsReadableFormatsInPriorityOrder)
{
    // The all-images title names the first pattern of the first five formats and then dots, while
    // its matched half holds every pattern of every listed format.
    EXPECT_EQ(BuildDialogFilter(false, rssfImagesOnly),
        "All Image Files (*.jpeg;*.png;*.bmp;*.tif;*.gif...)|" + kAllPatterns + "|All Files (*.*)|*.*|" + kOpenEntries);
    // Without video codecs the images-and-videos list is the same.
    EXPECT_EQ(BuildDialogFilter(false, rssfImagesAndVideos), BuildDialogFilter(false, rssfImagesOnly));
    // "all only" has no all-images entry; the layer list only the layer format.
    EXPECT_EQ(BuildDialogFilter(false, rssfAllOnly), "All Files (*.*)|*.*|" + kOpenEntries);
    EXPECT_EQ(BuildDialogFilter(false, rssfLayerFormatsOnly),
        "All Image Files (*.rsn...)|*.rsn;*.rastrum;*.lyr|All Files (*.*)|*.*|Rastrum Layers (*.rsn;*.rastrum)|*.rsn;"
        "*.rastrum;*.lyr");
    // With only four formats in the list the title names all four, and the dots still follow.
    EXPECT_EQ(BuildDialogFilter(false, rssfMultiImagesOnly),
        "All Image Files (*.tif;*.gif;*.ico;*.dcx...)|*.tif;*.tiff;*.fax;*.g3f;*.g3n;*.gif;*.ico;*.dcx|All Files "
        "(*.*)|*.*|TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n|GIF Image (*.gif)|*.gif|Windows "
        "Icon (*.ico)|*.ico|Multipage PCX (*.dcx)|*.dcx");
}

TEST_F(DialogFilter, OpenHidesFormatsWhoseCodecIsNotBuilt)
{
    Install(ioGIF, false, true); // a writer alone does not make it readable
    Install(ioCUR, false, false);
    const std::string filter = BuildDialogFilter(false, rssfImagesOnly);
    // The search covers the whole text, so the pattern must be missing from the all-images entry
    // as well as from an entry of its own.
    EXPECT_EQ(filter.find("*.gif"), std::string::npos);
    EXPECT_EQ(filter.find("Cursor"), std::string::npos);
    // rfind with position 0 tests whether the text starts this way. With GIF gone the layer format
    // moves up into the fifth place of the title.
    EXPECT_EQ(filter.rfind("All Image Files (*.jpeg;*.png;*.bmp;*.tif;*.rsn...)|", 0), 0u) << filter;
}

TEST_F(DialogFilter, SaveListsWritableFormatsAndVectorFormatsOnlyAfterAVectorView)
{
    const std::string withoutVector = "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg;*.jpe;*.jif;*.jfif"
                                      "|Portable Network Graphics (*.png)|*.png"
                                      "|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle"
                                      "|TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n"
                                      "|GIF Image (*.gif)|*.gif"
                                      "|Photoshop PSD (*.psd;*.psb)|*.psd;*.psb"
                                      "|PostScript (*.ps;*.eps)|*.ps;*.eps"
                                      "|Windows Icon (*.ico)|*.ico"
                                      "|PaintBrush (*.pcx)|*.pcx"
                                      "|Targa Image (*.targa;*.tga)|*.targa;*.tga;*.vda;*.icb;*.vst";
    // The cursor codec has a writer here, but the format is not writable.
    EXPECT_EQ(BuildDialogFilter(true, rssfImagesOnly), withoutVector);
    // The flag belongs to the whole program, not to one call; SetUp and TearDown both clear it so
    // that test order does not matter.
    RSSetVectorViewCreated(true);
    EXPECT_EQ(BuildDialogFilter(true, rssfImagesOnly),
        withoutVector + "|Vector Objects File (*.rsv)|*.rsv|Vector Advanced File (*.all)|*.all");
    // A given file type narrows the list to its entry; an unlisted one does not.
    EXPECT_EQ(BuildDialogFilter(true, rssfImagesOnly, ioPNG), "Portable Network Graphics (*.png)|*.png");
    EXPECT_EQ(BuildDialogFilter(true, rssfImagesOnly, ioCUR), BuildDialogFilter(true, rssfImagesOnly));
    // The order is not simply that of the full save list with entries left out: here PostScript
    // comes after Windows Icon, there before it.
    EXPECT_EQ(BuildDialogFilter(true, rssfMultiImagesOnly),
        "TIFF Image (*.tif;*.tiff;*.fax)|*.tif;*.tiff;*.fax;*.g3f;*.g3n|GIF Image (*.gif)|*.gif|Windows Icon "
        "(*.ico)|*.ico|PostScript (*.ps;*.eps)|*.ps;*.eps");
}

TEST_F(DialogFilter, VideoEntriesOnlyWithVideoCodecs)
{
    // SetUp has left the video formats without codecs, so not even an empty all-videos entry
    // appears.
    EXPECT_EQ(BuildDialogFilter(false, rssfVideosOnly), "All Files (*.*)|*.*");
    for (int32_t id : {ioAVI, ioMPEG, ioWMV}) Install(id, true, true);
    EXPECT_EQ(BuildDialogFilter(false, rssfVideosOnly),
        "All Video Files (*.avi;*.mpeg;*.mpg;*.mp4;*.wmv)|*.avi;*.mpeg;*.mpg;*.mp4;*.wmv|All Files (*.*)|*.*|AVI "
        "Video (*.avi)|*.avi|MPEG Video (*.mpeg;*.mpg;*.mp4)|*.mpeg;*.mpg;*.mp4|Windows Media Video (*.wmv)|*.wmv");
    // All three formats have a writer at this point, yet only AVI is offered for saving.
    EXPECT_EQ(BuildDialogFilter(true, rssfVideosOnly), "AVI Video (*.avi)|*.avi");
    EXPECT_EQ(BuildDialogFilter(false, rssfImagesOnly).find("Video"), std::string::npos);
    const std::string both = BuildDialogFilter(false, rssfImagesAndVideos);
    // The leading and trailing bars pin the place of the videos: directly after the last image
    // entry, with AVI first.
    EXPECT_NE(both.find("|" + kOpenEntries + "|AVI Video (*.avi)|*.avi|MPEG"), std::string::npos) << both;
}

TEST_F(DialogFilter, ExtendedFiltersExtensionLimitAndWords)
{
    // The limit of 1 cuts the layer format to *.rsn in the all-images entry, while its own entry
    // keeps all three patterns. The extra filter shows up twice: its patterns join the all-images
    // entry, and the filter itself goes to the end.
    const std::string filter = BuildDialogFilter(false, rssfLayerFormatsOnly, -1, 1, "Dumps|*.raw;*.dat");
    EXPECT_EQ(filter,
        "All Image Files (*.rsn...)|*.rsn;*.raw;*.dat|All Files (*.*)|*.*|Rastrum Layers (*.rsn;*.rastrum)|*.rsn;"
        "*.rastrum;*.lyr|Dumps|*.raw;*.dat");
    TIOParams::MessageHook = [](int32_t id) -> std::string {
        return id == RSWordAllImageFiles ? "Alle Bilder" : id == RSWordAllFiles ? "Alle Dateien" : "";
    };
    const std::string german = BuildDialogFilter(false, rssfLayerFormatsOnly);
    // The hook is static and would translate the lists of later tests, so it is removed before
    // anything is checked.
    TIOParams::MessageHook = nullptr;
    EXPECT_EQ(german.rfind("Alle Bilder (*.rsn...)|*.rsn;*.rastrum;*.lyr|Alle Dateien (*.*)|*.*|", 0), 0u) << german;
}

TEST_F(DialogFilter, PreselectedEntry)
{
    const std::string open = BuildDialogFilter(false, rssfImagesOnly);
    const std::string save = BuildDialogFilter(true, rssfImagesOnly);
    const std::string allOnly = BuildDialogFilter(false, rssfAllOnly);
    // Index counts entries from 1. In the open list the all-images and all-files entries come
    // first, then JPEG, so PNG is 4; without the all-images entry it is 3. The save list has
    // neither, which makes JPEG 1, PNG 2, TIFF 4, GIF 5 and PostScript 7.
    struct TCase {
        const std::string* Filter;
        const char* Name;
        int32_t Default;
        bool Open;
        int32_t Index;
    } cases[] = {
        {&open, "a.tif", -1, true, 1}, // the all-images entry holds it first
        {&open, "a.xyz", -1, true, 1}, // nothing holds it
        {&open, "", ioPNG, true, 4}, // the PNG entry, not the all-images one
        {&allOnly, "", ioPNG, true, 3}, // no all-images entry to skip
        {&save, "a.tif", -1, false, 4}, {&save, "C:/x/A.PNG", -1, false, 2},
        {&save, "a.ps", -1, false, 7}, // PostScript, not the "*.psd" of the entry before
        {&save, "a", ioGIF, false, 5}, {&save, "a", ioWebP, false, 1}, // a type without an entry
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RSFilterIndexFor(*c.Filter, c.Name, c.Default, c.Open), c.Index) << c.Name << " " << c.Default;
}

TEST(DialogFilterText, QtFormEntryExtensionAndSizes)
{
    const std::string filter = "All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle|Any|*.j?g";
    const std::vector<std::string> qt = RSQtNameFilters(filter);
    ASSERT_EQ(qt.size(), 3u);
    // The pattern *.* becomes * for Qt, because as a plain wildcard it would ask for a dot in the
    // name.
    EXPECT_EQ(qt[0], "All Files (*.*) (*)");
    EXPECT_EQ(qt[1], "Windows Bitmap (*.bmp) (*.bmp *.dib *.rle)");
    EXPECT_EQ(RSFilterEntryExtension(filter, 1), "");
    EXPECT_EQ(RSFilterEntryExtension(filter, 2), ".bmp");
    EXPECT_EQ(RSFilterEntryExtension(filter, 3), ""); // a wildcard is no extension
    // The text has three entries, so 4 is past the end and gives an empty extension instead of an
    // error.
    EXPECT_EQ(RSFilterEntryExtension(filter, 4), "");
    // Any pattern of the entry counts, not just the first, and case is ignored; the next check
    // shows that the beginning of an extension is not enough.
    EXPECT_TRUE(RSFilterEntryHolds(filter, 2, ".DIB"));
    EXPECT_FALSE(RSFilterEntryHolds(filter, 2, ".di"));

    // Kilobytes are rounded up, so 1025 bytes are 2 KB. The unit changes at exactly 10 MB: one
    // byte less still reads 10240 KB. Larger units carry two decimals, as 1536 MB = 1.50 GB shows.
    const std::pair<int64_t, const char*> sizes[] = {{0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"},
        {10 * 1024 * 1024 - 1, "10240 KB"}, {10 * 1024 * 1024, "10.00 MB"}, {int64_t(1536) * 1024 * 1024, "1.50 GB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(RSByteSizeText(bytes), text) << bytes;
}
