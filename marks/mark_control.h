// Crate discovery and the three mark commands: the logic behind the main window, free of any toolkit.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "mark_actions.h"
#include "mark_window.h"

class MarkControl {
  public:
    explicit MarkControl(MarkWindow& window) : window_(window) {}

    // Starts asking the server for the crate list on a thread of its own, for the next
    // RefreshCrateList to show. A window calls it before building its form: the list is the answer to
    // 1 + 2n requests on n + 1 connections, milliseconds of waiting that the building needs none of.
    // Without a thread to be had, RefreshCrateList asks the server itself.
    void FetchCrateListAhead();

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
    void RunCommand(MarkCommand command);

    MarkWindow& window_;
    std::vector<std::u16string> crate_serials;
    std::future<CrateListing> ahead_;  // valid from FetchCrateListAhead to the next refresh
};
