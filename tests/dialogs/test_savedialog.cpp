// The save dialog driven offscreen: its lists hold what the codec table can
// write (and the open list what it can read), the options chosen through the
// advanced button reach the TIOParams the save uses and the written file,
// cancelling undoes them, and the typed name follows the chosen format.
#include "dialogs/dialogtest.h"
#include "support/oracle.h"
#include "support/testcodec.h"
#include "view/processuntil.h"

#include "codecs/rscodec.h"
#include "core/pixels/rsbitmap.h"
#include "dialogs/rsdialogfilter.h"
#include "dialogs/rsfiledialogs.h"
#include "dialogs/rsioparamsdialog.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The full names of the rows this build can read (write), in the lists' order:
// the priority formats first, then the rest in registry order.
std::vector<std::string> ExpectedNames(bool save)
{
    const int32_t priority[] = {ioJPEG, ioPNG, ioBMP, ioTIFF, ioGIF, ioDICOM, ioCameraRaw, ioLayers, ioPSD, ioSVG,
        ioPDF, ioPS, ioJP2, ioJ2K, ioHEIF, ioWebP, ioHDP, ioWMF, ioEMF, ioICO, ioCUR};
    auto usable = [&](const TRSFileFormatInfo* row) {
        if (!row || row->Extensions.empty()) return false;
        if (save && (row->FileType == ioRSV || row->FileType == ioALL)) return false;
        const TRSCodecEntry* codec = RSGetCodec(row->FileType);
        if (save) return bool(row->WriteFunction) && (!row->Internal || (codec && codec->Write));
        if (row->FileType == ioPDF || row->FileType == ioSVG) return false; // no plug-in readers here
        return bool(row->ReadFunction) && (!row->Internal || (codec && codec->Read));
    };
    std::vector<std::string> names;
    std::vector<int32_t> seen;
    auto add = [&](const TRSFileFormatInfo* row) {
        if (!usable(row) || std::find(seen.begin(), seen.end(), row->FileType) != seen.end()) return;
        seen.push_back(row->FileType);
        names.push_back(row->FullName);
    };
    for (int32_t id : priority) add(GetFileFormatInfo(id));
    for (int32_t i = 0; i < FileFormatCount(); ++i) add(FileFormatAt(i));
    return names;
}

std::vector<std::string> ListedNames(const std::string& filter, size_t skip)
{
    std::vector<std::string> names;
    const std::vector<TRSFilterEntry> entries = RSParseFilter(filter);
    for (size_t i = skip; i < entries.size(); ++i)
        names.push_back(entries[i].Description.substr(0, entries[i].Description.rfind(" (")));
    return names;
}

struct TSaveFixture {
    TRSBitmap Picture;
    TRastrumIO IO;
    std::string Dir;
    explicit TSaveFixture(const std::string& name) : Dir(TestDir(name))
    {
        Picture.Allocate(64, 48, rs24RGB);
        FillTestPattern(Picture);
        IO.SetAttachedBitmap(&Picture);
    }
};

void Type(QFileDialog& d, const std::string& name)
{
    auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(name));
}

std::string Typed(QFileDialog& d)
{
    auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
    return edit ? edit->text().toStdString() : std::string();
}

// Selects the entry whose description starts with prefix, as the user does in the type list.
void ChooseEntry(QFileDialog& d, const QString& prefix)
{
    const QStringList filters = d.nameFilters();
    for (const QString& f : filters)
        if (f.startsWith(prefix)) {
            d.selectNameFilter(f);
            emit d.filterSelected(f);
            return;
        }
    ADD_FAILURE() << "no entry " << prefix.toStdString();
}

} // namespace

TEST(SaveDialog, ListsMatchTheCodecTable)
{
    const std::string save = BuildDialogFilter(true, rssfImagesOnly);
    const std::string open = BuildDialogFilter(false, rssfImagesOnly);
    EXPECT_EQ(ListedNames(save, 0), ExpectedNames(true)) << save;
    EXPECT_EQ(ListedNames(open, 2), ExpectedNames(false)) << open; // after the two "all" entries
    // The running dialog offers exactly these entries.
    TSaveFixture f("save-lists");
    TSaveRastrumDialog dialog;
    dialog.SetShowFormats(rssfImagesOnly);
    dialog.SetInitialDir(f.Dir);
    RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel*) {
        QStringList expected;
        for (const std::string& q : RSQtNameFilters(save)) expected << QString::fromStdString(q);
        EXPECT_EQ(d.nameFilters(), expected);
    });
}

TEST(SaveDialog, OptionsReachTheParamsAndTheFile)
{
    if (!RSFileTypeWritable(ioJPEG)) GTEST_SKIP() << "no JPEG writer in this build";
    TSaveFixture f("save-options");
    const std::string out = f.Dir + "/out.jpg";
    TSaveRastrumDialog dialog;
    dialog.SetAttachedRastrumIO(&f.IO);
    dialog.SetInitialDir(f.Dir);
    ASSERT_TRUE(RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_NE(panel, nullptr);
        QPushButton* advanced = panel->AdvancedButton();
        EXPECT_TRUE(advanced->isVisible());
        Type(d, "out.jpg");
        EXPECT_TRUE(advanced->isEnabled());
        EXPECT_EQ(dialog.CurrentFileType(), ioJPEG);
        WithModal([&] { advanced->click(); },
            [&](QWidget* w) {
                auto* options = qobject_cast<TRSIOParamsDialog*>(w);
                ASSERT_NE(options, nullptr);
                EXPECT_EQ(options->CurrentPage(), uint16_t(ppJPEG));
                options->findChild<QSpinBox*>("JPEGQuality")->setValue(30);
                options->accept();
            });
        EXPECT_EQ(f.IO.Params().JPEG_Quality, 30);
        Accept(d);
    }));
    EXPECT_EQ(dialog.FileName(), out);
    EXPECT_EQ(f.IO.Params().JPEG_Quality, 30);
    EXPECT_EQ(f.IO.Params().FileType, ioJPEG);
    // The save uses them: the file's tables are those of quality 30.
    f.IO.SaveToFile(dialog.FileName());
    ASSERT_FALSE(f.IO.Aborting());
    const std::string verdict = RunPythonScript("import sys, io\nfrom PIL import Image\n"
                                                "a = Image.open(sys.argv[1])\nb = io.BytesIO()\n"
                                                "a.convert('RGB').save(b, 'JPEG', quality=30)\n"
                                                "print('same' if Image.open(b).quantization == a.quantization "
                                                "else 'differ')\n",
        {out});
    EXPECT_EQ(verdict, "same\n");
}

