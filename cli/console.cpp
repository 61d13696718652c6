#include "console.h"

#include "marks_cli.h"

namespace qbx::cli {

int ConsoleMain(int argc, char* argv[]) {
    const Outcome outcome = Run(CommandLineArguments(argc, argv));
    // A script that reads a list it never got would take it for a server without crates: output
    // that is lost is a failure of its own.
    std::u16string why;
    if (!WriteStdout(outcome.out, why)) {
        WriteStderr(outcome.err + kOutputLostReport + (why.empty() ? std::u16string() : u": " + why) + u"\n");
        return kOutputLost;
    }
    WriteStderr(outcome.err);
    return outcome.exit_code;
}

}  // namespace qbx::cli
