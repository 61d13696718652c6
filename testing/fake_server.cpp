#include "fake_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "loopback_io.h"
#include "qbxapi.h"

namespace qbx::test {

std::optional<proto::Request> Peer::Read() {
    const auto body = ReadFrameBody(fd_, Clock::now() + kPeerWait);
    if (!body) return std::nullopt;
    auto request = proto::DecodeRequest(*body);
    if (!std::holds_alternative<proto::Request>(request)) return std::nullopt;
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
    return SendAll(fd_, bytes);
}

bool Peer::Answer(const proto::Request& request, int32_t status) {
    proto::Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    reply.status = status;
    return Send(reply);
}

bool Peer::WaitClosed() {
    if (fd_ < 0) return true;  // closed from this end already
    return WaitClosedByPeer(fd_, Clock::now() + kPeerWait);
}

void Peer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    listen_fd_ = Listen(port_, 16).Release();
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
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
            ++finished_;
        }
        finished_changed_.notify_all();
    }
}

std::vector<proto::Request> FakeServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeServer::WaitForScripts(size_t count) {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, kPeerWait, [&] { return finished_ >= count; });
}

TQbxHandle PreparedHandle(const char* serial) {
    TQbxHandle handle;
    std::memset(&handle, 0xCC, sizeof handle);
    QBX_Init(&handle);
    handle.zero_word = 0;
    std::memcpy(handle.crate_serial, proto::SerialOf(serial).data(), QBX_SERIAL_SIZE);
    return handle;
}

std::map<std::string, std::string> OpenDescriptors() {
    std::map<std::string, std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        descriptors[entry.path().filename().string()] =
            std::filesystem::read_symlink(entry.path(), error).string();
    }
    // The directory being listed is open too while it is read.
    std::erase_if(descriptors, [](const auto& entry) { return entry.second.rfind("/proc/", 0) == 0; });
    return descriptors;
}

}  // namespace qbx::test
