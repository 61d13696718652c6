// The crates the benchmarks give the real server, and a tally of the journal it writes back: the
// server itself runs through qbx::test::ServerProcess, as in the tests.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server_process.h"

namespace qbx::bench {

struct CrateEntry {
    std::string serial;
    int type = 31;
    int reply_delay_ms = 0;  // 0: none
};

// Serials "BENCH-00" .. for n crates of the given type.
std::vector<CrateEntry> NumberedCrates(int n, int type = 31);

// The crates file for these crates.
std::string CratesJson(const std::vector<CrateEntry>& crates);

// The server with these crates, its output handed to `on_line` (by default dropped, so a long run
// keeps nothing).
qbx::test::ServerProcessOptions ServerWith(
    const std::vector<CrateEntry>& crates, std::function<void(qbx::test::Stream, std::string_view)> on_line =
                                               [](qbx::test::Stream, std::string_view) {});

// What one journal line says: crate, command and mode as the server prints them, and the result.
struct JournalKey {
    std::string crate;
    std::string command;
    std::string mode;
    std::string result;
    auto operator<=>(const JournalKey&) const = default;
};

// Counts journal lines by what they say, as the server's reader thread hands them over.
class JournalTally {
  public:
    void Line(qbx::test::Stream stream, std::string_view line);
    std::map<JournalKey, size_t> Counts() const;
    // Lines that looked like journal lines but could not be read as one.
    size_t Unreadable() const;

  private:
    mutable std::mutex mutex_;
    std::map<JournalKey, size_t> counts_;
    size_t unreadable_ = 0;
};

}  // namespace qbx::bench
