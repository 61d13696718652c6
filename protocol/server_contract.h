// What qbx-crate-server promises the outside besides its frames: where it listens unless told
// otherwise, how long it keeps a silent client, and the lines it prints for programs to read (the
// tests, the benchmarks, the demo scripts). The crate library takes its default port from here, so a
// library and a server built from one tree always meet.
//
// The scripts read these words too, from the server_contract.sh that facts/export_facts.cpp writes
// (kReadyPrefix becomes QBX_READY_PREFIX); a constant added here for them is added there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbx::proto {

inline constexpr const char* kDefaultServerHost = "127.0.0.1";
inline constexpr uint16_t kDefaultServerPort = 47811;
// A client that sends nothing, or stalls inside a frame, this long loses its connection.
inline constexpr uint32_t kDefaultIdleTimeoutMs = 10000;
inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{kDefaultIdleTimeoutMs};

// stdout, once the server accepts clients: the prefix, then HOST:PORT (IPv6 hosts in brackets).
inline constexpr std::string_view kReadyPrefix = "qbx-crate-server listening on ";

// After SIGHUP: stdout "reloaded N crates"; stderr a line starting "reload failed" when the file is
// refused and the crates loaded before stay.
inline constexpr std::string_view kReloadedPrefix = "reloaded ";
inline constexpr std::string_view kReloadedSuffix = " crates";
inline constexpr std::string_view kReloadFailedPrefix = "reload failed";

// stdout, one per mark command received:
//   journal <time> crate=<serial> command=<name> mode=<code> (<meaning>) result=<status>
// A command without a mode (the stop) has "mode=- (-)".
inline constexpr std::string_view kJournalPrefix = "journal ";
inline constexpr std::string_view kJournalCrate = "crate";
inline constexpr std::string_view kJournalCommand = "command";
inline constexpr std::string_view kJournalMode = "mode";
inline constexpr std::string_view kJournalResult = "result";
inline constexpr std::string_view kJournalNoMode = "-";
// The command words are those of the mark commands (crateapi/mark_vocabulary.h).

[[nodiscard]] std::string ReadyLine(std::string_view address);
// The HOST:PORT of a ready line; nullopt for any other line.
[[nodiscard]] std::optional<std::string_view> ReadyAddress(std::string_view line);
[[nodiscard]] std::string ReloadedLine(size_t crates);

[[nodiscard]] bool IsJournalLine(std::string_view line);
// The value of ` key=value` in a journal line (up to the next space); nullopt when it has none.
[[nodiscard]] std::optional<std::string_view> JournalField(std::string_view line, std::string_view key);

}  // namespace qbx::proto
