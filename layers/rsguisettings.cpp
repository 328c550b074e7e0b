#include "layers/rsguisettings.h"

#include "core/base/rsinit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <atomic>
#include <mutex>

// ---------------------------------------------------------------- colours

QColor RSToQColor(TColor color)
{
    if (color == clNone) return QColor(0, 0, 0, 0);
    if (!RSIsSystemColor(color)) return QColor(RSColorRed(color), RSColorGreen(color), RSColorBlue(color));
    QPalette pal =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
    switch (uint32_t(color) & 0xFFu) {
    case 2:
    case 13:
        return pal.color(QPalette::Active, QPalette::Highlight);
    case 4:
    case 5:
        return pal.color(QPalette::Base);
    case 6:
        return pal.color(QPalette::Shadow);
    case 7:
    case 8:
        return pal.color(QPalette::Text);
    case 14:
        return pal.color(QPalette::HighlightedText);
    case 15:
        return pal.color(QPalette::Button);
    case 16:
        return pal.color(QPalette::Dark);
    case 17:
        return pal.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return pal.color(QPalette::ButtonText);
    case 20:
        return pal.color(QPalette::Light);
    case 21:
        return pal.color(QPalette::Shadow);
    case 22:
        return pal.color(QPalette::Midlight);
    case 23:
        return pal.color(QPalette::ToolTipText);
    case 24:
        return pal.color(QPalette::ToolTipBase);
    default:
        return pal.color(QPalette::Window);
    }
}

TColor RSColorToRGB(TColor color)
{
    if (!RSIsSystemColor(color)) return color;
    QColor c = RSToQColor(color);
    return RSRGBToColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

TRSScreenMetrics RSReadScreenMetrics()
{
    TRSScreenMetrics m;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return m;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        m.ScreenBitDepth = screen->depth();
        m.LogPixelsX = qRound(screen->logicalDotsPerInchX());
        m.LogPixelsY = qRound(screen->logicalDotsPerInchY());
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyle* style = QApplication::style();
        int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
        int scroll = style->pixelMetric(QStyle::PM_ScrollBarExtent);
        if (frame > 0) m.EdgeWidth = m.EdgeHeight = frame;
        if (scroll > 0) m.VScrollWidth = m.HScrollHeight = scroll;
    }
    return m;
}

// ---------------------------------------------------------------- keys

