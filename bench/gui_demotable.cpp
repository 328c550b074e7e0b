// The demo's "Save in Table" and a move to another record with a 6000 x 4000
// (24-megapixel) picture and 20 text and box objects on it, through the demo
// window and its SQLite table, against zlib's own deflate and inflate of the
// picture's raw block bytes at the default level in the same run (the work
// the combined stream cannot avoid).
//   gui_demotable [repeats]
// prints "demotable <save|switch> rastrum_ms=<median> zlib_ms=<median>
// ratio=<rastrum/zlib> photo_mb=<n>".
#include "benchphoto.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "demo/main.h"
#include "demo/rsapplication.h"
#include "demo/rsdbtable.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool MakeTable(const QString& path)
{
    bool ok;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec("CREATE TABLE IMAGES (Name TEXT, Photo BLOB)") &&
            q.exec("INSERT INTO IMAGES (Name) VALUES ('first'), ('second')");
        db.close();
    }
    QSqlDatabase::removeDatabase("bench");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A failure ends the bench instead of showing a box.
    RSSetErrorReporter([](const QString& message) {
        std::fprintf(stderr, "gui_demotable: %s\n", qPrintable(message));
        std::exit(1);
    });
    QTemporaryDir dir;
    if (!dir.isValid() || !MakeTable(dir.filePath("IMAGES.DB"))) return 1;

    TMainForm form(dir.path());
    form.FormActivate();
    TRastrumVect& view = *form.RastrumVect1;
    TRSBitmap picture(6000, 4000, rs24RGB);
    FillPhotoLike(picture);
    view.AssignFrom(picture);
    for (int i = 0; i < 20; ++i) {
        const int32_t h = view.CreateObject();
        const int x = 100 + (i % 5) * 1100, y = 100 + (i / 5) * 900;
        view.SetObjRect(h, x, y, x + 900, y + 400);
        if (i % 2 == 0) {
            view.SetObjKind(h, okMemo);
            view.SetObjTextUtf8(h, "Text " + std::to_string(i) + " of the benchmark\nwith a second line");
        } else {
            view.SetObjKind(h, okBox);
        }
    }
    // Both records hold the picture, so that every move loads one.
    form.Button4Click();
    form.Table1->MoveTo(1);
    form.Button4Click();

    TRSMemoryStream raw;
    picture.SaveRawToStream(raw);
    TZlibPeer zlib(raw.Memory(), uLong(raw.Size()));
    std::vector<double> save, move, zsave, zload;
    for (int i = 0; i < repeats; ++i) {
        save.push_back(TimeMs([&] { form.Button4Click(); }));
        move.push_back(TimeMs([&] { form.Table1->MoveTo(1 - form.Table1->RecNo()); }));
        if (view.ObjectCount() != 20 || !view.Bitmap() || view.Bitmap()->Width() != 6000) return 1;
        zsave.push_back(zlib.DeflateMs());
        zload.push_back(zlib.InflateMs());
    }
    const double photoMb = double(form.Table1->FieldBytes("Photo").size()) / 1048576.0;
    std::printf("demotable save rastrum_ms=%.1f zlib_ms=%.1f ratio=%.3f photo_mb=%.1f\n", Median(save), Median(zsave),
        Median(save) / Median(zsave), photoMb);
    std::printf("demotable switch rastrum_ms=%.1f zlib_ms=%.1f ratio=%.3f photo_mb=%.1f\n", Median(move), Median(zload),
        Median(move) / Median(zload), photoMb);
    return 0;
}
