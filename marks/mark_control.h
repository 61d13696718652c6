// Crate discovery and the three mark commands: the logic behind the main window, free of any toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mark_actions.h"
#include "mark_window.h"
#include "qbxapitypes.h"

namespace qbx::marks {

class MarkControl {
  public:
    explicit MarkControl(MarkWindow& window) : window_(window) {}

    // Rebuilds the crate list from the server: one line "<model>: <serial>" per crate that answers,
    // crate_serials in step with the lines, the selection kept by position.
    void RefreshCrateList();

    // The bodies of the three command buttons' click handlers.
    void StartSecondMarks();
    void StopSecondMarks();
    void MakeStartMark();

    // Entry i is the serial at the end of list line i.
    const std::vector<std::u16string>& CrateSerials() const { return crate_serials; }

  private:
    // The serial of the selected line; null when no line is selected.
    const std::u16string* SelectedSerial() const;
    // Initialises handle and opens it for the crate of the selected line; a failed open is reported
    // here. Returns the result of QBX_Open; the caller closes the handle on every path.
    int32_t OpenSelectedCrate(TQbxHandle& handle);
    void RunCommand(MarkCommand command);

    MarkWindow& window_;
    std::vector<std::u16string> crate_serials;
};

}  // namespace qbx::marks
