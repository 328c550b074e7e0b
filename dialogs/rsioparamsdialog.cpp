/*
 * Builds a tabbed dialog that edits the saving options in a TIOParams object, with one page for
 * each offered format group. Each page helper creates an input widget, fills it from the
 * parameters and stores a writer function that can copy its value back. Any change marks the page
 * as touched, and on OK only the touched pages run their writers, so cancelling or leaving a page
 * alone changes nothing. The pages come from the format table, limited to formats that can be
 * written. The dialog holds a reference to the caller's parameters, which must outlive it.
 */
#include "dialogs/rsioparamsdialog.h"

#include "dialogs/rsdialogfilter.h"
#include "meta/rsioparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

struct TChoice {
    const char* Text;
    int32_t Value;
};

// Colour depths a page offers, as BitsPerSample and SamplesPerPixel.
struct TDepth {
    const char* Text;
    // Bits are counted per sample, so the depth of a pixel is the product: 8 bits with 3 samples
    // is 24 bit colour, 16 with 3 is 48.
    int32_t Bits, Samples;
};

constexpr TDepth kDepth1{"2 colours (1 bit)", 1, 1};
constexpr TDepth kDepth4{"16 colours (4 bit)", 4, 1};
constexpr TDepth kDepth8{"256 colours (8 bit)", 8, 1};
constexpr TDepth kDepth24{"16M colours (24 bit)", 8, 3};
constexpr TDepth kDepth32{"16M colours with alpha (32 bit)", 8, 4};
constexpr TDepth kDepth48{"48 bit colour", 16, 3};

struct TPaper {
    const char* Name;
    int32_t Width, Height; // points
};
// Sizes are upright and in points of 1/72 inch: Letter is 8.5 x 11 inches, so 612 x 792. BuildPDF
// uses the position in this array as the index in its paper list, so both must keep the same
// order.
constexpr TPaper kPapers[] = {
    {"A4", 595, 842}, {"Letter", 612, 792}, {"Legal", 612, 1008}, {"A3", 842, 1191}, {"A5", 420, 595}};

} // namespace

// One tab with its form. The widgets belong to the tab's widget, while the page keeps the
// functions that read them. The signal handlers capture the page's address, so a page must not
// move once it has inputs.
struct TRSIOParamsDialog::TPage {
    uint16_t Bit = 0;
    QWidget* Widget = nullptr;
    QFormLayout* Form = nullptr;
    // Several pages edit the same colour depth fields. Writing untouched pages as well would let a
    // later one put the old depth back over the user's choice.
    bool Touched = false;
    std::vector<std::function<void(TIOParams&)>> Writers;

    void Touch() { Touched = true; }

    // Adds a whole number input. A value outside the range is shown as the nearest limit, so 0 in
    // a range of 1 to 100 appears as 1, and that is what gets written if the page is touched.
    QSpinBox* Spin(
        const char* label, const char* name, int min, int max, int value, std::function<void(TIOParams&, int)> write)
    {
        auto* w = new QSpinBox(Widget);
        w->setObjectName(name);
        w->setRange(min, max);
        w->setValue(std::clamp(value, min, max));
        Form->addRow(label, w);
        // Connected after the value is set, so filling in the input does not count as a change by
        // the user. The other helpers keep the same order.
        QObject::connect(w, &QSpinBox::valueChanged, Widget, [this] { Touch(); });
        Writers.push_back([w, write = std::move(write)](TIOParams& p) { write(p, w->value()); });
        return w;
    }

    QDoubleSpinBox* DoubleSpin(const char* label, const char* name, double min, double max, double step, double value,
        std::function<void(TIOParams&, double)> write)
    {
        auto* w = new QDoubleSpinBox(Widget);
        w->setObjectName(name);
        w->setRange(min, max);
        w->setSingleStep(step);
        // The number of decimals is set before the value because the spin box rounds to it: 0.078
        // is held as 0.08, and that is the number its writer hands over.
        w->setDecimals(2);
        w->setValue(std::clamp(value, min, max));
        Form->addRow(label, w);
        QObject::connect(w, &QDoubleSpinBox::valueChanged, Widget, [this] { Touch(); });
        Writers.push_back([w, write = std::move(write)](TIOParams& p) { write(p, w->value()); });
        return w;
    }

