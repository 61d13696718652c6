// Runs the benchmarks with the usual console report, then prints the summary table of ours against
// its floor. Exits nonzero when a goal was missed or a benchmark failed, so a script can tell.
#include <benchmark/benchmark.h>

#include <csignal>

#include "shared.h"
#include "summary.h"

int main(int argc, char** argv) {
    // A client whose peer has gone must get an error from send, not a signal that ends the run.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    qbx::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.PrintSummary();
    qbx::bench::StopSharedServers();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
