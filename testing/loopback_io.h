// Plain blocking sockets on 127.0.0.1 for the programs that stand in for a peer of the library or the
// server (fake servers, raw clients, hardening peers, benchmark floors). Every wait takes a deadline,
// so a peer that goes quiet fails its caller instead of hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qbx::test {

using Clock = std::chrono::steady_clock;

// Owns a descriptor.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close();
    // Closes with an RST instead of a FIN: SO_LINGER with a zero timeout.
    void Reset();
    // Gives the descriptor up to the caller, who closes it from now on.
    int Release();

  private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1, port 0 (always close-on-exec; non-blocking when `type_flags` has
// SOCK_NONBLOCK, the one flag used); `port` receives the port it got. Throws std::runtime_error when it
// cannot listen.
Socket Listen(uint16_t& port, int backlog, int type_flags = 0);

// A loopback port with nothing listening on it, so a connect to it is refused: the same port for the
// life of the process, which holds it bound (one socket, never listening) so that no other program
// on the machine, such as a test server beside this test, can be given it meanwhile.
uint16_t UnusedPort();

// A blocking, close-on-exec client connected to 127.0.0.1:port; empty when that fails, with errno
// saying why.
Socket Connect(uint16_t port);

// True once `fd` has input (or its end) waiting; false at the deadline or on a poll error.
bool WaitReadable(int fd, Clock::time_point deadline);

// Reads exactly `size` bytes; false on the end of the stream, an error or the deadline.
bool ReadExactly(int fd, uint8_t* into, size_t size, Clock::time_point deadline);

// Sends every byte (without SIGPIPE); false when the peer has gone.
bool SendAll(int fd, std::span<const uint8_t> bytes);

// The next connection on `listener` (close-on-exec), or an empty Socket when none comes in time.
Socket AcceptWithin(const Socket& listener, Clock::time_point deadline);

// The body of the next whole frame (its length prefix read and checked); nullopt on the end of the
// stream, an error, a bad length prefix or the deadline.
std::optional<std::vector<uint8_t>> ReadFrameBody(int fd, Clock::time_point deadline);

// True once the peer has closed the connection (end of stream or reset), reading and dropping
// whatever comes before; false when it is still open at the deadline.
bool WaitClosedByPeer(int fd, Clock::time_point deadline);

}  // namespace qbx::test
