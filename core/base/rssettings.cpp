/*
 * Holds the library-wide settings in one shared data block and works out usable answers from them,
 * such as the imaging engine, the message language and the temporary directory. The owner
 * instance, made on first access, carries the block; application instances carry none and reach
 * the same values through D(). Single values are relaxed atomics, while texts and records share
 * one mutex. Setters that check their argument throw before they store, so a refused value leaves
 * the old one in place. Freeing the owner drops the values, and the next access starts again from
 * the defaults.
 */
#include "core/base/rssettings.h"
#include "core/base/rsversion.h"

#include "core/base/rsinit.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

// ---------------------------------------------------------------- data

namespace {

// A relaxed load gives a whole value but no order between two settings: a reader may see a new
// DefaultDpiX beside the old DefaultDpiY. The owner pointer is different, because other memory is
// reached through it, and so it uses acquire and release.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

// The position here is the index that Shortcuts() and SetShortcuts() take. If RSShortcutCount
// grows without a new entry, the extra elements are silently 0.
constexpr uint16_t kDefaultShortcuts[RSShortcutCount] = {
    0x404C,
    0x4045,
    0x4052,
    0x404A,
    0x4043,
    0x4058,
    0x4056,
    0x4044,
    0x4042,
    0x4049,
    0x4055,
    0x4047,
    0x40BE,
    0x40BC,
    0x4020,
    0x4041,
    0x800D,
    0x002E,
    0x40DB,
    0x40DD,
    0x0071,
    0x40BE,
    0x40BC,
    0x8026,
    0x8028,
    0x8049,
    0x4046,
    0x2073,
    0x4048,
    0x0071,
    0x0074,
    0x8025,
    0x2079,
};

// UnitName() indexes with the TRSUnits value itself, so the order must follow that enum. An entry
// left out would be a null pointer, which the TRSSettingsData constructor cannot assign to a
// std::string.
const char* const kDefaultUnitNames[RSUnitCount] = {
    "pixels",
    "inches",
    "km",
    "m",
    "cm",
    "mm",
    "microns",
    "nanometers",
    "feet",
    "yards",
    "miles",
};

// Gray weights packed into one word so that the three are read together.
constexpr uint32_t PackWeights(const TRSGrayWeights& w)
{
    // Red sits in bits 0 to 7, green in 8 to 15, blue in 16 to 23. Weights 30, 59 and 11 become
    // 0x0B3B1E, which UnpackWeights splits again. A part outside 0 to 255 would spill into its
    // neighbours; SetGrayWeights lets through only 0 to 100.
    return uint32_t(w.Red) | (uint32_t(w.Green) << 8) | (uint32_t(w.Blue) << 16);
}
constexpr TRSGrayWeights UnpackWeights(uint32_t v)
{
    return TRSGrayWeights{int32_t(v & 0xFF), int32_t((v >> 8) & 0xFF), int32_t((v >> 16) & 0xFF)};
}

// Lives outside the settings block, so it keeps its value when the owner is freed. It is never
// null, because its setter replaces null with the plain conversion.
std::atomic<TRSCMYKToRGBProc> gBuiltinCMYKToRGB{&RSPlainCMYKToRGBRow};

} // namespace

// The values behind all instances. The accessor macros paste the property name into the member
// access, so a member must be spelled exactly like its accessor. The initialisers are the defaults
// of a new owner and do not pass through the checks in the setters.
struct TRSSettingsData {
    // published
    std::atomic<TResampleFilter> DefaultResampleFilter{rfFastLinear};
    std::atomic<TResampleFilter> DefaultPreviewsZoomFilter{rfFastLinear};
    std::atomic<TResampleFilter> PanZoomQualityFilter{rfNone};
    std::atomic<TRSAntialiasMode> DefaultRotateAntiAlias{rsrFast};
    std::atomic<THistogramScale> DefaultPreviewHistogramScale{rshsLinearClipped};
    std::atomic<int32_t> DefaultDpiX{300};
    std::atomic<int32_t> DefaultDpiY{300};
    std::atomic<bool> AutoAdjustDPI{false};
    std::atomic<bool> AutoSetBitDepth{false};
    std::atomic<bool> UseEXIFDateTime{false};
    std::atomic<int32_t> ThumbnailSize{250};
    std::atomic<bool> EnableCMS{false};
    std::atomic<bool> ApplyColorProfileOnRendering{true};
    // Indexed by TRSEngineFamily. The accessors let families up to rsefCameraRaw through, so a
    // further family needs a longer array here and in EngineCache, and a new bound in those
    // checks.
    std::atomic<TRSImagingEngine> Engines[4] = {rsenAuto, rsenAuto, rsenAuto, rsenAuto};
    std::atomic<int8_t> EngineCache[4] = {-1, -1, -1, -1}; // -1: not resolved
    std::atomic<bool> UseWindowsOpenSaveDialogs{false};
    std::atomic<TMsgLanguage> MsgLanguage{msSystem};
    std::atomic<TColor> EMFBackgroundColor{clNone};
    std::atomic<int32_t> MaxImageEMFSize{8000};
    std::atomic<TRSLayerFastDrawingEffects> LayerFastDrawingEffects{RSDefaultLayerFastDrawingEffects};
    std::atomic<bool> DefaultLayerEnableFormatting{false};
    std::atomic<TRSDPIScaling> AutoScale{rsdsEnabled};
    std::atomic<bool> EnableTheming{true};
    std::atomic<TRSUnits> DefaultMeasureUnit{rsuPixels};
    std::atomic<int32_t> MeasureDecimalPlaces{2};
    std::atomic<int32_t> PopupMenuImageHue{0};

