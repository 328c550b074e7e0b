// Fixtures of the demo tests: picture tables written by the sqlite3 program,
// waiting on the event loop, mouse and keys, an open dialog that answers by
// itself, and a test folder whose error reports are collected.
#pragma once

#include "demo/rsapplication.h"
#include "io/rsiodialogs.h"

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

class QWidget;

// Runs the sqlite3 program on `path` with `sql`; returns its standard output
// (trimmed). Fails the current test when sqlite3 fails.
QString RunSqlite(const QString& path, const QString& sql);

// Writes `folder`/IMAGES.DB with table IMAGES (Name TEXT, Photo BLOB) holding
// one record per name (Photo NULL); returns the file's path.
QString MakeImagesTable(const QString& folder, const QStringList& names, const QString& extraSql = QString());

// Processes events until `done` holds or `ms` pass; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int ms = 3000);

// Processes events for `ms`.
void Pump(int ms);

// Another program on the table: a sqlite3 process that runs statements and
// keeps its transaction open until End (or its destruction).
class TSqliteSession {
public:
    explicit TSqliteSession(const QString& path);
    ~TSqliteSession();
    // Runs `sql` and waits until it has run; false when sqlite3 does not answer.
    bool Run(const QString& sql);
    // Rolls back what is open and quits.
    void End();

private:
    QProcess FProcess;
};

// Mouse and keys as a user gives them to a widget.
void MouseDrag(QWidget* w, QPoint from, QPoint to, int steps = 4);
void TypeText(QWidget* w, const QString& text);

// Stands in for the library's open and save dialogs while it lives: the open
// dialog "chooses" Answer (empty: cancelled) and remembers what it was asked.
class TAnsweringDialogs : public TRSIODialogs {
public:
    TAnsweringDialogs();
    ~TAnsweringDialogs() override;
    bool ExecuteOpen(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result) override;
    bool ExecuteSave(TRastrumIO&, const TRSIODialogRequest&, TRSIODialogResult&) override { return false; }

    QString Answer;
    // Called while the dialog "runs" (before it answers).
    std::function<void()> WhileOpen;
    int Asked = 0;
    TRastrumIO* AskedIO = nullptr;
    TRSIODialogRequest Request;

private:
    TRSIODialogs* FPrevious;
};

// A test in a fresh folder (`folder` ends in a separator) whose error reports
// are collected in `reports` instead of shown.
class DemoFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QTemporaryDir dir;
    QString folder;
    QStringList reports;
    TRSErrorReporter previousReporter;
};
