// Warnings of one kind that may come by the thousand (a crowd of connections being turned away), at
// most one line a period: the first event of a quiet spell is written at once, those that follow
// within the period are counted, and at its end one line says how many there were and what the last
// was. So an operator sees an attack begin at once, and its size every period, and the output never
// becomes the attack's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qbx::server {

class ThrottledWarning {
  public:
    explicit ThrottledWarning(std::chrono::milliseconds period = std::chrono::seconds(1)) : period_(period) {}

    [[nodiscard]] std::chrono::milliseconds Period() const { return period_; }

    // An event: the line to write for it now, and then a period starts (the caller times it), or
    // nullopt when a period runs and the event is folded into its summary.
    [[nodiscard]] std::optional<std::string> Note(const std::string& event);

    // The period is over: the summary of the events folded in, and the next period starts; or nullopt
    // when there were none, and the next event is written at once again.
    [[nodiscard]] std::optional<std::string> PeriodOver();

  private:
    std::chrono::milliseconds period_;
    bool period_running_ = false;
    uint64_t folded_ = 0;
    std::string last_event_;
};

}  // namespace qbx::server