    // public
    std::atomic<int64_t> MemoryBitmapLimit{-1};
    std::atomic<bool> AllowSegmentedMemory{true};
    std::atomic<bool> FileStorageFallback{true};
    std::atomic<uint32_t> GrayWeights{PackWeights(TRSGrayWeights{})};
    std::atomic<bool> UseCMYKProfiles{true};
    std::atomic<TRSCMYKToRGBProc> CMYKToRGBHandler{nullptr}; // nullptr: the built-in
    std::atomic<int32_t> MaxThreads{4};
    std::atomic<int64_t> MinPixelsForThreads{65536};
    // -1 means not counted yet. The first read fills it in, and storing -1 again makes the next
    // read count afresh.
    std::atomic<int32_t> ProcessorCoreCount{-1};
    std::atomic<bool> UseGDIPlus{true};
    std::atomic<bool> StandardFileExists{false};
    std::atomic<int32_t> ClickTolerance{10};
    std::atomic<int32_t> UpdateDelay{100};
    std::atomic<int32_t> MaxRenderPixels{64000000};
    std::atomic<int32_t> ReadBufferSize{1024};
    std::atomic<int32_t> JPEG2000MemoryLimit{300000000};
    std::atomic<int32_t> ObjectsTIFFTag{40101};
    std::atomic<TRSUnits> DialogsMeasureUnit{rsuPixels};
    std::atomic<uint16_t> Shortcuts[RSShortcutCount];
    std::atomic<int32_t> EXIFMakerNoteMode{1};
    std::atomic<int32_t> ColorManagementMode{1};
    std::atomic<bool> BufferedReaderFromPosition{true};
    std::atomic<int32_t> PDFPluginFileType{0};
    // The cast has to come before the shift: the result, 2147483648, is one more than a 32-bit int
    // can hold.
    std::atomic<int64_t> JPEGMaxMemory{int64_t(2) << 30};
    std::atomic<int32_t> JPEGMaxScans{1000};
    std::atomic<int64_t> MaxDecodePixels{int64_t(1) << 30};
    std::atomic<bool> PluginLogEnabled{false};

    // Texts and records, guarded by TextLock.
    mutable std::mutex TextLock;
    std::string TempPath;
    std::string WICFileTypes;
    std::string DefaultLayerText;
    std::string ProxyAddress, ProxyUser, ProxyPassword;
    std::string UnitNames[RSUnitCount];
    std::string VideoFileExtensions = "mpg,mpeg,wmv,avi";
    std::string VideoFileFilter = "*.AVI;*.MPG;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;";
    TRSWordTransitionParams WordTransitionParams;
    TIOParamDefaults IOParamDefaults;
    std::string PluginLog;

    TRSSettingsData()
    {
        // The two arrays get their defaults here instead of in an initialiser. Relaxed stores are
        // enough, since no other thread can reach the block until RSGlobalSettings() publishes the
        // owner.
        for (int i = 0; i < RSShortcutCount; ++i) Shortcuts[i].store(kDefaultShortcuts[i], kRelaxed);
        for (int i = 0; i < RSUnitCount; ++i) UnitNames[i] = kDefaultUnitNames[i];
    }
};

// ---------------------------------------------------------------- owner and instances

namespace {

// The owner pointer is read on every access without a lock; creation and
// finalisation are serialised by gOwnerLock.
std::mutex gOwnerLock;
std::atomic<TRSGlobalSettings*> gOwner{nullptr};
std::atomic<int> gInstanceCount{0};

// Frees the owner when the library is unloaded.
struct TRSSettingsFinalizer {
    // Runs as a static destructor and locks gOwnerLock. The lock is defined earlier in this file
    // and is therefore destroyed later; moving it below this object would break that.
    ~TRSSettingsFinalizer() { RSFinalizeGlobalSettings(); }
} gFinalizer;

// The library's finalisation frees the owner as well.
const int gInitStep = RSRegisterInitialization("settings", {}, [] { RSFinalizeGlobalSettings(); });

[[noreturn]] void InvalidValue(const char* name)
{
    throw ERSException(std::string("TRSGlobalSettings: invalid value for ") + name);
}

} // namespace

