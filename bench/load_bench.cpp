// The real server under load: 64 clients at once, each 1000 cycles of open / one mark command / close
// through libqbxapi, spread over 16 crates and the three commands with every mode. Every call must
// succeed and the server's journal must name exactly the commands that were sent, no more, no fewer;
// the figures are the latency of one cycle (p50, p99, max) and the cycles per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "crates.h"
#include "mark_vocabulary.h"
#include "qbxapiwrappers.h"
#include "server_contract.h"
#include "shared.h"
#include "summary.h"

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 64;
constexpr int kCycles = 1000;
// Crates are picked modulo this number in two places, CycleOf and the client loop, and both index
// the list that Load builds with it.
constexpr int kCrates = 16;

// One planned cycle: the call a client makes together with the journal entry that call must leave,
// so that traffic and expectation come from the same place.
struct Sent {
    JournalKey key;
    int32_t (*call)(TQbxHandle*, uint8_t);
    uint8_t mode;
};

// Drops the mode so that the stop command, which takes none, fits the signature of Sent::call.
int32_t Stop(TQbxHandle* handle, uint8_t) {
    return QBX_StopSecondMark(handle);
}

// Cycle k of client c: which crate, which command, which mode, and the journal line it must give.
// The journal's word for a command.
std::string Word(qbx::MarkCommand command) {
    return std::string(qbx::InfoOf(command).journal_name);
}

// Depends on its arguments alone, and must stay so: the client threads call it to send, and Load
// calls it again afterwards to count what the journal should hold. Client 5, cycle 20 gives crate
// index 25 % 16 = 9, mode 1 + 6 % 5 = 2 and, as 20 % 3 = 2, a start mark.
Sent CycleOf(int client, int cycle, const std::vector<CrateEntry>& crates) {
    const std::string& crate = crates[static_cast<size_t>((client + cycle) % kCrates)].serial;
    // The mode moves on once every three cycles, so each command meets modes 1 to 5 within 15
    // cycles: cycles 0 to 2 use mode 1, cycles 12 to 14 mode 5, and cycle 15 is back at 1.
    const auto mode = static_cast<uint8_t>(1 + (cycle / 3) % 5);
    switch (cycle % 3) {
        case 0:
            return {{crate, Word(qbx::MarkCommand::StartSecondMarks), std::to_string(mode), "0"},
                    QBX_StartSecondMark,
                    mode};
        case 1:
            // The key carries the journal's no-mode word instead of the computed mode; the 0 below
            // only fills the argument that Stop ignores.
            return {{crate, Word(qbx::MarkCommand::StopSecondMarks), std::string(proto::kJournalNoMode), "0"},
                    Stop,
                    0};
        default:
            return {{crate, Word(qbx::MarkCommand::MakeStartMark), std::to_string(mode), "0"},
                    QBX_MakeStartMark,
                    mode};
    }
}

