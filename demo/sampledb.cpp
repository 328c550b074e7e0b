// rastrum-sample-db [FILE]: writes a sample picture table for the demo, by
// default IMAGES.DB beside this program. An existing file is never touched.
// Each record holds a picture drawn here and text objects on it, stored as
// the demo stores them: the view's combined stream of picture and objects.
#include "core/base/rsdefs.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "layers/rscanvasdefs.h"
#include "vect/rsvect.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int32_t PictureWidth = 480, PictureHeight = 320;

// Blends one colour channel from a at t = 0 to b at t = 1; t is clamped first, so the rounded
// result stays between a and b and fits a byte. Mix(20, 40, 0.5) gives 30.
uint8_t Mix(uint8_t a, uint8_t b, double t)
{
    return uint8_t(std::lround(a + (b - a) * std::clamp(t, 0.0, 1.0)));
}

TRGB MixRGB(TRGB a, TRGB b, double t)
{
    return TRGB{Mix(a.b, b.b, t), Mix(a.g, b.g, t), Mix(a.r, b.r, t)};
}

TRGB RGB(uint8_t r, uint8_t g, uint8_t b)
{
    // TRGB starts with its blue byte, so the arguments are turned round here and callers can write
    // red first.
    return TRGB{b, g, r};
}

// A picture whose pixel at (x, y) is paint(x, y).
TRSBitmap Draw(const std::function<TRGB(int32_t x, int32_t y)>& paint)
{
    TRSBitmap picture(PictureWidth, PictureHeight, rs24RGB);
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x) picture.SetPixels(x, y, paint(x, y));
    return picture;
}

TRSBitmap Harbour()
{
    return Draw([](int32_t x, int32_t y) {
        // The water line swings between 194 and 206, which keeps both divisors below, sea and
        // PictureHeight - sea, above zero.
        const double sea = 200 + 6 * std::sin(x / 23.0);
        if (y < sea) {
            // A red hull and a white sail on the horizon, under an evening sky.
            if (y > 170 && y < sea && x > 300 && x < 390 && y - 170 < (x - 300) * 2 && y - 170 < (390 - x) * 2)
                return RGB(170, 40, 35);
            // The sail has an upright left edge at x = 341 and widens downwards: x ends at 345 for
            // y = 91 and at 385 for y = 170.
            if (y > 90 && y <= 170 && x > 340 && x < 346 + (y - 90) / 2) return RGB(245, 245, 240);
            return MixRGB(RGB(250, 190, 120), RGB(90, 140, 210), 1.0 - y / sea);
        }
        const double wave = 0.5 + 0.5 * std::sin(x / 9.0 + y / 3.0);
        return MixRGB(RGB(20, 70, 120), RGB(40, 110, 160), wave * (y - sea) / (PictureHeight - sea));
    });
}

TRSBitmap Meadow()
{
    return Draw([](int32_t x, int32_t y) {
        const double dx = x - 380, dy = y - 70;
        if (dx * dx + dy * dy < 35 * 35) return RGB(255, 215, 60);
        // hill stays between 138 and 222: clear of the sun, whose disc ends at y = 105, and inside
        // the picture, so neither division meets zero.
        const double hill = 180 + 30 * std::sin(x / 70.0) + 12 * std::sin(x / 17.0);
        if (y < hill) return MixRGB(RGB(200, 230, 255), RGB(110, 170, 240), 1.0 - y / hill);
        // A few flowers in the grass.
        if ((x * 7 + y * 13) % 97 == 0) return RGB(230, 60, 90);
        return MixRGB(RGB(120, 190, 70), RGB(40, 110, 30), (y - hill) / (PictureHeight - hill));
    });
}

TRSBitmap OldTown()
{
    const TRGB walls[] = {RGB(220, 180, 120), RGB(200, 120, 90), RGB(230, 210, 170), RGB(170, 150, 130)};
    return Draw([&walls](int32_t x, int32_t y) {
        // 480 pixels make six houses of 80. House 4 takes the roof height of house 1 and the wall
        // colour of house 0, because heights repeat after three houses and colours after four.
        const int32_t house = x / 80, inside = x % 80;
        const int32_t roof = 110 + (house % 3) * 25;
        // The gable: 40 pixels above the roof line in the middle of the house (inside = 40), down
        // to the roof line at its left edge (inside = 0).
        const int32_t peak = roof - 40 + std::abs(inside - 40);
        if (y >= roof) {
            if (y > 280) return RGB(120, 115, 110); // the street
            // Three window columns fit a house, at inside 11 to 21, 37 to 47 and 63 to 73; window
            // rows start 15 pixels below the roof line and repeat every 50.
            const bool window = inside % 26 > 10 && inside % 26 < 22 && (y - roof) % 50 > 14 && (y - roof) % 50 < 36;
            return window ? RGB(60, 80, 110) : walls[house % 4];
        }
        if (y >= peak) return RGB(150, 60, 45); // the roofs
        return MixRGB(RGB(240, 240, 250), RGB(150, 180, 220), 1.0 - double(y) / roof);
    });
}

