#include "server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace qbx::server {
namespace {

using asio::ip::tcp;

// Descriptors the server needs besides its connections: stdio, the listener, the loop's own, the
// reserve, the crates file on a reload, with room to spare.
constexpr size_t kDescriptorsBesideConnections = 64;

PeerKey PeerOf(const sockaddr_storage& address) {
    PeerKey key{};
    if (address.ss_family == AF_INET6) {
        std::memcpy(key.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, key.size());
    } else if (address.ss_family == AF_INET) {
        key[10] = key[11] = 0xFF;  // IPv4-mapped, so one address is one key whichever way it came
        std::memcpy(key.data() + 12, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    }
    return key;
}

// Connections accepted in one go before the other ready work gets its turn.
constexpr int kAcceptBurst = 64;
constexpr int kMaxEvents = 256;

// Tags for the two descriptors that are not sessions.
char listener_tag;
char signals_tag;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string EndpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

// The soft limit on open descriptors in force.
size_t DescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is still bounded by the kernel's per-process maximum.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
        raised.rlim_cur = 1 << 20;
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
}

Server::Server(const ServerOptions& options, const std::vector<CrateConfig>& crates, LineOutput& output)
    : options_(options), output_(output) {
    registry_.Replace(crates);
    // Taken as a descriptor: the loop reads them like any input, and no handler runs at a bad time.
    // (The output's thread has every signal blocked, so they all come here.)
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&handled, signal);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    signals_ = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || epoll_ < 0) ThrowErrno("cannot set up the server loop");

    const tcp::endpoint& listen = options_.listen;
    listener_ = ::socket(listen.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) ThrowErrno("socket");
    const int on = 1;
    (void)::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted sockets inherit the option, which saves a system call per connection. Replies are
    // small and each is awaited, so none may wait for more data to join it.
    (void)::setsockopt(listener_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::bind(listener_, listen.data(), static_cast<socklen_t>(listen.size())) != 0) ThrowErrno("bind");
    if (::listen(listener_, SOMAXCONN) != 0) ThrowErrno("listen");

    // The listener is level-triggered, so a burst cut short is taken up again on the next round;
    // sessions are edge-triggered and read until a read comes up short.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listener_tag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) != 0) ThrowErrno("epoll_ctl");
    event.data.ptr = &signals_tag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &event) != 0) ThrowErrno("epoll_ctl");

    const size_t descriptors = DescriptorLimit();
    const size_t room = descriptors > 2 * kDescriptorsBesideConnections
                            ? descriptors - kDescriptorsBesideConnections
                            : descriptors / 2;
    max_connections_ = std::max<size_t>(1, std::min(options_.max_connections, room));
    ReopenReserve();
}

Server::~Server() {
    for (Sessions* list : {&fresh_, &waiting_, &delayed_, &closed_}) list->clear();
    for (const int fd : {reserve_, listener_, signals_, epoll_}) {
        if (fd >= 0) ::close(fd);
    }
}

tcp::endpoint Server::Endpoint() const {
    tcp::endpoint endpoint;
    socklen_t size = static_cast<socklen_t>(endpoint.capacity());
    if (::getsockname(listener_, endpoint.data(), &size) == 0) endpoint.resize(size);
    return endpoint;
}

void Server::ReopenReserve() {
    if (reserve_ < 0) reserve_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Server::Run() {
    std::array<epoll_event, kMaxEvents> events{};
    while (!stopping_) {
        const int timeout = RunTimers();
        const int n = ::epoll_wait(epoll_, events.data(), kMaxEvents, timeout);
        if (n < 0 && errno != EINTR) ThrowErrno("epoll_wait");
        bool clients_waiting = false;
        for (int i = 0; i < n && !stopping_; ++i) {
            void* const tag = events[i].data.ptr;
            if (tag == &listener_tag) {
                clients_waiting = true;
            } else if (tag == &signals_tag) {
                OnSignal();
            } else {
                auto* session = static_cast<Session*>(tag);
                const uint32_t what = events[i].events;
                if ((what & EPOLLOUT) != 0) session->OnWritable();
                if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && !session->Closed()) {
                    session->OnReadable();
                }
            }
        }
        // New clients last: a client accepted in the round before has its first request handled
        // before a crowd of newcomers can push it out as the newest idle connection.
        if (clients_waiting && !stopping_) AcceptReady();
        // No event of this round names them any more.
        closed_.clear();
    }
    for (Sessions* list : {&fresh_, &waiting_, &delayed_}) {
        while (!list->empty()) list->front()->Close();
    }
    closed_.clear();
}

void Server::OnSignal() {
    signalfd_siginfo info{};
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
            Reload();
        } else {
            stopping_ = true;
        }
    }
}

