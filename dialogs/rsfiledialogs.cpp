/*
 * Runs Qt's file dialog for opening and saving images, and answers the I/O objects' own requests
 * for a file name. Execute prepares the filter, builds the dialog on the stack, relays its signals
 * to the event handlers and copies the choice back once the user confirms. The save dialog hooks
 * into that run to keep the attached I/O object's parameters, the typed name and the chosen filter
 * entry in step. FDialog and FPanel are set just while a run lasts, so helpers that read the
 * dialog fall back to stored fields when they are null. One static object serves the I/O objects
 * and remembers the last folder and filter entry for opening and for saving separately.
 */
#include "dialogs/rsfiledialogs.h"

#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "dialogs/rsdialogfilter.h"
#include "dialogs/rsioparamsdialog.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "view/rastrumview.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// Qt's file dialog, asking OnCanClose before it closes with a name.
class TRSFileDialogWidget : public QFileDialog {
public:
    TRSFileDialogWidget(TOpenRastrumDialog* owner, QWidget* parent) : QFileDialog(parent), FOwner(owner) { }

    // Runs at each attempt to confirm, ahead of the checks in QFileDialog::accept such as the
    // overwrite question. The answer starts as true, so a handler that leaves it alone lets the
    // dialog go on; false keeps it open with the name as typed.
    void accept() override
    {
        bool canClose = true;
        if (FOwner->OnCanClose) FOwner->OnCanClose(FOwner, canClose);
        if (canClose) QFileDialog::accept();
    }

private:
    TOpenRastrumDialog* FOwner;
};

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QString& s)
{
    return s.toStdString();
}

// A plain QCoreApplication, or no application object at all, gives false, because widgets cannot
// be created without a QApplication.
bool HasGuiApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// A file name with its extension replaced (".png"), or added when it has none.
std::string WithExtension(const std::string& name, const std::string& extension)
{
    // The extension comes back with its dot, so cutting its length off the end leaves the bare
    // name: "photo.jpg" loses 4 characters and becomes "photo" before ".png" is added.
    const std::string ext = RSExtractFileExt(name);
    return name.substr(0, name.size() - ext.size()) + extension;
}

} // namespace

// ---------------------------------------------------------------- open

TOpenRastrumDialog::TOpenRastrumDialog(QObject* parent) : TRSCommonDialog(parent) { }

TOpenRastrumDialog::~TOpenRastrumDialog() = default;

// Defined here because turning FDialog into a QFileDialog pointer needs the full widget class,
// which the header only declares.
QFileDialog* TOpenRastrumDialog::Dialog() const
{
    return FDialog;
}

TRSPreviewOptions TOpenRastrumDialog::PanelOptions() const
{
    TRSPreviewOptions o;
    o.UsePicture = true;
    o.ShowPreviewCheck = true;
    o.AlwaysAnimate = FAlwaysAnimate;
    o.ShowAllFrames = FShowAllFrames;
    o.GetExifThumbnail = FGetExifThumbnail;
    o.AutoAdjustDPI = FAutoAdjustDPI;
    o.FilteredAdjustDPI = FFilteredAdjustDPI;
    o.ZoomFilter = FZoomFilter;
    o.BorderStyle = FPreviewBorderStyle;
    o.Size = FPreviewSize;
    o.OnPreviewFile = OnPreviewFile;
    // The method is const, but the preview event hands out the dialog as its sender, hence the
    // cast.
    o.Sender = const_cast<TOpenRastrumDialog*>(this);
    return o;
}

std::string TOpenRastrumDialog::TypedName() const
{
    if (!FDialog) return {};
    // Qt's own dialog has a line edit of this name, which holds what the user typed even when no
    // such file exists. Without that child, the first selected file stands in, reduced to its name
    // without the folder.
    if (auto* edit = FDialog->findChild<QLineEdit*>("fileNameEdit")) {
        QString text = edit->text().trimmed();
        // Quotes around the whole name are dropped. The length test keeps a lone quote character
        // from counting as both the opening and the closing one.
        if (text.size() > 1 && text.startsWith('"') && text.endsWith('"')) text = text.mid(1, text.size() - 2);
        return S(text);
    }
    return S(QFileInfo(FDialog->selectedFiles().value(0)).fileName());
}

