#include "loopback_io.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <variant>

#include "protocol.h"

namespace qbx::test {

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

int Socket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

sockaddr_in Address(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

Socket Listen(uint16_t& port, int backlog, int type_flags) {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | type_flags, 0));
    sockaddr_in address = Address(0);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), backlog) != 0 ||
        ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return listener;
}

uint16_t UnusedPort() {
    uint16_t port = 0;
    Listen(port, 1).Close();
    return port;
}

Socket Connect(uint16_t port) {
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client) return client;
    const sockaddr_in address = Address(port);
    if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int why = errno;  // close must not hide the reason from the caller
        client.Close();
        errno = why;
    }
    return client;
}

bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

bool ReadExactly(int fd, uint8_t* into, size_t size, Clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        if (!WaitReadable(fd, deadline)) return false;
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

bool SendAll(int fd, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Socket AcceptWithin(const Socket& listener, Clock::time_point deadline) {
    if (!WaitReadable(listener.fd(), deadline)) return Socket();
    return Socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::optional<std::vector<uint8_t>> ReadFrameBody(int fd, Clock::time_point deadline) {
    std::array<uint8_t, proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(fd, prefix.data(), prefix.size(), deadline)) return std::nullopt;
    const auto length = proto::DecodeBodyLength(prefix);
    if (!std::holds_alternative<size_t>(length)) return std::nullopt;
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(fd, body.data(), body.size(), deadline)) return std::nullopt;
    return body;
}

bool WaitClosedByPeer(int fd, Clock::time_point deadline) {
    for (;;) {
        if (!WaitReadable(fd, deadline)) return false;
        uint8_t scratch[512];
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

}  // namespace qbx::test
