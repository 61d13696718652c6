// Servers shared by the benchmarks of one run: started on first use and kept, because Google Benchmark
// calls a benchmark function several times (to size its iteration count, and once per repetition)
// and a server start per call would be measured nowhere but would slow the run.
#pragma once

#include <string>

#include "crates.h"
#include "responder_process.h"

namespace qbx::bench {

// The real server with n numbered crates of type 31.
qbx::test::ServerProcess& SharedCrateServer(int n);
// The minimal responder listing the same n serials, in a process of its own.
ResponderProcess& SharedResponder(int n);
// Stops them all; called once at the end of main.
void StopSharedServers();

// Points the crate library of this process at `address` (it reads QBXAPI_SERVER at every open).
void UseServer(const std::string& address);

// The probes built next to this benchmark.
std::string ProbePath(const char* name);

}  // namespace qbx::bench
