// A window for the mark control logic in tests: plain fields instead of widgets, reports collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mark_window.h"

namespace qbx::test {

class FakeWindow : public marks::MarkWindow {
  public:
    std::vector<std::u16string> lines;
    int selected = -1;
    int second_mode = 0;
    int start_mode = 0;
    std::vector<std::u16string> reports;

    void ClearCrateLines() override {
        lines.clear();
        selected = -1;  // like a list box: clearing drops the selection
    }
    void AppendCrateLine(const std::u16string& line) override { lines.push_back(line); }
    int CrateLineCount() const override { return static_cast<int>(lines.size()); }
    int SelectedCrateLine() const override { return selected; }
    void SelectCrateLine(int index) override {
        EXPECT_GE(index, -1);
        EXPECT_LT(index, CrateLineCount()) << "selection outside the lines";
        selected = index;
    }
    int SelectedSecondMarkMode() const override { return second_mode; }
    int SelectedStartMarkMode() const override { return start_mode; }
    void ReportError(const std::u16string& text) override { reports.push_back(text); }
};

}  // namespace qbx::test
