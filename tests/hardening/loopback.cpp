/*
 * Adapts the descriptor-based helpers of loopback_io.h to Socket objects and relative timeouts.
 * Each waiting function adds its timeout to the current time once, on entry, and passes the
 * resulting end time down.
 */
#include "loopback.h"

#include <sys/socket.h>

#include <array>
#include <stdexcept>
#include <string>
#include <variant>

#include "protocol.h"

namespace qbx::test {

Socket ListenOnLoopback(uint16_t& port, int backlog) {
    return Listen(port, backlog);
}

Socket AcceptWithin(const Socket& listener, milliseconds deadline) {
    if (!WaitReadable(listener.fd(), Clock::now() + deadline)) return Socket();
    // Close-on-exec keeps a child process from inheriting the descriptor and holding the
    // connection open after this side closes it.
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

Socket ConnectToLoopback(uint16_t port) {
    Socket client = Connect(port);
    if (!client) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    return client;
}

bool SendAll(const Socket& socket, std::span<const uint8_t> bytes) {
    return SendAll(socket.fd(), bytes);
}

std::optional<std::vector<uint8_t>> ReadFrameBody(const Socket& socket, milliseconds deadline) {
    // One end time covers both reads: with 300 ms allowed and 200 ms spent on the prefix, the body
    // has 100 ms left.
    const auto end = Clock::now() + deadline;
    std::array<uint8_t, qbx::proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(socket.fd(), prefix.data(), prefix.size(), end)) return std::nullopt;
    const auto length = qbx::proto::DecodeBodyLength(prefix);
    // A rejected length returns before the buffer is sized from it.
    if (!std::holds_alternative<size_t>(length)) return std::nullopt;
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(socket.fd(), body.data(), body.size(), end)) return std::nullopt;
    return body;
}

bool WaitClosedByPeer(const Socket& socket, milliseconds deadline) {
    return WaitClosedByPeer(socket.fd(), Clock::now() + deadline);
}

}  // namespace qbx::test
