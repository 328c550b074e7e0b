// The demo's table over a SQLite file: records, moves, edit and insert
// buffers, and its failures. The file is checked with the sqlite3 program.
#include "demo/helper_demodb.h"

#include "demo/rsdbtable.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives a TTable over a real SQLite file and compares what the table reports with what RunSqlite
// reads from that file. The setup gives the table a fresh temporary folder and logs in moves each
// record number that AfterScroll sees. A test makes the file with MakeImagesTable before it calls
// Open, and since Open itself moves to the first record of a filled table, the expected move lists
// start with 0. Reading the file separately tells a value held in the edit buffer from one that
// was posted.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + "/";
        // The folder is set while the table is still closed; on an open table a different folder
        // name throws.
        table.SetDatabaseName(folder);
        table.SetTableName("IMAGES.DB");
        table.AfterScroll = [this](TTable* t) { moves << t->RecNo(); };
    }
    QString Path() const { return folder + "IMAGES.DB"; }

    QTemporaryDir dir;
    QString folder;
    TTable table;
    QList<int> moves;
};

TEST_F(TableTest, OpenMovesToTheFirstRecordAndMovesFireOnlyOnChange)
{
    MakeImagesTable(folder, {"Harbour", "Meadow", "Old town"});
    table.Open();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(moves, QList<int>({0}));
    table.Open(); // already open
    table.SetDatabaseName(folder); // the same name
    table.Next();
    table.Next();
    table.Next(); // past the end: stays on the last
    table.MoveTo(2);
    table.Prior();
    table.First();
    table.First();
    // Open gives 0 and two Next calls give 1 and 2. The third Next and MoveTo(2) stay on record 2
    // and log nothing, Prior gives 1, First gives 0, and the second First is silent.
    EXPECT_EQ(moves, QList<int>({0, 1, 2, 1, 0}));
    EXPECT_EQ(table.FieldValue("Name").toString(), "Harbour");
    EXPECT_TRUE(table.FieldValue("Photo").isNull());
    EXPECT_THROW(table.FieldValue("Size"), EDatabaseError);
    EXPECT_THROW(table.SetDatabaseName("/elsewhere/"), EDatabaseError);
    EXPECT_THROW(table.SetFieldValue("Name", "x"), EDatabaseError); // not in edit mode
    table.Close();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.RecNo(), -1);
}

TEST_F(TableTest, EditPostsTheBlobIntoTheCurrentRecord)
{
    MakeImagesTable(folder, {"Harbour", "Meadow"});
    table.Open();
    table.Next();
    // The length is explicit because the data starts with a zero byte; taken as a C string it
    // would be empty. The hex escape ends at R, which is no hex digit, so the bytes are 00 01 FF
    // 52 53 56.
    const QByteArray photo("\x00\x01\xFFRSV", 6);
    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
    table.SetFieldValue("Photo", photo);
    EXPECT_EQ(table.FieldBytes("Photo"), photo); // the buffer
    // count(Photo) skips NULLs, so "0" shows that the new value has not reached the file before
    // Post.
    EXPECT_EQ(RunSqlite(Path(), "SELECT count(Photo) FROM IMAGES"), "0");
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.FieldBytes("Photo"), photo);
    EXPECT_EQ(RunSqlite(Path(), "SELECT Name || ':' || iif(Photo IS NULL, '-', hex(Photo)) FROM IMAGES ORDER BY rowid"),
        "Harbour:-\nMeadow:0001FF525356");
    EXPECT_EQ(moves, QList<int>({0, 1})); // posting is no move

    // A move with a pending edit posts it first; Cancel drops one.
    table.Edit();
    table.SetFieldValue("Photo", QByteArray("AB"));
    table.First();
    table.Edit();
    table.SetFieldValue("Photo", QByteArray("CD"));
    table.Cancel();
    // First posted "AB" (hex 4142) into the second record on its way out, while "CD" was cancelled
    // on the first, which stays NULL.
    EXPECT_EQ(RunSqlite(Path(), "SELECT iif(Photo IS NULL, '-', hex(Photo)) FROM IMAGES ORDER BY rowid"), "-\n4142");
}

