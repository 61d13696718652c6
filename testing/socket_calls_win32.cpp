#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_calls.h"

#include <string>
#include <utility>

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

constexpr const char* kUnknownKind = "(kind unknown)";

// The kind of object a handle is ("File", "Event", "Thread", ...), as the kernel names it; kUnknownKind
// when it cannot be asked.
std::string TypeOf(HANDLE handle) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectTypeInformation = 2;
    // The answer starts with a UNICODE_STRING whose text follows it in the same buffer.
    alignas(8) unsigned char buffer[1024];
    struct Name {
        USHORT length;
        USHORT maximum;
        const wchar_t* text;
    };
    if (query == nullptr || query(handle, kObjectTypeInformation, buffer, sizeof buffer, nullptr) < 0)
        return kUnknownKind;
    const auto* name = reinterpret_cast<const Name*>(buffer);
    std::string type;
    for (USHORT i = 0; i < name->length / sizeof(wchar_t); ++i) type += static_cast<char>(name->text[i]);
    return type;
}

}  // namespace

int NewStreamSocket() {
    StartOnce();
    return FromNative(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

bool BindLoopback(int socket, uint16_t port) {
    const sockaddr_in address = Loopback(port);
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool BindLoopbackAndListen(int socket, uint16_t port, int backlog) {
    return BindLoopback(socket, port) && ::listen(Native(socket), backlog) == 0;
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
    //
    // Only handles to files count, sockets among them: what a descriptor is on POSIX, and all the
    // library opens. The other kinds come and go with no call of the library's: winpthreads gives a
    // process-wide mutex its event the first time two threads meet on it, and keeps it (when that
    // happens depends on the scheduler, so a busy machine made it look like a leak now and then),
    // Winsock gives each thread that waited on a socket an event for its life, and a detached
    // resolver thread holds its own handle until it has quite ended.
    std::map<std::string, std::string> handles;
    for (ULONG_PTR value = 4; value < 16384; value += 4) {
        DWORD flags = 0;
        const auto handle = reinterpret_cast<HANDLE>(value);
        if (!::GetHandleInformation(handle, &flags)) continue;
        // A handle whose kind cannot be read is counted: better a false alarm than a hidden socket.
        std::string type = TypeOf(handle);
        if (type == "File" || type == kUnknownKind) handles[std::to_string(value)] = std::move(type);
    }
    return handles;
}

}  // namespace qbx::test::calls
