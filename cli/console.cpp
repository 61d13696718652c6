#include "console.h"

#include "marks_cli.h"

namespace qbx::cli {

int ConsoleMain(int argc, char* argv[]) {
    const Outcome outcome = Run(CommandLineArguments(argc, argv));
    WriteStdout(outcome.out);
    WriteStderr(outcome.err);
    return outcome.exit_code;
}

}  // namespace qbx::cli
