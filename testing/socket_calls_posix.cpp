/*
 * Implements the test peers' socket calls on POSIX, passing results back as plain values: a flag,
 * a descriptor, or a byte count with -1 for failure. The socket calls are single system calls or
 * short chains of them, and no state is kept between them. The reason for a failure stays in
 * errno, where LastCallMayBeRetried looks for it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "socket_calls.h"

namespace qbx::test::calls {
namespace {

// Address and port go in network byte order: port 8080 is 0x1F90 and is stored as the bytes 1F 90.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

int NewStreamSocket() {
    // Setting close-on-exec as the socket is created leaves no gap in which another thread could
    // start a child that inherits it.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool BindLoopback(int socket, uint16_t port) {
    const sockaddr_in address = Loopback(port);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool BindLoopbackAndListen(int socket, uint16_t port, int backlog) {
    // On failure the socket stays open, and closing it remains the caller's job.
    return BindLoopback(socket, port) && ::listen(socket, backlog) == 0;
}

// After a bind to port 0 this is how to learn which port the system picked.
uint16_t LocalPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool ConnectLoopback(int socket, uint16_t port) {
    const sockaddr_in address = Loopback(port);
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int Accept(int listener) {
    // An accepted socket does not take close-on-exec from its listener, so the flag is given
    // again.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void Close(int socket) {
    ::close(socket);
}

void SetNoDelay(int socket) {
    const int one = 1;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetAbortiveClose(int socket) {
    // Lingering on with a timeout of zero makes close discard unsent data and reset the
    // connection.
    const linger abort_on_close{1, 0};
    (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

void SetNonBlocking(int socket) {
    (void)::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

int WaitReadable(int socket, int timeout_ms) {
    for (;;) {
        pollfd entry{socket, POLLIN, 0};
        const int rc = ::poll(&entry, 1, timeout_ms);
        // poll also reports hang-ups and errors, so a reset connection gives 1 and the next
        // receive shows what happened.
        if (rc >= 0) return rc > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

long SendSome(int socket, const uint8_t* bytes, size_t size) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    return static_cast<long>(::send(socket, bytes, size, MSG_NOSIGNAL));
}

long ReceiveSome(int socket, uint8_t* into, size_t size) {
    // A result of 0 for a nonzero size means the peer has finished sending.
    return static_cast<long>(::recv(socket, into, size, 0));
}

bool LastCallMayBeRetried() {
    // Has to follow the failed call directly, as any later call may overwrite errno.
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
}

std::map<std::string, std::string> OpenDescriptors() {
    std::map<std::string, std::string> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // With the error code passed in, a link that cannot be read gives an empty target instead
        // of an exception.
        descriptors[entry.path().filename().string()] =
            std::filesystem::read_symlink(entry.path(), error).string();
    }
    // The directory being listed is open too while it is read.
    std::erase_if(descriptors, [](const auto& entry) { return entry.second.rfind("/proc/", 0) == 0; });
    return descriptors;
}

}  // namespace qbx::test::calls
