// The demo window driven on the offscreen platform: its form, the table it
// opens on activation, and the error report.
#include "demo/helper_demodb.h"

#include "demo/main.h"
#include "demo/rsapplication.h"
#include "demo/rsdbtable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace {

// Runs the demo's main window against IMAGES.DB files in a temporary folder and checks its layout,
// its grid, its table and the errors it reports. Creating the window leaves the table closed;
// activation opens it, so a test prepares the file and the counting handlers first and activates
// afterwards. Errors raised on that path arrive in the reports list rather than in the test, and
// opens and scrolls show whether an activation or a grid move really reached the table. Later
// tests replace the error reporter to exercise the real message box and the barrier around event
// delivery.
class MainFormTest : public DemoFolderTest {
protected:
    // A window over `folder`, counting the table's opens and record moves.
    std::unique_ptr<TMainForm> NewForm()
    {
        auto form = std::make_unique<TMainForm>(folder);
        form->Table1->AfterOpen = [this](TTable*) { ++opens; };
        // The form's own handler is kept and called from the wrapper, so counting does not cut the
        // form off from record moves. The wrapper calls it without a check, so the form must have
        // set one by now.
        auto scroll = form->Table1->AfterScroll;
        form->Table1->AfterScroll = [this, scroll](TTable* t) {
            ++scrolls;
            scroll(t);
        };
        return form;
    }

    static void Activate(QWidget* w)
    {
        w->show();
        w->activateWindow();
        // A fatal assertion returns only from this helper, not from the test that called it, so
        // the checks after the call still run.
        ASSERT_TRUE(WaitUntil([w] { return w->isActiveWindow(); })) << "window never became active";
        Pump(20);
    }

    // Another window of the program takes the focus, then the form gets it back.
    static void ActivateAgain(QWidget* form)
    {
        // This window lives until the function returns, so it is still there when the form is
        // activated again; the form gets the focus by request, not because the other window
        // vanished.
        QWidget other;
        other.resize(100, 100);
        Activate(&other);
        // Without a real loss of focus the next call would be no new activation, and the tests
        // that count opens and reports would prove nothing.
        ASSERT_FALSE(form->isActiveWindow());
        Activate(form);
    }

    QStringList FilesInFolder() const
    {
        // Hidden entries are listed too, so a leftover dot file would show; "." and ".." are left
        // out so that an empty folder gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    int opens = 0;
    int scrolls = 0;
};

// Collects the text of the visible columns, column by column. The result equals the list of names
// only while Name is the one column shown, so a second visible column makes the comparisons fail
// as well.
QStringList GridNames(QTableView* grid)
{
    QStringList names;
    QAbstractItemModel* model = grid->model();
    for (int c = 0; c < model->columnCount(); ++c) {
        if (grid->isColumnHidden(c)) continue;
        for (int r = 0; r < model->rowCount(); ++r) names << model->data(model->index(r, c)).toString();
    }
    return names;
}

TEST_F(MainFormTest, FormHasItsCaptionSizeAndControls)
{
    // The table must exist here, or activation would report it missing and the check for no
    // reports at the end would fail.
    MakeImagesTable(folder, {"A"});
    auto form = NewForm();
    Activate(form.get());

    EXPECT_EQ(form->windowTitle(), "OpenFromFileAll/SaveToFileAll example");
    EXPECT_EQ(form->size(), QSize(744, 509));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form->minimumSize(), QSize(744, 509));
    EXPECT_EQ(form->maximumSize(), QSize(744, 509));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // Centred on the screen, up to the window frame's few pixels.
    const QPoint offCentre = form->geometry().center() - form->screen()->availableGeometry().center();
    EXPECT_LE(std::abs(offCentre.x()), 3);
    EXPECT_LE(std::abs(offCentre.y()), 3);
    // family() returns the family that was asked for, so this holds on a machine without Tahoma
    // too.
    EXPECT_EQ(form->font().family(), "Tahoma");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    EXPECT_EQ(form->DatabaseFolder(), folder);

