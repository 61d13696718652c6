// The crate server: accepts clients within its caps, times out silent ones, reloads the crates file
// on SIGHUP and ends on SIGINT/SIGTERM. One thread serves every connection, in an epoll loop of its
// own (Asio is used for addresses only).
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "crate_registry.h"
#include "crates_file.h"
#include "line_output.h"
#include "server_contract.h"
#include "session.h"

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

    // Serves until SIGINT or SIGTERM; then every connection is closed.
    void Run();

    // Reads the crates file again; on an error the current crates stay. One line of output either way.
    void Reload();

  private:
    friend class Session;
    using Sessions = std::list<std::unique_ptr<Session>>;

    void OnSignal();
    void AcceptReady();
    void Admit(int fd, const PeerKey& peer);
    // Closes the connection that has been silent longest (of `peer`, when given), those that never
    // sent a whole request first; false when none is idle, that is when every one waits for a
    // crate's reply delay.
    bool EvictOldestIdle(const PeerKey* peer);
    // Out of descriptors: room is made by closing the oldest idle connection, else the reserve
    // descriptor lets the waiting client be accepted and closed, so it is refused instead of hanging.
    // False when no client is waiting after all, and nothing was closed.
    bool OnDescriptorsExhausted();
    void ReopenReserve();

    // A session answered a request: its deadline moves on and it becomes the newest of its list.
    void Touch(Session& session);
    void StartDelay(Session& session, uint32_t delay_ms);
    void WatchOutput(Session& session, bool watch);
    void Forget(Session& session);
    // Closes the sessions whose deadline passed and ends the delays that are over; returns how long
    // the loop may sleep until the next of them (-1: nothing pending).
    int RunTimers();

    ServerOptions options_;
    LineOutput& output_;
    CrateRegistry registry_;
    int epoll_ = -1;
    int listener_ = -1;
    int signals_ = -1;  // signalfd
    int reserve_ = -1;
    size_t max_connections_;  // the option, within the descriptors this process may have

    // Sessions waiting for their client, oldest deadline first (the deadline is the last answer, or
    // the accept, plus the idle timeout, so a list stays sorted by moving a session to its end).
    // Those that have not had a request answered yet are apart from those that have, for eviction;
    // those in a reply delay wait for us, not for their client. Closed ones wait in `closed_` until
    // the loop is done with the events at hand, which may still name them.
    Sessions fresh_;
    Sessions waiting_;
    Sessions delayed_;
    Sessions closed_;
    std::multimap<Session::Clock::time_point, Session*> delays_;
    std::map<PeerKey, size_t> per_peer_;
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
