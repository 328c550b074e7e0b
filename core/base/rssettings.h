// Process-wide defaults and tuning values of the library.
//
// One owning instance holds every value; it is created by RSGlobalSettings()
// on first use and lives until the library is finalised. Further instances
// (an application may create its own to edit values) are proxies: every getter
// and setter goes to the owner, so destroying a proxy never touches the data.
// Only RastrumVersion and the event members are stored per instance.
//
// Values are read from worker threads (resampling, loaders). Scalar values are
// atomics and text values are copied under a lock, so a read racing a write
// sees either the old or the new value, never a torn one. Writers are still
// expected to change settings before work that depends on them starts.
//
// Settings that only mean something with a screen (metrics, system colours,
// pens, hint style, toolbars, popup menus) live in view/rsguisettings.h.
#pragma once

#include "core/base/rsdefs.h"
#include "core/base/rsresamplefilter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// ---------------------------------------------------------------- enumerations

// Which implementation a codec family uses.
enum TRSImagingEngine : uint8_t {
    rsenAuto = 0,
    rsenNative = 1,
    rsenDLL = 2, // the external utility library (RSLib)
    rsenWIC = 3, // the platform imaging codecs
    rsenLegacy = 4,
};

// Codec families whose engine can be chosen.
enum TRSEngineFamily : uint8_t {
    rsefJPEG = 0,
    rsefPNG = 1,
    rsefJPEG2000 = 2,
    rsefCameraRaw = 3,
};

enum TRSAntialiasMode : uint8_t {
    rsrNone = 0,
    rsrFast = 1,
    rsrBilinear = 2,
    rsrBicubic = 3
};

enum THistogramScale : uint8_t {
    rshsLinear = 0,
    rshsLinearClipped = 1,
    rshsLogarithmic = 2
};

enum TRSDPIScaling : uint8_t {
    rsdsDisabled = 0,
    rsdsEnabled = 1,
    rsdsDisabledInternalEx = 2,
    rsdsDisabledInternalFontEx = 3,
};

// Measuring units; the names are UnitName(unit).
enum TRSUnits : uint8_t {
    rsuPixels = 0,
    rsuInches = 1,
    rsuKM = 2,
    rsuMeters = 3,
    rsuCentimeters = 4,
    rsuMillimeters = 5,
    rsuMicrons = 6,
    rsuNanometers = 7,
    rsuFeet = 8,
    rsuYards = 9,
    rsuMiles = 10,
};
constexpr int RSUnitCount = 11;

// Message languages. msSystem resolves through EffectiveMsgLanguage().
enum TMsgLanguage : uint8_t {
    msSystem = 0,
    msEnglish,
    msArabic,
    msChinese,
    msChineseTraditional,
    msCzech,
    msDanish,
    msGerman,
    msGreek,
    msSpanish,
    msFinnish,
    msFrench,
    msHungarian,
    msItalian,
    msJapanese,
    msKorean,
    msDutch,
    msNorwegian,
    msPolish,
    msPortuguese,
    msRussian,
    msSerbian,
    msSwedish,
    msTurkish,
    msSlovenian,
    msFarsi,
};

// Effects left out while a layer is being moved or sized. The set is a bit
// mask of (1 << member).
enum TRSLayerFastDrawingEffect : uint8_t {
    rsfeNoAntialias = 0,
    rsfeNoImageFilters = 1,
    rsfeNoFeathering = 2,
    rsfeNoRotationFilter = 3,
    rsfeSkipMasks = 4,
    rsfeNoSoftShadows = 5, // soft shadows and inner glow
    rsfeNoUpdateWhileSizing = 6,
};
using TRSLayerFastDrawingEffects = uint32_t;
constexpr TRSLayerFastDrawingEffects RSFastDrawingBit(TRSLayerFastDrawingEffect e)
{
    return 1u << e;
}
constexpr TRSLayerFastDrawingEffects RSDefaultLayerFastDrawingEffects = RSFastDrawingBit(rsfeNoAntialias) |
    RSFastDrawingBit(rsfeNoImageFilters) | RSFastDrawingBit(rsfeNoFeathering) | RSFastDrawingBit(rsfeNoRotationFilter) |
    RSFastDrawingBit(rsfeNoSoftShadows) | RSFastDrawingBit(rsfeNoUpdateWhileSizing);

