// Runs the benchmarks with the usual console report, then prints the summary table of ours against
// its floor. Exits nonzero when a goal was missed or a benchmark failed, so a script can tell.
// Besides Google Benchmark's own options: --summary_out=FILE writes the table to FILE as well.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <string>

#include "shared.h"
#include "summary.h"

int main(int argc, char** argv) {
    // A client whose peer has gone must get an error from send, not a signal that ends the run.
    std::signal(SIGPIPE, SIG_IGN);
    std::string summary_out;
    constexpr const char* kSummaryOut = "--summary_out=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kSummaryOut, std::strlen(kSummaryOut)) == 0) {
            summary_out = argv[i] + std::strlen(kSummaryOut);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    qbx::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.PrintSummary(summary_out);
    qbx::bench::StopSharedServers();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
