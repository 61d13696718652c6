// One TCP connection to the crate server: connecting within a deadline and one request/reply
// exchange within a deadline. Results are QBX_* codes; nothing here throws for a network condition.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

#include "protocol.h"

namespace qbx::lib {

// Owns a descriptor and closes it exactly once.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] int release();
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct Connected {
    int32_t status = 0;  // QBX_OK or QBX_ERR_SERVER_UNREACHABLE
    Fd fd;               // open when status is QBX_OK
};

// Non-blocking connect bounded by `timeout`; a refusal fails at once. The socket has TCP_NODELAY
// (every request is one small frame that waits for its answer) and close-on-exec.
[[nodiscard]] Connected Connect(const sockaddr_in& address, std::chrono::milliseconds timeout);

struct Exchanged {
    // QBX_OK: `reply` is the answer to the request (same kind and id); its status is the server's.
    // Otherwise QBX_ERR_TIMEOUT, QBX_ERR_CONNECTION_LOST or QBX_ERR_PROTOCOL, and the connection is
    // in an unknown place of the stream: the caller must drop it.
    int32_t error = 0;
    proto::Reply reply;
};

// Sends `request` and reads exactly one frame back, all within `timeout` (one deadline for the whole
// exchange, so a peer trickling bytes cannot stretch it). Reads no byte past the reply's frame.
[[nodiscard]] Exchanged Exchange(int fd, const proto::Request& request, std::chrono::milliseconds timeout);

}  // namespace qbx::lib
