/*
 * Checks the global settings object: its defaults, its setters' limits, its lifetime and the
 * values it derives from the system. Settings live in one owner made on first use, and further
 * instances are proxies that read and write that owner. The fixture frees the owner before and
 * after each test, so a changed value does not reach the next one. The engine and language rules
 * are also tested as plain functions fed from tables, so platforms and locales other than the
 * current one can be covered. Where a requested value and an effective value both exist, the tests
 * keep the two apart.
 */
#include "core/base/rssettings.h"
#include "core/base/rsinit.h"
#include "core/pixels/rsbitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Every test starts from a fresh owner with the defaults.
class SettingsTest : public ::testing::Test {
protected:
    // Freeing the owner is enough to reset everything it holds, because the next RSGlobalSettings
    // call builds it again with the defaults.
    void SetUp() override { RSFinalizeGlobalSettings(); }
    // Runs after a failed assertion too, so changed values do not leak into tests that use the
    // settings without this fixture.
    void TearDown() override { RSFinalizeGlobalSettings(); }
};

// One row of the defaults table. The getter widens enums, booleans and colours to int64_t, so one
// loop can compare settings of different types.
struct IntDefault {
    const char* name;
    std::function<int64_t(const TRSGlobalSettings&)> get;
    int64_t expected;
};

TEST_F(SettingsTest, NumericDefaults)
{
    using S = const TRSGlobalSettings&;
    // The name is repeated as text because a failure inside the loop would otherwise not tell
    // which row it came from.
    const IntDefault table[] = {
        {"DefaultResampleFilter", [](S s) { return s.DefaultResampleFilter(); }, rfFastLinear},
        {"DefaultPreviewsZoomFilter", [](S s) { return s.DefaultPreviewsZoomFilter(); }, rfFastLinear},
        {"PanZoomQualityFilter", [](S s) { return s.PanZoomQualityFilter(); }, rfNone},
        {"DefaultRotateAntiAlias", [](S s) { return s.DefaultRotateAntiAlias(); }, rsrFast},
        {"DefaultPreviewHistogramScale", [](S s) { return s.DefaultPreviewHistogramScale(); }, rshsLinearClipped},
        {"DefaultDpiX", [](S s) { return s.DefaultDpiX(); }, 300},
        {"DefaultDpiY", [](S s) { return s.DefaultDpiY(); }, 300},
        {"AutoAdjustDPI", [](S s) { return s.AutoAdjustDPI(); }, false},
        {"AutoSetBitDepth", [](S s) { return s.AutoSetBitDepth(); }, false},
        {"UseEXIFDateTime", [](S s) { return s.UseEXIFDateTime(); }, false},
        {"ThumbnailSize", [](S s) { return s.ThumbnailSize(); }, 250},
        {"EnableCMS", [](S s) { return s.EnableCMS(); }, false},
        {"ApplyColorProfileOnRendering", [](S s) { return s.ApplyColorProfileOnRendering(); }, true},
        {"JPEGEngine", [](S s) { return s.JPEGEngine(); }, rsenAuto},
        {"PNGEngine", [](S s) { return s.PNGEngine(); }, rsenAuto},
        {"JPEG2000Engine", [](S s) { return s.JPEG2000Engine(); }, rsenAuto},
        {"CameraRawEngine", [](S s) { return s.CameraRawEngine(); }, rsenAuto},
        {"UseWindowsOpenSaveDialogs", [](S s) { return s.UseWindowsOpenSaveDialogs(); }, false},
        {"MsgLanguage", [](S s) { return s.MsgLanguage(); }, msSystem},
        {"EMFBackgroundColor", [](S s) { return s.EMFBackgroundColor(); }, clNone},
        {"MaxImageEMFSize", [](S s) { return s.MaxImageEMFSize(); }, 8000},
        {"LayerFastDrawingEffects", [](S s) { return s.LayerFastDrawingEffects(); }, 0x6F},
        {"DefaultLayerEnableFormatting", [](S s) { return s.DefaultLayerEnableFormatting(); }, false},
        {"AutoScale", [](S s) { return s.AutoScale(); }, rsdsEnabled},
        {"EnableTheming", [](S s) { return s.EnableTheming(); }, true},
        {"DefaultMeasureUnit", [](S s) { return s.DefaultMeasureUnit(); }, rsuPixels},
        {"MeasureDecimalPlaces", [](S s) { return s.MeasureDecimalPlaces(); }, 2},
        {"PopupMenuImageHue", [](S s) { return s.PopupMenuImageHue(); }, 0},
        {"MemoryBitmapLimit", [](S s) { return s.MemoryBitmapLimit(); }, -1},
        {"AllowSegmentedMemory", [](S s) { return s.AllowSegmentedMemory(); }, true},
        {"FileStorageFallback", [](S s) { return s.FileStorageFallback(); }, true},
        {"GrayWeightRed", [](S s) { return s.GrayWeightRed(); }, 21},
        {"GrayWeightGreen", [](S s) { return s.GrayWeightGreen(); }, 71},
        {"GrayWeightBlue", [](S s) { return s.GrayWeightBlue(); }, 8},
        {"UseCMYKProfiles", [](S s) { return s.UseCMYKProfiles(); }, true},
        {"MaxThreads", [](S s) { return s.MaxThreads(); }, 4},
        {"MinPixelsForThreads", [](S s) { return s.MinPixelsForThreads(); }, 65536},
        {"UseGDIPlus", [](S s) { return s.UseGDIPlus(); }, true},
        {"StandardFileExists", [](S s) { return s.StandardFileExists(); }, false},
        {"ClickTolerance", [](S s) { return s.ClickTolerance(); }, 10},
        {"UpdateDelay", [](S s) { return s.UpdateDelay(); }, 100},
        {"MaxRenderPixels", [](S s) { return s.MaxRenderPixels(); }, 64000000},
        {"ReadBufferSize", [](S s) { return s.ReadBufferSize(); }, 1024},
        {"JPEG2000MemoryLimit", [](S s) { return s.JPEG2000MemoryLimit(); }, 300000000},
        {"ObjectsTIFFTag", [](S s) { return s.ObjectsTIFFTag(); }, 40101},
        {"DialogsMeasureUnit", [](S s) { return s.DialogsMeasureUnit(); }, rsuPixels},
        {"PluginLogEnabled", [](S s) { return s.PluginLogEnabled(); }, false},
    };
    // Taken as const, which shows that the defaults can be read without a mutable object.
    const TRSGlobalSettings& s = RSGlobalSettings();
    for (const IntDefault& row : table) EXPECT_EQ(row.get(s), row.expected) << row.name;
}

