#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qbx::test {
namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item(*entry);
        const std::string name = item.substr(0, item.find('=')) + "=";
        bool overridden = false;
        for (const std::string& e : extra) overridden = overridden || e.rfind(name, 0) == 0;
        if (!overridden) env.push_back(item);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseBoth(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// How long a child sent SIGKILL is waited for: it ends at once unless the kernel holds it.
constexpr std::chrono::seconds kKillGrace{5};
// Without a pidfd the end gives no event to wait on: the child is looked at this often.
constexpr std::chrono::milliseconds kLookInterval{1};

// A poll timeout for what is left until `deadline`, rounded up so that a wait of under a millisecond
// does not spin.
int PollTimeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// Reaps `pid` once it has ended, waiting for that until `deadline`: on its pidfd when one can be
// opened, otherwise by looking at it every kLookInterval. False when it is still running then.
bool ReapUntil(pid_t pid, Clock::time_point deadline, ChildEnd& end) {
    // pidfd_open fails on old kernels, under seccomp filters and when this process is out of
    // descriptors; the wait stays bounded either way.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool reaped = false;
    for (;;) {
        int wait_status = 0;
        rusage usage{};
        const pid_t done = ::wait4(pid, &wait_status, WNOHANG, &usage);
        if (done < 0 && errno == EINTR) continue;
        if (done == pid) {
            end.status = ExitStatusOf(wait_status);
            end.usage = usage;
            reaped = true;
            break;
        }
        if (done < 0) {  // not a child of ours, or reaped already: nothing to wait for
            end.status = -1;
            reaped = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            (void)::poll(&entry, 1, PollTimeout(deadline));
        } else {
            std::this_thread::sleep_for(std::min<Clock::duration>(kLookInterval, deadline - Clock::now()));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return reaped;
}

}  // namespace

SpawnedChild Spawn(const SpawnOptions& options) {
    if (options.argv.empty()) throw std::runtime_error("Spawn: no program");
    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = MergedEnvironment(options.extra_env);
    std::vector<char*> arg_pointers = Pointers(args);
    std::vector<char*> env_pointers = Pointers(env);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if ((options.pipe_out && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.pipe_err && ::pipe2(err, O_CLOEXEC) != 0)) {
        const std::string why = std::strerror(errno);
        CloseBoth(out);
        CloseBoth(err);
        throw std::runtime_error("pipe: " + why);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.pipe_out) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (options.pipe_err) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    SpawnedChild child;
    const int error = posix_spawn(&child.pid, arg_pointers[0], &actions, &attributes, arg_pointers.data(),
                                  env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies of the write ends; ours would keep the pipes from ever ending.
    for (int* fd : {&out[1], &err[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (error != 0) {
        CloseBoth(out);
        CloseBoth(err);
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(error));
    }
    child.out = out[0];
    child.err = err[0];
    return child;
}

int ExitStatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

ChildEnd ReapBy(pid_t pid, Clock::time_point deadline) {
    // To wait4 and kill, 0 and below name groups of processes (-1: every one), never one child.
    if (pid <= 0) return ChildEnd{.in_time = true};
    ChildEnd end;
    end.in_time = ReapUntil(pid, deadline, end);
    if (!end.in_time) {
        ::kill(pid, SIGKILL);
        ReapUntil(pid, Clock::now() + kKillGrace, end);
    }
    return end;
}

ChildEnd TerminateAndReap(pid_t pid, std::chrono::milliseconds grace) {
    if (pid > 0) ::kill(pid, SIGTERM);
    return ReapBy(pid, Clock::now() + grace);
}

ChildOutput ReadUntilClosed(int out, int err, Clock::time_point deadline) {
    ChildOutput output;
    int fds[2] = {out, err};
    std::string* texts[2] = {&output.out, &output.err};
    for (;;) {
        if (fds[0] < 0 && fds[1] < 0) {
            output.complete = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        pollfd entries[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};  // poll passes over fd -1
        const int ready = ::poll(entries, 2, PollTimeout(deadline));
        if (ready < 0 && errno != EINTR) break;
        for (size_t i = 0; i < 2 && ready > 0; ++i) {
            // Only a pipe poll marks is read: the other one might block.
            if (fds[i] < 0 || entries[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    CloseBoth(fds);
    return output;
}

}  // namespace qbx::test
