// Start-up, whole-process, on both platforms: the program's own start (Qt: identity, icon and
// TMainForm; Win32: qbxnb-marks.exe's start, under Wine) against a bare window of the same platform
// with the same ten controls, geometry, captions, font and mode entries and nothing else, each a child
// process run until its first frame, under a real X server (the DISPLAY that scripts/bench.sh gives
// it, an Xvfb).
// With 0 crates ours still asks the server for its list; with 16 the bare window lists them by the raw
// refresh (probes/raw_refresh.h), so the floor is a bare window plus what a refresh needs at least.
// Beside each 0-crate figure, one without a goal sets the same start against a bare window that makes
// the raw refresh of the empty list too.
// Ours and the bare window alternate which starts first, both held to the same two cores; peak
// resident memory comes from wait4.
//
// The Qt probes say on our clock when the display took their first frame. The Windows ones run on
// Wine's clock, so they print a line once their first frame has settled (every paint done and handed
// to the display, the message queue empty) and the moment that line comes in is the figure.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "alternate.h"
#include "cpu.h"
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

// Both probes on the two highest cores this process may use, for as long as one benchmark runs: the
// children inherit the placement of the thread that spawns them.
class PinnedChildren {
  public:
    PinnedChildren() : before_(AllowedCpus()) {
        if (before_.size() >= 2) PinThisThread({before_[before_.size() - 2], before_.back()});
    }
    ~PinnedChildren() {
        if (!before_.empty()) PinThisThread(before_);
    }
    PinnedChildren(const PinnedChildren&) = delete;
    PinnedChildren& operator=(const PinnedChildren&) = delete;

  private:
    std::vector<int> before_;
};

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

enum class Platform { Qt, Win32 };

struct Probes {
    std::vector<std::string> ours, bare, env;
    std::string unavailable;  // why they cannot run here; empty when they can
};

Probes ProbesFor(Platform platform, int crates, bool bare_refreshes, const std::string& server) {
    static const RuntimeDir runtime_dir;
    Probes probes;
    if (Env("DISPLAY") == nullptr) {
        probes.unavailable = "no X display: scripts/bench.sh starts an Xvfb for this";
        return probes;
    }
    probes.env = {"QBXAPI_SERVER=" + server};
    if (platform == Platform::Qt) {
        probes.env.push_back("QT_QPA_PLATFORM=xcb");
        probes.env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.Path());
        probes.ours = {ProbePath("qbx_bench_startup_window")};
        probes.bare = {ProbePath("qbx_bench_startup_bare")};
    } else {
        // scripts/bench.sh builds the Windows probes, makes their Wine prefix and keeps its server up.
        const char* wine = Env("QBX_BENCH_WINE");
        const char* dir = Env("QBX_BENCH_WIN32_DIR");
        const char* prefix = Env("QBX_BENCH_WINE_PREFIX");
        if (wine == nullptr || dir == nullptr || prefix == nullptr) {
            probes.unavailable = "no Windows build: scripts/bench.sh builds one and sets QBX_BENCH_WINE*";
            return probes;
        }
        // Wine as cmake/wine-run.sh runs the tests' programs: quiet, without Mono and Gecko.
        probes.env.insert(probes.env.end(), {std::string("WINEPREFIX=") + prefix, "WINEARCH=win32",
                                             "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="});
        probes.ours = {wine, std::string(dir) + "/qbx_bench_startup_win32_window.exe"};
        probes.bare = {wine, std::string(dir) + "/qbx_bench_startup_win32_bare.exe"};
    }
    if (crates > 0 || bare_refreshes) probes.bare.push_back("--refresh");
    return probes;
}

// Spawn to first frame of one run, in seconds; negative when the run did not show its lines.
double FrameSeconds(Platform platform, const ChildRun& run, int crates) {
    if (run.status != 0 || FieldOf(run.out, "lines") != crates) return -1;
    if (platform == Platform::Win32) return Seconds(run.first_output - run.started);
    const double frame_ns = FieldOf(run.out, "frame_ns");
    if (frame_ns <= 0) return -1;
    return frame_ns / 1e9 - std::chrono::duration<double>(run.started.time_since_epoch()).count();
}