TEST_F(SettingsTest, TextAndRecordDefaults)
{
    const TRSGlobalSettings& s = RSGlobalSettings();
    EXPECT_EQ(s.TempPath(), "");
    EXPECT_EQ(s.WICFileTypes(), "");
    EXPECT_EQ(s.DefaultLayerText(), "");
    EXPECT_EQ(s.ProxyAddress(), "");
    EXPECT_EQ(s.ProxyUser(), "");
    EXPECT_EQ(s.ProxyPassword(), "");
    EXPECT_EQ(s.PluginLog(), "");
    EXPECT_EQ(s.VideoFileExtensions(), "mpg,mpeg,wmv,avi");
    EXPECT_EQ(
        s.VideoFileFilter(), "*.AVI;*.MPG;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;");

    const char* units[] = {
        "pixels", "inches", "km", "m", "cm", "mm", "microns", "nanometers", "feet", "yards", "miles"};
    // The array follows the numeric order of TRSUnits, so moving an enum value breaks the match
    // here.
    for (int u = 0; u < RSUnitCount; ++u) EXPECT_EQ(s.UnitName(TRSUnits(u)), units[u]) << u;

    TRSWordTransitionParams w = s.WordTransitionParams();
    EXPECT_EQ(w.Word, "A");
    EXPECT_EQ(w.FontName, "Arial");
    EXPECT_EQ(w.Style, TRSWordTransitionParams::fsBold);
    EXPECT_EQ(w.Quality, 200);
    // The Stored functions report whether a text differs from its default, so both are false on a
    // fresh record. RecordsRoundTrip shows WordStored turning true.
    EXPECT_FALSE(w.WordStored());
    EXPECT_FALSE(w.FontNameStored());

    TIOParamDefaults d = s.IOParamDefaults();
    EXPECT_FALSE(d.EnableAdjustOrientation);
    EXPECT_FALSE(d.RAW_AutoAdjustColors);
    EXPECT_FALSE(d.RAW_HalfSize);
    EXPECT_FALSE(d.RAW_GetEmbeddedJpeg);
    EXPECT_EQ(d.RAW_EmbeddedJpegMinWidth, 800);
    EXPECT_EQ(d.RAW_EmbeddedJpegMinHeight, 800);
    EXPECT_EQ(d.RAW_EmbeddedJpegLoading, rsrlDefault);
    EXPECT_EQ(d.RAW_Interpolation, rsRAWInterpolationLinear);
    EXPECT_TRUE(d.RAW_QuickInterpolate);
    EXPECT_FALSE(d.RAW_UseAutoWB);
    EXPECT_FALSE(d.RAW_UseCameraWB);
    EXPECT_EQ(d.JPEG_DCTMethod, ioJPEG_ISLOW);
    EXPECT_EQ(d.JPEG_Quality, 80);
    EXPECT_EQ(d.JPEG_Scale, ioJPEG_FULLSIZE);
    EXPECT_FALSE(d.PSD_LoadLayers);
    EXPECT_EQ(d.DICOM_Range, rsdrAdjust);
}

