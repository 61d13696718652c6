/*
 * Builds the crates configuration for a benchmark's server and sorts the journal it prints into
 * counts. ServerWith turns crate entries into launch options whose on_line callback receives the
 * output; a callback that calls JournalTally::Line fills the tally, which Counts and Unreadable
 * read under the same mutex.
 */
#include "crates.h"

#include <cstdio>
#include <sstream>

#include "server_contract.h"

namespace qbx::bench {

std::vector<CrateEntry> NumberedCrates(int n, int type) {
    std::vector<CrateEntry> crates;
    for (int i = 0; i < n; ++i) {
        char serial[32];
        // Two digits are the minimum width: 7 gives BENCH-07 and 100 gives BENCH-100.
        std::snprintf(serial, sizeof serial, "BENCH-%02d", i);
        crates.push_back({serial, type, 0});
    }
    return crates;
}

std::string CratesJson(const std::vector<CrateEntry>& crates) {
    std::ostringstream json;
    json << "{\"crates\": [";
    for (size_t i = 0; i < crates.size(); ++i) {
        if (i > 0) json << ", ";
        json << "{\"serial\": \"" << crates[i].serial << "\", \"type\": " << crates[i].type;
        if (crates[i].reply_delay_ms > 0)
            json << ", \"faults\": {\"reply_delay_ms\": " << crates[i].reply_delay_ms << "}";
        json << "}";
    }
    json << "]}\n";
    return json.str();
}

qbx::test::ServerProcessOptions ServerWith(const std::vector<CrateEntry>& crates,
                                           std::function<void(qbx::test::Stream, std::string_view)> on_line) {
    return {.crates_json = CratesJson(crates), .on_line = std::move(on_line)};
}

void JournalTally::Line(qbx::test::Stream stream, std::string_view line) {
    namespace proto = qbx::proto;
    // Other streams and ordinary output lines count neither as read nor as unreadable.
    if (stream != qbx::test::Stream::Out || !proto::IsJournalLine(line)) return;
    const auto field = [&](std::string_view key) {
        return std::string(proto::JournalField(line, key).value_or(""));
    };
    JournalKey key{field(proto::kJournalCrate), field(proto::kJournalCommand), field(proto::kJournalMode),
                   field(proto::kJournalResult)};
    // The key is built before the lock is taken, so readers wait only for the counter update.
    std::lock_guard lock(mutex_);
    if (key.crate.empty() || key.command.empty() || key.mode.empty() || key.result.empty()) {
        ++unreadable_;
    } else {
        ++counts_[key];
    }
}

// Returns a copy, so the caller can go through it while lines still come in.
std::map<JournalKey, size_t> JournalTally::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

size_t JournalTally::Unreadable() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
}

}  // namespace qbx::bench
