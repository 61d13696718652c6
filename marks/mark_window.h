// The window operations the mark control logic needs: the crate list, the two mode boxes and the
// error box, as any window that puts the logic on screen provides them.
#pragma once

#include <string>

namespace qbx::marks {

class MarkWindow {
  public:
    virtual ~MarkWindow() = default;

    // Lines of lstCrates.
    virtual void ClearCrateLines() = 0;
    virtual void AppendCrateLine(const std::u16string& line) = 0;
    virtual int CrateLineCount() const = 0;

    // The selected line of lstCrates: -1 when none is selected. SelectCrateLine takes an index within
    // the lines, or -1 to select none.
    virtual int SelectedCrateLine() const = 0;
    virtual void SelectCrateLine(int index) = 0;

    // The selected entry of cbbSecondMarkMode / cbbStartMarkMode: -1 when the box shows no entry.
    virtual int SelectedSecondMarkMode() const = 0;
    virtual int SelectedStartMarkMode() const = 0;

    // A modal error box with one OK button; returns once the operator has dismissed it.
    virtual void ReportError(const std::u16string& text) = 0;
};

}  // namespace qbx::marks