TEST_F(SettingsTest, ShortcutDefaults)
{
    // Listed in index order. The low byte holds the key and the high bits the modifiers: 0x4043 is
    // 0x4000 for Ctrl plus 0x43 for C, 0x800D is 0x8000 for Alt plus 0x0D, and 0x2073 is 0x2000
    // for Shift plus 0x73.
    const uint16_t expected[RSShortcutCount] = {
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
    TRSGlobalSettings& s = RSGlobalSettings();
    for (int i = 0; i < RSShortcutCount; ++i) EXPECT_EQ(s.Shortcuts(i), expected[i]) << i;
    // Spot checks against the modifier constants and virtual-key codes.
    EXPECT_EQ(s.Shortcuts(rsscCopy), RSShortcutCtrl | 'C');
    EXPECT_EQ(s.Shortcuts(rsscProperties), RSShortcutAlt | 0x0D);
    EXPECT_EQ(s.Shortcuts(rsscFindNext), RSShortcutShift | 0x73);

    // Valid indexes run from 0 to RSShortcutCount - 1, so these two calls probe the first bad
    // index on each side.
    EXPECT_THROW(s.Shortcuts(-1), ERSException);
    EXPECT_THROW(s.Shortcuts(RSShortcutCount), ERSException);
    // The same key combination may be given to more than one command; 0x4044 is already in the
    // default table.
    s.SetShortcuts(rsscDelete, 0x4044);
    EXPECT_EQ(s.Shortcuts(rsscDelete), 0x4044);
}

TEST_F(SettingsTest, AccessorReturnsOneOwner)
{
    TRSGlobalSettings& a = RSGlobalSettings();
    TRSGlobalSettings& b = RSGlobalSettings();
    // Compares addresses, because equal values would not prove that both references lead to one
    // object.
    EXPECT_EQ(&a, &b);
    EXPECT_TRUE(a.IsOwner());

    // Concurrent first use from several threads creates a single owner.
    RSFinalizeGlobalSettings();
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them. That is why no lock is needed here.
    std::vector<TRSGlobalSettings*> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value. By reference, a thread could see i after the loop has moved
    // on and write to the wrong slot.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &RSGlobalSettings(); });
    // The joins must come before the reads of seen, since they make the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    // Comparing with a further call on this thread also shows that the owner stayed in place after
    // the race.
    for (TRSGlobalSettings* p : seen) EXPECT_EQ(p, &RSGlobalSettings());
}

TEST_F(SettingsTest, ProxiesForwardToTheOwner)
{
    // The owner is made before the count is taken; made later, it could shift the count in the
    // middle of the test.
    RSGlobalSettings();
    int before = TRSGlobalSettings::InstanceCount();
    {
        auto first = std::make_unique<TRSGlobalSettings>();
        auto second = std::make_unique<TRSGlobalSettings>();
        EXPECT_FALSE(first->IsOwner());
        EXPECT_FALSE(second->IsOwner());
        // Proxies are counted although they hold no values of their own.
        EXPECT_EQ(TRSGlobalSettings::InstanceCount(), before + 2);

        // Written through one proxy and read through the other and through the accessor, so a
        // value cached in a proxy would show up as a stale 4.
        second->SetMaxThreads(7);
        second->SetTempPath("/var/tmp/rs");
        EXPECT_EQ(first->MaxThreads(), 7);
        EXPECT_EQ(RSGlobalSettings().MaxThreads(), 7);
        EXPECT_EQ(first->TempPath(), "/var/tmp/rs");

        // The other direction: a write to the owner is seen by a proxy that already exists.
        RSGlobalSettings().SetThumbnailSize(120);
        EXPECT_EQ(second->ThumbnailSize(), 120);

        // Destroying an instance, even the first one made, keeps the values.
        first.reset();
        // The first proxy is gone, yet 7 is still there, because the value belongs to the owner
        // and not to the instance that happened to be created first.
        EXPECT_EQ(second->MaxThreads(), 7);
        second.reset();
    }
    EXPECT_EQ(TRSGlobalSettings::InstanceCount(), before);
    EXPECT_EQ(RSGlobalSettings().MaxThreads(), 7);
    EXPECT_EQ(RSGlobalSettings().ThumbnailSize(), 120);
    EXPECT_EQ(RSGlobalSettings().TempPath(), "/var/tmp/rs");

    // Finalisation frees the owner; the next use starts again from the defaults,
    // also through a proxy that outlived it.
    TRSGlobalSettings proxy;
    // The proxy stays alive across this call, so it must look the owner up on use. A pointer kept
    // from its construction would now dangle.
    RSFinalizeGlobalSettings();
    // MaxThreads was 7 before the finalisation; 4 shows that the proxy reached a newly built
    // owner.
    EXPECT_EQ(proxy.MaxThreads(), 4);
    EXPECT_EQ(RSGlobalSettings().ThumbnailSize(), 250);
}

TEST_F(SettingsTest, LibraryFinalizationFreesTheOwner)
{
    RSInitialize();
    RSGlobalSettings().SetMaxThreads(2);
    // Raises the counter to 2, so the first RSFinalize below must leave the owner alone.
    RSInitialize();
    RSFinalize();
    // The counter is still 1 here. A reset at this point would give 4 and take the settings away
    // from a user of the library that is still running.
    EXPECT_EQ(RSGlobalSettings().MaxThreads(), 2);
    RSFinalize(); // the last one
    // The counter reached zero and the owner was freed; this call builds a new one with the
    // default.
    EXPECT_EQ(RSGlobalSettings().MaxThreads(), 4);
}

TEST_F(SettingsTest, VersionIsPerInstanceAndFixed)
{
    TRSGlobalSettings proxy;
    const TRSVersion& v = proxy.RastrumVersion();
    EXPECT_FALSE(v.VersionStr().empty());
    EXPECT_EQ(v.VersionStr(), RSGlobalSettings().RastrumVersion().VersionStr());
    // Each instance holds its own version object with the same text, so a reference to it is tied
    // to the life of that instance.
    EXPECT_NE(&v, &RSGlobalSettings().RastrumVersion());
    EXPECT_FALSE(v.DateStr().empty());
    EXPECT_EQ(v.RSLibVersionStr(), "6.0.4.0");
}

TEST_F(SettingsTest, SetterRules)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    struct Case {
        const char* name;
        std::function<void()> set;
    };
    // Each row holds one call with a value just outside, or well outside, the accepted range. The
    // lambdas delay the calls until the loop can wrap each of them in EXPECT_THROW.
    const Case rejected[] = {
        {"MaxThreads 0", [&] { s.SetMaxThreads(0); }},
        {"MaxThreads -3", [&] { s.SetMaxThreads(-3); }},
        {"DefaultDpiX 0", [&] { s.SetDefaultDpiX(0); }},
        {"DefaultDpiY -1", [&] { s.SetDefaultDpiY(-1); }},
        {"MemoryBitmapLimit -2", [&] { s.SetMemoryBitmapLimit(-2); }},
        {"MinPixelsForThreads -1", [&] { s.SetMinPixelsForThreads(-1); }},
        {"ReadBufferSize 0", [&] { s.SetReadBufferSize(0); }},
        {"MeasureDecimalPlaces -1", [&] { s.SetMeasureDecimalPlaces(-1); }},
        {"filter 19", [&] { s.SetDefaultResampleFilter(TResampleFilter(19)); }},
        {"zoom filter 200", [&] { s.SetDefaultPreviewsZoomFilter(TResampleFilter(200)); }},
        {"gray red 101", [&] { s.SetGrayWeightRed(101); }},
        {"gray green -1", [&] { s.SetGrayWeightGreen(-1); }},
        {"gray set blue 101",
            [&] {
                s.SetGrayWeights({0, 0, 101});
            }},
        {"engine 5", [&] { s.SetJPEGEngine(TRSImagingEngine(5)); }},
        {"language", [&] { s.SetMsgLanguage(TMsgLanguage(msFarsi + 1)); }},
        {"core count 0", [&] { s.SetProcessorCoreCount(0); }},
        {"unit name", [&] { s.SetUnitName(TRSUnits(RSUnitCount), "x"); }},
    };
    // The rows share one settings object, so a setter that stored its value before throwing would
    // be caught by the checks after the loop.
    for (const Case& c : rejected) EXPECT_THROW(c.set(), ERSException) << c.name;
    // Rejected values change nothing.
    EXPECT_EQ(s.MaxThreads(), 4);
    EXPECT_EQ(s.DefaultDpiX(), 300);
    EXPECT_EQ(s.MemoryBitmapLimit(), -1);
    EXPECT_EQ(s.DefaultResampleFilter(), rfFastLinear);
    // Three rows tried to change the weights, one of them through the combined setter. The
    // untouched triple shows that {0, 0, 101} was refused as a whole, not stored up to the bad
    // member.
    EXPECT_EQ(s.GrayWeights(), (TRSGrayWeights{21, 71, 8}));
    EXPECT_EQ(s.JPEGEngine(), rsenAuto);

    // Boundary values are accepted.
    s.SetMaxThreads(1);
    // 0 is a real limit, while -1 stands for an automatic one. That is why -2 is the first value
    // refused.
    s.SetMemoryBitmapLimit(0);
    s.SetDefaultResampleFilter(rfWICCubicHQ);
    s.SetGrayWeights({30, 59, 11});
    EXPECT_EQ(s.MaxThreads(), 1);
    EXPECT_EQ(s.MemoryBitmapLimit(), 0);
    EXPECT_EQ(s.DefaultResampleFilter(), rfWICCubicHQ);
    EXPECT_EQ(s.GrayWeightRed(), 30);
    EXPECT_EQ(s.GrayWeightGreen(), 59);
    EXPECT_EQ(s.GrayWeightBlue(), 11);
    // Lowering one weight first leaves room to raise another.
    s.SetGrayWeightGreen(50);
    // Green at 50 brings the sum down to 30 + 50 + 11 = 91, and red at 39 takes it back to 100.
    s.SetGrayWeightRed(39);
    EXPECT_EQ(s.GrayWeights(), (TRSGrayWeights{39, 50, 11}));
}

