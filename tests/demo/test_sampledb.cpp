// rastrum-sample-db writes a table the demo opens, with a picture and text
// objects in every record, and never overwrites.
#include "demo/helper_demodb.h"

#include "support/oracle.h"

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
    EXPECT_EQ(RunSqlite(path, "SELECT count(*), count(DISTINCT Name), count(Photo) FROM IMAGES"), "4|4|4");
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

// Every Photo is a combined stream, as the independent reader sees it: one
// picture of 480 x 320 and two text boxes on it,
// the first one the record's name.
TEST(SampleDb, EveryRecordHoldsAPictureWithTextOnIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("IMAGES.DB");
    ASSERT_EQ(QProcess::execute(RASTRUM_BINARY_DIR "/bin/rastrum-sample-db", {path}), 0);
    for (int row = 1; row <= 4; ++row)
        RunSqlite(path,
            QStringLiteral("SELECT writefile('%1/%2.bin', Photo) FROM IMAGES WHERE rowid = %2")
                .arg(dir.path())
                .arg(row));
    const std::string script = R"(
import sys, zlib
sys.path.insert(0, sys.argv[1])
import rsstreams as rs
for row in range(1, 5):
    d = rs.parse_combined(open(f"{sys.argv[2]}/{row}.bin", "rb").read())
    layers = d["Layers"]["Layers"]
    bm = layers[0]["KindFields"]["Bitmap"]
    objects = d["Objects"]["Objects"]
    texts = [o["Text"] for o in objects if o["Kind"] == 10]
    print(len(layers), bm["Width"], bm["Height"], len(objects), texts[0], len(texts[1]) > 10)
)";
    const TRunResult r =
        RunPython(script, {std::string(RASTRUM_SOURCE_DIR) + "/tests/support", dir.path().toStdString()});
    ASSERT_TRUE(r.Ok()) << r.Out;
    EXPECT_EQ(r.Out,
        "1 480 320 2 Harbour True\n1 480 320 2 Meadow True\n1 480 320 2 Old town True\n"
        "1 480 320 2 Portrait True\n");
    EXPECT_EQ(RunSqlite(path, "SELECT group_concat(Name, '|') FROM IMAGES"), "Harbour|Meadow|Old town|Portrait");
}
