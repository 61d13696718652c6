/*
 * Sends one request as a frame and reads the reply to it on the same connection. Call does the
 * work: it numbers the request, encodes and sends it, reads the length prefix, then a body of that
 * length, and decodes it. Ask and Status wrap Call for tests that expect a reply, while Send
 * writes raw bytes past the encoder, so a test can mix broken input with ordinary calls on one
 * socket.
 */
#include "raw_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "loopback_io.h"

namespace qbx::test {

using Clock = std::chrono::steady_clock;

qbx::proto::Request OpenRequest(const std::string& serial, uint16_t version) {
    qbx::proto::Request request;
    request.kind = qbx::proto::Kind::Open;
    request.version = version;
    request.serial = qbx::proto::SerialOf(serial);
    return request;
}

qbx::proto::Request CommandRequest(qbx::proto::Kind kind, uint8_t mode) {
    qbx::proto::Request request;
    request.kind = kind;
    request.mode = mode;
    return request;
}

RawClient::RawClient(uint16_t port) {
    // This object owns the descriptor from here on and closes it in the destructor.
    fd_ = qbx::test::Connect(port).Release();
    if (fd_ < 0) {
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    // Without TCP_NODELAY the kernel may hold back a small frame until earlier data is
    // acknowledged, which would delay a test.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(std::span<const uint8_t> bytes) {
    return qbx::test::SendAll(fd_, bytes);
}

bool RawClient::ReadExactly(uint8_t* data, size_t size, Clock::time_point end) {
    return qbx::test::ReadExactly(fd_, data, size, end);
}

std::optional<qbx::proto::Reply> RawClient::Call(qbx::proto::Request request,
                                                 std::chrono::milliseconds deadline) {
    // The request was passed by value, so the caller's copy keeps its id. The number is used up
    // even when the send fails.
    request.id = next_id_++;
    if (!Send(qbx::proto::EncodeRequest(request))) return std::nullopt;
    // Prefix and body share one end time: with 5 s, a prefix that takes 4 s leaves 1 s for the
    // body.
    const auto end = Clock::now() + deadline;
    std::array<uint8_t, qbx::proto::kLengthPrefixSize> prefix{};
    if (!ReadExactly(prefix.data(), prefix.size(), end)) return std::nullopt;
    const auto length = qbx::proto::DecodeBodyLength(prefix);
    // Without a valid length there is no telling where the frame ends, so reading stops here.
    if (!std::holds_alternative<size_t>(length)) {
        ADD_FAILURE() << "the server sent a bad length prefix";
        return std::nullopt;
    }
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (!ReadExactly(body.data(), body.size(), end)) return std::nullopt;
    auto reply = qbx::proto::DecodeReply(body);
    if (!std::holds_alternative<qbx::proto::Reply>(reply)) {
        ADD_FAILURE() << "the server sent a malformed reply";
        return std::nullopt;
    }
    const auto& decoded = std::get<qbx::proto::Reply>(reply);
    // A mismatch marks the test as failed but does not end it, and the reply is still returned.
    EXPECT_EQ(decoded.id, request.id) << "reply to another request";
    EXPECT_EQ(decoded.kind, request.kind) << "reply of another kind";
    return decoded;
}

qbx::proto::Reply RawClient::Ask(const qbx::proto::Request& request) {
    if (auto reply = Call(request)) return *reply;
    qbx::proto::Reply none;
    none.kind = request.kind;
    none.status = kNoReply;
    return none;
}

bool RawClient::WaitClosed(std::chrono::milliseconds deadline) {
    return qbx::test::WaitClosedByPeer(fd_, Clock::now() + deadline);
}

bool RawClient::HasInput() {
    // With a zero timeout poll returns at once. A hang-up or an error counts as input too, and a
    // failed poll gives false.
    pollfd pfd{fd_, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

}  // namespace qbx::test