uint8_t RSVirtualKeyFromQtKey(int key, bool keypad)
{
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint8_t(0x60 + (key - Qt::Key_0));
        switch (key) {
        case Qt::Key_Asterisk:
            return 0x6A;
        case Qt::Key_Plus:
            return 0x6B;
        case Qt::Key_Minus:
            return 0x6D;
        case Qt::Key_Period:
            return 0x6E;
        case Qt::Key_Slash:
            return 0x6F;
        default:
            break;
        }
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint8_t(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint8_t(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint8_t(0x70 + (key - Qt::Key_F1));
    switch (key) {
    // Shifted symbols arrive as their own keys; they share the unshifted
    // key's code (US layout).
    case Qt::Key_Exclam:
        return '1';
    case Qt::Key_At:
        return '2';
    case Qt::Key_NumberSign:
        return '3';
    case Qt::Key_Dollar:
        return '4';
    case Qt::Key_Percent:
        return '5';
    case Qt::Key_AsciiCircum:
        return '6';
    case Qt::Key_Ampersand:
        return '7';
    case Qt::Key_Asterisk:
        return '8';
    case Qt::Key_ParenLeft:
        return '9';
    case Qt::Key_ParenRight:
        return '0';
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0x09;
    case Qt::Key_Clear:
        return 0x0C;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Shift:
        return 0x10;
    case Qt::Key_Control:
        return 0x11;
    case Qt::Key_Alt:
        return 0x12;
    case Qt::Key_Pause:
        return 0x13;
    case Qt::Key_CapsLock:
        return 0x14;
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_PageUp:
        return 0x21;
    case Qt::Key_PageDown:
        return 0x22;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_Home:
        return 0x24;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    case Qt::Key_Print:
        return 0x2C;
    case Qt::Key_Insert:
        return 0x2D;
    case Qt::Key_Delete:
        return 0x2E;
    case Qt::Key_Help:
        return 0x2F;
    case Qt::Key_Menu:
        return 0x5D;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return 0xBA;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return 0xDE;
    default:
        return 0;
    }
}

uint16_t RSShortcutCode(int key, Qt::KeyboardModifiers modifiers)
{
    uint8_t vk = RSVirtualKeyFromQtKey(key, modifiers.testFlag(Qt::KeypadModifier));
    if (vk == 0) return 0;
    uint16_t code = vk;
    if (modifiers.testFlag(Qt::ShiftModifier)) code |= RSShortcutShift;
    if (modifiers.testFlag(Qt::ControlModifier)) code |= RSShortcutCtrl;
    if (modifiers.testFlag(Qt::AltModifier)) code |= RSShortcutAlt;
    return code;
}

uint16_t RSShortcutCode(const QKeyEvent& event)
{
    return RSShortcutCode(event.key(), event.modifiers());
}

bool RSMatchesShortcut(const QKeyEvent& event, int index)
{
    uint16_t code = RSShortcutCode(event);
    return code != 0 && code == RSGlobalSettings().Shortcuts(index);
}

// ---------------------------------------------------------------- data

namespace {
TRSPen DefaultGridPen()
{
    TRSPen pen;
    pen.SetMode(pmNot);
    pen.SetStyle(psSolid);
    pen.SetWidth(1);
    return pen;
}
} // namespace

struct TRSGuiSettingsData {
    std::atomic<TRSBackgroundStyle> PreviewImageBackgroundStyle{rsbsSolid};
    std::atomic<TColor> PreviewImageBackgroundColor{clBtnFace};
    std::atomic<TRSShape> DefaultLayerShape{rssEllipse};
    std::atomic<TRSShape> TransitionsDrawShape{rssStar6};
    std::atomic<int32_t> GridMajorStep{0};
    std::atomic<int32_t> GuidelineCount{5};
    std::atomic<int32_t> CustomHintTimeout{10000};
    std::atomic<TRSClipboardFormats> ClipboardCopyFormats{1u << rscfRastrumRaw};
    std::atomic<TRSPopupMenuButtons> PopupMenus[RSPopupMenuCount] = {};
    std::atomic<int32_t> GridThreshold{400};
    std::atomic<TColor> GridColor{10526880};
    std::atomic<bool> DialogGlyphs{false};

    mutable std::mutex Lock;
    TRSPen GridPen = DefaultGridPen();
    TRSHintStyle HintStyle;
    TRSToolbarParams Toolbars[RSToolbarCount];
    QString CustomColors;
    TRSDialogGeometry LayerPropertiesDialogGeometry;
    TRSDialogGeometry PreviewDialogGeometry;
    TRSScreenMetrics Metrics = RSReadScreenMetrics();
};

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

std::mutex gGuiOwnerLock;
std::atomic<TRSGuiSettings*> gGuiOwner{nullptr};

struct TRSGuiSettingsFinalizer {
    ~TRSGuiSettingsFinalizer() { RSFinalizeGuiSettings(); }
} gGuiFinalizer;

const int gGuiInitStep = RSRegisterInitialization("gui settings", {}, [] { RSFinalizeGuiSettings(); });

[[noreturn]] void InvalidValue(const char* name)
{
    throw ERSException(std::string("TRSGuiSettings: invalid value for ") + name);
}

} // namespace

TRSGuiSettings& RSGuiSettings()
{
    TRSGuiSettings* owner = gGuiOwner.load(std::memory_order_acquire);
    if (owner) return *owner;
    std::lock_guard<std::mutex> lock(gGuiOwnerLock);
    owner = gGuiOwner.load(std::memory_order_acquire);
    if (!owner) {
        owner = new TRSGuiSettings(TRSGuiSettings::OwnerTag{});
        gGuiOwner.store(owner, std::memory_order_release);
    }
    return *owner;
}

void RSFinalizeGuiSettings()
{
    std::lock_guard<std::mutex> lock(gGuiOwnerLock);
    delete gGuiOwner.exchange(nullptr, std::memory_order_acq_rel);
}

TRSGuiSettings::TRSGuiSettings(OwnerTag) : fData(std::make_unique<TRSGuiSettingsData>()) { }
TRSGuiSettings::TRSGuiSettings()
{
    RSGuiSettings();
}
TRSGuiSettings::~TRSGuiSettings() = default;

TRSGuiSettingsData& TRSGuiSettings::D() const
{
    return fData ? *fData : *RSGuiSettings().fData;
}

#define RS_GUI_ATOMIC(Type, Name)                                                                                      \
    Type TRSGuiSettings::Name() const                                                                                  \
    {                                                                                                                  \
        return D().Name.load(kRelaxed);                                                                                \
    }                                                                                                                  \
    void TRSGuiSettings::Set##Name(Type value)                                                                         \
    {                                                                                                                  \
        D().Name.store(value, kRelaxed);                                                                               \
    }
#define RS_GUI_LOCKED(Type, Name)                                                                                      \
    Type TRSGuiSettings::Name() const                                                                                  \
    {                                                                                                                  \
        TRSGuiSettingsData& d = D();                                                                                   \
        std::lock_guard<std::mutex> lock(d.Lock);                                                                      \
        return d.Name;                                                                                                 \
    }                                                                                                                  \
    void TRSGuiSettings::Set##Name(const Type& value)                                                                  \
    {                                                                                                                  \
        TRSGuiSettingsData& d = D();                                                                                   \
        std::lock_guard<std::mutex> lock(d.Lock);                                                                      \
        d.Name = value;                                                                                                \
    }

TRSBackgroundStyle TRSGuiSettings::PreviewImageBackgroundStyle() const
{
    return D().PreviewImageBackgroundStyle.load(kRelaxed);
}
void TRSGuiSettings::SetPreviewImageBackgroundStyle(TRSBackgroundStyle value)
{
    if (value > rsbsBlurredImage) InvalidValue("PreviewImageBackgroundStyle");
    D().PreviewImageBackgroundStyle.store(value, kRelaxed);
}
RS_GUI_ATOMIC(TColor, PreviewImageBackgroundColor)
TRSPen TRSGuiSettings::GridPen() const
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    TRSPen pen;
    pen.Assign(d.GridPen);
    return pen;
}
void TRSGuiSettings::SetGridPen(const TRSPen& value)
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.GridPen.Assign(value);
}
TRSShape TRSGuiSettings::DefaultLayerShape() const
{
    return D().DefaultLayerShape.load(kRelaxed);
}
void TRSGuiSettings::SetDefaultLayerShape(TRSShape value)
{
    if (value >= RSShapeCount) InvalidValue("DefaultLayerShape");
    D().DefaultLayerShape.store(value, kRelaxed);
}
TRSShape TRSGuiSettings::TransitionsDrawShape() const
{
    return D().TransitionsDrawShape.load(kRelaxed);
}
void TRSGuiSettings::SetTransitionsDrawShape(TRSShape value)
{
    if (value >= RSShapeCount) InvalidValue("TransitionsDrawShape");
    D().TransitionsDrawShape.store(value, kRelaxed);
}
RS_GUI_ATOMIC(int32_t, GridMajorStep)
RS_GUI_ATOMIC(int32_t, GuidelineCount)
RS_GUI_ATOMIC(int32_t, CustomHintTimeout)

