#include "mark_control.h"

#include <utility>

namespace qbx::marks {

void MarkControl::RefreshCrateList() {
    const int remembered = window_.SelectedCrateLine();
    window_.ClearCrateLines();
    crate_serials.clear();

    // Restores the selection by position on every way out, also after a report.
    struct RestoreSelection {
        MarkWindow& window;
        int remembered;
        ~RestoreSelection() {
            const int lines = window.CrateLineCount();
            if (remembered >= 0 && lines > 0) {
                window.SelectCrateLine(remembered < lines ? remembered : lines - 1);
            } else {
                window.SelectCrateLine(-1);
            }
        }
    } restore{window_, remembered};

    CrateListing listing = ListCrates();
    crate_serials.reserve(listing.crates.size());
    for (ListedCrate& crate : listing.crates) {
        window_.AppendCrateLine(CrateLine(crate.crate_type, crate.serial));
        crate_serials.push_back(std::move(crate.serial));
    }
    if (listing.failure) window_.ReportError(listing.failure.report);
}

const std::u16string* MarkControl::SelectedSerial() const {
    const int idx = window_.SelectedCrateLine();
    // With no line selected the handle keeps what QBX_Init gave it; the library then reaches the
    // server's only crate, or refuses when there is no single one.
    if (idx >= 0 && static_cast<size_t>(idx) < crate_serials.size())
        return &crate_serials[static_cast<size_t>(idx)];
    return nullptr;
}

int32_t MarkControl::OpenSelectedCrate(TQbxHandle& handle) {
    const MarkFailure failure = OpenCrate(handle, SelectedSerial());
    if (failure) window_.ReportError(failure.report);
    return failure.code;
}

void MarkControl::RunCommand(MarkCommand command) {
    TQbxHandle handle;
    CloseOnExit close_handle(handle);  // declared before the open so it also runs when the open failed
    if (OpenSelectedCrate(handle) != QBX_OK) return;
    const MarkFailure failure = SendMarkCommand(handle, command, [this, command] {
        return command == MarkCommand::StartSecondMarks ? window_.SelectedSecondMarkMode()
                                                        : window_.SelectedStartMarkMode();
    });
    if (failure) window_.ReportError(failure.report);
}

void MarkControl::StartSecondMarks() {
    RunCommand(MarkCommand::StartSecondMarks);
}
void MarkControl::StopSecondMarks() {
    RunCommand(MarkCommand::StopSecondMarks);
}
void MarkControl::MakeStartMark() {
    RunCommand(MarkCommand::MakeStartMark);
}

}  // namespace qbx::marks