    QCheckBox* Check(const char* label, const char* name, bool value, std::function<void(TIOParams&, bool)> write)
    {
        auto* w = new QCheckBox(label, Widget);
        w->setObjectName(name);
        w->setChecked(value);
        // The check box carries its own label, so it is added as a row without a separate one.
        Form->addRow(w);
        QObject::connect(w, &QCheckBox::toggled, Widget, [this] { Touch(); });
        Writers.push_back([w, write = std::move(write)](TIOParams& p) { write(p, w->isChecked()); });
        return w;
    }

    // A value the list does not hold is kept as an extra item, so that an
    // untouched choice writes back what was there.
    QComboBox* Combo(const char* label, const char* name, std::initializer_list<TChoice> choices, int32_t value,
        std::function<void(TIOParams&, int32_t)> write)
    {
        auto* w = new QComboBox(Widget);
        w->setObjectName(name);
        for (const TChoice& c : choices) w->addItem(c.Text, c.Value);
        // Items are found by their stored value and not by position, so the lists may have gaps
        // and any order.
        int index = w->findData(value);
        if (index < 0) {
            // The extra item shows the bare number: a TIFF compression of 6, which that list
            // lacks, appears as "6" and is selected.
            w->addItem(QString::number(value), value);
            index = w->count() - 1;
        }
        w->setCurrentIndex(index);
        Form->addRow(label, w);
        QObject::connect(w, &QComboBox::currentIndexChanged, Widget, [this] { Touch(); });
        Writers.push_back([w, write = std::move(write)](TIOParams& p) { write(p, w->currentData().toInt()); });
        return w;
    }

    // Offers colour depths as one list, though each item stands for two fields, BitsPerSample and
    // SamplesPerPixel, which are matched and written together.
    QComboBox* Depth(const char* name, std::initializer_list<TDepth> depths, const TIOParams& params)
    {
        auto* w = new QComboBox(Widget);
        w->setObjectName(name);
        int index = -1;
        for (const TDepth& d : depths) {
            // Before the item is added, the count equals the index it is about to get.
            if (d.Bits == params.BitsPerSample && d.Samples == params.SamplesPerPixel) index = w->count();
            w->addItem(d.Text, QList<QVariant>{d.Bits, d.Samples});
        }
        if (index < 0) {
            // A depth the page does not offer is kept as an item of its own, labelled with the
            // product: 16 bits with 4 samples reads "64 bit".
            w->addItem(QString("%1 bit").arg(params.BitsPerSample * params.SamplesPerPixel),
                QList<QVariant>{params.BitsPerSample, params.SamplesPerPixel});
            index = w->count() - 1;
        }
        w->setCurrentIndex(index);
        Form->addRow("Colours:", w);
        QObject::connect(w, &QComboBox::currentIndexChanged, Widget, [this] { Touch(); });
        Writers.push_back([w](TIOParams& p) {
            const QList<QVariant> v = w->currentData().toList();
            p.BitsPerSample = v.value(0).toInt();
            p.SamplesPerPixel = v.value(1).toInt();
        });
        return w;
    }

    QLineEdit* Line(const char* label, const char* name, const QString& value,
        std::function<void(TIOParams&, const QString&)> write)
    {
        auto* w = new QLineEdit(value, Widget);
        w->setObjectName(name);
        Form->addRow(label, w);
        // textEdited reports typing by the user and not text set by the program, so code that
        // fills the line later would not mark the page.
        QObject::connect(w, &QLineEdit::textEdited, Widget, [this] { Touch(); });
        Writers.push_back([w, write = std::move(write)](TIOParams& p) { write(p, w->text()); });
        return w;
    }
};

