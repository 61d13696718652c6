// qbxnb-marks-cli and the Python package as lab scripts meet them, each beside its floor:
//   CliList/N   `qbxnb-marks-cli list` as a whole process, spawn to reap, against probes/list_floor.c,
//               a plain C program that makes the same 1 + N connections on raw sockets and prints the
//               same lines; both against the real server with N crates. A script calling the tool in
//               a loop pays this at every call, so the start-up counts as much as the crates.
//   CxxRuntime  what of that is the system's C++ runtime, which the tool and the library load: an
//               empty C++ program (probes/empty_cxx.cpp) against an empty C one, spawn to reap.
//   CliAll      `qbxnb-marks-cli start --all` over 16 crates, from the first command sent to the last
//               one answered (timed from outside by probes/command_clock.c, preloaded), against 16
//               single commands of the raw floor client on the same server, timed the same way.
//   Python      one start-second-marks command through the qbxapi package (python/, over the C
//               library by ctypes) on one open crate, against the same command through the C library
//               in this process: what Python adds per command.
// Python is skipped, saying so, on a machine without python3.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "alternate.h"
#include "floor_client.h"
#include "mark_actions.h"
#include "mark_vocabulary.h"
#include "probe_process.h"
#include "qbxapiwrappers.h"
#include "shared.h"
#include "summary.h"
#include "utf8.h"

#ifndef QBX_BENCH_CLI
#error "QBX_BENCH_CLI must name qbxnb-marks-cli"
#endif
#if !defined(QBX_BENCH_PYTHON) || !defined(QBX_BENCH_PYTHON_DIR) || !defined(QBX_BENCH_PYTHON_PROBE) || \
    !defined(QBX_BENCH_LIBRARY)
#error \
    "QBX_BENCH_PYTHON, _PYTHON_DIR, _PYTHON_PROBE and _LIBRARY must name the interpreter, the built package's folder, the probe and libqbxapi"
#endif

