// The main window: the crate list, the two mode boxes and the four buttons. The window is built from
// qbxnb_marks.ui; everything it does is forwarded to MarkControl, for which it provides the window
// operations.
#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "mark_control.h"
#include "mark_window.h"

namespace Ui {
class TMainForm;
}

namespace qbx::app {

class TMainForm : public QWidget, public marks::MarkWindow {
    Q_OBJECT

  public:
    // Builds the window from its form and fills the crate list, so the first list, and any error
    // report of that refresh, come before the window is first shown.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // MarkWindow
    void ClearCrateLines() override;
    void AppendCrateLine(const std::u16string& line) override;
    int CrateLineCount() const override;
    int SelectedCrateLine() const override;
    void SelectCrateLine(int index) override;
    int SelectedSecondMarkMode() const override;
    int SelectedStartMarkMode() const override;
    void ReportError(const std::u16string& text) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void btnRefreshCratesListClick();
    void btnStartSecondMarskClick();
    void btnStopSecondMarksClick();
    void btnMakeStartMarkClick();

  private:
    void FormCreate();
    // The list's description tells a screen reader the selected line, or that none is selected.
    void DescribeCrateSelection();

    std::unique_ptr<Ui::TMainForm> ui;
    marks::MarkControl control;
};

}  // namespace qbx::app
