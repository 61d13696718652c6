// One client connection on the server's loop: its socket, what has arrived and not yet been handled,
// the replies not yet sent, and its Connection (what it opened). A read takes whatever has arrived,
// every whole frame in it is answered, and the replies go out in one write; nothing here allocates
// per request.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "connection.h"
#include "protocol.h"

namespace qbx::server {

class Server;

// The address a connection came from, IPv4 as IPv4-mapped IPv6, for the per-peer cap.
using PeerKey = std::array<uint8_t, 16>;

class Session {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes the connected socket (non-blocking, already in the server's epoll set).
    Session(Server& server, int fd, const PeerKey& peer);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads at once: the client's first request is usually there already when it is accepted.
    void Start();
    // The socket has input (or the peer hung up), or room for output again.
    void OnReadable();
    void OnWritable();
    // The crate's reply delay is over.
    void OnDelayOver();
    // Closes the socket now; the server forgets the session (it is freed once the loop is done with
    // the events at hand).
    void Close();

    [[nodiscard]] const PeerKey& Peer() const { return peer_; }
    [[nodiscard]] bool Closed() const { return closed_; }

  private:
    friend class Server;
    enum class Phase {
        Reading,   // answering requests as they come
        Delaying,  // a crate's reply delay: input is read (a hang-up ends it) but not handled
        Writing,   // the client does not take its replies: nothing more is handled until it does
    };

    void HandleFrames();
    // Sends what `out_` holds; false when the socket takes no more now (then it waits) or failed.
    bool Flush();
    void AfterWrite();
    // Back to answering after a delay or a blocked write: what came meanwhile is handled now.
    void Resume();

    Server& server_;
    int fd_;
    Connection connection_;
    qbx::proto::Reply reply_;  // reused: a crate list keeps its room from one request to the next

    // Two whole frames: a client that sends several requests at once is read in few calls. (Left
    // uninitialised: only bytes received or encoded are ever read.)
    std::array<uint8_t, 2 * (qbx::proto::kLengthPrefixSize + qbx::proto::kMaxBodySize)> in_;
    size_t in_begin_ = 0;  // bytes before this are handled
    size_t in_size_ = 0;
    std::array<uint8_t, 8 * qbx::proto::kMaxReplyFrameSize> out_;
    size_t out_begin_ = 0;
    size_t out_end_ = 0;

    Phase phase_ = Phase::Reading;
    bool close_after_write_ = false;  // the last reply ends the connection
    bool input_stopped_ = false;      // the buffer filled while paused: read again on resuming
    bool closed_ = false;

    // The server's bookkeeping: where the session is in its lists and when it times out.
    PeerKey peer_;
    Clock::time_point deadline_;
    std::list<std::unique_ptr<Session>>::iterator where_;
    std::list<std::unique_ptr<Session>>* list_ = nullptr;
    std::multimap<Clock::time_point, Session*>::iterator delay_;
    bool delay_set_ = false;
};

}  // namespace qbx::server
