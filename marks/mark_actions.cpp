/*
 * Drives the crate library through short-lived handles: each is initialised, given a serial where
 * there is one, opened, used and closed by a CloseOnExit guard. Listing keeps the server handle
 * open while it visits the crates in turn, and a mark command goes from OpenCrate to
 * SendMarkCommand on one handle. Results of the library that stop an action become a MarkFailure
 * whose report is a step's prefix plus the library's text. Mode names, mode codes and model names
 * come from tables, so an index found in one call is valid in the next.
 */
#include "mark_actions.h"

#include <algorithm>
#include <utility>

#include "qbxapiwrappers.h"

namespace qbx::marks {

namespace {

// QBX_Init followed by the field write every handle needs before its first use.
void InitHandle(TQbxHandle& handle) {
    QBX_Init(&handle);
    handle.zero_word = 0;
}

// Asks the library for the error text, so it is called only once a step has failed.
MarkFailure Failed(FailedStep step, std::u16string_view prefix, int32_t code) {
    return {step, code, std::u16string(prefix) + QBX_GetErrorText(code)};
}

}  // namespace

// Compares both names of each row and returns the row's index, which is also the index into
// MarkModeCodes because both follow kMarkModes. For example, "fall2" gives 4.
std::optional<int> MarkModeEntryByName(std::u16string_view name) {
    for (size_t i = 0; i < qbx::kMarkModes.size(); ++i) {
        if (name == qbx::kMarkModes[i].entry || name == qbx::kMarkModes[i].name) return static_cast<int>(i);
    }
    return std::nullopt;
}

namespace {

// The view points at constant table text, so it stays valid after the return. Type 31 gives
// QBX-NB-2, and 11, which is in no row, gives kUnknownCrateModel.
std::u16string_view ModelName(uint8_t crate_type) {
    for (const CrateModel& model : kCrateModels) {
        if (model.crate_type == crate_type) return model.name;
    }
    return kUnknownCrateModel;
}

}  // namespace

std::u16string CrateModelName(uint8_t crate_type) {
    return std::u16string(ModelName(crate_type));
}

std::u16string CrateLine(uint8_t crate_type, const std::u16string& serial) {
    // Built in one piece: a refresh makes one line per crate.
    constexpr std::u16string_view kBetween = u": ";
    const std::u16string_view model = ModelName(crate_type);
    std::u16string line;
    line.reserve(model.size() + kBetween.size() + serial.size());
    line.append(model).append(kBetween).append(serial);
    return line;
}

CrateListing ListCrates() {
    CrateListing listing;
    TQbxHandle server;
    InitHandle(server);
    // Declared outside the loop, so the server handle closes after every crate handle, and also on
    // the early returns below.
    CloseOnExit close_server(server);
    QBX_SetCrateSerial(server, u"" QBX_SERVER_SERIAL);
    if (const int32_t r = QBX_Open(&server); r != QBX_OK) {
        listing.failure = Failed(FailedStep::ServerOpen, kServerOpenFailed, r);
        return listing;
    }

    std::u16string serials[QBX_CRATE_SLOTS];
    int count = 0;
    if (const int32_t r = QBX_GetCrateList(server, serials, QBX_CRATE_SLOTS - 1, count); r != QBX_OK) {
        listing.failure = Failed(FailedStep::CrateList, kCrateListFailed, r);
        return listing;
    }

    listing.crates.reserve(static_cast<size_t>(std::min<int>(count, QBX_CRATE_SLOTS)));
    // The second test keeps the index inside serials whatever count says.
    for (int i = 0; i < count && i < QBX_CRATE_SLOTS; ++i) {
        std::u16string& serial = serials[i];
        TQbxHandle crate;
        InitHandle(crate);
        // Lives for one pass of the loop, so each continue also closes this crate before the next
        // is opened.
        CloseOnExit close_crate(crate);
        QBX_SetCrateSerial(crate, serial);
        if (QBX_Open(&crate) != QBX_OK) continue;  // a crate that cannot be reached is left out silently

        TQbxCrateInfo info{};
        if (QBX_GetCrateInfo(&crate, &info) != QBX_OK) continue;  // likewise one that does not answer

        // The serial is moved only here, after its last use by the handle.
        listing.crates.push_back({std::move(serial), info.crate_type});
    }
    return listing;
}

MarkFailure OpenCrate(TQbxHandle& handle, const std::u16string* serial) {
    InitHandle(handle);
    if (serial) QBX_SetCrateSerial(handle, *serial);
    if (const int32_t r = QBX_Open(&handle); r != QBX_OK)
        return Failed(FailedStep::CrateOpen, kCrateOpenFailed, r);
    return {};
}

namespace {

int32_t LibraryCommand(TQbxHandle& handle, MarkCommand command, const std::function<int()>& mode_entry) {
    // Comes first so that the stop command never asks for a mode.
    if (command == MarkCommand::StopSecondMarks) return QBX_StopSecondMark(&handle);
    const int entry = mode_entry();
    // Typed text that is no entry: send nothing rather than guess a source.
    if (entry < 0 || static_cast<size_t>(entry) >= MarkModeCodes.size()) return QBX_ERR_INVALID_MARK_MODE;
    // The range was checked above, with the sign tested before the cast: -1 is refused, while
    // entry 0 gives code 5.
    const uint8_t mode = MarkModeCodes[static_cast<size_t>(entry)];
    return command == MarkCommand::StartSecondMarks ? QBX_StartSecondMark(&handle, mode)
                                                    : QBX_MakeStartMark(&handle, mode);
}

}  // namespace

MarkFailure SendMarkCommand(TQbxHandle& handle, MarkCommand command, const std::function<int()>& mode_entry) {
    if (const int32_t c = LibraryCommand(handle, command, mode_entry); c != QBX_OK)
        return Failed(FailedStep::Command, qbx::InfoOf(command).failure_prefix, c);
    return {};
}

MarkFailure RunMarkCommand(MarkCommand command, const std::u16string* serial,
                           const std::function<int()>& mode_entry) {
    TQbxHandle handle;
    CloseOnExit close_handle(handle);  // declared first so it also runs when the open failed
    // OpenCrate begins with QBX_Init, so the guard always closes an initialised handle; no return
    // may be put between the two.
    if (MarkFailure f = OpenCrate(handle, serial)) return f;
    return SendMarkCommand(handle, command, mode_entry);
}

}  // namespace qbx::marks
