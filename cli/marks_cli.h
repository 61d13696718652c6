// qbxnb-marks-cli: the window's crate list and its three mark commands, from a shell. The arguments
// are read here, the work is done by the mark logic the window uses, and what the program prints and
// returns is worked out here too, so the program's main only moves text in and out.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mark_actions.h"

namespace qbx::cli {

inline constexpr char16_t kProgram[] = u"qbxnb-marks-cli";

// The exit status, one per kind of outcome, so a script can tell them apart. A command sent to several
// crates gives the first of these that some crate met: unreachable before failed before done.
enum ExitCode : int {
    kDone = 0,
    kUnreachable = 1,  // the crate server or a crate could not be reached, or --all found no crate
    kFailed = 2,       // reached, but a command or the crate list was refused or failed
    kBadUsage = 64,
    kOutputLost = 74,  // what the tool had to print could not be written (sysexits' EX_IOERR)
};

// The report of output that could not be written, before the system's reason.
inline constexpr char16_t kOutputLostReport[] = u"qbxnb-marks-cli: cannot write to standard output";

struct Invocation {
    enum class Action { Help, Version, List, Command };
    Action action = Action::Help;
    bool json = false;                                   // List and Command
    std::optional<std::string> server;                   // List and Command: HOST:PORT, checked
    MarkCommand command = MarkCommand::StopSecondMarks;  // Command
    bool all = false;                                    // Command: every crate the list shows
    std::vector<std::u16string> serials;                 // Command without all: in the order given,
                                                         // each a serial, none twice, at least one
    int mode_entry = 0;                                  // Command with a mode: index into MarkModeCodes
};

struct UsageError {
    std::u16string message;
};

// The arguments after the program's name.
std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::u16string>& line);

std::u16string UsageText();

struct Outcome {
    int exit_code = kDone;
    std::u16string out;  // for stdout
    std::u16string err;  // for stderr
};

// Parses the arguments and carries them out against the crate library.
Outcome Run(const std::vector<std::u16string>& args);

}  // namespace qbx::cli
