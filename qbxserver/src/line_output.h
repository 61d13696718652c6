// The server's stdout and stderr. Whoever reads them (a terminal, a pipe into a test, a log collector)
// may stop reading; the serving thread must never wait for that. Lines go into a bounded buffer that
// a writer thread of its own empties; when a buffer is full a line is dropped and counted, and once
// the reader moves again the count is written to both streams: "journal: N lines dropped".
// With journal priorities (the server runs under systemd) every stderr line starts with its syslog
// priority, "<3>" for an error and "<4>" for a warning, which the journal reads and strips.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qbx::server {

class LineOutput {
  public:
    // Bytes of stdout held while the reader lags; about ten thousand journal lines.
    static constexpr size_t kDefaultOutCapacity = size_t{1} << 20;

    LineOutput(int out_fd, int err_fd, bool journal_priorities = false,
               size_t out_capacity = kDefaultOutCapacity);
    // Writes what is still held, waiting for a slow reader at most `kDrainTimeout`.
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Never block: a line that finds its buffer full is dropped (and counted, on stdout).
    void Out(std::string_view line);
    void Err(std::string_view line);
    void Warn(std::string_view line);

    // Waits until everything taken so far is written, for at most `deadline`; true when it was.
    bool Drain(std::chrono::milliseconds deadline);

    static constexpr std::chrono::milliseconds kDrainTimeout{2000};

  private:
    struct Stream {
        int fd;
        size_t capacity;
        std::string pending;  // taken, not yet handed to the writer
        std::string writing;  // the writer's, outside the lock
        uint64_t dropped = 0;
    };

    void Take(Stream& stream, std::string_view prefix, std::string_view line, bool count_drops);
    void WriterLoop();
    // Writes all of `bytes` unless the stop is forced first; false then or on a write error.
    bool WriteAll(int fd, std::string_view bytes);

    std::mutex mutex_;
    std::condition_variable wake_;     // the writer: something to write, or stop
    std::condition_variable written_;  // Drain: the writer caught up
    Stream out_;
    Stream err_;
    const bool journal_priorities_;
    bool writer_idle_ = false;  // the writer waits for lines; a line must wake it
    bool busy_ = false;         // the writer holds lines it has not finished writing
    bool stop_ = false;
    bool force_stop_ = false;  // give up on a reader that does not move
    std::thread writer_;
};

}  // namespace qbx::server
