#include "journal.h"

#include <cstdio>
#include <ctime>

#include "server_contract.h"

namespace qbx::server {

std::string_view MarkCommandName(MarkCommand command) {
    switch (command) {
        case MarkCommand::StartSecondMarks:
            return qbx::proto::kJournalStartSecondMarks;
        case MarkCommand::StopSecondMarks:
            return qbx::proto::kJournalStopSecondMarks;
        case MarkCommand::MakeStartMark:
            return qbx::proto::kJournalMakeStartMark;
    }
    return "unknown";
}

std::string_view MarkModeMeaning(uint8_t mode) {
    switch (mode) {
        case 1:
            return "rising edge DIGIN1";
        case 2:
            return "falling edge DIGIN1";
        case 3:
            return "rising edge DIGIN2";
        case 4:
            return "falling edge DIGIN2";
        case 5:
            return "internal";
        default:
            return "invalid";
    }
}

std::string FormatUtcMillis(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    // Floor, not truncation, so times before 1970 still get a millisecond field in 0..999.
    const auto secs = floor<seconds>(since_epoch);
    const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[96];  // roomy: the compiler cannot bound the year field
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::string FormatJournalLine(std::chrono::system_clock::time_point when, std::string_view serial,
                              MarkCommand command, std::optional<uint8_t> mode, int32_t status) {
    namespace proto = qbx::proto;
    const auto field = [](std::string& line, std::string_view key, std::string_view value) {
        line += ' ';
        line += key;
        line += '=';
        line += value;
    };
    std::string line(proto::kJournalPrefix);
    line += FormatUtcMillis(when);
    field(line, proto::kJournalCrate, serial);
    field(line, proto::kJournalCommand, MarkCommandName(command));
    if (mode) {
        field(line, proto::kJournalMode, std::to_string(*mode));
        line += " (";
        line += MarkModeMeaning(*mode);
        line += ")";
    } else {
        field(line, proto::kJournalMode, proto::kJournalNoMode);
        line += " (-)";
    }
    field(line, proto::kJournalResult, std::to_string(status));
    return line;
}

}  // namespace qbx::server
