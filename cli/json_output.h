// What the tool prints with --json: one line of JSON, members in a fixed order, nlohmann-json's own
// escapes (any JSON reader gets every serial back as the server listed it).
#pragma once

#include <string>
#include <vector>

#include "mark_actions.h"

namespace qbx::cli {

// What one crate made of a command.
struct CrateOutcome {
    std::u16string serial;
    marks::MarkFailure failure;  // none: done
};

// An array of {"serial", "type", "model"}.
std::u16string ListJson(const std::vector<marks::ListedCrate>& crates);

// An array of {"serial", "command", "mode", "code", "text"}, one per crate in the order they were
// sent to; the mode is the mode entry's short name, null for a command that takes none.
std::u16string CommandJson(MarkCommand command, int mode_entry, const std::vector<CrateOutcome>& outcomes);

}  // namespace qbx::cli