TEST(SaveDialog, CancelUndoesOptionChanges)
{
    if (!RSFileTypeWritable(ioPNG)) GTEST_SKIP() << "no PNG writer in this build";
    TSaveFixture f("save-cancel");
    f.IO.Params().FileType = ioBMP;
    const TIOParams before = f.IO.Params();
    TSaveRastrumDialog dialog;
    dialog.SetAttachedRastrumIO(&f.IO);
    dialog.SetInitialDir(f.Dir);
    dialog.SetFileName("kept.png");
    EXPECT_FALSE(RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        EXPECT_EQ(f.IO.Params().FileType, ioPNG); // the type of the current name
        WithModal([&] { panel->AdvancedButton()->click(); },
            [&](QWidget* w) {
                w->findChild<QSpinBox*>("PNGCompression")->setValue(9);
                qobject_cast<QDialog*>(w)->accept();
            });
        EXPECT_EQ(f.IO.Params().PNG_Compression, 9);
        d.reject();
    }));
    EXPECT_TRUE(f.IO.Params() == before);
    EXPECT_EQ(dialog.FileName(), "kept.png");
    EXPECT_FALSE(std::filesystem::exists(f.Dir + "/kept.png"));
}

TEST(SaveDialog, TypedNameFollowsTheChosenFormat)
{
    if (!RSFileTypeWritable(ioPNG) || !RSFileTypeWritable(ioJPEG)) GTEST_SKIP() << "needs PNG and JPEG writers";
    TSaveFixture f("save-type");
    TSaveRastrumDialog dialog;
    dialog.SetAttachedRastrumIO(&f.IO);
    dialog.SetInitialDir(f.Dir);
    ASSERT_TRUE(RunDialog(dialog, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        Type(d, "pic.png");
        ChooseEntry(d, "JPEG Image");
        EXPECT_EQ(Typed(d), "pic.jpeg"); // the entry's first extension
        Type(d, "notes.xyz");
        ChooseEntry(d, "Portable Network Graphics");
        EXPECT_EQ(Typed(d), "notes.xyz"); // not a format's extension: left alone
        // Without a known extension the chosen entry decides the format and its options.
        Type(d, "noext");
        EXPECT_EQ(dialog.CurrentFileType(), ioPNG);
        EXPECT_TRUE(panel->AdvancedButton()->isEnabled());
        Accept(d);
    }));
    EXPECT_EQ(dialog.FileName(), f.Dir + "/noext.png");
    EXPECT_EQ(f.IO.Params().FileType, ioPNG);
}

TEST(SaveDialog, PanelFollowsTheExtraOptions)
{
    TSaveFixture f("save-panel");
    PillowWrite(f.Dir + "/old.png", "Image.new('RGB', (12, 7), 'red')");
    // Without the preview: the info lines describe the selected file.
    TSaveRastrumDialog plain;
    plain.SetAttachedRastrumIO(&f.IO);
    plain.SetExOptions(RSSaveDlgBit(sdShowAdvanced));
    plain.SetInitialDir(f.Dir);
    RunDialog(plain, [&](QFileDialog& d, TRSPreviewPanel* panel) {
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->View(), nullptr);
        EXPECT_FALSE(panel->PreviewCheck()->isVisible());
        EXPECT_TRUE(panel->AdvancedButton()->isVisible());
        if (RSFileTypeReadable(ioPNG)) {
            ChooseEntry(d, "Portable Network Graphics"); // the first entry's files only are listed
            ASSERT_TRUE(SelectAndPreview(d, *panel, f.Dir + "/old.png"));
            EXPECT_EQ(panel->InfoLabel(0)->text().toStdString(), "Portable Network Graphics (PNG)");
            EXPECT_NE(panel->InfoLabel(1)->text().toStdString().find(" (Mem)"), std::string::npos);
        }
        // A format without an options page, or not writable here, offers no options.
        Type(d, "x.wmf");
        EXPECT_FALSE(panel->AdvancedButton()->isEnabled());
    });
    // Without an attached I/O object there is no advanced button to show.
    TSaveRastrumDialog detached;
    detached.SetInitialDir(f.Dir);
    RunDialog(detached, [&](QFileDialog&, TRSPreviewPanel* panel) {
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->AdvancedButton()->isVisible());
        EXPECT_NE(panel->View(), nullptr);
    });
    // The I/O object's call prompts before replacing a file when asked to.
    RSRegisterIODialogs();
    WithModal([&] { f.IO.ExecuteSaveDialog(f.Dir, "old.png"); },
        [&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
        });
}
