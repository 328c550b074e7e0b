// rastrum-sample-db [FILE]: writes a sample picture table for the demo, by
// default IMAGES.DB beside this program. An existing file is never touched.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <cstdio>

namespace {

bool Create(const QString& path, QString& error)
{
    const QString connection = QStringLiteral("rastrum-sample-db");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            ok = db.transaction() && query.exec(QStringLiteral("CREATE TABLE IMAGES (Name TEXT, Photo BLOB)"));
            const QStringList names = {QStringLiteral("Harbour"), QStringLiteral("Meadow"), QStringLiteral("Old town"),
                QStringLiteral("Portrait")};
            for (const QString& name : names) {
                if (!ok) break;
                ok = query.prepare(QStringLiteral("INSERT INTO IMAGES (Name, Photo) VALUES (?, NULL)"));
                query.addBindValue(name);
                ok = ok && query.exec();
            }
            if (!ok) error = query.lastError().text();
            ok = ok && db.commit();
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
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 || (args.size() == 2 && args[1].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: rastrum-sample-db [FILE]\n");
        return 2;
    }
    const QString path =
        args.size() == 2 ? args[1] : QDir(app.applicationDirPath()).filePath(QStringLiteral("IMAGES.DB"));
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "rastrum-sample-db: %s exists; not overwritten\n", qPrintable(path));
        return 1;
    }
    // Written under a temporary name and renamed, so a failure leaves no half table.
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    QString error;
    if (!Create(part, error) || !QFile::rename(part, path)) {
        QFile::remove(part);
        std::fprintf(stderr, "rastrum-sample-db: cannot write %s: %s\n", qPrintable(path),
            qPrintable(error.isEmpty() ? QStringLiteral("rename failed") : error));
        return 1;
    }
    std::printf("rastrum-sample-db: wrote %s\n", qPrintable(path));
    return 0;
}
