// Command line of qbx-crate-server.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "server.h"
#include "service_notify.h"

namespace qbx::server {
namespace {

constexpr int kExitUsage = 2;    // a bad option or address
constexpr int kExitFailure = 1;  // a bad crates file, or the address cannot be bound

// HOST:PORT, where HOST is an IPv4 address, "localhost", or an IPv6 address in brackets.
std::optional<asio::ip::tcp::endpoint> ParseListen(const std::string& text, std::string& why) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        why = "expected HOST:PORT";
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port_text) > 65535) {
        why = "the port must be a number from 0 to 65535";
        return std::nullopt;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) {
        why = "\"" + host + "\" is not an IP address";
        return std::nullopt;
    }
    return asio::ip::tcp::endpoint(address, static_cast<uint16_t>(std::stoul(port_text)));
}

}  // namespace

int Main(int argc, char** argv) {
    // A client that disconnects, or a reader of stdout that goes away, must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();
    // systemd sets JOURNAL_STREAM when stderr goes to the journal.
    LineOutput output(STDOUT_FILENO, STDERR_FILENO, std::getenv("JOURNAL_STREAM") != nullptr);

    CLI::App app{
        "qbx-crate-server: a crate server with simulated crates, for the qbxnb marks tool and its tests"};
    std::string listen =
        std::string(qbx::proto::kDefaultServerHost) + ":" + std::to_string(qbx::proto::kDefaultServerPort);
    std::string crates_path;
    bool allow_remote = false;
    unsigned idle_timeout_ms = qbx::proto::kDefaultIdleTimeoutMs;
    app.set_version_flag("--version", std::string("qbx-crate-server ") + QBX_CRATE_SERVER_VERSION);
    app.add_option("--listen", listen, "address to listen on, HOST:PORT (port 0: any free port)")
        ->capture_default_str();
    app.add_option("--crates", crates_path, "crates file (JSON); without it the server has no crates");
    app.add_flag("--allow-remote", allow_remote,
                 "allow a non-loopback listen address (the protocol has no login)");
    app.add_option("--idle-timeout-ms", idle_timeout_ms,
                   "drop a connection that sends nothing, or stalls inside a frame, for this long")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600000u));
    size_t max_connections = kDefaultMaxConnections;
    size_t max_per_peer = kDefaultMaxConnectionsPerPeer;
    app.add_option("--max-connections", max_connections,
                   "connections held at once; past it one of the address that holds most is closed "
                   "for a new one")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1} << 20));
    app.add_option("--max-connections-per-peer", max_per_peer,
                   "connections held at once from one address; past it one of that address's own is "
                   "closed for a new one")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1} << 20));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    ServerOptions options;
    std::string why;
    const auto endpoint = ParseListen(listen, why);
    if (!endpoint) {
        output.Err("qbx-crate-server: --listen " + listen + ": " + why);
        return kExitUsage;
    }
    options.listen = *endpoint;
    if (!options.listen.address().is_loopback()) {
        if (!allow_remote) {
            output.Err(
                "qbx-crate-server: refusing to listen on " + listen +
                ": not a loopback address, and the protocol has no login; give --allow-remote to accept "
                "clients from other machines");
            return kExitUsage;
        }
        output.Warn(
            "qbx-crate-server: warning: listening on " + listen +
            ", reachable from other machines; the protocol has no login, so anyone who can connect can "
            "send mark commands");
    }
    options.idle_timeout = std::chrono::milliseconds(idle_timeout_ms);
    options.max_connections = max_connections;
    options.max_connections_per_peer = max_per_peer;

    std::vector<CrateConfig> crates;
    if (!crates_path.empty()) {
        options.crates_path = crates_path;
        auto loaded = LoadCratesFile(crates_path);
        if (const auto* error = std::get_if<CratesFileError>(&loaded)) {
            output.Err("qbx-crate-server: " + error->message);
            return kExitFailure;
        }
        crates = std::get<std::vector<CrateConfig>>(std::move(loaded));
    }

    try {
        Server server(options, crates, output);
        // Printed only once the signals are taken over, so a SIGHUP sent on seeing this line is never
        // taken for the default "terminate". Under systemd the same moment is told as READY=1: the
        // socket listens, so a client started after it is answered.
        const std::string ready = qbx::proto::ReadyLine(EndpointText(server.Endpoint()));
        output.Out(ready);
        server.NotifyReady(ready);
        server.Run();
    } catch (const std::system_error& e) {
        output.Err("qbx-crate-server: cannot listen on " + listen + ": " + e.code().message());
        return kExitFailure;
    } catch (const std::exception& e) {
        output.Err(std::string("qbx-crate-server: ") + e.what());
        return kExitFailure;
    }
    return 0;
}

}  // namespace qbx::server
