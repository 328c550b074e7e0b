#include "demo/helper_demodb.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

QString RunSqlite(const QString& path, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    const bool finished = p.waitForFinished(10000);
    // Records a failure without leaving the function, so the caller still gets whatever was
    // printed.
    EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "sqlite3 failed: " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString MakeImagesTable(const QString& folder, const QStringList& names, const QString& extraSql)
{
    const QString path = QDir(folder).filePath(QStringLiteral("IMAGES.DB"));
    QString sql = QStringLiteral("CREATE TABLE IMAGES (Name TEXT, Photo BLOB);");
    // Each name is a copy because replace changes it in place; doubling the quotes turns O'Neil
    // into O''Neil inside the SQL text.
    for (QString name : names)
        sql += QStringLiteral("INSERT INTO IMAGES (Name) VALUES ('%1');").arg(name.replace("'", "''"));
    sql += extraSql;
    RunSqlite(path, sql);
    return path;
}

// Calls done before any event is processed and once more at the end, so a condition met in the
// last turn counts. Even when it holds at once it is called twice, so it must give the same answer
// again.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

void Pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

TAnsweringDialogs::TAnsweringDialogs() : FPrevious(RSIODialogs())
{
    RSSetIODialogs(this);
}

TAnsweringDialogs::~TAnsweringDialogs()
{
    RSSetIODialogs(FPrevious);
}

bool TAnsweringDialogs::ExecuteOpen(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result)
{
    ++Asked;
    AskedIO = &io;
    Request = request;
    // Runs after the request is stored and before Answer is read, so the callback can look at the
    // request and still choose the answer.
    if (WhileOpen) WhileOpen();
    if (Answer.isEmpty()) return false;
    result.FileName = Answer.toStdString();
    return true;
}

namespace {

void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// The moves divide the way evenly and the last one lands on the end point: from 0 to 100 in 4
// steps gives 25, 50, 75 and 100.
void MouseDrag(QWidget* w, QPoint from, QPoint to, int steps)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        SendMouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        const bool enter = c == QLatin1Char('\n');
        // Qt's key codes for letters are those of the capitals, so a is sent as key 65 while its
        // text stays a.
        const int key = enter ? int(Qt::Key_Return) : int(c.toUpper().unicode());
        const QString t = enter ? QStringLiteral("\r") : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, t);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, t);
        QApplication::sendEvent(w, &release);
    }
}

void DemoFolderTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    folder = dir.path() + QLatin1Char('/');
    // The reporter holds this fixture's address, so TearDown must remove it before the fixture is
    // gone.
    previousReporter = RSSetErrorReporter([this](const QString& message) { reports << message; });
}

void DemoFolderTest::TearDown()
{
    RSSetErrorReporter(previousReporter);
}

TSqliteSession::TSqliteSession(const QString& path)
{
    FProcess.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
    FProcess.waitForStarted();
}

TSqliteSession::~TSqliteSession()
{
    End();
}

bool TSqliteSession::Run(const QString& sql)
{
    // sqlite3 works through its input in order, so the word ran appears once sql is done. The
    // output of sql must not contain that word itself, or the wait ends early.
    FProcess.write((sql + QStringLiteral("\nSELECT 'ran';\n")).toUtf8());
    QByteArray out;
    WaitUntil(
        [&] {
            FProcess.waitForReadyRead(10);
            out += FProcess.readAllStandardOutput();
            // Stops waiting as well when the process has ended, since no answer can come then. The
            // output is gathered across calls, so asking again gives the same result.
            return out.contains("ran") || FProcess.state() != QProcess::Running;
        },
        5000);
    return out.contains("ran");
}

void TSqliteSession::End()
{
    // Makes a second call harmless, as when the destructor follows an explicit End.
    if (FProcess.state() != QProcess::Running) return;
    FProcess.write("ROLLBACK;\n.quit\n");
    FProcess.closeWriteChannel();
    FProcess.waitForFinished(5000);
}
