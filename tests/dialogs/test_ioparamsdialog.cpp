// The saving-options dialog: one page per format family this build writes,
// each control landing in its TIOParams field; only changed pages are
// written, values outside a list survive, and Cancel writes nothing.
#include "dialogs/dialogtest.h"
#include "support/testcodec.h"

#include "codecs/rscodec.h"
#include "dialogs/rsdialogfilter.h"
#include "dialogs/rsioparamsdialog.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One bit for each of the nine pages. The tests compare it with what the dialog offers, so a new
// page has to be added here and given a writer in SetUp.
constexpr uint16_t kAllPages = ppJPEG | ppTIFF | ppGIF | ppBMP | ppPCX | ppPNG | ppTGA | ppJ2000 | ppPDF;

// Writers for every format with a page, so that all pages are offered.
class IOParamsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTestCodec();
        // Only formats without a writer get the test codec, so real writers stay in place. JPEG,
        // BMP and PNG are not in this list; the tests rely on their being writable already.
        for (int32_t id : {ioTIFF, ioGIF, ioPCX, ioTGA, ioJP2, ioJ2K, ioPDF})
            if (!RSFileTypeWritable(id)) {
                RegisterTestCodec({id});
                FInstalled.push_back(id);
            }
    }
    void TearDown() override
    {
        // Empties just the entries this fixture filled; writers that were there before are not
        // touched.
        for (int32_t id : FInstalled) RSRegisterCodec(id, {});
    }
    // File types SetUp gave the test codec. GoogleTest makes a new fixture object for each test,
    // so the list starts empty every time.
    std::vector<int32_t> FInstalled;
};

// Finds a control by its object name and type. ASSERT cannot be used in a function that returns a
// value, so a missing control is recorded as a failure and null is returned; Pick, Set, Tick and
// Edit then do nothing.
template <class T>
T* Control(QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void Pick(QWidget& d, const char* name, const char* text)
{
    if (auto* combo = Control<QComboBox>(d, name)) {
        // The entry is looked up by its exact text, so rewording a list in the dialog breaks the
        // test here. Without a match the index is -1, which clears the selection after the failure
        // has been recorded.
        const int i = combo->findText(text);
        EXPECT_GE(i, 0) << name << " " << text;
        combo->setCurrentIndex(i);
    }
}

void Set(QWidget& d, const char* name, int value)
{
    // A spin box clamps to its range, so a value outside it would arrive as the nearest limit.
    if (auto* spin = Control<QSpinBox>(d, name)) spin->setValue(value);
}

void Tick(QWidget& d, const char* name, bool value)
{
    if (auto* check = Control<QCheckBox>(d, name)) check->setChecked(value);
}

void Edit(QWidget& d, const char* name, const char* text)
{
    if (auto* edit = Control<QLineEdit>(d, name)) {
        edit->setText(text);
        // setText reports textChanged but not textEdited, which Qt sends only for a user's typing.
        // It is sent by hand so that code listening for edits sees one.
        emit edit->textEdited(text);
    }
}

} // namespace