// Camera-raw, JPEG and DICOM options of the I/O parameter defaults.
enum TRSRAWEmbeddedJpegLoading : uint8_t {
    rsrlDefault = 0,
    rsrlScaled = 1,
    rsrlWIC = 2
};
enum TRSRAWInterpolation : uint8_t {
    rsRAWInterpolationLinear = 0,
    rsRAWInterpolationVNG = 1,
    rsRAWInterpolationPPG = 2,
    rsRAWInterpolationAHD = 3,
    rsRAWInterpolationDCB = 4,
};
enum TIOJPEGDctMethod : uint8_t {
    ioJPEG_ISLOW = 0,
    ioJPEG_IFAST = 1,
    ioJPEG_FLOAT = 2
};
enum TIOJPEGScale : uint8_t {
    ioJPEG_AUTOCALC = 0,
    ioJPEG_FULLSIZE = 1,
    ioJPEG_HALF = 2,
    ioJPEG_QUARTER = 3,
    ioJPEG_EIGHTH = 4,
};
enum TRSDicomRange : uint8_t {
    rsdrAdjust = 0,
    rsdrSetBlackWhite = 1
};

// ---------------------------------------------------------------- records

// The values a freshly reset TIOParams starts from.
struct TIOParamDefaults {
    bool EnableAdjustOrientation = false;
    bool RAW_AutoAdjustColors = false;
    bool RAW_HalfSize = false;
    bool RAW_GetEmbeddedJpeg = false;
    int32_t RAW_EmbeddedJpegMinWidth = 800;
    int32_t RAW_EmbeddedJpegMinHeight = 800;
    TRSRAWEmbeddedJpegLoading RAW_EmbeddedJpegLoading = rsrlDefault;
    TRSRAWInterpolation RAW_Interpolation = rsRAWInterpolationLinear;
    bool RAW_QuickInterpolate = true;
    bool RAW_UseAutoWB = false;
    bool RAW_UseCameraWB = false;
    TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
    int32_t JPEG_Quality = 80;
    TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
    bool PSD_LoadLayers = false;
    TRSDicomRange DICOM_Range = rsdrAdjust;

    bool operator==(const TIOParamDefaults&) const = default;
};

// Parameters of the word transition effect.
struct TRSWordTransitionParams {
    // Font style bits of Style.
    static constexpr uint8_t fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;

    std::string Word = "A";
    std::string FontName = "Arial";
    uint8_t Style = fsBold;
    uint16_t Quality = 200;

    // Word and FontName are stored only when they differ from these.
    bool WordStored() const { return Word != "A"; }
    bool FontNameStored() const { return FontName != "Arial"; }
    bool operator==(const TRSWordTransitionParams&) const = default;
};

// Release information of the library; the texts are fixed at build time.
class TRSVersion {
public:
    std::string VersionStr() const;
    // The release date in the C library's short date format (%x of LC_TIME).
    std::string DateStr() const;
    std::string RSLibVersionStr() const;
};

// The gray weights, read together.
struct TRSGrayWeights {
    int32_t Red = 21, Green = 71, Blue = 8;
    bool operator==(const TRSGrayWeights&) const = default;
};

// Converts count pixels of rsCMYK bytes (four bytes, 255 minus each ink) into
// rs24RGB bytes (blue, green, red).
using TRSCMYKToRGBProc = void (*)(const uint8_t* cmyk, uint8_t* bgr, int32_t count);

// The plain CMYK-to-RGB rule: R = C' x K' div 255 and so on.
void RSPlainCMYKToRGBRow(const uint8_t* cmyk, uint8_t* bgr, int32_t count);

// Index names of the Shortcuts table.
enum TRSShortcutIndex : uint8_t {
    rsscAlignLeft = 0,
    rsscAlignCenter = 1,
    rsscAlignRight = 2,
    rsscJustify = 3,
    rsscCopy = 4,
    rsscCut = 5,
    rsscPaste = 6,
    rsscFontDialog = 7,
    rsscBold = 8,
    rsscItalic = 9,
    rsscUnderline = 10,
    rsscColorDialog = 11,
    rsscFontLarger = 12,
    rsscFontSmaller = 13,
    rsscFormattingOff = 14,
    rsscSelectAll = 15,
    rsscProperties = 16,
    rsscDelete = 17,
    rsscLayerDown = 18,
    rsscLayerUp = 19,
    rsscEditLayerText = 20,
    rsscBorderWider = 21,
    rsscBorderNarrower = 22,
    rsscCurveUp = 23,
    rsscCurveDown = 24,
    rsscInvertAngle = 25,
    rsscFind = 26,
    rsscFindNext = 27,
    rsscReplace = 28,
    rsscEditThumbnailText = 29,
    rsscRefresh = 30,
    rsscParentFolder = 31,
    rsscContextMenu = 32,
};
constexpr int RSShortcutCount = 33;
// Modifier bits of a short-cut code; the virtual-key code is the low byte.
constexpr uint16_t RSShortcutShift = 0x2000, RSShortcutCtrl = 0x4000, RSShortcutAlt = 0x8000;