void StartUp(benchmark::State& state, Platform platform, int crates, bool bare_refreshes) {
    qbx::test::ServerProcess& server = SharedCrateServer(crates);
    const Probes probes = ProbesFor(platform, crates, bare_refreshes, server.Address());
    if (!probes.unavailable.empty()) {
        SkipBecause(state, probes.unavailable);
        return;
    }
    const PinnedChildren pinned;

    double frame_s[2] = {0, 0}, kib[2] = {0, 0};
    PairRatios ratio;
    size_t turn = 0;
    for (auto _ : state) {
        ChildRun runs[2];
        TimeInTurn<2>(turn++,
                      {[&] { runs[0] = RunChild(probes.ours, probes.env, std::chrono::seconds(20)); },
                       [&] { runs[1] = RunChild(probes.bare, probes.env, std::chrono::seconds(20)); }});
        double frame[2];
        for (int k = 0; k < 2; ++k) frame[k] = FrameSeconds(platform, runs[k], crates);
        if (frame[0] <= 0 || frame[1] <= 0) {
            state.SkipWithError(("a start did not show its " + std::to_string(crates) +
                                 " lines: ours said '" + runs[0].out + "', the bare window said '" +
                                 runs[1].out + "'")
                                    .c_str());
            break;
        }
        for (int k = 0; k < 2; ++k) {
            frame_s[k] += frame[k];
            kib[k] += static_cast<double>(runs[k].max_rss_kib);
        }
        state.SetIterationTime(frame[0]);
        ratio.Add(frame[0], frame[1]);
    }
    using C = benchmark::Counter;
    state.counters["ours_ms"] = C(frame_s[0] * 1e3, C::kAvgIterations);
    state.counters["bare_ms"] = C(frame_s[1] * 1e3, C::kAvgIterations);
    state.counters["ratio"] = ratio.Median();
    state.counters["ours_MiB"] = C(kib[0] / 1024, C::kAvgIterations);
    state.counters["bare_MiB"] = C(kib[1] / 1024, C::kAvgIterations);
    state.counters["rss_ratio"] = kib[1] > 0 ? kib[0] / kib[1] : 0;
}

struct Figure {
    const char* name;
    Platform platform;
    int crates;
    const char* label;
    double goal;  // 0: a figure shown for what it tells, with no goal of its own
    // The bare window also lists the crates by the raw refresh, even an empty list: the window's own
    // first refresh, which it must make before it shows, then stands against the least a refresh takes.
    bool bare_refreshes = false;
};

constexpr Figure kFigures[] = {
    {"StartUp/qt/0", Platform::Qt, 0, "start-up, Qt window, 0 crates: first frame (Xvfb) / bare window",
     1.03},
    {"StartUp/qt/0-bare-refreshes", Platform::Qt, 0,
     "— the same against a bare window + a raw refresh of the empty list", 0, true},
    {"StartUp/qt/16", Platform::Qt, 16,
     "start-up, Qt window, 16 crates: first frame / bare window + a raw 16-crate refresh", 1.05},
    {"StartUp/win32/0", Platform::Win32, 0,
     "start-up, Win32 window under Wine, 0 crates: first settled frame / bare window", 1.03},
    {"StartUp/win32/0-bare-refreshes", Platform::Win32, 0,
     "— the same against a bare window + a raw refresh of the empty list", 0, true},
    {"StartUp/win32/16", Platform::Win32, 16,
     "start-up, Win32 window under Wine, 16 crates: first settled frame / bare window + a raw refresh", 1.05},
};

[[maybe_unused]] const bool registered = [] {
    for (const Figure& figure : kFigures) {
        WithRange(benchmark::RegisterBenchmark(figure.name,
                                               [figure](benchmark::State& s) {
                                                   StartUp(s, figure.platform, figure.crates,
                                                           figure.bare_refreshes);
                                               })
                      ->UseManualTime()
                      ->Unit(benchmark::kMillisecond)
                      ->Iterations(4)
                      ->Repetitions(15)
                      ->ReportAggregatesOnly(true));
        const bool has_goal = figure.goal > 0;
        AddSummaryRow({figure.name, figure.label, Show("ours_ms", 1, "ms"), Show("bare_ms", 1, "ms"),
                       Spread("ratio"), has_goal ? "≤ " + Fixed(figure.goal, 2) : "",
                       has_goal ? AtMost("ratio", figure.goal) : nullptr});
    }
    // The memory the whole start takes, with the crates listed: loading the toolkit, the library and
    // the fonts all count.
    AddSummaryRow({"StartUp/qt/16", "— peak memory (ru_maxrss), Qt window, 16 crates",
                   Show("ours_MiB", 1, "MiB"), Show("bare_MiB", 1, "MiB"), Spread("rss_ratio", 3), "≤ 1.05",
                   AtMost("rss_ratio", 1.05)});
    AddSummaryRow({"StartUp/win32/16", "— peak memory (ru_maxrss), Win32 window under Wine, 16 crates",
                   Show("ours_MiB", 1, "MiB"), Show("bare_MiB", 1, "MiB"), Spread("rss_ratio", 3), "",
                   nullptr});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
