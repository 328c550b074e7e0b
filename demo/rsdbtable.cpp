/*
 * Presents one table of an SQLite file as a dataset with a current record, and keeps a grid in
 * step with it. Open fills a model with row ids and names; FRecNo is the current row in that
 * model, and its row id is the key for reading and writing the record. Edit starts buffering,
 * SetFieldValue fills FBuffer, and Post writes the buffer in one transaction and reloads the
 * model. RecordMoved tells the grid about a move, while AfterScroll lets the owner load the
 * record's contents.
 */
#include "demo/rsdbtable.h"

#include "demo/rsapplication.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QUrl>

#include <sqlite3.h>

namespace {

// Doubling inner quotes keeps the name one SQL identifier: a"b becomes "a""b".
QString QuoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// Qt keeps connections in a registry by name, so the object's address in the name keeps tables
// that exist together apart.
TTable::TTable(QObject* parent)
    : QObject(parent), FConnection(QStringLiteral("rastrum-table-%1").arg(quintptr(this), 0, 16)),
      FModel(new QSqlQueryModel(this))
{
}

TTable::~TTable()
{
    Close();
}

void TTable::SetDatabaseName(const QString& value)
{
    // An unchanged value is accepted on an open table too, so a caller may repeat the call before
    // each Open.
    if (value == FDatabaseName) return;
    if (Active()) throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FDatabaseName = value;
}

void TTable::SetTableName(const QString& value)
{
    if (value == FTableName) return;
    if (Active()) throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FTableName = value;
}

QString TTable::FileName() const
{
    // Plain joining: the folder must already end in a separator, as in "/data/" + "IMAGES.DB".
    return FDatabaseName + FTableName;
}

QString TTable::SqlTable() const
{
    // The SQL table is named after the file without its last suffix: IMAGES.DB holds the table
    // "IMAGES".
    return QuoteIdentifier(QFileInfo(FTableName).completeBaseName());
}

// Never returns. Callers rely on the throw to leave them, so whatever they must release is
// released before the call.
void TTable::Fail(const QString& what, const QString& detail) const
{
    QString message = what;
    if (!detail.trimmed().isEmpty()) message += QLatin1Char('\n') + detail.trimmed();
    message += QStringLiteral("\nFile: ") + FileName();
    throw EDatabaseError(message);
}

void TTable::Open()
{
    if (Active()) return;
    const QString path = FileName();
    // QSQLITE would create a missing file: refuse first, then open in the
    // URI form with mode=rw, which never creates one.
    if (FTableName.isEmpty() || !QFileInfo(path).isFile()) Fail(QStringLiteral("Table does not exist."), QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnection);
        if (!db.isValid()) {
            // A connection may be removed only when no QSqlDatabase refers to it any more, so the
            // handle is emptied first.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(FConnection);
            Fail(QStringLiteral("Cannot open table."), QStringLiteral("The SQLite driver of Qt Sql is not available."));
        }
        // A table another program holds locked is waited for a second, not five.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=1000"));
        // Full encoding turns a ? or # in the path into %3F or %23; unencoded, it would end the
        // path part of the URI.
        db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=rw"));
        QString error;
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            // SQLite reads the file lazily: this first query finds a file that
            // is no database, or one without the table and its fields.
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("SELECT rowid, Name, Photo FROM %1 LIMIT 0").arg(SqlTable())))
                error = probe.lastError().text();
        }
        if (!error.isNull()) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(FConnection);
            Fail(QStringLiteral("Cannot open table."), error);
        }
        // The table is read through the system, not memory-mapped: a read error
        // of the file is then an error of the query instead of a SIGBUS.
        FFields.clear();
        // These names are what CheckField accepts, spelled and cased as the table declares them.
        const QSqlRecord record = db.record(QFileInfo(FTableName).completeBaseName());
        for (int i = 0; i < record.count(); ++i) FFields << record.fieldName(i);
    }
    // The state is set before RecordCount is asked, which gives 0 for an inactive table. With
    // three records FRecNo becomes 0; with none it stays -1.
    FState = dsBrowse;
    FRecNo = -1;
    Refresh();
    FRecNo = RecordCount() > 0 ? 0 : -1;
    if (AfterOpen) AfterOpen(this);
    // The grid is moved before AfterScroll runs, so an exception from that handler leaves the grid
    // and FRecNo in agreement.
    emit RecordMoved(FRecNo);
    if (FRecNo >= 0 && AfterScroll) AfterScroll(this);
}

