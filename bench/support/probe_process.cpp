#include "probe_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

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
    const pid_t pid = child.pid;
    const int out = child.out;

    // Read until the child closes its stdout (it has ended, or is about to), bounded by the deadline.
    const auto end_by = start + deadline;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd entry{out, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out);

    // The child may keep running after closing its stdout; wait for its end on a pidfd, still bounded.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now()).count();
        pollfd entry{pidfd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) == 0) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        ::close(pidfd);
    }

    int wait_status = 0;
    rusage usage{};
    while (::wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wall = Clock::now() - start;
    run.status = qbx::test::ExitStatusOf(wait_status);
    run.max_rss_kib = usage.ru_maxrss;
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