    struct Control {
        QWidget* widget;
        const char* name;
        QWidget* parent;
        QRect rect;
        const char* caption;
    };
    // Rectangles are relative to the parent in the third column. They fill the window without
    // gaps: 140 + 604 = 744 across, 468 + 41 = 509 down, and inside Panel1 41 + 427 = 468.
    const Control controls[] = {
        {form->DBGrid1, "DBGrid1", form.get(), {0, 0, 140, 468}, nullptr},
        {form->Panel2, "Panel2", form.get(), {0, 468, 744, 41}, nullptr},
        {form->Button1, "Button1", form->Panel2, {8, 8, 75, 25}, "Open File..."},
        {form->Button4, "Button4", form->Panel2, {144, 8, 89, 25}, "Save in Table"},
        {form->Panel1, "Panel1", form.get(), {140, 0, 604, 468}, nullptr},
        {form->Panel4, "Panel4", form->Panel1, {0, 0, 604, 41}, nullptr},
        {form->Button11, "Button11", form->Panel4, {8, 8, 75, 25}, "Select"},
        {form->Button10, "Button10", form->Panel4, {112, 8, 75, 25}, "Put text"},
        {form->RastrumVect1, "RastrumVect1", form->Panel1, {0, 41, 604, 427}, nullptr},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.widget, nullptr);
        EXPECT_EQ(c.widget->objectName(), c.name);
        EXPECT_EQ(c.widget, form->findChild<QWidget*>(c.name));
        EXPECT_EQ(c.widget->parentWidget(), c.parent);
        EXPECT_EQ(c.widget->geometry(), c.rect);
        EXPECT_TRUE(c.widget->isVisible());
        // Only the buttons carry a caption in the list, which is what makes the cast to
        // QPushButton valid.
        if (c.caption) {
            EXPECT_EQ(static_cast<QPushButton*>(c.widget)->text(), c.caption);
        }
    }
    for (QFrame* panel : {form->Panel1, form->Panel2, form->Panel4})
        EXPECT_EQ(panel->frameShape(), QFrame::NoFrame) << panel->objectName().toStdString();

    // "Open File..." asks the open dialog; cancelled, nothing happens and nothing is said.
    TAnsweringDialogs dialogs;
    form->Button1->click();
    EXPECT_EQ(dialogs.Asked, 1);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(MainFormTest, ActivationOpensTheTableAndTheGridListsItsNames)
{
    MakeImagesTable(folder, {"Harbour", "Meadow", "Old town"});
    auto form = NewForm();
    // Creating the form must not touch the file; the open belongs to the activation.
    EXPECT_FALSE(form->Table1->Active());
    Activate(form.get());

    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    EXPECT_TRUE(form->Table1->Active());
    EXPECT_EQ(form->Table1->DatabaseName(), folder);
    EXPECT_EQ(form->Table1->TableName(), "IMAGES.DB");
    EXPECT_EQ(GridNames(form->DBGrid1), QStringList({"Harbour", "Meadow", "Old town"}));
    // Name is section 1 of the model, which is why the tests below build their indexes with column
    // 1.
    EXPECT_EQ(form->DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(form->Table1->RecNo(), 0);
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(scrolls, 1); // opening moves to the first record
}

TEST_F(MainFormTest, GridMovesTheRecordAndASecondActivationKeepsIt)
{
    MakeImagesTable(folder, {"Harbour", "Meadow", "Old town"});
    auto form = NewForm();
    Activate(form.get());
    ASSERT_EQ(opens, 1);

    // The user picks the third row.
    QTableView* grid = form->DBGrid1;
    grid->setCurrentIndex(grid->model()->index(2, 1));
    EXPECT_EQ(form->Table1->RecNo(), 2);
    EXPECT_EQ(form->Table1->FieldValue("Name").toString(), "Old town");
    // One move from opening the table plus one from picking the third row.
    EXPECT_EQ(scrolls, 2);
    // Picking the current row again is no move.
    grid->setCurrentIndex(grid->model()->index(2, 1));
    EXPECT_EQ(scrolls, 2);

    ActivateAgain(form.get());
    // Neither count changes: the second activation finds the table open, so it does not reopen it
    // and does not go back to the first record.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(scrolls, 2);
    EXPECT_EQ(form->Table1->RecNo(), 2);
    EXPECT_EQ(grid->currentIndex().row(), 2);

    // A move of the table shows in the grid.
    form->Table1->First();
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(scrolls, 3);
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
}

TEST_F(MainFormTest, EmptyTableOpensWithoutAMove)
{
    MakeImagesTable(folder, {});
    auto form = NewForm();
    Activate(form.get());
    EXPECT_TRUE(reports.isEmpty()) << reports.join("\n").toStdString();
    EXPECT_TRUE(form->Table1->Active());
    EXPECT_EQ(form->Table1->RecordCount(), 0);
    // An empty table has no current record, so AfterOpen fires but AfterScroll does not.
    EXPECT_EQ(form->Table1->RecNo(), -1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(scrolls, 0);
    EXPECT_TRUE(GridNames(form->DBGrid1).isEmpty());
}

TEST_F(MainFormTest, GridNeverEditsTheTable)
{
    const QString path = MakeImagesTable(folder, {"Harbour"});
    auto form = NewForm();
    Activate(form.get());
    QTableView* grid = form->DBGrid1;
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(grid->model()->flags(grid->model()->index(0, 1)) & Qt::ItemIsEditable);
    grid->setFocus();
    for (int key : {int(Qt::Key_F2), int(Qt::Key_X), int(Qt::Key_Return), int(Qt::Key_Delete)}) {
        // The X key carries its text because a view that edits on any key starts from the typed
        // character; without it the press would test nothing.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_X ? "x" : "");
        QApplication::sendEvent(grid, &press);
    }
    Pump(20);
    EXPECT_EQ(form->Table1->State(), dsBrowse);
    // Checks two things at once: the count shows that no row was added or deleted, and the name
    // shows that none was changed.
    EXPECT_EQ(RunSqlite(path, "SELECT count(*) || ':' || Name FROM IMAGES"), "1:Harbour");
}

TEST_F(MainFormTest, MissingTableIsReportedOncePerActivationAndNotCreated)
{
    auto form = NewForm();
    Activate(form.get());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Table does not exist.")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(folder + "IMAGES.DB")) << reports[0].toStdString();
    EXPECT_FALSE(form->Table1->Active());
    // SQLite by default creates a missing file when it opens one, so the empty folder shows that
    // the failed open left nothing behind.
    EXPECT_TRUE(FilesInFolder().isEmpty()) << FilesInFolder().join(" ").toStdString();

    // Closing the report gives the activation back to the form: no new report.
    ActivateAgain(form.get());
    EXPECT_EQ(reports.size(), 1);

    // After the program lost the focus to another one, the next activation
    // tries again and reports again.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    ActivateAgain(form.get());
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(FilesInFolder().isEmpty()) << FilesInFolder().join(" ").toStdString();

    // Once the file is there, a real activation opens it.
    MakeImagesTable(folder, {"Harbour"});
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    ActivateAgain(form.get());
    // The count stays at 2 because this attempt succeeds, and opens goes from 0 to 1.
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(GridNames(form->DBGrid1), QStringList({"Harbour"}));
}

TEST_F(MainFormTest, MessageBoxReportShowsOnceAndClosingItDoesNotLoop)
{
    RSSetErrorReporter(nullptr); // the real message box
    QStringList boxes;
    QTimer closer;
    auto form = NewForm();
    // Closes each box like a user, and gives the focus back to the form as a
    // window manager does when a dialog goes.
    QObject::connect(&closer, &QTimer::timeout, [&boxes, &form] {
        // The box is modal and holds up the code that showed it, so it has to be found and closed
        // from a timer that runs in the meantime.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + "|" + box->text();
            box->accept();
            // The short delay lets the box go before the form asks for the focus. With the form as
            // context, the call is dropped if the form is destroyed first.
            QTimer::singleShot(10, form.get(), [&form] { form->activateWindow(); });
        }
    });
    closer.start(30);
    // Activate() is no help here: it requires the form to become the active window, and the modal
    // box can take that place.
    form->show();
    form->activateWindow();
    WaitUntil([&boxes] { return !boxes.isEmpty(); });
    // At one tick every 30 ms this leaves room for about 13 more ticks, so a report that came back
    // after each closing would add further entries to boxes.
    Pump(400);
    closer.stop();
    ASSERT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
    EXPECT_TRUE(boxes[0].startsWith(TApplication::Title() + "|Table does not exist.")) << boxes[0].toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(FilesInFolder().isEmpty()) << FilesInFolder().join(" ").toStdString();
}

TEST_F(MainFormTest, TableLockedByAnotherProgramIsReported)
{
    const QString path = MakeImagesTable(folder, {"Harbour"});
    TSqliteSession holder(path);
    // The exclusive transaction stays open while the form tries to read the table, and that is
    // what makes the open fail.
    ASSERT_TRUE(holder.Run("BEGIN EXCLUSIVE; INSERT INTO IMAGES (Name) VALUES ('x');"));

    auto form = NewForm();
    Activate(form.get());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Cannot open table.")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("locked")) << reports[0].toStdString();
    EXPECT_FALSE(form->Table1->Active());

    // The lock has to go before the next query, which would otherwise run into it as well.
    holder.End();
    // Only the original row is left: the holder's insert was never committed. Had it been, the
    // result would also list x.
    EXPECT_EQ(RunSqlite(path, "SELECT group_concat(Name) FROM IMAGES"), "Harbour");
}

TEST_F(MainFormTest, UnreadableTableIsReportedAndLeftAsItWas)
{
    // Each case puts something unusable at the path of the table and names the start of the report
    // it should cause.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        const char* start;
    };
    const Case cases[] = {
        {"not a database",
            [](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(3000, 'x'));
            },
            "Cannot open table."},
        {"no IMAGES table", [](const QString& path) { RunSqlite(path, "CREATE TABLE OTHER (Name TEXT, Photo BLOB);"); },
            "Cannot open table."},
        {"no Photo field", [](const QString& path) { RunSqlite(path, "CREATE TABLE IMAGES (Name TEXT);"); },
            "Cannot open table."},
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "Table does not exist."},
        {"not readable",
            [](const QString& path) {
                MakeImagesTable(QFileInfo(path).path(), {"A"});
                QFile::setPermissions(path, QFileDevice::Permissions());
            },
            "Cannot open table."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "not readable" && geteuid() == 0) continue; // root reads it anyway
        QTemporaryDir caseDir;
        // NewForm and FilesInFolder both read folder, so pointing it at the case's own directory
        // keeps the cases apart.
        folder = caseDir.path() + "/";
        const QString path = folder + "IMAGES.DB";
        c.make(path);
        QFile before(path);
        // A folder or an unreadable file gives empty bytes both before and after; for those cases
        // the file list is the comparison that counts.
        const QByteArray bytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
        // Taken before the form exists, so that any extra file the failed open leaves beside the
        // table shows up as a difference.
        const QStringList files = FilesInFolder();
        // The list lives as long as the test, so reports of the previous case would break the
        // count of one.
        reports.clear();
        // Declared after caseDir and therefore destroyed before it, so the window is gone when the
        // folder is removed.
        auto form = NewForm();
        Activate(form.get());
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports[0].startsWith(c.start)) << reports[0].toStdString();
        EXPECT_FALSE(form->Table1->Active());
        EXPECT_EQ(FilesInFolder(), files);
        QFile after(path);
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), bytes);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// An object whose event handler fails.
class TFailingObject : public QObject {
public:
    int handled = 0;
    // Gives the barrier three outcomes to deal with: a database error, a thrown int that is no
    // std::exception, and a handled event. Other events go to QObject as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) throw EDatabaseError("Cannot post the record.");
        if (e->type() == QEvent::Type(QEvent::User + 1)) throw 42;
        if (e->type() == QEvent::Type(QEvent::User + 2)) {
            ++handled;
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(MainFormTest, EventErrorsEndInTheBarrierAndTheProgramGoesOn)
{
    TFailingObject object;
    // Sends the event through the guard the way the program would. sendEvent delivers at once and
    // does not take ownership, so the event can live on the stack.
    auto deliver = [&object](int type) {
        return RSDeliverGuarded([&] {
            QEvent e{QEvent::Type(type)};
            return QCoreApplication::sendEvent(&object, &e);
        });
    };
    // A delivery that throws comes back as false, while one that succeeds passes on the handler's
    // own result, here true.
    EXPECT_FALSE(deliver(QEvent::User));
    EXPECT_FALSE(deliver(QEvent::User + 1));
    EXPECT_TRUE(deliver(QEvent::User + 2));
    EXPECT_EQ(object.handled, 1);
    // An error with a message is reported by that message, and a thrown value without one as
    // "Unknown error". The handled event adds no report.
    EXPECT_EQ(reports, QStringList({"Cannot post the record.", "Unknown error"}));

    // A reporter that fails itself does not take the program down.
    RSSetErrorReporter([](const QString&) { throw std::runtime_error("no screen"); });
    // Two errors meet here: the one being handled and the one the reporter throws while showing
    // it. Neither may leave the function.
    EXPECT_NO_THROW(RSHandleException(std::make_exception_ptr(std::runtime_error("x"))));
}

} // namespace
