// A plain TCP client that speaks the wire protocol frame by frame, for driving the server from tests
// with well-formed and deliberately broken input. Every wait has a deadline.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol.h"

namespace qbx::test {

inline constexpr int32_t kNoReply = INT32_MIN;

qbx::proto::Request OpenRequest(const std::string& serial, uint16_t version = qbx::proto::kProtocolVersion);
qbx::proto::Request CommandRequest(qbx::proto::Kind kind, uint8_t mode = 0);

class RawClient {
  public:
    explicit RawClient(uint16_t port);  // connects to 127.0.0.1:port; throws on failure
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends raw bytes; false when the server has already closed the connection.
    bool Send(std::span<const uint8_t> bytes);
    // Sends the request with a fresh id and reads the reply to it; nullopt when the connection ends
    // first or nothing comes within the deadline. A reply with another id or kind fails the test.
    std::optional<qbx::proto::Reply> Call(qbx::proto::Request request,
                                          std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // The reply of Call; without one, a reply with status kNoReply (so a test can read fields of it).
    qbx::proto::Reply Ask(const qbx::proto::Request& request);
    // Status of Call, or kNoReply when there was no reply.
    int32_t Status(const qbx::proto::Request& request) { return Ask(request).status; }
    // True once the server has closed the connection (within the deadline).
    bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    // True when bytes (or the end) are waiting to be read right now.
    bool HasInput();

  private:
    bool ReadExactly(uint8_t* data, size_t size, std::chrono::steady_clock::time_point end);
    int fd_ = -1;
    uint32_t next_id_ = 1;
};

}  // namespace qbx::test