namespace qbx::bench {
namespace {

using qbx::cli::DecodeUtf8;
using qbx::cli::EncodeUtf8;

constexpr auto kDeadline = std::chrono::seconds(10);
// Every crate of the shared servers is of this type; the floor is told its model name.
constexpr int kCrateType = 31;

double Ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Environment(const std::string& name, const std::string& value) {
    return name + "=" + value;
}

// The floor's TYPE=NAME argument, from the window's own table of model names.
std::string ModelArgument() {
    return std::to_string(kCrateType) + "=" + EncodeUtf8(marks::CrateModelName(kCrateType));
}

size_t LineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Runs `ours` and `floor` in turn, once each an iteration, with `env` for both. `why_not` says why a
// pair of runs is no measure (empty when it is one); the first such pair ends the benchmark with it.
struct PairTimes {
    double ms[2] = {0, 0};  // summed over the iterations
    PairRatios ratio;
};
PairTimes TimePairs(benchmark::State& state, const std::vector<std::string>& ours,
                    const std::vector<std::string>& floor, const std::vector<std::string>& env,
                    const std::function<std::string(const ChildRun&, const ChildRun&)>& why_not) {
    PairTimes times;
    size_t turn = 0;
    for (auto _ : state) {
        ChildRun runs[2];
        TimeInTurn<2>(turn++, {[&] { runs[0] = RunChild(ours, env, kDeadline); },
                               [&] { runs[1] = RunChild(floor, env, kDeadline); }});
        if (const std::string why = why_not(runs[0], runs[1]); !why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(runs[0].wall).count());
        times.ms[0] += Ms(runs[0].wall);
        times.ms[1] += Ms(runs[1].wall);
        times.ratio.Add(Ms(runs[0].wall), Ms(runs[1].wall));
    }
    return times;
}

void CliList(benchmark::State& state) {
    const int crates = static_cast<int>(state.range(0));
    qbx::test::ServerProcess& server = SharedCrateServer(crates);
    const std::vector<std::string> env = {Environment("QBXAPI_SERVER", server.Address())};
    const std::vector<std::string> tool = {QBX_BENCH_CLI, "list"};
    const std::vector<std::string> floor = {ProbePath("qbx_bench_list_floor"), ModelArgument()};
    PairTimes times = TimePairs(state, tool, floor, env, [&](const ChildRun& ours, const ChildRun& bare) {
        if (ours.status == 0 && bare.status == 0 && ours.out == bare.out &&
            LineCount(ours.out) == static_cast<size_t>(crates))
            return std::string();
        return "the tool and the floor did not print the same " + std::to_string(crates) + " lines: tool (" +
               std::to_string(ours.status) + ") '" + ours.out + "', floor (" + std::to_string(bare.status) +
               ") '" + bare.out + "'";
    });
    using C = benchmark::Counter;
    state.counters["ours_ms"] = C(times.ms[0], C::kAvgIterations);
    state.counters["floor_ms"] = C(times.ms[1], C::kAvgIterations);
    state.counters["ratio"] = times.ratio.Median();
}

void CxxRuntime(benchmark::State& state) {
    const std::vector<std::string> cxx = {ProbePath("qbx_bench_empty_cxx")};
    const std::vector<std::string> c = {ProbePath("qbx_bench_empty_c")};
    PairTimes times = TimePairs(state, cxx, c, {}, [](const ChildRun& ours, const ChildRun& bare) {
        if (ours.status == 0 && bare.status == 0) return std::string();
        return "the empty programs failed: C++ " + std::to_string(ours.status) + ", C " +
               std::to_string(bare.status);
    });
    using C = benchmark::Counter;
    state.counters["cxx_ms"] = C(times.ms[0], C::kAvgIterations);
    state.counters["c_ms"] = C(times.ms[1], C::kAvgIterations);
    state.counters["added_ms"] = C(times.ms[0] - times.ms[1], C::kAvgIterations);
    state.counters["ratio"] = times.ratio.Median();
}

// The mark commands' kind bytes, "4,5,6", for the preloaded clock.
std::string MarkKinds() {
    std::string kinds;
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands)
        kinds += (kinds.empty() ? "" : ",") + std::to_string(c.wire_kind);
    return kinds;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int kAllCrates = 16;

void CliAll(benchmark::State& state) {
    qbx::test::ServerProcess& server = SharedCrateServer(kAllCrates);
    const std::string clock_out = "/tmp/qbx-bench-command-clock-" + std::to_string(::getpid());
    const std::vector<std::string> env = {
        Environment("QBXAPI_SERVER", server.Address()),
        Environment("LD_PRELOAD", ProbePath("libqbx_bench_command_clock.so")),
        Environment("QBX_COMMAND_CLOCK_KINDS", MarkKinds()), Environment("QBX_COMMAND_CLOCK_OUT", clock_out)};
    const std::vector<std::string> tool = {QBX_BENCH_CLI, std::string(EncodeUtf8(qbx::kMarkCommands[0].verb)),
                                           "--all"};
    std::vector<std::string> serials;
    for (const CrateEntry& crate : NumberedCrates(kAllCrates)) serials.push_back(crate.serial);
    const uint8_t mode = qbx::kMarkModes[0].code;  // the tool's default mode

    double ms[2] = {0, 0};
    PairRatios ratio;
    size_t turn = 0;
    for (auto _ : state) {
        ChildRun run;
        std::optional<std::chrono::nanoseconds> floor;
        ::unlink(clock_out.c_str());
        TimeInTurn<2>(turn++, {[&] { run = RunChild(tool, env, kDeadline); },
                               [&] { floor = FloorCommands(server.Port(), serials, mode); }});
        const std::string clock = ReadFile(clock_out);
        if (run.status != 0 || FieldOf(clock, "commands") != kAllCrates ||
            FieldOf(clock, "answered") != kAllCrates || !floor) {
            state.SkipWithError(("start --all did not answer " + std::to_string(kAllCrates) +
                                 " commands: exit " + std::to_string(run.status) + ", clock '" + clock + "'" +
                                 (floor ? "" : "; the floor client failed"))
                                    .c_str());
            break;
        }
        const double ours_ms = (FieldOf(clock, "last_answered_ns") - FieldOf(clock, "first_sent_ns")) / 1e6;
        state.SetIterationTime(ours_ms / 1e3);
        ms[0] += ours_ms;
        ms[1] += Ms(*floor);
        ratio.Add(ours_ms, Ms(*floor));
    }
    ::unlink(clock_out.c_str());
    using C = benchmark::Counter;
    state.counters["ours_ms"] = C(ms[0], C::kAvgIterations);
    state.counters["floor_ms"] = C(ms[1], C::kAvgIterations);
    state.counters["ratio"] = ratio.Median();
}

// Per command through the C library, on one open handle, in this process.
std::optional<double> LibraryPerCommandNs(const std::string& serial, uint8_t mode, int count) {
    TQbxHandle handle;
    QBX_Init(&handle);
    marks::CloseOnExit close(handle);
    QBX_SetCrateSerial(handle, DecodeUtf8(serial));
    if (QBX_Open(&handle) != QBX_OK || QBX_StartSecondMark(&handle, mode) != QBX_OK) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) {
        if (QBX_StartSecondMark(&handle, mode) != QBX_OK) return std::nullopt;
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

void Python(benchmark::State& state) {
    const std::string python_dir = QBX_BENCH_PYTHON_DIR;
    if (std::string(QBX_BENCH_PYTHON).empty()) {
        SkipBecause(state, "needs python3");
        return;
    }
    qbx::test::ServerProcess& server = SharedCrateServer(kAllCrates);
    UseServer(server.Address());
    constexpr int kCount = 500;
    const std::string serial = NumberedCrates(1).front().serial;
    const qbx::MarkMode& mode = qbx::kMarkModes[0];
    const std::vector<std::string> env = {Environment("QBXAPI_SERVER", server.Address()),
                                          Environment("PYTHONPATH", python_dir),
                                          Environment("QBXAPI_LIBRARY", QBX_BENCH_LIBRARY)};
    const std::vector<std::string> probe = {QBX_BENCH_PYTHON, QBX_BENCH_PYTHON_PROBE, serial,
                                            EncodeUtf8(mode.name), std::to_string(kCount)};
    double ns[2] = {0, 0};
    PairRatios ratio;
    size_t turn = 0;
    for (auto _ : state) {
        ChildRun run;
        std::optional<double> library;
        TimeInTurn<2>(turn++, {[&] { run = RunChild(probe, env, kDeadline); },
                               [&] { library = LibraryPerCommandNs(serial, mode.code, kCount); }});
        const double python = FieldOf(run.out, "per_command_ns");
        if (run.status != 0 || python <= 0 || !library) {
            state.SkipWithError(("the Python probe said '" + run.out + "' (exit " +
                                 std::to_string(run.status) + ")" +
                                 (library ? "" : "; the C library's commands failed"))
                                    .c_str());
            break;
        }
        state.SetIterationTime(python * kCount / 1e9);
        ns[0] += python;
        ns[1] += *library;
        ratio.Add(python, *library);
    }
    using C = benchmark::Counter;
    state.counters["python_us"] = C(ns[0] / 1e3, C::kAvgIterations);
    state.counters["library_us"] = C(ns[1] / 1e3, C::kAvgIterations);
    state.counters["added_us"] = C((ns[0] - ns[1]) / 1e3, C::kAvgIterations);
    state.counters["ratio"] = ratio.Median();
}

constexpr int kRepetitions = 15;

[[maybe_unused]] const bool registered = [] {
    WithRange(benchmark::RegisterBenchmark("CliList", CliList)
                  ->Arg(1)
                  ->Arg(16)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->MinTime(0.1)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));
    WithRange(benchmark::RegisterBenchmark("CxxRuntime", CxxRuntime)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->MinTime(0.1)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));
    WithRange(benchmark::RegisterBenchmark("CliAll", CliAll)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->MinTime(0.1)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));
    WithRange(benchmark::RegisterBenchmark("Python", Python)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->Iterations(5)
                  ->Repetitions(kRepetitions)
                  ->ReportAggregatesOnly(true));

