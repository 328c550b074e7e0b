/*
 * Maps system colours to the Qt palette, turns Qt keys into one-byte key codes and shortcut codes,
 * and keeps the process-wide GUI settings. The settings live in one data block, held by an owner
 * object that RSGuiSettings() creates on first use; a default-constructed TRSGuiSettings has no
 * data and forwards to that owner. Simple values are relaxed atomics and larger records share one
 * mutex, so each value is consistent by itself, but several read in a row are not a snapshot.
 * RSFinalizeGuiSettings() deletes the owner, and a later use starts again from the defaults.
 */
#include "layers/rsguisettings.h"

#include "core/base/rsinit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

// ---------------------------------------------------------------- colours

QColor RSToQColor(TColor color)
{
    // clNone becomes fully transparent black, whereas plain colours come out opaque.
    if (color == clNone) return QColor(0, 0, 0, 0);
    if (!RSIsSystemColor(color)) return QColor(RSColorRed(color), RSColorGreen(color), RSColorBlue(color));
    // The application palette is used only when a QGuiApplication exists. In a console program, or
    // before the application object is created, a default-constructed palette takes its place.
    QPalette pal =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
    // The low byte is the index given to Sys() in the colour name table: clBtnFace is Sys(15) and
    // takes the Button role. Several indices may share one role, so distinct system colours can
    // come out equal.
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
        // Grey text has no role of its own; it is the normal text role taken from the disabled
        // group.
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
        // Indices without a case, such as 0, 1 and 12 or those above 24, take the window
        // background.
        return pal.color(QPalette::Window);
    }
}

// Plain colours pass through unchanged. A system colour is looked up in the palette at the time of
// the call, so the result may differ after a theme change and should not be stored in place of the
// system colour. The alpha of the palette colour is dropped.
TColor RSColorToRGB(TColor color)
{
    if (!RSIsSystemColor(color)) return color;
    QColor c = RSToQColor(color);
    return RSRGBToColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

TRSScreenMetrics RSReadScreenMetrics()
{
    TRSScreenMetrics m;
    // Without a GUI application there is no screen to ask, and the record's own defaults are
    // returned.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return m;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        m.ScreenBitDepth = screen->depth();
        m.LogPixelsX = qRound(screen->logicalDotsPerInchX());
        m.LogPixelsY = qRound(screen->logicalDotsPerInchY());
    }
    // Widget styles need a QApplication; a plain QGuiApplication gets only the screen values
    // above.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QStyle* style = QApplication::style();
        int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
        int scroll = style->pixelMetric(QStyle::PM_ScrollBarExtent);
        // A style may report zero or less for a metric, in which case the default stays. One frame
        // width serves both edges, and one extent serves both scroll bars.
        if (frame > 0) m.EdgeWidth = m.EdgeHeight = frame;
        if (scroll > 0) m.VScrollWidth = m.HScrollHeight = scroll;
    }
    return m;
}

// ---------------------------------------------------------------- keys

namespace {

struct TKeyCode {
    int Key;
    uint8_t Code;
};

// Keypad operators.
constexpr TKeyCode KeypadCodes[] = {
    {Qt::Key_Asterisk, 0x6A},
    {Qt::Key_Plus, 0x6B},
    {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E},
    {Qt::Key_Slash, 0x6F},
};

// The keys without a range of their own. Shifted symbols arrive as their own
// keys; they share the unshifted key's code (US layout).
constexpr TKeyCode KeyCodes[] = {
    {Qt::Key_Exclam, '1'},
    {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},
    {Qt::Key_Backspace, 0x08},
    {Qt::Key_Tab, 0x09},
    {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},
    {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},
    {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},
    {Qt::Key_Home, 0x24},
    {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},
    {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},
    {Qt::Key_Menu, 0x5D},
    {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},
    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

// Searches linearly and returns the first match. Zero means not found, which is unambiguous as
// long as no table entry uses code 0.
uint8_t CodeIn(const TKeyCode* begin, const TKeyCode* end, int key)
{
    const TKeyCode* c = std::find_if(begin, end, [key](const TKeyCode& k) { return k.Key == key; });
    return c == end ? 0 : c->Code;
}

} // namespace

// Returns 0 for a key that has no code. The keypad flag matters for keys that exist twice: 5 is
// 0x65 on the keypad and 0x35 on the main block, and plus is 0x6B or 0xBB.
uint8_t RSVirtualKeyFromQtKey(int key, bool keypad)
{
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint8_t(0x60 + (key - Qt::Key_0));
        // This table must be searched before KeyCodes, which also lists these operators with their
        // main-block codes. Other keypad keys, such as Enter and the arrows, are not found here
        // and fall through to the common lookup.
        if (const uint8_t c = CodeIn(std::begin(KeypadCodes), std::end(KeypadCodes), key)) return c;
    }
    // Qt numbers the letters and digits by their ASCII codes, A being 0x41, and the key codes are
    // the same, so the cast is enough.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint8_t(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint8_t(key);
    // F1 to F24 are consecutive on both sides: F5 gives 0x74 and F24 gives 0x87.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint8_t(0x70 + (key - Qt::Key_F1));
    return CodeIn(std::begin(KeyCodes), std::end(KeyCodes), key);
}

