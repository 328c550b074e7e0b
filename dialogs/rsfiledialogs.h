// The open and save dialogs: Qt's file dialog with a filter list built from
// the format registry and, in the classic style, the preview panel beside
// the file list. The save dialog also edits the saving options of the chosen
// format on an attached I/O object, and undoes them when it is cancelled.
#pragma once

#include "dialogs/rspreviewpanel.h"
#include "io/rsiodialogs.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class TRastrumIO;
class TRastrumView;
class TIOParams;
class TRSFileDialogWidget;

enum TRSCommonDialogView : uint8_t {
    rsdvDefault = 0,
    rsdvList,
    rsdvDetails,
};

// Options of the platform's open and save dialogs (a set of 1 << member).
enum TRSOpenOption : uint8_t {
    ofReadOnly = 0,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofShowHelp,
    ofNoValidate,
    ofAllowMultiSelect,
    ofExtensionDifferent,
    ofPathMustExist,
    ofFileMustExist,
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoLongNames,
    ofOldStyleDialog,
    ofNoDereferenceLinks,
    ofEnableIncludeNotify,
    ofEnableSizing,
    ofDontAddToRecent,
    ofForceShowHidden,
};
using TRSOpenOptions = uint32_t;
constexpr TRSOpenOptions RSOpenBit(TRSOpenOption o)
{
    return TRSOpenOptions(1u) << o;
}

enum TRSSaveDlgOptItem : uint8_t {
    sdShowPreview = 0,
    sdShowAdvanced,
};
using TRSSaveDlgOpt = uint8_t;
constexpr TRSSaveDlgOpt RSSaveDlgBit(TRSSaveDlgOptItem o)
{
    return TRSSaveDlgOpt(1u << o);
}

// Base of both dialogs: what every platform file dialog has.
class TRSCommonDialog : public QObject {
    Q_OBJECT
public:
    explicit TRSCommonDialog(QObject* parent = nullptr) : QObject(parent) { }

    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v) { FCtl3D = v; }
    int32_t HelpContext() const { return FHelpContext; }
    void SetHelpContext(int32_t v) { FHelpContext = v; }
    // The side bar of places.
    bool ShowPlacesBar() const { return FShowPlacesBar; }
    void SetShowPlacesBar(bool v) { FShowPlacesBar = v; }
    TRSCommonDialogView FileView() const { return FFileView; }
    void SetFileView(TRSCommonDialogView v) { FFileView = v; }
    // The dialog with its extra controls (the preview); false: the plain dialog.
    bool ExtendedDialog() const { return FExtendedDialog; }
    void SetExtendedDialog(bool v) { FExtendedDialog = v; }
    // The window the dialog is modal to.
    QWidget* ParentWidget() const { return FParentWidget; }
    void SetParentWidget(QWidget* v) { FParentWidget = v; }

    // Once the dialog shows (inside Execute) and when it closes.
    std::function<void(QObject* sender)> OnShow;
    std::function<void(QObject* sender)> OnClose;

protected:
    bool FCtl3D = false;
    int32_t FHelpContext = 0;
    bool FShowPlacesBar = true;
    TRSCommonDialogView FFileView = rsdvDefault;
    bool FExtendedDialog = true;
    QPointer<QWidget> FParentWidget;
};

class TOpenRastrumDialog : public TRSCommonDialog {
    Q_OBJECT
public:
    explicit TOpenRastrumDialog(QObject* parent = nullptr);
    ~TOpenRastrumDialog() override;

    // ---- the dialog's own properties
    const std::string& DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& v) { FDefaultExt = v; }
    // The chosen file (the first with multi-selection).
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }
    // Every chosen file (multi-selection).
    const QStringList& Files() const { return FFiles; }
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& v) { FFilter = v; }
    int32_t FilterIndex() const { return FFilterIndex; } // 1-based
    void SetFilterIndex(int32_t v) { FFilterIndex = v; }
    int32_t FilterDefault() const { return FFilterDefault; }
    void SetFilterDefault(int32_t v) { FFilterDefault = v; }
    const std::string& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const std::string& v) { FInitialDir = v; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& v) { FTitle = v; }
    TRSOpenOptions Options() const { return FOptions; }
    void SetOptions(TRSOpenOptions v) { FOptions = v; }

    // ---- events relayed from the file dialog
    std::function<void(QObject* sender, bool& canClose)> OnCanClose;
    std::function<void(QObject* sender)> OnFolderChange;
    std::function<void(QObject* sender)> OnSelectionChange;
    std::function<void(QObject* sender)> OnTypeChange;
    std::function<void(QObject* sender)> OnCreateCustomControls;
    std::function<void(QObject* sender)> OnDestroyCustomControls;
    TRSFileDlgPreviewEvent OnPreviewFile;

    // ---- filter and preview
    bool AutoSetFilter() const { return FAutoSetFilter; }
    void SetAutoSetFilter(bool v) { FAutoSetFilter = v; }
    int32_t AutoSetFilterFileType() const { return FAutoSetFilterFileType; }
    void SetAutoSetFilterFileType(int32_t v) { FAutoSetFilterFileType = v; }
    bool AlwaysAnimate() const { return FAlwaysAnimate; }
    void SetAlwaysAnimate(bool v) { FAlwaysAnimate = v; }
    TRSDBorderStyle PreviewBorderStyle() const { return FPreviewBorderStyle; }
    void SetPreviewBorderStyle(TRSDBorderStyle v) { FPreviewBorderStyle = v; }
    bool AutoAdjustDPI() const { return FAutoAdjustDPI; }
    void SetAutoAdjustDPI(bool v) { FAutoAdjustDPI = v; }
    bool FilteredAdjustDPI() const { return FFilteredAdjustDPI; }
    void SetFilteredAdjustDPI(bool v) { FFilteredAdjustDPI = v; }
    bool GetExifThumbnail() const { return FGetExifThumbnail; }
    void SetGetExifThumbnail(bool v) { FGetExifThumbnail = v; }
    TResampleFilter ZoomFilter() const { return FZoomFilter; }
    void SetZoomFilter(TResampleFilter v) { FZoomFilter = v; }
    bool ShowAllFrames() const { return FShowAllFrames; }
    void SetShowAllFrames(bool v) { FShowAllFrames = v; }
    TRSShowFormats ShowFormats() const { return FShowFormats; }
    void SetShowFormats(TRSShowFormats v) { FShowFormats = v; }
    TRSPreviewSize PreviewSize() const { return FPreviewSize; }
    void SetPreviewSize(TRSPreviewSize v) { FPreviewSize = v; }
    // The platform's own dialog, without the preview.
    bool ModernDialog() const { return FModernDialog; }
    void SetModernDialog(bool v) { FModernDialog = v; }
    const std::string& ExtendedFilters() const { return FExtendedFilters; }
    void SetExtendedFilters(const std::string& v) { FExtendedFilters = v; }

    // Runs the dialog; true when the user confirmed. The chosen file, the
    // folder it is in and the chosen filter entry are kept for the next run.
    virtual bool Execute();

    // ---- while Execute runs (null otherwise)
    QFileDialog* Dialog() const;
    TRSPreviewPanel* PreviewPanel() const { return FPanel; }
    // The frame chosen in the preview at the end of the last confirmed run.
    int32_t SelectedFrame() const { return FSelectedFrame; }
    // The entry (1-based) chosen in the running dialog; FilterIndex otherwise.
    int32_t CurrentFilterIndex() const;

