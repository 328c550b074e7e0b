/*
 * Checks the shared GUI settings object, the colour and shortcut helpers around it, and the
 * proxies through which other code reaches it. RSGuiSettings() returns the owning object, while a
 * TRSGuiSettings declared locally forwards its reads and writes there, so a value set through one
 * is seen through the others. The fixture discards the GUI and the global settings around its
 * tests, because changed values would otherwise carry over. Shortcuts are stored in the global
 * settings, which is why both sets have to be dropped.
 */
#include "layers/rsguisettings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

class GuiSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RSFinalizeGuiSettings();
        RSFinalizeGlobalSettings();
    }
    void TearDown() override
    {
        RSFinalizeGuiSettings();
        RSFinalizeGlobalSettings();
    }
};

TEST_F(GuiSettingsTest, Defaults)
{
    const TRSGuiSettings& s = RSGuiSettings();
    EXPECT_EQ(s.PreviewImageBackgroundStyle(), rsbsSolid);
    EXPECT_EQ(s.PreviewImageBackgroundColor(), clBtnFace);
    // The pen is returned by value, so this copy can be examined or changed without touching the
    // settings.
    TRSPen pen = s.GridPen();
    EXPECT_EQ(pen.Mode(), pmNot);
    EXPECT_EQ(pen.Style(), psSolid);
    EXPECT_EQ(pen.Width(), 1.0f);
    EXPECT_EQ(s.DefaultLayerShape(), rssEllipse);
    EXPECT_EQ(s.TransitionsDrawShape(), rssStar6);
    EXPECT_EQ(s.GridMajorStep(), 0);
    EXPECT_EQ(s.GuidelineCount(), 5);
    EXPECT_EQ(s.CustomHintTimeout(), 10000);
    EXPECT_EQ(s.HintStyle(), (TRSHintStyle{cl3DDkShadow, clWhite, 128}));
    // The formats form a bit set; by default only the bit numbered rscfRastrumRaw is on.
    EXPECT_EQ(s.ClipboardCopyFormats(), 1u << rscfRastrumRaw);
    for (int i = 0; i < RSPopupMenuCount; ++i) EXPECT_EQ(s.PopupMenu(TRSPopupMenuKind(i)), 0u) << i;
    EXPECT_EQ(s.GridThreshold(), 400);
    EXPECT_EQ(s.GridColor(), 10526880);
    // 10526880 is 0xA0A0A0, a grey whose three channels are equal, so byte order does not matter
    // here.
    EXPECT_EQ(s.GridColor(), RSRGBToColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(s.CustomColors(), "ColorA=D670DA");
    EXPECT_FALSE(s.DialogGlyphs());
    EXPECT_EQ(s.LayerPropertiesDialogGeometry(), TRSDialogGeometry{});
    EXPECT_EQ(s.LayerPropertiesDialogGeometry().Left, -1);
    EXPECT_EQ(s.PreviewDialogGeometry().Splitter, 0);
}

TEST_F(GuiSettingsTest, ProxiesForward)
{
    TRSGuiSettings proxy;
    EXPECT_FALSE(proxy.IsOwner());
    EXPECT_TRUE(RSGuiSettings().IsOwner());
    proxy.SetGridMajorStep(4);
    proxy.SetCustomColors("ColorA=FFFFFF");
    EXPECT_EQ(RSGuiSettings().GridMajorStep(), 4);
    EXPECT_EQ(RSGuiSettings().CustomColors(), "ColorA=FFFFFF");
    {
        TRSGuiSettings other;
        EXPECT_EQ(other.GridMajorStep(), 4);
    }
    // Another proxy has come and gone by now. Its destruction must leave the shared values alone.
    EXPECT_EQ(proxy.GridMajorStep(), 4);

    // Values outside the allowed range are refused by an exception. The last check of this test
    // shows that the rejected 256 left the old transparency of 128 in place.
    EXPECT_THROW(proxy.SetHintStyle({clBlack, clWhite, 256}), ERSException);
    EXPECT_THROW(proxy.SetPreviewImageBackgroundStyle(TRSBackgroundStyle(15)), ERSException);
    EXPECT_THROW(proxy.SetDefaultLayerShape(TRSShape(RSShapeCount)), ERSException);
    proxy.SetDefaultLayerShape(rssStar5);
    EXPECT_EQ(RSGuiSettings().DefaultLayerShape(), rssStar5);
    EXPECT_EQ(proxy.HintStyle().Transparency, 128);
}

TEST_F(GuiSettingsTest, ScreenMetricsComeFromTheScreen)
{
    TRSScreenMetrics m = RSGuiSettings().ScreenMetrics();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(m.ScreenBitDepth, screen->depth());
    EXPECT_EQ(m.LogPixelsX, qRound(screen->logicalDotsPerInchX()));
    EXPECT_EQ(m.LogPixelsY, qRound(screen->logicalDotsPerInchY()));
    EXPECT_GT(m.VScrollWidth, 0);
    EXPECT_FALSE(m.RemoteSession);
}

TEST_F(GuiSettingsTest, Colours)
{
    QPalette pal = QGuiApplication::palette();
    EXPECT_EQ(RSToQColor(clBtnFace), pal.color(QPalette::Button));
    EXPECT_EQ(RSToQColor(cl3DDkShadow), pal.color(QPalette::Shadow));
    EXPECT_EQ(RSToQColor(RSRGBToColor(1, 2, 3)), QColor(1, 2, 3));
    EXPECT_EQ(RSToQColor(clNone).alpha(), 0);
    QColor face = pal.color(QPalette::Button);
    // A system colour is looked up in the current palette, so the expected value is built from the
    // palette and not fixed. An ordinary colour passes through unchanged.
    EXPECT_EQ(RSColorToRGB(clBtnFace), RSRGBToColor(face.red(), face.green(), face.blue()));
    EXPECT_EQ(RSColorToRGB(0x123456), 0x123456);
    EXPECT_TRUE(RSIsSystemColor(clBtnFace));
    EXPECT_FALSE(RSIsSystemColor(clNone));
    EXPECT_FALSE(RSIsSystemColor(clWhite));
}

TEST_F(GuiSettingsTest, GridPenIsACopy)
{
    TRSPen pen = RSGuiSettings().GridPen();
    pen.SetMode(pmXor);
    pen.SetWidth(3);
    EXPECT_EQ(RSGuiSettings().GridPen().Mode(), pmNot);
    TRSGuiSettings proxy;
    proxy.SetGridPen(pen);
    EXPECT_EQ(RSGuiSettings().GridPen().Mode(), pmXor);
    EXPECT_EQ(RSGuiSettings().GridPen().Width(), 3.0f);
}

TEST(GuiSettingsKeys, ShortcutCodes)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        uint16_t code;
    };
    // The low byte is the key and the high bits are modifiers: Shift 0x2000, Ctrl 0x4000, Alt
    // 0x8000. Ctrl+Shift with the closing brace is 0x6000 + 0xDD = 0x60DD. Shifted characters go
    // back to their base key, so percent gives the 5 key, 0x35. The keypad 5 has its own code, but
    // both Enter keys share one. An unknown key gives 0, even with Ctrl held.
    const Case cases[] = {
        {Qt::Key_C, Qt::ControlModifier, 0x4043},
        {Qt::Key_Period, Qt::ControlModifier, 0x40BE},
        {Qt::Key_Comma, Qt::ControlModifier, 0x40BC},
        {Qt::Key_BracketLeft, Qt::ControlModifier, 0x40DB},
        {Qt::Key_BraceRight, Qt::ControlModifier | Qt::ShiftModifier, 0x60DD},
        {Qt::Key_F10, Qt::ShiftModifier, 0x2079},
        {Qt::Key_F4, Qt::ShiftModifier, 0x2073},
        {Qt::Key_Return, Qt::AltModifier, 0x800D},
        {Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, 0x800D},
        {Qt::Key_Space, Qt::ControlModifier, 0x4020},
        {Qt::Key_Delete, Qt::NoModifier, 0x002E},
        {Qt::Key_F2, Qt::NoModifier, 0x0071},
        {Qt::Key_Up, Qt::AltModifier, 0x8026},
        {Qt::Key_Left, Qt::AltModifier, 0x8025},
        {Qt::Key_5, Qt::KeypadModifier, 0x0065},
        {Qt::Key_5, Qt::NoModifier, 0x0035},
        {Qt::Key_Percent, Qt::ShiftModifier, 0x2035},
        {Qt::Key_unknown, Qt::ControlModifier, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RSShortcutCode(c.key, c.mods), c.code) << std::hex << c.key;
}

TEST_F(GuiSettingsTest, KeyEventsMatchTheTable)
{
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(RSMatchesShortcut(copy, rsscCopy));
    EXPECT_FALSE(RSMatchesShortcut(copy, rsscCut));
    QKeyEvent larger(QEvent::KeyPress, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(RSMatchesShortcut(larger, rsscFontLarger));
    // One key may serve several commands, so a match does not exclude the others.
    EXPECT_TRUE(RSMatchesShortcut(larger, rsscBorderWider));
    RSGlobalSettings().SetShortcuts(rsscCopy, RSShortcutCtrl | RSShortcutShift | 'C');
    // The table is consulted at each call and modifiers must match exactly: once Shift is
    // required, plain Ctrl+C no longer copies.
    EXPECT_FALSE(RSMatchesShortcut(copy, rsscCopy));
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(RSMatchesShortcut(shifted, rsscCopy));
}

} // namespace
