// qbxnb-marks-cli: the window's crate list and mark commands from a shell; see marks_cli.h.
#include "console.h"

int main(int argc, char* argv[]) {
    return qbx::cli::ConsoleMain(argc, argv);
}
