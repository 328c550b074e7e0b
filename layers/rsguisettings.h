// Settings of the Qt side: everything that only means something with a
// screen (metrics, system colours, the grid pen, hint style, preview
// background, toolbars and popup menus, dialog state) and the translation of
// Qt keys into the library's short-cut codes.
//
// Like the core settings (core/rssettings.h) there is one owning instance,
// created by RSGuiSettings() on first use; instances an application creates
// are proxies that forward to it. The screen metrics are read from the
// primary screen when the owner is created; without a screen they take the
// values of a plain 96-dpi desktop.
#pragma once

#include "core/base/rssettings.h"
#include "layers/rscanvas.h" // TRSPen
#include "layers/rslayers.h" // TRSShape

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;

// ---------------------------------------------------------------- colours

// System colours as TColor values: 0xFF000000 plus the platform colour index.
// RSToQColor resolves them through the application palette.
constexpr TColor RSSystemColorBase = TColor(0xFF000000u);
constexpr TColor clActiveCaption = TColor(0xFF000002u);
constexpr TColor clMenu = TColor(0xFF000004u);
constexpr TColor clWindow = TColor(0xFF000005u);
constexpr TColor clWindowFrame = TColor(0xFF000006u);
constexpr TColor clMenuText = TColor(0xFF000007u);
constexpr TColor clWindowText = TColor(0xFF000008u);
constexpr TColor clHighlight = TColor(0xFF00000Du);
constexpr TColor clHighlightText = TColor(0xFF00000Eu);
constexpr TColor clBtnFace = TColor(0xFF00000Fu);
constexpr TColor clBtnShadow = TColor(0xFF000010u);
constexpr TColor clGrayText = TColor(0xFF000011u);
constexpr TColor clBtnText = TColor(0xFF000012u);
constexpr TColor clBtnHighlight = TColor(0xFF000014u);
constexpr TColor cl3DDkShadow = TColor(0xFF000015u);
constexpr TColor cl3DLight = TColor(0xFF000016u);
constexpr TColor clInfoText = TColor(0xFF000017u);
constexpr TColor clInfoBk = TColor(0xFF000018u);

constexpr bool RSIsSystemColor(TColor c)
{
    return (uint32_t(c) & 0xFF000000u) == 0xFF000000u;
}
// A TColor as a QColor: system colours through the palette, clNone as a
// transparent colour, anything else as red, green, blue.
QColor RSToQColor(TColor color);
// The plain red-green-blue value of a colour (system colours resolved).
TColor RSColorToRGB(TColor color);

// ---------------------------------------------------------------- types

// Background styles of views and previews, in this order.
enum TRSBackgroundStyle : uint8_t {
    rsbsSolid = 0,
    rsbsHorizontal,
    rsbsVertical,
    rsbsFDiagonal,
    rsbsBDiagonal,
    rsbsCross,
    rsbsDiagCross,
    rsbsChessboard,
    rsbsDiagonals,
    rsbsCropped,
    rsbsCropShadow,
    rsbsGradient,
    rsbsSoftShadow,
    rsbsPhotoLike,
    rsbsBlurredImage,
};

struct TRSHintStyle {
    TColor BorderColor = cl3DDkShadow;
    TColor FillColor = clWhite;
    int32_t Transparency = 128; // 0 to 255
    bool operator==(const TRSHintStyle&) const = default;
};

// Formats a copy puts on the clipboard (bit mask of 1 << member).
enum TRSClipboardFormat : uint8_t {
    rscfRastrumRaw = 0, // "RASTRUM RAW FORMAT"
    rscfImage = 1, // the platform's image format
};
using TRSClipboardFormats = uint32_t;

// Remembered position of a dialog; -1 means not yet placed.
struct TRSDialogGeometry {
    int32_t Left = -1, Top = -1, Width = -1, Height = -1;
    int32_t Splitter = 0;
    bool operator==(const TRSDialogGeometry&) const = default;
};

// Parameters of one toolbar. Toolbars are not part of this library; the
// objects exist so that their settings have a home.
struct TRSToolbarParams {
    bool operator==(const TRSToolbarParams&) const = default;
};
enum TRSToolbarKind : uint8_t {
    rstbImageViewing = 0,
    rstbImageEditing,
    rstbImageSelection,
    rstbLayerEditing,
    rstbLayerSelection,
    rstbPdfViewing,
    rstbPdfEditing,
    rstbRichEditor,
};
constexpr int RSToolbarCount = 8;

