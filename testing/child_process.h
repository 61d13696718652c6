// Starting a program as a child process, for the test and benchmark launchers: the one place that
// calls posix_spawn, so every child gets the same stdin, signal state and descriptors.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qbx::test {

struct SpawnOptions {
    std::vector<std::string> argv;       // argv[0] is the program's path
    std::vector<std::string> extra_env;  // "NAME=value", over the same names of this process's environment
    bool pipe_out = true;                // stdout into a pipe; otherwise this process's stdout
    bool pipe_err = true;                // stderr into a pipe; otherwise this process's stderr
};

struct SpawnedChild {
    pid_t pid = -1;
    int out = -1;  // read end of the stdout pipe (close-on-exec), -1 when not piped
    int err = -1;  // read end of the stderr pipe (close-on-exec), -1 when not piped
};

// Starts the child with stdin from /dev/null, an empty signal mask and SIGHUP, SIGINT, SIGTERM and
// SIGPIPE at their defaults (a test runner may block or ignore them; the child must get them as a
// shell would deliver them). The caller owns the pipe ends and reaps the child. Throws
// std::runtime_error when it cannot start.
SpawnedChild Spawn(const SpawnOptions& options);

// A wait status as a shell reports it: the exit code, or 128 + the signal number; -1 for neither.
int ExitStatusOf(int wait_status);

}  // namespace qbx::test
