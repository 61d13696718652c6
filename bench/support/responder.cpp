/*
 * Answers protocol requests on a loopback port from a single background thread. The constructor
 * sets up the listener, the wake descriptor and the epoll set before it starts Loop, which accepts
 * connections, gathers each one's bytes and replies frame by frame with what Answer builds. The
 * per-connection buffers belong to that thread alone. The destructor wakes Loop, joins it and only
 * then closes the descriptors it was using.
 */
#include "responder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "loopback_io.h"
#include "protocol.h"

namespace qbx::bench {
namespace {

namespace proto = qbx::proto;

proto::Reply Answer(const proto::Request& request, const std::vector<proto::Serial>& crates) {
    proto::Reply reply;
    // The floor client checks that kind and id match its request, so both are echoed. Kinds
    // without a branch below get a bare success.
    reply.kind = request.kind;
    reply.id = request.id;
    reply.status = 0;
    if (request.kind == proto::Kind::GetCrates) reply.crates = crates;
    if (request.kind == proto::Kind::GetCrateInfo) reply.crate_type = 31;
    return reply;
}

}  // namespace

Responder::Responder(Mode mode, std::vector<std::string> crates) : mode_(mode), crates_(std::move(crates)) {
    listener_ = qbx::test::Listen(port_, 512, SOCK_NONBLOCK).Release();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listen_event{};
    listen_event.events = EPOLLIN;
    listen_event.data.fd = listener_;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_;
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &listen_event) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &wake_event) != 0) {
        throw std::runtime_error("epoll setup failed");
    }
    thread_ = std::thread([this] { Loop(); });
}

Responder::~Responder() {
    // A nonzero write makes the eventfd readable and so ends an epoll_wait that has no timeout.
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
    ::close(epoll_);
    ::close(listener_);
}

void Responder::Loop() {
    std::vector<proto::Serial> crates;
    for (const std::string& serial : crates_) crates.push_back(proto::SerialOf(serial));
    std::map<int, std::vector<uint8_t>> buffers;  // per connection: bytes not yet a whole frame

    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(epoll_, events, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                // The map's keys are the open client sockets, so this closes them all; other
                // events of the batch are dropped.
                for (const auto& [client, unused] : buffers) ::close(client);
                return;
            }
            if (fd == listener_) {
                // Takes all pending connections at once; the non-blocking listener ends the loop
                // with an error when none is left.
                for (;;) {
                    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0) break;
                    const int on = 1;
                    (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.fd = client;
                    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client, &event);
                    // Makes an empty entry now, so that a client that never sends a byte is still
                    // closed on shutdown.
                    buffers[client];
                }
                continue;
            }

            std::vector<uint8_t>& buffer = buffers[fd];
            bool closed = false;
            uint8_t chunk[2048];
            for (;;) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got > 0) {
                    buffer.insert(buffer.end(), chunk, chunk + got);
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                // EAGAIN means that the socket is drained for now. End of file and other errors
                // close it, and what is buffered by then goes unanswered.
                closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            // One event can bring several frames or part of one; an incomplete rest stays in the
            // buffer for the next event.
            while (!closed) {
                const auto frame = proto::CompleteFrame(buffer);
                if (!frame) break;
                if (std::holds_alternative<proto::DecodeError>(*frame)) {
                    closed = true;
                    break;
                }
                const size_t body = std::get<size_t>(*frame);
                const auto request = proto::DecodeRequest(
                    std::span<const uint8_t>(buffer.data() + proto::kLengthPrefixSize, body));
                buffer.erase(buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(proto::kLengthPrefixSize + body));
                // Counted before the decode result and the mode are checked, so undecodable
                // requests and those left unanswered in Silent mode are included.
                ++requests_;
                if (std::holds_alternative<proto::DecodeError>(request)) {
                    closed = true;
                    break;
                }
                // The connection stays open without a reply, so the peer's own timeout has to end
                // its wait.
                if (mode_ == Mode::Silent) continue;
                const auto reply = proto::EncodeReply(Answer(std::get<proto::Request>(request), crates));
                // A reply is a few dozen bytes on an idle socket: it always fits the send buffer.
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(reply.size())) {
                    closed = true;
                }
            }
            if (closed) {
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                // Comes last because `buffer` refers to this entry. Without it, a new connection
                // given the same descriptor number would start with the old one's bytes.
                buffers.erase(fd);
            }
        }
    }
}

}  // namespace qbx::bench
