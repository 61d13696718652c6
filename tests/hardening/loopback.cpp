#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <variant>

#include "protocol.h"

namespace hardening {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitReadable(int fd, Clock::time_point end) {
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

bool ReadExactly(int fd, uint8_t* into, size_t size, Clock::time_point end) {
    size_t got = 0;
    while (got < size) {
        if (!WaitReadable(fd, end)) return false;
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::Reset() {
    if (fd_ < 0) return;
    const linger abort_on_close{1, 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    Close();
}

Socket ListenOnLoopback(uint16_t& port, int backlog) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), backlog) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return listener;
}

Socket AcceptWithin(const Socket& listener, milliseconds deadline) {
    if (!WaitReadable(listener.fd(), Clock::now() + deadline)) return Socket();
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

Socket ConnectToLoopback(uint16_t port) {
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    if (!client || ::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    return client;
}

bool SendAll(const Socket& socket, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadFrameBody(const Socket& socket, milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::array<uint8_t, qbx::proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(socket.fd(), prefix.data(), prefix.size(), end)) return std::nullopt;
    const auto length = qbx::proto::DecodeBodyLength(prefix);
    if (!std::holds_alternative<size_t>(length)) return std::nullopt;
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(socket.fd(), body.data(), body.size(), end)) return std::nullopt;
    return body;
}

bool WaitClosedByPeer(const Socket& socket, milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (!WaitReadable(socket.fd(), end)) return false;
        uint8_t scratch[512];
        const ssize_t n = ::recv(socket.fd(), scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

}  // namespace hardening
