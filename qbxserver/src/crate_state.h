// What a simulated crate remembers between connections, and how the mark commands change it.
#pragma once

#include <cstdint>
#include <optional>

#include "crates_file.h"
#include "mark_vocabulary.h"

namespace qbx::server {

struct CrateState {
    bool second_marks_running = false;
    uint8_t second_mark_mode = 0;  // the mode of the last accepted start (0 before the first one)
    uint64_t start_marks = 0;      // start marks made since the crate appeared

    bool operator==(const CrateState&) const = default;
};

// Carries out one mark command on a crate with `faults` and returns the QBX_* status it answers.
// The state changes only when the command is accepted (status 0). `mode` is ignored for the stop.
// Order of the checks: an invalid mode is refused before the crate sees the command, so a crate
// that rejects commands still reports a bad mode as QBX_ERR_INVALID_MARK_MODE.
[[nodiscard]] int32_t ApplyMarkCommand(CrateState& state, const Faults& faults, MarkCommand command,
                                       uint8_t mode);

}  // namespace qbx::server
