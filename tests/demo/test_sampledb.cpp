// rastrum-sample-db writes a table the demo opens, and never overwrites.
#include "demo/helper_demodb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SampleDb, WritesNamedRecordsAndKeepsAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("IMAGES.DB");
    const QString tool = RASTRUM_BINARY_DIR "/bin/rastrum-sample-db";
    EXPECT_EQ(QProcess::execute(tool, {path}), 0);
    EXPECT_EQ(RunSqlite(path, "SELECT count(*), count(DISTINCT Name), count(Photo) FROM IMAGES"), "4|4|0");
    EXPECT_EQ(RunSqlite(path, "SELECT group_concat(name || ' ' || type) FROM pragma_table_info('IMAGES')"),
        "Name TEXT,Photo BLOB");

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_EQ(QProcess::execute(tool, {path}), 1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_FALSE(QFile::exists(path + ".part"));
}
