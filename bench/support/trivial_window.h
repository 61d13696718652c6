// The window operations with nothing behind them: lines in a vector, a selection, counted reports.
// What is left of a refresh or a command with it is the library's work and the server's.
#pragma once

#include <string>
#include <vector>

#include "mark_window.h"

namespace qbx::bench {

class TrivialWindow : public qbx::marks::MarkWindow {
  public:
    void ClearCrateLines() override { lines.clear(); }
    void AppendCrateLine(const std::u16string& line) override { lines.push_back(line); }
    int CrateLineCount() const override { return static_cast<int>(lines.size()); }
    int SelectedCrateLine() const override { return selected; }
    void SelectCrateLine(int index) override { selected = index; }
    int SelectedSecondMarkMode() const override { return 0; }
    int SelectedStartMarkMode() const override { return 0; }
    void ReportError(const std::u16string& text) override {
        ++reports;
        last_report = text;
    }

    std::vector<std::u16string> lines;
    int selected = -1;
    int reports = 0;
    std::u16string last_report;
};

}  // namespace qbx::bench
