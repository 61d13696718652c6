// Runs a program as a child process and takes its whole-process figures from the kernel: wall time
// from spawn to reaping, and the peak resident set from wait4's rusage. What the child prints on
// stdout comes back too, so a probe can say what it saw.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qbx::bench {

struct ChildRun {
    int status = -1;  // exit code, or 128 + signal number when it was killed (also by our deadline)
    bool timed_out = false;
    std::chrono::steady_clock::time_point started;  // just before the spawn
    // When its first output came in (the time of the deadline when none came): for a program whose
    // own clock is not ours, such as one under Wine, the moment it said something.
    std::chrono::steady_clock::time_point first_output;
    std::chrono::nanoseconds wall{0};
    long max_rss_kib = 0;
    std::string out;
};

// Starts `argv` (argv[0] a path) with the current environment plus `extra_env` ("NAME=value", taking
// precedence over the same names), stdin from /dev/null and stderr inherited. The child is killed
// when it runs past `deadline`.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  std::chrono::milliseconds deadline);

// The value of "key=value" on a line of `out`, or `fallback` when there is none.
double FieldOf(const std::string& out, const std::string& key, double fallback = -1);

}  // namespace qbx::bench
