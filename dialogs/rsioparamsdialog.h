// The format-options dialog: one page of saving options per format family
// (the TRSDialogPage bits of the format registry), offered only for formats
// this build can write. OK writes the pages the user changed into the
// TIOParams; Cancel leaves them as they were.
#pragma once

#include "meta/rsfileformats.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTabWidget;
class TIOParams;

class TRSIOParamsDialog : public QDialog {
    Q_OBJECT
public:
    // pages: TRSDialogPage bits to offer, limited to the writable ones; 0 = all of those.
    explicit TRSIOParamsDialog(TIOParams& params, uint16_t pages = 0, QWidget* parent = nullptr);
    ~TRSIOParamsDialog() override;

    // The pages of formats that have a writer in this build.
    static uint16_t WritablePages();
    // The page of a file type (its registry row's bit), 0 when it has none or
    // the format cannot be written here.
    static uint16_t PageOfFileType(int32_t fileType);
    // Runs the dialog on the page; true when confirmed. Nothing happens (false)
    // when the page is not offered.
    static bool Execute(TIOParams& params, uint16_t page, QWidget* parent = nullptr);

    uint16_t Pages() const;
    // Makes a page the current tab; false when it is not offered.
    bool ShowPage(uint16_t page);
    uint16_t CurrentPage() const;
    // Writes the changed pages into the parameters (what OK does).
    void Apply();

    void accept() override;

private:
    struct TPage;
    TPage& AddPage(uint16_t bit, const char* title, const char* name);
    void BuildJPEG();
    void BuildTIFF();
    void BuildGIF();
    void BuildBMP();
    void BuildPCX();
    void BuildPNG();
    void BuildTGA();
    void BuildJ2000();
    void BuildPDF();

    TIOParams& FParams;
    QTabWidget* FTabs = nullptr;
    std::vector<std::unique_ptr<TPage>> FPages;
};
