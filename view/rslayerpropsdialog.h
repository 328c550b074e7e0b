// The layer properties dialog: every property of a layer (the "RSLP_" keys
// of TRSLayer::GetProperties) in a two-column table whose values can be
// edited. Its place and size are kept in the gui settings
// (LayerPropertiesDialogGeometry).
#pragma once

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QTableWidget;
class TRSLayer;

class TRSLayerPropertiesDialog : public QDialog {
public:
    // Shows the properties of layer; title names the layers they will go to.
    TRSLayerPropertiesDialog(const TRSLayer& layer, const QString& title, QWidget* parent = nullptr);
    void done(int result) override;

    QTableWidget* Table() const { return FTable; }
    // The keys whose values the user changed, with the new values.
    std::vector<std::pair<std::string, std::string>> Changes() const;

private:
    QTableWidget* FTable = nullptr;
    std::vector<std::pair<std::string, std::string>> FShown;
};
