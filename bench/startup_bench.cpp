// Start-up, whole-process: the real program's start (identity and icon, TMainForm listing 16 crates
// from the real server) against a bare Qt window with the same form, the same sixteen lines and no
// crate library, each a child process run until its first frame. The figure is the time from the
// spawn to that frame, under a real X server (the DISPLAY that scripts/bench.sh gives it, an Xvfb)
// and offscreen; peak resident memory comes from wait4, so loading Qt, the library and the fonts all
// count. Ours and the bare window alternate which starts first.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "alternate.h"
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

constexpr int kCrates = 16;

void StartUp(benchmark::State& state, const std::string& platform) {
    static const RuntimeDir runtime_dir;
    const char* display = std::getenv("DISPLAY");
    if (platform == "xcb" && (display == nullptr || *display == '\0')) {
        state.SkipWithError("no X display: scripts/bench.sh starts an Xvfb for this");
        return;
    }
    qbx::test::ServerProcess& server = SharedCrateServer(kCrates);
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=" + platform, "QBXAPI_SERVER=" + server.Address(),
                                          "XDG_RUNTIME_DIR=" + runtime_dir.Path()};
    const std::string window = ProbePath("qbx_bench_startup_window");
    const std::string bare = ProbePath("qbx_bench_startup_bare");

    // Spawn to first frame, the whole process's wall time, the window's construction (for TMainForm
    // that holds fitting the captions and the first refresh), and peak memory; ours, then the bare one.
    double frame_s[2] = {0, 0}, wall_s[2] = {0, 0}, form_ms[2] = {0, 0}, kib[2] = {0, 0};
    PairRatios ratio;
    size_t turn = 0;
    for (auto _ : state) {
        ChildRun runs[2];
        TimeInTurn<2>(turn++, {[&] { runs[0] = RunChild({window}, env, std::chrono::seconds(10)); },
                               [&] { runs[1] = RunChild({bare}, env, std::chrono::seconds(10)); }});
        bool ok = true;
        for (const ChildRun& run : runs) {
            ok = ok && run.status == 0 && FieldOf(run.out, "lines") == kCrates &&
                 FieldOf(run.out, "frame_ns") > 0;
        }
        if (!ok) {
            state.SkipWithError(("a start did not show 16 lines: window said '" + runs[0].out +
                                 "', bare said '" + runs[1].out + "'")
                                    .c_str());
            break;
        }
        double frame[2];
        for (int k = 0; k < 2; ++k) {
            const double spawned = std::chrono::duration<double>(runs[k].started.time_since_epoch()).count();
            frame[k] = FieldOf(runs[k].out, "frame_ns") / 1e9 - spawned;
            frame_s[k] += frame[k];
            wall_s[k] += Seconds(runs[k].wall);
            form_ms[k] += FieldOf(runs[k].out, "form_ms") - FieldOf(runs[k].out, "app_ms");
            kib[k] += static_cast<double>(runs[k].max_rss_kib);
        }
        state.SetIterationTime(frame[0]);
        ratio.Add(frame[0], frame[1]);
    }
    using C = benchmark::Counter;
    state.counters["ours_ms"] = C(frame_s[0] * 1e3, C::kAvgIterations);
    state.counters["bare_ms"] = C(frame_s[1] * 1e3, C::kAvgIterations);
    state.counters["ratio"] = ratio.Median();
    state.counters["ours_exit_ms"] = C(wall_s[0] * 1e3, C::kAvgIterations);
    state.counters["bare_exit_ms"] = C(wall_s[1] * 1e3, C::kAvgIterations);
    state.counters["ours_form_ms"] = C(form_ms[0], C::kAvgIterations);
    state.counters["bare_form_ms"] = C(form_ms[1], C::kAvgIterations);
    state.counters["ours_MiB"] = C(kib[0] / 1024, C::kAvgIterations);
    state.counters["bare_MiB"] = C(kib[1] / 1024, C::kAvgIterations);
    state.counters["rss_ratio"] = kib[1] > 0 ? kib[0] / kib[1] : 0;
}

[[maybe_unused]] const bool registered = [] {
    for (const auto& [platform, repetitions] :
         {std::pair{std::string("xcb"), 15}, std::pair{std::string("offscreen"), 5}}) {
        WithRange(benchmark::RegisterBenchmark(("StartUp/" + platform).c_str(),
                                               [platform](benchmark::State& s) { StartUp(s, platform); })
                      ->UseManualTime()
                      ->Unit(benchmark::kMillisecond)
                      ->Iterations(4)
                      ->Repetitions(repetitions)
                      ->ReportAggregatesOnly(true));
    }
    AddSummaryRow({"StartUp/xcb", "start-up to the first frame, X server (Xvfb), 16 crates",
                   Show("ours_ms", 1, "ms"), Show("bare_ms", 1, "ms"), Spread("ratio"), "≤ 1.10",
                   AtMost("ratio", 1.10)});
    AddSummaryRow({"StartUp/xcb", "— of which: the window built (ours: captions fitted, first refresh)",
                   Show("ours_form_ms", 1, "ms"), Show("bare_form_ms", 1, "ms"), nullptr, "", nullptr});
    AddSummaryRow({"StartUp/xcb", "start-up peak memory (ru_maxrss), X server", Show("ours_MiB", 1, "MiB"),
                   Show("bare_MiB", 1, "MiB"), Spread("rss_ratio", 3), "≤ 1.05", AtMost("rss_ratio", 1.05)});
    AddSummaryRow({"StartUp/offscreen", "start-up to the first frame, offscreen", Show("ours_ms", 1, "ms"),
                   Show("bare_ms", 1, "ms"), Spread("ratio"), "", nullptr});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
