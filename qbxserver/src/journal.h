// The command journal: one line on stdout per mark command the server receives, so a person or a
// test can see what reached which crate and what the crate answered.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crate_state.h"

namespace qbx::server {

// "start-second-marks", "stop-second-marks", "make-start-mark".
[[nodiscard]] std::string_view MarkCommandName(MarkCommand command);

// The journal's words for a mode code ("rising edge DIGIN1" ... "internal"), "invalid" for any other.
[[nodiscard]] std::string_view MarkModeMeaning(uint8_t mode);

// UTC, ISO 8601 with milliseconds: 2026-12-22T01:30:00.123Z.
[[nodiscard]] std::string FormatUtcMillis(std::chrono::system_clock::time_point when);

// One journal line in a buffer of its own: the server writes one per command and allocates for none.
class JournalLine {
  public:
    [[nodiscard]] std::string_view Text() const { return {text_.data(), size_}; }

  private:
    friend JournalLine FormatJournalLine(std::chrono::system_clock::time_point, std::string_view, MarkCommand,
                                         std::optional<uint8_t>, int32_t);
    void Append(std::string_view part);
    // The longest line, a 16-character serial and a 5-digit year included, is about 140 characters.
    std::array<char, 224> text_;
    size_t size_ = 0;
};

// journal <time> crate=<serial> command=<name> mode=<code> (<meaning>) result=<status>
// A command without a mode (the stop) is written "mode=- (-)".
[[nodiscard]] JournalLine FormatJournalLine(std::chrono::system_clock::time_point when,
                                            std::string_view serial, MarkCommand command,
                                            std::optional<uint8_t> mode, int32_t status);

}  // namespace qbx::server