// Builds the dialog with just the pages asked for; 0 asks for every page that has a writable
// format.
TRSIOParamsDialog::TRSIOParamsDialog(TIOParams& params, uint16_t pages, QWidget* parent)
    : QDialog(parent), FParams(params)
{
    setObjectName("IOParamsDialog");
    setWindowTitle("Saving Options");
    // Requested pages without a writable format are dropped, so the dialog may end up with fewer
    // tabs than bits in the argument, or none.
    const uint16_t offered = pages == 0 ? WritablePages() : uint16_t(pages & WritablePages());
    FTabs = new QTabWidget(this);
    FTabs->setObjectName("Pages");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("Buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FTabs);
    layout->addWidget(buttons);
    // The order of this table is the order of the tabs, whatever the values of the bits.
    const std::pair<uint16_t, void (TRSIOParamsDialog::*)()> builders[] = {{ppJPEG, &TRSIOParamsDialog::BuildJPEG},
        {ppTIFF, &TRSIOParamsDialog::BuildTIFF}, {ppGIF, &TRSIOParamsDialog::BuildGIF},
        {ppBMP, &TRSIOParamsDialog::BuildBMP}, {ppPCX, &TRSIOParamsDialog::BuildPCX},
        {ppPNG, &TRSIOParamsDialog::BuildPNG}, {ppTGA, &TRSIOParamsDialog::BuildTGA},
        {ppJ2000, &TRSIOParamsDialog::BuildJ2000}, {ppPDF, &TRSIOParamsDialog::BuildPDF}};
    for (const auto& [bit, build] : builders)
        if (offered & bit) (this->*build)();
}

// Defined here, where TPage is complete, because destroying the owned pages needs its full
// definition.
TRSIOParamsDialog::~TRSIOParamsDialog() = default;

// Collects the page bits of the formats that can be written. Formats may share a page, and one
// writable format is enough to offer it.
uint16_t TRSIOParamsDialog::WritablePages()
{
    uint16_t pages = 0;
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
        const TRSFileFormatInfo* row = FileFormatAt(i);
        if (row->DialogPage && RSFormatWritable(*row)) pages |= row->DialogPage;
    }
    return pages;
}

// Gives 0 for an unknown type, a type that cannot be written and a type without a page. Callers
// use that to switch the options off.
uint16_t TRSIOParamsDialog::PageOfFileType(int32_t fileType)
{
    const TRSFileFormatInfo* row = GetFileFormatInfo(fileType);
    return row && RSFormatWritable(*row) ? row->DialogPage : 0;
}

bool TRSIOParamsDialog::Execute(TIOParams& params, uint16_t page, QWidget* parent)
{
    // Without a page to show, the call returns false and no dialog appears.
    if (!page || !(WritablePages() & page)) return false;
    // The 0 offers all writable pages; the page argument merely chooses the tab in front. The
    // parameters change only if the user presses OK.
    TRSIOParamsDialog dialog(params, 0, parent);
    dialog.ShowPage(page);
    return dialog.exec() == QDialog::Accepted;
}

uint16_t TRSIOParamsDialog::Pages() const
{
    uint16_t bits = 0;
    for (const auto& p : FPages) bits |= p->Bit;
    return bits;
}

// With several bits given, the first matching tab comes to the front. With no match the current
// tab stays and the result is false.
bool TRSIOParamsDialog::ShowPage(uint16_t page)
{
    for (const auto& p : FPages)
        if (p->Bit & page) {
            FTabs->setCurrentWidget(p->Widget);
            return true;
        }
    return false;
}

// The result is 0 when the dialog has no tabs, because no page then owns the current widget.
uint16_t TRSIOParamsDialog::CurrentPage() const
{
    for (const auto& p : FPages)
        if (p->Widget == FTabs->currentWidget()) return p->Bit;
    return 0;
}

// Runs the writers page by page in tab order. If two touched pages both set the colour depth, the
// later tab decides.
void TRSIOParamsDialog::Apply()
{
    for (const auto& p : FPages)
        if (p->Touched)
            for (const auto& write : p->Writers) write(FParams);
}

// The values are copied before the dialog closes. Cancel goes to reject() instead, so nothing is
// written.
void TRSIOParamsDialog::accept()
{
    Apply();
    QDialog::accept();
}

// Creates an empty tab and returns its page for the caller to fill. Each page is allocated by
// itself, so the returned reference and the addresses held by signal handlers stay valid when
// FPages grows.
TRSIOParamsDialog::TPage& TRSIOParamsDialog::AddPage(uint16_t bit, const char* title, const char* name)
{
    auto page = std::make_unique<TPage>();
    page->Bit = bit;
    page->Widget = new QWidget(FTabs);
    page->Widget->setObjectName(name);
    page->Form = new QFormLayout(page->Widget);
    FTabs->addTab(page->Widget, title);
    FPages.push_back(std::move(page));
    return *FPages.back();
}

