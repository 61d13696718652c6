#include "settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qbx::lib {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<uint64_t> ParseDecimal(std::string_view text) {
    // from_chars would take a leading '-' and the caller would have to look for '+' and spaces; a
    // setting is digits and nothing else.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Dotted IPv4 or a host name made of letters, digits, '-' and '.'. Anything made of digits and dots
// only must be a dotted address: "10.0.0.256" is a typo, not a name worth asking a resolver about.
bool IsHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    const bool numeric = std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
    if (numeric) return ParseDottedIPv4(host).has_value();
    if (host.front() == '.' || host.front() == '-' || host.back() == '-') return false;
    if (host.find("..") != std::string_view::npos) return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.'; });
}

// ParseServer's checks without a copy of the host, for a caller that must not allocate.
std::optional<std::pair<std::string_view, uint16_t>> SplitServer(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    const auto port = ParseDecimal(text.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535 || !IsHost(host)) return std::nullopt;
    return std::pair{host, static_cast<uint16_t>(*port)};
}

}  // namespace

std::optional<Endpoint> ParseServer(std::string_view text) {
    const auto split = SplitServer(text);
    if (!split) return std::nullopt;
    return Endpoint{std::string(split->first), split->second};
}

bool ThreadServer::Set(const char* text) {
    if (text == nullptr) return false;
    const std::string_view given(text);
    if (given.size() > kMaxServerText || !SplitServer(given)) return false;
    std::copy(given.begin(), given.end(), text_.begin());
    text_[given.size()] = '\0';
    size_ = given.size();
    return true;
}

std::optional<std::chrono::milliseconds> ParseTimeout(std::string_view text) {
    const auto value = ParseDecimal(text);
    if (!value || *value < 1 || *value > static_cast<uint64_t>(kMaxTimeout.count())) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*value));
}

std::optional<uint32_t> ParseDottedIPv4(std::string_view text) {
    uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        size_t digits = 0;
        while (digits < text.size() && IsDigit(text[digits])) ++digits;
        // No leading zeros: "010" reads as octal to some resolvers and as ten to others.
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
        const auto value = ParseDecimal(text.substr(0, digits));
        if (!value || *value > 255) return std::nullopt;
        address = (address << 8) | static_cast<uint32_t>(*value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return address;
}

std::optional<Settings> LoadSettings(const char* server, const char* connect_timeout,
                                     const char* reply_timeout) {
    // An empty variable counts as unset, as shells use "NAME=" to clear one.
    auto given = [](const char* value) { return value != nullptr && *value != '\0'; };

    Settings settings;
    if (given(server)) {
        auto parsed = ParseServer(server);
        if (!parsed) return std::nullopt;
        settings.server = std::move(*parsed);
    }
    if (given(connect_timeout)) {
        auto parsed = ParseTimeout(connect_timeout);
        if (!parsed) return std::nullopt;
        settings.connect_timeout = *parsed;
    }
    if (given(reply_timeout)) {
        auto parsed = ParseTimeout(reply_timeout);
        if (!parsed) return std::nullopt;
        settings.reply_timeout = *parsed;
    }
    return settings;
}

namespace {

// One variable as it was last read, unset kept apart from empty.
struct SeenValue {
    bool set = false;
    std::string text;

    [[nodiscard]] bool Is(const char* value) const { return value == nullptr ? !set : set && text == value; }
    void Take(const char* value) {
        set = value != nullptr;
        text = value != nullptr ? value : "";
    }
};

// The values of the last call and what they gave. A program opens a handle per crate and per click,
// nearly always with the same environment: reading the three variables is all it takes to know that
// the settings stand, and the parsing is skipped.
struct LastSettings {
    std::mutex mutex;
    bool valid = false;
    SeenValue server, connect_timeout, reply_timeout;
    std::optional<Settings> settings;
};

}  // namespace

std::optional<Settings> SettingsFromEnvironment(const char* thread_server) {
    const char* server = thread_server != nullptr ? thread_server : std::getenv(kServerVariable);
    const char* connect_timeout = std::getenv(kConnectTimeoutVariable);
    const char* reply_timeout = std::getenv(kReplyTimeoutVariable);
    // Never destroyed, like the table of open connections: a handle may be opened from another
    // static's destructor at exit.
    static auto* last = new LastSettings;
    const std::lock_guard lock(last->mutex);
    if (last->valid && last->server.Is(server) && last->connect_timeout.Is(connect_timeout) &&
        last->reply_timeout.Is(reply_timeout)) {
        return last->settings;
    }
    std::optional<Settings> settings = LoadSettings(server, connect_timeout, reply_timeout);
    last->valid = false;  // and so it stays if a copy below runs out of memory
    last->server.Take(server);
    last->connect_timeout.Take(connect_timeout);
    last->reply_timeout.Take(reply_timeout);
    last->settings = settings;
    last->valid = true;
    return settings;
}

}  // namespace qbx::lib
