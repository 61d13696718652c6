#include "probe_process.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "child_process.h"

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  std::chrono::milliseconds deadline) {
    ChildRun run;
    const auto start = Clock::now();
    run.started = start;
    const qbx::test::SpawnedChild child =
        qbx::test::Spawn({.argv = argv, .extra_env = extra_env, .pipe_out = true, .pipe_err = false});

    // Read until the child closes its stdout (it has ended, or is about to); it may keep running
    // after that, so its end is waited for too, both within the one deadline.
    const auto end_by = start + deadline;
    run.first_output = end_by;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_by - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{child.out, POLLIN, 0};
        const int got = ::poll(&ready, 1, static_cast<int>(left));
        if (got > 0) {
            run.first_output = Clock::now();
            break;
        }
        if (got < 0 && errno != EINTR) break;
    }
    qbx::test::ChildOutput output = qbx::test::ReadUntilClosed(child.out, -1, end_by);
    const qbx::test::ChildEnd end = qbx::test::ReapBy(child.pid, end_by);
    run.wall = Clock::now() - start;
    run.timed_out = !output.complete || !end.in_time;
    run.status = end.status;
    run.max_rss_kib = end.usage.ru_maxrss;
    run.out = std::move(output.out);
    return run;
}

double FieldOf(const std::string& out, const std::string& key, double fallback) {
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        if (word.rfind(key + "=", 0) == 0) return std::strtod(word.c_str() + key.size() + 1, nullptr);
    }
    return fallback;
}

}  // namespace qbx::bench