void TRSIOParamsDialog::BuildJPEG()
{
    TPage& p = AddPage(ppJPEG, "JPEG", "JPEGPage");
    p.Spin("Quality:", "JPEGQuality", 1, 100, FParams.JPEG_Quality, [](TIOParams& q, int v) { q.JPEG_Quality = v; });
    // The numbers are the values stored in JPEG_ColorSpace, so a label may be reworded freely, but
    // its number must stay.
    p.Combo("Colour space:", "JPEGColorSpace",
        {{"RGB", 0}, {"Gray Scale", 1}, {"YCbCr", 2}, {"CMYK", 3}, {"YCbCrK", 4}}, FParams.JPEG_ColorSpace,
        [](TIOParams& q, int32_t v) { q.JPEG_ColorSpace = uint8_t(v); });
    p.Combo("DCT method:", "JPEGDCTMethod",
        {{"Accurate integer", ioJPEG_ISLOW}, {"Fast integer", ioJPEG_IFAST}, {"Floating point", ioJPEG_FLOAT}},
        FParams.JPEG_DCTMethod, [](TIOParams& q, int32_t v) { q.JPEG_DCTMethod = TIOJPEGDctMethod(v); });
    p.Spin("Smoothing:", "JPEGSmooth", 0, 100, FParams.JPEG_Smooth, [](TIOParams& q, int v) { q.JPEG_Smooth = v; });
    p.Check("&Progressive", "JPEGProgressive", FParams.JPEG_Progressive,
        [](TIOParams& q, bool v) { q.JPEG_Progressive = v; });
    p.Check("&Optimal Huffman tables", "JPEGOptimalHuffman", FParams.JPEG_OptimalHuffman,
        [](TIOParams& q, bool v) { q.JPEG_OptimalHuffman = v; });
}

void TRSIOParamsDialog::BuildTIFF()
{
    TPage& p = AddPage(ppTIFF, "TIFF", "TIFFPage");
    // The numbers skip 6, so items must not be renumbered by their position in the list.
    p.Combo("Compression:", "TIFFCompression",
        {{"Uncompressed", 0}, {"Huffman", 1}, {"Group 3 Fax", 2}, {"Group 3 Fax 2D", 3}, {"Group 4 Fax", 4}, {"LZW", 5},
            {"Jpeg", 7}, {"PackBits RLE", 8}, {"ZIP", 9}, {"Deflate", 10}},
        FParams.TIFF_Compression, [](TIOParams& q, int32_t v) { q.TIFF_Compression = uint8_t(v); });
    p.Spin("JPEG quality:", "TIFFJPEGQuality", 1, 100, FParams.TIFF_JPEGQuality,
        [](TIOParams& q, int v) { q.TIFF_JPEGQuality = v; });
    // The choices are levels from 0 to 2 and not the 0 to 9 scale the PNG page uses.
    p.Combo("ZIP effort:", "TIFFZIPCompression", {{"Fastest", 0}, {"Default", 1}, {"Maximum", 2}},
        FParams.TIFF_ZIPCompression, [](TIOParams& q, int32_t v) { q.TIFF_ZIPCompression = v; });
    p.Depth("TIFFColors", {kDepth1, kDepth4, kDepth8, kDepth24, kDepth32, kDepth48}, FParams);
}

void TRSIOParamsDialog::BuildGIF()
{
    TPage& p = AddPage(ppGIF, "GIF", "GIFPage");
    // Every depth from 1 to 8 bits with a single sample is offered, because a GIF image is limited
    // to a palette of 256 colours. A 24 bit setting shows up as an extra "24 bit" item.
    p.Depth("GIFColors",
        {kDepth1, {"4 colours (2 bit)", 2, 1}, {"8 colours (3 bit)", 3, 1}, kDepth4, {"32 colours (5 bit)", 5, 1},
            {"64 colours (6 bit)", 6, 1}, {"128 colours (7 bit)", 7, 1}, kDepth8},
        FParams);
    p.Check("&Interlaced", "GIFInterlaced", FParams.GIF_Interlaced, [](TIOParams& q, bool v) { q.GIF_Interlaced = v; });
}

