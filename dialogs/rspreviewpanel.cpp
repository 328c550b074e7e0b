/*
 * Shows a file as a picture or as a list of frame thumbnails, with its description, sizes, zoom
 * and a full-size viewer. PreviewFile starts FLoader, whose signals arrive in the order OnInfo,
 * OnPicture, thumbnails, OnFinished; an OnPreviewFile hook replaces this path with a direct load.
 * A second loader, FFullLoader, fetches unreduced pictures when the zoom or the viewer needs one.
 * FThumbnailMode, FReduced, FEmpty and FFull record what is on show, and the zoom, play and viewer
 * methods decide by them. PreviewDone tells the owner how an attempt ended.
 */
#include "dialogs/rspreviewpanel.h"

#include "core/base/rssettings.h"
#include "core/pixels/rsbitmap.h"
#include "io/rastrumio.h"
#include "dialogs/rsdialogfilter.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "view/rastrumview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace {

// Zoom steps in percent, in the order of the combo's entries, since ZoomValue looks them up by
// index; 0 stands for fitting the view.
constexpr int kZoomValues[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 300, 400};
constexpr int kThumbWidth = 175, kThumbHeight = 189, kThumbBorder = 4;

QSize ViewSize(TRSPreviewSize size)
{
    switch (size) {
    case rsspTall:
        return {233, 317};
    case rsspLarge:
        return {383, 317};
    default:
        return {233, 217};
    }
}

QLabel* NewLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The memory a picture of the parameters' size takes as 24-bit (or 1-bit) rows.
int64_t MemorySize(const TIOParams& p)
{
    // Rows are padded to 4 bytes: 101 pixels at 24 bits are 2424 bits, (2424 + 31) / 32 gives 76
    // units of 4 bytes, so 304 bytes a row. Only a single one-bit sample counts as 1-bit; deeper
    // files are still reckoned at 24. The 64-bit type keeps large pictures from overflowing.
    const int64_t bits = p.BitsPerSample * p.SamplesPerPixel == 1 ? 1 : 24;
    const int64_t w = std::max(p.Width(), 0), h = std::max(p.Height(), 0);
    return (bits * w + 31) / 32 * 4 * h;
}

int64_t FileSizeOf(const std::string& fileName)
{
    // The error_code overload reports a missing or unreadable file without throwing, and such a
    // file counts as 0 bytes.
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(fileName), ec);
    return ec ? 0 : int64_t(size);
}

// The frame delay of an animation in milliseconds (100 when the file gives none).
int FrameDelay(const TIOParams* p)
{
    // Very short delays are replaced too: a stored 1 gives 10 ms and becomes 100, while a stored 2
    // gives 20 ms and is kept.
    const int delay = p ? p->GIF_DelayTime * 10 : 0;
    return delay >= 20 ? delay : 100;
}

} // namespace

// ---------------------------------------------------------------- viewer

TRSFullSizeViewer::TRSFullSizeViewer(const TRSBitmap& picture, QWidget* parent) : QDialog(parent)
{
    setObjectName("FullSizeViewer");
    setWindowTitle("Preview");
    FView = new TRastrumView(this);
    FView->setObjectName("FullSizeView");
    FView->SetCenter(true);
    FView->SetAutoShrink(true);
    FView->SetZoomFilter(RSGlobalSettings().DefaultResampleFilter());
    FView->AssignFrom(picture);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
    QSize size(picture.Width() + 4, picture.Height() + 4);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    // The upper limit of nine tenths of the free screen is applied first and the minimum last, so
    // a 10x10 icon still opens in a window of 200x150.
    resize(size.expandedTo(QSize(200, 150)));
    FView->setFocus();
}

// ---------------------------------------------------------------- panel