// What engine resolution needs to know about the running system.
struct TRSEngineEnvironment {
    bool NativeAvailable = false; // the library's own codec of the family
    bool WICAvailable = false; // the platform imaging codecs
    bool LegacyAvailable = false; // the legacy codec of the family
    bool RSLibLoads = false; // the external utility library
    int32_t PlatformVersionCode = 11;
};

// Engine resolution on a given system, without caching.
TRSImagingEngine RSResolveImagingEngine(TRSImagingEngine requested, const TRSEngineEnvironment& env);

// The environment of this system for a family: the native JPEG, PNG and
// JPEG 2000 codecs exist; platform imaging, legacy codecs and RSLib do not.
TRSEngineEnvironment RSEngineEnvironment(TRSEngineFamily family);

// The language of a POSIX locale name ("de_DE.UTF-8", "zh_TW", "C"), before
// the check for built-in texts.
TMsgLanguage RSLanguageFromLocaleName(const std::string& locale);
// Whether the library has the message texts of a language built in.
bool RSLanguageBuiltIn(TMsgLanguage language);
// The effective language: msSystem resolved through the locale name, then a
// language without built-in texts becomes msEnglish unless the external
// language library supplies it.
TMsgLanguage RSResolveMsgLanguage(TMsgLanguage requested, const std::string& systemLocale, bool languageLibraryLoads);
// The locale name of the process (LC_ALL, LC_MESSAGES, LANG; "C" when unset).
std::string RSSystemLocaleName();

// ---------------------------------------------------------------- settings

struct TRSSettingsData;

class TRSGlobalSettings {
public:
    // A further instance: a proxy of the owner (created first if needed).
    TRSGlobalSettings();
    ~TRSGlobalSettings();
    TRSGlobalSettings(const TRSGlobalSettings&) = delete;
    TRSGlobalSettings& operator=(const TRSGlobalSettings&) = delete;

    bool IsOwner() const { return fData != nullptr; }
    // Live instances, the owner included.
    static int InstanceCount();

    // ---- published properties
    TResampleFilter DefaultResampleFilter() const;
    void SetDefaultResampleFilter(TResampleFilter value);
    TResampleFilter DefaultPreviewsZoomFilter() const;
    void SetDefaultPreviewsZoomFilter(TResampleFilter value);
    TResampleFilter PanZoomQualityFilter() const;
    void SetPanZoomQualityFilter(TResampleFilter value);
    TRSAntialiasMode DefaultRotateAntiAlias() const;
    void SetDefaultRotateAntiAlias(TRSAntialiasMode value);
    THistogramScale DefaultPreviewHistogramScale() const;
    void SetDefaultPreviewHistogramScale(THistogramScale value);
    int32_t DefaultDpiX() const;
    void SetDefaultDpiX(int32_t value); // at least 1
    int32_t DefaultDpiY() const;
    void SetDefaultDpiY(int32_t value); // at least 1
    bool AutoAdjustDPI() const;
    void SetAutoAdjustDPI(bool value);
    bool AutoSetBitDepth() const;
    void SetAutoSetBitDepth(bool value);
    bool UseEXIFDateTime() const;
    void SetUseEXIFDateTime(bool value);
    int32_t ThumbnailSize() const;
    void SetThumbnailSize(int32_t value);
    // Folder of temporary files; empty means the system temporary folder.
    std::string TempPath() const;
    void SetTempPath(const std::string& value);
    // TempPath, or the system temporary folder when it is empty.
    std::string EffectiveTempPath() const;
    bool EnableCMS() const;
    void SetEnableCMS(bool value);
    bool ApplyColorProfileOnRendering() const;
    void SetApplyColorProfileOnRendering(bool value);
    TRSImagingEngine JPEGEngine() const;
    void SetJPEGEngine(TRSImagingEngine value);
    TRSImagingEngine PNGEngine() const;
    void SetPNGEngine(TRSImagingEngine value);
    TRSImagingEngine JPEG2000Engine() const;
    void SetJPEG2000Engine(TRSImagingEngine value);
    TRSImagingEngine CameraRawEngine() const;
    void SetCameraRawEngine(TRSImagingEngine value);
    TRSImagingEngine Engine(TRSEngineFamily family) const;
    void SetEngine(TRSEngineFamily family, TRSImagingEngine value);
    std::string WICFileTypes() const;
    void SetWICFileTypes(const std::string& value);
    bool UseWindowsOpenSaveDialogs() const;
    void SetUseWindowsOpenSaveDialogs(bool value);
    TMsgLanguage MsgLanguage() const;
    void SetMsgLanguage(TMsgLanguage value);
    TColor EMFBackgroundColor() const;
    void SetEMFBackgroundColor(TColor value);
    int32_t MaxImageEMFSize() const;
    void SetMaxImageEMFSize(int32_t value);
    TRSWordTransitionParams WordTransitionParams() const;
    void SetWordTransitionParams(const TRSWordTransitionParams& value);
    TRSLayerFastDrawingEffects LayerFastDrawingEffects() const;
    void SetLayerFastDrawingEffects(TRSLayerFastDrawingEffects value);
    std::string DefaultLayerText() const;
    void SetDefaultLayerText(const std::string& value);
    bool DefaultLayerEnableFormatting() const;
    void SetDefaultLayerEnableFormatting(bool value);
    TRSDPIScaling AutoScale() const;
    void SetAutoScale(TRSDPIScaling value);
    bool EnableTheming() const;
    void SetEnableTheming(bool value);
    TRSUnits DefaultMeasureUnit() const;
    void SetDefaultMeasureUnit(TRSUnits value);
    int32_t MeasureDecimalPlaces() const;
    void SetMeasureDecimalPlaces(int32_t value); // 0 or more
    TIOParamDefaults IOParamDefaults() const;
    void SetIOParamDefaults(const TIOParamDefaults& value);
    std::string ProxyAddress() const;
    void SetProxyAddress(const std::string& value);
    std::string ProxyUser() const;
    void SetProxyUser(const std::string& value);
    std::string ProxyPassword() const;
    void SetProxyPassword(const std::string& value);
    int32_t PopupMenuImageHue() const;
    void SetPopupMenuImageHue(int32_t value);
    // Stored per instance, read-only.
    const TRSVersion& RastrumVersion() const { return fVersion; }