void TRSIOParamsDialog::BuildBMP()
{
    TPage& p = AddPage(ppBMP, "BMP", "BMPPage");
    p.Depth("BMPColors", {kDepth1, kDepth4, kDepth8, kDepth24, kDepth32}, FParams);
    p.Combo("Header:", "BMPVersion", {{"v1", 0}, {"v3", 1}, {"OS/2 v1", 2}, {"OS/2 v2", 3}, {"v4", 4}, {"v5", 5}},
        FParams.BMP_Version, [](TIOParams& q, int32_t v) { q.BMP_Version = uint8_t(v); });
    // The box knows two states: a stored value other than 1 shows as unchecked, and becomes 0 once
    // any input on this page is changed.
    p.Check("&RLE compression (16 and 256 colours)", "BMPCompression", FParams.BMP_Compression == 1,
        [](TIOParams& q, bool v) { q.BMP_Compression = v ? 1 : 0; });
    p.Check("&Keep transparency (32 bit)", "BMPHandleTransparency", FParams.BMP_HandleTransparency,
        [](TIOParams& q, bool v) { q.BMP_HandleTransparency = v; });
}

void TRSIOParamsDialog::BuildPCX()
{
    TPage& p = AddPage(ppPCX, "PCX", "PCXPage");
    p.Depth("PCXColors", {kDepth1, kDepth4, kDepth8, kDepth24}, FParams);
    // Version 1 is not among the choices; if the parameters hold it, Combo adds it as an extra
    // item.
    p.Combo("Version:", "PCXVersion", {{"0", 0}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}}, FParams.PCX_Version,
        [](TIOParams& q, int32_t v) { q.PCX_Version = v; });
    p.Check("&RLE compression", "PCXCompression", FParams.PCX_Compression,
        [](TIOParams& q, bool v) { q.PCX_Compression = v; });
}

void TRSIOParamsDialog::BuildPNG()
{
    TPage& p = AddPage(ppPNG, "PNG", "PNGPage");
    // There is no 4 bit choice here, so parameters with 4 bits and 1 sample show an added "4 bit"
    // item and keep that depth unless another is chosen.
    p.Depth("PNGColors", {kDepth1, kDepth8, kDepth24, kDepth32, kDepth48}, FParams);
    p.Spin("Compression (0-9):", "PNGCompression", 0, 9, FParams.PNG_Compression,
        [](TIOParams& q, int v) { q.PNG_Compression = v; });
    // The numbers are the codes of PNG_Filter and differ from the filter types in the PNG
    // standard, where Up is 2 and Paeth is 4. They must not be swapped for the standard's.
    p.Combo("Filter:", "PNGFilter", {{"None", 0}, {"Sub", 1}, {"Paeth", 2}, {"Up", 3}, {"Average", 4}, {"All", 5}},
        FParams.PNG_Filter, [](TIOParams& q, int32_t v) { q.PNG_Filter = uint8_t(v); });
    p.Check("&Interlaced", "PNGInterlaced", FParams.PNG_Interlaced, [](TIOParams& q, bool v) { q.PNG_Interlaced = v; });
}

void TRSIOParamsDialog::BuildTGA()
{
    TPage& p = AddPage(ppTGA, "TGA", "TGAPage");
    p.Depth("TGAColors", {kDepth8, kDepth24, kDepth32}, FParams);
    p.Check("&RLE compression", "TGACompressed", FParams.TGA_Compressed,
        [](TIOParams& q, bool v) { q.TGA_Compressed = v; });
    p.Check("&Gray levels", "TGAGrayLevel", FParams.TGA_GrayLevel, [](TIOParams& q, bool v) { q.TGA_GrayLevel = v; });
    // The three text fields are held as Latin-1 bytes, so characters outside that set do not
    // survive the conversion back from the input.
    p.Line("Image name:", "TGAImageName", QString::fromLatin1(FParams.TGA_ImageName),
        [](TIOParams& q, const QString& v) { q.TGA_ImageName = v.toLatin1().toStdString(); });
    p.Line("Author:", "TGAAuthor", QString::fromLatin1(FParams.TGA_Author),
        [](TIOParams& q, const QString& v) { q.TGA_Author = v.toLatin1().toStdString(); });
    p.Line("Description:", "TGADescriptor", QString::fromLatin1(FParams.TGA_Descriptor),
        [](TIOParams& q, const QString& v) { q.TGA_Descriptor = v.toLatin1().toStdString(); });
}