// Popup menus whose button sets are settings; the members of a set belong to
// the menus' own code (bit mask).
enum TRSPopupMenuKind : uint8_t {
    rspmImageViewing = 0,
    rspmImageEditing,
    rspmImageSelection,
    rspmLayerEditing,
    rspmLayerSelection,
    rspmPdfViewing,
    rspmPdfEditing,
    rspmMViewDefault,
    rspmMViewSelection,
    rspmFolderMViewDefault,
    rspmFolderMViewSelection,
    rspmLayerMViewDefault,
    rspmLayerMViewSelection,
    rspmRichEditor,
    rspmTextEditor,
};
constexpr int RSPopupMenuCount = 15;
using TRSPopupMenuButtons = uint64_t;

// Screen values read when the owner is created.
struct TRSScreenMetrics {
    int32_t ScreenBitDepth = 24;
    int32_t LogPixelsX = 96, LogPixelsY = 96; // logical dpi
    int32_t EdgeWidth = 2, EdgeHeight = 2;
    int32_t BorderWidth = 1, BorderHeight = 1;
    int32_t VScrollWidth = 16, HScrollHeight = 16;
    bool RemoteSession = false;
};
// The metrics of the primary screen and the application style (the defaults
// above when there is no gui application or screen).
TRSScreenMetrics RSReadScreenMetrics();

// ---------------------------------------------------------------- keys

// The platform virtual-key code of a Qt key (0 when it has none). Keypad
// digits and operators map to the numeric-pad codes when keypad is true.
uint8_t RSVirtualKeyFromQtKey(int key, bool keypad = false);
// The 16-bit short-cut code of a key with modifiers: the virtual-key code
// plus 0x2000 for Shift, 0x4000 for Ctrl and 0x8000 for Alt. 0 for keys
// without a virtual-key code.
uint16_t RSShortcutCode(int key, Qt::KeyboardModifiers modifiers);
uint16_t RSShortcutCode(const QKeyEvent& event);
// Whether a key event matches entry index of the global Shortcuts table.
bool RSMatchesShortcut(const QKeyEvent& event, int index);

// ---------------------------------------------------------------- settings

struct TRSGuiSettingsData;

class TRSGuiSettings {
public:
    TRSGuiSettings(); // a proxy of the owner
    ~TRSGuiSettings();
    TRSGuiSettings(const TRSGuiSettings&) = delete;
    TRSGuiSettings& operator=(const TRSGuiSettings&) = delete;
    bool IsOwner() const { return fData != nullptr; }

    // ---- published properties
    TRSBackgroundStyle PreviewImageBackgroundStyle() const;
    void SetPreviewImageBackgroundStyle(TRSBackgroundStyle value);
    TColor PreviewImageBackgroundColor() const;
    void SetPreviewImageBackgroundColor(TColor value);
    // Mode pmNot, style psSolid, width 1.
    TRSPen GridPen() const;
    void SetGridPen(const TRSPen& value);
    // Shape of new shape layers.
    TRSShape DefaultLayerShape() const;
    void SetDefaultLayerShape(TRSShape value);
    // Shape drawn by the shape transitions.
    TRSShape TransitionsDrawShape() const;
    void SetTransitionsDrawShape(TRSShape value);
    int32_t GridMajorStep() const;
    void SetGridMajorStep(int32_t value);
    int32_t GuidelineCount() const;
    void SetGuidelineCount(int32_t value);
    int32_t CustomHintTimeout() const;
    void SetCustomHintTimeout(int32_t value);
    TRSHintStyle HintStyle() const;
    void SetHintStyle(const TRSHintStyle& value); // Transparency 0 to 255
    TRSClipboardFormats ClipboardCopyFormats() const;
    void SetClipboardCopyFormats(TRSClipboardFormats value);
    TRSToolbarParams Toolbar(TRSToolbarKind kind) const;
    void SetToolbar(TRSToolbarKind kind, const TRSToolbarParams& value);
    TRSPopupMenuButtons PopupMenu(TRSPopupMenuKind kind) const;
    void SetPopupMenu(TRSPopupMenuKind kind, TRSPopupMenuButtons value);
    // The same under the published names.
#define RS_GUI_TOOLBAR(Name, Kind)                                                                                     \
    TRSToolbarParams Name##Toolbar() const                                                                             \
    {                                                                                                                  \
        return Toolbar(Kind);                                                                                          \
    }                                                                                                                  \
    void Set##Name##Toolbar(const TRSToolbarParams& value)                                                             \
    {                                                                                                                  \
        SetToolbar(Kind, value);                                                                                       \
    }
#define RS_GUI_POPUPMENU(Name, Kind)                                                                                   \
    TRSPopupMenuButtons Name##PopupMenu() const                                                                        \
    {                                                                                                                  \
        return PopupMenu(Kind);                                                                                        \
    }                                                                                                                  \
    void Set##Name##PopupMenu(TRSPopupMenuButtons value)                                                               \
    {                                                                                                                  \
        SetPopupMenu(Kind, value);                                                                                     \
    }
    RS_GUI_TOOLBAR(ImageViewing, rstbImageViewing)
    RS_GUI_TOOLBAR(ImageEditing, rstbImageEditing)
    RS_GUI_TOOLBAR(ImageSelection, rstbImageSelection)
    RS_GUI_TOOLBAR(LayerEditing, rstbLayerEditing)
    RS_GUI_TOOLBAR(LayerSelection, rstbLayerSelection)
    RS_GUI_TOOLBAR(PdfViewing, rstbPdfViewing)
    RS_GUI_TOOLBAR(PdfEditing, rstbPdfEditing)
    RS_GUI_TOOLBAR(RichEditor, rstbRichEditor)
    RS_GUI_POPUPMENU(ImageViewing, rspmImageViewing)
    RS_GUI_POPUPMENU(ImageEditing, rspmImageEditing)
    RS_GUI_POPUPMENU(ImageSelection, rspmImageSelection)
    RS_GUI_POPUPMENU(LayerEditing, rspmLayerEditing)
    RS_GUI_POPUPMENU(LayerSelection, rspmLayerSelection)
    RS_GUI_POPUPMENU(PdfViewing, rspmPdfViewing)
    RS_GUI_POPUPMENU(PdfEditing, rspmPdfEditing)
    RS_GUI_POPUPMENU(MViewDefault, rspmMViewDefault)
    RS_GUI_POPUPMENU(MViewSelection, rspmMViewSelection)
    RS_GUI_POPUPMENU(FolderMViewDefault, rspmFolderMViewDefault)
    RS_GUI_POPUPMENU(FolderMViewSelection, rspmFolderMViewSelection)
    RS_GUI_POPUPMENU(LayerMViewDefault, rspmLayerMViewDefault)
    RS_GUI_POPUPMENU(LayerMViewSelection, rspmLayerMViewSelection)
    RS_GUI_POPUPMENU(RichEditor, rspmRichEditor)
    RS_GUI_POPUPMENU(TextEditor, rspmTextEditor)
#undef RS_GUI_TOOLBAR
#undef RS_GUI_POPUPMENU