TRSHintStyle TRSGuiSettings::HintStyle() const
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.HintStyle;
}
void TRSGuiSettings::SetHintStyle(const TRSHintStyle& value)
{
    if (value.Transparency < 0 || value.Transparency > 255) InvalidValue("HintStyle.Transparency");
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.HintStyle = value;
}

RS_GUI_ATOMIC(TRSClipboardFormats, ClipboardCopyFormats)

TRSToolbarParams TRSGuiSettings::Toolbar(TRSToolbarKind kind) const
{
    if (kind >= RSToolbarCount) InvalidValue("toolbar");
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.Toolbars[kind];
}
void TRSGuiSettings::SetToolbar(TRSToolbarKind kind, const TRSToolbarParams& value)
{
    if (kind >= RSToolbarCount) InvalidValue("toolbar");
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.Toolbars[kind] = value;
}
TRSPopupMenuButtons TRSGuiSettings::PopupMenu(TRSPopupMenuKind kind) const
{
    if (kind >= RSPopupMenuCount) InvalidValue("popup menu");
    return D().PopupMenus[kind].load(kRelaxed);
}
void TRSGuiSettings::SetPopupMenu(TRSPopupMenuKind kind, TRSPopupMenuButtons value)
{
    if (kind >= RSPopupMenuCount) InvalidValue("popup menu");
    D().PopupMenus[kind].store(value, kRelaxed);
}

RS_GUI_ATOMIC(int32_t, GridThreshold)
RS_GUI_ATOMIC(TColor, GridColor)

QString TRSGuiSettings::CustomColors() const
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.CustomColors.isEmpty() ? QStringLiteral("ColorA=D670DA") : d.CustomColors;
}
void TRSGuiSettings::SetCustomColors(const QString& value)
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.CustomColors = value;
}

RS_GUI_ATOMIC(bool, DialogGlyphs)
RS_GUI_LOCKED(TRSDialogGeometry, LayerPropertiesDialogGeometry)
RS_GUI_LOCKED(TRSDialogGeometry, PreviewDialogGeometry)

TRSScreenMetrics TRSGuiSettings::ScreenMetrics() const
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.Metrics;
}

TRSShape RSDefaultLayerShape()
{
    return RSGuiSettings().DefaultLayerShape();
}