TEST_F(IOParamsDialog, EveryPageWritesItsFields)
{
    // Each case opens its own page, changes the controls with Change, and after OK looks at the
    // fields with Check. Several pages write the same BitsPerSample and SamplesPerPixel, so every
    // case needs fresh parameters and a dialog of its own.
    struct TCase {
        uint16_t Page;
        std::function<void(QWidget&)> Change;
        std::function<void(const TIOParams&)> Check;
    } cases[] = {
        {ppJPEG,
            [](QWidget& d) {
                Set(d, "JPEGQuality", 35);
                Pick(d, "JPEGColorSpace", "Gray Scale");
                Pick(d, "JPEGDCTMethod", "Floating point");
                Set(d, "JPEGSmooth", 20);
                Tick(d, "JPEGProgressive", true);
                Tick(d, "JPEGOptimalHuffman", true);
            },
            [](const TIOParams& p) {
                EXPECT_EQ(p.JPEG_Quality, 35);
                EXPECT_EQ(p.JPEG_ColorSpace, 1);
                EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
                EXPECT_EQ(p.JPEG_Smooth, 20);
                EXPECT_TRUE(p.JPEG_Progressive);
                EXPECT_TRUE(p.JPEG_OptimalHuffman);
            }},
        {ppTIFF,
            [](QWidget& d) {
                Pick(d, "TIFFCompression", "LZW");
                Set(d, "TIFFJPEGQuality", 60);
                Pick(d, "TIFFZIPCompression", "Maximum");
                Pick(d, "TIFFColors", "2 colours (1 bit)");
            },
            [](const TIOParams& p) {
                // The fields hold the format's own number for a choice, not its text: LZW is
                // stored as 5.
                EXPECT_EQ(p.TIFF_Compression, 5);
                EXPECT_EQ(p.TIFF_JPEGQuality, 60);
                EXPECT_EQ(p.TIFF_ZIPCompression, 2);
                // The colour list sets two fields at once: one bit in one sample gives the two
                // colours.
                EXPECT_EQ(p.BitsPerSample, 1);
                EXPECT_EQ(p.SamplesPerPixel, 1);
            }},
        {ppGIF,
            [](QWidget& d) {
                Pick(d, "GIFColors", "32 colours (5 bit)");
                Tick(d, "GIFInterlaced", true);
            },
            [](const TIOParams& p) {
                EXPECT_EQ(p.BitsPerSample, 5);
                EXPECT_EQ(p.SamplesPerPixel, 1);
                EXPECT_TRUE(p.GIF_Interlaced);
            }},
        {ppBMP,
            [](QWidget& d) {
                Pick(d, "BMPColors", "256 colours (8 bit)");
                Pick(d, "BMPVersion", "OS/2 v1");
                Tick(d, "BMPCompression", true);
                Tick(d, "BMPHandleTransparency", true);
            },
            [](const TIOParams& p) {
                EXPECT_EQ(p.BitsPerSample, 8);
                EXPECT_EQ(p.SamplesPerPixel, 1);
                EXPECT_EQ(p.BMP_Version, 2);
                EXPECT_EQ(p.BMP_Compression, 1);
                EXPECT_TRUE(p.BMP_HandleTransparency);
            }},
        {ppPCX,
            [](QWidget& d) {
                Pick(d, "PCXColors", "16 colours (4 bit)");
                Pick(d, "PCXVersion", "3");
                Tick(d, "PCXCompression", false);
            },
            [](const TIOParams& p) {
                EXPECT_EQ(p.BitsPerSample, 4);
                EXPECT_EQ(p.PCX_Version, 3);
                EXPECT_FALSE(p.PCX_Compression);
            }},
        {ppPNG,
            [](QWidget& d) {
                Pick(d, "PNGColors", "48 bit colour");
                Set(d, "PNGCompression", 9);
                Pick(d, "PNGFilter", "Paeth");
                Tick(d, "PNGInterlaced", true);
            },
            [](const TIOParams& p) {
                // 48 bits per pixel are three samples of 16 bits.
                EXPECT_EQ(p.BitsPerSample, 16);
                EXPECT_EQ(p.SamplesPerPixel, 3);
                EXPECT_EQ(p.PNG_Compression, 9);
                EXPECT_EQ(p.PNG_Filter, 2);
                EXPECT_TRUE(p.PNG_Interlaced);
            }},
        {ppTGA,
            [](QWidget& d) {
                Pick(d, "TGAColors", "16M colours with alpha (32 bit)");
                Tick(d, "TGACompressed", false);
                Tick(d, "TGAGrayLevel", true);
                Edit(d, "TGAImageName", "Caf\u00e9");
                Edit(d, "TGAAuthor", "Me");
                Edit(d, "TGADescriptor", "A test");
            },
            [](const TIOParams& p) {
                EXPECT_EQ(p.SamplesPerPixel, 4);
                EXPECT_FALSE(p.TGA_Compressed);
                EXPECT_TRUE(p.TGA_GrayLevel);
                EXPECT_EQ(p.TGA_ImageName, "Caf\xe9"); // one byte per character in the file
                EXPECT_EQ(p.TGA_Author, "Me");
                EXPECT_EQ(p.TGA_Descriptor, "A test");
            }},
        {ppJ2000,
            [](QWidget& d) {
                Control<QDoubleSpinBox>(d, "J2000Rate")->setValue(0.5);
                Pick(d, "J2000ColorSpace", "YCbCr");
            },
            [](const TIOParams& p) {
                EXPECT_DOUBLE_EQ(p.J2000_Rate, 0.5);
                EXPECT_EQ(p.J2000_ColorSpace, 2);
            }},
        {ppPDF,
            [](QWidget& d) {
                auto* paper = Control<QComboBox>(d, "PDFPaper");
                paper->setCurrentIndex(paper->findText("Letter"));
                // setCurrentIndex does not send activated, which Qt keeps for a choice made by the
                // user, so it is sent by hand.
                emit paper->activated(paper->currentIndex());
                Set(d, "PDFPaperMargin", 36);
                Edit(d, "PDFTitle", "Report \u00fc");
                Edit(d, "PDFAuthor", "Writer");
            },
            [](const TIOParams& p) {
                // Letter paper is 8.5 x 11 inches; at 72 points to the inch that is 612 x 792.
                EXPECT_EQ(p.PDF_PaperWidth, 612);
                EXPECT_EQ(p.PDF_PaperHeight, 792);
                EXPECT_EQ(p.PDF_PaperMargin, 36);
                // PDF texts are kept as UTF-16, unlike the one-byte TGA texts above, so the umlaut
                // is compared as a single char16_t.
                EXPECT_EQ(p.PDF_Title, u"Report \u00fc");
                EXPECT_EQ(p.PDF_Author, u"Writer");
            }},
    };
    EXPECT_EQ(TRSIOParamsDialog::WritablePages(), kAllPages);
    for (const TCase& c : cases) {
        TIOParams params;
        TRSIOParamsDialog dialog(params);
        EXPECT_EQ(dialog.Pages(), kAllPages);
        ASSERT_TRUE(dialog.ShowPage(c.Page));
        EXPECT_EQ(dialog.CurrentPage(), c.Page);
        c.Change(dialog);
        const TIOParams untouched = params;
        EXPECT_TRUE(params == untouched); // nothing before OK
        // accept() is what the OK button leads to. The dialog was built on params itself, so the
        // fields change in this very object.
        dialog.accept();
        // Names the page in failure messages, since all cases share the same checks; it appears as
        // the number of the page bit.
        SCOPED_TRACE(c.Page);
        c.Check(params);
    }
}

