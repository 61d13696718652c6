// The loop alone: deadlines of several durations fire in order of when they fall due, a re-armed one
// moves, a disarmed one never fires; descriptors and signals come as events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "event_loop.h"

namespace qbx::server {
namespace {

using namespace std::chrono_literals;

// Runs rounds until `done` or a bound on rounds. A round fires what is due and then waits, forever
// when nothing is armed, so a timer of its own bounds each wait.
template <typename Done>
void RunUntil(EventLoop& loop, Done done) {
    EventLoop::Timer bound(loop, [] {});
    for (int round = 0; round < 1000 && !done(); ++round) {
        bound.Arm(10ms);
        loop.RunOnce();
    }
}

TEST(EventLoop, TimersFireInTheOrderTheyFallDue) {
    EventLoop loop({}, [](int) {});
    std::vector<std::string> fired;
    EventLoop::Timer late(loop, [&] { fired.push_back("late"); });
    EventLoop::Timer early(loop, [&] { fired.push_back("early"); });
    EventLoop::Timer moved(loop, [&] { fired.push_back("moved"); });
    EventLoop::Timer never(loop, [&] { fired.push_back("never"); });
    late.Arm(60ms);
    moved.Arm(5ms);
    early.Arm(20ms);
    never.Arm(10ms);
    moved.Arm(40ms);  // armed again: the earlier deadline is gone
    never.Disarm();
    EXPECT_FALSE(never.Armed());
    RunUntil(loop, [&] { return fired.size() == 3; });
    EXPECT_THAT(fired, ::testing::ElementsAre("early", "moved", "late"));
    EXPECT_FALSE(late.Armed());
}

TEST(EventLoop, ATimerMayArmItselfAgainWhenItFires) {
    EventLoop loop({}, [](int) {});
    int fired = 0;
    EventLoop::Timer timer(loop, [&] {
        if (++fired < 3) timer.Arm(1ms);
    });
    timer.Arm(1ms);
    RunUntil(loop, [&] { return fired == 3; });
    EXPECT_EQ(fired, 3);
}

struct Recorder final : EventLoop::Handler {
    std::vector<uint32_t> seen;
    void OnReady(uint32_t ready) override { seen.push_back(ready); }
};

TEST(EventLoop, TellsInputOutputAndHangUps) {
    EventLoop loop({}, [](int) {});
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    Recorder recorder;
    ASSERT_TRUE(loop.Add(pair[0], recorder));
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    RunUntil(loop, [&] { return !recorder.seen.empty(); });
    EXPECT_THAT(recorder.seen, ::testing::ElementsAre(EventLoop::kInput));

    recorder.seen.clear();
    loop.WatchOutput(pair[0], recorder, true);
    RunUntil(loop, [&] { return !recorder.seen.empty(); });
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_NE(recorder.seen.back() & EventLoop::kOutput, 0u);

    // The end of the peer's input is told apart from the connection being gone: the peer of a
    // half-close still reads.
    loop.WatchOutput(pair[0], recorder, false);
    recorder.seen.clear();
    ::shutdown(pair[1], SHUT_WR);
    RunUntil(loop, [&] { return !recorder.seen.empty(); });
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_EQ(recorder.seen.back(), EventLoop::kInput | EventLoop::kInputEnd);

    recorder.seen.clear();
    ::close(pair[1]);
    RunUntil(loop, [&] { return !recorder.seen.empty(); });
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_NE(recorder.seen.back() & EventLoop::kHangUp, 0u);
    ::close(pair[0]);
}

TEST(EventLoop, SignalsComeAsEvents) {
    std::vector<int> signals;
    EventLoop loop({SIGUSR1}, [&](int signal) { signals.push_back(signal); });
    ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);  // blocked by the loop, so it waits for it
    RunUntil(loop, [&] { return !signals.empty(); });
    EXPECT_THAT(signals, ::testing::ElementsAre(SIGUSR1));
}

}  // namespace
}  // namespace qbx::server
