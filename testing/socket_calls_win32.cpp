#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_calls.h"

namespace qbx::test::calls {
namespace {

SOCKET Native(int socket) {
    return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

int FromNative(SOCKET socket) {
    return socket == INVALID_SOCKET ? kNoSocket : static_cast<int>(socket);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    address.sin_port = ::htons(port);
    return address;
}

// The test peers may be the first to use sockets in a test program.
void StartOnce() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

}  // namespace

int NewStreamSocket() {
    StartOnce();
    return FromNative(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool BindLoopbackAndListen(int socket, uint16_t port, int backlog) {
    const sockaddr_in address = Loopback(port);
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(Native(socket), backlog) == 0;
}

uint16_t LocalPort(int socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ::ntohs(address.sin_port);
}

bool ConnectLoopback(int socket, uint16_t port) {
    const sockaddr_in address = Loopback(port);
    return ::connect(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

int Accept(int listener) {
    return FromNative(::accept(Native(listener), nullptr, nullptr));
}

void Close(int socket) {
    ::closesocket(Native(socket));
}

void SetNoDelay(int socket) {
    const BOOL one = TRUE;
    (void)::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
}

void SetAbortiveClose(int socket) {
    const linger abort_on_close{1, 0};
    (void)::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                       sizeof abort_on_close);
}

void SetNonBlocking(int socket) {
    u_long on = 1;
    (void)::ioctlsocket(Native(socket), FIONBIO, &on);
}

int WaitReadable(int socket, int timeout_ms) {
    WSAPOLLFD entry{Native(socket), POLLRDNORM, 0};
    const int rc = ::WSAPoll(&entry, 1, timeout_ms);
    if (rc == SOCKET_ERROR) return -1;
    return rc > 0 ? 1 : 0;
}

long SendSome(int socket, const uint8_t* bytes, size_t size) {
    return ::send(Native(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
}

long ReceiveSome(int socket, uint8_t* into, size_t size) {
    return ::recv(Native(socket), reinterpret_cast<char*>(into), static_cast<int>(size), 0);
}

bool LastCallMayBeRetried() {
    const int error = ::WSAGetLastError();
    return error == WSAEINTR || error == WSAEWOULDBLOCK;
}

std::map<std::string, std::string> OpenDescriptors() {
    // GetProcessHandleCount is a stub under Wine; asking each small handle value works everywhere.
    // Handle values are multiples of 4, and a test program holds a few hundred at most.
    std::map<std::string, std::string> handles;
    for (ULONG_PTR value = 4; value < 16384; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            handles[std::to_string(value)] = "handle";
    }
    return handles;
}

}  // namespace qbx::test::calls
