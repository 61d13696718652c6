// Name lookup within the connect deadline: a resolver that never answers must not hold QBX_Open past
// it, and its late answer must not matter.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "resolver.h"

namespace qbx::lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Resolve, ADottedAddressIsNeverLookedUp) {
    std::atomic<int> asked{0};
    const auto look_up = [&asked](const std::string&) -> std::optional<uint32_t> {
        ++asked;
        return std::nullopt;
    };
    const Resolved resolved = ResolveWithin("10.1.2.3", Clock::now() + 1s, look_up);
    EXPECT_EQ(resolved.result, Lookup::Found);
    EXPECT_EQ(resolved.address, 0x0A010203u);
    EXPECT_EQ(asked, 0);
}

TEST(Resolve, TakesTheResolversAnswer) {
    const auto knows = [](const std::string& host) -> std::optional<uint32_t> {
        if (host == "crates.lab") return 0x7F000002u;
        return std::nullopt;
    };
    const Resolved found = ResolveWithin("crates.lab", Clock::now() + 5s, knows);
    EXPECT_EQ(found.result, Lookup::Found);
    EXPECT_EQ(found.address, 0x7F000002u);
    EXPECT_EQ(ResolveWithin("other.lab", Clock::now() + 5s, knows).result, Lookup::NotFound);
}

// A resolver that answers only when the test lets it, long after the deadline.
TEST(Resolve, AResolverThatDoesNotAnswerEndsAtTheDeadline) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;
    const auto hangs = [released, &finished](const std::string&) -> std::optional<uint32_t> {
        released.wait();
        finished.set_value();
        return 0x7F000001u;
    };

    const auto start = Clock::now();
    const Resolved resolved = ResolveWithin("silent.lab", start + 100ms, hangs);
    const auto took = Clock::now() - start;
    EXPECT_EQ(resolved.result, Lookup::TimedOut);
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s) << "held past its deadline";

    // The abandoned lookup may finish afterwards without harm.
    auto done = finished.get_future();
    release.set_value();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

// Every open of a refresh asks for the same name: while its lookup runs, they all wait for that one,
// so a name server that does not answer holds one thread, not one per open.
TEST(Resolve, CallersOfANameBeingLookedUpShareThatLookup) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    std::promise<void> finished;
    const auto hangs = [released, &asked, &finished](const std::string&) -> std::optional<uint32_t> {
        ++asked;
        released.wait();
        finished.set_value();
        return 0x7F000001u;
    };

    for (int open = 0; open < 3; ++open) {
        EXPECT_EQ(ResolveWithin("busy.lab", Clock::now() + 50ms, hangs).result, Lookup::TimedOut);
    }
    EXPECT_EQ(asked, 1);

    auto done = finished.get_future();
    release.set_value();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace qbx::lib
