// What the window and the command-line tool do with the crate library: the crate list and the three
// mark commands, each on connections of its own that are closed on every path. A failure comes back
// with the text the window shows for it, so both programs say the same thing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mark_vocabulary.h"
#include "qbxapi.h"

namespace qbx::marks {

// Mode code for each entry of a mode box, by entry index. Both mode boxes list the same five entries,
// those of qbx::kMarkModes; the first is the internal source, code 5.
inline constexpr std::array<uint8_t, qbx::kMarkModes.size()> MarkModeCodes = [] {
    std::array<uint8_t, qbx::kMarkModes.size()> codes{};
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = qbx::kMarkModes[i].code;
    return codes;
}();

// The entry index of a mode named by its entry text or its short name, exactly as written; nullopt
// for any other text.
std::optional<int> MarkModeEntryByName(std::u16string_view name);

// The model name the list shows for each crate type code, and for a code not among them. Read by
// CrateModelName and CrateLine, and by the Python package's build, which writes them into its module.
struct CrateModel {
    uint8_t crate_type;  // QBX_CRATE_TYPE_*
    std::u16string_view name;
};
inline constexpr std::array<CrateModel, 6> kCrateModels{{
    {QBX_CRATE_TYPE_B_12, u"QBX-B-12"},
    {QBX_CRATE_TYPE_B_1, u"QBX-B-1"},
    {QBX_CRATE_TYPE_NB_12, u"QBX-NB-12"},
    {QBX_CRATE_TYPE_NB_2, u"QBX-NB-2"},
    {QBX_CRATE_TYPE_KB_1, u"QBX-KB-1"},
    {QBX_CRATE_TYPE_KNB_1, u"QBX-KNB-1"},
}};
inline constexpr std::u16string_view kUnknownCrateModel = u"Неизвестный крейт";

// Display name of a crate type code; kUnknownCrateModel for a code we do not know.
std::u16string CrateModelName(uint8_t crate_type);

// A crate's line in the list: "<model>: <serial>".
std::u16string CrateLine(uint8_t crate_type, const std::u16string& serial);

// The step at which an action stopped, its library code, and the report: the step's prefix followed
// by the library's text for the code.
enum class FailedStep { None, ServerOpen, CrateList, CrateOpen, Command };

// The reports' prefixes of the steps before a command (a refused command's is its row's failure_prefix
// in kMarkCommands).
inline constexpr std::u16string_view kServerOpenFailed = u"Не удалось установить связь с сервером: ";
inline constexpr std::u16string_view kCrateListFailed = u"Не удалось получить список крейтов: ";
inline constexpr std::u16string_view kCrateOpenFailed = u"Не удалось установить связь с крейтом: ";
struct MarkFailure {
    FailedStep step = FailedStep::None;
    int32_t code = 0;
    std::u16string report;
    explicit operator bool() const { return step != FailedStep::None; }
};

struct ListedCrate {
    std::u16string serial;
    uint8_t crate_type = 0;
};
struct CrateListing {
    std::vector<ListedCrate> crates;  // empty when the server open or the list failed
    MarkFailure failure;
};

// The crates the server sees that answer, in the server's order. The server connection stays open
// while each crate is visited on a connection of its own; a crate that cannot be opened or does not
// answer its info query is left out silently.
CrateListing ListCrates();

// Closes a handle when the scope ends, whatever path leaves it: every handle that was initialised is
// closed exactly once, also after a failed open, so no path leaks a connection. Declared before the
// open, so that it also runs when the open fails.
class CloseOnExit {
  public:
    explicit CloseOnExit(TQbxHandle& handle) : handle_(handle) {}
    ~CloseOnExit() { QBX_Close(&handle_); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

  private:
    TQbxHandle& handle_;
};

// Initialises handle and opens it for the crate named serial. With serial null, crate_serial stays as
// QBX_Init left it (the window with no line selected). The caller closes the handle on every path.
MarkFailure OpenCrate(TQbxHandle& handle, const std::u16string* serial);

// The library command of a mark command on a handle already open: the mode entry read through
// mode_entry (not called for the stop command), turned into its code by MarkModeCodes, then the
// command. The caller reads nothing before the crate is open, so the window's entry at that moment
// counts. An entry outside the mode table sends nothing and fails as an invalid mark mode.
MarkFailure SendMarkCommand(TQbxHandle& handle, MarkCommand command, const std::function<int()>& mode_entry);

// One mark command on a connection of its own: OpenCrate, then SendMarkCommand; the handle is closed
// on every path.
MarkFailure RunMarkCommand(MarkCommand command, const std::u16string* serial,
                           const std::function<int()>& mode_entry);

}  // namespace qbx::marks
