// The one reaper of the test and benchmark launchers: every wait ends by its deadline, whether or not
// the kernel gives a pidfd to wait on, and a child's two pipes are read together.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using qbx::test::Clock;
using qbx::test::ReadUntilClosed;
using qbx::test::ReapBy;

qbx::test::SpawnedChild Shell(const std::string& script, bool pipe_out = true, bool pipe_err = true) {
    return qbx::test::Spawn({.argv = {"/bin/sh", "-c", script}, .pipe_out = pipe_out, .pipe_err = pipe_err});
}

// While it lives, this process can open no descriptor, so pidfd_open fails as it does on a kernel
// without it: the reaper has to find the end by looking.
class NoNewDescriptors {
  public:
    NoNewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoNewDescriptors(const NoNewDescriptors&) = delete;
    NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

  private:
    rlimit saved_{};
};

// The parameter: whether the reaper may open a pidfd.
class Reaping : public testing::TestWithParam<bool> {
  protected:
    template <typename Wait>
    qbx::test::ChildEnd Reap(Wait wait) {
        if (GetParam()) return wait();
        NoNewDescriptors without_pidfd;
        return wait();
    }
};

INSTANTIATE_TEST_SUITE_P(Waits, Reaping, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& waiting) {
                             return waiting.param ? std::string("OnAPidfd") : std::string("WithoutAPidfd");
                         });

TEST_P(Reaping, GivesTheStatusOfAnExitAndOfASignal) {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        const auto child = Shell(c.script, false, false);
        const auto end = Reap([&] { return ReapBy(child.pid, Clock::now() + 10s); });
        EXPECT_TRUE(end.in_time) << c.script;
        EXPECT_EQ(end.status, c.status) << c.script;
    }
}

// The stop by pid of a child that ignores SIGTERM: it is killed when the grace runs out, and reaped,
// rather than waited for until it ends by itself 30 s later.
TEST_P(Reaping, KillsAChildThatIgnoresSigtermWhenTheGraceRunsOut) {
    // It closes its stdout once the trap is set, so SIGTERM cannot come before it.
    const auto child = Shell("trap '' TERM; echo ready; exec sleep 30 >&-", true, false);
    const auto ready = ReadUntilClosed(child.out, -1, Clock::now() + 10s);
    ASSERT_EQ(ready.out, "ready\n");

    const auto end = Reap([&] { return qbx::test::TerminateAndReap(child.pid, 200ms); });
    EXPECT_FALSE(end.in_time);
    EXPECT_EQ(end.status, 128 + SIGKILL);
}

TEST(ReadUntilClosed, ReadsBothPipesToTheEndWhicheverFillsFirst) {
    struct Case {
        const char* script;
        size_t out_size;
        size_t err_size;
    };
    // Far more than a pipe holds (64 KiB), on the pipe written first.
    const Case cases[] = {
        {"head -c 1000000 /dev/zero >&2; echo done", 5, 1000000},
        {"head -c 1000000 /dev/zero; echo done >&2", 1000000, 5},
    };
    for (const Case& c : cases) {
        const auto child = Shell(c.script);
        const auto deadline = Clock::now() + 20s;
        const auto output = ReadUntilClosed(child.out, child.err, deadline);
        const auto end = ReapBy(child.pid, deadline);
        EXPECT_TRUE(output.complete) << c.script;
        EXPECT_EQ(output.out.size(), c.out_size) << c.script;
        EXPECT_EQ(output.err.size(), c.err_size) << c.script;
        EXPECT_TRUE(end.in_time) << c.script;
        EXPECT_EQ(end.status, 0) << c.script;
    }
}

// A child that keeps its pipes open: the read stops at the deadline with what came, and the child is
// killed there.
TEST(ReadUntilClosed, StopsAtTheDeadlineWithWhatCame) {
    const auto child = Shell("echo partial; exec sleep 30");
    const auto deadline = Clock::now() + 1s;
    const auto output = ReadUntilClosed(child.out, child.err, deadline);
    const auto end = ReapBy(child.pid, deadline);
    EXPECT_FALSE(output.complete);
    EXPECT_EQ(output.out, "partial\n");
    EXPECT_FALSE(end.in_time);
    EXPECT_EQ(end.status, 128 + SIGKILL);
}

}  // namespace
