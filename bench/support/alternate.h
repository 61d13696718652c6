// Ours and its floors, timed one after the other in every iteration, each time starting with the next
// one, so that whatever else loads the machine meanwhile falls on all of them alike and no one always
// runs first (with the caches and the scheduler's wake-ups that come with going first).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace qbx::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs every one of `runs` once, the first of them being runs[turn % N], and returns each one's time
// in its own slot.
template <size_t N>
std::array<double, N> TimeInTurn(size_t turn, const std::array<std::function<void()>, N>& runs) {
    std::array<double, N> seconds{};
    for (size_t k = 0; k < N; ++k) {
        const size_t which = (turn + k) % N;
        const auto start = Clock::now();
        runs[which]();
        seconds[which] = Seconds(Clock::now() - start);
    }
    return seconds;
}

// A repetition's ratio of ours to a floor: the median of the ratios of the pairs timed side by side
// in one iteration. A pair shares whatever load the machine had at that moment, and the median keeps
// one pair that was preempted from deciding the repetition.
class PairRatios {
  public:
    void Add(double ours, double floor) {
        if (floor > 0) ratios_.push_back(ours / floor);
    }
    double Median() {
        if (ratios_.empty()) return 0;
        const auto middle = ratios_.begin() + static_cast<std::ptrdiff_t>(ratios_.size() / 2);
        std::nth_element(ratios_.begin(), middle, ratios_.end());
        if (ratios_.size() % 2 == 1) return *middle;
        return (*middle + *std::max_element(ratios_.begin(), middle)) / 2;
    }

  private:
    std::vector<double> ratios_;
};

}  // namespace qbx::bench
