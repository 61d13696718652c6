#include "summary.h"

#include <cstdio>

namespace qbx::bench {
namespace {

std::vector<SummaryRow>& Rows() {
    static std::vector<SummaryRow> rows;
    return rows;
}

// "Refresh/16/min_time:0.100/repeats:10/manual_time" → "Refresh/16": the parts the row names.
bool Names(const std::string& run_name, const std::string& benchmark) {
    return run_name == benchmark || run_name.rfind(benchmark + "/", 0) == 0;
}

}  // namespace

void AddSummaryRow(SummaryRow row) {
    Rows().push_back(std::move(row));
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::function<std::string(const Counters&)> Show(const std::string& counter, int decimals,
                                                 const std::string& unit) {
    return [counter, decimals, unit](const Counters& c) {
        const auto it = c.find(counter);
        if (it == c.end()) return std::string("?");
        return Fixed(it->second, decimals) + (unit.empty() ? "" : " " + unit);
    };
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string name = run.run_name.str();
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (run.error_occurred) {
            results_[name].error = run.error_message;
            continue;
        }
        if (!median && !single) continue;
        Result& result = results_[name];
        result.counters.clear();
        for (const auto& [key, counter] : run.counters) result.counters[key] = counter.value;
        result.repetitions = static_cast<long>(run.repetitions);
    }
}

bool SummaryReporter::PrintSummary() const {
    bool all_met = true;
    std::printf("\n| figure | ours | floor / bound | ratio | goal | met | repetitions |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const SummaryRow& row : Rows()) {
        for (const auto& [name, result] : results_) {
            if (!Names(name, row.benchmark)) continue;
            if (!result.error.empty()) {
                std::printf("| %s | failed: %s | | | %s | no | |\n", row.label.c_str(), result.error.c_str(),
                            row.goal.c_str());
                all_met = false;
                break;
            }
            const bool checked = static_cast<bool>(row.met);
            const bool met = !checked || row.met(result.counters);
            all_met = all_met && met;
            std::printf("| %s | %s | %s | %s | %s | %s | %ld |\n", row.label.c_str(),
                        row.ours(result.counters).c_str(),
                        row.floor ? row.floor(result.counters).c_str() : "",
                        row.ratio ? row.ratio(result.counters).c_str() : "", row.goal.c_str(),
                        !checked ? ""
                        : met    ? "yes"
                                 : "**no**",
                        result.repetitions);
            break;
        }
    }
    std::fflush(stdout);
    return all_met;
}

}  // namespace qbx::bench
