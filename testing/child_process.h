// Starting a program as a child process, for the test and benchmark launchers: the one place that
// calls posix_spawn, so every child gets the same stdin, signal state and descriptors, and the one
// place that waits for a child, kills it and reaps it, so that no launcher can hang on one.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qbx::test {

using Clock = std::chrono::steady_clock;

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
// shell would deliver them). The caller owns the pipe ends and reaps the child (ReapBy). Throws
// std::runtime_error when it cannot start.
SpawnedChild Spawn(const SpawnOptions& options);

// A wait status as a shell reports it: the exit code, or 128 + the signal number; -1 for neither.
int ExitStatusOf(int wait_status);

struct ChildEnd {
    bool in_time = false;  // it ended by itself before the deadline; otherwise it was sent SIGKILL
    int status = -1;       // as ExitStatusOf gives it; -1 when there was nothing to reap
    rusage usage{};        // what it used, as wait4 reports it
};

// Waits until child `pid` ends or `deadline` passes, and when it has not ended by then sends it
// SIGKILL and waits (5 s at most) for that. Never waits without a bound, with or without a pidfd to
// poll. The child is reaped, except when even SIGKILL has not ended it in 5 s (status -1); a pid
// that is not an unreaped child of this process (0 and below included) returns at once, in time, with
// status -1.
ChildEnd ReapBy(pid_t pid, Clock::time_point deadline);

// SIGTERM, then ReapBy with `grace` from now: the stop by pid of a child that has a clean way out.
ChildEnd TerminateAndReap(pid_t pid, std::chrono::milliseconds grace);

struct ChildOutput {
    std::string out;
    std::string err;
    bool complete = false;  // both ended before the deadline
};

// Reads the pipe ends `out` and `err` (either may be -1) together until both have ended or
// `deadline` passes, so a child that fills one pipe while the other is waited on cannot stall, and
// closes them. What came before the deadline is kept either way.
ChildOutput ReadUntilClosed(int out, int err, Clock::time_point deadline);

}  // namespace qbx::test
