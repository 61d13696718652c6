// One TCP connection to the crate server: a connect bounded by the connect deadline, and one
// request/reply exchange at a time bounded by the reply timeout. Results are QBX_* codes; nothing here
// throws for a network condition. Written against platform.h only, so it is the same on every system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform.h"
#include "protocol.h"

namespace qbx::lib {

using Clock = std::chrono::steady_clock;

// Owns a socket and closes it exactly once.
class OwnedSocket {
  public:
    OwnedSocket() = default;
    explicit OwnedSocket(platform::Socket socket) : socket_(socket) {}
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(other.release()) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept;
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    ~OwnedSocket() { reset(); }

    [[nodiscard]] platform::Socket get() const { return socket_; }
    [[nodiscard]] platform::Socket release();
    void reset();
    explicit operator bool() const { return socket_ != platform::kNoSocket; }

  private:
    platform::Socket socket_ = platform::kNoSocket;
};

struct Connected {
    int32_t status = 0;  // QBX_OK or QBX_ERR_SERVER_UNREACHABLE
    OwnedSocket socket;  // open when status is QBX_OK
    // Set while the connect may still be under way: the first exchange finishes it by this deadline.
    // Waiting for it here would cost a wait the first send makes anyway (on loopback the handshake is
    // usually over by the time the connect call returns).
    std::optional<Clock::time_point> connect_deadline;
};

// Starts a connect to `to` that must be over by `deadline`; a refusal seen at once fails at once. The
// caller has started the sockets (platform::StartSockets).
[[nodiscard]] Connected Connect(const platform::Ipv4Endpoint& to, Clock::time_point deadline);

struct Exchanged {
    // QBX_OK: `reply` is the answer to the request (same kind and id); its status is the server's.
    // Otherwise QBX_ERR_SERVER_UNREACHABLE (the connect never finished), QBX_ERR_TIMEOUT,
    // QBX_ERR_CONNECTION_LOST or QBX_ERR_PROTOCOL, and the connection is in an unknown place of the
    // stream: the caller must drop it.
    int32_t error = 0;
    proto::Reply reply;
    // More bytes came behind the reply. No request asked for them, so the connection cannot be trusted
    // for another call, although this reply stands.
    bool unasked_bytes = false;
};

// Sends `request` and reads one frame back, all within `timeout` (one deadline for the whole exchange,
// so a peer trickling bytes cannot stretch it). With `connect_deadline` (from Connect), the connect is
// finished first, by that deadline, and the timeout runs from there.
[[nodiscard]] Exchanged Exchange(platform::Socket socket, const proto::Request& request,
                                 std::chrono::milliseconds timeout,
                                 std::optional<Clock::time_point> connect_deadline = std::nullopt);

}  // namespace qbx::lib
