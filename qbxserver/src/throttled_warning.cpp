/*
 * Turns a burst of events into one line a period: Note lets the first through and counts the rest,
 * and PeriodOver turns the count into a summary or, at zero, ends the throttling.
 */
#include "throttled_warning.h"

namespace qbx::server {

std::optional<std::string> ThrottledWarning::Note(const std::string& event) {
    if (!period_running_) {
        period_running_ = true;
        return event;
    }
    ++folded_;
    last_event_ = event;
    return std::nullopt;
}

std::optional<std::string> ThrottledWarning::PeriodOver() {
    if (folded_ == 0) {
        period_running_ = false;
        return std::nullopt;
    }
    // Copied before the reset, as the text below needs it; period_running_ stays true.
    const uint64_t folded = folded_;
    folded_ = 0;
    // The summary opens the next period.
    const std::string period = period_.count() == 1000 ? std::string("second")
                               : period_.count() % 1000 == 0
                                   ? std::to_string(period_.count() / 1000) + " seconds"
                                   : std::to_string(period_.count()) + " ms";
    return std::to_string(folded) + " more in the last " + period + "; the last: " + last_event_;
}

}  // namespace qbx::server
