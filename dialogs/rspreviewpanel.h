// The preview beside the file list of the open and save dialogs: a
// single-image view for ordinary pictures, thumbnails of every frame for
// multi-frame files, three description lines, the zoom choice, the
// full-size preview and play buttons and the preview switch. Pictures are
// loaded in the background (TRSPreviewLoader); the dialog stays usable.
#pragma once

#include "core/base/rsresamplefilter.h"
#include "dialogs/rspreviewloader.h"
#include "layers/rsguisettings.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class TRastrumView;

enum TRSDBorderStyle : uint8_t {
    rspsDefault = 0,
    rspsCropped,
    rspsCropShadow,
    rspsSoftShadow,
};

enum TRSPreviewSize : uint8_t {
    rsspDefault = 0,
    rsspTall,
    rsspLarge,
};

// OnPreviewFile: (sender, view, parameters-only, file name). When assigned it
// loads the file into the view instead of the built-in loading.
using TRSFileDlgPreviewEvent =
    std::function<void(QObject* sender, TRastrumView& view, bool paramsOnly, const std::string& fileName)>;

// A modal window showing a picture at full size (fitted to the screen).
class TRSFullSizeViewer : public QDialog {
    Q_OBJECT
public:
    TRSFullSizeViewer(const TRSBitmap& picture, QWidget* parent = nullptr);
    TRastrumView* View() const { return FView; }

private:
    TRastrumView* FView = nullptr;
};

struct TRSPreviewOptions {
    bool UsePicture = true; // the picture panel; otherwise only the info lines
    bool ShowPreviewCheck = true;
    bool ShowAdvanced = false;
    bool AlwaysAnimate = false;
    bool ShowAllFrames = true;
    bool GetExifThumbnail = false;
    bool AutoAdjustDPI = false, FilteredAdjustDPI = false;
    TResampleFilter ZoomFilter = rfFastLinear;
    TRSDBorderStyle BorderStyle = rspsDefault;
    TRSPreviewSize Size = rsspDefault;
    TRSFileDlgPreviewEvent OnPreviewFile;
    QObject* Sender = nullptr; // passed to OnPreviewFile
};

class TRSPreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRSPreviewPanel(const TRSPreviewOptions& options, QWidget* parent = nullptr);
    ~TRSPreviewPanel() override;

    // ---- the controls (also found by their object names)
    QComboBox* ZoomCombo() const { return FZoomCombo; }
    QToolButton* PreviewButton() const { return FPreviewButton; }
    QToolButton* PlayButton() const { return FPlayButton; }
    TRastrumView* View() const { return FView; }
    QListWidget* ThumbnailView() const { return FMView; }
    // PicLabel1..3 (index 0..2), or InfoLabel1..2 without the picture panel.
    QLabel* Label(int index) const;
    QLabel* InfoLabel(int index) const;
    QProgressBar* ProgressBar() const { return FProgress; }
    QCheckBox* PreviewCheck() const { return FPreviewCheck; }
    QPushButton* AdvancedButton() const { return FAdvanced; }

    // ---- previewing
    // Shows a file (empty, missing or unreadable: the preview stays empty).
    void PreviewFile(const std::string& fileName);
    void ClearPreview();
    const std::string& FileName() const { return FFile; }
    // Whether the background loading is still at work.
    bool Busy() const;
    int32_t FrameCount() const { return FFrameCount; }
    // The frame chosen among the thumbnails (0 without them).
    int32_t SelectedFrame() const;
    bool Reduced() const { return FReduced; }
    bool ThumbnailMode() const { return FThumbnailMode; }
    // The parameters of the shown file; null while there are none.
    const TIOParams* Params() const { return FParams.get(); }
    // Opens the full-size viewer on the shown picture (loading it at full size first when needed).
    void ShowFullSize();
    // The viewer while it is open.
    TRSFullSizeViewer* Viewer() const { return FViewer; }

    // The zoom in percent (0 = fit) of item index of the zoom list.
    static int ZoomValue(int index);

signals:
    // The preview of a file ended: ok false when it could not be shown.
    void PreviewDone(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPicturePanel(QWidget* panel);
    void SetLabels(const TIOParams* params, int32_t frames, int64_t fileSize);
    void ApplyZoom();
    void ZoomChosen();
    void TogglePlay(bool on);
    void PlayTick();
    void ShowThumbnails(bool on);
    void RequestFullSize(bool thenView);
    void OnInfo(const TRSPreviewInfo& info);
    void OnPicture(const TRSPreviewPicture& picture);
    void OnFullPicture(const TRSPreviewPicture& picture);
    void OnFinished(quint64 id, bool ok);
    // Clears what is shown, keeping the file name.
    void ClearShown();
    void Failed();
    void PreviewChecked(bool on);
    void HookPreview(const std::string& fileName, bool paramsOnly);

    TRSPreviewOptions FOptions;
    QComboBox* FZoomCombo = nullptr;
    QToolButton* FPreviewButton = nullptr;
    QToolButton* FPlayButton = nullptr;
    TRastrumView* FView = nullptr;
    QListWidget* FMView = nullptr;
    QLabel* FPicLabels[3] = {};
    QLabel* FInfoLabels[2] = {};
    QProgressBar* FProgress = nullptr;
    QCheckBox* FPreviewCheck = nullptr;
    QPushButton* FAdvanced = nullptr;
    QTimer* FPlayTimer = nullptr;
    TRSPreviewLoader* FLoader = nullptr;
    TRSPreviewLoader* FFullLoader = nullptr;
    TRSFullSizeViewer* FViewer = nullptr;

    std::string FFile;
    std::shared_ptr<TIOParams> FParams;
    int64_t FFileSize = 0;
    int32_t FFrameCount = 0;
    bool FReduced = false;
    bool FEmpty = true;
    bool FThumbnailMode = false;
    bool FViewAfterFullLoad = false;
    std::shared_ptr<TRSBitmap> FFull; // the full-size picture, once loaded
};
