// One client connection: its bytes, its frames and its replies. A read takes whatever has arrived,
// every whole frame in it is answered in order, and the replies go out in one write; nothing here
// allocates per request. The end of the client's input is only the end of its requests: those it sent
// before are still carried out and answered, each after its crate's delay, and then the session ends.
// A connection that is gone (reset) ends at once. What the session needs beyond its socket it asks of
// its host: the crates, the journal, a deadline for a reply delay, a watch on output, and its own end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crate_registry.h"
#include "protocol.h"
#include "request_handler.h"

namespace qbx::server {

class SessionHost {
  public:
    [[nodiscard]] virtual const CrateRegistry& Crates() const = 0;
    // One journal line, for a mark command that arrived.
    virtual void Journal(std::string_view line) = 0;
    // Every reply so far is out, and the connection waits for its client again.
    virtual void Answered() = 0;
    // A request arrived whose replies must wait `delay_ms`: the session's OnDelayOver follows,
    // unless it ends first.
    virtual void HoldReplies(uint32_t delay_ms) = 0;
    // Whether the session is told when its socket takes output again.
    virtual void WatchOutput(bool watch) = 0;
    // The session has ended: its socket is to be closed, and the session is not used again.
    virtual void End() = 0;

  protected:
    ~SessionHost() = default;
};

class Session {
  public:
    // `fd` is the connected, non-blocking socket; it stays the host's to close.
    Session(SessionHost& host, int fd);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Reads at once: the client's first request is usually there already when it is accepted.
    void Start();
    // The socket has input; `input_ends`: the peer's last byte is among it (it shut down its writing
    // side, or closed), so reading goes on until the end is found.
    void OnInput(bool input_ends);
    // The connection is gone: nothing sent can arrive any more.
    void OnHangUp();
    // The socket takes output again.
    void OnOutput();
    // The reply delay the host was asked for is over.
    void OnDelayOver();

    [[nodiscard]] bool Ended() const { return ended_; }

  private:
    // Handles whole frames into replies while there is room for one more and nothing holds the
    // replies back or ends the connection.
    void HandleFrames();
    // Moves on as far as the session can: frames to replies, replies to the socket, and the end
    // once the last reply that ends the connection is out.
    void Advance();
    void ReadInput();
    // Sends what `out_` holds; false when the socket takes no more now (then it waits) or failed.
    bool Flush();
    void End();

    SessionHost& host_;
    int fd_;
    RequestHandler handler_;
    qbx::proto::Reply reply_;  // reused: a crate list keeps its room from one request to the next

    // Two whole frames: a client that sends several requests at once is read in few calls. (Left
    // uninitialised: only bytes received or encoded are ever read.)
    std::array<uint8_t, 2 * (qbx::proto::kLengthPrefixSize + qbx::proto::kMaxBodySize)> in_;
    size_t in_begin_ = 0;  // bytes before this are handled
    size_t in_size_ = 0;
    std::array<uint8_t, 8 * qbx::proto::kMaxReplyFrameSize> out_;
    size_t out_begin_ = 0;
    size_t out_end_ = 0;

    bool holding_ = false;        // a crate's reply delay runs: nothing is sent or handled
    bool blocked_ = false;        // the client does not take its replies: nothing more is handled
    bool ending_ = false;         // once the replies are out the connection ends; no frame is handled
    bool input_stopped_ = false;  // the input buffer filled while paused: read again on moving on
    bool end_pending_ = false;    // the peer's end waits behind unread input: read until it is found
    bool input_ended_ = false;    // every byte of the client is in `in_`; what is no whole frame goes
    bool watching_ = false;       // the host tells OnOutput
    bool ended_ = false;
};

}  // namespace qbx::server
