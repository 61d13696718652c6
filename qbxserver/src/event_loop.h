// One thread's event loop: descriptors that become ready, deadlines that pass, signals that arrive.
// It knows nothing of what the descriptors carry or why a deadline was set; whoever registers a
// descriptor or arms a timer says what is to happen.
//
// Deadlines cost nothing per re-arm: timers are kept in one list per duration, linked through
// themselves, and a timer armed for the same duration as every other in its list only ever joins its
// end, so each list stays in order and the loop sleeps until the earliest of their heads.
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>

namespace qbx::server {

class EventLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // What a descriptor is ready for. kInputEnd: the peer has sent its last byte (it shut down its
    // writing side, or closed), which comes with kInput and is told apart because the end sits behind
    // whatever input is still unread. kHangUp: the connection is gone (reset, or broken) and nothing
    // more can be sent on it.
    enum Ready : uint32_t { kInput = 1, kOutput = 2, kHangUp = 4, kInputEnd = 8 };

    class Handler {
      public:
        virtual void OnReady(uint32_t ready) = 0;

      protected:
        ~Handler() = default;
    };

    // A deadline: armed for a duration from now (a millisecond at least), it calls its function once
    // when that passes, unless it is disarmed or armed again first. Disarmed when destroyed.
    class Timer {
      public:
        Timer(EventLoop& loop, std::function<void()> on_time);
        ~Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

        void Arm(std::chrono::milliseconds after);
        void Disarm();
        [[nodiscard]] bool Armed() const { return queue_ != nullptr; }

      private:
        friend class EventLoop;
        // The timers of one duration, earliest first, linked through the timers themselves, so
        // arming and disarming never allocate.
        struct Queue {
            Timer* first = nullptr;
            Timer* last = nullptr;
        };

        EventLoop& loop_;
        std::function<void()> on_time_;
        Clock::time_point when_{};
        Queue* queue_ = nullptr;  // the queue the timer waits in, or null when disarmed
        Timer* previous_ = nullptr;
        Timer* next_ = nullptr;
    };

    // Throws std::system_error when the kernel gives no epoll instance or signal descriptor.
    explicit EventLoop(std::initializer_list<int> signals, std::function<void(int signal)> on_signal);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Registers a descriptor for input (edge-triggered: read until a read comes up short) and
    // hang-ups. Closing the descriptor unregisters it; a handler whose descriptor is closed while
    // the events of a round are handled must live until RunOnce returns, since a later event of
    // the same round may still name it. False, with errno set, when the kernel refuses.
    [[nodiscard]] bool Add(int fd, Handler& handler);
    // The same for a descriptor that stays ready until it is dealt with (a listening socket): a
    // round that leaves part of its input is told again next round.
    [[nodiscard]] bool AddLevelTriggered(int fd, Handler& handler);
    // Whether the handler is also told when the descriptor takes output again.
    void WatchOutput(int fd, Handler& handler, bool watch);

    // Fires the timers that are due, waits for events until the next timer is due (or forever when
    // none is armed) and hands out what came. The signals given at construction are blocked in the
    // calling thread and come as events too, so no handler runs at a bad time.
    void RunOnce();

  private:
    // How long the next wait may be in ms, after the timers that are due have fired (-1: no timer).
    int FireDueTimers();
    void ReadSignals();

    static constexpr int kMaxEvents = 256;
    static constexpr size_t kQueuesKept = 8;

    int epoll_ = -1;
    int signals_ = -1;
    // Room for the events of one round, left uninitialised: the kernel writes what it returns.
    std::array<epoll_event, kMaxEvents> events_;
    std::function<void(int)> on_signal_;
    // One queue per duration that a timer was armed with; beyond a few, empty ones are dropped when
    // the loop next looks at them, so there are only as many as the durations in use.
    std::map<std::chrono::milliseconds, Timer::Queue> queues_;
};

}  // namespace qbx::server