TRSGlobalSettings& RSGlobalSettings()
{
    // The usual path takes no lock. The acquire pairs with the release store below, so a thread
    // that sees the pointer also sees the filled data block behind it.
    TRSGlobalSettings* owner = gOwner.load(std::memory_order_acquire);
    if (owner) return *owner;
    std::lock_guard<std::mutex> lock(gOwnerLock);
    // Two threads can both have found null above. The one that had to wait for the lock must look
    // again, or it would make a second owner and lose the first.
    owner = gOwner.load(std::memory_order_acquire);
    if (!owner) {
        // The tagged constructor is required here: the default one calls RSGlobalSettings(), which
        // would lock gOwnerLock a second time on the same thread.
        owner = new TRSGlobalSettings(TRSGlobalSettings::OwnerTag{});
        gOwner.store(owner, std::memory_order_release);
    }
    return *owner;
}

void RSFinalizeGlobalSettings()
{
    std::lock_guard<std::mutex> lock(gOwnerLock);
    // The pointer is taken out before the delete, so a second call, for instance from gFinalizer
    // after the library's own finalisation, deletes null and does nothing. References obtained
    // from RSGlobalSettings() end here. Application instances stay usable, because they look the
    // owner up at each access.
    delete gOwner.exchange(nullptr, std::memory_order_acq_rel);
}

TRSGlobalSettings::TRSGlobalSettings(OwnerTag) : fData(std::make_unique<TRSSettingsData>())
{
    ++gInstanceCount;
}

// An application's instance never owns the data: it would otherwise take the
// values with it when its form goes, while everything else still uses them.
TRSGlobalSettings::TRSGlobalSettings()
{
    // Called only to make sure the owner exists. fData stays null, which is how D() tells an
    // application instance from the owner.
    RSGlobalSettings();
    ++gInstanceCount;
}

TRSGlobalSettings::~TRSGlobalSettings()
{
    --gInstanceCount;
}

// The owner is counted as well: with one application instance the result is 2, and 1 once the
// owner has been freed.
int TRSGlobalSettings::InstanceCount()
{
    return gInstanceCount.load();
}

// The owner answers from its own block, any other instance from the owner's. The lookup is
// repeated at every call, so an instance that outlives a finalisation finds the new owner instead
// of a freed block. Callers that need the lock and the value together fetch the reference once and
// use it for both.
TRSSettingsData& TRSGlobalSettings::D() const
{
    return fData ? *fData : *RSGlobalSettings().fData;
}

// ---------------------------------------------------------------- accessors

#define RS_ATOMIC_GET(Type, Name)                                                                                      \
    Type TRSGlobalSettings::Name() const                                                                               \
    {                                                                                                                  \
        return D().Name.load(kRelaxed);                                                                                \
    }
// Setters made by this macro store whatever they are given. Where a value needs a check,
// RS_ATOMIC_GET is used alone and the setter is written out by hand.
#define RS_ATOMIC_PROP(Type, Name)                                                                                     \
    RS_ATOMIC_GET(Type, Name)                                                                                          \
    void TRSGlobalSettings::Set##Name(Type value)                                                                      \
    {                                                                                                                  \
        D().Name.store(value, kRelaxed);                                                                               \
    }
// The getter returns a copy that is made while the lock is held. Returning a reference would let
// the caller read the text after the lock is gone, while another thread may be assigning it.
#define RS_TEXT_PROP(Type, Name)                                                                                       \
    Type TRSGlobalSettings::Name() const                                                                               \
    {                                                                                                                  \
        TRSSettingsData& d = D();                                                                                      \
        std::lock_guard<std::mutex> lock(d.TextLock);                                                                  \
        return d.Name;                                                                                                 \
    }                                                                                                                  \
    void TRSGlobalSettings::Set##Name(const Type& value)                                                               \
    {                                                                                                                  \
        TRSSettingsData& d = D();                                                                                      \
        std::lock_guard<std::mutex> lock(d.TextLock);                                                                  \
        d.Name = value;                                                                                                \
    }