// Setting the text emits textChanged, so in the save dialog this also moves FTypedBefore and
// FTypedNow on by one step.
void TOpenRastrumDialog::SetTypedName(const std::string& name)
{
    if (!FDialog) return;
    if (auto* edit = FDialog->findChild<QLineEdit*>("fileNameEdit"))
        edit->setText(Q(name));
    else
        FDialog->selectFile(Q(name));
}

int32_t TOpenRastrumDialog::CurrentFilterIndex() const
{
    if (!FDialog) return FFilterIndex;
    // The dialog names the entry by its description alone (details hidden).
    const QString selected = FDialog->selectedNameFilter();
    // The dialog's filters and the parsed entries are matched by position. A filter counts as
    // chosen when its full text or its description equals the selected one; with equal
    // descriptions the first wins, and with no match the result is 1.
    const QStringList filters = FDialog->nameFilters();
    const std::vector<TRSFilterEntry> entries = RSParseFilter(FFilter);
    for (int i = 0; i < filters.size(); ++i)
        if (selected == filters[i] || (size_t(i) < entries.size() && selected == Q(entries[size_t(i)].Description)))
            return i + 1;
    return 1;
}

// Picks the entry to start with: the extension of the preset name comes first, then a positive
// FFilterDefault, then the entry of the last run.
int32_t TOpenRastrumDialog::ComputeFilterIndex() const
{
    const std::string ext = RSExtractFileExt(FFileName);
    // An empty extension and a lone dot both have a size below 2 and say nothing about the format.
    if (ext.size() > 1) {
        // The entry chosen last time stays when it holds the name's extension.
        if (RSFilterEntryHolds(FFilter, FFilterIndex, ext)) return FFilterIndex;
        return RSFilterIndexFor(FFilter, FFileName, -1, !IsSaveDialog());
    }
    if (FFilterDefault > 0) return RSFilterIndexFor(FFilter, "", FFilterDefault, !IsSaveDialog());
    const int32_t count = int32_t(RSParseFilter(FFilter).size());
    // The filter may have changed since the index was stored, so an index outside the list falls
    // back to the first entry: 9 in a list of 5 becomes 1.
    return FFilterIndex >= 1 && FFilterIndex <= count ? FFilterIndex : 1;
}

