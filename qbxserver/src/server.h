// The crate server: accepts clients, runs one coroutine per connection, reloads the crates file on
// SIGHUP and ends on SIGINT/SIGTERM.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "crate_registry.h"
#include "crates_file.h"
#include "server_contract.h"

namespace qbx::server {

struct ServerOptions {
    asio::ip::tcp::endpoint listen{asio::ip::make_address_v4(qbx::proto::kDefaultServerHost),
                                   qbx::proto::kDefaultServerPort};
    std::optional<std::string> crates_path;  // none: an empty server, and SIGHUP has nothing to read
    std::chrono::milliseconds idle_timeout = qbx::proto::kDefaultIdleTimeout;
};

// Lines to stdout and stderr, each flushed at once, so a reader on a pipe sees every line as it happens.
// With journal_priorities (the server runs under systemd) every stderr line starts with its syslog
// priority, "<3>" for an error and "<4>" for a warning, which the journal reads and strips.
class LineOutput {
  public:
    LineOutput(std::FILE* out, std::FILE* err, bool journal_priorities = false)
        : out_(out), err_(err), journal_priorities_(journal_priorities) {}
    void Out(std::string_view line) const { Write(out_, {}, line); }
    void Err(std::string_view line) const { Write(err_, journal_priorities_ ? "<3>" : "", line); }
    void Warn(std::string_view line) const { Write(err_, journal_priorities_ ? "<4>" : "", line); }

  private:
    static void Write(std::FILE* stream, std::string_view prefix, std::string_view line);
    std::FILE* out_;
    std::FILE* err_;
    bool journal_priorities_;
};

class Server {
  public:
    // Binds the listening socket and installs the signal handlers (throws std::system_error when the
    // address cannot be bound). Nothing is served before Run().
    Server(asio::io_context& io, const ServerOptions& options, const std::vector<CrateConfig>& crates,
           const LineOutput& output);

    [[nodiscard]] asio::ip::tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }

    // Starts accepting; returns at once, the work happens in io.run().
    void Start();

    // Reads the crates file again; on an error the current crates stay. One line of output either way.
    void Reload();

    // Stops accepting and ends io.run(); open connections are dropped.
    void Stop();

  private:
    asio::awaitable<void> Accept();
    asio::awaitable<void> Serve(asio::ip::tcp::socket socket);
    void WaitForSignal();

    asio::io_context& io_;
    ServerOptions options_;
    const LineOutput& output_;
    CrateRegistry registry_;
    asio::signal_set signals_;
    asio::ip::tcp::acceptor acceptor_;
};

// Formats an endpoint as HOST:PORT, with brackets around an IPv6 host.
[[nodiscard]] std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

// The whole program: options, crates file, server; returns the exit code.
int Main(int argc, char** argv);

}  // namespace qbx::server