RS_ATOMIC_GET(TResampleFilter, DefaultResampleFilter)
void TRSGlobalSettings::SetDefaultResampleFilter(TResampleFilter value)
{
    // The enum is one byte wide, so a cast from a stored number can bring in values it does not
    // name. 18 is the last one accepted, 19 the first refused.
    if (!RSIsValidResampleFilter(value)) InvalidValue("DefaultResampleFilter");
    D().DefaultResampleFilter.store(value, kRelaxed);
}
RS_ATOMIC_GET(TResampleFilter, DefaultPreviewsZoomFilter)
void TRSGlobalSettings::SetDefaultPreviewsZoomFilter(TResampleFilter value)
{
    if (!RSIsValidResampleFilter(value)) InvalidValue("DefaultPreviewsZoomFilter");
    D().DefaultPreviewsZoomFilter.store(value, kRelaxed);
}
RS_ATOMIC_GET(TResampleFilter, PanZoomQualityFilter)
void TRSGlobalSettings::SetPanZoomQualityFilter(TResampleFilter value)
{
    if (!RSIsValidResampleFilter(value)) InvalidValue("PanZoomQualityFilter");
    D().PanZoomQualityFilter.store(value, kRelaxed);
}
RS_ATOMIC_PROP(TRSAntialiasMode, DefaultRotateAntiAlias)
RS_ATOMIC_PROP(THistogramScale, DefaultPreviewHistogramScale)
RS_ATOMIC_GET(int32_t, DefaultDpiX)
void TRSGlobalSettings::SetDefaultDpiX(int32_t value)
{
    if (value < 1) InvalidValue("DefaultDpiX");
    D().DefaultDpiX.store(value, kRelaxed);
}
RS_ATOMIC_GET(int32_t, DefaultDpiY)
void TRSGlobalSettings::SetDefaultDpiY(int32_t value)
{
    if (value < 1) InvalidValue("DefaultDpiY");
    D().DefaultDpiY.store(value, kRelaxed);
}
RS_ATOMIC_PROP(bool, AutoAdjustDPI)
RS_ATOMIC_PROP(bool, AutoSetBitDepth)
RS_ATOMIC_PROP(bool, UseEXIFDateTime)
RS_ATOMIC_PROP(int32_t, ThumbnailSize)
RS_TEXT_PROP(std::string, TempPath)

std::string TRSGlobalSettings::EffectiveTempPath() const
{
    // A path that was set is returned as it stands, without a test that it exists. Otherwise the
    // system is asked through the overload with an error code, which reports a missing directory
    // instead of throwing, and /tmp is the answer in that case.
    std::string path = TempPath();
    if (!path.empty()) return path;
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.string();
}

RS_ATOMIC_PROP(bool, EnableCMS)
RS_ATOMIC_PROP(bool, ApplyColorProfileOnRendering)

TRSImagingEngine TRSGlobalSettings::Engine(TRSEngineFamily family) const
{
    if (family > rsefCameraRaw) InvalidValue("engine family");
    return D().Engines[family].load(kRelaxed);
}
void TRSGlobalSettings::SetEngine(TRSEngineFamily family, TRSImagingEngine value)
{
    if (family > rsefCameraRaw) InvalidValue("engine family");
    if (value > rsenLegacy) InvalidValue("engine");
    TRSSettingsData& d = D();
    d.Engines[family].store(value, kRelaxed);
    // Forget the resolved engine. Without this, EffectiveEngine() would go on returning the answer
    // for the previous choice until someone called it with reset.
    d.EngineCache[family].store(-1, kRelaxed);
}
TRSImagingEngine TRSGlobalSettings::JPEGEngine() const
{
    return Engine(rsefJPEG);
}
// The setters for single formats go through SetEngine, so they get its range check and clear the
// cached engine of their own family only.
void TRSGlobalSettings::SetJPEGEngine(TRSImagingEngine value)
{
    SetEngine(rsefJPEG, value);
}
TRSImagingEngine TRSGlobalSettings::PNGEngine() const
{
    return Engine(rsefPNG);
}
void TRSGlobalSettings::SetPNGEngine(TRSImagingEngine value)
{
    SetEngine(rsefPNG, value);
}
TRSImagingEngine TRSGlobalSettings::JPEG2000Engine() const
{
    return Engine(rsefJPEG2000);
}
void TRSGlobalSettings::SetJPEG2000Engine(TRSImagingEngine value)
{
    SetEngine(rsefJPEG2000, value);
}
TRSImagingEngine TRSGlobalSettings::CameraRawEngine() const
{
    return Engine(rsefCameraRaw);
}
void TRSGlobalSettings::SetCameraRawEngine(TRSImagingEngine value)
{
    SetEngine(rsefCameraRaw, value);
}

