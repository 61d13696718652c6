// Ours and its floors, timed one after the other in every iteration, each time starting with the next
// one, so that whatever else loads the machine meanwhile falls on all of them alike and no one always
// runs first (with the caches and the scheduler's wake-ups that come with going first).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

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

}  // namespace qbx::bench
