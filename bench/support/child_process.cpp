/*
 * Runs one program to its end and reports its output, exit status, wall time and peak memory.
 * RunChild spawns the child with its stdout on a pipe, reads that pipe to end of file, waits for
 * the process to end and then reaps it. One end time, fixed just before the spawn, bounds both the
 * reading and the wait. FieldOf picks numbers out of the captured text.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries go first, without those that `extra` sets again. The comparison includes the
// '=', so an extra "LOG=1" drops an inherited "LOG=0" but keeps "LOGDIR=/x".
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('='));
        bool overridden = false;
        for (const std::string& e : extra) overridden = overridden || e.rfind(name + "=", 0) == 0;
        if (!overridden) env.push_back(item);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into the strings' own buffers, so `strings` must stay alive and unchanged
// until the spawn. The closing null marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Follows the shell's convention: exit(3) gives 3, and a child killed by SIGKILL (9), as on a
// missed deadline, gives 137.
int StatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  std::chrono::milliseconds deadline) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(extra_env);
    std::vector<char*> arg_pointers = Pointers(args);
    std::vector<char*> env_pointers = Pointers(env);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its stdout
    // does not inherit the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    ChildRun run;
    const auto start = Clock::now();
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
    // The parent's write end has to go before the read loop: while it is open, the pipe never
    // reports end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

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
        pollfd entry{out[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);

    // The child may keep running after closing its stdout; wait for its end on a pidfd, still bounded.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now()).count();
        pollfd entry{pidfd, POLLIN, 0};
        // A negative timeout would make poll wait forever, so a spent deadline is tested first.
        // The kill cannot hit another process: the pid stays reserved until wait4 reaps it.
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
    run.status = StatusOf(wait_status);
    run.max_rss_kib = usage.ru_maxrss;
    return run;
}

double FieldOf(const std::string& out, const std::string& key, double fallback) {
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        // The first match wins: in "n=4 rss=12.5", key "rss" gives 12.5. A matching word without a
        // number after the '=' gives 0, not the fallback.
        if (word.rfind(key + "=", 0) == 0) return std::strtod(word.c_str() + key.size() + 1, nullptr);
    }
    return fallback;
}

}  // namespace qbx::bench