TEST_F(TableTest, EditOnAnEmptyTableInsertsARecordWithoutName)
{
    MakeImagesTable(folder, {});
    table.Open();
    EXPECT_TRUE(moves.isEmpty());
    table.Edit();
    // With no record to edit, Edit starts an insert instead, and Post then makes the new record
    // the current one.
    EXPECT_EQ(table.State(), dsInsert);
    EXPECT_TRUE(table.FieldValue("Name").isNull());
    table.SetFieldValue("Photo", QByteArray("xyz"));
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_EQ(RunSqlite(Path(), "SELECT (Name IS NULL) || ':' || hex(Photo) FROM IMAGES"), "1:78797A");
}

TEST_F(TableTest, FailedPostKeepsTheEditAndTheFile)
{
    // The trigger aborts every UPDATE but not reads, so Open and Edit succeed and only Post fails.
    MakeImagesTable(folder, {"Harbour"},
        "CREATE TRIGGER locked BEFORE UPDATE ON IMAGES BEGIN SELECT RAISE(ABORT, 'record locked'); END;");
    table.Open();
    table.Edit();
    table.SetFieldValue("Photo", QByteArray("new"));
    try {
        table.Post();
        FAIL() << "Post succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("Cannot post the record.")) << e.what();
        EXPECT_TRUE(QString(e.what()).contains("record locked")) << e.what();
    }
    // The failed Post must leave both the state and the buffer, so that the user can retry or
    // cancel without losing the value.
    EXPECT_EQ(table.State(), dsEdit);
    EXPECT_EQ(table.FieldBytes("Photo"), QByteArray("new"));
    table.Cancel();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_TRUE(table.FieldValue("Photo").isNull());
    EXPECT_EQ(RunSqlite(Path(), "SELECT count(Photo) FROM IMAGES"), "0");
}

TEST_F(TableTest, AfterScrollErrorLeavesTheTableOpen)
{
    MakeImagesTable(folder, {"Harbour"});
    table.AfterScroll = [](TTable*) { throw EDatabaseError("bad picture"); };
    // The handler's error comes out of Open, but only after the table is active and on record 0.
    EXPECT_THROW(table.Open(), EDatabaseError);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecNo(), 0);
}

} // namespace

namespace {

std::vector<uint8_t> Bytes(const QByteArray& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A blob read straight from the file is the field's value, whatever the
// record holds: a large blob, an empty one, NULL, text, or the edit buffer.
TEST_F(TableTest, FieldBlobIsTheFieldsBytes)
{
    MakeImagesTable(folder, {},
        "INSERT INTO IMAGES VALUES ('big', randomblob(300000)); INSERT INTO IMAGES VALUES ('empty', X'');"
        "INSERT INTO IMAGES VALUES ('null', NULL); INSERT INTO IMAGES VALUES ('text', 'some text');");
    // randomblob gives other bytes on each run, so the expected value is read back from the file,
    // as hex to survive text output.
    const QByteArray big =
        QByteArray::fromHex(RunSqlite(Path(), "SELECT hex(Photo) FROM IMAGES WHERE rowid = 1").toLatin1());
    ASSERT_EQ(big.size(), 300000);
    table.Open();
    // In row order; the empty blob and NULL both come back as no bytes.
    const std::vector<QByteArray> want = {big, QByteArray(), QByteArray(), QByteArray("some text")};
    for (int row = 0; row < 4; ++row) {
        table.MoveTo(row);
        SCOPED_TRACE(table.FieldValue("Name").toString().toStdString());
        EXPECT_EQ(table.FieldBlob("Photo"), Bytes(want[size_t(row)]));
        EXPECT_EQ(table.FieldBlob("Photo"), Bytes(table.FieldBytes("Photo")));
    }
    // What the edit buffer holds, before it is posted.
    table.MoveTo(0);
    table.Edit();
    EXPECT_EQ(table.FieldBlob("Photo"), Bytes(big));
    table.SetFieldValue("Photo", QByteArray("edited"));
    EXPECT_EQ(table.FieldBlob("Photo"), Bytes("edited"));
    table.Cancel();
    EXPECT_EQ(table.FieldBlob("Photo"), Bytes(big));
    EXPECT_THROW(table.FieldBlob("Nothing"), EDatabaseError);
}

} // namespace