// Turns the stored choice, which may be rsenAuto, into a concrete engine and remembers it per
// family. Pass reset when the environment may have changed, since a cached answer is otherwise
// returned without looking at it again. The cache uses -1 for unresolved, so engine values must
// stay at 0 or above and fit in int8.
TRSImagingEngine TRSGlobalSettings::EffectiveEngine(TRSEngineFamily family, bool reset)
{
    if (family > rsefCameraRaw) InvalidValue("engine family");
    TRSSettingsData& d = D();
    if (!reset) {
        int8_t cached = d.EngineCache[family].load(kRelaxed);
        if (cached >= 0) return TRSImagingEngine(cached);
    }
    TRSImagingEngine resolved = RSResolveImagingEngine(d.Engines[family].load(kRelaxed), RSEngineEnvironment(family));
    d.EngineCache[family].store(int8_t(resolved), kRelaxed);
    return resolved;
}

RS_TEXT_PROP(std::string, WICFileTypes)
RS_ATOMIC_PROP(bool, UseWindowsOpenSaveDialogs)
RS_ATOMIC_GET(TMsgLanguage, MsgLanguage)
void TRSGlobalSettings::SetMsgLanguage(TMsgLanguage value)
{
    // msFarsi serves as the upper bound, so a language added after it in the enum is refused until
    // this line changes.
    if (value > msFarsi) InvalidValue("MsgLanguage");
    D().MsgLanguage.store(value, kRelaxed);
}
RS_ATOMIC_PROP(TColor, EMFBackgroundColor)
RS_ATOMIC_PROP(int32_t, MaxImageEMFSize)
RS_TEXT_PROP(TRSWordTransitionParams, WordTransitionParams)
RS_ATOMIC_PROP(TRSLayerFastDrawingEffects, LayerFastDrawingEffects)
RS_TEXT_PROP(std::string, DefaultLayerText)
RS_ATOMIC_PROP(bool, DefaultLayerEnableFormatting)
RS_ATOMIC_PROP(TRSDPIScaling, AutoScale)
RS_ATOMIC_PROP(bool, EnableTheming)
RS_ATOMIC_PROP(TRSUnits, DefaultMeasureUnit)
RS_ATOMIC_GET(int32_t, MeasureDecimalPlaces)
void TRSGlobalSettings::SetMeasureDecimalPlaces(int32_t value)
{
    if (value < 0) InvalidValue("MeasureDecimalPlaces");
    D().MeasureDecimalPlaces.store(value, kRelaxed);
}
RS_TEXT_PROP(TIOParamDefaults, IOParamDefaults)
RS_TEXT_PROP(std::string, ProxyAddress)
RS_TEXT_PROP(std::string, ProxyUser)
RS_TEXT_PROP(std::string, ProxyPassword)
RS_ATOMIC_PROP(int32_t, PopupMenuImageHue)

RS_ATOMIC_GET(int64_t, MemoryBitmapLimit)
void TRSGlobalSettings::SetMemoryBitmapLimit(int64_t value)
{
    if (value < -1) InvalidValue("MemoryBitmapLimit");
    D().MemoryBitmapLimit.store(value, kRelaxed);
}
RS_ATOMIC_PROP(bool, AllowSegmentedMemory)
RS_ATOMIC_PROP(bool, FileStorageFallback)

TRSGrayWeights TRSGlobalSettings::GrayWeights() const
{
    return UnpackWeights(D().GrayWeights.load(kRelaxed));
}
void TRSGlobalSettings::SetGrayWeights(const TRSGrayWeights& w)
{
    // Each weight on its own: a caller moving from one set to another passes
    // through sums above 100, and every gray conversion clamps its result.
    auto inRange = [](int32_t v) { return v >= 0 && v <= 100; };
    if (!inRange(w.Red) || !inRange(w.Green) || !inRange(w.Blue)) InvalidValue("gray weights");
    D().GrayWeights.store(PackWeights(w), kRelaxed);
}
// Each single getter loads the packed word anew. Three calls in a row can mix two sets when
// another thread stores in between; GrayWeights() gives all three from one load.
int32_t TRSGlobalSettings::GrayWeightRed() const
{
    return GrayWeights().Red;
}
int32_t TRSGlobalSettings::GrayWeightGreen() const
{
    return GrayWeights().Green;
}
int32_t TRSGlobalSettings::GrayWeightBlue() const
{
    return GrayWeights().Blue;
}
// The single setters carry the other two weights over and leave the range check to SetGrayWeights.
// Going from 30, 59, 11 to 60, 30, 10 with red first passes through 60, 59, 11, a sum of 130,
// which is accepted.
void TRSGlobalSettings::SetGrayWeightRed(int32_t value)
{
    TRSGrayWeights w = GrayWeights();
    w.Red = value;
    SetGrayWeights(w);
}
void TRSGlobalSettings::SetGrayWeightGreen(int32_t value)
{
    TRSGrayWeights w = GrayWeights();
    w.Green = value;
    SetGrayWeights(w);
}
void TRSGlobalSettings::SetGrayWeightBlue(int32_t value)
{
    TRSGrayWeights w = GrayWeights();
    w.Blue = value;
    SetGrayWeights(w);
}