void TRSIOParamsDialog::BuildJ2000()
{
    TPage& p = AddPage(ppJ2000, "JPEG 2000", "J2000Page");
    // The lower limit of 0.01 is the smallest step above zero that two decimals can show, so a
    // rate of 0 cannot be entered.
    p.DoubleSpin(
        "Rate:", "J2000Rate", 0.01, 1.0, 0.05, FParams.J2000_Rate, [](TIOParams& q, double v) { q.J2000_Rate = v; });
    p.Combo("Colour space:", "J2000ColorSpace", {{"Gray Scale", 0}, {"RGB", 1}, {"YCbCr", 2}}, FParams.J2000_ColorSpace,
        [](TIOParams& q, int32_t v) { q.J2000_ColorSpace = uint8_t(v); });
}

void TRSIOParamsDialog::BuildPDF()
{
    TPage& p = AddPage(ppPDF, "PDF", "PDFPage");
    // The paper list is made without the helpers because it has no field of its own: it only sets
    // width and height, and their change signals mark the page as touched.
    auto* paper = new QComboBox(p.Widget);
    paper->setObjectName("PDFPaper");
    for (const TPaper& k : kPapers) paper->addItem(k.Name);
    // Custom must come last: it sits right after the papers, at index 5 when there are 5 of them,
    // and stands for any size that matches none.
    paper->addItem("Custom");
    p.Form->addRow("Paper:", paper);
    // The limit of 14400 points is 200 inches at 72 points to the inch.
    QSpinBox* width = p.Spin("Width (points):", "PDFPaperWidth", 1, 14400, FParams.PDF_PaperWidth,
        [](TIOParams& q, int v) { q.PDF_PaperWidth = v; });
    QSpinBox* height = p.Spin("Height (points):", "PDFPaperHeight", 1, 14400, FParams.PDF_PaperHeight,
        [](TIOParams& q, int v) { q.PDF_PaperHeight = v; });
    p.Spin("Margin (points):", "PDFPaperMargin", 0, 7200, FParams.PDF_PaperMargin,
        [](TIOParams& q, int v) { q.PDF_PaperMargin = v; });
    // The paper list follows the size, and choosing a paper sets the size.
    auto syncPaper = [paper, width, height] {
        // Starts from Custom and looks for a paper with exactly this width and height. Orientation
        // counts: 595 x 842 is A4, while 842 x 595 is Custom.
        int index = paper->count() - 1;
        for (int i = 0; i < int(std::size(kPapers)); ++i)
            if (kPapers[i].Width == width->value() && kPapers[i].Height == height->value()) index = i;
        // Keeps the list silent while it follows the size, so the update does not look like a new
        // choice of paper.
        const QSignalBlocker block(paper);
        paper->setCurrentIndex(index);
    };
    // Called once by hand, since the sizes were set before the signals were connected.
    syncPaper();
    connect(width, &QSpinBox::valueChanged, paper, syncPaper);
    connect(height, &QSpinBox::valueChanged, paper, syncPaper);
    // activated reports a choice made by the user and not setCurrentIndex, so syncPaper cannot set
    // off this handler.
    connect(paper, &QComboBox::activated, width, [width, height](int index) {
        // Custom has an index past the end of kPapers, so choosing it leaves the present size
        // alone.
        if (index < 0 || index >= int(std::size(kPapers))) return;
        // Each value that changes runs syncPaper. Going from A4 to Letter gives 612 x 842 first,
        // which puts the list on Custom for a moment, and then 612 x 792, which puts it on Letter.
        // The index was passed by value, so the second step still uses the chosen paper.
        width->setValue(kPapers[index].Width);
        height->setValue(kPapers[index].Height);
    });
    struct TText {
        const char* Label;
        const char* Name;
        // Points to a member of TIOParams, so one loop can both read and write the four text
        // fields.
        std::u16string TIOParams::*Field;
    };
    const TText texts[] = {{"Title:", "PDFTitle", &TIOParams::PDF_Title},
        {"Author:", "PDFAuthor", &TIOParams::PDF_Author}, {"Subject:", "PDFSubject", &TIOParams::PDF_Subject},
        {"Keywords:", "PDFKeywords", &TIOParams::PDF_Keywords}};
    // The writers run long after this table is gone, so each one captures its own copy of the
    // member pointer and not the row. The texts stay in UTF-16 both ways, so no characters are
    // lost.
    for (const TText& t : texts)
        p.Line(t.Label, t.Name, QString::fromStdU16String(FParams.*t.Field),
            [field = t.Field](TIOParams& q, const QString& v) { q.*field = v.toStdU16String(); });
}
