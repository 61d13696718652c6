// Start-up, whole-process: the real window (TMainForm listing 16 crates from the real server) against
// a bare Qt window with the same form, the same sixteen lines and no crate library. Each start is a
// child process; wall time and peak resident memory come from wait4, so loading Qt, the library and
// the fonts all count.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "probe_process.h"
#include "shared.h"
#include "summary.h"

namespace qbx::bench {
namespace {

// Qt wants a private runtime directory and warns on every start without one; both probes get the same.
class RuntimeDir {
  public:
    RuntimeDir() {
        char path[] = "/tmp/qbx-bench-runtime-XXXXXX";
        if (::mkdtemp(path) != nullptr) path_ = path;
    }
    ~RuntimeDir() {
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

void StartUp(benchmark::State& state) {
    constexpr int kCrates = 16;
    static const RuntimeDir runtime_dir;
    qbx::test::ServerProcess& server = SharedCrateServer(kCrates);
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "QBXAPI_SERVER=" + server.Address(),
                                          "XDG_RUNTIME_DIR=" + runtime_dir.Path()};
    const std::string window = ProbePath("qbx_bench_startup_window");
    const std::string bare = ProbePath("qbx_bench_startup_bare");

    double ours_s = 0, bare_s = 0, ours_kib = 0, bare_kib = 0, ours_form_ms = 0, bare_form_ms = 0;
    bool bare_first = true;
    for (auto _ : state) {
        ChildRun ours_run, bare_run;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == bare_first) {
                bare_run = RunChild({bare}, env, std::chrono::seconds(10));
            } else {
                ours_run = RunChild({window}, env, std::chrono::seconds(10));
            }
        }
        bare_first = !bare_first;
        if (ours_run.status != 0 || bare_run.status != 0 || FieldOf(ours_run.out, "lines") != kCrates ||
            FieldOf(bare_run.out, "lines") != kCrates) {
            state.SkipWithError(("a start did not show 16 lines: window said '" + ours_run.out +
                                 "', bare said '" + bare_run.out + "'")
                                    .c_str());
            break;
        }
        const double ours_wall = std::chrono::duration<double>(ours_run.wall).count();
        state.SetIterationTime(ours_wall);
        ours_s += ours_wall;
        bare_s += std::chrono::duration<double>(bare_run.wall).count();
        ours_form_ms += FieldOf(ours_run.out, "form_ms");
        bare_form_ms += FieldOf(bare_run.out, "form_ms");
        ours_kib += static_cast<double>(ours_run.max_rss_kib);
        bare_kib += static_cast<double>(bare_run.max_rss_kib);
    }
    using C = benchmark::Counter;
    state.counters["ours_ms"] = C(ours_s * 1e3, C::kAvgIterations);
    state.counters["bare_ms"] = C(bare_s * 1e3, C::kAvgIterations);
    state.counters["wall_ratio"] = bare_s > 0 ? ours_s / bare_s : 0;
    // The window's construction, from main: for TMainForm this holds the first refresh.
    state.counters["ours_form_ms"] = C(ours_form_ms, C::kAvgIterations);
    state.counters["bare_form_ms"] = C(bare_form_ms, C::kAvgIterations);
    state.counters["ours_MiB"] = C(ours_kib / 1024, C::kAvgIterations);
    state.counters["bare_MiB"] = C(bare_kib / 1024, C::kAvgIterations);
    state.counters["rss_ratio"] = bare_kib > 0 ? ours_kib / bare_kib : 0;
}

BENCHMARK(StartUp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

bool AtMost(const Counters& c, const char* key, double goal) {
    const auto it = c.find(key);
    return it != c.end() && it->second <= goal;
}

[[maybe_unused]] const bool registered = [] {
    AddSummaryRow({"StartUp", "start-up wall time (window shown, 16 crates)", Show("ours_ms", 1, "ms"),
                   Show("bare_ms", 1, "ms"), Show("wall_ratio", 2), "≤ 1.3",
                   [](const Counters& c) { return AtMost(c, "wall_ratio", 1.3); }});
    AddSummaryRow({"StartUp", "of which: window built (from main, first refresh included)",
                   Show("ours_form_ms", 1, "ms"), Show("bare_form_ms", 1, "ms"), nullptr, "", nullptr});
    AddSummaryRow({"StartUp", "start-up peak memory (ru_maxrss)", Show("ours_MiB", 1, "MiB"),
                   Show("bare_MiB", 1, "MiB"), Show("rss_ratio", 2), "≤ 1.2",
                   [](const Counters& c) { return AtMost(c, "rss_ratio", 1.2); }});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
