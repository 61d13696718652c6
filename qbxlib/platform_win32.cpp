// The platform calls on Winsock 2, with select() for waiting: WSAPoll does not report a connect that
// failed on every Windows version, select's exception set does.
#include <winsock2.h>

#include "platform.h"

namespace qbx::lib::platform {
namespace {

SOCKET Native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

Transferred Failure() {
    const int error = ::WSAGetLastError();
    // A connect still under way gives WSAENOTCONN to a send, not WSAEWOULDBLOCK.
    if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS || error == WSAENOTCONN)
        return {Io::WouldBlock, 0};
    return {Io::Failed, 0};
}

}  // namespace

bool StartSockets() {
    // Once per process, from whichever thread comes first; never cleaned up, as the library has no
    // call at which the process tells it that it is done.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

Opened StartConnect(const Ipv4Endpoint& to) {
    // WSA_FLAG_NO_HANDLE_INHERIT: like SOCK_CLOEXEC, a program the host starts does not get it.
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return {};
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s);
        return {};
    }
    // Every request is one small frame that then waits for its answer: nothing gains from Nagle's delay.
    const BOOL one = TRUE;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(to.port);
    address.sin_addr.s_addr = ::htonl(to.address);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return {Connecting::Done, static_cast<Socket>(s)};
    }
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return {Connecting::InProgress, static_cast<Socket>(s)};
    ::closesocket(s);
    return {};
}

Transferred Send(Socket socket, const uint8_t* bytes, size_t size) {
    // Winsock raises no signal for a peer that went away; the error comes back here.
    const int n = ::send(Native(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
    if (n > 0) return {Io::Done, static_cast<size_t>(n)};
    return Failure();
}

Waited Wait(Socket socket, Direction direction, int timeout_ms) {
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(Native(socket), &wanted);
    FD_SET(Native(socket), &failed);
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // The first argument is ignored by Winsock. A failed connect shows in the exception set only.
    const int rc = direction == Direction::Read ? ::select(0, &wanted, nullptr, &failed, &timeout)
                                                : ::select(0, nullptr, &wanted, &failed, &timeout);
    if (rc == 0) return Waited::TimedOut;
    if (rc == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR ? Waited::TimedOut : Waited::Broken;
    if (FD_ISSET(Native(socket), &wanted)) return Waited::Ready;
    return Waited::Broken;
}

// The socket stays non-blocking: a receive that times out leaves a Winsock socket in no known state,
// so every receive waits in select first.
bool Connected(Socket) {
    return true;
}

Transferred ReceiveWithin(Socket socket, uint8_t* into, size_t size, int timeout_ms) {
    const Waited waited = Wait(socket, Direction::Read, timeout_ms);
    if (waited == Waited::TimedOut) return {Io::WouldBlock, 0};
    if (waited == Waited::Broken) return {Io::Failed, 0};
    const int n = ::recv(Native(socket), reinterpret_cast<char*>(into), static_cast<int>(size), 0);
    if (n > 0) return {Io::Done, static_cast<size_t>(n)};
    if (n == 0) return {Io::Closed, 0};
    return Failure();
}

void Close(Socket socket) {
    ::closesocket(Native(socket));
}

}  // namespace qbx::lib::platform
