/*
 * Runs a scripted TCP server on loopback, inside the test process, for clients that speak the qbx
 * protocol. A background thread accepts one connection at a time, wraps it in a Peer and hands it
 * to the script with its index; the script then reads requests, answers them or misbehaves as the
 * test needs. Decoded requests and the count of finished scripts are shared with the test thread
 * under one mutex. Reads and waits for a close are bounded by kPeerWait, so a silent client fails
 * a test instead of hanging it.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace qbx::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left));
        // A hangup or socket error also counts as readable; the recv that follows tells them
        // apart.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// Collects bytes across short reads: for a size of 4 arriving as 1 and 3, got goes 0, 1, 4. A size
// of 0 succeeds without touching the socket.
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

int LoopbackListener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // The port stays zero, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::optional<proto::Request> Peer::Read() {
    // One deadline covers prefix and body together.
    const auto deadline = Clock::now() + kPeerWait;
    std::array<uint8_t, proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(fd_, prefix.data(), prefix.size(), deadline)) return std::nullopt;
    auto length = proto::DecodeBodyLength(prefix);
    if (!std::holds_alternative<size_t>(length)) return std::nullopt;
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(fd_, body.data(), body.size(), deadline)) return std::nullopt;
    auto request = proto::DecodeRequest(body);
    if (!std::holds_alternative<proto::Request>(request)) return std::nullopt;
    // The script runs on the server thread while a test may be copying the log, so both the append
    // and the copy returned happen under the lock. Requests that fail to decode never get here and
    // are not logged.
    std::lock_guard lock(mutex_);
    log_.push_back(std::get<proto::Request>(request));
    return log_.back();
}

std::optional<proto::Request> Peer::AcceptOpen(int32_t status) {
    auto request = Read();
    if (!request || request->kind != proto::Kind::Open) return std::nullopt;
    if (!Answer(*request, status)) return std::nullopt;
    return request;
}

bool Peer::Send(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Peer::Answer(const proto::Request& request, int32_t status) {
    proto::Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    reply.status = status;
    return Send(reply);
}

// Discards whatever still arrives until the client closes; a reset counts as closed too. False
// means the connection was still open at the deadline.
bool Peer::WaitClosed() {
    if (fd_ < 0) return true;  // closed from this end already
    const auto deadline = Clock::now() + kPeerWait;
    for (;;) {
        if (!WaitReadable(fd_, deadline)) return false;
        uint8_t scratch[256];
        const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

void Peer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    listen_fd_ = LoopbackListener(port_);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because Run uses both descriptors at once.
    thread_ = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    // Waits for a script in progress to return; the descriptors are closed only afterwards, since
    // the thread still polls them.
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void FakeServer::Run() {
    for (size_t connection = 0;; ++connection) {
        std::array<pollfd, 2> entries{pollfd{listen_fd_, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
        if (::poll(entries.data(), entries.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so a stop wins over a connection that is already waiting.
        if (entries[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Peer peer(fd, requests_, mutex_);
        script_(peer, connection);
        peer.Close();
        {
            std::lock_guard lock(mutex_);
            // Counted after the close, so a test woken by WaitForScripts knows this end of the
            // connection is closed.
            ++finished_;
        }
        finished_changed_.notify_all();
    }
}

std::vector<proto::Request> FakeServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The count runs from construction, not from this call: with two scripts already finished, waiting
// for 2 returns at once.
bool FakeServer::WaitForScripts(size_t count) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, kPeerWait, [&] { return finished_ >= count; });
}

// Binding finds a free port and closing the listener leaves nobody there to accept. The port is
// not reserved afterwards.
uint16_t ClosedPort() {
    uint16_t port = 0;
    ::close(LoopbackListener(port));
    return port;
}

// The directory iterator's own descriptor is counted too, so only the difference between two calls
// is meaningful.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace qbx::testing
