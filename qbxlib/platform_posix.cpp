// The platform calls on POSIX sockets, with poll() for waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace qbx::lib::platform {
namespace {

int Descriptor(Socket socket) {
    return static_cast<int>(socket);
}

Transferred Failure() {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {Io::WouldBlock, 0};
    return {Io::Failed, 0};
}

}  // namespace

bool StartSockets() {
    return true;
}

Opened StartConnect(const Ipv4Endpoint& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    // Every request is one small frame that then waits for its answer: nothing gains from Nagle's delay.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a speed matter only

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    address.sin_addr.s_addr = htonl(to.address);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return {Connecting::Done, static_cast<Socket>(fd)};
    }
    // EINTR leaves the connect going on in the background, just as EINPROGRESS does.
    if (errno == EINPROGRESS || errno == EINTR) return {Connecting::InProgress, static_cast<Socket>(fd)};
    ::close(fd);
    return {};
}

bool Connected(Socket socket) {
    // A connected socket is blocking, so that a receive can wait in the system (the receive itself
    // bounds the wait); every send and every other receive says MSG_DONTWAIT and never waits.
    int blocking = 0;
    return ::ioctl(Descriptor(socket), FIONBIO, &blocking) == 0;
}

Transferred Send(Socket socket, const uint8_t* bytes, size_t size) {
    // MSG_NOSIGNAL: a peer that went away is a result code, not a SIGPIPE for the host program.
    const ssize_t n = ::send(Descriptor(socket), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) return {Io::Done, static_cast<size_t>(n)};
    // A connect still under way gives EAGAIN here on Linux and ENOTCONN on some other systems.
    if (n < 0 && errno == ENOTCONN) return {Io::WouldBlock, 0};
    return Failure();
}

namespace {

Transferred Received(ssize_t n) {
    if (n > 0) return {Io::Done, static_cast<size_t>(n)};
    if (n == 0) return {Io::Closed, 0};
    return Failure();
}

// A wait this long or longer is spent mostly in a receive that waits in the system, bounded by
// SO_RCVTIMEO: the reply wakes the caller straight into the receive, where a poll would take a wake-up
// and then a receive of its own. That bound runs on the kernel's coarse timers, which may fire late by
// up to an eighth of the time and a tick or two, so it gets three quarters of the time less 20 ms and
// never reaches the caller's; if nothing came by then, the caller asks again and the rest is waited
// for with poll, to the millisecond, as every shorter wait is.
constexpr int kLongWaitMs = 100;

int ShortOfLongWait(int timeout_ms) {
    return timeout_ms - timeout_ms / 4 - 20;
}

}  // namespace

Transferred ReceiveWithin(Socket socket, uint8_t* into, size_t size, int timeout_ms) {
    const int fd = Descriptor(socket);
    if (timeout_ms >= kLongWaitMs) {
        const int bound_ms = ShortOfLongWait(timeout_ms);
        const timeval bound{bound_ms / 1000, (bound_ms % 1000) * 1000};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0) {
            // EAGAIN: the bound passed with nothing there; EINTR: a signal came. Either way WouldBlock.
            return Received(::recv(fd, into, size, 0));
        }
    }
    pollfd entry{fd, POLLIN, 0};
    const int rc = ::poll(&entry, 1, timeout_ms);
    if (rc == 0 || (rc < 0 && errno == EINTR)) return {Io::WouldBlock, 0};
    if (rc < 0 || (entry.revents & POLLNVAL) != 0) return {Io::Failed, 0};
    // POLLERR and POLLHUP come with POLLIN: the receive reports the error or the end itself.
    return Received(::recv(fd, into, size, MSG_DONTWAIT));
}

Waited Wait(Socket socket, Direction direction, int timeout_ms) {
    const short wanted = direction == Direction::Read ? POLLIN : POLLOUT;
    pollfd entry{Descriptor(socket), wanted, 0};
    const int rc = ::poll(&entry, 1, timeout_ms);
    if (rc == 0 || (rc < 0 && errno == EINTR)) return Waited::TimedOut;
    if (rc < 0 || (entry.revents & POLLNVAL) != 0) return Waited::Broken;
    // POLLERR and POLLHUP come with POLLIN/POLLOUT on a socket: the next call reports the error itself.
    return Waited::Ready;
}

void Close(Socket socket) {
    // No retry on EINTR: on Linux the descriptor is released even then, and a retry could close a
    // descriptor another thread has just been given.
    ::close(Descriptor(socket));
}

}  // namespace qbx::lib::platform
