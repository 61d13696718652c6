/*
 * Opens, connects and accepts loopback sockets and moves bytes over them, on top of the thin calls
 * layer. Listen, Connect and AcceptWithin wrap each new descriptor in a Socket, while the reading
 * and sending functions borrow a plain fd and leave it open. WaitReadable carries the timing:
 * ReadExactly and WaitClosedByPeer wait through it before each receive, and ReadFrameBody is two
 * ReadExactly calls. Deadlines are points in time, not durations, so one deadline passed down a
 * chain bounds the whole chain.
 */
#include "loopback_io.h"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <variant>

#include "protocol.h"
#include "socket_calls.h"

namespace qbx::test {

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep nothing.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) calls::Close(fd_);
    fd_ = -1;
}

void Socket::Reset() {
    if (fd_ < 0) return;
    // Has to come before Close, while the descriptor still exists to take the option.
    calls::SetAbortiveClose(fd_);
    Close();
}

int Socket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Socket Listen(uint16_t& port, int backlog, int type_flags) {
    Socket listener(calls::NewStreamSocket());
    // 0 stands for failure at each step, since a bound socket has a nonzero port.
    const uint16_t got = listener && calls::BindLoopbackAndListen(listener.fd(), 0, backlog)
                             ? calls::LocalPort(listener.fd())
                             : 0;
    if (got == 0) throw std::runtime_error("cannot listen on loopback");
    if (type_flags != 0) calls::SetNonBlocking(listener.fd());
    port = got;
    return listener;
}

uint16_t UnusedPort() {
    // A number only learnt and released again was now and then taken by a server of a test running
    // in parallel, which then answered the connect this port was to refuse.
    static const uint16_t port = [] {
        // Runs once, on the first call; if it throws, the static stays unset and the next call
        // tries again.
        Socket held(calls::NewStreamSocket());
        const uint16_t got =
            held && calls::BindLoopback(held.fd(), 0) ? calls::LocalPort(held.fd()) : uint16_t{0};
        if (got == 0) throw std::runtime_error("cannot bind on loopback");
        (void)held.Release();  // kept bound until the process ends
        return got;
    }();
    return port;
}

Socket Connect(uint16_t port) {
    Socket client(calls::NewStreamSocket());
    if (!client) return client;
    if (!calls::ConnectLoopback(client.fd(), port)) {
        const int why = errno;  // close must not hide the reason from the caller
        client.Close();
        errno = why;
    }
    return client;
}

bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Rounded up: 0.4 ms left becomes a 1 ms wait, where truncation would give 0 and report
        // the deadline early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int rc = calls::WaitReadable(fd, static_cast<int>(left));
        // 0 means this wait ran out, so the loop works out the time left anew.
        if (rc != 0) return rc > 0;
    }
}

bool ReadExactly(int fd, uint8_t* into, size_t size, Clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        if (!WaitReadable(fd, deadline)) return false;
        const long n = calls::ReceiveSome(fd, into + got, size - got);
        if (n == 0) return false;
        if (n < 0) {
            // Goes back through WaitReadable, so retries stay under the deadline.
            if (calls::LastCallMayBeRetried()) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(int fd, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = calls::SendSome(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && calls::LastCallMayBeRetried()) continue;
        if (n <= 0) return false;
        // A short send moves the start on: if 4 of 10 bytes went, the next call offers 6 from
        // offset 4.
        sent += static_cast<size_t>(n);
    }
    return true;
}

Socket AcceptWithin(const Socket& listener, Clock::time_point deadline) {
    if (!WaitReadable(listener.fd(), deadline)) return Socket();
    return Socket(calls::Accept(listener.fd()));
}

std::optional<std::vector<uint8_t>> ReadFrameBody(int fd, Clock::time_point deadline) {
    std::array<uint8_t, proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(fd, prefix.data(), prefix.size(), deadline)) return std::nullopt;
    const auto length = proto::DecodeBodyLength(prefix);
    // Checked before the body is allocated, so a refused prefix never sets a buffer size. A length
    // of 0 gives an empty vector, not nullopt.
    if (!std::holds_alternative<size_t>(length)) return std::nullopt;
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(fd, body.data(), body.size(), deadline)) return std::nullopt;
    return body;
}

bool WaitClosedByPeer(int fd, Clock::time_point deadline) {
    for (;;) {
        if (!WaitReadable(fd, deadline)) return false;
        uint8_t scratch[512];
        const long n = calls::ReceiveSome(fd, scratch, sizeof scratch);
        // An error that cannot be retried counts as closed too; received bytes just send the loop
        // round again.
        if (n == 0 || (n < 0 && !calls::LastCallMayBeRetried())) return true;
    }
}

}  // namespace qbx::test
