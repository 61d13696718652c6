// What one core of server gives many clients: 1, 8, 64 and 256 raw clients, each doing command cycles
// (connect, open, start second marks, close) as fast as the server answers, against qbx-crate-server
// and against the minimal single-threaded responder (each a process of its own), one after the other in
// every repetition. Both
// servers are held to the same single CPU, and the clients kept off it, so the figure is the server's
// work per cycle and not how many cores it could borrow; the server's CPU time per cycle is beside it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "alternate.h"
#include "cpu.h"
#include "crates.h"
#include "floor_client.h"
#include "responder_process.h"
#include "summary.h"

namespace qbx::bench {
namespace {

constexpr int kCrates = 16;
// Each side runs this long per repetition; every client also stops after this many cycles, so a
// phase ends in bounded time and with a bounded number of connections whatever the server does.
constexpr auto kPhase = std::chrono::milliseconds(250);
constexpr long kMaxCyclesPerClient = 20000;

struct Phase {
    double seconds = 0;
    long cycles = 0;
    long failures = 0;
    double server_cpu_s = 0;
};

// `clients` threads on `client_cpus`, each cycling over the crates until the phase is over.
Phase RunPhase(uint16_t port, int clients, const std::vector<int>& client_cpus,
               const std::function<double()>& server_cpu) {
    const std::vector<CrateEntry> crates = NumberedCrates(kCrates);
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::atomic<long> failures{0};
    std::barrier start(clients + 1);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            PinThisThread(client_cpus);
            long mine = 0;
            long failed = 0;
            start.arrive_and_wait();
            for (long k = 0; k < kMaxCyclesPerClient && !stop.load(std::memory_order_relaxed); ++k) {
                const std::string& serial = crates[static_cast<size_t>((c + k) % kCrates)].serial;
                if (!FloorCommand(port, serial, static_cast<uint8_t>(1 + k % 5))) ++failed;
                ++mine;
            }
            cycles += mine;
            failures += failed;
        });
    }
    const double cpu_before = server_cpu();
    start.arrive_and_wait();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(kPhase);
    stop = true;
    for (std::thread& t : threads) t.join();
    Phase phase;
    phase.seconds = Seconds(Clock::now() - begin);
    phase.server_cpu_s = server_cpu() - cpu_before;
    phase.cycles = cycles.load();
    phase.failures = failures.load();
    return phase;
}

void Throughput(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // The server gets the last CPU this process may use, the clients all the others.
    std::vector<int> client_cpus = AllowedCpus();
    if (client_cpus.size() < 2) {
        state.SkipWithError("needs two CPUs: one for the server, the rest for its clients");
        return;
    }
    const std::vector<int> server_cpu{client_cpus.back()};
    client_cpus.pop_back();

    // Servers of its own, so that pinning them touches no other benchmark's.
    qbx::test::ServerProcess server(ServerWith(NumberedCrates(kCrates)));
    ResponderProcess responder(kCrates);
    if (!PinProcess(server.Pid(), server_cpu) || !PinProcess(responder.Pid(), server_cpu)) {
        state.SkipWithError("could not pin the servers to one CPU");
        return;
    }

    Phase ours_total, floor_total;
    size_t turn = 0;
    for (auto _ : state) {
        Phase ours, floor;
        TimeInTurn<2>(turn++, {[&] {
                                   ours = RunPhase(server.Port(), clients, client_cpus,
                                                   [&] { return ProcessCpuSeconds(server.Pid()); });
                               },
                               [&] {
                                   floor = RunPhase(responder.Port(), clients, client_cpus,
                                                    [&] { return ProcessCpuSeconds(responder.Pid()); });
                               }});
        if (ours.failures != 0 || floor.failures != 0 || ours.cycles == 0 || floor.cycles == 0) {
            state.SkipWithError("a command cycle failed");
            break;
        }
        state.SetIterationTime(ours.seconds);
        for (auto [into, from] : {std::pair{&ours_total, &ours}, std::pair{&floor_total, &floor}}) {
            into->seconds += from->seconds;
            into->cycles += from->cycles;
            into->server_cpu_s += from->server_cpu_s;
        }
    }
    const double ours_rate = static_cast<double>(ours_total.cycles) / ours_total.seconds;
    const double floor_rate = static_cast<double>(floor_total.cycles) / floor_total.seconds;
    state.counters["ours_per_s"] = ours_rate;
    state.counters["floor_per_s"] = floor_rate;
    state.counters["ratio"] = floor_rate > 0 ? ours_rate / floor_rate : 0;
    state.counters["ours_cpu_us"] = 1e6 * ours_total.server_cpu_s / static_cast<double>(ours_total.cycles);
    state.counters["floor_cpu_us"] = 1e6 * floor_total.server_cpu_s / static_cast<double>(floor_total.cycles);
    // Of the phase's wall time, how much the one server CPU was busy: near 1 means the server is the
    // bottleneck, well under 1 that the clients or the loopback are.
    state.counters["ours_busy"] = ours_total.server_cpu_s / ours_total.seconds;
    state.counters["floor_busy"] = floor_total.server_cpu_s / floor_total.seconds;
}

[[maybe_unused]] const bool registered = [] {
    WithRange(benchmark::RegisterBenchmark("Throughput", Throughput)
                  ->Arg(1)
                  ->Arg(8)
                  ->Arg(64)
                  ->Arg(256)
                  ->UseManualTime()
                  ->Unit(benchmark::kMillisecond)
                  ->Iterations(1)
                  ->Repetitions(5)
                  ->ReportAggregatesOnly(true));
    for (int n : {1, 8, 64, 256}) {
        const bool goal = n == 64;
        AddSummaryRow({"Throughput/" + std::to_string(n),
                       "server throughput, " + std::to_string(n) + (n == 1 ? " client" : " clients") +
                           ", one core (cycles/s; server CPU per cycle)",
                       [](const Stats& s) {
                           return Show("ours_per_s", 0)(s) + " /s; " + Show("ours_cpu_us", 1, "µs")(s) +
                                  ", busy " + Show("ours_busy", 2)(s);
                       },
                       [](const Stats& s) {
                           return Show("floor_per_s", 0)(s) + " /s; " + Show("floor_cpu_us", 1, "µs")(s) +
                                  ", busy " + Show("floor_busy", 2)(s);
                       },
                       Spread("ratio"), goal ? "≥ 1.0" : "", goal ? AtLeast("ratio", 1.0) : nullptr});
    }
    return true;
}();

}  // namespace
}  // namespace qbx::bench