void Server::Reload() {
    if (!options_.crates_path) {
        output_.Out(qbx::proto::ReloadedLine(0));
        return;
    }
    auto loaded = LoadCratesFile(*options_.crates_path);
    if (const auto* error = std::get_if<CratesFileError>(&loaded)) {
        output_.Warn(std::string(qbx::proto::kReloadFailedPrefix) + ", keeping the " +
                     std::to_string(registry_.size()) + " crates loaded before: " + error->message);
        return;
    }
    registry_.Replace(std::get<std::vector<CrateConfig>>(loaded));
    output_.Out(qbx::proto::ReloadedLine(registry_.size()));
}

void Server::AcceptReady() {
    for (int burst = 0; burst < kAcceptBurst; ++burst) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd, PeerOf(address));
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            if (!OnDescriptorsExhausted()) return;
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;  // that one is gone
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Short of kernel memory, mostly; the listener stays ready, so it is tried again.
            output_.Warn(std::string("accept failed: ") + std::strerror(errno));
        }
        return;
    }
}

void Server::Admit(int fd, const PeerKey& peer) {
    const auto from_peer = [this, &peer] {
        const auto it = per_peer_.find(peer);
        return it == per_peer_.end() ? size_t{0} : it->second;
    };
    const bool room =
        (from_peer() < options_.max_connections_per_peer || EvictOldestIdle(&peer)) &&
        (fresh_.size() + waiting_.size() + delayed_.size() < max_connections_ || EvictOldestIdle(nullptr));
    if (!room) {
        // Refused at once: the client learns it now instead of when its own timeout runs out.
        ::close(fd);
        return;
    }
    std::unique_ptr<Session> owned;
    try {
        owned = std::make_unique<Session>(*this, fd, peer);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        output_.Warn("connection refused: out of memory");
        return;
    }
    Session* const session = owned.get();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.ptr = session;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        output_.Warn(std::string("connection refused: ") + std::strerror(errno));
        return;  // the session closes its descriptor
    }
    ++per_peer_[peer];
    session->deadline_ = Session::Clock::now() + options_.idle_timeout;
    fresh_.push_back(std::move(owned));
    session->where_ = std::prev(fresh_.end());
    session->list_ = &fresh_;
    session->Start();
}

// A connection that has not sent a whole request yet goes first: a client at work sends its first
// request at once, so the oldest of these is the one least likely to be anyone's.
bool Server::EvictOldestIdle(const PeerKey* peer) {
    for (Sessions* list : {&fresh_, &waiting_}) {
        for (const auto& session : *list) {
            if (peer != nullptr && session->Peer() != *peer) continue;
            session->Close();
            return true;
        }
    }
    return false;
}

bool Server::OnDescriptorsExhausted() {
    // accept4 takes a descriptor before it looks at the queue, so at the limit it fails even with no
    // client waiting; closing a connection then would make room for nobody.
    pollfd queued{listener_, POLLIN, 0};
    if (::poll(&queued, 1, 0) <= 0 || (queued.revents & POLLIN) == 0) return false;
    if (EvictOldestIdle(nullptr)) return true;
    if (reserve_ >= 0) {
        ::close(reserve_);
        reserve_ = -1;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
        ReopenReserve();
        return true;
    }
    return false;
}

void Server::Touch(Session& session) {
    session.deadline_ = Session::Clock::now() + options_.idle_timeout;
    waiting_.splice(waiting_.end(), *session.list_, session.where_);
    session.list_ = &waiting_;
}

void Server::StartDelay(Session& session, uint32_t delay_ms) {
    delayed_.splice(delayed_.end(), *session.list_, session.where_);
    session.list_ = &delayed_;
    session.delay_ = delays_.emplace(Session::Clock::now() + std::chrono::milliseconds(delay_ms), &session);
    session.delay_set_ = true;
}

void Server::WatchOutput(Session& session, bool watch) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (watch ? EPOLLOUT : 0u);
    event.data.ptr = &session;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_MOD, session.fd_, &event);
}

void Server::Forget(Session& session) {
    if (session.delay_set_) {
        delays_.erase(session.delay_);
        session.delay_set_ = false;
    }
    const auto peer = per_peer_.find(session.peer_);
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
    closed_.splice(closed_.end(), *session.list_, session.where_);
    session.list_ = &closed_;
}

// Every idle deadline is the head of one of two lists, and delays are kept in order: nothing is
// armed or re-armed per request, the loop just sleeps until the earliest.
int Server::RunTimers() {
    const auto now = Session::Clock::now();
    while (!delays_.empty() && delays_.begin()->first <= now) {
        Session* const session = delays_.begin()->second;
        delays_.erase(delays_.begin());
        session->delay_set_ = false;
        session->OnDelayOver();
    }
    auto next = Session::Clock::time_point::max();
    for (Sessions* list : {&fresh_, &waiting_}) {
        while (!list->empty() && list->front()->deadline_ <= now) list->front()->Close();
        if (!list->empty()) next = std::min(next, list->front()->deadline_);
    }
    if (!delays_.empty()) next = std::min(next, delays_.begin()->first);
    if (next == Session::Clock::time_point::max()) return -1;
    // Rounded up, so the loop never wakes a moment too early and spins.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<int64_t>(wait, 3'600'000));
}

}  // namespace qbx::server