    const auto ms = [](const char* counter) { return Show(counter, 2, "ms"); };
    const auto us = [](const char* counter) { return Show(counter, 1, "µs"); };
    // One crate is mostly process start, where the system's C++ runtime that the tool and the library
    // load (CxxRuntime below, about 0.4 ms) weighs most; the goal leaves room for it there.
    for (const auto& [n, goal, bound] : {std::tuple{1, "≤ 1.80", 1.80}, std::tuple{16, "≤ 1.50", 1.50}}) {
        AddSummaryRow({"CliList/" + std::to_string(n),
                       "qbxnb-marks-cli list, " + std::to_string(n) + (n == 1 ? " crate" : " crates") +
                           " (whole process; plain C client as floor)",
                       ms("ours_ms"), ms("floor_ms"), Spread("ratio"), goal, AtMost("ratio", bound)});
    }
    AddSummaryRow({"CxxRuntime",
                   "— of that, the C++ runtime loaded (an empty C++ program; an empty C program as floor)",
                   ms("cxx_ms"), ms("c_ms"), Spread("ratio"), "", nullptr});
    AddSummaryRow({"CxxRuntime", "— what loading the C++ runtime adds per process", ms("added_ms"), nullptr,
                   nullptr, "", nullptr});
    AddSummaryRow({"CliAll", "qbxnb-marks-cli start --all, 16 crates (first sent to last answered)",
                   ms("ours_ms"), ms("floor_ms"), Spread("ratio"), "≤ 1.10", AtMost("ratio", 1.10)});
    AddSummaryRow({"Python", "Python package, one command on an open crate (C library as floor)",
                   us("python_us"), us("library_us"), Spread("ratio"), "", nullptr});
    AddSummaryRow(
        {"Python", "— what Python adds per command", us("added_us"), nullptr, nullptr, "", nullptr});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