// Values not yet posted are dropped, not written. The model is cleared before the connection
// closes because it holds a query on it, and the final signal clears the grid's selection.
void TTable::Close()
{
    if (!Active()) return;
    FBuffer.clear();
    FModel->clear();
    FState = dsInactive;
    FRecNo = -1;
    FFields.clear();
    {
        // The false argument fetches the registered connection without trying to open it.
        QSqlDatabase db = QSqlDatabase::database(FConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FConnection);
    emit RecordMoved(-1);
}

// Column 0 must stay the row id, since CurrentRowId and Post read it there. Photo is left out so
// that listing the records does not load their pictures. The model loads rows in batches and
// counts only the loaded ones, so they are all fetched here for RecordCount and the search in Post
// to be complete.
void TTable::Refresh()
{
    FModel->setQuery(QStringLiteral("SELECT rowid, Name FROM %1 ORDER BY rowid").arg(SqlTable()),
        QSqlDatabase::database(FConnection, false));
    if (FModel->lastError().isValid()) Fail(QStringLiteral("Cannot read the records."), FModel->lastError().text());
    while (FModel->canFetchMore()) FModel->fetchMore();
}

int TTable::RecordCount() const
{
    return Active() ? FModel->rowCount() : 0;
}

QAbstractItemModel* TTable::Model() const
{
    return FModel;
}

void TTable::CheckField(const QString& field) const
{
    // Checked first because Close empties FFields; a closed table would otherwise report a missing
    // field.
    if (!Active()) throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    if (!FFields.contains(field)) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(field));
}

qint64 TTable::CurrentRowId() const
{
    if (FRecNo < 0) return -1;
    return FModel->data(FModel->index(FRecNo, 0)).toLongLong();
}

// Out-of-range numbers are clamped: with 5 records, 9 goes to row 4 and -3 to row 0. A pending
// edit is posted first, and if that throws, FRecNo has not changed. Asking for the current row
// during an edit therefore only posts, with no AfterScroll.
void TTable::MoveTo(int recNo)
{
    if (!Active()) throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int count = RecordCount();
    if (count == 0) return;
    recNo = qBound(0, recNo, count - 1);
    if (recNo == FRecNo && FState == dsBrowse) return;
    if (FState == dsEdit || FState == dsInsert) Post();
    if (recNo == FRecNo) return;
    FRecNo = recNo;
    emit RecordMoved(FRecNo);
    if (AfterScroll) AfterScroll(this);
}

// Reads the stored bytes through SQLite's incremental blob interface where it can, and as an
// ordinary field value otherwise.
std::vector<uint8_t> TTable::FieldBlob(const QString& field) const
{
    CheckField(field);
    auto asValue = [&] {
        const QByteArray bytes = FieldBytes(field);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const qint64 id = CurrentRowId();
    // A buffered value is not in the file yet, so the blob interface would give the old bytes;
    // without a current record there is no row to open.
    if (id < 0 || ((FState == dsEdit || FState == dsInsert) && FBuffer.contains(field)) || FState == dsInsert)
        return asValue();
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    sqlite3* connection = nullptr;
    // The cast from the raw variant data is unchecked, so the type name is compared first. Another
    // driver's handle leaves the connection null and leads to the value path.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        connection = *static_cast<sqlite3* const*>(handle.constData());
    sqlite3_blob* blob = nullptr;
    // The blob call takes plain names, not SQL text, so the table name is passed without the
    // quotes SqlTable adds.
    const QByteArray table = QFileInfo(FTableName).completeBaseName().toUtf8();
    if (!connection ||
        sqlite3_blob_open(connection, "main", table.constData(), field.toUtf8().constData(), id, 0, &blob) !=
            SQLITE_OK) {
        // Not a blob (null, text or a number): read as a value.
        if (blob) sqlite3_blob_close(blob);
        return asValue();
    }
    std::vector<uint8_t> bytes(size_t(sqlite3_blob_bytes(blob)));
    // A zero-length blob needs no read. The handle is closed before the result is examined because
    // Fail throws, and sqlite3_errstr needs only the code.
    const int rc = bytes.empty() ? SQLITE_OK : sqlite3_blob_read(blob, bytes.data(), int(bytes.size()), 0);
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) Fail(QStringLiteral("Cannot read the record."), QString::fromUtf8(sqlite3_errstr(rc)));
    return bytes;
}

