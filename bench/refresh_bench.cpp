// How long the window freezes per refresh and per command: MarkControl over libqbxapi against
// qbx-crate-server, against the same connections and round trips on raw sockets against the minimal
// responder. Both run in every iteration, in alternating order, so that load from elsewhere on the
// machine falls on both alike; the iteration time is ours, the floor is a counter beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

#include "floor_client.h"
#include "mark_control.h"
#include "shared.h"
#include "summary.h"
#include "trivial_window.h"

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void SetPairCounters(benchmark::State& state, double ours_s, double floor_s) {
    state.counters["ours_us"] = benchmark::Counter(ours_s * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["floor_us"] = benchmark::Counter(floor_s * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = floor_s > 0 ? ours_s / floor_s : 0;
}

// Times the floor and ours once each, in the order `floor_first` gives; returns {ours, floor}.
template <typename Floor, typename Ours>
std::pair<Clock::duration, Clock::duration> TimePair(bool floor_first, Floor floor_run, Ours ours_run) {
    const auto timed = [](auto run) {
        const auto start = Clock::now();
        run();
        return Clock::now() - start;
    };
    Clock::duration ours{};
    Clock::duration floor{};
    if (floor_first) {
        floor = timed(floor_run);
        ours = timed(ours_run);
    } else {
        ours = timed(ours_run);
        floor = timed(floor_run);
    }
    return {ours, floor};
}

void Refresh(benchmark::State& state) {
    const int crates = static_cast<int>(state.range(0));
    qbx::test::ServerProcess& server = SharedCrateServer(crates);
    Responder& responder = SharedResponder(crates);
    UseServer(server.Address());
    TrivialWindow window;
    MarkControl control(window);

    double ours_s = 0;
    double floor_s = 0;
    bool floor_first = true;
    for (auto _ : state) {
        int listed = 0;
        const auto [ours, floor] = TimePair(
            floor_first, [&] { listed = FloorRefresh(responder.Port()); },
            [&] { control.RefreshCrateList(); });
        floor_first = !floor_first;
        if (window.CrateLineCount() != crates || listed != crates || window.reports != 0) {
            state.SkipWithError("a refresh did not list every crate");
            break;
        }
        state.SetIterationTime(Seconds(ours));
        ours_s += Seconds(ours);
        floor_s += Seconds(floor);
    }
    SetPairCounters(state, ours_s, floor_s);
}

void Command(benchmark::State& state) {
    constexpr int kCrates = 16;
    qbx::test::ServerProcess& server = SharedCrateServer(kCrates);
    Responder& responder = SharedResponder(kCrates);
    UseServer(server.Address());
    TrivialWindow window;
    MarkControl control(window);
    control.RefreshCrateList();
    window.SelectCrateLine(0);
    const std::string serial = NumberedCrates(1).front().serial;
    const uint8_t mode = MarkModeCodes[static_cast<size_t>(window.SelectedSecondMarkMode())];

    double ours_s = 0;
    double floor_s = 0;
    bool floor_first = true;
    for (auto _ : state) {
        bool floor_ok = false;
        const auto [ours, floor] = TimePair(
            floor_first, [&] { floor_ok = FloorCommand(responder.Port(), serial, mode); },
            [&] { control.StartSecondMarks(); });
        floor_first = !floor_first;
        if (!floor_ok || window.reports != 0) {
            state.SkipWithError("a command failed");
            break;
        }
        state.SetIterationTime(Seconds(ours));
        ours_s += Seconds(ours);
        floor_s += Seconds(floor);
    }
    SetPairCounters(state, ours_s, floor_s);
}

BENCHMARK(Refresh)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(Command)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

bool RatioAtMost(const Counters& c, double goal) {
    const auto it = c.find("ratio");
    return it != c.end() && it->second <= goal;
}

[[maybe_unused]] const bool registered = [] {
    for (int n : {1, 4, 16}) {
        const std::string name = "Refresh/" + std::to_string(n);
        AddSummaryRow(
            {name, "refresh, " + std::to_string(n) + (n == 1 ? " crate" : " crates"),
             Show("ours_us", 0, "µs"), Show("floor_us", 0, "µs"), Show("ratio", 2), n == 16 ? "≤ 1.5" : "",
             n == 16
                 ? std::function<bool(const Counters&)>([](const Counters& c) { return RatioAtMost(c, 1.5); })
                 : nullptr});
    }
    AddSummaryRow({"Command", "command (open, start second marks, close)", Show("ours_us", 0, "µs"),
                   Show("floor_us", 0, "µs"), Show("ratio", 2), "≤ 1.5",
                   [](const Counters& c) { return RatioAtMost(c, 1.5); }});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
