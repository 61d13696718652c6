/*
 * Joins two collections into the closing table: rows registered during static initialisation, and
 * results that the reporter files under each benchmark's run name. A row holds functions rather
 * than finished text, because its figures exist only after the runs; PrintSummary() applies them
 * to the first matching result. It therefore has to be called after the benchmarks have been
 * reported.
 */
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace qbx::bench {
namespace {

// A function-local static is built on first use, so initialisers in other source files can add
// rows whatever order they run in.
std::vector<SummaryRow>& Rows() {
    static std::vector<SummaryRow> rows;
    return rows;
}

// "Refresh/16/min_time:0.100/repeats:10/manual_time" → "Refresh/16": the parts the row names.
bool Names(const std::string& run_name, const std::string& benchmark) {
    // The slash keeps "Throughput/1" from claiming the results of "Throughput/16".
    return run_name == benchmark || run_name.rfind(benchmark + "/", 0) == 0;
}

// What SkipBecause puts before its reason, so that the table can tell a skip from a failure.
constexpr std::string_view kSkipped = "skipped: ";

double Of(const Counters& c, const std::string& counter) {
    const auto it = c.find(counter);
    return it == c.end() ? -1 : it->second;
}

}  // namespace

void SkipBecause(benchmark::State& state, const std::string& why) {
    // SkipWithError does not leave the benchmark function; the caller must still return.
    state.SkipWithError((std::string(kSkipped) + why).c_str());
}

void AddSummaryRow(SummaryRow row) {
    Rows().push_back(std::move(row));
}

benchmark::internal::Benchmark* WithRange(benchmark::internal::Benchmark* b) {
    // ReportRuns() picks these aggregates out by the names "min" and "max", so the strings must
    // agree.
    return b
        ->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::function<std::string(const Stats&)> Show(const std::string& counter, int decimals,
                                              const std::string& unit) {
    return [counter, decimals, unit](const Stats& s) {
        if (!s.median.contains(counter)) return std::string("?");
        return Fixed(Of(s.median, counter), decimals) + (unit.empty() ? "" : " " + unit);
    };
}

std::function<std::string(const Stats&)> Spread(const std::string& counter, int decimals) {
    return [counter, decimals](const Stats& s) {
        if (!s.median.contains(counter)) return std::string("?");
        std::string text = Fixed(Of(s.median, counter), decimals);
        // A single run fills only the median, which then stands without a range: "1.28".
        if (s.min.contains(counter) && s.max.contains(counter)) {
            text +=
                " (" + Fixed(Of(s.min, counter), decimals) + "–" + Fixed(Of(s.max, counter), decimals) + ")";
        }
        return text;
    };
}

std::function<bool(const Stats&)> AtMost(const std::string& counter, double goal) {
    return [counter, goal](const Stats& s) {
        return s.median.contains(counter) && Of(s.median, counter) <= goal;
    };
}

std::function<bool(const Stats&)> AtLeast(const std::string& counter, double goal) {
    return [counter, goal](const Stats& s) {
        // Compares the unrounded median: 0.996 misses a goal of 1.0 although Spread() prints it as
        // 1.00. A missing counter misses too.
        return s.median.contains(counter) && Of(s.median, counter) >= goal;
    };
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // The run name carries no aggregate suffix, so median, min and max of one benchmark meet
        // in the same entry.
        const std::string name = run.run_name.str();
        if (run.error_occurred) {
            // One failed repetition marks the whole benchmark, as PrintSummary() looks at the
            // error before the figures.
            results_[name].error = run.error_message;
            continue;
        }
        Counters* into = nullptr;
        Stats& stats = results_[name].stats;
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") into = &stats.median;
            if (run.aggregate_name == "min") into = &stats.min;
            if (run.aggregate_name == "max") into = &stats.max;
        } else if (run.repetitions <= 1) {
            into = &stats.median;  // a single run is its own median
        }
        // Other aggregates, such as the mean, and the single repetitions of a repeated benchmark
        // are passed over.
        if (into == nullptr) continue;
        into->clear();
        for (const auto& [key, counter] : run.counters) (*into)[key] = counter.value;
        stats.repetitions = static_cast<long>(run.repetitions);
    }
}

bool SummaryReporter::PrintSummary(const std::string& path) const {
    bool all_met = true;
    std::ostringstream table;
    table << "| figure | ours | floor / bound | ratio: median (min–max) | goal | met | repetitions |\n"
          << "|---|---|---|---|---|---|---|\n";
    // Rows lead, so the table keeps their order although results_ is sorted by name; a row with no
    // result prints nothing and leaves the verdict alone.
    for (const SummaryRow& row : Rows()) {
        for (const auto& [name, result] : results_) {
            if (!Names(name, row.benchmark)) continue;
            // Tested before the general error case, because a skip arrives as an error too but
            // must not clear all_met.
            if (result.error.starts_with(kSkipped)) {
                table << "| " << row.label << " | " << result.error << " | | | " << row.goal << " | | |\n";
                break;
            }
            if (!result.error.empty()) {
                table << "| " << row.label << " | failed: " << result.error << " | | | " << row.goal
                      << " | no | |\n";
                all_met = false;
                break;
            }
            const Stats& s = result.stats;
            const bool checked = static_cast<bool>(row.met);
            // A row without a check counts as met, so it cannot fail the run; its cell stays
            // empty.
            const bool met = !checked || row.met(s);
            all_met = all_met && met;
            table << "| " << row.label << " | " << row.ours(s) << " | " << (row.floor ? row.floor(s) : "")
                  << " | " << (row.ratio ? row.ratio(s) : "") << " | " << row.goal << " | "
                  << (!checked ? ""
                      : met    ? "yes"
                               : "**no**")
                  << " | " << s.repetitions << " |\n";
            break;
        }
    }
    std::printf("\n%s", table.str().c_str());
    std::fflush(stdout);
    if (!path.empty()) std::ofstream(path) << table.str();
    return all_met;
}

}  // namespace qbx::bench
