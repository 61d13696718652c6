#include "connection.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "qbxapidefine.h"

namespace qbx::lib {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that poll never spins on a zero timeout while
// time remains; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

enum class Wait { Ready, TimedOut, Failed };

Wait WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int timeout = RemainingMs(deadline);
        if (timeout == 0) return Wait::TimedOut;
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, timeout);
        if (rc > 0) return Wait::Ready;  // also on POLLHUP/POLLERR: the next send/recv says what happened
        if (rc == 0) continue;           // re-check the clock rather than trust poll's rounding
        if (errno != EINTR) return Wait::Failed;
    }
}

int32_t SendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a peer that went away is a result code, not a SIGPIPE for the host program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = WaitFor(fd, POLLOUT, deadline);
            if (wait == Wait::TimedOut) return QBX_ERR_TIMEOUT;
            if (wait == Wait::Failed) return QBX_ERR_CONNECTION_LOST;
            continue;
        }
        return QBX_ERR_CONNECTION_LOST;
    }
    return QBX_OK;
}

int32_t ReceiveExactly(int fd, uint8_t* into, size_t size, Clock::time_point deadline) {
    size_t received = 0;
    while (received < size) {
        const ssize_t n = ::recv(fd, into + received, size - received, 0);
        if (n > 0) {
            received += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return QBX_ERR_CONNECTION_LOST;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const Wait wait = WaitFor(fd, POLLIN, deadline);
            if (wait == Wait::TimedOut) return QBX_ERR_TIMEOUT;
            if (wait == Wait::Failed) return QBX_ERR_CONNECTION_LOST;
            continue;
        }
        return QBX_ERR_CONNECTION_LOST;
    }
    return QBX_OK;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    // No retry on EINTR: on Linux the descriptor is released even then, and a retry could close a
    // descriptor another thread has just been given.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Connected Connect(const sockaddr_in& address, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return {QBX_ERR_SERVER_UNREACHABLE, {}};
    const int one = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a speed matter only

    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return {QBX_OK, std::move(fd)};
    }
    if (errno != EINPROGRESS && errno != EINTR) return {QBX_ERR_SERVER_UNREACHABLE, {}};

    if (WaitFor(fd.get(), POLLOUT, deadline) != Wait::Ready) return {QBX_ERR_SERVER_UNREACHABLE, {}};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return {QBX_ERR_SERVER_UNREACHABLE, {}};
    }
    return {QBX_OK, std::move(fd)};
}

Exchanged Exchange(int fd, const proto::Request& request, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Exchanged result;
    result.error = SendAll(fd, proto::EncodeRequest(request), deadline);
    if (result.error != QBX_OK) return result;

    // The prefix first, then exactly the body it announces: nothing of a following frame is taken.
    std::array<uint8_t, proto::kLengthPrefixSize> prefix{};
    result.error = ReceiveExactly(fd, prefix.data(), prefix.size(), deadline);
    if (result.error != QBX_OK) return result;
    const auto length = proto::DecodeBodyLength(prefix);
    if (std::holds_alternative<proto::DecodeError>(length)) {
        result.error = QBX_ERR_PROTOCOL;  // checked before reading on: an oversized body is never awaited
        return result;
    }

    std::vector<uint8_t> body(std::get<size_t>(length));
    result.error = ReceiveExactly(fd, body.data(), body.size(), deadline);
    if (result.error != QBX_OK) return result;

    auto decoded = proto::DecodeReply(body);
    if (std::holds_alternative<proto::DecodeError>(decoded)) {
        result.error = QBX_ERR_PROTOCOL;
        return result;
    }
    result.reply = std::move(std::get<proto::Reply>(decoded));
    if (result.reply.kind != request.kind || result.reply.id != request.id) result.error = QBX_ERR_PROTOCOL;
    return result;
}

}  // namespace qbx::lib
