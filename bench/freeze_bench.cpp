// Bounded freezes, whole-process: one click (a refresh, or a command) in a child process against a
// peer that refuses, one that accepts and never answers, and the real server with one crate that
// never answers in time. The figure is the child's wall time from spawn to exit, set against its
// bound: 50 ms for a refusal; otherwise the library's reply timeout for every call that waits on a
// silent peer, plus 100 ms for every call made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

#include "loopback_io.h"
#include "probe_process.h"
#include "responder.h"
#include "shared.h"
#include "summary.h"

namespace qbx::bench {
namespace {

// The library's default; the probes run with it, as the program does.
constexpr double kReplyTimeoutMs = 2000;
constexpr double kPerCallMs = 100;

struct Peer {
    std::string address;
    // Calls the click made, and how many of them waited on a silent peer; read after the click.
    std::function<std::pair<double, double>()> calls;
    double fixed_bound_ms = 0;  // nonzero: the bound is this, whatever the calls
};

void Freeze(benchmark::State& state, const std::string& mode, const std::function<Peer()>& make_peer,
            int expected_reports) {
    double process_ms = 0, click_ms = 0, bound_ms = 0, calls = 0;
    for (auto _ : state) {
        Peer peer = make_peer();
        const ChildRun run = RunChild({ProbePath("qbx_bench_refresh_probe"), mode},
                                      {"QBXAPI_SERVER=" + peer.address}, std::chrono::seconds(60));
        if (run.status != 0 || FieldOf(run.out, "reports") != expected_reports) {
            state.SkipWithError(("the probe did not report the failure once: '" + run.out + "'").c_str());
            break;
        }
        const auto [made, waited] = peer.calls();
        const double wall_ms = std::chrono::duration<double, std::milli>(run.wall).count();
        state.SetIterationTime(wall_ms / 1e3);
        process_ms += wall_ms;
        click_ms += FieldOf(run.out, "elapsed_us") / 1e3;
        calls += made;
        bound_ms +=
            peer.fixed_bound_ms > 0 ? peer.fixed_bound_ms : waited * kReplyTimeoutMs + made * kPerCallMs;
    }
    using C = benchmark::Counter;
    state.counters["process_ms"] = C(process_ms, C::kAvgIterations);
    state.counters["click_ms"] = C(click_ms, C::kAvgIterations);
    state.counters["bound_ms"] = C(bound_ms, C::kAvgIterations);
    state.counters["calls"] = C(calls, C::kAvgIterations);
}

Peer Refused() {
    return {"127.0.0.1:" + std::to_string(qbx::test::UnusedPort()), [] { return std::pair{1.0, 0.0}; }, 50};
}

Peer Silent() {
    // Kept alive by the closure until the next peer replaces it; every request it gets is one call
    // that waits the whole reply timeout.
    auto responder = std::make_shared<Responder>(Responder::Mode::Silent, std::vector<std::string>{});
    return {responder->Address(), [responder] {
                const auto made = static_cast<double>(responder->Requests());
                return std::pair{made, made};
            }};
}

Peer OneSilentCrate() {
    // 16 crates, the last one answering only after a minute: the list, then open + info for 15 crates,
    // then an open that waits out the reply timeout.
    static std::shared_ptr<qbx::test::ServerProcess> server = [] {
        auto crates = NumberedCrates(16);
        crates.back().reply_delay_ms = 60000;
        return std::make_shared<qbx::test::ServerProcess>(ServerWith(crates));
    }();
    return {server->Address(), [] { return std::pair{2.0 + 15 * 2.0 + 1, 1.0}; }};
}

void Register(const std::string& name, const std::string& label, const std::string& mode, Peer (*peer)(),
              int expected_reports, int repetitions) {
    benchmark::RegisterBenchmark(
        name.c_str(), [=](benchmark::State& state) { Freeze(state, mode, peer, expected_reports); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
    AddSummaryRow({name, label, Show("process_ms", 1, "ms"), Show("bound_ms", 0, "ms"), nullptr, "≤ bound",
                   [](const Stats& s) { return s.median.at("process_ms") <= s.median.at("bound_ms"); }});
}

[[maybe_unused]] const bool registered = [] {
    Register("Freeze/refused/refresh", "refresh, port refused (whole process)", "refresh", Refused, 1, 10);
    Register("Freeze/refused/command", "command, port refused (whole process)", "command", Refused, 1, 10);
    Register("Freeze/silent/refresh", "refresh, server never answers (whole process)", "refresh", Silent, 1,
             3);
    Register("Freeze/silent/command", "command, server never answers (whole process)", "command", Silent, 1,
             3);
    Register("Freeze/one-silent-crate/refresh", "refresh, 1 of 16 crates never answers (whole process)",
             "refresh", OneSilentCrate, 0, 3);
    return true;
}();

}  // namespace
}  // namespace qbx::bench
