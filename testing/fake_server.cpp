/*
 * A single thread takes connections one at a time and runs the script on each to its end, so a
 * script that waits holds up every later client. Each Peer appends the requests it decodes to the
 * server's one log, and the same mutex guards that log and the count of finished scripts. Tests
 * read both from their own thread.
 */
#include "fake_server.h"

#include <cstring>

#include "loopback_io.h"
#include "qbxapi.h"
#include "socket_calls.h"

namespace qbx::test {

std::optional<proto::Request> Peer::Read() {
    const auto body = ReadFrameBody(fd_, Clock::now() + kPeerWait);
    if (!body) return std::nullopt;
    auto request = proto::DecodeRequest(*body);
    if (!std::holds_alternative<proto::Request>(request)) return std::nullopt;
    std::lock_guard lock(mutex_);
    log_.push_back(std::get<proto::Request>(request));
    // The copy to return is made before the lock is released.
    return log_.back();
}

std::optional<proto::Request> Peer::AcceptOpen(int32_t status) {
    // A request of another kind is still consumed and logged, though the caller gets nullopt.
    auto request = Read();
    if (!request || request->kind != proto::Kind::Open) return std::nullopt;
    if (!Answer(*request, status)) return std::nullopt;
    return request;
}

bool Peer::Send(std::span<const uint8_t> bytes) {
    return SendAll(fd_, bytes);
}

bool Peer::Answer(const proto::Request& request, int32_t status) {
    return Send(ReplyBytes(request, status));
}

bool Peer::WaitClosed() {
    if (fd_ < 0) return true;  // closed from this end already
    return WaitClosedByPeer(fd_, Clock::now() + kPeerWait);
}

void Peer::Close() {
    if (fd_ >= 0) calls::Close(fd_);
    // With -1 here a second call does nothing, so a script may close its connection before Run
    // does.
    fd_ = -1;
}

FakeServer::FakeServer(Script script) : script_(std::move(script)) {
    listen_fd_ = Listen(port_, 16).Release();
    thread_ = std::thread([this] { Run(); });
}

// The thread waits in accept only, so a connection of its own, made once `stopping_` is set, is what
// ends it: the same on every system, with nothing else to wait on.
FakeServer::~FakeServer() {
    stopping_ = true;
    Socket wake = Connect(port_);
    // A script still running is not interrupted: the join lasts until it returns.
    thread_.join();
    calls::Close(listen_fd_);
}

void FakeServer::Run() {
    for (size_t connection = 0;; ++connection) {
        if (calls::WaitReadable(listen_fd_, -1) < 0) return;
        const int fd = calls::Accept(listen_fd_);
        if (stopping_) {
            if (fd >= 0) calls::Close(fd);
            return;
        }
        if (fd < 0) continue;
        calls::SetNoDelay(fd);
        Peer peer(fd, requests_, mutex_);
        script_(peer, connection);
        // Closed before it is counted, so once WaitForScripts returns, those connections have
        // ended on this side.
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
    // The count runs from the server's start, not from this call: with 2 finished, waiting for 2
    // returns at once.
    return finished_changed_.wait_for(lock, kPeerWait, [&] { return finished_ >= count; });
}

std::vector<uint8_t> ReplyBytes(const proto::Request& request, int32_t status, uint8_t crate_type) {
    return proto::EncodeReply(proto::Reply{request.kind, request.id, status, {}, crate_type});
}

TQbxHandle PreparedHandle(const char* serial) {
    TQbxHandle handle;
    std::memset(&handle, 0xCC, sizeof handle);
    QBX_Init(&handle);
    handle.zero_word = 0;
    std::memcpy(handle.crate_serial, proto::SerialOf(serial).data(), QBX_SERIAL_SIZE);
    return handle;
}

size_t OpenUntilSocketReused(const TQbxHandle& stale, std::span<TQbxHandle> others, const char* serial,
                             int32_t& failed_open) {
    failed_open = QBX_OK;
    for (size_t i = 0; i < others.size(); ++i) {
        others[i] = PreparedHandle(serial);
        failed_open = QBX_Open(&others[i]);
        if (failed_open != QBX_OK) return others.size();
        // Handles that miss stay open and keep their socket numbers taken, which pushes the next
        // open on to another number.
        if (std::memcmp(others[i].library_tail, stale.library_tail, 4) == 0) return i;
    }
    return others.size();
}

std::map<std::string, std::string> OpenDescriptors() {
    return calls::OpenDescriptors();
}

}  // namespace qbx::test