    // ---- public settings
    // Byte limit above which bitmap pixels go to a temporary file; -1 automatic.
    int64_t MemoryBitmapLimit() const;
    void SetMemoryBitmapLimit(int64_t value); // -1 or more
    bool AllowSegmentedMemory() const;
    void SetAllowSegmentedMemory(bool value);
    bool FileStorageFallback() const;
    void SetFileStorageFallback(bool value);
    // Percent weights of gray conversions, each 0 to 100. Their sum may pass
    // 100 (conversions clamp the gray to a byte); SetGrayWeights changes all
    // three at once.
    int32_t GrayWeightRed() const;
    void SetGrayWeightRed(int32_t value);
    int32_t GrayWeightGreen() const;
    void SetGrayWeightGreen(int32_t value);
    int32_t GrayWeightBlue() const;
    void SetGrayWeightBlue(int32_t value);
    TRSGrayWeights GrayWeights() const;
    void SetGrayWeights(const TRSGrayWeights& value);
    bool UseCMYKProfiles() const;
    void SetUseCMYKProfiles(bool value);
    // Row converter of the TIFF and JPEG readers; the built-in one by default.
    TRSCMYKToRGBProc CMYKToRGBHandler() const;
    void SetCMYKToRGBHandler(TRSCMYKToRGBProc value); // nullptr restores the built-in
    // The unit that owns the colour-managed conversion registers it here as
    // the built-in handler (the plain rule until then).
    static void SetBuiltinCMYKToRGBHandler(TRSCMYKToRGBProc value);
    static TRSCMYKToRGBProc BuiltinCMYKToRGBHandler();
    int32_t MaxThreads() const;
    void SetMaxThreads(int32_t value); // at least 1
    int64_t MinPixelsForThreads() const;
    void SetMinPixelsForThreads(int64_t value);
    // Processor cores, counted once on first use (-1 in the store until then).
    int32_t ProcessorCoreCount() const;
    void SetProcessorCoreCount(int32_t value); // -1 counts again on next read
    bool UseGDIPlus() const;
    void SetUseGDIPlus(bool value);
    bool StandardFileExists() const;
    void SetStandardFileExists(bool value);
    int32_t ClickTolerance() const;
    void SetClickTolerance(int32_t value);
    int32_t UpdateDelay() const;
    void SetUpdateDelay(int32_t value);
    int32_t MaxRenderPixels() const;
    void SetMaxRenderPixels(int32_t value);
    int32_t ReadBufferSize() const;
    void SetReadBufferSize(int32_t value); // at least 1
    int32_t JPEG2000MemoryLimit() const;
    void SetJPEG2000MemoryLimit(int32_t value);
    int32_t ObjectsTIFFTag() const;
    void SetObjectsTIFFTag(int32_t value);
    TRSUnits DialogsMeasureUnit() const;
    void SetDialogsMeasureUnit(TRSUnits value);
    std::string UnitName(TRSUnits unit) const;
    void SetUnitName(TRSUnits unit, const std::string& value);
    // "mpg,mpeg,wmv,avi": extensions the open dialog previews as video.
    std::string VideoFileExtensions() const;
    void SetVideoFileExtensions(const std::string& value);
    // The media-file filter of the open dialog.
    std::string VideoFileFilter() const;
    void SetVideoFileFilter(const std::string& value);
    // Keyboard short-cut codes, index 0 to RSShortcutCount - 1.
    uint16_t Shortcuts(int index) const;
    void SetShortcuts(int index, uint16_t value);

