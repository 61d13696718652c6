// The three mark commands and the five mark modes, once. Everything that names them is derived from
// these two tables: the mode codes the library and the server accept, the mode boxes' entries and
// their order, the command-line tool's verbs, short mode names and usage, the wire kinds of the
// requests, the journal's words and the failure prefixes of the reports; and, through the exporter of
// the facts (facts/), the Python package, the documents' tables and the shell scripts' words. A change
// to a mode or a command is one row here.
//
// Not installed: the library's own interface is the C header qbxapidefine.h, whose QBX_MARK_MODE_*
// codes these rows name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qbxapidefine.h"

namespace qbx {

struct MarkMode {
    uint8_t code;               // QBX_MARK_MODE_*
    std::u16string_view entry;  // the mode box's entry, as the operator reads it
    std::u16string_view name;   // the short name typed in a shell
    std::string_view meaning;   // the journal's words for the code
};

// In the order of the mode boxes; the first, the internal source, is the one they start on.
// clang-format off
inline constexpr std::array<MarkMode, 5> kMarkModes{{
    {QBX_MARK_MODE_INTERNAL,    u"Внутренняя",   u"internal", "internal"},
    {QBX_MARK_MODE_DIGIN1_RISE, u"Фронт DIGIN1", u"rise1",    "rising edge DIGIN1"},
    {QBX_MARK_MODE_DIGIN1_FALL, u"Спад DIGIN1",  u"fall1",    "falling edge DIGIN1"},
    {QBX_MARK_MODE_DIGIN2_RISE, u"Фронт DIGIN2", u"rise2",    "rising edge DIGIN2"},
    {QBX_MARK_MODE_DIGIN2_FALL, u"Спад DIGIN2",  u"fall2",    "falling edge DIGIN2"},
}};
// clang-format on

enum class MarkCommand : uint8_t { StartSecondMarks, StopSecondMarks, MakeStartMark };

struct MarkCommandInfo {
    MarkCommand command;
    uint8_t wire_kind;                   // the request's kind byte
    std::string_view journal_name;       // the journal's command= word
    bool takes_mode;                     // the request carries a mode code
    std::u16string_view failure_prefix;  // the report of a refused command, before the library's text
    std::u16string_view verb;            // the command-line tool's command
    std::u16string_view summary;         // what the verb does, for the usage text
};

// In the order of MarkCommand.
// clang-format off
inline constexpr std::array<MarkCommandInfo, 3> kMarkCommands{{
    {MarkCommand::StartSecondMarks, 4, "start-second-marks", true,  u"Не удалось запустить синхрометки: ",     u"start", u"start the crate's second marks"},
    {MarkCommand::StopSecondMarks,  5, "stop-second-marks",  false, u"Не удалось остановить синхрометки: ",    u"stop",  u"stop the crate's second marks"},
    {MarkCommand::MakeStartMark,    6, "make-start-mark",    true,  u"Не удалось сгенерировать метку СТАРТ: ", u"mark",  u"generate one START mark"},
}};
// clang-format on

[[nodiscard]] constexpr const MarkCommandInfo& InfoOf(MarkCommand command) {
    return kMarkCommands[static_cast<size_t>(command)];
}

// The row of a mode code; null for a code that is no mode.
[[nodiscard]] constexpr const MarkMode* MarkModeOfCode(int code) {
    for (const MarkMode& mode : kMarkModes) {
        if (mode.code == code) return &mode;
    }
    return nullptr;
}

// The mode codes a mark command may carry; anything else is refused before it reaches a crate.
[[nodiscard]] constexpr bool IsMarkMode(int code) {
    return MarkModeOfCode(code) != nullptr;
}

namespace vocabulary_checks {
constexpr bool CommandsInEnumOrder() {
    for (size_t i = 0; i < kMarkCommands.size(); ++i) {
        if (static_cast<size_t>(kMarkCommands[i].command) != i) return false;
    }
    return true;
}
constexpr bool DistinctModeCodes() {
    for (size_t i = 0; i < kMarkModes.size(); ++i) {
        for (size_t j = i + 1; j < kMarkModes.size(); ++j) {
            if (kMarkModes[i].code == kMarkModes[j].code) return false;
        }
    }
    return true;
}
static_assert(CommandsInEnumOrder(), "kMarkCommands must list the commands in the order of MarkCommand");
static_assert(DistinctModeCodes(), "two mark modes share a code");
static_assert(kMarkModes[0].code == QBX_MARK_MODE_INTERNAL, "the mode boxes start on the internal source");
}  // namespace vocabulary_checks

}  // namespace qbx