    // ---- public settings
    // Zoom (percent) from which the automatic grid shows the pixel grid.
    int32_t GridThreshold() const;
    void SetGridThreshold(int32_t value);
    TColor GridColor() const;
    void SetGridColor(TColor value);
    // Colours of the colour-picker buttons as "ColorA=D670DA" lines; the
    // built-in list when none were set.
    QString CustomColors() const;
    void SetCustomColors(const QString& value);
    // When false (or when the screen is scaled), dialogs drop the glyphs of
    // their OK, Cancel and Preview buttons.
    bool DialogGlyphs() const;
    void SetDialogGlyphs(bool value);
    TRSDialogGeometry LayerPropertiesDialogGeometry() const;
    void SetLayerPropertiesDialogGeometry(const TRSDialogGeometry& value);
    TRSDialogGeometry PreviewDialogGeometry() const;
    void SetPreviewDialogGeometry(const TRSDialogGeometry& value);
    // Read-only screen metrics.
    TRSScreenMetrics ScreenMetrics() const;
    int32_t ScreenBitDepth() const
    {
        return ScreenMetrics().ScreenBitDepth;
    }

    // ---- events, stored per instance (toolbars and popup menus).
    std::function<void(TRSGuiSettings* sender, TRSToolbarKind toolbar, int32_t button, bool& add)> OnAddToolbarButton;
    std::function<void(TRSGuiSettings* sender, TRSToolbarKind toolbar, int32_t button, int32_t& imageIndex)>
        OnAddToolbarButtonImage;
    std::function<void(TRSGuiSettings* sender, TRSToolbarKind toolbar)> OnAddCustomToolbarButton;
    std::function<void(TRSGuiSettings* sender, TRSPopupMenuKind menu, int32_t item, bool& add)> OnAddPopupMenuItem;
    std::function<void(TRSGuiSettings* sender, TRSPopupMenuKind menu)> OnAddCustomPopupMenuItem;
    std::function<void(TRSGuiSettings* sender, int32_t button, bool& handled)> OnToolbarButtonExecute;
    std::function<void(TRSGuiSettings* sender, int32_t button, bool& enabled)> OnToolbarButtonUpdate;

private:
    friend TRSGuiSettings& RSGuiSettings();
    friend void RSFinalizeGuiSettings();
    struct OwnerTag { };
    explicit TRSGuiSettings(OwnerTag);
    TRSGuiSettingsData& D() const;

    std::unique_ptr<TRSGuiSettingsData> fData;
};

// The owning instance, created on first use.
TRSGuiSettings& RSGuiSettings();
// Frees the owner; the next use creates a fresh one.
void RSFinalizeGuiSettings();
