// The real qbx-crate-server as a child process on a free loopback port, with its journal counted as
// it comes: a reader thread drains its stdout, so the server never blocks on a full pipe however many
// commands a benchmark sends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbx::bench {

struct CrateEntry {
    std::string serial;
    int type = 31;
    int reply_delay_ms = 0;  // 0: none
};

// Serials "BENCH-00" .. for n crates of the given type.
std::vector<CrateEntry> NumberedCrates(int n, int type = 31);

// What one journal line says: crate, command and mode as the server prints them, and the result.
struct JournalKey {
    std::string crate;
    std::string command;
    std::string mode;
    std::string result;
    auto operator<=>(const JournalKey&) const = default;
};

class CrateServer {
  public:
    // Writes the crates file, starts the server (--listen 127.0.0.1:0) and waits at most 10 s for its
    // ready line; throws std::runtime_error when it does not come.
    explicit CrateServer(const std::vector<CrateEntry>& crates);
    ~CrateServer();  // SIGTERM by pid, SIGKILL after 5 s, then the crates file is removed

    CrateServer(const CrateServer&) = delete;
    CrateServer& operator=(const CrateServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    pid_t Pid() const { return pid_; }

    size_t JournalLines();
    // Waits until at least n journal lines have come; false when the deadline passes first.
    bool WaitForJournal(size_t n, std::chrono::milliseconds deadline);
    std::map<JournalKey, size_t> JournalCounts();
    // Lines that looked like journal lines but could not be read as one.
    size_t UnreadableJournalLines();

  private:
    void Shutdown();
    void ReadLoop(int fd);
    void Line(const std::string& line);

    std::string crates_path_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    size_t journal_lines_ = 0;
    size_t unreadable_ = 0;
    std::map<JournalKey, size_t> counts_;
    std::thread reader_;
};

}  // namespace qbx::bench
