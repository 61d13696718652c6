#include "session.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>

namespace qbx::server {

namespace proto = qbx::proto;

Session::Session(SessionHost& host, int fd)
    : host_(host), fd_(fd), handler_(host.Crates(), [&host](std::string_view line) { host.Journal(line); }) {
    reply_.crates.reserve(proto::kMaxCrates);
}

// The first request is usually there by the time the connection is accepted: it is read and answered
// right away, before anything else runs (no wake-up of its own, and a flood of new connections cannot
// take this one first).
void Session::Start() {
    ReadInput();
}

void Session::OnInput(bool input_ends) {
    if (ended_) return;
    end_pending_ = end_pending_ || input_ends;
    ReadInput();
}

void Session::OnHangUp() {
    End();
}

void Session::OnOutput() {
    if (ended_ || !blocked_) return;
    blocked_ = false;
    Advance();
}

void Session::OnDelayOver() {
    if (ended_) return;
    holding_ = false;
    Advance();
}

// Reads until the socket has nothing more. A read that fills less than the room it had took all
// there was, so the next arrival signals the socket again: no read is spent to find it empty, unless
// the peer's end is known to wait, when the read that finds it is what lets the connection end once
// its replies are out. Input is read while replies wait too; with the buffer full the rest stays in
// the socket, the end included, until the frames before it are handled.
void Session::ReadInput() {
    while (!ended_ && !input_ended_) {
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
            Advance();
            if (static_cast<size_t>(n) < room && !end_pending_) return;
            continue;
        }
        if (n == 0) {
            input_ended_ = true;
            return Advance();
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return End();  // the connection broke
    }
}

// Replies that waited (for a delay, or for the client to take the ones before) go out before any
// more frames are handled, so a reply is never held longer than its own delay.
void Session::Advance() {
    while (!ended_ && !holding_ && !blocked_) {
        if (out_begin_ < out_end_) {
            if (!Flush()) return;
            if (!ending_) host_.Answered();
        }
        const bool frame_waits = !ending_ && proto::CompleteFrame(std::span<const uint8_t>(
                                                 in_.data() + in_begin_, in_size_ - in_begin_));
        if (!frame_waits) {
            if (!ending_ && !input_ended_) break;
            // Either way the client learns of the end in order, behind the replies it was owed. What
            // it sent after a frame that ends the connection goes unanswered, and so does a frame
            // its input ended inside. With its input read to the end, the close alone says so.
            if (ending_) ::shutdown(fd_, SHUT_WR);
            return End();
        }
        HandleFrames();
    }
    if (!ended_ && !holding_ && !blocked_ && input_stopped_) {
        input_stopped_ = false;
        ReadInput();
    }
}

// A frame that cannot be read has no id to answer to: the connection ends there. The requests before
// it, in the same read or not, were carried out, so their replies still go out first.
void Session::HandleFrames() {
    while (!holding_ && !ending_ && out_.size() - out_end_ >= proto::kMaxReplyFrameSize) {
        const std::span<const uint8_t> rest(in_.data() + in_begin_, in_size_ - in_begin_);
        const auto complete = proto::CompleteFrame(rest);
        if (!complete) return;
        if (std::holds_alternative<proto::DecodeError>(*complete)) {
            ending_ = true;
            return;
        }
        const size_t body = std::get<size_t>(*complete);
        const auto request = proto::DecodeRequest(rest.subspan(proto::kLengthPrefixSize, body));
        in_begin_ += proto::kLengthPrefixSize + body;
        if (!std::holds_alternative<proto::Request>(request)) {
            ending_ = true;
            return;
        }
        const Outcome outcome = handler_.Handle(std::get<proto::Request>(request), reply_);
        if (!outcome.answer) {
            ending_ = true;
            return;
        }
        out_end_ += proto::EncodeReplyInto(reply_, std::span<uint8_t, proto::kMaxReplyFrameSize>(
                                                       out_.data() + out_end_, proto::kMaxReplyFrameSize));
        ending_ = outcome.close_after;
        if (outcome.delay_ms > 0) {
            holding_ = true;
            host_.HoldReplies(outcome.delay_ms);
        }
    }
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
            blocked_ = true;
            if (!watching_) {
                watching_ = true;
                host_.WatchOutput(true);
            }
        } else {
            End();
        }
        return false;
    }
    out_begin_ = out_end_ = 0;
    if (watching_) {
        watching_ = false;
        host_.WatchOutput(false);
    }
    return true;
}

void Session::End() {
    if (ended_) return;
    ended_ = true;
    host_.End();
}

}  // namespace qbx::server