    // Values other parts of the library read.
    // EXIF maker notes of TIFF reads: 0 skips them, 4 keeps the bytes, other
    // values parse them as tags.
    int32_t EXIFMakerNoteMode() const;
    void SetEXIFMakerNoteMode(int32_t value);
    // Colour-management mode of JPEG reads (1 or 2: "R03" images get the
    // Adobe RGB input profile; 2 also clears the interoperability strings).
    int32_t ColorManagementMode() const;
    void SetColorManagementMode(int32_t value);
    // Whether the buffered reader of the loaders takes the stream's current
    // position as its origin.
    bool BufferedReaderFromPosition() const;
    void SetBufferedReaderFromPosition(bool value);
    // File type a PDF plug-in registers for "*.PDF"; 0 when none.
    int32_t PDFPluginFileType() const;
    void SetPDFPluginFileType(int32_t value);
    // Limits of the codecs, read into every load and save request.
    // Bytes the JPEG decoder and encoder may take for their own buffers
    // (coefficient arrays of progressive files and the like); a file that
    // needs more fails.
    int64_t JPEGMaxMemory() const;
    void SetJPEGMaxMemory(int64_t value);
    // Scans a progressive JPEG file may have before it is taken as hostile.
    int32_t JPEGMaxScans() const;
    void SetJPEGMaxScans(int32_t value);
    // Pixels (width x height) a reader may allocate for one picture from the
    // sizes its header gives; a larger picture fails to load.
    int64_t MaxDecodePixels() const;
    void SetMaxDecodePixels(int64_t value);

    // ---- plug-in log: lines appended by the plug-in loaders while enabled,
    // at most RSPluginLogLimit characters in total.
    static constexpr size_t RSPluginLogLimit = 2000;
    std::string PluginLog() const;
    void ClearPluginLog();
    bool PluginLogEnabled() const;
    void SetPluginLogEnabled(bool value);
    void AddToPluginLog(const std::string& line);

    // ---- engine resolution: the effective engine of a family, cached until
    // the engine property is set again (or reset is true).
    TRSImagingEngine EffectiveEngine(TRSEngineFamily family, bool reset = false);
    TRSImagingEngine EffectiveJPEGEngine(bool reset = false) { return EffectiveEngine(rsefJPEG, reset); }
    TRSImagingEngine EffectivePNGEngine(bool reset = false) { return EffectiveEngine(rsefPNG, reset); }
    TRSImagingEngine EffectiveJPEG2000Engine(bool reset = false) { return EffectiveEngine(rsefJPEG2000, reset); }
    TRSImagingEngine EffectiveCameraRawEngine(bool reset = false) { return EffectiveEngine(rsefCameraRaw, reset); }
    // Platform version code: 11 on this system (not one of the Windows releases).
    int32_t PlatformVersionCode() const { return 11; }

    // ---- message language: MsgLanguage resolved for this system.
    TMsgLanguage EffectiveMsgLanguage() const;
    // Whether the external language library is loaded; it never is here.
    bool LanguageLibraryLoaded() const { return false; }

    // ---- events, stored per instance.
    // Asks the application for the text of a message in a language; the
    // handler sets text (left unchanged when it has none).
    std::function<void(TRSGlobalSettings* sender, TMsgLanguage language, int32_t wordId, std::string& text)>
        OnGetLanguageWord;

private:
    friend TRSGlobalSettings& RSGlobalSettings();
    friend void RSFinalizeGlobalSettings();
    struct OwnerTag { };
    explicit TRSGlobalSettings(OwnerTag);
    TRSSettingsData& D() const;

    std::unique_ptr<TRSSettingsData> fData; // set on the owner only
    TRSVersion fVersion;
};

// The owning instance, created on first use (thread-safe).
TRSGlobalSettings& RSGlobalSettings();
// Frees the owner; called by the library's finalization (and at unload).
// A later RSGlobalSettings() creates a fresh owner with the defaults.
void RSFinalizeGlobalSettings();
