#include "server.h"

#include <array>
#include <csignal>
#include <exception>
#include <system_error>

#include <asio/experimental/awaitable_operators.hpp>

#include "connection.h"
#include "protocol.h"

namespace qbx::server {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Errors come back as codes, never as exceptions: with `||` an operation that throws does not count
// as finished, so a closed socket would otherwise wait for its deadline.
constexpr auto kNoThrow = [](std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

// One read or write with a deadline; false on an error, the peer closing, or the deadline. A client
// that stalls in the middle of a frame therefore holds its connection for one deadline at most.
template <typename Operation>
asio::awaitable<bool> WithDeadline(tcp::socket& socket, std::chrono::milliseconds deadline,
                                   Operation operation) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    std::error_code io_error;
    std::error_code timer_error;
    const auto first = co_await (operation(kNoThrow(io_error)) || timer.async_wait(kNoThrow(timer_error)));
    co_return first.index() == 0 && !io_error;
}

asio::awaitable<bool> ReadExactly(tcp::socket& socket, asio::mutable_buffer buffer,
                                  std::chrono::milliseconds deadline) {
    return WithDeadline(socket, deadline,
                        [&socket, buffer](auto token) { return asio::async_read(socket, buffer, token); });
}

asio::awaitable<bool> WriteAll(tcp::socket& socket, asio::const_buffer buffer,
                               std::chrono::milliseconds deadline) {
    return WithDeadline(socket, deadline,
                        [&socket, buffer](auto token) { return asio::async_write(socket, buffer, token); });
}

}  // namespace

void LineOutput::Write(std::FILE* stream, std::string_view prefix, std::string_view line) {
    std::fwrite(prefix.data(), 1, prefix.size(), stream);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::string EndpointText(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

Server::Server(asio::io_context& io, const ServerOptions& options, const std::vector<CrateConfig>& crates,
               const LineOutput& output)
    : io_(io), options_(options), output_(output), signals_(io, SIGHUP, SIGINT, SIGTERM), acceptor_(io) {
    registry_.Replace(crates);
    acceptor_.open(options_.listen.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(options_.listen);
    acceptor_.listen();
}

void Server::Start() {
    WaitForSignal();
    asio::co_spawn(io_, Accept(), asio::detached);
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
        output_.Warn(std::string(qbx::proto::kReloadFailedPrefix) + ", keeping the " +
                     std::to_string(registry_.size()) + " crates loaded before: " + error->message);
        return;
    }
    registry_.Replace(std::get<std::vector<CrateConfig>>(loaded));
    output_.Out(qbx::proto::ReloadedLine(registry_.size()));
}

void Server::Stop() {
    std::error_code ignored;
    signals_.cancel(ignored);
    acceptor_.close(ignored);
    io_.stop();
}

asio::awaitable<void> Server::Accept() {
    for (;;) {
        std::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(kNoThrow(ec));
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            // Out of descriptors, mostly: wait a little instead of spinning, and keep serving the rest.
            output_.Err("accept failed: " + ec.message());
            asio::steady_timer pause(io_, std::chrono::milliseconds(100));
            co_await pause.async_wait(kNoThrow(ec));
            continue;
        }
        asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Server::Serve(tcp::socket socket) {
    try {
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        Connection connection(registry_, [this](const std::string& line) { output_.Out(line); });
        std::vector<uint8_t> body;
        for (;;) {
            std::array<uint8_t, qbx::proto::kLengthPrefixSize> prefix{};
            if (!co_await ReadExactly(socket, asio::buffer(prefix), options_.idle_timeout)) co_return;
            // A frame that cannot be read has no id to answer to: the connection just ends.
            const auto length = qbx::proto::DecodeBodyLength(prefix);
            if (!std::holds_alternative<size_t>(length)) co_return;
            body.resize(std::get<size_t>(length));
            if (!co_await ReadExactly(socket, asio::buffer(body), options_.idle_timeout)) co_return;
            const auto request = qbx::proto::DecodeRequest(body);
            if (!std::holds_alternative<qbx::proto::Request>(request)) co_return;

            const Outcome outcome = connection.Handle(std::get<qbx::proto::Request>(request));
            if (outcome.delay_ms > 0) {
                asio::steady_timer delay(io_, std::chrono::milliseconds(outcome.delay_ms));
                co_await delay.async_wait(kNoThrow(ignored));
            }
            if (!outcome.reply) co_return;
            const auto frame = qbx::proto::EncodeReply(*outcome.reply);
            if (!co_await WriteAll(socket, asio::buffer(frame), options_.idle_timeout)) co_return;
            if (outcome.close_after) {
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    } catch (const std::exception& e) {
        // One connection's trouble must never end the server.
        output_.Warn(std::string("connection dropped: ") + e.what());
    }
}

}  // namespace qbx::server