RS_ATOMIC_PROP(bool, UseCMYKProfiles)
TRSCMYKToRGBProc TRSGlobalSettings::CMYKToRGBHandler() const
{
    // Loaded once into a local, so the pointer that was tested is the one returned even if another
    // thread clears the handler meanwhile. Null falls through to the built-in conversion.
    TRSCMYKToRGBProc proc = D().CMYKToRGBHandler.load(kRelaxed);
    return proc ? proc : gBuiltinCMYKToRGB.load(kRelaxed);
}
void TRSGlobalSettings::SetCMYKToRGBHandler(TRSCMYKToRGBProc value)
{
    D().CMYKToRGBHandler.store(value, kRelaxed);
}
void TRSGlobalSettings::SetBuiltinCMYKToRGBHandler(TRSCMYKToRGBProc value)
{
    // Takes effect for callers of CMYKToRGBHandler() only while no handler of their own is set.
    // Null brings back RSPlainCMYKToRGBRow.
    gBuiltinCMYKToRGB.store(value ? value : &RSPlainCMYKToRGBRow, kRelaxed);
}
TRSCMYKToRGBProc TRSGlobalSettings::BuiltinCMYKToRGBHandler()
{
    return gBuiltinCMYKToRGB.load(kRelaxed);
}

RS_ATOMIC_GET(int32_t, MaxThreads)
void TRSGlobalSettings::SetMaxThreads(int32_t value)
{
    if (value < 1) InvalidValue("MaxThreads");
    D().MaxThreads.store(value, kRelaxed);
}
RS_ATOMIC_GET(int64_t, MinPixelsForThreads)
void TRSGlobalSettings::SetMinPixelsForThreads(int64_t value)
{
    if (value < 0) InvalidValue("MinPixelsForThreads");
    D().MinPixelsForThreads.store(value, kRelaxed);
}

int32_t TRSGlobalSettings::ProcessorCoreCount() const
{
    TRSSettingsData& d = D();
    int32_t count = d.ProcessorCoreCount.load(kRelaxed);
    if (count < 1) {
        count = int32_t(std::thread::hardware_concurrency());
        // hardware_concurrency may return 0 when the number is not known; callers get at least 1.
        if (count < 1) count = 1;
        // Racing first reads all compute the same value; keep whichever lands.
        int32_t expected = -1;
        // The exchange succeeds only from -1, so a count stored meanwhile by SetProcessorCoreCount
        // is kept. This call still returns the number it worked out itself.
        d.ProcessorCoreCount.compare_exchange_strong(expected, count, kRelaxed);
    }
    return count;
}
void TRSGlobalSettings::SetProcessorCoreCount(int32_t value)
{
    // -1 is let through as the request to count again; 0 is refused.
    if (value < 1 && value != -1) InvalidValue("processor core count");
    D().ProcessorCoreCount.store(value, kRelaxed);
}

RS_ATOMIC_PROP(bool, UseGDIPlus)
RS_ATOMIC_PROP(bool, StandardFileExists)
RS_ATOMIC_PROP(int32_t, ClickTolerance)
RS_ATOMIC_PROP(int32_t, UpdateDelay)
RS_ATOMIC_PROP(int32_t, MaxRenderPixels)
RS_ATOMIC_GET(int32_t, ReadBufferSize)
void TRSGlobalSettings::SetReadBufferSize(int32_t value)
{
    if (value < 1) InvalidValue("ReadBufferSize");
    D().ReadBufferSize.store(value, kRelaxed);
}
RS_ATOMIC_PROP(int32_t, JPEG2000MemoryLimit)
RS_ATOMIC_PROP(int32_t, ObjectsTIFFTag)
RS_ATOMIC_PROP(TRSUnits, DialogsMeasureUnit)

std::string TRSGlobalSettings::UnitName(TRSUnits unit) const
{
    if (unit >= RSUnitCount) InvalidValue("unit");
    TRSSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.TextLock);
    return d.UnitNames[unit];
}
void TRSGlobalSettings::SetUnitName(TRSUnits unit, const std::string& value)
{
    if (unit >= RSUnitCount) InvalidValue("unit");
    TRSSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.TextLock);
    d.UnitNames[unit] = value;
}
RS_TEXT_PROP(std::string, VideoFileExtensions)
RS_TEXT_PROP(std::string, VideoFileFilter)

