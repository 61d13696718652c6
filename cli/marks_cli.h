// qbxnb-marks-cli: the window's crate list and its three mark commands, from a shell. The arguments
// are read by arguments.h, the work is done by the mark logic the window uses, and what the program
// prints and returns is worked out here, so the program's main only moves text in and out.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"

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

struct ExitStatus {
    ExitCode code;
    std::u16string_view meaning;  // for the usage
};
inline constexpr std::array<ExitStatus, 5> kExitStatuses{{
    {kDone, u"done"},
    {kUnreachable, u"a crate or the server was not reached; --all left one out or found none"},
    {kFailed, u"a command or the crate list was refused or failed"},
    {kBadUsage, u"bad usage"},
    {kOutputLost, u"the output could not be written"},
}};

// The report of output that could not be written, before the system's reason.
inline constexpr char16_t kOutputLostReport[] = u"qbxnb-marks-cli: cannot write to standard output";

struct Outcome {
    int exit_code = kDone;
    std::u16string out;  // for stdout
    std::u16string err;  // for stderr
};

// Parses the arguments and carries them out against the crate library.
Outcome Run(const std::vector<std::u16string>& args);

}  // namespace qbx::cli
