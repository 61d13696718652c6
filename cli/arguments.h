// The tool's command line: one table of verbs and one of options, read with the C library's
// getopt_long, and the usage printed from the same two tables. A new verb or option is one row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mark_vocabulary.h"

namespace qbx::cli {

struct Invocation;
struct Outcome;

// What each verb runs: the crate list, or one mark command sent to the crates of the invocation.
Outcome PrintList(const Invocation& invocation);
Outcome SendCommand(const Invocation& invocation);

struct Verb {
    std::u16string_view name;
    std::u16string_view summary;  // for the usage
    bool takes_crates;            // --crate or --all, one of them needed
    bool takes_mode;
    Outcome (*run)(const Invocation&);
    MarkCommand command = {};  // what SendCommand sends
};

// list first, then the mark commands of the vocabulary in its order.
inline constexpr std::array<Verb, 1 + kMarkCommands.size()> kVerbs = [] {
    std::array<Verb, 1 + kMarkCommands.size()> verbs{};
    verbs[0] = {u"list", u"print the crates the server reaches, one \"<model>: <serial>\" line each", false,
                false, PrintList};
    for (size_t i = 0; i < kMarkCommands.size(); ++i) {
        const MarkCommandInfo& c = kMarkCommands[i];
        verbs[i + 1] = {c.verb, c.summary, true, c.takes_mode, SendCommand, c.command};
    }
    return verbs;
}();

// Which verbs an option belongs to.
enum class OptionFor { AnyLine, EveryVerb, CrateVerbs, ModeVerbs };

struct Option {
    const char* name;       // the long name, after "--"
    char short_name;        // 0: none
    const char16_t* value;  // what the usage calls its value; null for a flag
    bool may_repeat;        // otherwise a second one is bad usage
    OptionFor verbs;
    std::u16string_view help;  // for the usage, wrapped to its column
};

// clang-format off
inline constexpr std::array<Option, 7> kOptions{{
    {"crate",   0,   u"SERIAL",    true,  OptionFor::CrateVerbs, u"a crate to command, by its serial as the list shows it; once for each crate"},
    {"all",     0,   nullptr,      false, OptionFor::CrateVerbs, u"every crate the list shows, in its order"},
    {"mode",    0,   u"MODE",      false, OptionFor::ModeVerbs,  u"where the marks take their timing from, a mode below"},
    {"json",    0,   nullptr,      false, OptionFor::EveryVerb,  u"print a JSON array: {\"serial\", \"type\", \"model\"} per listed crate, {\"serial\", \"command\", \"mode\", \"code\", \"text\"} per crate commanded"},
    {"server",  0,   u"HOST:PORT", false, OptionFor::EveryVerb,  u"the crate server for this run, in place of QBXAPI_SERVER"},
    {"help",    'h', nullptr,      false, OptionFor::AnyLine,    u"print this text"},
    {"version", 0,   nullptr,      false, OptionFor::AnyLine,    u"print the version"},
}};
// clang-format on

// The row of an option by its long name, for the code that reads what was given.
constexpr size_t OptionIndex(std::string_view name) {
    for (size_t i = 0; i < kOptions.size(); ++i) {
        if (name == kOptions[i].name) return i;
    }
    throw "no such option";  // at compile time: a name missing from the table does not build
}

struct Invocation {
    enum class Action { Help, Version, Run };
    Action action = Action::Help;
    const Verb* verb = nullptr;  // Run
    bool json = false;
    std::optional<std::string> server;    // HOST:PORT, checked
    bool all = false;                     // every crate the list shows
    std::vector<std::u16string> serials;  // without all: in the order given, each a serial, none twice
    int mode_entry = 0;                   // index into the mode boxes' entries
};

// What is wrong with the line, in the tool's words.
struct UsageError {
    std::u16string message;
};

// The arguments after the program's name.
std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::u16string>& line);

// Why the tool cannot name a crate by this serial; nullopt when it can. Said after the serial.
std::optional<std::u16string> SerialRefusal(std::u16string_view serial);

// The full usage, for --help.
std::u16string UsageText();

}  // namespace qbx::cli