uint16_t TRSGlobalSettings::Shortcuts(int index) const
{
    if (index < 0 || index >= RSShortcutCount) InvalidValue("Shortcuts index");
    return D().Shortcuts[index].load(kRelaxed);
}
void TRSGlobalSettings::SetShortcuts(int index, uint16_t value)
{
    if (index < 0 || index >= RSShortcutCount) InvalidValue("Shortcuts index");
    D().Shortcuts[index].store(value, kRelaxed);
}

RS_ATOMIC_PROP(int32_t, EXIFMakerNoteMode)
RS_ATOMIC_PROP(int64_t, JPEGMaxMemory)
RS_ATOMIC_PROP(int32_t, JPEGMaxScans)
RS_ATOMIC_PROP(int64_t, MaxDecodePixels)
RS_ATOMIC_PROP(int32_t, ColorManagementMode)
RS_ATOMIC_PROP(bool, BufferedReaderFromPosition)
RS_ATOMIC_PROP(int32_t, PDFPluginFileType)

// ---------------------------------------------------------------- plug-in log

std::string TRSGlobalSettings::PluginLog() const
{
    TRSSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.TextLock);
    return d.PluginLog;
}
void TRSGlobalSettings::ClearPluginLog()
{
    TRSSettingsData& d = D();
    std::lock_guard<std::mutex> lock(d.TextLock);
    d.PluginLog.clear();
}
RS_ATOMIC_PROP(bool, PluginLogEnabled)
void TRSGlobalSettings::AddToPluginLog(const std::string& line)
{
    TRSSettingsData& d = D();
    // Tested before the lock is taken, so a log that is switched off costs one atomic load.
    if (!d.PluginLogEnabled.load(kRelaxed)) return;
    std::lock_guard<std::mutex> lock(d.TextLock);
    // The line break goes in front of a line, not behind it, so the log never starts with one of
    // its own: "a" and then "b" give the two lines with a single break between them.
    std::string text = d.PluginLog.empty() ? line : "\n" + line;
    // Once the limit is reached, new text is dropped and the oldest is kept. The min stops the
    // unsigned subtraction from wrapping. With 3 bytes of room in a log that has text, the line
    // "error" adds the break and "er"; with none, substr yields an empty string.
    size_t room = RSPluginLogLimit - std::min(RSPluginLogLimit, d.PluginLog.size());
    d.PluginLog += text.substr(0, room);
}

// ---------------------------------------------------------------- conversions

void RSPlainCMYKToRGBRow(const uint8_t* cmyk, uint8_t* bgr, int32_t count)
{
    // Ink values are inverted here: 255 means no ink, so a plain product gives the colour. The
    // bytes 200, 100, 50 with k 128 become red 100, green 50, blue 25; k 255 leaves them as they
    // are and k 0 gives black. The rows must not overlap, because bgr[2] is written before cmyk[2]
    // is read.
    for (int32_t i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
        unsigned k = cmyk[3];
        bgr[2] = uint8_t(cmyk[0] * k / 255);
        bgr[1] = uint8_t(cmyk[1] * k / 255);
        bgr[0] = uint8_t(cmyk[2] * k / 255);
    }
}

// ---------------------------------------------------------------- engines

TRSImagingEngine RSResolveImagingEngine(TRSImagingEngine e, const TRSEngineEnvironment& env)
{
    // A choice that cannot be met, or a value past the last engine, falls back to automatic
    // selection instead of raising an error. rsenDLL has no such test and is returned as asked.
    if ((e == rsenNative && !env.NativeAvailable) || (e == rsenWIC && !env.WICAvailable) ||
        (e == rsenLegacy && !env.LegacyAvailable) || e > rsenLegacy)
        e = rsenAuto;
    if (e != rsenAuto) return e;
    int32_t v = env.PlatformVersionCode;
    // The order decides. With native available and the library loading, version code 5 gives
    // rsenNative but 11 gives rsenDLL. The last return applies when nothing is available, so the
    // result is never rsenAuto.
    if (env.NativeAvailable && v >= 4 && v <= 6) return rsenNative;
    if (env.RSLibLoads) return rsenDLL;
    if (env.NativeAvailable) return rsenNative;
    if (env.WICAvailable) return rsenWIC;
    return rsenDLL;
}

TRSEngineEnvironment RSEngineEnvironment(TRSEngineFamily family)
{
    TRSEngineEnvironment env;
    // With these values rsenAuto resolves to rsenNative for the three families named here, as 11
    // lies outside the range 4 to 6 and the library does not load. For rsefCameraRaw nothing is
    // available and the result is rsenDLL.
    env.NativeAvailable = family == rsefJPEG || family == rsefPNG || family == rsefJPEG2000;
    env.WICAvailable = false;
    env.LegacyAvailable = false;
    env.RSLibLoads = false;
    env.PlatformVersionCode = 11;
    return env;
}

