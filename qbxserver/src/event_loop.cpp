#include "event_loop.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace qbx::server {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

EventLoop::Timer::Timer(EventLoop& loop, std::function<void()> on_time)
    : loop_(loop), on_time_(std::move(on_time)) {}

EventLoop::Timer::~Timer() {
    Disarm();
}

void EventLoop::Timer::Arm(std::chrono::milliseconds after) {
    after = std::max(after, std::chrono::milliseconds(1));
    Disarm();
    Queue& queue = loop_.queues_[after];
    when_ = Clock::now() + after;
    // Every timer of the queue was armed for the same duration, earlier: this one is the latest.
    previous_ = queue.last;
    next_ = nullptr;
    (queue.last != nullptr ? queue.last->next_ : queue.first) = this;
    queue.last = this;
    queue_ = &queue;
}

void EventLoop::Timer::Disarm() {
    if (queue_ == nullptr) return;
    (previous_ != nullptr ? previous_->next_ : queue_->first) = next_;
    (next_ != nullptr ? next_->previous_ : queue_->last) = previous_;
    previous_ = next_ = nullptr;
    queue_ = nullptr;
}

EventLoop::EventLoop(std::initializer_list<int> signals, std::function<void(int)> on_signal)
    : on_signal_(std::move(on_signal)) {
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : signals) sigaddset(&handled, signal);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    signals_ = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0) {
        const int error = errno;
        if (signals_ >= 0) ::close(signals_);
        if (epoll_ >= 0) ::close(epoll_);
        errno = error;
        ThrowErrno("cannot set up the server loop");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the one registration that is no handler
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &event) != 0) {
        const int error = errno;
        ::close(signals_);
        ::close(epoll_);
        errno = error;
        ThrowErrno("epoll_ctl");
    }
}

EventLoop::~EventLoop() {
    ::close(signals_);
    ::close(epoll_);
}

bool EventLoop::Add(int fd, Handler& handler) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = &handler;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::AddLevelTriggered(int fd, Handler& handler) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &handler;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::WatchOutput(int fd, Handler& handler, bool watch) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (watch ? EPOLLOUT : 0u);
    event.data.ptr = &handler;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::RunOnce() {
    const int timeout = FireDueTimers();
    epoll_event* const events = events_.data();
    const int n = ::epoll_wait(epoll_, events, kMaxEvents, timeout);
    if (n < 0 && errno != EINTR) ThrowErrno("epoll_wait");
    for (int i = 0; i < n; ++i) {
        auto* const handler = static_cast<Handler*>(events[i].data.ptr);
        if (handler == nullptr) {
            ReadSignals();
            continue;
        }
        const uint32_t what = events[i].events;
        uint32_t ready = 0;
        if ((what & EPOLLIN) != 0) ready |= kInput;
        if ((what & EPOLLOUT) != 0) ready |= kOutput;
        if ((what & EPOLLRDHUP) != 0) ready |= kInput | kInputEnd;
        if ((what & (EPOLLHUP | EPOLLERR)) != 0) ready |= kHangUp;
        handler->OnReady(ready);
    }
}

void EventLoop::ReadSignals() {
    signalfd_siginfo info{};
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        on_signal_(static_cast<int>(info.ssi_signo));
    }
}

int EventLoop::FireDueTimers() {
    const auto now = Clock::now();
    // A timer that fires may arm others, in any queue, this one included; none is armed for less
    // than a millisecond, so what it arms is not due in this round and no round runs forever.
    for (auto& [duration, queue] : queues_) {
        while (queue.first != nullptr && queue.first->when_ <= now) {
            Timer* const timer = queue.first;
            timer->Disarm();
            timer->on_time_();
        }
    }
    auto next = Clock::time_point::max();
    for (auto it = queues_.begin(); it != queues_.end();) {
        // The queues of the durations in steady use (the idle timeout) stay, so that their first
        // timer does not make a queue anew every time; past a few the empty ones go.
        if (it->second.first == nullptr && queues_.size() > kQueuesKept) {
            it = queues_.erase(it);
            continue;
        }
        if (it->second.first != nullptr) next = std::min(next, it->second.first->when_);
        ++it;
    }
    if (next == Clock::time_point::max()) return -1;
    // Rounded up, so the loop never wakes a moment too early and spins.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<int64_t>(wait, 0, 3'600'000));
}

}  // namespace qbx::server
