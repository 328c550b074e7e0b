#include "demo/helper_demodb.h"

#include <QCoreApplication>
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
    EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "sqlite3 failed: " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString MakeImagesTable(const QString& folder, const QStringList& names, const QString& extraSql)
{
    const QString path = QDir(folder).filePath(QStringLiteral("IMAGES.DB"));
    QString sql = QStringLiteral("CREATE TABLE IMAGES (Name TEXT, Photo BLOB);");
    for (QString name : names)
        sql += QStringLiteral("INSERT INTO IMAGES (Name) VALUES ('%1');").arg(name.replace("'", "''"));
    sql += extraSql;
    RunSqlite(path, sql);
    return path;
}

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
