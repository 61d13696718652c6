/*
 * Builds and picks apart lines that other programs read. The ready line is written and recognised
 * by one shared prefix, so both ends agree. Returned views point into the caller's line, which
 * must outlive them.
 */
#include "server_contract.h"

namespace qbx::proto {

std::string ReadyLine(std::string_view address) {
    std::string line(kReadyPrefix);
    line += address;
    return line;
}

std::optional<std::string_view> ReadyAddress(std::string_view line) {
    if (!line.starts_with(kReadyPrefix)) return std::nullopt;
    return line.substr(kReadyPrefix.size());
}

std::string ReloadedLine(size_t crates) {
    std::string line(kReloadedPrefix);
    line += std::to_string(crates);
    line += kReloadedSuffix;
    return line;
}

bool IsJournalLine(std::string_view line) {
    return line.starts_with(kJournalPrefix);
}

std::optional<std::string_view> JournalField(std::string_view line, std::string_view key) {
    // The leading space keeps a key from matching the tail of a longer word: `mode` finds `
    // mode=3` but not ` xmode=3`.
    std::string needle = " ";
    needle += key;
    needle += '=';
    const size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t from = at + needle.size();
    const size_t end = line.find(' ', from);
    return line.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

}  // namespace qbx::proto
