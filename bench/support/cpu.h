// CPU time and CPU placement, for throughput figures that say what a server spent and that compare
// servers on the same single core.
#pragma once

#include <sys/types.h>

#include <vector>

namespace qbx::bench {

// The CPUs this process may run on, in ascending order.
std::vector<int> AllowedCpus();

// Restricts every thread of process `pid` (those it has now; new ones inherit) to `cpus`. False when
// any of them could not be moved.
bool PinProcess(pid_t pid, const std::vector<int>& cpus);
// Restricts the calling thread.
bool PinThisThread(const std::vector<int>& cpus);

// CPU time (user + system) that every thread of `pid` has used so far, in seconds; from the
// scheduler's nanosecond counters, not the 10 ms ticks of /proc/PID/stat.
double ProcessCpuSeconds(pid_t pid);

}  // namespace qbx::bench
