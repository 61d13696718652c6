// Where the crate server is and how long the library waits for it: the library's only settings, taken
// from its environment at every QBX_Open so that a running program (or a test) can change them, and a
// server a thread may set for its own opens instead of QBXAPI_SERVER.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server_contract.h"

namespace qbx::lib {

inline constexpr const char* kServerVariable = "QBXAPI_SERVER";
inline constexpr const char* kConnectTimeoutVariable = "QBXAPI_CONNECT_TIMEOUT_MS";
inline constexpr const char* kReplyTimeoutVariable = "QBXAPI_REPLY_TIMEOUT_MS";

inline constexpr const char* kDefaultHost = proto::kDefaultServerHost;
inline constexpr uint16_t kDefaultPort = proto::kDefaultServerPort;
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{1000};
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{2000};
inline constexpr std::chrono::milliseconds kMaxTimeout{3'600'000};  // an hour: anything longer is a typo

struct Endpoint {
    std::string host;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

struct Settings {
    Endpoint server{kDefaultHost, kDefaultPort};  // as written: a name is looked up at the connect
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    std::chrono::milliseconds reply_timeout = kDefaultReplyTimeout;
};

// "host:port" with a port in 1..65535 and a host that is a dotted IPv4 address or a host name.
// Checks the form only; nothing is looked up.
[[nodiscard]] std::optional<Endpoint> ParseServer(std::string_view text);

// The longest text ParseServer takes: a host name of 253 characters, the colon and five digits.
inline constexpr size_t kMaxServerText = 253 + 1 + 5;

// A server setting held for one thread: a text ParseServer takes, copied into storage of its own.
// Nothing is allocated and nothing needs destroying, so a thread_local one costs no heap and leaves
// nothing to run when its thread ends or the library is unloaded.
class ThreadServer {
  public:
    // Takes `text` when ParseServer does; false for anything else (empty included), and then the
    // setting held stays as it was. Allocates nothing.
    [[nodiscard]] bool Set(const char* text);
    void Clear() { size_ = 0; }
    // The text held, zero-terminated; nullptr when none is.
    [[nodiscard]] const char* Get() const { return size_ > 0 ? text_.data() : nullptr; }

  private:
    std::array<char, kMaxServerText + 1> text_{};
    size_t size_ = 0;
};

// A whole number of milliseconds in 1..kMaxTimeout, decimal digits only.
[[nodiscard]] std::optional<std::chrono::milliseconds> ParseTimeout(std::string_view text);

// Four decimal octets 0..255 with dots between them, as a host byte order address.
[[nodiscard]] std::optional<uint32_t> ParseDottedIPv4(std::string_view text);

// The settings from the three values (nullptr or empty: not set, the default holds); nullopt when
// any of them cannot be understood. Nothing is looked up here: a well-formed name that no resolver
// knows is another failure, found when connecting.
[[nodiscard]] std::optional<Settings> LoadSettings(const char* server, const char* connect_timeout,
                                                   const char* reply_timeout);

// LoadSettings from the process environment, with `thread_server` (when not nullptr) in place of
// QBXAPI_SERVER, which is then not read at all.
[[nodiscard]] std::optional<Settings> SettingsFromEnvironment(const char* thread_server = nullptr);

}  // namespace qbx::lib
