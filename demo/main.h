// The demo's main window: the record list of IMAGES.DB on the left, the
// picture view on the right, two button bars.
#pragma once

#include <QString>
#include <QWidget>

#include "vect/rsvect.h"

class QFrame;
class QPushButton;
class QTableView;
class TDataSource;
class TTable;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // `databaseName` is the folder that holds IMAGES.DB, ending in a
    // separator; empty means the folder of the program's executable.
    explicit TMainForm(const QString& databaseName = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    QTableView* DBGrid1;
    QFrame* Panel2;
    QPushButton* Button1;
    QPushButton* Button4;
    QFrame* Panel1;
    QFrame* Panel4;
    QPushButton* Button11;
    QPushButton* Button10;
    TRastrumVect* RastrumVect1;
    TTable* Table1;
    TDataSource* DataSource1;

    // Runs on every activation of the window: opens the table (once; opening
    // an open table does nothing) and sets the mouse to object selection.
    void FormActivate();
    // "Open File...": the library's open dialog, then the chosen file into the view.
    void Button1Click();
    // "Save in Table": the view's picture and objects into Photo of the current record.
    void Button4Click();
    // "Put text" and "Select": the object tool.
    void Button10Click();
    void Button11Click();
    // The current record's Photo into the view; an empty one keeps the view as it was.
    void Table1AfterScroll(TTable* sender);

    // The folder FormActivate gives the table.
    QString DatabaseFolder() const { return FDatabaseName; }

protected:
    bool event(QEvent* event) override;

private:
    // The object view on Panel1.
    static TRastrumVect* CreateRastrumVect(QWidget* parent);

    QString FDatabaseName;
    // An activation failed and its error report was shown: activations that
    // only come from closing that report do not run FormActivate again. The
    // flag clears when the application loses activation to another program.
    bool FActivateFailed = false;
};