// The key code fills the low byte and the modifier flags are added to it. Ctrl+F5 is 0x74 |
// RSShortcutCtrl. The Meta modifier is ignored, and the keypad modifier has no flag but selects
// the keypad key codes.
uint16_t RSShortcutCode(int key, Qt::KeyboardModifiers modifiers)
{
    uint8_t vk = RSVirtualKeyFromQtKey(key, modifiers.testFlag(Qt::KeypadModifier));
    // An unknown key gives 0 even with modifiers held, so callers can take 0 as no shortcut.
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
    // The zero test keeps an unknown key from matching a shortcut slot that holds 0. The
    // comparison is exact, so an extra Shift, Ctrl or Alt prevents a match.
    return code != 0 && code == RSGlobalSettings().Shortcuts(index);
}

// ---------------------------------------------------------------- data

namespace {
// The pen is set up through its setters, so a function is used to supply the finished pen as a
// member initializer in TRSGuiSettingsData.
TRSPen DefaultGridPen()
{
    TRSPen pen;
    pen.SetMode(pmNot);
    pen.SetStyle(psSolid);
    pen.SetWidth(1);
    return pen;
}
} // namespace

// Holds the values and their defaults. Members above Lock are atomics and are accessed without it;
// members below Lock may be touched only while it is held. A new setting belongs in the group that
// matches its accessors.
struct TRSGuiSettingsData {
    std::atomic<TRSBackgroundStyle> PreviewImageBackgroundStyle{rsbsSolid};
    std::atomic<TColor> PreviewImageBackgroundColor{clBtnFace};
    std::atomic<TRSShape> DefaultLayerShape{rssEllipse};
    std::atomic<TRSShape> TransitionsDrawShape{rssStar6};
    std::atomic<int32_t> GridMajorStep{0};
    std::atomic<int32_t> GuidelineCount{5};
    std::atomic<int32_t> CustomHintTimeout{10000};
    // A bit set with one bit per format, built by shifting 1 by the format's code.
    std::atomic<TRSClipboardFormats> ClipboardCopyFormats{1u << rscfRastrumRaw};
    std::atomic<TRSPopupMenuButtons> PopupMenus[RSPopupMenuCount] = {};
    std::atomic<int32_t> GridThreshold{400};
    // 10526880 is 0xA0A0A0, a grey with 160 in each channel.
    std::atomic<TColor> GridColor{10526880};
    std::atomic<bool> DialogGlyphs{false};

    mutable std::mutex Lock;
    TRSPen GridPen = DefaultGridPen();
    TRSHintStyle HintStyle;
    TRSToolbarParams Toolbars[RSToolbarCount];
    QString CustomColors;
    TRSDialogGeometry LayerPropertiesDialogGeometry;
    TRSDialogGeometry PreviewDialogGeometry;
    // Read once, when the block is built. If the settings are first used before the application
    // object exists, the defaults stay for the life of the block.
    TRSScreenMetrics Metrics = RSReadScreenMetrics();
};

namespace {

// Relaxed order is enough because each atomic setting stands alone: no other data is published
// through it.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// Serialises creation and deletion of the owner. Reading an existing owner needs only the atomic
// pointer below.
std::mutex gGuiOwnerLock;
std::atomic<TRSGuiSettings*> gGuiOwner{nullptr};

// Deletes the owner at program exit. Static objects in one source file are destroyed in reverse
// order, so this one must stay below the mutex and the pointer that its destructor uses.
struct TRSGuiSettingsFinalizer {
    ~TRSGuiSettingsFinalizer() { RSFinalizeGuiSettings(); }
} gGuiFinalizer;

// The callback and the static finalizer above may both run; the second call finds a null pointer
// and does nothing.
const int gGuiInitStep = RSRegisterInitialization("gui settings", {}, [] { RSFinalizeGuiSettings(); });

// Throws, so a setter that calls it before storing leaves the old value in place.
[[noreturn]] void InvalidValue(const char* name)
{
    throw ERSException(std::string("TRSGuiSettings: invalid value for ") + name);
}

} // namespace

