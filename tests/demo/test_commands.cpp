// The demo's commands on the offscreen platform, as a user gives them: text
// put on a picture, "Save in Table", moves to other records and back, the
// tool buttons, and the records whose Photo is empty, damaged or cannot be
// written. What lands in the table is read back by the independent stream
// reader (tests/support/rsstreams).
#include "demo/helper_demodb.h"

#include "core/pixels/rsbitmap.h"
#include "demo/main.h"
#include "demo/rsapplication.h"
#include "demo/rsdbtable.h"
#include "support/oracle.h"
#include "vect/rstextc.h"
#include "vect/rsvect.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Draws a picture whose every pixel depends on its place and on `seed`.
TRSBitmap Picture(int32_t w, int32_t h, int seed)
{
    TRSBitmap b(w, h, rs24RGB);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixels(x, y, TRGB{uint8_t(x * 3 + seed), uint8_t(y * 5 + seed * 7), uint8_t((x ^ y) + seed * 13)});
    return b;
}

// What the view shows, as text: picture size and a hash of its pixels, then
// every object in z-order with its handle, kind, rectangle and text.
std::string ViewState(TRastrumVect& v)
{
    std::string s;
    if (TRSBitmap* b = v.Bitmap()) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x) {
                const TRGB c = b->Pixels(x, y);
                hash.addData(QByteArrayView(reinterpret_cast<const char*>(&c), 3));
            }
        s = std::to_string(b->Width()) + "x" + std::to_string(b->Height()) + " " +
            hash.result().toHex().left(12).toStdString();
    }
    s += " layers " + std::to_string(v.LayerCount());
    for (int32_t i = 0; i < v.ObjectCount(); ++i) {
        const int32_t h = v.ObjectAt(i);
        s += "; #" + std::to_string(h) + " kind " + std::to_string(int(v.ObjKind(h))) + " " +
            std::to_string(v.ObjX1(h)) + "," + std::to_string(v.ObjY1(h)) + "," + std::to_string(v.ObjX2(h)) + "," +
            std::to_string(v.ObjY2(h)) + " '" + v.ObjTextUtf8(h) + "'";
    }
    return s;
}

class CommandsTest : public DemoFolderTest {
protected:
    void TearDown() override
    {
        form.reset();
        DemoFolderTest::TearDown();
    }

    // The window over a table of these records, shown and active.
    void Start(const QStringList& names, const QString& extraSql = QString())
    {
        path = MakeImagesTable(folder, names, extraSql);
        form = std::make_unique<TMainForm>(folder);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([this] { return form->isActiveWindow() && form->Table1->Active(); }));
        Pump(20);
    }

    TRastrumVect& View() { return *form->RastrumVect1; }

    // The view point where bitmap pixel (x, y) shows.
    QPoint At(int x, int y)
    {
        return View().ClientOrigin() + QPoint(View().BitmapToScreenX(x), View().BitmapToScreenY(y));
    }

    // "Put text", a box dragged from one bitmap point to another, the text typed.
    void PutText(QPoint from, QPoint to, const QString& text)
    {
        form->Button10->click();
        MouseDrag(&View(), At(from.x(), from.y()), At(to.x(), to.y()));
        Pump(10);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_EQ(editor, static_cast<QWidget*>(View().TextControl())) << "the new box did not open for typing";
        TypeText(editor, text);
    }

    // The user picks a row of the grid.
    void GoTo(int row)
    {
        form->DBGrid1->setCurrentIndex(form->DBGrid1->model()->index(row, 1));
        Pump(10);
    }

    // Fields of the stored Photo of a record, read by the independent reader:
    // picture size and kind, then each object's handle, kind, corners and text.
    TRunResult StoredPhoto(int rowid)
    {
        const QString blob = dir.filePath(QStringLiteral("photo.bin"));
        QFile::remove(blob);
        RunSqlite(
            path, QStringLiteral("SELECT writefile('%1', Photo) FROM IMAGES WHERE rowid = %2").arg(blob).arg(rowid));
        const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
d = rs.parse_combined(open(sys.argv[2], "rb").read())
layers = d["Layers"]["Layers"]
bm = layers[0]["KindFields"]["Bitmap"]
print(len(layers), bm["Width"], bm["Height"], bm["PixelFormat"])
for o in d["Objects"]["Objects"]:
    print(o["Handle"], o["Kind"], o["X1"], o["Y1"], o["X2"], o["Y2"], repr(o.get("Text", "")))
)";
        return RunPython(script, {std::string(RASTRUM_SOURCE_DIR) + "/tests/support", blob.toStdString()});
    }

    QString path;
    std::unique_ptr<TMainForm> form;
};

