#include "session.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "server.h"

namespace qbx::server {

namespace proto = qbx::proto;

Session::Session(Server& server, asio::ip::tcp::socket socket, const PeerKey& peer)
    : server_(server),
      socket_(std::move(socket)),
      connection_(server.registry_, [&server](std::string_view line) { server.output_.Out(line); }),
      peer_(peer) {
    reply_.crates.reserve(proto::kMaxCrates);
}

void Session::Start() {
    Receive();
}

void Session::Close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    if (delay_) delay_->cancel();
    socket_.close(ignored);
    server_.Forget(*this);
}

// Reads until the socket has nothing more. A read that fills less than the room it had emptied the
// socket, so the next arrival wakes the loop again and no further read is needed to be sure.
void Session::Receive() {
    while (!closed_ && in_size_ < in_.size()) {
        const size_t room = in_.size() - in_size_;
        const ssize_t n = ::recv(socket_.native_handle(), in_.data() + in_size_, room, MSG_DONTWAIT);
        if (n > 0) {
            in_size_ += static_cast<size_t>(n);
            if (phase_ == Phase::Reading) HandleFrames();
            if (static_cast<size_t>(n) < room) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer hung up, or the connection broke: in a reply delay too, the descriptor goes now.
        Close();
        return;
    }
    // A full buffer is read again once its frames are handled.
    if (!closed_ && in_size_ < in_.size()) WaitReadable();
}

void Session::HandleFrames() {
    size_t used = 0;
    bool answered = false;
    while (phase_ == Phase::Reading && !closed_) {
        const std::span<const uint8_t> rest(in_.data() + used, in_size_ - used);
        const auto complete = proto::CompleteFrame(rest);
        if (!complete) break;
        // A frame that cannot be read has no id to answer to: the connection just ends.
        if (std::holds_alternative<proto::DecodeError>(*complete)) return Close();
        const size_t body = std::get<size_t>(*complete);
        const auto request = proto::DecodeRequest(rest.subspan(proto::kLengthPrefixSize, body));
        used += proto::kLengthPrefixSize + body;
        if (!std::holds_alternative<proto::Request>(request)) return Close();

        const Outcome outcome = connection_.Handle(std::get<proto::Request>(request), reply_);
        if (!outcome.answer) return Close();
        out_end_ += proto::EncodeReplyInto(reply_, std::span<uint8_t, proto::kMaxReplyFrameSize>(
                                                       out_.data() + out_end_, proto::kMaxReplyFrameSize));
        answered = true;
        close_after_write_ = outcome.close_after;
        if (outcome.delay_ms > 0) {
            StartDelay(outcome.delay_ms);
        } else if (outcome.close_after) {
            break;  // whatever the client sent after it goes unanswered
        } else if (out_.size() - out_end_ < proto::kMaxReplyFrameSize && !Flush()) {
            phase_ = Phase::Writing;
        }
    }
    if (closed_) return;
    if (used > 0) {
        std::memmove(in_.data(), in_.data() + used, in_size_ - used);
        in_size_ -= used;
    }
    if (phase_ != Phase::Reading || !answered) return;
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
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        return Close();
    }
    server_.Touch(*this);
}

bool Session::Flush() {
    while (out_begin_ < out_end_) {
        const ssize_t n = ::send(socket_.native_handle(), out_.data() + out_begin_, out_end_ - out_begin_,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            out_begin_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitWritable();
        } else {
            Close();
        }
        return false;
    }
    out_begin_ = out_end_ = 0;
    return true;
}

void Session::StartDelay(uint32_t delay_ms) {
    phase_ = Phase::Delaying;
    server_.EnterDelay(*this);
    if (!delay_) delay_.emplace(socket_.get_executor());
    delay_->expires_after(std::chrono::milliseconds(delay_ms));
    delay_->async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (ec || self->closed_) return;
        self->phase_ = Phase::Reading;
        if (!self->Flush()) {
            self->phase_ = Phase::Writing;
            return;
        }
        self->AfterWrite();
        if (self->closed_) return;
        // What came during the delay is answered now; a full buffer also needs reading again.
        self->HandleFrames();
        if (!self->closed_ && !self->read_pending_) self->Receive();
    });
}

void Session::WaitReadable() {
    if (read_pending_) return;
    read_pending_ = true;
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](const std::error_code& ec) {
                           self->read_pending_ = false;
                           if (ec || self->closed_) return;
                           self->Receive();
                       });
}

void Session::WaitWritable() {
    if (write_pending_) return;
    write_pending_ = true;
    socket_.async_wait(asio::ip::tcp::socket::wait_write,
                       [self = shared_from_this()](const std::error_code& ec) {
                           self->write_pending_ = false;
                           if (ec || self->closed_) return;
                           if (!self->Flush()) return;
                           self->phase_ = Phase::Reading;
                           self->AfterWrite();
                           if (self->closed_) return;
                           self->HandleFrames();
                           if (!self->closed_ && !self->read_pending_) self->Receive();
                       });
}

}  // namespace qbx::server