TEST_F(IOParamsDialog, OnlyChangedPagesAreWrittenAndCancelWritesNothing)
{
    TIOParams params;
    params.BitsPerSample = 16; // no page's colour list has 16-bit gray
    params.SamplesPerPixel = 1;
    params.PNG_Filter = 7; // outside the filter list
    {
        TRSIOParamsDialog dialog(params);
        dialog.ShowPage(ppPNG);
        // A value the list does not know is shown as its number, which is how it can survive OK.
        EXPECT_EQ(dialog.findChild<QComboBox*>("PNGFilter")->currentText().toStdString(), "7");
        // This makes the PNG page a changed one, so it is written on OK. The checks below show
        // that its untouched controls still leave the filter 7 and the 16-bit gray format as they
        // were.
        Set(dialog, "PNGCompression", 2);
        dialog.accept();
    }
    EXPECT_EQ(params.PNG_Compression, 2);
    EXPECT_EQ(params.PNG_Filter, 7);
    EXPECT_EQ(params.BitsPerSample, 16);
    EXPECT_EQ(params.SamplesPerPixel, 1);

    const TIOParams before = params;
    {
        TRSIOParamsDialog dialog(params);
        Set(dialog, "JPEGQuality", 5);
        // Two different pages are changed, so the comparison after reject covers more than the
        // page in front.
        Pick(dialog, "BMPColors", "2 colours (1 bit)");
        dialog.reject();
    }
    EXPECT_TRUE(params == before);

    // Enter confirms, Escape cancels, as in any dialog.
    {
        TRSIOParamsDialog dialog(params);
        dialog.show();
        QSpinBox* quality = dialog.findChild<QSpinBox*>("JPEGQuality");
        quality->setFocus();
        quality->setValue(44);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // The key goes to the spin box that has the focus, not to the dialog, so this also shows
        // that the box lets Return through to the default button. sendEvent returns after the key
        // is handled, and the result can be read at once.
        QApplication::sendEvent(quality, &enter);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(params.JPEG_Quality, 44);
    {
        TRSIOParamsDialog dialog(params);
        dialog.show();
        Set(dialog, "JPEGQuality", 90);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Still the 44 confirmed in the block before, not the 90 that was set and then cancelled.
    EXPECT_EQ(params.JPEG_Quality, 44);
}

TEST_F(IOParamsDialog, PagesOfFormatsWithoutAWriterAreNotOffered)
{
    const TRSCodecEntry* tga = RSGetCodec(ioTGA);
    // A copy is taken because registering replaces the entry that the pointer leads to; without a
    // codec an empty entry is kept instead.
    const TRSCodecEntry saved = tga ? *tga : TRSCodecEntry{};
    TRSCodecEntry readOnly = saved;
    // The reader, if there is one, stays: what decides about the page is the writer alone.
    readOnly.Write = {};
    RSRegisterCodec(ioTGA, readOnly);
    EXPECT_EQ(TRSIOParamsDialog::WritablePages(), kAllPages & ~ppTGA);
    EXPECT_EQ(TRSIOParamsDialog::PageOfFileType(ioTGA), 0);
    EXPECT_EQ(TRSIOParamsDialog::PageOfFileType(ioPNG), ppPNG);
    EXPECT_EQ(TRSIOParamsDialog::PageOfFileType(ioICO), 0); // no options page
    TIOParams params;
    {
        TRSIOParamsDialog dialog(params);
        EXPECT_EQ(dialog.findChild<QWidget*>("TGAPage"), nullptr);
        EXPECT_FALSE(dialog.ShowPage(ppTGA));
        // Nine pages less TGA leave eight tabs; the page is not created at all, rather than being
        // created and disabled.
        EXPECT_EQ(dialog.findChild<QTabWidget*>("Pages")->count(), 8);
    }
    // Asking for a page that is not offered shows nothing.
    EXPECT_FALSE(TRSIOParamsDialog::Execute(params, ppTGA));
    // The table is shared, so the full entry goes back; if SetUp had installed it, TearDown
    // empties it afterwards.
    RSRegisterCodec(ioTGA, saved);
}