TRSBitmap Portrait()
{
    return Draw([](int32_t x, int32_t y) {
        const double fx = (x - 240) / 95.0, fy = (y - 150) / 120.0;
        const double face = fx * fx + fy * fy;
        // The distance to the nearer eye centre, 205 or 275, so one circle test draws both eyes.
        const double ex = std::min(std::abs(x - 205.0), std::abs(x - 275.0)), ey = y - 125.0;
        if (face < 1) {
            if (ex * ex + ey * ey < 12 * 12) return RGB(50, 60, 80);
            if (y > 200 && y < 212 && std::abs(x - 240) < 40) return RGB(180, 70, 70);
            return MixRGB(RGB(250, 215, 185), RGB(220, 170, 140), face);
        }
        return MixRGB(RGB(90, 60, 120), RGB(40, 30, 70), double(y) / PictureHeight);
    });
}

struct TSample {
    const char* Name;
    TRSBitmap (*Picture)();
    const char* Title;
    const char* Caption;
    TColor Ink; // of the texts
};

// A text box at (x1, y1)-(x2, y2): its text in `color`, nothing behind it.
void PutText(
    TRastrumVect& view, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const char* text, TColor color, int32_t height)
{
    const int32_t h = view.CreateObject();
    view.SetObjKind(h, okMemo);
    view.SetObjRect(h, x1, y1, x2, y2);
    view.SetObjFontName(h, "DejaVu Sans");
    view.SetObjFontHeight(h, height);
    view.SetObjPenColor(h, color);
    view.SetObjBrushStyle(h, bsClear);
    view.SetObjTextBackStyle(h, bsClear);
    view.SetObjBorderStyle(h, psClear);
    view.SetObjTextUtf8(h, text);
}

// Makes the blob of one record. The view is shared by all samples, so the objects of the previous
// one are discarded first; without that its texts would be saved again in this record.
QByteArray Record(TRastrumVect& view, const TSample& sample)
{
    view.DiscardAllObjects();
    view.AssignFrom(sample.Picture());
    PutText(view, 16, 12, 300, 52, sample.Title, sample.Ink, 28);
    PutText(view, 16, PictureHeight - 44, 460, PictureHeight - 12, sample.Caption, sample.Ink, 16);
    TRSMemoryStream stream;
    view.SaveToStreamAll(stream, -1);
    const TRSByteSpan bytes = stream.Data();
    // This constructor copies the bytes, so the result outlives the local stream.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

bool Create(const QString& path, QString& error)
{
    const TSample samples[] = {
        {"Harbour", Harbour, "Harbour", "A boat at sea in the evening", RSRGBToColor(255, 255, 255)},
        {"Meadow", Meadow, "Meadow", "Hills under the midday sun", RSRGBToColor(20, 40, 110)},
        {"Old town", OldTown, "Old town", "Six houses, one street", RSRGBToColor(30, 30, 60)},
        {"Portrait", Portrait, "Portrait", "A face, drawn by the library", RSRGBToColor(255, 240, 200)},
    };
    TRastrumVect view;
    const QString connection = QStringLiteral("rastrum-sample-db");
    bool ok = false;
    {
        // db and query live in this inner block because Qt wants every handle to a connection gone
        // before removeDatabase drops it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            ok = db.transaction() && query.exec(QStringLiteral("CREATE TABLE IMAGES (Name TEXT, Photo BLOB)"));
            for (const TSample& sample : samples) {
                if (!ok) break;
                ok = query.prepare(QStringLiteral("INSERT INTO IMAGES (Name, Photo) VALUES (?, ?)"));
                query.addBindValue(QString::fromUtf8(sample.Name));
                query.addBindValue(Record(view, sample));
                // exec is skipped after a failed prepare, so query still holds the error of
                // prepare.
                ok = ok && query.exec();
            }
            if (!ok) error = query.lastError().text();
            ok = ok && db.commit();
            // The query has no error text when starting the transaction or committing it failed;
            // the connection has it then.
            if (!ok && error.isEmpty()) error = db.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: rastrum-sample-db [FILE]\n");
        return 2;
    }
    // The pictures are drawn off screen: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plug-in while this object is built, so the variable has to be set by
    // now.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path =
        args.size() == 2 ? args[1] : QDir(app.applicationDirPath()).filePath(QStringLiteral("IMAGES.DB"));
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "rastrum-sample-db: %s exists; not overwritten\n", qPrintable(path));
        return 1;
    }
    // Written under a temporary name and renamed, so a failure leaves no half table.
    const QString part = path + QStringLiteral(".part");
    // Clears what an interrupted run left behind; its IMAGES table would make CREATE TABLE fail.
    QFile::remove(part);
    QString error;
    bool ok = false;
    try {
        ok = Create(part, error);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // The rename is tried after a successful Create alone. QFile::rename does not replace an
    // existing file, so one that appeared since the check above is kept.
    if (!ok || !QFile::rename(part, path)) {
        QFile::remove(part);
        std::fprintf(stderr, "rastrum-sample-db: cannot write %s: %s\n", qPrintable(path),
            qPrintable(error.isEmpty() ? QStringLiteral("rename failed") : error));
        return 1;
    }
    std::printf("rastrum-sample-db: wrote %s\n", qPrintable(path));
    return 0;
}
