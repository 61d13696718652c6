/*
 * Replays a window's refresh over blocking sockets and builds the lines it would list.
 * RawRefreshLines opens the server serial on one connection and asks it for the crates, then gives
 * each serial in the reply a connection of its own. Every exchange goes through Connection::Call,
 * so a connection carries one request at a time, and Open has to succeed before the next request
 * is sent.
 */
#include "raw_refresh.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

#include "loopback_io.h"
#include "protocol.h"
#include "qbxapidefine.h"
#include "socket_calls.h"

namespace qbx::bench {
namespace {

namespace proto = qbx::proto;

// The model name of the benchmark's crates (type 31), which the bare window writes as it is rather
// than looking it up.
constexpr const char* kBenchModel = "QBX-NB-2";

class Connection {
  public:
    explicit Connection(uint16_t port) : socket_(qbx::test::Connect(port)) {
        if (socket_) qbx::test::calls::SetNoDelay(socket_.fd());
    }
    explicit operator bool() const { return static_cast<bool>(socket_); }

    // One request and its reply; nullopt unless the reply decodes, matches and has status 0.
    std::optional<proto::Reply> Call(proto::Request request) {
        // Overwrites any id the caller set: on a new connection Open goes out as 1 and the
        // following request as 2, and the reply must echo that number.
        request.id = next_id_++;
        const std::vector<uint8_t> frame = proto::EncodeRequest(request);
        if (!qbx::test::SendAll(socket_.fd(), frame)) return std::nullopt;
        const auto body = qbx::test::ReadFrameBody(
            socket_.fd(), std::chrono::steady_clock::now() + std::chrono::seconds(5));
        if (!body) return std::nullopt;
        auto decoded = proto::DecodeReply(*body);
        if (std::holds_alternative<proto::DecodeError>(decoded)) return std::nullopt;
        proto::Reply& reply = std::get<proto::Reply>(decoded);
        if (reply.kind != request.kind || reply.id != request.id || reply.status != 0) return std::nullopt;
        // The name is a reference into the local variant, so without the move the reply would be
        // copied, crate list included.
        return std::move(reply);
    }

    bool Open(std::string_view serial) {
        proto::Request open;
        open.kind = proto::Kind::Open;
        open.serial = proto::SerialOf(serial);
        return Call(open).has_value();
    }

  private:
    qbx::test::Socket socket_;
    uint32_t next_id_ = 1;
};

}  // namespace

std::optional<uint16_t> PortOfAddress(const char* address) {
    const char* colon = address ? std::strrchr(address, ':') : nullptr;
    if (!colon) return std::nullopt;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || port <= 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::optional<std::vector<std::string>> RawRefreshLines(uint16_t port) {
    Connection server(port);
    if (!server || !server.Open(QBX_SERVER_SERIAL)) return std::nullopt;
    proto::Request list;
    list.kind = proto::Kind::GetCrates;
    const std::optional<proto::Reply> crates = server.Call(list);
    if (!crates) return std::nullopt;

    std::vector<std::string> lines;
    for (const proto::Serial& serial : crates->crates) {
        const std::string text = proto::SerialText(serial);
        Connection crate(port);
        // A crate that fails here or at its info request just loses its line; the others are still
        // tried, so an empty list can be a success.
        if (!crate || !crate.Open(text)) continue;
        proto::Request info;
        info.kind = proto::Kind::GetCrateInfo;
        if (crate.Call(info)) lines.push_back(std::string(kBenchModel) + ": " + text);
    }
    return lines;
}

}  // namespace qbx::bench