TRSPreviewPanel::TRSPreviewPanel(const TRSPreviewOptions& options, QWidget* parent) : QWidget(parent), FOptions(options)
{
    setObjectName("PreviewPanel");
    // There are two loaders because a request stops the one running on the same loader: a
    // full-size load on FFullLoader lets FLoader go on with the thumbnails.
    FLoader = new TRSPreviewLoader(this);
    FFullLoader = new TRSPreviewLoader(this);
    connect(FLoader, &TRSPreviewLoader::InfoReady, this, &TRSPreviewPanel::OnInfo);
    connect(FLoader, &TRSPreviewLoader::PictureReady, this, &TRSPreviewPanel::OnPicture);
    connect(FLoader, &TRSPreviewLoader::Finished, this, &TRSPreviewPanel::OnFinished);
    connect(FLoader, &TRSPreviewLoader::ThumbnailReady, this, [this](quint64, int frame, const QImage& image) {
        // Row and frame number agree because OnInfo adds one item per frame in order; a thumbnail
        // without a row is dropped.
        if (!FMView || frame < 0 || frame >= FMView->count()) return;
        FMView->item(frame)->setIcon(QIcon(QPixmap::fromImage(image)));
    });
    auto progress = [this](quint64, int percent) {
        if (!FProgress) return;
        FProgress->setValue(percent);
        FProgress->setVisible(percent < 100);
    };
    connect(FLoader, &TRSPreviewLoader::Progress, this, progress);
    connect(FFullLoader, &TRSPreviewLoader::Progress, this, progress);
    connect(FFullLoader, &TRSPreviewLoader::PictureReady, this, &TRSPreviewPanel::OnFullPicture);
    connect(FFullLoader, &TRSPreviewLoader::Finished, this, [this](quint64, bool ok) {
        if (FProgress) FProgress->hide();
        if (!ok) FViewAfterFullLoad = false;
        // OnFullPicture may already have given the cursor back before opening the viewer, hence
        // the test.
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    if (FOptions.UsePicture) {
        auto* picture = new QWidget(this);
        picture->setObjectName("PicturePanel");
        BuildPicturePanel(picture);
        layout->addWidget(picture);
    }
    auto* info = new QWidget(this);
    info->setObjectName("InfoPanel");
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    FInfoLabels[0] = NewLabel(info, "InfoLabel1");
    FInfoLabels[1] = NewLabel(info, "InfoLabel2");
    FInfoLabels[0]->setVisible(!FOptions.UsePicture);
    FInfoLabels[1]->setVisible(!FOptions.UsePicture);
    infoLayout->addWidget(FInfoLabels[0]);
    infoLayout->addWidget(FInfoLabels[1]);
    auto* row = new QHBoxLayout;
    // Created even when it stays hidden, since PreviewFile, OnInfo and OnFinished read its checked
    // state.
    FPreviewCheck = new QCheckBox("&Preview", info);
    FPreviewCheck->setObjectName("PreviewCheck");
    FPreviewCheck->setChecked(true);
    FPreviewCheck->setVisible(FOptions.UsePicture && FOptions.ShowPreviewCheck);
    FAdvanced = new QPushButton("&Advanced...", info);
    FAdvanced->setObjectName("AdvancedButton");
    FAdvanced->setAutoDefault(false);
    FAdvanced->setVisible(FOptions.ShowAdvanced);
    FAdvanced->setEnabled(false);
    row->addWidget(FPreviewCheck);
    row->addStretch();
    row->addWidget(FAdvanced);
    infoLayout->addLayout(row);
    layout->addWidget(info);
    layout->addStretch();
    connect(FPreviewCheck, &QCheckBox::toggled, this, &TRSPreviewPanel::PreviewChecked);
}

TRSPreviewPanel::~TRSPreviewPanel()
{
    if (FPlayTimer) FPlayTimer->stop();
}

void TRSPreviewPanel::BuildPicturePanel(QWidget* panel)
{
    // Runs only when UsePicture is set; otherwise these widgets are not created, which is why
    // other methods test their pointers before use. The signals are connected at the very end, so
    // that filling the combo does not count as choosing a zoom.
    const QSize viewSize = ViewSize(FOptions.Size);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    FZoomCombo = new QComboBox(panel);
    FZoomCombo->setObjectName("ZoomCombo");
    FZoomCombo->setToolTip("Zoom");
    for (int z : kZoomValues)
        FZoomCombo->addItem(z == 0 ? QString::fromStdString(RSDialogWord(RSWordFit)) : QString("%1%").arg(z), z);
    FZoomCombo->setCurrentIndex(0);
    FZoomCombo->setEnabled(false);
    FPreviewButton = new QToolButton(panel);
    FPreviewButton->setObjectName("PreviewButton");
    FPreviewButton->setAutoRaise(true);
    FPreviewButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    FPreviewButton->setToolTip("Full-size preview");
    FPreviewButton->setEnabled(false);
    FPlayButton = new QToolButton(panel);
    FPlayButton->setObjectName("PlayButton");
    FPlayButton->setAutoRaise(true);
    FPlayButton->setCheckable(true);
    FPlayButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    FPlayButton->setToolTip("Play");
    FPlayButton->setEnabled(false);
    // Under AlwaysAnimate the button is hidden but remains the switch for playing: OnInfo checks
    // it to start an animation.
    FPlayButton->setVisible(!FOptions.AlwaysAnimate);
    bar->addWidget(FZoomCombo);
    bar->addWidget(FPreviewButton);
    bar->addWidget(FPlayButton);
    bar->addStretch();
    layout->addLayout(bar);

    FView = new TRastrumView(panel);
    FView->setObjectName("RastrumView");
    FView->setFixedSize(viewSize);
    FView->SetCenter(true);
    FView->SetAutoShrink(true);
    FView->SetEnableAlphaChannel(true);
    FView->SetZoomFilter(FOptions.ZoomFilter);
    FView->SetScrollBars(ssBoth);
    TRSGuiSettings& gui = RSGuiSettings();
    switch (FOptions.BorderStyle) {
    case rspsCropped:
        FView->SetBackgroundStyle(rsbsCropped);
        break;
    case rspsCropShadow:
        FView->SetBackgroundStyle(rsbsCropShadow);
        break;
    case rspsSoftShadow:
        FView->SetBackgroundStyle(rsbsSoftShadow);
        break;
    default:
        FView->SetBackgroundStyle(gui.PreviewImageBackgroundStyle());
        break;
    }
    // The style is read back from the view instead of the option, so one that came from the
    // settings decides about the border in the same way.
    const TRSBackgroundStyle style = FView->BackgroundStyle();
    FView->SetBorderStyle(
        style == rsbsCropped || style == rsbsCropShadow || style == rsbsSoftShadow ? bsNone : bsSingle);
    FView->SetBackground(gui.PreviewImageBackgroundColor());
    FView->installEventFilter(this);
    layout->addWidget(FView);

    FMView = new QListWidget(panel);
    FMView->setObjectName("RastrumMView");
    FMView->setViewMode(QListView::IconMode);
    FMView->setIconSize(QSize(kThumbWidth, kThumbHeight));
    FMView->setSpacing(kThumbBorder);
    FMView->setMovement(QListView::Static);
    FMView->setResizeMode(QListView::Adjust);
    FMView->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list has the same fixed size as FView and only one of them is visible, so switching
    // between them does not shift the layout.
    FMView->setFixedSize(viewSize);
    QPalette palette = FMView->palette();
    palette.setColor(QPalette::Base, RSToQColor(gui.PreviewImageBackgroundColor()));
    FMView->setPalette(palette);
    FMView->hide();
    connect(FMView, &QListWidget::itemDoubleClicked, this, [this] { ShowFullSize(); });
    layout->addWidget(FMView);

    FProgress = new QProgressBar(panel);
    FProgress->setObjectName("ProgressBar");
    FProgress->setRange(0, 100);
    FProgress->setFixedWidth(viewSize.width());
    FProgress->setMaximumHeight(19);
    FProgress->hide();
    layout->addWidget(FProgress);
    for (int i = 0; i < 3; ++i) {
        const char* names[] = {"PicLabel1", "PicLabel2", "PicLabel3"};
        FPicLabels[i] = NewLabel(panel, names[i]);
        FPicLabels[i]->setFixedWidth(viewSize.width() - 6);
        layout->addWidget(FPicLabels[i]);
    }

    FPlayTimer = new QTimer(this);
    connect(FPlayTimer, &QTimer::timeout, this, &TRSPreviewPanel::PlayTick);
    connect(FZoomCombo, &QComboBox::currentIndexChanged, this, &TRSPreviewPanel::ZoomChosen);
    connect(FPreviewButton, &QToolButton::clicked, this, &TRSPreviewPanel::ShowFullSize);
    connect(FPlayButton, &QToolButton::toggled, this, &TRSPreviewPanel::TogglePlay);
}

QLabel* TRSPreviewPanel::Label(int index) const
{
    // With the picture panel there are three labels, 0 to 2; without it only the two info labels
    // remain and index 2 gives null.
    if (index < 0 || index > 2) return nullptr;
    if (FOptions.UsePicture) return FPicLabels[index];
    return index < 2 ? FInfoLabels[index] : nullptr;
}

QLabel* TRSPreviewPanel::InfoLabel(int index) const
{
    return index >= 0 && index < 2 ? FInfoLabels[index] : nullptr;
}

int TRSPreviewPanel::ZoomValue(int index)
{
    // An index out of range, such as the -1 of a combo without a selection, means fit.
    return index >= 0 && index < int(std::size(kZoomValues)) ? kZoomValues[index] : 0;
}

bool TRSPreviewPanel::Busy() const
{
    return FLoader->Busy() || FFullLoader->Busy();
}

int32_t TRSPreviewPanel::SelectedFrame() const
{
    if (!FThumbnailMode || !FMView) return 0;
    // A list without a current row reports -1, which becomes frame 0.
    return std::max(FMView->currentRow(), 0);
}

// ---------------------------------------------------------------- previewing

void TRSPreviewPanel::PreviewFile(const std::string& fileName)
{
    // Cancelling comes first, so that no late result of the previous file reaches the labels or
    // the view of the new one. An empty or missing name then takes the failure path, which clears
    // the panel and emits PreviewDone(false).
    FLoader->Cancel();
    FFullLoader->Cancel();
    FViewAfterFullLoad = false;
    FFile = fileName;
    if (fileName.empty() || !RSFileExists(fileName)) return Failed();
    FFull.reset();
    const bool loadImage = FOptions.UsePicture && FPreviewCheck->isChecked();
    if (FOptions.OnPreviewFile) {
        HookPreview(fileName, !loadImage);
        return;
    }
    if (loadImage) {
        // Called directly as well, because setChecked sends no signal when the button is already
        // up; the call also puts the thumbnail sizes back.
        TogglePlay(false);
        if (FPlayButton) FPlayButton->setChecked(false);
        if (FView) {
            FView->AssignFrom(TRSBitmap());
            FView->SetZoom(100);
        }
        if (FMView) FMView->clear();
    }
    TRSPreviewRequest request;
    request.FileName = fileName;
    request.LoadImage = loadImage;
    if (FView) {
        // At least 1, because the loader takes a width or height of 0 as no box at all and would
        // load the picture unreduced.
        request.Width = std::max(FView->ClientWidth(), 1);
        request.Height = std::max(FView->ClientHeight(), 1);
    }
    request.GetExifThumbnail = FOptions.GetExifThumbnail;
    request.AutoAdjustDPI = FOptions.AutoAdjustDPI;
    request.FilteredAdjustDPI = FOptions.FilteredAdjustDPI;
    request.Thumbnails = FOptions.ShowAllFrames;
    request.ThumbWidth = kThumbWidth;
    request.ThumbHeight = kThumbHeight;
    FLoader->Request(request);
}

void TRSPreviewPanel::HookPreview(const std::string& fileName, bool paramsOnly)
{
    // The application loads the file into the view itself.
    bool ok = false;
    try {
        if (FView) {
            ShowThumbnails(false);
            FOptions.OnPreviewFile(FOptions.Sender, *FView, paramsOnly, fileName);
            // The hook has finished by now, so its results are read straight from the view, and
            // PreviewDone is emitted before PreviewFile returns. An exception from the hook ends
            // in Failed.
            const TIOParams& p = FView->IO().Params();
            FParams = std::make_shared<TIOParams>(p);
            FFrameCount = 1;
            FFileSize = FileSizeOf(fileName);
            SetLabels(FParams.get(), 1, FFileSize);
            FEmpty = !FView->Bitmap() || FView->Bitmap()->IsEmpty();
            FReduced = false;
            // With this copy at hand and FReduced false, zooming and the full-size viewer work
            // without asking the loader for the file again.
            if (!FEmpty) FFull = std::make_shared<TRSBitmap>(*FView->Bitmap());
            ok = true;
            if (FZoomCombo) FZoomCombo->setEnabled(!FEmpty);
            if (FPreviewButton) FPreviewButton->setEnabled(!FEmpty);
            ApplyZoom();
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) return Failed();
    emit PreviewDone(true);
}

void TRSPreviewPanel::ClearPreview()
{
    FFile.clear();
    ClearShown();
}

void TRSPreviewPanel::ClearShown()
{
    // Empties what is on show but keeps FFile, so that ticking the preview box again can load the
    // same file; ClearPreview forgets the name too.
    FLoader->Cancel();
    FFullLoader->Cancel();
    FParams.reset();
    FFull.reset();
    FFrameCount = 0;
    FReduced = false;
    FEmpty = true;
    SetLabels(nullptr, 0, 0);
    TogglePlay(false);
    if (FPlayButton) {
        FPlayButton->setChecked(false);
        FPlayButton->setEnabled(false);
    }
    if (FView) {
        FView->AssignFrom(TRSBitmap());
        FView->SetZoom(100);
    }
    if (FMView) FMView->clear();
    ShowThumbnails(false);
    // Has to follow TogglePlay(false), which can enable this button as long as a file name is set.
    if (FPreviewButton) FPreviewButton->setEnabled(false);
    if (FZoomCombo) FZoomCombo->setEnabled(false);
    if (FProgress) FProgress->hide();
}

void TRSPreviewPanel::Failed()
{
    ClearShown();
    emit PreviewDone(false);
}

void TRSPreviewPanel::SetLabels(const TIOParams* params, int32_t frames, int64_t fileSize)
{
    std::string line[3];
    if (params) {
        line[0] = params->FormatDescription();
        line[1] = params->SizeAndColorsDescription();
        // The frame count is added from two frames up; a single-frame file shows only size and
        // colours.
        if (frames > 1) line[1] += ", " + std::to_string(frames) + " " + RSDialogWord(RSWordFrames);
        line[2] = RSByteSizeText(fileSize) + " (" + RSDialogWord(RSWordFile) + "), " +
            RSByteSizeText(MemorySize(*params)) + " (" + RSDialogWord(RSWordMem) + ")";
    }
    for (int i = 0; i < 3; ++i)
        if (FPicLabels[i]) FPicLabels[i]->setText(QString::fromStdString(line[i]));
    if (!FOptions.UsePicture) {
        // There are only two info labels, so they take the format and the byte sizes, and the line
        // with dimensions and colours is left out.
        FInfoLabels[0]->setText(QString::fromStdString(line[0]));
        FInfoLabels[1]->setText(QString::fromStdString(line[2]));
    }
}

void TRSPreviewPanel::OnInfo(const TRSPreviewInfo& info)
{
    FParams = info.Params;
    FFrameCount = info.FrameCount;
    FFileSize = info.FileSize;
    SetLabels(FParams.get(), FFrameCount, FFileSize);
    // When no picture is wanted the labels are all there is to update; the list and buttons used
    // below belong to the picture panel.
    if (!FOptions.UsePicture || !FPreviewCheck->isChecked()) return;
    const std::string ext = RSExtractFileExt(info.FileName);
    const bool video = info.FileType == ioAVI ||
        (ext.size() > 1 && ExtensionInList(ext, "*." + RSGlobalSettings().VideoFileExtensions()));
    // With ShowAllFrames on, a one-page TIFF stays in the single view, whereas a DCX file or a
    // video goes to the list even with one frame.
    const bool thumbnails =
        FOptions.ShowAllFrames && (info.FrameCount > 1 || info.FileType == ioDCX || (video && info.FrameCount > 0));
    ShowThumbnails(thumbnails);
    if (thumbnails) {
        // The loader reports its info before the thumbnails, so the rows exist when the icons
        // arrive. PreviewFile has emptied the list, which makes row i frame i, captioned i + 1. A
        // cell measures 175 + 8 = 183 by 189 + 8 + 16 = 213.
        for (int32_t i = 0; i < info.FrameCount; ++i) {
            auto* item = new QListWidgetItem(QString::number(i + 1), FMView);
            item->setSizeHint(QSize(kThumbWidth + 2 * kThumbBorder, kThumbHeight + 2 * kThumbBorder + 16));
        }
        FMView->setCurrentRow(0);
        FPlayButton->setEnabled(true);
        FPreviewButton->setEnabled(true);
        const bool animated = ext == ".gif" || ext == ".avi";
        // Checking the button calls TogglePlay through its signal, so thumbnail mode must be on
        // and the list filled by then.
        if (FOptions.AlwaysAnimate && animated) FPlayButton->setChecked(true);
    }
}

void TRSPreviewPanel::ShowThumbnails(bool on)
{
    FThumbnailMode = on;
    if (!FView || !FMView) return;
    FView->setVisible(!on);
    FMView->setVisible(on);
    // Zoom applies only to the single view and playing only to the list, so the two controls
    // change places with the mode.
    FZoomCombo->setEnabled(!on && !FEmpty);
    FPlayButton->setEnabled(on);
}

void TRSPreviewPanel::OnPicture(const TRSPreviewPicture& picture)
{
    FEmpty = false;
    FReduced = picture.Reduced;
    // A reduced picture is shown but not kept in FFull, which is how ShowFullSize knows that it
    // must load the file again. The bitmap is shared with the loader's result, not copied.
    if (!FReduced) FFull = picture.Bitmap;
    if (!FThumbnailMode && FView) {
        FView->AssignFrom(*picture.Bitmap);
        FZoomCombo->setEnabled(true);
        FPreviewButton->setEnabled(true);
        FPlayButton->setEnabled(false);
        ApplyZoom();
    }
}

void TRSPreviewPanel::OnFinished(quint64, bool ok)
{
    if (FProgress) FProgress->hide();
    // Parameters read but no picture counts as failed too.
    if (!ok || (FEmpty && FOptions.UsePicture && FPreviewCheck->isChecked())) return Failed();
    emit PreviewDone(true);
}

void TRSPreviewPanel::PreviewChecked(bool on)
{
    if (on) {
        // FFile outlives ClearShown, so the last file comes back; if none was chosen, PreviewFile
        // reports a failure.
        PreviewFile(FFile);
        return;
    }
    ClearShown();
}

// ---------------------------------------------------------------- zoom, full size

void TRSPreviewPanel::ApplyZoom()
{
    if (!FView || !FZoomCombo) return;
    const int z = ZoomValue(FZoomCombo->currentIndex());
    // Auto-shrink is set in both branches, because the previous choice may have left it the other
    // way round.
    if (z == 0) {
        FView->SetAutoShrink(true);
        FView->Fit();
    } else {
        FView->SetAutoShrink(false);
        FView->SetZoom(z);
    }
}

void TRSPreviewPanel::ZoomChosen()
{
    const int z = ZoomValue(FZoomCombo->currentIndex());
    // A reduced picture is reloaded at full size before it is magnified.
    if (z > 9 && FReduced && !FEmpty && !FThumbnailMode) {
        // The chosen step need not be passed on, since OnFullPicture calls ApplyZoom, which reads
        // the combo again. Fit, being 0, fails the z > 9 test and makes do with the reduced
        // picture.
        RequestFullSize(false);
        return;
    }
    ApplyZoom();
}

void TRSPreviewPanel::RequestFullSize(bool thenView)
{
    // The request keeps its default of no thumbnails, so just the selected frame is loaded, and
    // FullSize overrides the box.
    FViewAfterFullLoad = thenView;
    TRSPreviewRequest request;
    request.FileName = FFile;
    request.FullSize = true;
    request.Frame = SelectedFrame();
    request.AutoAdjustDPI = FOptions.AutoAdjustDPI;
    request.FilteredAdjustDPI = FOptions.FilteredAdjustDPI;
    // Override cursors stack, and the end of a load restores only one, so a second request during
    // a running one must not push another.
    if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
    FFullLoader->Request(request);
}

void TRSPreviewPanel::OnFullPicture(const TRSPreviewPicture& picture)
{
    // In thumbnail mode the picture is a single frame fetched for the viewer, so the hidden view
    // and FFull stay as they are.
    if (!FThumbnailMode) {
        FFull = picture.Bitmap;
        FReduced = false;
        FEmpty = false;
        if (FView) {
            FView->AssignFrom(*picture.Bitmap);
            ApplyZoom();
        }
    }
    if (FViewAfterFullLoad) {
        // The flag is cleared and the cursor restored before exec, because exec runs its own event
        // loop and the loader's Finished signal is delivered while the viewer is still open.
        FViewAfterFullLoad = false;
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        TRSFullSizeViewer viewer(*picture.Bitmap, window());
        FViewer = &viewer;
        viewer.exec();
        // The viewer lives on the stack, so the pointer must not outlast this block.
        FViewer = nullptr;
    }
}

void TRSPreviewPanel::ShowFullSize()
{
    if (FFile.empty()) return;
    if (FPlayButton && FPlayButton->isChecked()) return;
    // An unreduced picture in memory opens at once. A reduced one, or a frame from the list, is
    // loaded first and OnFullPicture then opens the viewer.
    if (!FThumbnailMode && FFull && !FReduced) {
        TRSFullSizeViewer viewer(*FFull, window());
        FViewer = &viewer;
        viewer.exec();
        FViewer = nullptr;
        return;
    }
    RequestFullSize(true);
}

// ---------------------------------------------------------------- playing

void TRSPreviewPanel::TogglePlay(bool on)
{
    if (!FPlayTimer) return;
    // Playing needs at least two thumbnails. Any other call, even with on set, takes the second
    // branch, which stops the timer and restores the thumbnail cells.
    if (on && FThumbnailMode && FMView->count() > 1) {
        // The frames take the whole view while playing.
        const int w = FMView->width() - 2 * kThumbBorder - 8, h = FMView->height() - 2 * kThumbBorder - 24;
        // In a list of 233x217, w is 233 - 8 - 8 = 217 and h is 217 - 8 - 24 = 185; neither may
        // fall below 16.
        FMView->setIconSize(QSize(std::max(w, 16), std::max(h, 16)));
        // An invalid size hint makes the list derive the cell from the enlarged icon instead of
        // the fixed thumbnail cell.
        for (int i = 0; i < FMView->count(); ++i) FMView->item(i)->setSizeHint(QSize());
        FPreviewButton->setEnabled(false);
        // One delay, taken from the file's parameters, is used for all frames.
        FPlayTimer->start(FrameDelay(FParams.get()));
    } else {
        FPlayTimer->stop();
        if (FMView) {
            FMView->setIconSize(QSize(kThumbWidth, kThumbHeight));
            for (int i = 0; i < FMView->count(); ++i)
                FMView->item(i)->setSizeHint(
                    QSize(kThumbWidth + 2 * kThumbBorder, kThumbHeight + 2 * kThumbBorder + 16));
        }
        // In thumbnail mode a file name is enough, because the viewer loads the selected frame
        // itself; the single view must hold a picture.
        if (FPreviewButton) FPreviewButton->setEnabled(!FFile.empty() && (FThumbnailMode || !FEmpty));
    }
}

void TRSPreviewPanel::PlayTick()
{
    if (!FMView || FMView->count() < 2) return;
    // Wraps round at the end: with 5 frames, row 4 is followed by (4 + 1) % 5 = 0. A missing
    // current row, -1, also leads to 0.
    FMView->setCurrentRow((FMView->currentRow() + 1) % FMView->count());
}

bool TRSPreviewPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FView && event->type() == QEvent::MouseButtonDblClick) {
        // Returning true keeps the double-click from reaching the view; the list uses its own
        // itemDoubleClicked signal for the same action.
        ShowFullSize();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
