// The figures a benchmark run ends with: one Markdown table of ours against its floor (or its bound),
// each the median of the repetitions, with the ratio's lowest and highest repetition beside it, so a
// reader sees how far one run can be trusted. The same table is what scripts/bench.sh writes into
// README.md.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qbx::bench {

using Counters = std::map<std::string, double>;

// One benchmark's counters over its repetitions.
struct Stats {
    Counters median;
    Counters min;
    Counters max;
    long repetitions = 0;
};

struct SummaryRow {
    std::string benchmark;  // the registered name, e.g. "Refresh/16"
    std::string label;      // what the row measures, for a reader
    std::function<std::string(const Stats&)> ours;
    std::function<std::string(const Stats&)> floor;  // the floor, or the bound; may be empty
    std::function<std::string(const Stats&)> ratio;  // may be empty
    std::string goal;                                // empty: a figure without a goal
    std::function<bool(const Stats&)> met;           // empty: nothing to check
};

// Rows are added at static initialisation by the benchmark files; the table keeps their order.
void AddSummaryRow(SummaryRow row);

// Ends a benchmark that cannot run for a reason that is no fault of what it measures (a part not
// built in this tree): its rows say "skipped: <why>" and count neither as met nor as missed.
void SkipBecause(benchmark::State& state, const std::string& why);

// Adds min and max to the aggregates a benchmark reports (mean, median, stddev, cv), which the
// summary needs; every benchmark with repetitions is registered through this.
benchmark::internal::Benchmark* WithRange(benchmark::internal::Benchmark* b);

// The console report as usual, plus the aggregates kept for the table.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the table of every row whose benchmark ran (and writes it to `path` too, unless empty);
    // returns false when a goal was missed or a benchmark failed.
    bool PrintSummary(const std::string& path) const;

  private:
    struct Result {
        Stats stats;
        std::string error;
    };
    std::map<std::string, Result> results_;
};

// Formatting helpers for rows.
std::string Fixed(double value, int decimals);
// The median of `counter`, e.g. "3416 µs".
std::function<std::string(const Stats&)> Show(const std::string& counter, int decimals,
                                              const std::string& unit = "");
// The median of `counter` with its range over the repetitions: "1.28 (1.24–1.31)".
std::function<std::string(const Stats&)> Spread(const std::string& counter, int decimals = 2);
// Goals on the median of `counter`.
std::function<bool(const Stats&)> AtMost(const std::string& counter, double goal);
std::function<bool(const Stats&)> AtLeast(const std::string& counter, double goal);

}  // namespace qbx::bench