// ---------------------------------------------------------------- languages

TMsgLanguage RSLanguageFromLocaleName(const std::string& locale)
{
    // "ll_CC.charset@modifier": the language, then the territory or script.
    std::string lang, rest;
    size_t i = 0;
    // The casts matter: the character functions are undefined for negative values, which a plain
    // char can have for bytes above 127. "pt_BR.UTF-8" gives "pt" here and "BR" below, where the
    // scan stops at the dot.
    while (i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])))
        lang += char(std::tolower(static_cast<unsigned char>(locale[i++])));
    if (i < locale.size() && (locale[i] == '_' || locale[i] == '-')) {
        ++i;
        while (i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])))
            rest += char(std::toupper(static_cast<unsigned char>(locale[i++])));
    }
    struct Entry {
        const char* code;
        TMsgLanguage language;
    };
    // Chinese is not in the table because its language code alone does not choose between the two
    // scripts. Several codes may lead to one language, as the three for Norwegian do.
    static const Entry table[] = {
        {"ar", msArabic},
        {"cs", msCzech},
        {"da", msDanish},
        {"de", msGerman},
        {"el", msGreek},
        {"es", msSpanish},
        {"fi", msFinnish},
        {"fr", msFrench},
        {"hu", msHungarian},
        {"it", msItalian},
        {"ja", msJapanese},
        {"ko", msKorean},
        {"nl", msDutch},
        {"no", msNorwegian},
        {"nb", msNorwegian},
        {"nn", msNorwegian},
        {"pl", msPolish},
        {"pt", msPortuguese},
        {"ru", msRussian},
        {"sr", msSerbian},
        {"sv", msSwedish},
        {"tr", msTurkish},
        {"sl", msSlovenian},
        {"fa", msFarsi},
    };
    if (lang == "zh") {
        // "zh-Hant-TW" stops at the second hyphen with "HANT" and is traditional. "zh", "zh_CN"
        // and other endings give msChinese.
        bool traditional = rest == "TW" || rest == "HK" || rest == "MO" || rest == "HANT";
        return traditional ? msChineseTraditional : msChinese;
    }
    for (const Entry& e : table)
        if (lang == e.code) return e.language;
    // Also reached by an empty name and by "C", whose lowercase "c" matches no entry.
    return msEnglish;
}

// False means that the texts need the language library, and RSResolveMsgLanguage then depends on
// whether it loads. A language added to the enum counts as built in unless it is listed here.
// msSystem is a request rather than a language, so it gives false too.
bool RSLanguageBuiltIn(TMsgLanguage language)
{
    switch (language) {
    case msGreek:
    case msRussian:
    case msPolish:
    case msJapanese:
    case msCzech:
    case msFarsi:
    case msChinese:
    case msChineseTraditional:
    case msTurkish:
    case msKorean:
    case msArabic:
        return false;
    default:
        return language != msSystem;
    }
}

TMsgLanguage RSResolveMsgLanguage(TMsgLanguage requested, const std::string& systemLocale, bool languageLibraryLoads)
{
    TMsgLanguage language = requested == msSystem ? RSLanguageFromLocaleName(systemLocale) : requested;
    // An explicit request is treated like one from the locale: without the library, "ru_RU.UTF-8"
    // or msRussian ends as msEnglish, while msGerman is kept.
    if (!RSLanguageBuiltIn(language) && !languageLibraryLoads) language = msEnglish;
    return language;
}

std::string RSSystemLocaleName()
{
    // The first variable with a value wins, so LC_ALL overrides the other two. One that is set but
    // empty counts as not set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "C";
}

TMsgLanguage TRSGlobalSettings::EffectiveMsgLanguage() const
{
    // Nothing is cached, so a change to the setting or to the environment shows at the next call.
    return RSResolveMsgLanguage(MsgLanguage(), RSSystemLocaleName(), LanguageLibraryLoaded());
}

// ---------------------------------------------------------------- version

std::string TRSVersion::VersionStr() const
{
    return RASTRUM_VERSION;
}

std::string TRSVersion::DateStr() const
{
    std::tm release{};
    // The tm structure counts years from 1900 and months from 0, so month 11 is December.
    release.tm_year = 2026 - 1900;
    release.tm_mon = 11;
    release.tm_mday = 22;
    char text[64];
    // The %x format follows the C locale of the process, so the same date can read differently
    // between programs. If the text does not fit, strftime returns 0 and leaves the buffer
    // unspecified; building the string from that length then gives an empty one.
    size_t n = std::strftime(text, sizeof text, "%x", &release);
    return std::string(text, n);
}

std::string TRSVersion::RSLibVersionStr() const
{
    return "6.0.4.0";
}
