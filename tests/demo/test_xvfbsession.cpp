// The demo program as a person uses it, on a bare X server with xdotool
// (xvfb_session.sh): open a JPEG through the open dialog, put text on it,
// move and resize the box, "Save in Table", the next record and back. The
// screenshots and the stored record are checked here; the record through the
// independent stream reader's command line.
#include "demo/helper_demodb.h"

#include "support/oracle.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

bool HaveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The numbers after "key=" on its line.
std::vector<int> Numbers(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    std::vector<int> out;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) {
            std::istringstream n(line.substr(key.size() + 1));
            for (int v; n >> v;) out.push_back(v);
        }
    return out;
}

int Count(const QImage& shot, const QRect& area, const std::function<bool(QColor)>& test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(shot.pixelColor(x, y))) ++n;
    return n;
}

bool Orange(QColor c)
{
    return c.red() > 220 && c.green() > 100 && c.green() < 160 && c.blue() < 60;
}

TEST(DemoXvfbSession, OpenPutTextSaveAndComeBack)
{
    for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import", "convert", "sqlite3"})
        if (!HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    const std::string work = std::string(RASTRUM_BINARY_DIR) + "/tests/xvfb-session";
    const TRunResult run = RunCommand("/bin/sh '" + std::string(RASTRUM_SOURCE_DIR) + "/tests/demo/xvfb_session.sh' '" +
        RASTRUM_BINARY_DIR + "/bin' '" + work + "' 2>&1");
    ASSERT_TRUE(run.Ok()) << run.Out;
    const std::string place = ReadText(work + "/place.txt");
    const std::vector<int> window = Numbers(place, "window"), picture = Numbers(place, "picture");
    ASSERT_EQ(window.size(), 2u) << place;
    ASSERT_EQ(picture.size(), 4u) << place;
    const int ox = picture[0], oy = picture[1];
    auto shot = [&](const char* name) {
        QImage image(QString::fromStdString(work + "/" + name));
        EXPECT_FALSE(image.isNull()) << name;
        return image.convertToFormat(QImage::Format_RGB32);
    };

    // The dialog's preview showed the orange picture before it was confirmed;
    // the view then shows it whole at 100 % (the frame line included).
    EXPECT_GT(Count(shot("dialog.png"), QRect(0, 0, 1024, 768), Orange), 2000);
    EXPECT_EQ(picture[2] - ox, 399);
    EXPECT_EQ(picture[3] - oy, 299);

    // The text is where the box ended (put at 40,40 - 240,120, moved 50 to the
    // right, its corner dragged 40 x 40), and nothing is left where it began.
    const QImage before = shot("before.png");
    auto dark = [](QColor c) { return qGray(c.rgb()) < 100; };
    EXPECT_GT(Count(before, QRect(ox + 92, oy + 42, 236, 116), dark), 100);
    EXPECT_EQ(Count(before, QRect(ox + 40, oy + 40, 40, 80), dark), 0);

    // Another record shows another picture; back on the first, the view is as it was saved.
    const QRect view(window[0] + 140, window[1] + 41, 604, 427);
    const QImage other = shot("other.png"), after = shot("after.png");
    EXPECT_EQ(Count(other, view, Orange), 0);
    int differing = 0;
    for (int y = view.top(); y <= view.bottom(); ++y)
        for (int x = view.left(); x <= view.right(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);

    // The stored record, read by the independent reader.
    RunSqlite(QString::fromStdString(work + "/IMAGES.DB"),
        QString::fromStdString("SELECT writefile('" + work + "/photo.bin', Photo) FROM IMAGES WHERE rowid = 1"));
    const TRunResult dump = RunCommand("cd '" + std::string(RASTRUM_SOURCE_DIR) +
        "/tests/support' && " RASTRUM_PYTHON " -m rsstreams dump --format combined '" + work + "/photo.bin'");
    ASSERT_TRUE(dump.Ok()) << dump.Out;
    const QJsonObject combined = QJsonDocument::fromJson(QByteArray::fromStdString(dump.Out)).object();
    const QJsonArray layers = combined["Layers"].toObject()["Layers"].toArray();
    ASSERT_EQ(layers.size(), 1);
    const QJsonObject bitmap = layers[0].toObject()["KindFields"].toObject()["Bitmap"].toObject();
    EXPECT_EQ(bitmap["Width"].toInt(), 400);
    EXPECT_EQ(bitmap["Height"].toInt(), 300);
    const QJsonArray objects = combined["Objects"].toObject()["Objects"].toArray();
    ASSERT_EQ(objects.size(), 1) << dump.Out.substr(0, 2000);
    const QJsonObject memo = objects[0].toObject();
    EXPECT_EQ(memo["Kind"].toInt(), 10);
    EXPECT_EQ(memo["Handle"].toInt(), 0);
    EXPECT_EQ(memo["Text"].toString().toStdString(), "Hello, world\nsecond line");
    EXPECT_EQ((std::vector<int>{memo["X1"].toInt(), memo["Y1"].toInt(), memo["X2"].toInt(), memo["Y2"].toInt()}),
        (std::vector<int>{90, 40, 330, 160}));
    EXPECT_EQ(RunSqlite(QString::fromStdString(work + "/IMAGES.DB"), "SELECT count(*) FROM IMAGES"), "2");
}

} // namespace
