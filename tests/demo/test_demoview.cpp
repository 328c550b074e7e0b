// The demo window's picture view is the image view: a picture assigned to
// layer 0 shows in it.
#include "demo/helper_demodb.h"
#include "demo/main.h"
#include "demo/rsapplication.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DemoView, PictureInLayer0ShowsInTheWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // the folder has no table: the activation's error report is only counted
    int reports = 0;
    const auto previous = RSSetErrorReporter([&](const QString&) { ++reports; });
    struct Restore {
        TRSErrorReporter r;
        ~Restore() { RSSetErrorReporter(r); }
    } restore{previous};
    TMainForm form(dir.path() + QLatin1Char('/'));
    TRastrumView* view = form.RastrumVect1;
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->EnableInteractionHints());
    form.show();
    Pump(20);
    TRSBitmap pic;
    pic.Allocate(200, 100, rs24RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) pic.SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 200});
    view->AssignFrom(pic);
    // centred in the view, pixel for pixel at 100 %
    EXPECT_EQ(view->Zoom(), 100);
    EXPECT_EQ(view->ImageOffsetX(), (view->ImageAreaWidth() - 200) / 2);
    EXPECT_EQ(view->ImageOffsetY(), (view->ImageAreaHeight() - 100) / 2);
    const QImage shot = view->grab().toImage();
    const QPoint o = view->ClientOrigin() + QPoint(view->ImageOffsetX(), view->ImageOffsetY());
    EXPECT_EQ(shot.pixelColor(o + QPoint(17, 33)), QColor(200, 33, 17));
    EXPECT_EQ(shot.pixelColor(o + QPoint(199, 99)), QColor(200, 99, 199));
}
