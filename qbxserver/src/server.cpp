#include "server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <asio/ip/address_v6.hpp>

#include "session.h"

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

namespace {

// Room for connections within the descriptors this process may have.
size_t ConnectionRoom(size_t wanted) {
    const size_t descriptors = DescriptorLimit();
    const size_t room = descriptors > 2 * kDescriptorsBesideConnections
                            ? descriptors - kDescriptorsBesideConnections
                            : descriptors / 2;
    return std::max<size_t>(1, std::min(wanted, room));
}

// The address of a peer as a person writes it: dotted for IPv4, whichever way it came.
std::string PeerText(const PeerKey& peer) {
    const asio::ip::address_v6 address(peer);
    if (address.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, address).to_string();
    return address.to_string();
}

}  // namespace

class Server::Client final : public EventLoop::Handler, public SessionHost {
  public:
    Client(Server& server, int fd)
        : server_(server),
          fd_(fd),
          session_(*this, fd),
          idle_(server.loop_, [this] { server_.Release(*this); }),
          delay_(server.loop_, [this] { OnDelayOver(); }) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A connection that is gone ends at once, whatever it still owes: there is nobody to tell.
    void OnReady(uint32_t ready) override {
        if (released_) return;
        if ((ready & EventLoop::kHangUp) != 0) return session_.OnHangUp();
        if ((ready & EventLoop::kOutput) != 0) session_.OnOutput();
        if ((ready & EventLoop::kInput) != 0 && !released_)
            session_.OnInput((ready & EventLoop::kInputEnd) != 0);
    }

    [[nodiscard]] const CrateRegistry& Crates() const override { return server_.registry_; }
    void Journal(std::string_view line) override { server_.output_.Out(line); }
    // A client at work: the newest of its peer, and the idle deadline starts again. (A partial frame
    // does not move it: a client that stalls inside a frame is closed as one that sends nothing.)
    void Answered() override {
        idle_.Arm(server_.options_.idle_timeout);
        server_.caps_.Touch(ticket);
    }
    // While a reply is held back the connection waits for us, not for its client.
    void HoldReplies(uint32_t delay_ms) override {
        idle_.Disarm();
        delay_.Arm(std::chrono::milliseconds(delay_ms));
        server_.caps_.Hold(ticket);
    }
    void WatchOutput(bool watch) override { server_.loop_.WatchOutput(fd_, *this, watch); }
    void End() override { server_.Release(*this); }

    void Start() { session_.Start(); }
    void StartIdleDeadline() { idle_.Arm(server_.options_.idle_timeout); }

    // Closes the socket (which also takes it out of the loop) and stops the deadlines.
    void CloseSocket() {
        released_ = true;
        idle_.Disarm();
        delay_.Disarm();
        ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] bool Released() const { return released_; }

    Caps::Ticket ticket;
    Clients::iterator where;

  private:
    // Out of the delay first: a client that does not read this reply is then under the idle deadline,
    // as every other connection is.
    void OnDelayOver() {
        idle_.Arm(server_.options_.idle_timeout);
        session_.OnDelayOver();
    }

    Server& server_;
    int fd_;
    Session session_;
    EventLoop::Timer idle_;
    EventLoop::Timer delay_;
    bool released_ = false;
};

Server::Server(const ServerOptions& options, const std::vector<CrateConfig>& crates, LineOutput& output)
    : options_(options),
      output_(output),
      // Read once: a reload and the stop are told on the socket the ready state was.
      notifier_(std::getenv("NOTIFY_SOCKET"), output),
      // Taken as a descriptor: the loop reads them like any input, and no handler runs at a bad time.
      // (The output's thread has every signal blocked, so they all come here.)
      loop_({SIGHUP, SIGINT, SIGTERM}, [this](int signal) { OnSignal(signal); }),
      caps_(ConnectionRoom(options.max_connections), options.max_connections_per_peer),
      report_timer_(loop_, [this] {
          if (const auto line = reports_.PeriodOver()) {
              output_.Warn("qbx-crate-server: warning: " + *line);
              report_timer_.Arm(reports_.Period());
          }
      }) {
    registry_.Replace(crates);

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
    // Level-triggered, so a burst cut short is taken up again on the next round.
    if (!loop_.AddLevelTriggered(listener_, listener_ready_)) ThrowErrno("epoll_ctl");
    ReopenReserve();
}