TEST_F(CommandsTest, TextPutOnAPictureIsSavedAndComesBackAfterAMove)
{
    Start({"A", "B"});
    View().AssignFrom(Picture(160, 120, 1));
    PutText({10, 10}, {110, 60}, "Hello\nworld");
    // Saved while the box is still open for typing: the typed text goes with it.
    form->Button4->click();
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    EXPECT_EQ(form->Table1->State(), dsBrowse);
    EXPECT_EQ(RunSqlite(path, "SELECT rowid, Name, length(Photo) > 0 FROM IMAGES WHERE Photo IS NOT NULL"), "1|A|1");
    const TRunResult stored = StoredPhoto(1);
    ASSERT_TRUE(stored.Ok()) << stored.Out;
    EXPECT_EQ(stored.Out, "1 160 120 5\n0 10 10 10 110 60 'Hello\\nworld'\n");
    const std::string saved = ViewState(View());

    // B has no picture: the view keeps A's. Then the view changes without a
    // save, and the move back to A shows what was stored.
    GoTo(1);
    EXPECT_EQ(ViewState(View()), saved);
    View().AssignFrom(Picture(50, 40, 2));
    View().DiscardAllObjects();
    GoTo(0);
    EXPECT_EQ(ViewState(View()), saved);
    EXPECT_EQ(View().ObjTextUtf8(0), "Hello\nworld");
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(CommandsTest, ObjectsComeBackNumberedFromZeroInZOrder)
{
    Start({"A", "B"});
    View().AssignFrom(Picture(120, 90, 3));
    TRastrumVect& v = View();
    for (int i = 0; i < 4; ++i) {
        const int32_t h = v.CreateObject();
        v.SetObjKind(h, i % 2 ? okBox : okMemo);
        v.SetObjRect(h, 10 * i, 5 * i, 10 * i + 30, 5 * i + 20);
        if (i % 2 == 0) v.SetObjTextUtf8(h, "memo " + std::to_string(i));
    }
    v.DiscardObject(v.ObjectAt(0)); // handles 1, 2, 3 remain
    ASSERT_EQ(v.ObjectAt(0), 1);
    form->Button4->click();
    GoTo(1);
    View().DiscardAllObjects();
    GoTo(0);
    ASSERT_EQ(v.ObjectCount(), 3);
    EXPECT_EQ(ViewState(v).substr(ViewState(v).find(';')),
        "; #0 kind 2 10,5,40,25 ''; #1 kind 10 20,10,50,30 'memo 2'; #2 kind 2 30,15,60,35 ''");
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(CommandsTest, RecordWithoutPictureTakesTheViewsPictureOnSave)
{
    Start({"A", "B", "C"});
    View().AssignFrom(Picture(80, 60, 4));
    PutText({5, 5}, {70, 30}, "kept");
    form->Button4->click();
    const std::string first = ViewState(View());
    // B's Photo is empty: A's picture and objects stay, and "Save in Table" stores them into B.
    GoTo(1);
    EXPECT_EQ(ViewState(View()), first);
    form->Button4->click();
    EXPECT_EQ(RunSqlite(path, "SELECT group_concat(Name) FROM IMAGES WHERE Photo IS NOT NULL"), "A,B");
    EXPECT_EQ(RunSqlite(path, "SELECT count(DISTINCT Photo) FROM IMAGES WHERE Photo IS NOT NULL"), "1");
    GoTo(2);
    GoTo(1);
    EXPECT_EQ(ViewState(View()), first);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(CommandsTest, SaveOnAnEmptyTableStartsARecord)
{
    Start({});
    EXPECT_EQ(form->Table1->RecNo(), -1);
    View().AssignFrom(Picture(40, 30, 5));
    form->Button4->click();
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    EXPECT_EQ(RunSqlite(path, "SELECT count(*), ifnull(Name, '<null>'), length(Photo) > 0 FROM IMAGES"), "1|<null>|1");
    EXPECT_EQ(form->Table1->RecNo(), 0);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
    // The next save goes into that record, not into another new one.
    PutText({2, 2}, {30, 20}, "x");
    form->Button4->click();
    EXPECT_EQ(RunSqlite(path, "SELECT count(*) FROM IMAGES"), "1");
    const TRunResult stored = StoredPhoto(1);
    ASSERT_TRUE(stored.Ok()) << stored.Out;
    EXPECT_EQ(stored.Out, "1 40 30 5\n0 10 2 2 30 20 'x'\n");
}

TEST_F(CommandsTest, ToolButtonsAndEveryActivationChooseTheMouseTool)
{
    Start({"A"});
    EXPECT_EQ(View().MouseInteractVt(), RSVtBit(miObjectSelect));
    form->Button10->click();
    EXPECT_EQ(View().MouseInteractVt(), RSVtBit(miPutMemo));
    form->Button11->click();
    EXPECT_EQ(View().MouseInteractVt(), RSVtBit(miObjectSelect));
    // "Put text", another window takes the focus, the form gets it back: object selection.
    form->Button10->click();
    {
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(WaitUntil([&other] { return other.isActiveWindow(); }));
        EXPECT_EQ(View().MouseInteractVt(), RSVtBit(miPutMemo));
    }
    form->activateWindow();
    ASSERT_TRUE(WaitUntil([this] { return form->isActiveWindow(); }));
    EXPECT_EQ(View().MouseInteractVt(), RSVtBit(miObjectSelect));
    EXPECT_EQ(form->Table1->RecNo(), 0);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(CommandsTest, DamagedPhotoLeavesTheViewAsItWasAndIsReported)
{
    Start({"Good", "Other"});
    View().AssignFrom(Picture(64, 48, 6));
    PutText({4, 4}, {60, 30}, "good");
    form->Button4->click();
    ASSERT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    const QByteArray good = form->Table1->FieldBytes("Photo");
    ASSERT_GT(good.size(), 100);
    const std::string shown = ViewState(View());

    struct Case {
        std::string name;
        QByteArray photo;
        bool mayLoad; // a change the stream cannot tell (a flipped pixel bit)
    };
    std::vector<Case> cases = {
        {"not a combined stream", QByteArray("\x89PNG\r\n\x1a\n not really a picture at all"), false},
        {"offset past the end", QByteArray("\xff\xff\x00\x00", 4) + good.mid(4), false},
        {"four bytes", good.left(4), false},
        {"cut in the layers", good.left(good.size() / 3), false},
        {"cut in the objects", good.left(good.size() - 9), false},
    };
    for (int at : {0, 1, 5, 20, 40, int(good.size() / 2), int(good.size() - 40), int(good.size() - 3)}) {
        QByteArray flipped = good;
        flipped[at] = char(flipped[at] ^ 0x5a);
        cases.push_back({"flipped at " + std::to_string(at), flipped, true});
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damage");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSqlQuery q(db);
            q.prepare("UPDATE IMAGES SET Photo = ? WHERE rowid = 2");
            q.addBindValue(c.photo);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        reports.clear();
        GoTo(1);
        EXPECT_EQ(form->Table1->RecNo(), 1);
        if (c.mayLoad && reports.isEmpty()) {
            GoTo(0);
            continue;
        }
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(ViewState(View()), shown) << reports[0].toStdString();
        GoTo(0);
        EXPECT_EQ(ViewState(View()), shown);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("damage");
    // The undamaged record is as it was.
    EXPECT_EQ(form->Table1->FieldBytes("Photo"), good);
}

TEST_F(CommandsTest, SaveIntoALockedTableIsReportedAndCanBeRepeated)
{
    Start({"A"});
    View().AssignFrom(Picture(40, 30, 7));
    TSqliteSession holder(path);
    ASSERT_TRUE(holder.Run("BEGIN EXCLUSIVE; INSERT INTO IMAGES (Name) VALUES ('x');"));

    form->Button4->click();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Cannot post the record.")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("locked")) << reports[0].toStdString();
    EXPECT_EQ(form->Table1->State(), dsEdit);
    EXPECT_TRUE(form->isVisible());

    holder.End();
    form->Button4->click();
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(form->Table1->State(), dsBrowse);
    EXPECT_EQ(RunSqlite(path, "SELECT count(*), count(Photo) FROM IMAGES"), "1|1");
}

// The program saving over and over until it is killed (run by the test below).
TEST(DemoSaveUntilKilled, DISABLED_Child)
{
    const QString folder = qEnvironmentVariable("RASTRUM_DEMO_SAVE_CHILD");
    if (folder.isEmpty()) GTEST_SKIP();
    RSSetErrorReporter([](const QString& message) { std::printf("report: %s\n", qPrintable(message)); });
    TMainForm form(folder);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(WaitUntil([&form] { return form.Table1->Active(); }));
    form.Table1->MoveTo(1);
    // Noise, so that the stored stream is large and slow to make and write.
    TRSBitmap noise(1600, 1200, rs24RGB);
    uint32_t state = 12345;
    for (int32_t y = 0; y < noise.Height(); ++y)
        for (int32_t x = 0; x < noise.Width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.SetPixels(x, y, TRGB{uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8)});
        }
    form.RastrumVect1->AssignFrom(noise);
    for (int i = 0;; ++i) {
        QElapsedTimer t;
        t.start();
        form.Button4Click();
        std::printf("saved %d in %lld ms\n", i, t.elapsed());
        std::fflush(stdout);
    }
}

TEST_F(CommandsTest, ProgramKilledWhileSavingLeavesEveryEarlierRecordIntact)
{
    Start({"Earlier", "Target"});
    View().AssignFrom(Picture(100, 80, 8));
    PutText({5, 5}, {90, 40}, "earlier");
    form->Button4->click();
    ASSERT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    form.reset();
    const QString earlier = RunSqlite(path, "SELECT hex(Photo) FROM IMAGES WHERE rowid = 1");
    ASSERT_FALSE(earlier.isEmpty());

    const QString self = QFile::symLinkTarget("/proc/self/exe");
    struct Round {
        int delay; // ms after the first save ended
        bool reader; // another program reads the table meanwhile
    };
    // Kills at several points of a save; with a reader holding the file the
    // next save waits for it in the middle of writing the record, and is
    // killed there.
    std::vector<Round> rounds;
    for (int delay = 0; delay < 200; delay += 40) rounds.push_back({delay, false});
    rounds.push_back({0, true});
    rounds.push_back({0, true});
    for (const Round& round : rounds) {
        SCOPED_TRACE(std::to_string(round.delay) + (round.reader ? " ms, reader" : " ms"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RASTRUM_DEMO_SAVE_CHILD", folder);
        child.setProcessEnvironment(env);
        child.start(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DemoSaveUntilKilled.DISABLED_Child"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray said;
        WaitUntil(
            [&] {
                child.waitForReadyRead(10);
                said += child.readAllStandardOutput();
                return said.contains("saved 0") || child.state() != QProcess::Running;
            },
            60000);
        ASSERT_EQ(child.state(), QProcess::Running) << said.toStdString() << child.readAllStandardError().toStdString();
        ASSERT_TRUE(said.contains("saved 0")) << said.toStdString();
        std::unique_ptr<TSqliteSession> reader;
        if (round.reader) {
            reader = std::make_unique<TSqliteSession>(path);
            ASSERT_TRUE(reader->Run("BEGIN; SELECT count(*) FROM IMAGES;"));
            // The save under way reaches the write and waits there for the
            // reader (up to the table's second of patience).
            QThread::msleep(600);
        } else {
            QThread::msleep(round.delay);
        }
        child.waitForReadyRead(0);
        said += child.readAllStandardOutput();
        child.kill();
        child.waitForFinished(5000);
        if (round.reader) {
            EXPECT_FALSE(said.contains("saved 1") || said.contains("report")) << "the save ended before the kill";
            reader->End();
        }

        EXPECT_EQ(RunSqlite(path, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(RunSqlite(path, "SELECT count(*) FROM IMAGES"), "2");
        EXPECT_EQ(RunSqlite(path, "SELECT hex(Photo) FROM IMAGES WHERE rowid = 1"), earlier);
        // The record being written holds a whole stream: the one before or the new one.
        const TRunResult target = StoredPhoto(2);
        ASSERT_TRUE(target.Ok()) << target.Out;
        EXPECT_EQ(target.Out, "1 1600 1200 5\n0 10 5 5 90 40 'earlier'\n");
    }
}

} // namespace
