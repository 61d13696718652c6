// The built program run as a script runs it: arguments as UTF-8, what it wrote to its stdout and
// stderr (pipes, so UTF-8 on every platform), and its exit status. One file per platform.
#pragma once

#include <string>
#include <vector>

namespace qbx::cli::test {

struct Printed {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Bounded: a program still running after 20 s is killed and the test fails.
Printed RunProgram(const std::vector<std::string>& args);

}  // namespace qbx::cli::test
