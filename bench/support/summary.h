// The figures a benchmark run ends with: one Markdown table of ours against its floor (or its bound),
// taken from the median of the repetitions, ready to paste.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qbx::bench {

using Counters = std::map<std::string, double>;

struct SummaryRow {
    std::string benchmark;  // the registered name, e.g. "Refresh/16"
    std::string label;      // what the row measures, for a reader
    std::function<std::string(const Counters&)> ours;
    std::function<std::string(const Counters&)> floor;  // the floor, or the bound
    std::function<std::string(const Counters&)> ratio;  // may be empty
    std::string goal;
    std::function<bool(const Counters&)> met;
};

// Rows are added at static initialisation by the benchmark files; the table keeps their order.
void AddSummaryRow(SummaryRow row);

// The console report as usual, plus the medians (or, for a single repetition, the run itself) kept
// for the table.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Prints the table of every row whose benchmark ran; returns false when a goal was missed or a
    // benchmark failed.
    bool PrintSummary() const;

  private:
    struct Result {
        Counters counters;
        long repetitions = 0;
        std::string error;
    };
    std::map<std::string, Result> results_;
};

// Formatting helpers for rows.
std::string Fixed(double value, int decimals);
std::function<std::string(const Counters&)> Show(const std::string& counter, int decimals,
                                                 const std::string& unit = "");

}  // namespace qbx::bench