TEST_F(SettingsTest, GrayWeightsChangeOneAtATimeInAnyOrder)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // From the defaults to 30/59/11 starting with red passes through 30/71/8.
    s.SetGrayWeightRed(30);
    // At this point the weights are 30/71/8 with a sum of 109. A setter that insisted on 100 would
    // have refused the red weight. Green takes the sum to 97 and blue to 100.
    s.SetGrayWeightGreen(59);
    s.SetGrayWeightBlue(11);
    EXPECT_EQ(s.GrayWeights(), (TRSGrayWeights{30, 59, 11}));
    // Each weight is checked against 0 to 100 by itself, so a triple with a sum of 300 is accepted
    // and the conversion has to cope with it.
    s.SetGrayWeights({100, 100, 100});
    // A sum above 100 still gives grays within a byte.
    TRSBitmap white(2, 1, rs24RGB);
    white.Fill(clWhite);
    ASSERT_TRUE(white.ConvertTo(rs8g));
    // With three full weights white comes to 3 * 255 = 765, which would wrap to 253 in a byte. The
    // result must stop at 255.
    EXPECT_EQ(white.PixelsByte(0, 0), 255);
    TRSBitmap mid(1, 1, rs24RGB);
    // A middle tone overflows too: 3 * 100 = 300 would wrap to 44, far from the 255 expected
    // below.
    mid.Fill(RSRGBToColor(100, 100, 100));
    ASSERT_TRUE(mid.ConvertTo(rs8g));
    EXPECT_EQ(mid.PixelsByte(0, 0), 255);
}

