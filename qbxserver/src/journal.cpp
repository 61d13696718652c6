/*
 * Turns one mark command and its outcome into a line of journal text. FormatJournalLine appends
 * the prefix, the time and then the key=value fields to a JournalLine, which it returns by value;
 * writing it anywhere is left to the caller. The time comes from PutUtcMillis, which
 * FormatUtcMillis shares and whose cache is per thread, so it needs no lock.
 */
#include "journal.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "server_contract.h"

namespace qbx::server {

std::string_view MarkCommandName(MarkCommand command) {
    return InfoOf(command).journal_name;
}

std::string_view MarkModeMeaning(uint8_t mode) {
    // A code without a row still gets a text, so the line keeps its shape for any mode byte.
    const MarkMode* const row = MarkModeOfCode(mode);
    return row != nullptr ? row->meaning : "invalid";
}

namespace {

// The time field into `out` (at least 32 bytes); returns its length. The part up to the seconds is
// worked out once a second per thread: the server writes one per command, and only the milliseconds
// change between most of them.
size_t PutUtcMillis(std::chrono::system_clock::time_point when, char* out, size_t room) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    // Floor, not truncation, so times before 1970 still get a millisecond field in 0..999.
    const auto secs = floor<seconds>(since_epoch);
    // One millisecond before 1970 floors to second -1 and leaves 999 here, giving 23:59:59.999.
    const auto millis = static_cast<int>(duration_cast<milliseconds>(since_epoch - secs).count());
    // No real time has this second, so the first call on each thread fills the cache.
    thread_local int64_t cached_second = INT64_MIN;
    thread_local char cached[80];
    thread_local int cached_size = 0;
    if (secs.count() != cached_second) {
        const std::time_t t = static_cast<std::time_t>(secs.count());
        std::tm tm{};
        gmtime_r(&t, &tm);
        cached_size = std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // snprintf returns the length it wanted, not what fitted; zeroing it keeps the memcpy
        // below inside the cached text.
        if (cached_size < 0 || static_cast<size_t>(cached_size) >= sizeof cached) cached_size = 0;
        cached_second = secs.count();
    }
    const size_t size = static_cast<size_t>(cached_size);
    // Six more bytes follow: the dot, three digits, Z and the terminating NUL, which the returned
    // length leaves out.
    if (size + 6 > room) return 0;
    std::memcpy(out, cached, size);
    out[size] = '.';
    out[size + 1] = static_cast<char>('0' + millis / 100);
    out[size + 2] = static_cast<char>('0' + millis / 10 % 10);
    out[size + 3] = static_cast<char>('0' + millis % 10);
    out[size + 4] = 'Z';
    out[size + 5] = '\0';
    return size + 5;
}

}  // namespace

std::string FormatUtcMillis(std::chrono::system_clock::time_point when) {
    char buffer[96];  // roomy: the compiler cannot bound the year field
    return std::string(buffer, PutUtcMillis(when, buffer, sizeof buffer));
}

void JournalLine::Append(std::string_view part) {
    // What does not fit is cut off silently; size_ never passes text_.size(), so the subtraction
    // cannot wrap.
    const size_t n = std::min(part.size(), text_.size() - size_);
    std::copy_n(part.data(), n, text_.data() + size_);
    size_ += n;
}

JournalLine FormatJournalLine(std::chrono::system_clock::time_point when, std::string_view serial,
                              MarkCommand command, std::optional<uint8_t> mode, int32_t status) {
    namespace proto = qbx::proto;
    JournalLine line;
    const auto number = [](int64_t value, char(&digits)[24]) {
        // An int64_t takes at most 20 characters, so to_chars cannot run out of room. The view
        // points into the caller's buffer and must be appended before that is reused.
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        return std::string_view(digits, static_cast<size_t>(end - digits));
    };
    const auto field = [&line](std::string_view key, std::string_view value) {
        line.Append(" ");
        line.Append(key);
        line.Append("=");
        line.Append(value);
    };
    char digits[24];
    line.Append(proto::kJournalPrefix);
    char time[96];
    line.Append(std::string_view(time, PutUtcMillis(when, time, sizeof time)));
    field(proto::kJournalCrate, serial);
    field(proto::kJournalCommand, MarkCommandName(command));
    if (mode) {
        field(proto::kJournalMode, number(*mode, digits));
        line.Append(" (");
        line.Append(MarkModeMeaning(*mode));
        line.Append(")");
    } else {
        field(proto::kJournalMode, proto::kJournalNoMode);
        line.Append(" (-)");
    }
    field(proto::kJournalResult, number(status, digits));
    return line;
}

}  // namespace qbx::server
