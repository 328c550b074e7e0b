// The layer properties dialog.
#include "view/rslayerpropsdialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "layers/rsguisettings.h"
#include "layers/rslayers.h"

TRSLayerPropertiesDialog::TRSLayerPropertiesDialog(const TRSLayer& layer, const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    std::vector<std::string> lines;
    layer.GetProperties(lines);
    for (const std::string& s : lines) {
        // The split is at the first equals sign, so a value may contain more of them: "K=a=b"
        // gives K and "a=b". A line without one is left out.
        const size_t eq = s.find('=');
        if (eq != std::string::npos) FShown.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    }
    // Row r of the table belongs to entry r of FShown. Changes relies on this order, so rows must
    // not be sorted or moved.
    FTable = new QTableWidget(int(FShown.size()), 2, this);
    FTable->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    FTable->verticalHeader()->setVisible(false);
    FTable->horizontalHeader()->setStretchLastSection(true);
    for (size_t r = 0; r < FShown.size(); ++r) {
        auto* key = new QTableWidgetItem(QString::fromStdString(FShown[r].first));
        // Keys are read-only, since only the values are compared and reported.
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        FTable->setItem(int(r), 0, key);
        FTable->setItem(int(r), 1, new QTableWidgetItem(QString::fromStdString(FShown[r].second)));
    }
    FTable->resizeColumnToContents(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* box = new QVBoxLayout(this);
    box->addWidget(FTable);
    box->addWidget(buttons);
    const TRSDialogGeometry g = RSGuiSettings().LayerPropertiesDialogGeometry();
    // Size and place are each applied only when both of their numbers are usable; otherwise the
    // choice is left to Qt.
    if (g.Width > 0 && g.Height > 0) resize(g.Width, g.Height);
    if (g.Left >= 0 && g.Top >= 0) move(g.Left, g.Top);
}

// Both accept() and reject() end here, so the geometry is stored on Cancel as well as on OK.
void TRSLayerPropertiesDialog::done(int result)
{
    // the place the user left the dialog in is where it opens next time
    TRSDialogGeometry g = RSGuiSettings().LayerPropertiesDialogGeometry();
    g.Left = x(), g.Top = y(), g.Width = width(), g.Height = height();
    RSGuiSettings().SetLayerPropertiesDialogGeometry(g);
    QDialog::done(result);
}

// Compares each value with the text shown at first, so a value that was changed and then typed
// back is not reported. The layer itself is not written; applying the result is up to the caller.
std::vector<std::pair<std::string, std::string>> TRSLayerPropertiesDialog::Changes() const
{
    std::vector<std::pair<std::string, std::string>> r;
    for (size_t k = 0; k < FShown.size(); ++k) {
        const QTableWidgetItem* v = FTable->item(int(k), 1);
        // A cell without an item counts as unchanged.
        const std::string now = v ? v->text().toStdString() : FShown[k].second;
        if (now != FShown[k].second) r.emplace_back(FShown[k].first, now);
    }
    return r;
}
