// The crate server: accepts clients within its caps, times out silent ones, reloads the crates file
// on SIGHUP and ends on SIGINT/SIGTERM. One thread serves every connection. The parts each have one
// job: the loop (event_loop.h) knows descriptors, deadlines and signals; a session (session.h) one
// connection's frames and replies; the caps (connection_caps.h) who is closed for whom; this class
// puts them together. Asio is used for addresses only.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "connection_caps.h"
#include "crate_registry.h"
#include "crates_file.h"
#include "event_loop.h"
#include "line_output.h"
#include "server_contract.h"
#include "service_notify.h"
#include "throttled_warning.h"

namespace qbx::server {

// Connections held at once, unless --max-connections says otherwise; and from any one peer address.
// The per-peer cap stays below the total so that one address cannot take all the room, and above
// the 256 clients at once that the load benchmark runs from loopback.
inline constexpr size_t kDefaultMaxConnections = 2048;
inline constexpr size_t kDefaultMaxConnectionsPerPeer = 512;

struct ServerOptions {
    asio::ip::tcp::endpoint listen{asio::ip::make_address_v4(qbx::proto::kDefaultServerHost),
                                   qbx::proto::kDefaultServerPort};
    std::optional<std::string> crates_path;  // none: an empty server, and SIGHUP has nothing to read
    std::chrono::milliseconds idle_timeout = qbx::proto::kDefaultIdleTimeout;
    size_t max_connections = kDefaultMaxConnections;
    size_t max_connections_per_peer = kDefaultMaxConnectionsPerPeer;
};

class Server {
  public:
    // Binds the listening socket and takes over SIGHUP, SIGINT and SIGTERM (throws std::system_error
    // when the address cannot be bound). Nothing is served before Run().
    Server(const ServerOptions& options, const std::vector<CrateConfig>& crates, LineOutput& output);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] asio::ip::tcp::endpoint Endpoint() const;

    // Tells the service manager that clients are answered, with the ready line as the status: once the
    // ready line is out, before Run().
    void NotifyReady(std::string_view status) { notifier_.Ready(status); }

    // Serves until SIGINT or SIGTERM; then every connection is closed.
    void Run();

    // Reads the crates file again; on an error the current crates stay. One line of output either way,
    // which it returns.
    std::string Reload();

  private:
    // One connection: its socket, its session, its deadlines and its place in the caps.
    class Client;
    using Caps = ConnectionCaps<Client*>;
    using Clients = std::list<std::unique_ptr<Client>>;

    // The listening socket is ready; its connections are taken once the round's other events are
    // handled, so a client accepted in the round before has its first request answered before a
    // crowd of newcomers can push it out.
    struct ListenerReady final : EventLoop::Handler {
        bool ready = false;
        void OnReady(uint32_t /*ready*/) override { ready = true; }
    };

    void OnSignal(int signal);
    void AcceptReady();
    void Admit(int fd, const PeerKey& peer);
    // Out of descriptors: room is made by closing a connection as the caps choose, else the reserve
    // descriptor lets the waiting client be accepted and closed, so it is refused instead of hanging.
    // False when no client is waiting after all, and nothing was closed.
    bool OnDescriptorsExhausted();
    void ReopenReserve();
    // Closes the connection the caps chose, and says so.
    void Evict(const Caps::Eviction& eviction);
    // Closes a connection's socket and takes it out of the caps; it is freed once the round is over.
    void Release(Client& client);
    // A connection closed or refused for want of room: one warning line, at most one a second.
    void Report(const std::string& event);

    ServerOptions options_;
    LineOutput& output_;
    ServiceNotifier notifier_;
    CrateRegistry registry_;
    EventLoop loop_;
    ListenerReady listener_ready_;
    int listener_ = -1;
    int reserve_ = -1;
    Caps caps_;
    ThrottledWarning reports_;
    EventLoop::Timer report_timer_;
    // Every connection being served; ended ones wait in `ended_` until the loop is done with the
    // events at hand, which may still name them.
    Clients clients_;
    Clients ended_;
    bool stopping_ = false;
};

// Raises the soft limit on open descriptors to the hard limit, so the connection cap (not an
// inherited 1024) is what bounds the clients.
void RaiseDescriptorLimit();

// Formats an endpoint as HOST:PORT, with brackets around an IPv6 host.
[[nodiscard]] std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

// The whole program: options, crates file, server; returns the exit code.
int Main(int argc, char** argv);

}  // namespace qbx::server