void Load(benchmark::State& state) {
    const std::vector<CrateEntry> crates = NumberedCrates(kCrates);
    for (auto _ : state) {
        JournalTally tally;  // outlives the server, whose reader thread feeds it
        qbx::test::ServerProcess server(
            ServerWith(crates, [&tally](qbx::test::Stream stream, std::string_view line) {
                tally.Line(stream, line);
            }));  // a fresh journal for each run
        UseServer(server.Address());

        // Sized before the threads start, so the references they take stay valid. Each thread
        // writes only its own element, which needs no lock, and the main thread reads them after
        // the joins.
        std::vector<std::vector<double>> latencies(kClients);
        std::atomic<long> failures{0};
        // The extra party is the main thread: no client begins its cycles until all are ready and
        // the main thread is about to start its clock.
        std::barrier start(kClients + 1);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            // The client number is copied because the loop goes on changing it; the rest is
            // captured by reference and outlives the threads, which are joined below.
            clients.emplace_back([&, c] {
                std::vector<double>& mine = latencies[static_cast<size_t>(c)];
                mine.reserve(kCycles);
                std::vector<std::u16string> serials;
                for (const CrateEntry& crate : crates)
                    serials.emplace_back(crate.serial.begin(), crate.serial.end());
                start.arrive_and_wait();
                for (int k = 0; k < kCycles; ++k) {
                    const Sent sent = CycleOf(c, k, crates);
                    const auto begin = Clock::now();
                    TQbxHandle handle;
                    QBX_Init(&handle);
                    handle.zero_word = 0;
                    // Must pick the same crate as CycleOf, or the journal would name another
                    // serial than the key expects.
                    QBX_SetCrateSerial(handle, serials[static_cast<size_t>((c + k) % kCrates)]);
                    int32_t result = QBX_Open(&handle);
                    if (result == QBX_OK) result = sent.call(&handle, sent.mode);
                    QBX_Close(&handle);
                    // Failed cycles are timed too, so the number of latencies stays at 64000 and
                    // only the failure count tells them apart.
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
                    if (result != QBX_OK) ++failures;
                }
            });
        }
        start.arrive_and_wait();
        const auto begin = Clock::now();
        for (std::thread& t : clients) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(seconds);

        constexpr size_t kSent = static_cast<size_t>(kClients) * kCycles;
        // Counts rather than a set, because keys repeat: at cycle 0, clients 0, 16, 32 and 48 all
        // send the same command to crate 0.
        std::map<JournalKey, size_t> expected;
        for (int c = 0; c < kClients; ++c) {
            for (int k = 0; k < kCycles; ++k) ++expected[CycleOf(c, k, crates).key];
        }
        // Every reply was read, so every line is written; the wait only covers the pipe.
        server.WaitForJournal(kSent, std::chrono::seconds(30));
        const bool journal_exact =
            tally.Counts() == expected && tally.Unreadable() == 0 && server.JournalCount() == kSent;

        std::vector<double> all;
        for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
        std::sort(all.begin(), all.end());
        // Takes the sample at rank q of the sorted list: 0.50 of 64000 is index 32000. The cap
        // keeps q = 1 from reading past the end.
        const auto at = [&](double q) {
            return all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))];
        };
        state.counters["cycles"] = static_cast<double>(all.size());
        state.counters["failures"] = static_cast<double>(failures.load());
        state.counters["journal_lines"] = static_cast<double>(server.JournalCount());
        state.counters["journal_exact"] = journal_exact ? 1 : 0;
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = all.back();
        state.counters["cycles_per_s"] = static_cast<double>(all.size()) / seconds;
        if (failures.load() != 0 || !journal_exact) {
            state.SkipWithError("a call failed, or the journal does not match what was sent");
            break;
        }
    }
}

// One iteration is already a full run of 64000 cycles on its own server, so the repeats come from
// repetitions, whose median the summary rows read.
BENCHMARK(Load)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Initialised before main runs, so the rows are in place when the summary is printed.
[[maybe_unused]] const bool registered = [] {
    const auto clean = [](const Stats& s) {
        const Counters& c = s.median;
        return c.at("failures") == 0 && c.at("journal_exact") == 1 &&
               c.at("cycles") == static_cast<double>(kClients) * kCycles;
    };
    AddSummaryRow({"Load", "server load, 64 clients × 1000 cycles",
                   [](const Stats& s) {
                       const Counters& c = s.median;
                       return Fixed(c.at("failures"), 0) + " of " + Fixed(c.at("cycles"), 0) +
                              " cycles failed, journal " + (c.at("journal_exact") == 1 ? "exact" : "differs");
                   },
                   nullptr, nullptr, "every call succeeds, journal exact", clean});
    AddSummaryRow({"Load", "64 clients: cycle latency p50 / p99",
                   [](const Stats& s) {
                       const Counters& c = s.median;
                       return Fixed(c.at("p50_us"), 0) + " / " + Fixed(c.at("p99_us"), 0) + " µs";
                   },
                   nullptr, nullptr, "", nullptr});
    AddSummaryRow({"Load", "64 clients: throughput", Show("cycles_per_s", 0, "cycles/s"), nullptr, nullptr,
                   "", nullptr});
    return true;
}();

}  // namespace
}  // namespace qbx::bench
