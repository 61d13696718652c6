#include "session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "server.h"

namespace qbx::server {

namespace proto = qbx::proto;

Session::Session(Server& server, int fd, const PeerKey& peer)
    : server_(server),
      fd_(fd),
      connection_(server.registry_, [&server](std::string_view line) { server.output_.Out(line); }),
      peer_(peer) {
    reply_.crates.reserve(proto::kMaxCrates);
}

Session::~Session() {
    if (fd_ >= 0) ::close(fd_);
}

// The first request is usually there by the time the connection is accepted: it is read and answered
// right away, before anything else runs (no wake-up of its own, and a flood of new connections that
// evicts the newest idle ones cannot take this one first).
void Session::Start() {
    OnReadable();
}

void Session::Close() {
    if (closed_) return;
    closed_ = true;
    // Closing the only descriptor of the socket also takes it out of the epoll set.
    ::close(fd_);
    fd_ = -1;
    server_.Forget(*this);
}

// Reads until the socket has nothing more. A read that fills less than the room it had took all
// there was, so the next arrival signals the socket again: no read is spent to find it empty. Input
// is read during a reply delay too, so a client that hangs up then is noticed and its descriptor
// released at once.
void Session::OnReadable() {
    while (!closed_) {
        if (in_begin_ > 0) {
            std::memmove(in_.data(), in_.data() + in_begin_, in_size_ - in_begin_);
            in_size_ -= in_begin_;
            in_begin_ = 0;
        }
        const size_t room = in_.size() - in_size_;
        if (room == 0) {
            input_stopped_ = true;  // paused with a full buffer
            return;
        }
        const ssize_t n = ::recv(fd_, in_.data() + in_size_, room, MSG_DONTWAIT);
        if (n > 0) {
            in_size_ += static_cast<size_t>(n);
            if (phase_ == Phase::Reading) HandleFrames();
            if (static_cast<size_t>(n) < room) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The peer hung up, or the connection broke.
        return Close();
    }
}

void Session::HandleFrames() {
    bool answered = false;
    while (phase_ == Phase::Reading && !closed_) {
        const std::span<const uint8_t> rest(in_.data() + in_begin_, in_size_ - in_begin_);
        const auto complete = proto::CompleteFrame(rest);
        if (!complete) break;
        // A frame that cannot be read has no id to answer to: the connection just ends.
        if (std::holds_alternative<proto::DecodeError>(*complete)) return Close();
        const size_t body = std::get<size_t>(*complete);
        const auto request = proto::DecodeRequest(rest.subspan(proto::kLengthPrefixSize, body));
        in_begin_ += proto::kLengthPrefixSize + body;
        if (!std::holds_alternative<proto::Request>(request)) return Close();

        const Outcome outcome = connection_.Handle(std::get<proto::Request>(request), reply_);
        if (!outcome.answer) return Close();
        out_end_ += proto::EncodeReplyInto(reply_, std::span<uint8_t, proto::kMaxReplyFrameSize>(
                                                       out_.data() + out_end_, proto::kMaxReplyFrameSize));
        answered = true;
        close_after_write_ = outcome.close_after;
        if (outcome.delay_ms > 0) {
            phase_ = Phase::Delaying;
            server_.StartDelay(*this, outcome.delay_ms);
        } else if (outcome.close_after) {
            break;  // whatever the client sent after it goes unanswered
        } else if (out_.size() - out_end_ < proto::kMaxReplyFrameSize && !Flush()) {
            phase_ = Phase::Writing;
        }
    }
    if (closed_ || phase_ != Phase::Reading || !answered) return;
    if (!Flush()) {
        phase_ = Phase::Writing;
        return;
    }
    AfterWrite();
}

// Every reply is out: the connection ends if its last reply said so, else it waits for its client
// again, with a fresh deadline. (A partial frame does not move the deadline: a client that stalls
// inside a frame is closed as one that sends nothing.)
void Session::AfterWrite() {
    if (close_after_write_) {
        ::shutdown(fd_, SHUT_WR);
        return Close();
    }
    server_.Touch(*this);
}

bool Session::Flush() {
    while (out_begin_ < out_end_) {
        const ssize_t n =
            ::send(fd_, out_.data() + out_begin_, out_end_ - out_begin_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            out_begin_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            server_.WatchOutput(*this, true);
        } else {
            Close();
        }
        return false;
    }
    out_begin_ = out_end_ = 0;
    return true;
}

void Session::OnWritable() {
    if (closed_ || phase_ != Phase::Writing) return;
    if (!Flush()) return;
    server_.WatchOutput(*this, false);
    Resume();
}

void Session::OnDelayOver() {
    if (closed_) return;
    // Out of the delayed list first: a client that does not read this reply is then under the idle
    // deadline, and can be evicted, as every other connection is.
    server_.Touch(*this);
    if (!Flush()) {
        phase_ = Phase::Writing;
        return;
    }
    Resume();
}

void Session::Resume() {
    phase_ = Phase::Reading;
    AfterWrite();
    if (closed_) return;
    HandleFrames();
    if (!closed_ && phase_ == Phase::Reading && input_stopped_) {
        input_stopped_ = false;
        OnReadable();
    }
}

}  // namespace qbx::server
