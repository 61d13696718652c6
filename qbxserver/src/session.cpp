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

// The first request is usually there by the time the connection is accepted: it is read and answered
// right away, before anything else runs (no wake-up of its own, and a flood of new connections that
// evicts the newest idle ones cannot take this one first).
void Session::Start() {
    const ssize_t n = ::recv(socket_.native_handle(), in_.data(), in_.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Close();
    if (n > 0) {
        in_size_ = static_cast<size_t>(n);
        HandleFrames();
    }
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

// Asio reads at once when a read is started (so a first request that is already there costs no
// wake-up) and otherwise when the socket has data. Input is read during a reply delay too, so a
// client that hangs up then is noticed and its descriptor released at once.
void Session::Receive() {
    if (read_pending_ || closed_) return;
    // Handled frames leave the buffer only here, while no read is writing into it.
    if (in_begin_ > 0) {
        std::memmove(in_.data(), in_.data() + in_begin_, in_size_ - in_begin_);
        in_size_ -= in_begin_;
        in_begin_ = 0;
    }
    if (in_size_ == in_.size()) return;  // full while paused: read again once its frames are handled
    read_pending_ = true;
    socket_.async_read_some(asio::buffer(in_.data() + in_size_, in_.size() - in_size_),
                            [self = shared_from_this()](const std::error_code& ec, size_t n) {
                                self->read_pending_ = false;
                                if (self->closed_) return;
                                // The peer hung up, or the connection broke.
                                if (ec) return self->Close();
                                self->in_size_ += n;
                                if (self->phase_ == Phase::Reading) self->HandleFrames();
                                self->Receive();
                            });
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
            StartDelay(outcome.delay_ms);
        } else if (outcome.close_after) {
            break;  // whatever the client sent after it goes unanswered
        } else if (out_.size() - out_end_ < proto::kMaxReplyFrameSize && !Flush()) {
            phase_ = Phase::Writing;
        }
    }
    if (closed_) return;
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
                           self->Receive();
                       });
}

}  // namespace qbx::server
