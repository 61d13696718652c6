#include "cpu.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qbx::bench {
namespace {

cpu_set_t SetOf(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

// The task ids of a process's threads.
std::vector<pid_t> Tasks(pid_t pid) {
    std::vector<pid_t> tasks;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return tasks;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(dir);
    return tasks;
}

}  // namespace

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

bool PinProcess(pid_t pid, const std::vector<int>& cpus) {
    const cpu_set_t set = SetOf(cpus);
    const std::vector<pid_t> tasks = Tasks(pid);
    bool all = !tasks.empty();
    for (pid_t task : tasks) all = ::sched_setaffinity(task, sizeof set, &set) == 0 && all;
    return all;
}

bool PinThisThread(const std::vector<int>& cpus) {
    const cpu_set_t set = SetOf(cpus);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

double ProcessCpuSeconds(pid_t pid) {
    // schedstat's first field: nanoseconds on a CPU. Threads that have already ended are not counted,
    // which is right for servers whose threads live as long as they do.
    double total = 0;
    for (pid_t task : Tasks(pid)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    return total;
}

}  // namespace qbx::bench
