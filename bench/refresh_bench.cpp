// How long the window freezes per refresh and per command, split into where the time goes. Every
// iteration times four things, in an order that rotates:
//   ours   MarkControl over libqbxapi against qbx-crate-server (what the operator waits for);
//   raw    the same connections and round trips on raw sockets, against qbx-crate-server;
//   floor  the raw client against the minimal responder;
//   limit  the same number of bare loopback connects and round trips, against the responder.
// ours/floor is the whole, ours/raw the library alone, raw/floor the server alone, ours/limit how far
// the click is from what loopback TCP allows at all. The iteration time is ours; the rest are
// counters beside it (means), and every ratio is a repetition's median of its iterations' own.
#include <benchmark/benchmark.h>

#include <array>
#include <functional>

#include "alternate.h"
#include "floor_client.h"
#include "mark_control.h"
#include "shared.h"
#include "summary.h"
#include "trivial_window.h"

namespace qbx::bench {
namespace {

enum Slot { kOurs, kRaw, kFloor, kLimit, kSlots };
using Times = std::array<double, kSlots>;

// Runs the four in turn for every iteration; `ours` and the raw runs say whether they did the whole
// job, and a run that did not ends the benchmark with an error.
void Measure(benchmark::State& state, const std::function<bool()>& ours,
             const std::function<bool(uint16_t)>& raw, uint16_t server_port, uint16_t responder_port,
             int connections, int round_trips) {
    Times total{};
    PairRatios whole, library, server, to_limit, floor_to_limit;
    size_t turn = 0;
    for (auto _ : state) {
        std::array<bool, kSlots> ok{};
        const Times t = TimeInTurn<kSlots>(
            turn++, {[&] { ok[kOurs] = ours(); }, [&] { ok[kRaw] = raw(server_port); },
                     [&] { ok[kFloor] = raw(responder_port); },
                     [&] { ok[kLimit] = LoopbackWork(responder_port, connections, round_trips); }});
        if (!ok[kOurs] || !ok[kRaw] || !ok[kFloor] || !ok[kLimit]) {
            state.SkipWithError("a run did not do the whole job");
            break;
        }
        state.SetIterationTime(t[kOurs]);
        for (size_t k = 0; k < kSlots; ++k) total[k] += t[k];
        whole.Add(t[kOurs], t[kFloor]);
        library.Add(t[kOurs], t[kRaw]);
        server.Add(t[kRaw], t[kFloor]);
        to_limit.Add(t[kOurs], t[kLimit]);
        floor_to_limit.Add(t[kFloor], t[kLimit]);
    }
    using C = benchmark::Counter;
    state.counters["ours_us"] = C(total[kOurs] * 1e6, C::kAvgIterations);
    state.counters["raw_us"] = C(total[kRaw] * 1e6, C::kAvgIterations);
    state.counters["floor_us"] = C(total[kFloor] * 1e6, C::kAvgIterations);
    state.counters["limit_us"] = C(total[kLimit] * 1e6, C::kAvgIterations);
    state.counters["ratio"] = whole.Median();
    state.counters["library"] = library.Median();
    state.counters["server"] = server.Median();
    state.counters["to_limit"] = to_limit.Median();
    state.counters["floor_to_limit"] = floor_to_limit.Median();
}

void Refresh(benchmark::State& state) {
    const int crates = static_cast<int>(state.range(0));
    qbx::test::ServerProcess& server = SharedCrateServer(crates);
    ResponderProcess& responder = SharedResponder(crates);
    UseServer(server.Address());
    TrivialWindow window;
    marks::MarkControl control(window);
    // The server connection and one per crate; open and list, then open and info per crate.
    Measure(
        state,
        [&] {
            control.RefreshCrateList();
            return window.CrateLineCount() == crates && window.reports == 0;
        },
        [&](uint16_t port) { return FloorRefresh(port) == crates; }, server.Port(), responder.Port(),
        1 + crates, 2 + 2 * crates);
}

void Command(benchmark::State& state) {
    constexpr int kCrates = 16;
    qbx::test::ServerProcess& server = SharedCrateServer(kCrates);
    ResponderProcess& responder = SharedResponder(kCrates);
    UseServer(server.Address());
    TrivialWindow window;
    marks::MarkControl control(window);
    control.RefreshCrateList();
    window.SelectCrateLine(0);
    const std::string serial = NumberedCrates(1).front().serial;
    const uint8_t mode = marks::MarkModeCodes[static_cast<size_t>(window.SelectedSecondMarkMode())];
    // One connection: open, then the command.
    Measure(
        state,
        [&] {
            control.StartSecondMarks();
            return window.reports == 0;
        },
        [&](uint16_t port) { return FloorCommand(port, serial, mode); }, server.Port(), responder.Port(), 1,
        2);
}

// 15 repetitions: the issue's own measure, and enough for the median to sit still between runs.
constexpr int kRepetitions = 15;

[[maybe_unused]] const bool registered = [] {
    WithRange(benchmark::RegisterBenchmark("Refresh", Refresh)
                  ->Arg(1)
                  ->Arg(4)
                  ->Arg(16)
                  ->UseManualTime()
                  ->Unit(benchmark::kMicrosecond)
                  ->MinTime(0.1)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));
    WithRange(benchmark::RegisterBenchmark("Command", Command)
                  ->UseManualTime()
                  ->Unit(benchmark::kMicrosecond)
                  ->MinTime(0.1)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));

    const auto us = [](const char* counter) { return Show(counter, 0, "µs"); };
    for (int n : {1, 4, 16}) {
        const std::string name = "Refresh/" + std::to_string(n);
        const std::string what = "refresh, " + std::to_string(n) + (n == 1 ? " crate" : " crates");
        const bool goal = n == 4 || n == 16;
        AddSummaryRow({name, what + ", whole (library + server)", us("ours_us"), us("floor_us"),
                       Spread("ratio"), goal ? "≤ 1.10" : "", goal ? AtMost("ratio", 1.10) : nullptr});
        if (n != 16) continue;
        AddSummaryRow({name, "— of that, the library alone (raw client as floor, both on our server)",
                       us("ours_us"), us("raw_us"), Spread("library"), "≤ 1.03", AtMost("library", 1.03)});
        AddSummaryRow({name, "— of that, the server alone (raw client, responder as floor)", us("raw_us"),
                       us("floor_us"), Spread("server"), "≤ 1.05", AtMost("server", 1.05)});
        AddSummaryRow({name, "— physical limit: 17 connects + 34 loopback round trips", us("ours_us"),
                       us("limit_us"), Spread("to_limit"), "", nullptr});
        AddSummaryRow({name, "— the floor itself against that limit", us("floor_us"), us("limit_us"),
                       Spread("floor_to_limit"), "", nullptr});
    }
    AddSummaryRow({"Command", "command (open, start second marks, close), whole", us("ours_us"),
                   us("floor_us"), Spread("ratio"), "≤ 1.10", AtMost("ratio", 1.10)});
    AddSummaryRow({"Command", "— of that, the library alone", us("ours_us"), us("raw_us"), Spread("library"),
                   "", nullptr});
    AddSummaryRow({"Command", "— of that, the server alone", us("raw_us"), us("floor_us"), Spread("server"),
                   "", nullptr});
    AddSummaryRow({"Command", "— physical limit: 1 connect + 2 loopback round trips", us("ours_us"),
                   us("limit_us"), Spread("to_limit"), "", nullptr});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