// Creates the owner on first use with double-checked locking. The acquire load pairs with the
// release store below, so a thread that sees the pointer also sees the fully built object, and
// later calls take no lock.
TRSGuiSettings& RSGuiSettings()
{
    TRSGuiSettings* owner = gGuiOwner.load(std::memory_order_acquire);
    if (owner) return *owner;
    std::lock_guard<std::mutex> lock(gGuiOwnerLock);
    // Another thread may have created the owner while this one waited for the lock.
    owner = gGuiOwner.load(std::memory_order_acquire);
    if (!owner) {
        // The tagged constructor is required here: the default one calls RSGuiSettings() again and
        // would lock the same mutex twice. If construction throws, the pointer stays null and the
        // next call tries again.
        owner = new TRSGuiSettings(TRSGuiSettings::OwnerTag{});
        gGuiOwner.store(owner, std::memory_order_release);
    }
    return *owner;
}

// References obtained from RSGuiSettings() are invalid after this, so no thread may still be using
// the settings. Default-constructed TRSGuiSettings objects stay usable because they look up the
// owner on each access.
void RSFinalizeGuiSettings()
{
    std::lock_guard<std::mutex> lock(gGuiOwnerLock);
    // The pointer is cleared before the object is deleted, and deleting null is harmless, so
    // repeated calls are allowed.
    delete gGuiOwner.exchange(nullptr, std::memory_order_acq_rel);
}

// Only this constructor allocates data, which is what makes an object the owner.
TRSGuiSettings::TRSGuiSettings(OwnerTag) : fData(std::make_unique<TRSGuiSettingsData>()) { }
// Leaves fData null and only makes sure that the owner exists, so the screen metrics are read now
// at the latest.
TRSGuiSettings::TRSGuiSettings()
{
    RSGuiSettings();
}
// Defined here because unique_ptr can delete TRSGuiSettingsData only where that type is complete.
TRSGuiSettings::~TRSGuiSettings() = default;

// The owner uses its own block, and other objects fetch the current owner's. The reference must
// not be kept beyond the call, since finalizing deletes the block.
TRSGuiSettingsData& TRSGuiSettings::D() const
{
    return fData ? *fData : *RSGuiSettings().fData;
}

// Generates a getter and a setter for an atomic member of the same name in TRSGuiSettingsData.
// Values are stored unchecked; a setting with a limited range needs a handwritten setter, as the
// shapes have.
#define RS_GUI_ATOMIC(Type, Name)                                                                                      \
    Type TRSGuiSettings::Name() const                                                                                  \
    {                                                                                                                  \
        return D().Name.load(kRelaxed);                                                                                \
    }                                                                                                                  \
    void TRSGuiSettings::Set##Name(Type value)                                                                         \
    {                                                                                                                  \
        D().Name.store(value, kRelaxed);                                                                               \
    }
// The same for a member guarded by Lock. The getter returns by value, and the copy is made before
// the lock is released, so no caller holds a reference to shared data.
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
    // rsbsBlurredImage is the highest value accepted. A style added after it would be refused
    // until this limit is raised.
    if (value > rsbsBlurredImage) InvalidValue("PreviewImageBackgroundStyle");
    D().PreviewImageBackgroundStyle.store(value, kRelaxed);
}
RS_GUI_ATOMIC(TColor, PreviewImageBackgroundColor)
TRSPen TRSGuiSettings::GridPen() const
{
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    TRSPen pen;
    // The pen is copied while the lock is held, so a SetGridPen() in another thread cannot change
    // it halfway through.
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
    // RSShapeCount is a count, so the last valid shape is one below it.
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
    // Both ends of 0 to 255 are allowed. Only the transparency is checked, and this happens before
    // the lock is taken.
    if (value.Transparency < 0 || value.Transparency > 255) InvalidValue("HintStyle.Transparency");
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.HintStyle = value;
}

RS_GUI_ATOMIC(TRSClipboardFormats, ClipboardCopyFormats)

TRSToolbarParams TRSGuiSettings::Toolbar(TRSToolbarKind kind) const
{
    // The kind is used directly as an array index, so the check must come before the access.
    if (kind >= RSToolbarCount) InvalidValue("toolbar");
    TRSGuiSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.Lock);
    return d.Toolbars[kind];
}
// Replaces the whole record. To change one field, read it with Toolbar(), edit the copy and store
// it; two threads doing this at once can lose one of the changes, as the lock covers each call and
// not the pair.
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
    // Each menu has its own atomic, so menus are read and written independently and without the
    // lock.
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
    // An empty stored text stands for the default, so a caller never gets an empty string, and
    // storing one brings the default back.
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
    // Returns the values read when the block was built; a later change of screen or style does not
    // show here.
    return d.Metrics;
}

// Goes through the owner, so the first call may create the settings block.
TRSShape RSDefaultLayerShape()
{
    return RSGuiSettings().DefaultLayerShape();
}