bool TOpenRastrumDialog::Execute()
{
    if (!HasGuiApplication()) return false;
    // The filter is rebuilt at every run, so text given through SetFilter lasts only when
    // FAutoSetFilter is off.
    if (FAutoSetFilter)
        FFilter =
            BuildDialogFilter(IsSaveDialog(), EffectiveShowFormats(), FAutoSetFilterFileType, 0, FExtendedFilters);
    // The hook comes before the index is computed and before any widget exists; returning false
    // ends the run without AfterRun.
    if (!BeforeRun()) return false;
    const int32_t index = ComputeFilterIndex();

    TRSFileDialogWidget dialog(this, FParentWidget);
    FDialog = &dialog;
    // Declared after the dialog, so it is destroyed first: both pointers are cleared before the
    // dialog and its child panel go, on a normal return as well as on an exception.
    struct TReset {
        TOpenRastrumDialog* D;
        ~TReset()
        {
            D->FPanel = nullptr;
            D->FDialog = nullptr;
        }
    } reset{this};
    const bool save = IsSaveDialog();
    const bool classic = !FModernDialog;
    dialog.setObjectName(save ? "SaveRastrumDialog" : "OpenRastrumDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog, classic);
    // With the details hidden the dialog reports an entry by its description alone, which
    // CurrentFilterIndex allows for.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(FOptions & RSOpenBit(ofOverwritePrompt)));
    dialog.setOption(QFileDialog::DontResolveSymlinks, (FOptions & RSOpenBit(ofNoDereferenceLinks)) != 0);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet; opening asks for one or more existing
    // files.
    if (save)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        dialog.setFileMode(
            FOptions & RSOpenBit(ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (FOptions & RSOpenBit(ofForceShowHidden)) dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setSizeGripEnabled((FOptions & RSOpenBit(ofEnableSizing)) != 0);
    if (!FTitle.empty()) dialog.setWindowTitle(Q(FTitle));
    if (FFileView == rsdvList) dialog.setViewMode(QFileDialog::List);
    if (FFileView == rsdvDetails) dialog.setViewMode(QFileDialog::Detail);
    // The side bar is a child widget of Qt's own dialog, so the search may find nothing.
    if (QWidget* bar = dialog.findChild<QWidget*>("sidebar")) bar->setVisible(FShowPlacesBar);

    QStringList filters;
    for (const std::string& f : RSQtNameFilters(FFilter)) filters << Q(f);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // The index counts from 1 and the list from 0, so entry 3 is filters[2].
    if (index >= 1 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
    QString dir = Q(FInitialDir);
    const QFileInfo named(Q(FFileName));
    // The starting folder is FInitialDir when it exists, else the folder of an absolute FFileName,
    // else the current directory.
    if ((dir.isEmpty() || !QFileInfo(dir).isDir()) && named.isAbsolute()) dir = named.absolutePath();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::currentPath();
    dialog.setDirectory(dir);
    if (!FFileName.empty()) dialog.selectFile(named.isAbsolute() ? named.absoluteFilePath() : Q(FFileName));
    // The extension is accepted with or without its dot: ".png" and "png" both end up as "png".
    if (!FDefaultExt.empty()) {
        QString ext = Q(FDefaultExt);
        if (ext.startsWith('.')) ext.remove(0, 1);
        dialog.setDefaultSuffix(ext);
    }

    if (classic && FExtendedDialog) {
        // The handler runs before the panel is created, so PreviewPanel() is still null inside it.
        if (OnCreateCustomControls) OnCreateCustomControls(this);
        // The dialog is the parent and deletes the panel with itself; FPanel is just a borrowed
        // pointer.
        FPanel = new TRSPreviewPanel(PanelOptions(), &dialog);
        // The panel takes a new column to the right of the existing ones and spans all rows: in a
        // grid of 3 columns it goes to column index 3.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(FPanel, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
        else if (dialog.layout())
            dialog.layout()->addWidget(FPanel);
    }
    connect(&dialog, &QFileDialog::currentChanged, this, [this](const QString& path) {
        if (FPanel) {
            // Moving onto a folder clears the preview, so it does not go on showing the file
            // chosen before.
            const QFileInfo info(path);
            if (info.isFile())
                FPanel->PreviewFile(S(info.absoluteFilePath()));
            else
                FPanel->ClearPreview();
        }
        if (OnSelectionChange) OnSelectionChange(this);
    });
    // A name typed in the open dialog previews the file it names, as choosing
    // it in the list does.
    if (auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
        edit && FPanel && dialog.acceptMode() == QFileDialog::AcceptOpen)
        connect(edit, &QLineEdit::textChanged, this, [this, &dialog](const QString& text) {
            // A relative name is looked up in the folder the dialog shows, while an absolute one
            // is taken as it is. While the text names no file, the last preview stays.
            const QFileInfo info(QDir(dialog.directory()).filePath(text.trimmed()));
            if (!text.trimmed().isEmpty() && info.isFile()) FPanel->PreviewFile(S(info.absoluteFilePath()));
        });
    connect(&dialog, &QFileDialog::directoryEntered, this, [this] {
        if (OnFolderChange) OnFolderChange(this);
    });
    connect(&dialog, &QFileDialog::filterSelected, this, [this] {
        // The hook runs before the event, so a handler already sees the adapted name and default
        // suffix.
        TypeChanged();
        if (OnTypeChange) OnTypeChange(this);
    });
    // Needs the filter entry selected and the panel created, since the save dialog reads both
    // here.
    SetupDialog(dialog);
    // A zero timer fires once exec() runs its event loop, so OnShow comes after the dialog has
    // been shown. With the dialog as context, the call is dropped if the dialog goes first.
    QTimer::singleShot(0, &dialog, [this] {
        if (OnShow) OnShow(this);
    });

    const bool ok = dialog.exec() == QDialog::Accepted;
    // Sent for a confirmed and a cancelled run alike, before the results are stored, so FileName()
    // still gives the earlier value here.
    if (OnClose) OnClose(this);
    // A cancelled run leaves the files, name, filter index, folder and frame of the earlier run as
    // they were.
    if (ok) {
        FFiles = dialog.selectedFiles();
        FFileName = S(FFiles.value(0));
        FFilterIndex = CurrentFilterIndex();
        if (!FFileName.empty()) FInitialDir = S(QFileInfo(Q(FFileName)).absolutePath());
        FSelectedFrame = FPanel ? FPanel->SelectedFrame() : 0;
    }
    // Comes after the results are stored, because the save dialog completes FFileName from
    // FFilterIndex; FPanel stays valid until the function returns.
    AfterRun(ok);
    if (FPanel && OnDestroyCustomControls) OnDestroyCustomControls(this);
    return ok;
}

// ---------------------------------------------------------------- save

TSaveRastrumDialog::TSaveRastrumDialog(QObject* parent) : TOpenRastrumDialog(parent) { }

// Each setter clears the other's pointer, so at most one is set. When an attached view is
// destroyed its QPointer turns null and the result is null too.
TRastrumIO* TSaveRastrumDialog::AttachedRastrumIO() const
{
    if (FAttachedView) return &FAttachedView->IO();
    return FAttachedIO;
}

void TSaveRastrumDialog::SetAttachedRastrumIO(TRastrumIO* io)
{
    FAttachedIO = io;
    FAttachedView = nullptr;
}

void TSaveRastrumDialog::SetAttachedRastrumIO(TRastrumView* view)
{
    FAttachedIO = nullptr;
    FAttachedView = view;
}

TRSPreviewOptions TSaveRastrumDialog::PanelOptions() const
{
    TRSPreviewOptions o = TOpenRastrumDialog::PanelOptions();
    o.UsePicture = (FExOptions & RSSaveDlgBit(sdShowPreview)) != 0;
    o.ShowPreviewCheck = o.UsePicture;
    // The advanced button edits an I/O object's parameters, so it is left out when none is
    // attached.
    o.ShowAdvanced = AttachedRastrumIO() && (FExOptions & RSSaveDlgBit(sdShowAdvanced));
    return o;
}

int32_t TSaveRastrumDialog::CurrentFileType() const
{
    const std::string name = FDialog ? TypedName() : FFileName;
    // The format the typed name names, writable here or not: a format that
    // cannot be written offers no options.
    int32_t t = SaveTypeNamedByExtension(RSExtractFileExt(name), false, true);
    // A name whose extension gives no type takes that of the chosen entry: "photo" under an entry
    // with ".png" counts as a PNG.
    if (t == 0) {
        const std::string ext = RSFilterEntryExtension(FFilter, CurrentFilterIndex());
        if (!ext.empty()) t = SaveTypeFromExtension(ext, false, true);
    }
    return t;
}

// Readies the attached I/O object for the run. Without one there is nothing to save or restore,
// and the dialog runs all the same.
bool TSaveRastrumDialog::BeforeRun()
{
    TRastrumIO* io = AttachedRastrumIO();
    if (!io) return true;
    // Changes made through the advanced button are undone when the dialog is cancelled.
    FSavedParams = std::make_unique<TIOParams>(io->Params());
    // When no default extension was given, that of the object's current file name is used without
    // its dot: "scan.tif" gives "tif".
    if (FDefaultExt.empty()) {
        const std::string ext = RSExtractFileExt(RSUtf16ToUtf8(io->Params().FileName));
        if (ext.size() > 1) FDefaultExt = ext.substr(1);
    }
    // The preset name sets the file type up front. The copy in FSavedParams was taken earlier, so
    // cancelling undoes this change as well.
    const int32_t t = SaveTypeFromExtension(RSExtractFileExt(FFileName), false, true);
    if (t > 0) io->Params().FileType = t;
    return true;
}

void TSaveRastrumDialog::AfterRun(bool confirmed)
{
    // A name confirmed without an extension gets that of the chosen entry, "photo" becoming
    // "photo.png", and the first item of FFiles is kept equal to it.
    if (confirmed && !FFileName.empty() && RSExtractFileExt(FFileName).empty()) {
        const std::string ext = RSFilterEntryExtension(FFilter, FFilterIndex);
        if (!ext.empty()) {
            FFileName += ext;
            if (!FFiles.isEmpty()) FFiles[0] = Q(FFileName);
        }
    }
    TRastrumIO* io = AttachedRastrumIO();
    if (io && FSavedParams) {
        if (!confirmed) {
            // Assigns the copy back into the same parameter object, so references to it stay
            // valid.
            io->Params().Assign(*FSavedParams);
        } else {
            // The final name decides the file type; an extension that gives none leaves the type
            // as it is.
            const int32_t t = SaveTypeFromExtension(RSExtractFileExt(FFileName), false, true);
            if (t > 0) io->Params().FileType = t;
        }
    }
    FSavedParams.reset();
}

void TSaveRastrumDialog::SetupDialog(QFileDialog& dialog)
{
    // The suffix of the selected entry replaces the one Execute took from FDefaultExt.
    const std::string ext = RSFilterEntryExtension(FFilter, CurrentFilterIndex());
    if (!ext.empty()) dialog.setDefaultSuffix(Q(ext.substr(1)));
    if (FPanel && FPanel->AdvancedButton())
        connect(FPanel->AdvancedButton(), &QPushButton::clicked, this, &TSaveRastrumDialog::Advanced);
    // Both start from the present name and are set before the signal is connected, so the first
    // edit has a proper earlier value to keep.
    FTypedBefore = FTypedNow = TypedName();
    if (auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit"))
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
            FTypedBefore = FTypedNow;
            FTypedNow = S(text);
            UpdateAdvanced();
        });
    UpdateAdvanced();
}

// Runs after Qt has switched the entry and possibly changed the typed extension, which the
// textChanged handler has recorded by then.
void TSaveRastrumDialog::TypeChanged()
{
    const std::string ext = RSFilterEntryExtension(FFilter, CurrentFilterIndex());
    if (FDialog && !ext.empty()) FDialog->setDefaultSuffix(Q(ext.substr(1)));
    // A typed name of a known format takes the extension of the new entry;
    // any other name stays as typed.
    std::string name = TypedName();
    // Takes back Qt's own replacement first. With ".png" chosen, "notes.v2" has become
    // "notes.png", which equals the earlier name with the new extension, so "notes.v2" returns and
    // stays if ".v2" names no format. "a.jpg" also returns, but is a known format and becomes
    // "a.png" below.
    if (!ext.empty() && name != FTypedBefore && name == WithExtension(FTypedBefore, ext)) name = FTypedBefore;
    const std::string typed = RSExtractFileExt(name);
    if (!ext.empty() && typed.size() > 1 && SaveTypeNamedByExtension(typed, false, true) != 0)
        name = WithExtension(name, ext);
    // Writing the same text again is avoided, so the cursor and the record of typed names are not
    // disturbed.
    if (name != TypedName()) SetTypedName(name);
    UpdateAdvanced();
}

// Enables the button only when an I/O object is attached and the current type has a page of
// options. It has to be called again whenever the name or the entry changes.
void TSaveRastrumDialog::UpdateAdvanced()
{
    if (!FPanel || !FPanel->AdvancedButton()) return;
    FPanel->AdvancedButton()->setEnabled(
        AttachedRastrumIO() && TRSIOParamsDialog::PageOfFileType(CurrentFileType()) != 0);
}

void TSaveRastrumDialog::Advanced()
{
    TRastrumIO* io = AttachedRastrumIO();
    if (!io) return;
    // Works directly on the object's parameters, so confirmed options are in place at once;
    // AfterRun puts the old ones back if the file dialog is then cancelled.
    TRSIOParamsDialog::Execute(io->Params(), TRSIOParamsDialog::PageOfFileType(CurrentFileType()), FDialog);
}

// ---------------------------------------------------------------- the I/O object's dialogs

namespace {

// What the dialogs of the I/O objects remember between runs: the folder and
// the filter entry chosen last, for calls that name neither folder nor file.
struct TRemembered {
    std::string Folder;
    std::string Filter;
    // Zero means that nothing has been remembered yet, since entries count from 1.
    int32_t FilterIndex = 0;
};

class TRSIODialogsImpl : public TRSIODialogs {
public:
    bool ExecuteOpen(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result) override
    {
        if (!HasGuiApplication()) return false;
        // Exceptions stop here and reach the caller as false, the same answer as a cancelled
        // dialog; the result is filled in after a confirmed run.
        try {
            TOpenRastrumDialog dialog;
            Configure(dialog, io, request, FOpen);
            if (!dialog.Execute()) return false;
            Remember(dialog, FOpen);
            result.FileName = dialog.FileName();
            result.ImageIndex = dialog.SelectedFrame();
            return true;
        } catch (...) {
            return false;
        }
    }

    bool ExecuteSave(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result) override
    {
        if (!HasGuiApplication()) return false;
        try {
            TSaveRastrumDialog dialog;
            dialog.SetAttachedRastrumIO(&io);
            Configure(dialog, io, request, FSave);
            if (request.OverwritePrompt) dialog.SetOptions(dialog.Options() | RSOpenBit(ofOverwritePrompt));
            if (!dialog.Execute()) return false;
            Remember(dialog, FSave);
            result.FileName = dialog.FileName();
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    static void Configure(
        TOpenRastrumDialog& d, TRastrumIO& io, const TRSIODialogRequest& r, const TRemembered& remembered)
    {
        d.SetParentWidget(QApplication::activeWindow());
        d.SetModernDialog(RSGlobalSettings().UseWindowsOpenSaveDialogs());
        d.SetShowFormats(r.ShowFormats);
        d.SetAutoSetFilterFileType(r.AutoSetFilterFileType);
        d.SetFilterDefault(r.FilterDefault);
        d.SetExtendedFilters(r.ExtendedFilters);
        d.SetFileName(r.FileName);
        d.SetAlwaysAnimate(r.AlwaysAnimate);
        d.SetOptions(d.Options() | RSOpenBit(ofEnableSizing));
        // A filter given by the caller turns the automatic one off, otherwise Execute would build
        // its own over it.
        if (!r.Filter.empty()) {
            d.SetFilter(r.Filter);
            d.SetAutoSetFilter(false);
        }
        d.SetAutoAdjustDPI(io.AutoAdjustDPI());
        d.SetFilteredAdjustDPI(io.FilteredAdjustDPI());
        if (!r.Title.empty()) d.SetTitle(r.Title);
        d.SetFilterIndex(r.FilterIndex);
        d.SetInitialDir(r.InitialDir);
        if (r.InitialDir.empty() && r.FileName.empty()) {
            d.SetInitialDir(remembered.Folder);
            // Builds the same list Execute is going to use, because a remembered index means
            // something only in an identical filter.
            const std::string filter = r.Filter.empty()
                ? BuildDialogFilter(dynamic_cast<TSaveRastrumDialog*>(&d) != nullptr, r.ShowFormats,
                      r.AutoSetFilterFileType, 0, r.ExtendedFilters)
                : r.Filter;
            // An index above 1 counts as the caller's own choice: with 4 remembered, a request for
            // 1 starts at 4 and a request for 3 stays at 3. A positive FilterDefault still takes
            // precedence in Execute.
            if (r.FilterIndex <= 1 && remembered.FilterIndex > 0 && filter == remembered.Filter)
                d.SetFilterIndex(remembered.FilterIndex);
        }
    }

    // Called after a confirmed run, when InitialDir already holds the folder of the chosen file
    // and Filter the list that was shown.
    static void Remember(const TOpenRastrumDialog& d, TRemembered& remembered)
    {
        remembered.Folder = d.InitialDir();
        remembered.Filter = d.Filter();
        remembered.FilterIndex = d.FilterIndex();
    }

    TRemembered FOpen, FSave;
};

// Built on first use, so it is ready even while other static objects are being set up. As the
// constructor of gRegistration makes that first use, or an earlier one has, the object also
// outlives gRegistration.
TRSIODialogsImpl& Implementation()
{
    static TRSIODialogsImpl impl;
    return impl;
}

// The gui library registers its dialogs when it loads.
struct TRegistration {
    TRegistration() { RSRegisterIODialogs(); }
    ~TRegistration()
    {
        // Unregisters only its own object; dialogs registered by other code in the meantime stay
        // in place.
        if (RSIODialogs() == &Implementation()) RSSetIODialogs(nullptr);
    }
} gRegistration;

} // namespace

void RSRegisterIODialogs()
{
    RSSetIODialogs(&Implementation());
}
