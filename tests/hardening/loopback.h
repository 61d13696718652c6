// Plain loopback sockets for the hardening tests: the raw peers and clients that misbehave in ways
// the library and the server never would. Every wait has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loopback_io.h"

namespace qbx::test {

using std::chrono::milliseconds;

// A listening socket on 127.0.0.1, port 0; `port` receives the port it got.
Socket ListenOnLoopback(uint16_t& port, int backlog = 16);
// The next connection on `listener`, or an empty Socket when none comes within `deadline`.
Socket AcceptWithin(const Socket& listener, milliseconds deadline);
// A connected client socket; throws std::runtime_error when the connection fails.
Socket ConnectToLoopback(uint16_t port);

// False when the peer has gone.
bool SendAll(const Socket& socket, std::span<const uint8_t> bytes);
// The body of the next whole frame; nullopt on end, error, a bad length prefix or the deadline.
std::optional<std::vector<uint8_t>> ReadFrameBody(const Socket& socket, milliseconds deadline);
// True once the peer has closed the connection (end of stream or reset), reading and dropping
// whatever comes before; false when it is still open after `deadline`.
bool WaitClosedByPeer(const Socket& socket, milliseconds deadline);

}  // namespace qbx::test
