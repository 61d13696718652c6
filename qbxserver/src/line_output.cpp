#include "line_output.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qbx::server {
namespace {

// Slices of waiting for a reader, so that a forced stop is seen in good time.
constexpr int kPollSliceMs = 100;

// How long a writer that has just written waits for more before it sleeps until woken.
constexpr std::chrono::milliseconds kLinger{1};

}  // namespace

// The journal's syslog priorities for a stderr line.
constexpr std::string_view kErrorPriority = "<3>";
constexpr std::string_view kWarningPriority = "<4>";

LineOutput::LineOutput(int out_fd, int err_fd, bool journal_priorities, size_t out_capacity)
    : out_{out_fd, out_capacity, {}, {}, 0},
      err_{err_fd, 64 * 1024, {}, {}, 0},
      journal_priorities_(journal_priorities) {
    // Reserved now, so taking a line never allocates.
    out_.pending.reserve(out_.capacity);
    out_.writing.reserve(out_.capacity);
    err_.pending.reserve(err_.capacity);
    err_.writing.reserve(err_.capacity);
    writer_ = std::thread([this] { WriterLoop(); });
}

LineOutput::~LineOutput() {
    const bool drained = Drain(kDrainTimeout);
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        force_stop_ = !drained;
    }
    wake_.notify_one();
    writer_.join();
}

void LineOutput::Out(std::string_view line) {
    Take(out_, {}, line, true);
}

void LineOutput::Err(std::string_view line) {
    Take(err_, journal_priorities_ ? kErrorPriority : std::string_view{}, line, false);
}

void LineOutput::Warn(std::string_view line) {
    Take(err_, journal_priorities_ ? kWarningPriority : std::string_view{}, line, false);
}

void LineOutput::Take(Stream& stream, std::string_view prefix, std::string_view line, bool count_drops) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stream.pending.size() + prefix.size() + line.size() + 1 > stream.capacity) {
            if (count_drops) ++stream.dropped;
            return;
        }
        stream.pending.append(prefix);
        stream.pending.append(line);
        stream.pending.push_back('\n');
        wake = writer_idle_;
        writer_idle_ = false;
    }
    // Only a writer that sleeps needs the wake-up (a system call); one that is busy finds the line
    // when it comes back for more.
    if (wake) wake_.notify_one();
}

bool LineOutput::Drain(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, deadline,
                             [this] { return !busy_ && out_.pending.empty() && err_.pending.empty(); });
}

void LineOutput::WriterLoop() {
    // Signals are the serving thread's to take (its loop waits for them); one taken here would get
    // the default action.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // The writer gets its fair share of the CPU, but a wake-up of its own (the linger's end, a line)
    // no longer takes the CPU from the serving thread on the spot: on a busy core it writes when the
    // serving thread waits for its clients or its time slice ends. Without this, on a server held to
    // one core every linger ended in a preemption of the serving thread, about a thousand a second
    // under load. Nothing is dropped for it: a second of lines fits the buffer, and the writer is
    // never kept from the CPU anywhere near that long. A refusal (none is expected: no privilege is
    // needed) leaves the ordinary policy.
    const sched_param batch{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    std::unique_lock lock(mutex_);
    for (;;) {
        busy_ = false;
        written_.notify_all();
        const auto has_work = [this] { return stop_ || !out_.pending.empty() || !err_.pending.empty(); };
        // While lines keep coming the writer comes back for them on its own a moment later, so the
        // serving thread need not wake it (a system call) for every line; an idle writer is woken by
        // the first line, which is written at once.
        if (!wake_.wait_for(lock, kLinger, has_work)) {
            writer_idle_ = true;
            wake_.wait(lock, has_work);
            writer_idle_ = false;
        }
        if (force_stop_ || (stop_ && out_.pending.empty() && err_.pending.empty())) return;
        busy_ = true;
        out_.writing.swap(out_.pending);
        err_.writing.swap(err_.pending);
        // Lines are dropped only while `pending` is full, so the ones counted here came after every
        // line now in `writing`: the notice goes right behind them.
        const uint64_t dropped = out_.dropped;
        out_.dropped = 0;
        lock.unlock();

        (void)WriteAll(err_.fd, err_.writing);
        (void)WriteAll(out_.fd, out_.writing);
        if (dropped > 0) {
            const std::string notice = "journal: " + std::to_string(dropped) + " lines dropped\n";
            (void)WriteAll(out_.fd, notice);
            if (journal_priorities_) (void)WriteAll(err_.fd, kWarningPriority);
            (void)WriteAll(err_.fd, notice);
        }
        out_.writing.clear();
        err_.writing.clear();
        lock.lock();
    }
}

bool LineOutput::WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // The descriptors are shared with whoever started the server, so they stay blocking; waiting
        // for room first keeps each write short enough to go through at once, and lets a forced stop
        // end the wait for a reader that never comes back.
        pollfd ready{fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kPollSliceMs);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) {
            std::lock_guard lock(mutex_);
            if (force_stop_) return false;
            continue;
        }
        if ((ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
        // A pipe that signals room has a page free: a write of at most PIPE_BUF bytes fits in it.
        const size_t chunk = std::min(bytes.size(), static_cast<size_t>(PIPE_BUF));
        const ssize_t n = ::write(fd, bytes.data(), chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace qbx::server
