/*
 * Speaks the server's wire protocol directly over blocking loopback sockets. Socket wraps one
 * connection and its request ids; its Call sends a frame and reads until one whole reply has come,
 * and all exchanges go through it. FloorRefresh, FloorCommand and FloorCommands first Open a
 * serial on a connection and then send their requests on it. LoopbackWork skips that step and
 * sends info requests straight away.
 */
#include "floor_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "loopback_io.h"
#include "protocol.h"
#include "qbxapidefine.h"

namespace qbx::bench {
namespace {

namespace proto = qbx::proto;

class Socket {
  public:
    explicit Socket(uint16_t port) : socket_(qbx::test::Connect(port)) {
        if (!socket_) return;
        const int on = 1;
        (void)::setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Bounds each recv, not a whole Call or the life of the connection.
        const timeval bound{5, 0};
        (void)::setsockopt(socket_.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }

    explicit operator bool() const { return static_cast<bool>(socket_); }

    // One request, one reply frame; true when the reply decodes and its status is 0.
    bool Call(const proto::Request& request, proto::Reply* reply = nullptr) {
        const std::vector<uint8_t> frame = proto::EncodeRequest(request);
        if (::send(socket_.fd(), frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size()))
            return false;
        // Holds the largest frame the protocol allows. It lives for one Call, which suits strict
        // turn-taking: bytes after the first reply frame are dropped with it.
        uint8_t buffer[proto::kLengthPrefixSize + proto::kMaxBodySize];
        size_t have = 0;
        for (;;) {
            const auto complete = proto::CompleteFrame(std::span<const uint8_t>(buffer, have));
            if (complete) {
                if (std::holds_alternative<proto::DecodeError>(*complete)) return false;
                const size_t body = std::get<size_t>(*complete);
                auto decoded =
                    proto::DecodeReply(std::span<const uint8_t>(buffer + proto::kLengthPrefixSize, body));
                if (std::holds_alternative<proto::DecodeError>(decoded)) return false;
                proto::Reply& got = std::get<proto::Reply>(decoded);
                // The reply must echo the kind and id, so that a stray answer is not taken for
                // this one.
                if (got.kind != request.kind || got.id != request.id || got.status != 0) return false;
                if (reply != nullptr) *reply = std::move(got);
                return true;
            }
            const ssize_t n = ::recv(socket_.fd(), buffer + have, sizeof buffer - have, 0);
            if (n < 0 && errno == EINTR) continue;
            // An expired receive timeout comes back as -1 with EAGAIN and fails the call, just as
            // a closed connection (0) does.
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
    }

    bool Open(const std::string& serial) {
        proto::Request request;
        request.kind = proto::Kind::Open;
        request.id = next_id_++;
        std::memcpy(request.serial.data(), serial.data(), std::min(serial.size(), request.serial.size()));
        return Call(request);
    }

    uint32_t NextId() { return next_id_++; }

  private:
    qbx::test::Socket socket_;
    uint32_t next_id_ = 1;
};

}  // namespace

int FloorRefresh(uint16_t port) {
    // Declared outside the loop and alive to the end of the function, so this connection closes
    // after the per-crate ones.
    Socket server(port);
    if (!server || !server.Open(QBX_SERVER_SERIAL)) return -1;
    proto::Request list;
    list.kind = proto::Kind::GetCrates;
    list.id = server.NextId();
    proto::Reply reply;
    if (!server.Call(list, &reply)) return -1;

    int answered = 0;
    for (const proto::Serial& serial : reply.crates) {
        Socket crate(port);
        // A serial that fills its whole field has no terminating zero, hence the bounded length.
        const std::string text(reinterpret_cast<const char*>(serial.data()),
                               strnlen(reinterpret_cast<const char*>(serial.data()), serial.size()));
        // A failing crate is skipped and does not end the refresh: of 3 listed crates with 1
        // refusing, the result is 2.
        if (!crate || !crate.Open(text)) continue;
        proto::Request info;
        info.kind = proto::Kind::GetCrateInfo;
        info.id = crate.NextId();
        if (crate.Call(info)) ++answered;
    }
    return answered;
}

namespace {

// On an open crate connection.
bool StartSecondMarks(Socket& crate, uint8_t mode) {
    proto::Request start;
    start.kind = proto::Kind::StartSecondMark;
    start.id = crate.NextId();
    start.mode = mode;
    return crate.Call(start);
}

}  // namespace

bool FloorCommand(uint16_t port, const std::string& serial, uint8_t mode) {
    Socket crate(port);
    return crate && crate.Open(serial) && StartSecondMarks(crate, mode);
}

std::optional<std::chrono::nanoseconds> FloorCommands(uint16_t port, const std::vector<std::string>& serials,
                                                      uint8_t mode) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point first_sent, last_answered;
    for (size_t k = 0; k < serials.size(); ++k) {
        Socket crate(port);
        if (!crate || !crate.Open(serials[k])) return std::nullopt;
        // The clock starts after the first connect and open, but later ones fall inside the
        // interval: two serials measure command, close, connect, open, command. An empty list
        // gives 0.
        if (k == 0) first_sent = Clock::now();
        if (!StartSecondMarks(crate, mode)) return std::nullopt;
        last_answered = Clock::now();
    }
    return last_answered - first_sent;
}

bool LoopbackWork(uint16_t port, int connections, int round_trips) {
    // Starts at 1 because the final connection is made below and carries the traffic: 5
    // connections are 4 made and dropped here plus `last`.
    for (int k = 1; k < connections; ++k) {
        if (!Socket(port)) return false;
    }
    Socket last(port);
    if (!last) return false;
    for (int k = 0; k < round_trips; ++k) {
        proto::Request info;
        info.kind = proto::Kind::GetCrateInfo;
        info.id = last.NextId();
        if (!last.Call(info)) return false;
    }
    return true;
}

}  // namespace qbx::bench
