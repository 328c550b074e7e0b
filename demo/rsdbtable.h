// The demo's table: a local SQLite file read and written through Qt Sql
// (QSQLITE), with the dataset behaviour the window relies on: open and close,
// a current record that moves, an event after every move, edit and insert
// buffers posted back to the file. TDataSource binds a grid (a QTableView) to
// a table so that the grid lists the records and moves the current one.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>
#include <vector>

class QSqlQueryModel;
class QAbstractItemModel;
class QTableView;

// Every failure of the table: the file cannot be opened, is no table of the
// expected kind, a record cannot be read or posted.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString& message) : std::runtime_error(message.toStdString()) { }
};

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert
};

class TTable : public QObject {
    Q_OBJECT
public:
    explicit TTable(QObject* parent = nullptr);
    ~TTable() override;

    // The folder of the table file; a path ending in a separator, or empty
    // for the current folder. Setting the value it already has does nothing;
    // an open table refuses another one.
    QString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const QString& value);
    // The table file in that folder, "IMAGES.DB"; its base name is the name
    // of the SQL table inside ("IMAGES").
    QString TableName() const { return FTableName; }
    void SetTableName(const QString& value);
    QString FileName() const;

    // Opens the existing file read-write; a missing or unreadable file, or
    // one without the table, raises EDatabaseError and creates nothing.
    // Opening an open table does nothing. Opening moves to the first record
    // and, when there is one, fires AfterScroll.
    void Open();
    void Close();
    bool Active() const { return FState != dsInactive; }
    TDataSetState State() const { return FState; }

    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // The current record, 0-based; -1 when the table is closed or empty.
    int RecNo() const { return FRecNo; }
    // Moves to another record (clamped to the records there are); a pending
    // edit is posted first. Fires AfterScroll when the record changes.
    void MoveTo(int recNo);
    void First() { MoveTo(0); }
    void Last() { MoveTo(RecordCount() - 1); }
    void Next() { MoveTo(FRecNo + 1); }
    void Prior() { MoveTo(FRecNo - 1); }

    // A field of the current record (or of the edit buffer); null when the
    // table is empty. Unknown field names raise EDatabaseError.
    QVariant FieldValue(const QString& field) const;
    QByteArray FieldBytes(const QString& field) const { return FieldValue(field).toByteArray(); }
    // The same bytes, a stored blob read straight from the file into the
    // vector (a large picture is copied once, not three times).
    std::vector<uint8_t> FieldBlob(const QString& field) const;
    // Only in edit or insert state.
    void SetFieldValue(const QString& field, const QVariant& value);

    // Edit puts the current record into the edit buffer; on an empty table it
    // starts a new record instead (insert state). Post writes the buffer in one
    // transaction, all of it or nothing; when that fails the table stays in
    // its edit or insert state. Cancel drops it.
    void Edit();
    void Post();
    void Cancel();

    // The records for a grid: column 0 the record id, then the fields.
    QAbstractItemModel* Model() const;

    std::function<void(TTable* sender)> AfterOpen;
    std::function<void(TTable* sender)> AfterScroll;

signals:
    // The current record changed, or the records were read again.
    void RecordMoved(int recNo);

private:
    QString SqlTable() const;
    void CheckField(const QString& field) const;
    void Refresh();
    qint64 CurrentRowId() const;
    [[noreturn]] void Fail(const QString& what, const QString& detail) const;

    QString FDatabaseName;
    QString FTableName;
    QString FConnection;
    TDataSetState FState = dsInactive;
    int FRecNo = -1;
    QStringList FFields;
    QMap<QString, QVariant> FBuffer;
    QSqlQueryModel* FModel;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr) : QObject(parent) { }

    TTable* DataSet() const { return FDataSet; }
    void SetDataSet(TTable* value) { FDataSet = value; }
    // When on, controls bound to the source may put the table into edit
    // mode; the grid binding below never edits, so only Edit() does.
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool value) { FAutoEdit = value; }

    // Shows the records of the data set in `grid`, only the listed fields, and
    // keeps the grid's current row and the table's current record together.
    // The grid cannot edit the records.
    void BindGrid(QTableView* grid, const QStringList& fields);

private:
    TTable* FDataSet = nullptr;
    bool FAutoEdit = true;
};