// Looks in the buffer first. In an edit, a field not set there comes from the file; in an insert
// there is no stored row, so it is null.
QVariant TTable::FieldValue(const QString& field) const
{
    CheckField(field);
    if (FState == dsEdit || FState == dsInsert) {
        auto it = FBuffer.constFind(field);
        if (it != FBuffer.constEnd()) return *it;
        if (FState == dsInsert) return QVariant();
    }
    const qint64 id = CurrentRowId();
    if (id < 0) return QVariant();
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(QuoteIdentifier(field), SqlTable()));
    query.addBindValue(id);
    if (!query.exec()) Fail(QStringLiteral("Cannot read the record."), query.lastError().text());
    // The row id comes from the list as last loaded; the row may have been deleted in the file
    // since.
    if (!query.next()) Fail(QStringLiteral("Record not found."), QString());
    return query.value(0);
}

void TTable::SetFieldValue(const QString& field, const QVariant& value)
{
    CheckField(field);
    if (FState != dsEdit && FState != dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    // Only the buffer changes; the file is written by Post, and a second value for the same field
    // replaces the first.
    FBuffer.insert(field, value);
}

void TTable::Edit()
{
    if (!Active()) throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // A repeated call during an edit keeps the values already buffered.
    if (FState != dsBrowse) return;
    FBuffer.clear();
    FState = IsEmpty() ? dsInsert : dsEdit;
}

void TTable::Cancel()
{
    if (FState == dsEdit || FState == dsInsert) {
        FBuffer.clear();
        FState = dsBrowse;
    }
}

// Builds the statement from the buffered fields alone. An edit that set only Photo gives UPDATE
// "IMAGES" SET "Photo" = ? WHERE rowid = ?, bound to the bytes and then the row id. Names and
// values follow the same key list, which keeps the marks and bindings in line. If the write or
// commit fails, the buffer and state are kept, so the caller can Post again or Cancel.
void TTable::Post()
{
    if (FState != dsEdit && FState != dsInsert)
        throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    QSqlQuery query(db);
    const QStringList fields = FBuffer.keys();
    if (FState == dsInsert) {
        // SQLite has no INSERT with an empty column list; DEFAULT VALUES is its form for a row
        // with nothing set.
        if (fields.isEmpty()) {
            query.prepare(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(SqlTable()));
        } else {
            QStringList names, marks;
            for (const QString& f : fields) {
                names << QuoteIdentifier(f);
                marks << QStringLiteral("?");
            }
            query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(SqlTable(), names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
            for (const QString& f : fields) query.addBindValue(FBuffer.value(f));
        }
    } else {
        if (fields.isEmpty()) {
            FState = dsBrowse;
            return;
        }
        QStringList sets;
        for (const QString& f : fields) sets << QuoteIdentifier(f) + QStringLiteral(" = ?");
        query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(SqlTable(), sets.join(QLatin1Char(','))));
        for (const QString& f : fields) query.addBindValue(FBuffer.value(f));
        query.addBindValue(CurrentRowId());
    }
    // One transaction: the record is written whole or not at all, and a
    // program killed while it writes leaves the file as it was before.
    if (!db.transaction()) Fail(QStringLiteral("Cannot post the record."), db.lastError().text());
    if (!query.exec()) {
        const QString error = query.lastError().text();
        query.finish();
        db.rollback();
        Fail(QStringLiteral("Cannot post the record."), error);
    }
    // The id is taken while the insert query is still active and before Refresh replaces the rows
    // CurrentRowId reads. The finish after it resets the statement ahead of the commit.
    const qint64 id = FState == dsInsert ? query.lastInsertId().toLongLong() : CurrentRowId();
    query.finish();
    if (!db.commit()) {
        const QString error = db.lastError().text();
        db.rollback();
        Fail(QStringLiteral("Cannot post the record."), error);
    }
    FBuffer.clear();
    FState = dsBrowse;
    Refresh();
    // Row numbers can shift when the list is reloaded, so the record is found again by id: with
    // row ids 2, 5 and 7, id 7 is row 2. If it is gone, the first row becomes current.
    FRecNo = -1;
    for (int row = 0; row < FModel->rowCount(); ++row)
        if (FModel->data(FModel->index(row, 0)).toLongLong() == id) FRecNo = row;
    if (FRecNo < 0 && FModel->rowCount() > 0) FRecNo = 0;
    // Reloading resets the model and with it the grid's selection, which this signal restores.
    // AfterScroll is not called, so posting does not load the record back into the view.
    emit RecordMoved(FRecNo);
}

// The data set must be assigned before this call, as its model is used at once.
void TDataSource::BindGrid(QTableView* grid, const QStringList& fields)
{
    TTable* table = FDataSet;
    QAbstractItemModel* model = table->Model();
    // The grid gets a new selection model here, so the connection to selectionModel() has to come
    // later.
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);

    // Hides the columns whose header is not listed, the row id among them unless asked for. It
    // runs again after a reset because opening the table brings in new columns. The captures are
    // copies, as the lambda outlives this call.
    auto showFields = [grid, model, fields] {
        for (int c = 0; c < model->columnCount(); ++c)
            grid->setColumnHidden(c, !fields.contains(model->headerData(c, Qt::Horizontal).toString()));
    };
    // With only Name shown this gives 1, since column 0 is the hidden row id.
    auto firstShown = [grid, model]() {
        for (int c = 0; c < model->columnCount(); ++c)
            if (!grid->isColumnHidden(c)) return c;
        return 0;
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, grid, showFields);
    QObject::connect(model, &QAbstractItemModel::columnsInserted, grid, showFields);
    showFields();

    // The table moved: the grid follows.
    QObject::connect(table, &TTable::RecordMoved, grid, [grid, model, firstShown](int recNo) {
        if (recNo < 0) {
            grid->selectionModel()->clear();
            return;
        }
        const QModelIndex index = model->index(recNo, firstShown());
        // When the move began with a click, the row is already current and selected, and nothing
        // is done.
        if (grid->selectionModel()->currentIndex().row() != recNo || !grid->selectionModel()->isRowSelected(recNo))
            grid->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    // The user moved in the grid: the table follows.
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, table,
        [table](const QModelIndex& current, const QModelIndex&) {
            // An equal row is the echo of the table's own RecordMoved; returning here ends the
            // loop between the two connections.
            if (!current.isValid() || !table->Active() || current.row() == table->RecNo()) return;
            RSGuarded([&] { table->MoveTo(current.row()); });
            // The rows differ when Post threw before the move. If only AfterScroll threw, RecNo
            // has already changed and the grid stays. The signal is queued so that the selection
            // model finishes its current change first.
            if (table->RecNo() != current.row()) {
                // The move failed: put the grid back on the current record.
                QMetaObject::invokeMethod(
                    table, [table] { emit table->RecordMoved(table->RecNo()); }, Qt::QueuedConnection);
            }
        });
}