Server::~Server() {
    clients_.clear();
    ended_.clear();
    for (const int fd : {reserve_, listener_}) {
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
    while (!stopping_) {
        loop_.RunOnce();
        if (listener_ready_.ready && !stopping_) {
            listener_ready_.ready = false;
            AcceptReady();
        }
        // No event of this round names them any more.
        ended_.clear();
    }
    while (!clients_.empty()) Release(*clients_.front());
    ended_.clear();
}

void Server::OnSignal(int signal) {
    if (signal == SIGHUP) {
        // Under systemd the service shows as reloading until the READY=1 that ends the reload, whose
        // status then says how it went, as the line on stdout or stderr does.
        notifier_.Reloading();
        notifier_.Ready(Reload());
    } else {
        notifier_.Stopping();
        stopping_ = true;
    }
}

std::string Server::Reload() {
    if (!options_.crates_path) {
        std::string line = qbx::proto::ReloadedLine(0);
        output_.Out(line);
        return line;
    }
    auto loaded = LoadCratesFile(*options_.crates_path);
    if (const auto* error = std::get_if<CratesFileError>(&loaded)) {
        std::string line = std::string(qbx::proto::kReloadFailedPrefix) + ", keeping the " +
                           std::to_string(registry_.size()) + " crates loaded before: " + error->message;
        output_.Warn(line);
        return line;
    }
    registry_.Replace(std::get<std::vector<CrateConfig>>(loaded));
    std::string line = qbx::proto::ReloadedLine(registry_.size());
    output_.Out(line);
    return line;
}

void Server::AcceptReady() {
    for (int burst = 0; burst < kAcceptBurst && !stopping_; ++burst) {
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
            output_.Warn(std::string("qbx-crate-server: warning: accept failed: ") + std::strerror(errno));
        }
        return;
    }
}

void Server::Admit(int fd, const PeerKey& peer) {
    // There is always a connection to close: the caps count every one, whatever it waits for.
    const auto now = Caps::Clock::now();
    while (const auto victim = caps_.VictimFor(peer, now)) Evict(*victim);
    std::unique_ptr<Client> owned;
    try {
        owned = std::make_unique<Client>(*this, fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        Report("connection from " + PeerText(peer) + " refused: out of memory");
        return;
    }
    Client& client = *owned;
    if (!loop_.Add(fd, client)) {
        Report("connection from " + PeerText(peer) + " refused: " + std::strerror(errno));
        return;  // the client closes its descriptor
    }
    client.ticket = caps_.Add(peer, &client, now);
    client.where = clients_.insert(clients_.end(), std::move(owned));
    client.StartIdleDeadline();
    client.Start();
}

void Server::Evict(const Caps::Eviction& eviction) {
    const std::string who = PeerText(eviction.peer);
    std::string why;
    switch (eviction.cause) {
        case Caps::Cause::PeerAtCap:
            why = who + " holds " + std::to_string(eviction.held) + " connections, its cap";
            break;
        case Caps::Cause::ServerAtCap:
            why = "the server holds " + std::to_string(caps_.size()) + " connections, its cap, and " + who +
                  " holds most (" + std::to_string(eviction.held) + ")";
            break;
        case Caps::Cause::NoRoom:
            why = "out of descriptors, and " + who + " holds most connections (" +
                  std::to_string(eviction.held) + ")";
            break;
    }
    Release(*eviction.owner);
    Report("connection from " + who + " closed to make room: " + why);
}

bool Server::OnDescriptorsExhausted() {
    // accept4 takes a descriptor before it looks at the queue, so at the limit it fails even with no
    // client waiting; closing a connection then would make room for nobody.
    pollfd queued{listener_, POLLIN, 0};
    if (::poll(&queued, 1, 0) <= 0 || (queued.revents & POLLIN) == 0) return false;
    if (const auto victim = caps_.VictimForRoom(Caps::Clock::now())) {
        Evict(*victim);
        return true;
    }
    if (reserve_ >= 0) {
        ::close(reserve_);
        reserve_ = -1;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            Report("connection from " + PeerText(PeerOf(address)) + " refused: out of descriptors");
        }
        ReopenReserve();
        return true;
    }
    return false;
}

void Server::Release(Client& client) {
    if (client.Released()) return;
    client.CloseSocket();
    caps_.Remove(client.ticket);
    ended_.splice(ended_.end(), clients_, client.where);
}

void Server::Report(const std::string& event) {
    if (const auto line = reports_.Note(event)) {
        output_.Warn("qbx-crate-server: warning: " + *line);
        report_timer_.Arm(reports_.Period());
    }
}

}  // namespace qbx::server
