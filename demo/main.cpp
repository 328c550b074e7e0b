#include "demo/main.h"

#include "demo/rsapplication.h"
#include "demo/rsdbtable.h"
#include "demo/rsopenfile.h"
#include "dialogs/rsfiledialogs.h"
#include "core/pixels/rsbitmap.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "vect/rsvect.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QFrame* NewPanel(QWidget* parent, const char* name)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameShape(QFrame::NoFrame); // no bevel
    return panel;
}

// The busy cursor for as long as the scope runs.
class TBusyCursor {
public:
    TBusyCursor()
    {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        // Shown now, before the work keeps the event loop from running.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, w, h);
    return button;
}

} // namespace

TRastrumVect* TMainForm::CreateRastrumVect(QWidget* parent)
{
    auto* view = new TRastrumVect(parent);
    view->SetEnableInteractionHints(true);
    return view;
}

TMainForm::TMainForm(const QString& databaseName, QWidget* parent)
    : QWidget(parent,
          Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FDatabaseName(databaseName)
{
    if (FDatabaseName.isEmpty())
        FDatabaseName = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    else if (!FDatabaseName.endsWith(QLatin1Char('/')))
        FDatabaseName += QLatin1Char('/');

    // "Open File..." asks the library's open dialog, and a layered PSD file
    // opens as layers (the parameter defaults every load starts from).
    if (!RSIODialogs()) RSRegisterIODialogs();
    TIOParamDefaults defaults = RSGlobalSettings().IOParamDefaults();
    if (!defaults.PSD_LoadLayers) {
        defaults.PSD_LoadLayers = true;
        RSGlobalSettings().SetIOParamDefaults(defaults);
    }

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("OpenFromFileAll/SaveToFileAll example"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Table1 = new TTable(this);
    Table1->setObjectName(QStringLiteral("Table1"));
    Table1->SetTableName(QStringLiteral("IMAGES.DB"));
    // A record whose picture cannot be shown is reported; the move itself stands.
    Table1->AfterScroll = [this](TTable* sender) { RSGuarded([&] { Table1AfterScroll(sender); }); };
    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    DataSource1->SetDataSet(Table1);
    DataSource1->SetAutoEdit(false);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setFixedWidth(140);
    QPalette gridPal = DBGrid1->palette();
    gridPal.setColor(QPalette::Base, gridPal.color(QPalette::Button));
    // Selection always shown, also when the grid has no focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        gridPal.setColor(QPalette::Inactive, role, gridPal.color(QPalette::Active, role));
    DBGrid1->setPalette(gridPal);
    DBGrid1->setShowGrid(true);
    DBGrid1->setTabKeyNavigation(true);
    DBGrid1->horizontalHeader()->setVisible(true);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->setVisible(true); // the row indicator
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DataSource1->BindGrid(DBGrid1, {QStringLiteral("Name")});

    Panel2 = NewPanel(this, "Panel2");
    Panel2->setFixedHeight(41);
    Button1 = NewButton(Panel2, "Button1", QStringLiteral("Open File..."), 8, 8, 75, 25);
    Button4 = NewButton(Panel2, "Button4", QStringLiteral("Save in Table"), 144, 8, 89, 25);

    Panel1 = NewPanel(this, "Panel1");
    Panel4 = NewPanel(Panel1, "Panel4");
    Panel4->setFixedHeight(41);
    Button11 = NewButton(Panel4, "Button11", QStringLiteral("Select"), 8, 8, 75, 25);
    Button10 = NewButton(Panel4, "Button10", QStringLiteral("Put text"), 112, 8, 75, 25);
    RastrumVect1 = CreateRastrumVect(Panel1);
    RastrumVect1->setObjectName(QStringLiteral("RastrumVect1"));

    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);
    panel1Layout->setSpacing(0);
    panel1Layout->addWidget(Panel4);
    panel1Layout->addWidget(RastrumVect1, 1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(DBGrid1);
    top->addWidget(Panel1, 1);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addLayout(top, 1);
    form->addWidget(Panel2);

    connect(Button1, &QPushButton::clicked, this, [this] { RSGuarded([this] { Button1Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { RSGuarded([this] { Button4Click(); }); });
    connect(Button10, &QPushButton::clicked, this, [this] { RSGuarded([this] { Button10Click(); }); });
    connect(Button11, &QPushButton::clicked, this, [this] { RSGuarded([this] { Button11Click(); }); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) FActivateFailed = false;
    });

    // Fixed client area, centred on the screen.
    setFixedSize(744, 509);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

TMainForm::~TMainForm() = default;

bool TMainForm::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !FActivateFailed) {
        RSGuarded([this] {
            try {
                FormActivate();
            } catch (...) {
                FActivateFailed = true;
                throw;
            }
        });
    }
    return handled;
}

void TMainForm::FormActivate()
{
    Table1->SetDatabaseName(FDatabaseName);
    Table1->Open();
    // Every activation returns the mouse to object selection.
    RastrumVect1->SetMouseInteractVt(RSVtBit(miObjectSelect));
}

void TMainForm::Button1Click()
{
    TRastrumIO& io = RastrumVect1->IO();
    // The name is loaded even when empty: that load finds no format and leaves the view as it was.
    const std::string name = io.ExecuteOpenDialog();
    // The dialog leaves the screen and the window repaints before the load holds the event loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    bool loaded;
    {
        TBusyCursor busy;
        loaded = io.LoadFromFile(name, true);
    }
    // A cancelled question changes nothing; a chosen file that did not load
    // is reported (a file that cannot be opened raised already).
    if (loaded || name.empty()) return;
    const bool shown = io.Params().FileName == RSUtf8ToUtf16(name);
    throw ERSException(RSLoadFailureMessage(QString::fromStdString(name), shown).toStdString());
}

void TMainForm::Button4Click()
{
    TRSMemoryStream stream;
    {
        TBusyCursor busy;
        // Ends an edit in progress first, so that the text being typed is saved with its box.
        RastrumVect1->SaveToStreamAll(stream, -1);
    }
    const TRSByteSpan bytes = stream.Data();
    QByteArray photo(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    stream.Clear();
    // On an empty table the edit starts a new record.
    Table1->Edit();
    Table1->SetFieldValue(QStringLiteral("Photo"), photo);
    TBusyCursor busy;
    Table1->Post();
}

void TMainForm::Button10Click()
{
    RastrumVect1->SetMouseInteractVt(RSVtBit(miPutMemo));
}

void TMainForm::Button11Click()
{
    RastrumVect1->SetMouseInteractVt(RSVtBit(miObjectSelect));
}

void TMainForm::Table1AfterScroll(TTable* sender)
{
    std::vector<uint8_t> photo = sender->FieldBlob(QStringLiteral("Photo"));
    // A record without a picture keeps the view as it was.
    if (photo.empty()) return;
    TRSMemoryStream stream(std::move(photo));
    TBusyCursor busy;
    if (!RastrumVect1->LoadFromStreamAll(stream))
        throw ERSException(
            QStringLiteral("The picture of record \"%1\" cannot be shown: its Photo holds no picture with objects.")
                .arg(sender->FieldValue(QStringLiteral("Name")).toString())
                .toStdString());
}
