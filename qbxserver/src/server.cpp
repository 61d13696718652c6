#include "server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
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

PeerKey PeerOf(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return address.to_v6().to_bytes();
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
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

Server::Server(asio::io_context& io, const ServerOptions& options, const std::vector<CrateConfig>& crates,
               LineOutput& output)
    : io_(io),
      options_(options),
      output_(output),
      signals_(io, SIGHUP, SIGINT, SIGTERM),
      acceptor_(io),
      sweep_(io),
      accept_pause_(io) {
    registry_.Replace(crates);
    acceptor_.open(options_.listen.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Accepted sockets inherit the option, which saves a system call per connection. Replies are
    // small and each is awaited, so none may wait for more data to join it.
    acceptor_.set_option(tcp::no_delay(true));
    acceptor_.bind(options_.listen);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    acceptor_.non_blocking(true);  // the reserve's accept below must not wait

    const size_t descriptors = DescriptorLimit();
    const size_t room = descriptors > 2 * kDescriptorsBesideConnections
                            ? descriptors - kDescriptorsBesideConnections
                            : descriptors / 2;
    max_connections_ = std::max<size_t>(1, std::min(options_.max_connections, room));
    ReopenReserve();
}

Server::~Server() {
    if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

void Server::ReopenReserve() {
    if (reserve_fd_ < 0) reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Server::Start() {
    WaitForSignal();
    WaitForClients();
}

void Server::WaitForSignal() {
    signals_.async_wait([this](const std::error_code& ec, int signal) {
        if (ec) return;  // cancelled: the server is stopping
        if (signal == SIGHUP) {
            Reload();
            WaitForSignal();
        } else {
            Stop();
        }
    });
}

void Server::Reload() {
    if (!options_.crates_path) {
        output_.Out(qbx::proto::ReloadedLine(0));
        return;
    }
    auto loaded = LoadCratesFile(*options_.crates_path);
    if (const auto* error = std::get_if<CratesFileError>(&loaded)) {
        output_.Err(std::string(qbx::proto::kReloadFailedPrefix) + ", keeping the " +
                    std::to_string(registry_.size()) + " crates loaded before: " + error->message);
        return;
    }
    registry_.Replace(std::get<std::vector<CrateConfig>>(loaded));
    output_.Out(qbx::proto::ReloadedLine(registry_.size()));
}

void Server::Stop() {
    stopping_ = true;
    std::error_code ignored;
    signals_.cancel(ignored);
    acceptor_.close(ignored);
    sweep_.cancel();
    accept_pause_.cancel();
    for (Sessions* list : {&fresh_, &waiting_, &delayed_}) {
        while (!list->empty()) {
            const auto session = list->front();
            session->Close();
        }
    }
    io_.stop();
}

// Asio's accept tries the listener at once and otherwise waits for it, without registering the wait
// anew each time; a connection that fails on its way in costs only itself.
void Server::WaitForClients() {
    acceptor_.async_accept(peer_, [this](const std::error_code& ec, tcp::socket socket) {
        if (stopping_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
            Admit(std::move(socket), PeerOf(peer_));
        } else if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
            OnDescriptorsExhausted();
        } else if (ec != asio::error::connection_aborted && ec.value() != EPROTO &&
                   ec != asio::error::interrupted) {
            // Short of kernel memory, mostly: try again a little later instead of spinning.
            output_.Err("accept failed: " + ec.message());
            accept_pause_.expires_after(std::chrono::milliseconds(100));
            accept_pause_.async_wait([this](const std::error_code& paused) {
                if (!paused && !stopping_) WaitForClients();
            });
            return;
        }
        WaitForClients();
    });
}

void Server::Admit(tcp::socket socket, const PeerKey& peer) {
    const auto from_peer = [this, &peer] {
        const auto it = per_peer_.find(peer);
        return it == per_peer_.end() ? size_t{0} : it->second;
    };
    const bool room =
        (from_peer() < options_.max_connections_per_peer || EvictOldestIdle(&peer)) &&
        (fresh_.size() + waiting_.size() + delayed_.size() < max_connections_ || EvictOldestIdle(nullptr));
    if (!room) {
        // Refused at once: the client learns it now instead of when its own timeout runs out.
        std::error_code ignored;
        socket.close(ignored);
        return;
    }
    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>(*this, std::move(socket), peer);
    } catch (const std::exception& e) {
        // Out of memory: this client is refused (its socket closes with it), the others go on.
        output_.Err(std::string("connection refused: ") + e.what());
        return;
    }
    ++per_peer_[peer];
    session->deadline_ = Session::Clock::now() + options_.idle_timeout;
    fresh_.push_back(session);
    session->where_ = std::prev(fresh_.end());
    session->list_ = &fresh_;
    ArmSweep();
    session->Start();
}

bool Server::EvictOldestIdle(const PeerKey* peer) {
    for (Sessions* list : {&fresh_, &waiting_}) {
        for (const auto& session : *list) {
            if (peer != nullptr && session->Peer() != *peer) continue;
            const auto keep = session;  // Close() drops the list's reference
            keep->Close();
            return true;
        }
    }
    return false;
}

void Server::OnDescriptorsExhausted() {
    if (EvictOldestIdle(nullptr)) return;
    if (reserve_fd_ >= 0) {
        ::close(reserve_fd_);
        reserve_fd_ = -1;
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
        ReopenReserve();
    }
}

void Server::Touch(Session& session) {
    session.deadline_ = Session::Clock::now() + options_.idle_timeout;
    const bool was_waiting = session.list_ == &waiting_;
    waiting_.splice(waiting_.end(), *session.list_, session.where_);
    session.list_ = &waiting_;
    if (!was_waiting) ArmSweep();
}

void Server::EnterDelay(Session& session) {
    delayed_.splice(delayed_.end(), *session.list_, session.where_);
    session.list_ = &delayed_;
}

void Server::Forget(Session& session) {
    const auto peer = per_peer_.find(session.peer_);
    if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
    // Last: the list may hold the last reference to the session.
    session.list_->erase(session.where_);
}

// One timer for every idle deadline, set for the earliest. Deadlines only move later, so a timer that
// fires early just sets itself again; nothing is re-armed per request.
void Server::ArmSweep() {
    if (sweep_armed_ || stopping_ || (fresh_.empty() && waiting_.empty())) return;
    auto next = Session::Clock::time_point::max();
    for (const Sessions* list : {&fresh_, &waiting_}) {
        if (!list->empty()) next = std::min(next, list->front()->deadline_);
    }
    sweep_armed_ = true;
    sweep_.expires_at(next);
    sweep_.async_wait([this](const std::error_code& ec) {
        sweep_armed_ = false;
        if (!ec) Sweep();
    });
}

void Server::Sweep() {
    const auto now = Session::Clock::now();
    for (Sessions* list : {&fresh_, &waiting_}) {
        while (!list->empty() && list->front()->deadline_ <= now) {
            const auto session = list->front();
            session->Close();
        }
    }
    ArmSweep();
}

}  // namespace qbx::server
