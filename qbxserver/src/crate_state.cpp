#include "crate_state.h"

#include "qbxapidefine.h"

namespace qbx::server {

int32_t ApplyMarkCommand(CrateState& state, const Faults& faults, MarkCommand command, uint8_t mode) {
    if (InfoOf(command).takes_mode && !IsMarkMode(mode)) return QBX_ERR_INVALID_MARK_MODE;
    if (faults.commands_rejected) return QBX_ERR_COMMAND_REJECTED;
    switch (command) {
        case MarkCommand::StartSecondMarks:
            // Starting while running switches to the new source, as a real crate re-arms its trigger.
            state.second_marks_running = true;
            state.second_mark_mode = mode;
            break;
        case MarkCommand::StopSecondMarks:
            // Stopping stopped marks is harmless and accepted: the operator's intent is met.
            state.second_marks_running = false;
            break;
        case MarkCommand::MakeStartMark:
            ++state.start_marks;
            break;
    }
    return QBX_OK;
}

}  // namespace qbx::server