TEST_F(SettingsTest, ReadsRacingWritesSeeWholeValues)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // The two triples differ in every member, so a mix of old and new parts equals neither of
    // them.
    const TRSGrayWeights a{21, 71, 8}, b{30, 59, 11};
    TIOParamDefaults da, db;
    // Two fields are changed so that a record copied halfway through a write can be told from both
    // da and db.
    db.JPEG_Quality = 95;
    db.RAW_EmbeddedJpegMinWidth = 1600;
    std::atomic<bool> stop{false};
    // The writer alternates between two known values 20000 times while this thread reads, which
    // gives a missing lock many chances to show.
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            s.SetGrayWeights(i % 2 ? b : a);
            s.SetIOParamDefaults(i % 2 ? db : da);
        }
        // The flag is atomic because the reading loop polls it from another thread without a lock.
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        TRSGrayWeights w = s.GrayWeights();
        // A whole value equals a or b. It does not matter which one, since the order of reads and
        // writes is left open.
        if (!(w == a) && !(w == b)) ++torn;
        TIOParamDefaults d = s.IOParamDefaults();
        if (!(d == da) && !(d == db)) ++torn;
    }
    // A joinable std::thread that is destroyed ends the process, and the writer uses locals of
    // this test, so it is joined before they go away.
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(SettingsTest, RecordsRoundTrip)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // This is a copy. Changing its fields has no effect on the settings until the record is handed
    // back through the setter.
    TIOParamDefaults d = s.IOParamDefaults();
    d.JPEG_Quality = 93;
    d.RAW_Interpolation = rsRAWInterpolationAHD;
    s.SetIOParamDefaults(d);
    EXPECT_EQ(s.IOParamDefaults(), d);

    TRSWordTransitionParams w;
    w.Word = "Rastrum";
    s.SetWordTransitionParams(w);
    EXPECT_EQ(s.WordTransitionParams().Word, "Rastrum");
    // The word now differs from the default "A", which is what the function reports.
    EXPECT_TRUE(s.WordTransitionParams().WordStored());

    s.SetUnitName(rsuFeet, "ft");
    EXPECT_EQ(s.UnitName(rsuFeet), "ft");
}

