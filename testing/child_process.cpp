#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

}  // namespace qbx::test