protected:
    virtual bool IsSaveDialog() const { return false; }
    // The show-formats value the filter is built with.
    virtual TRSShowFormats EffectiveShowFormats() const { return FShowFormats; }
    // Hooks of the save dialog around the run.
    virtual bool BeforeRun() { return true; }
    virtual void AfterRun(bool /*confirmed*/) { }
    virtual TRSPreviewOptions PanelOptions() const;
    virtual void SetupDialog(QFileDialog& /*dialog*/) { }
    virtual void TypeChanged() { }
    // The typed or selected name, the entry chosen (1-based).
    std::string TypedName() const;
    void SetTypedName(const std::string& name);
    int32_t ComputeFilterIndex() const;

    std::string FDefaultExt, FFileName, FFilter, FInitialDir, FTitle;
    QStringList FFiles;
    int32_t FFilterIndex = 1;
    int32_t FFilterDefault = -1;
    TRSOpenOptions FOptions = RSOpenBit(ofHideReadOnly) | RSOpenBit(ofEnableSizing);
    bool FAutoSetFilter = true;
    int32_t FAutoSetFilterFileType = -1;
    bool FAlwaysAnimate = false;
    TRSDBorderStyle FPreviewBorderStyle = rspsDefault;
    bool FAutoAdjustDPI = false, FFilteredAdjustDPI = false;
    bool FGetExifThumbnail = false;
    TResampleFilter FZoomFilter = rfFastLinear;
    bool FShowAllFrames = true;
    TRSShowFormats FShowFormats = rssfImagesAndVideos;
    TRSPreviewSize FPreviewSize = rsspDefault;
    bool FModernDialog = false;
    std::string FExtendedFilters;
    int32_t FSelectedFrame = 0;

    TRSFileDialogWidget* FDialog = nullptr;
    TRSPreviewPanel* FPanel = nullptr;

private:
    friend class TRSFileDialogWidget;
};

class TSaveRastrumDialog : public TOpenRastrumDialog {
    Q_OBJECT
public:
    explicit TSaveRastrumDialog(QObject* parent = nullptr);

    bool AutoMultiOnly() const { return FAutoMultiOnly; }
    void SetAutoMultiOnly(bool v) { FAutoMultiOnly = v; }
    TRSSaveDlgOpt ExOptions() const { return FExOptions; }
    void SetExOptions(TRSSaveDlgOpt v) { FExOptions = v; }
    // The I/O object whose saving options the dialog edits. A view given
    // instead stands for its I/O object and is forgotten when it goes; an I/O
    // object must outlive its attachment (or be detached first).
    TRastrumIO* AttachedRastrumIO() const;
    void SetAttachedRastrumIO(TRastrumIO* io);
    void SetAttachedRastrumIO(TRastrumView* view);

    // The file type the typed name (or else the chosen entry) stands for.
    int32_t CurrentFileType() const;

protected:
    bool IsSaveDialog() const override { return true; }
    bool BeforeRun() override;
    void AfterRun(bool confirmed) override;
    TRSPreviewOptions PanelOptions() const override;
    void SetupDialog(QFileDialog& dialog) override;
    void TypeChanged() override;

private:
    void UpdateAdvanced();
    void Advanced();

    bool FAutoMultiOnly = true;
    TRSSaveDlgOpt FExOptions = RSSaveDlgBit(sdShowPreview) | RSSaveDlgBit(sdShowAdvanced);
    TRastrumIO* FAttachedIO = nullptr;
    QPointer<TRastrumView> FAttachedView;
    std::unique_ptr<TIOParams> FSavedParams;
    // The typed name before its last change and now: Qt replaces any
    // extension when the type changes, and that is undone for names whose
    // extension is not a format's.
    std::string FTypedBefore, FTypedNow;
};

// Registers the dialogs with the I/O objects (done when the gui library
// loads; programs linking it statically call it once).
void RSRegisterIODialogs();
