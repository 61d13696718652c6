// A scripted crate server for the library's tests: a thread listening on 127.0.0.1 (port 0) that runs
// the test's script once for every connection it accepts, in the order they come. The script speaks
// through a Peer, whose every wait is bounded, so a broken script or library fails a test instead of
// hanging it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "qbxapitypes.h"

namespace qbx::test {

inline constexpr std::chrono::milliseconds kPeerWait{5000};

class Peer {
  public:
    explicit Peer(int fd, std::vector<proto::Request>& log, std::mutex& mutex)
        : fd_(fd), log_(log), mutex_(mutex) {}

    // The next request, also logged; nullopt when the client closed, sent garbage or sent nothing in time.
    std::optional<proto::Request> Read();

    // Reads the Open request and answers it with `status`.
    std::optional<proto::Request> AcceptOpen(int32_t status = 0);

    // Raw bytes, for frames no real server would send. False when the client has gone.
    bool Send(std::span<const uint8_t> bytes);
    bool Send(const proto::Reply& reply) { return Send(proto::EncodeReply(reply)); }

    // The usual answer: same kind and id, with `status`.
    bool Answer(const proto::Request& request, int32_t status = 0);

    // Blocks until the client closes its end (true at once if this end is closed); false if it does
    // not within kPeerWait.
    bool WaitClosed();

    // Leaves the connection: the client sees the end of the stream.
    void Close();

  private:
    int fd_;
    std::vector<proto::Request>& log_;
    std::mutex& mutex_;
};

class FakeServer {
  public:
    using Script = std::function<void(Peer& peer, size_t connection)>;

    explicit FakeServer(Script script);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Every request the scripts read, in order. Call after WaitForScripts for a complete picture.
    std::vector<proto::Request> Requests() const;

    // Blocks until `count` scripts have returned; false if they do not within kPeerWait.
    bool WaitForScripts(size_t count);

  private:
    void Run();

    Script script_;
    int listen_fd_ = -1;
    std::atomic<bool> stopping_{false};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<proto::Request> requests_;
    size_t finished_ = 0;
    std::condition_variable finished_changed_;
    std::thread thread_;
};

// The frame of the usual answer to `request`: its kind and id, with `status`, and `crate_type` for a
// crate info query.
std::vector<uint8_t> ReplyBytes(const proto::Request& request, int32_t status = 0, uint8_t crate_type = 0);

// A handle as a caller prepares one: garbage in every byte, then QBX_Init, zero_word cleared and the
// serial set (cut to its field).
TQbxHandle PreparedHandle(const char* serial = "");

// Opens prepared handles for `serial` into `others`, in order, until one is given the socket number
// that `stale` names (the first four bytes of library_tail, where the library keeps it). Returns the
// index of that handle; others.size() when the number never came back or an open failed, whose result
// is then in failed_open. The handles opened stay open: the caller closes them.
size_t OpenUntilSocketReused(const TQbxHandle& stale, std::span<TQbxHandle> others, const char* serial,
                             int32_t& failed_open);

// The descriptors the process holds now and what each one is (from /proc/self/fd; on Windows its
// handles to files, sockets among them), so that a leak names itself.
std::map<std::string, std::string> OpenDescriptors();

}  // namespace qbx::test
