// Fixtures of the demo tests: picture tables written by the sqlite3 program,
// and waiting on the event loop.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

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
