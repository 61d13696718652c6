#include "tcp_exchange.h"

#include <array>
#include <span>

#include "qbxapidefine.h"

namespace qbx::lib {
namespace {

using platform::Direction;
using platform::Io;
using platform::Waited;

// Milliseconds left until `deadline`, rounded up so that a wait never spins on a zero timeout while
// time remains; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the socket is ready in `direction`, or `deadline`.
Waited WaitUntil(platform::Socket socket, Direction direction, Clock::time_point deadline) {
    for (;;) {
        const int timeout = RemainingMs(deadline);
        if (timeout == 0) return Waited::TimedOut;
        const Waited waited = platform::Wait(socket, direction, timeout);
        // A timed-out (or interrupted) wait goes round again: the clock, not the wait's rounding, decides.
        if (waited != Waited::TimedOut) return waited;
    }
}

// What a failure costs the caller while the connect is still being finished, and after.
struct Failures {
    int32_t broken;
    int32_t timed_out;
};
constexpr Failures kWhileConnecting{QBX_ERR_SERVER_UNREACHABLE, QBX_ERR_SERVER_UNREACHABLE};
constexpr Failures kConnected{QBX_ERR_CONNECTION_LOST, QBX_ERR_TIMEOUT};

}  // namespace

OwnedSocket& OwnedSocket::operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
        reset();
        socket_ = other.release();
    }
    return *this;
}

platform::Socket OwnedSocket::release() {
    const platform::Socket socket = socket_;
    socket_ = platform::kNoSocket;
    return socket;
}

void OwnedSocket::reset() {
    if (socket_ != platform::kNoSocket) platform::Close(socket_);
    socket_ = platform::kNoSocket;
}

Connected Connect(const platform::Ipv4Endpoint& to, Clock::time_point deadline) {
    Connected connected;
    const platform::Opened opened = platform::StartConnect(to);
    if (opened.state == platform::Connecting::Failed) {
        connected.status = QBX_ERR_SERVER_UNREACHABLE;
        return connected;
    }
    OwnedSocket socket(opened.socket);
    if (opened.state == platform::Connecting::InProgress) {
        connected.connect_deadline = deadline;
    } else if (!platform::Connected(socket.get())) {
        connected.status = QBX_ERR_SERVER_UNREACHABLE;
        return connected;
    }
    connected.status = QBX_OK;
    connected.socket = std::move(socket);
    return connected;
}

Exchanged Exchange(platform::Socket socket, const proto::Request& request, std::chrono::milliseconds timeout,
                   std::optional<Clock::time_point> connect_deadline) {
    Exchanged result;
    std::array<uint8_t, proto::kMaxRequestFrameSize> encoded;
    const std::span<const uint8_t> frame(encoded.data(), proto::EncodeRequestInto(request, encoded));

    // Until the first byte is taken the connect may not be over: its deadline holds, and a failure means
    // the server was never reached. From then on the whole exchange has `timeout`.
    Failures failures = connect_deadline ? kWhileConnecting : kConnected;
    Clock::time_point deadline = connect_deadline ? *connect_deadline : Clock::now() + timeout;
    size_t sent = 0;
    while (sent < frame.size()) {
        const auto step = platform::Send(socket, frame.data() + sent, frame.size() - sent);
        if (step.result == Io::Done) {
            if (sent == 0 && connect_deadline) {
                failures = kConnected;
                deadline = Clock::now() + timeout;
                if (!platform::Connected(socket)) {
                    result.error = failures.broken;
                    return result;
                }
            }
            sent += step.bytes;
            continue;
        }
        if (step.result != Io::WouldBlock) {
            result.error = failures.broken;
            return result;
        }
        const Waited waited = WaitUntil(socket, Direction::Write, deadline);
        if (waited != Waited::Ready) {
            result.error = waited == Waited::TimedOut ? failures.timed_out : failures.broken;
            return result;
        }
    }

    // Each receive waits for whatever arrives and takes it in one go: a reply is never there the moment
    // its request has left, and a whole frame fits the buffer. Every wait is bounded by what is left
    // of the one deadline, so a peer trickling bytes cannot stretch the exchange.
    std::array<uint8_t, proto::kLengthPrefixSize + proto::kMaxBodySize> buffer;
    size_t have = 0;
    std::optional<proto::Decoded<size_t>> complete;
    while (!complete) {
        const int timeout_ms = RemainingMs(deadline);
        if (timeout_ms == 0) {
            result.error = QBX_ERR_TIMEOUT;
            return result;
        }
        const auto step =
            platform::ReceiveWithin(socket, buffer.data() + have, buffer.size() - have, timeout_ms);
        // Nothing came in that wait (or it was interrupted): the clock, not the wait, decides.
        if (step.result == Io::WouldBlock) continue;
        if (step.result != Io::Done) {
            result.error = QBX_ERR_CONNECTION_LOST;
            return result;
        }
        have += step.bytes;
        // An oversized prefix is refused as soon as it is complete: its body is never awaited.
        complete = proto::CompleteFrame(std::span<const uint8_t>(buffer.data(), have));
    }
    if (std::holds_alternative<proto::DecodeError>(*complete)) {
        result.error = QBX_ERR_PROTOCOL;
        return result;
    }
    const size_t body = std::get<size_t>(*complete);
    result.unasked_bytes = have > proto::kLengthPrefixSize + body;

    auto decoded =
        proto::DecodeReply(std::span<const uint8_t>(buffer.data() + proto::kLengthPrefixSize, body));
    if (std::holds_alternative<proto::DecodeError>(decoded)) {
        result.error = QBX_ERR_PROTOCOL;
        return result;
    }
    result.reply = std::move(std::get<proto::Reply>(decoded));
    if (result.reply.kind != request.kind || result.reply.id != request.id) result.error = QBX_ERR_PROTOCOL;
    return result;
}

}  // namespace qbx::lib