TEST_F(SettingsTest, TempPathFallsBackToSystemFolder)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // The fixture left TempPath empty, so this answer comes from the system and must not be empty
    // as well.
    EXPECT_FALSE(s.EffectiveTempPath().empty());
    s.SetTempPath("/some/where");
    EXPECT_EQ(s.EffectiveTempPath(), "/some/where");
}

TEST_F(SettingsTest, ProcessorCoresCountedOnce)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // Kept for comparison, because the number depends on the machine; the test can only demand at
    // least 1.
    int32_t cores = s.ProcessorCoreCount();
    EXPECT_GE(cores, 1);
    EXPECT_EQ(s.ProcessorCoreCount(), cores);
    s.SetProcessorCoreCount(3);
    EXPECT_EQ(s.ProcessorCoreCount(), 3);
    // -1 removes the override and brings the counted number back, whereas 0 is refused, as
    // SetterRules shows.
    s.SetProcessorCoreCount(-1);
    EXPECT_EQ(s.ProcessorCoreCount(), cores);
}

TEST_F(SettingsTest, CMYKHandler)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    // Without the CMYK profiles the built-in converter is the plain rule,
    // C' x K' div 255 into blue, green, red order.
    s.SetUseCMYKProfiles(false);
    // Two pixels of four bytes. The first, 255/128/0 with K 255, gives red 255, green 128 and blue
    // 0, since K at 255 leaves the colours as they are.
    const uint8_t cmyk[8] = {255, 128, 0, 255, 200, 100, 50, 128};
    uint8_t bgr[6] = {};
    s.CMYKToRGBHandler()(cmyk, bgr, 2);
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 128);
    EXPECT_EQ(bgr[2], 255);
    // The second pixel has K 128: blue 6400 div 255 = 25, green 12800 div 255 = 50, red 25600 div
    // 255 = 100.
    EXPECT_EQ(bgr[0 + 3], 50 * 128 / 255);
    EXPECT_EQ(bgr[1 + 3], 100 * 128 / 255);
    EXPECT_EQ(bgr[2 + 3], 200 * 128 / 255);

    // Static, so that the lambda below can use it without a capture. Only a lambda without
    // captures converts to a plain function pointer.
    static int calls;
    // A static keeps its value when the test is repeated in one process, so it is cleared here and
    // not just where it is defined.
    calls = 0;
    auto custom = [](const uint8_t*, uint8_t*, int32_t n) { calls += n; };
    s.SetCMYKToRGBHandler(custom);
    s.CMYKToRGBHandler()(cmyk, bgr, 2);
    // The handler adds its third argument, so 2 shows that the pixel count was passed, not the 8
    // bytes of input.
    EXPECT_EQ(calls, 2);
    // Null does not store a null handler; it gives the choice back to the built-in one, so the
    // getter's result can still be called.
    s.SetCMYKToRGBHandler(nullptr);
    EXPECT_EQ(s.CMYKToRGBHandler(), TRSGlobalSettings::BuiltinCMYKToRGBHandler());

    // A registered built-in takes over where no handler was chosen.
    TRSGlobalSettings::SetBuiltinCMYKToRGBHandler(custom);
    // The cast turns the lambda into its function pointer; without it the two sides have different
    // types.
    EXPECT_EQ(s.CMYKToRGBHandler(), static_cast<TRSCMYKToRGBProc>(custom));
    // The built-in handler is set through a static function and is not tied to the owner, so the
    // test puts it back itself.
    TRSGlobalSettings::SetBuiltinCMYKToRGBHandler(nullptr);
    EXPECT_EQ(s.CMYKToRGBHandler(), &RSPlainCMYKToRGBRow);
}

TEST_F(SettingsTest, PluginLog)
{
    TRSGlobalSettings& s = RSGlobalSettings();
    s.AddToPluginLog("ignored while off");
    // Text added while the log is off is dropped, not kept for later; switching the log on below
    // does not bring it back.
    EXPECT_EQ(s.PluginLog(), "");
    s.SetPluginLogEnabled(true);
    s.AddToPluginLog("one");
    s.AddToPluginLog("two");
    // The line break stands between entries, so there is none at the end.
    EXPECT_EQ(s.PluginLog(), "one\ntwo");
    s.AddToPluginLog(std::string(3000, 'x'));
    // The 3000 characters do not fit, so the log is cut to exactly the limit, neither refused nor
    // allowed to grow.
    EXPECT_EQ(s.PluginLog().size(), TRSGlobalSettings::RSPluginLogLimit);
    s.AddToPluginLog("more");
    // Adding to a full log keeps the size at the limit. The test looks at the size and leaves open
    // which part of the text is kept.
    EXPECT_EQ(s.PluginLog().size(), TRSGlobalSettings::RSPluginLogLimit);
    s.ClearPluginLog();
    EXPECT_EQ(s.PluginLog(), "");
}

// ---------------------------------------------------------------- engines

TEST(SettingsEngines, ResolutionRules)
{
    // The environment is passed in as data, so combinations that this machine cannot offer are
    // testable too.
    struct Case {
        TRSImagingEngine requested;
        TRSEngineEnvironment env; // native, wic, legacy, rslib, version
        TRSImagingEngine expected;
    };
    // Rows with the same request differ in a few flags, so each one pins a single step of the
    // order. With version 5 RSLib is passed over although it loads; with version 8 the same flags
    // choose it.
    const Case cases[] = {
        // Auto: native on platform codes 4-6 even when RSLib loads.
        {rsenAuto, {true, true, false, true, 5}, rsenNative},
        // Auto elsewhere: RSLib first, then native, then platform, then DLL.
        {rsenAuto, {true, true, false, true, 8}, rsenDLL},
        {rsenAuto, {true, true, false, false, 8}, rsenNative},
        {rsenAuto, {false, true, false, false, 8}, rsenWIC},
        {rsenAuto, {false, false, false, false, 8}, rsenDLL},
        {rsenAuto, {false, true, false, false, 5}, rsenWIC},
        // A requested engine that is missing resolves like Auto.
        {rsenWIC, {true, false, false, false, 11}, rsenNative},
        {rsenNative, {false, true, true, false, 11}, rsenWIC},
        {rsenLegacy, {true, false, false, false, 11}, rsenNative},
        // Present engines are kept.
        {rsenWIC, {true, true, false, false, 11}, rsenWIC},
        {rsenLegacy, {false, false, true, false, 11}, rsenLegacy},
        {rsenNative, {true, true, false, true, 8}, rsenNative},
        {rsenDLL, {true, false, false, false, 11}, rsenDLL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RSResolveImagingEngine(c.requested, c.env), c.expected)
            << int(c.requested) << " native=" << c.env.NativeAvailable << " wic=" << c.env.WICAvailable
            << " rslib=" << c.env.RSLibLoads << " version=" << c.env.PlatformVersionCode;
}

TEST_F(SettingsTest, EnginesOnThisSystem)
{
    // The fixture resets the settings, so the first four results come from engines left on
    // rsenAuto.
    TRSGlobalSettings& s = RSGlobalSettings();
    EXPECT_EQ(s.EffectiveJPEGEngine(), rsenNative);
    EXPECT_EQ(s.EffectivePNGEngine(), rsenNative);
    EXPECT_EQ(s.EffectiveJPEG2000Engine(), rsenNative);
    // No camera-raw decoder exists here: resolution ends at the external library.
    EXPECT_EQ(s.EffectiveCameraRawEngine(), rsenDLL);

    // No platform imaging codecs: a WIC request resolves like Auto.
    s.SetJPEGEngine(rsenWIC);
    // The request is stored as made. Only the effective value falls back, so the choice is not
    // lost.
    EXPECT_EQ(s.JPEGEngine(), rsenWIC);
    EXPECT_EQ(s.EffectiveJPEGEngine(), rsenNative);
    // An explicit DLL request stays DLL (loads through it then fail cleanly).
    s.SetPNGEngine(rsenDLL);
    EXPECT_EQ(s.EffectivePNGEngine(), rsenDLL);
    EXPECT_EQ(s.EffectivePNGEngine(true), rsenDLL);
    // Setting the engine clears the cached result.
    s.SetPNGEngine(rsenAuto);
    // The result was rsenDLL a moment ago; a cached value that survived the setter would still say
    // so.
    EXPECT_EQ(s.EffectivePNGEngine(), rsenNative);
    // 11 lies outside the range 4-6, where the rules try RSLib before the native engine. The
    // native results above therefore also mean that RSLib does not load here.
    EXPECT_EQ(s.PlatformVersionCode(), 11);
}

// ---------------------------------------------------------------- languages

TEST(SettingsLanguages, LocaleNames)
{
    // Parsing and resolution are kept apart: ru_RU is recognised as Russian, but resolves to
    // English because no Russian texts are built in.
    struct Case {
        const char* locale;
        TMsgLanguage parsed;
        TMsgLanguage effective; // without the language library
    };
    // The rows cover names with and without an encoding part, the region that separates the two
    // Chinese scripts, and names that carry no known language and fall to English.
    const Case cases[] = {
        {"de_DE.UTF-8", msGerman, msGerman},
        {"fr_CA", msFrench, msFrench},
        {"pt_BR.utf8", msPortuguese, msPortuguese},
        {"nb_NO.UTF-8", msNorwegian, msNorwegian},
        {"sl_SI", msSlovenian, msSlovenian},
        {"ru_RU.UTF-8", msRussian, msEnglish},
        {"zh_CN.UTF-8", msChinese, msEnglish},
        {"zh_TW.UTF-8", msChineseTraditional, msEnglish},
        {"zh_HK", msChineseTraditional, msEnglish},
        {"ja_JP.eucJP", msJapanese, msEnglish},
        {"en_GB.UTF-8", msEnglish, msEnglish},
        {"eo", msEnglish, msEnglish},
        {"C", msEnglish, msEnglish},
        {"POSIX", msEnglish, msEnglish},
        {"", msEnglish, msEnglish},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RSLanguageFromLocaleName(c.locale), c.parsed) << c.locale;
        // The last argument tells whether the language library is present; false limits the answer
        // to languages with built-in texts.
        EXPECT_EQ(RSResolveMsgLanguage(msSystem, c.locale, false), c.effective) << c.locale;
    }
    // The language library supplies the languages without built-in texts.
    EXPECT_EQ(RSResolveMsgLanguage(msSystem, "ru_RU", true), msRussian);
    // An explicit choice does not depend on the system's language.
    EXPECT_EQ(RSResolveMsgLanguage(msItalian, "de_DE", false), msItalian);
    // Korean has no built-in texts. The fallback is English, not the German of the locale, because
    // the choice was explicit.
    EXPECT_EQ(RSResolveMsgLanguage(msKorean, "de_DE", false), msEnglish);
}

TEST_F(SettingsTest, EffectiveLanguageFollowsEnvironment)
{
    const char* saved = std::getenv("LC_ALL");
    // Copied at once, since the setenv call below may invalidate the pointer returned by getenv.
    std::string savedValue = saved ? saved : "";
    // LC_ALL overrides the other locale variables, so the result does not depend on how the
    // machine is set up.
    setenv("LC_ALL", "de_AT.UTF-8", 1);
    EXPECT_EQ(RSGlobalSettings().EffectiveMsgLanguage(), msGerman);
    RSGlobalSettings().SetMsgLanguage(msSpanish);
    // The environment still says German, so this shows that an explicit language wins over it.
    EXPECT_EQ(RSGlobalSettings().EffectiveMsgLanguage(), msSpanish);
    // An unset variable and an empty one are different states, so a variable that was not there is
    // removed again.
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

} // namespace
