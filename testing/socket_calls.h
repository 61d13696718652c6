// The few socket calls the test peers make, on POSIX sockets and on Winsock (one file each), so that
// the same peers serve the library's tests on Linux and, cross-built, under Wine. A socket is an int
// here: a descriptor, or a SOCKET, which is 32 bits on 32-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qbx::test::calls {

inline constexpr int kNoSocket = -1;

// A TCP socket on IPv4, not inherited by child processes; kNoSocket when none can be had.
int NewStreamSocket();
// bind to 127.0.0.1:port (0: any); false on failure.
bool BindLoopback(int socket, uint16_t port);
// bind to 127.0.0.1:port (0: any), then listen; false on failure.
bool BindLoopbackAndListen(int socket, uint16_t port, int backlog);
// The port a bound socket has, 0 on failure.
uint16_t LocalPort(int socket);
// A blocking connect to 127.0.0.1:port; false on failure.
bool ConnectLoopback(int socket, uint16_t port);
// The next connection, not inherited; kNoSocket on failure.
int Accept(int listener);
void Close(int socket);
void SetNoDelay(int socket);
// Closing then sends an RST instead of a FIN.
void SetAbortiveClose(int socket);
void SetNonBlocking(int socket);

// 1: readable (or at its end), 0: not within timeout_ms, -1: failed. Interruptions are retried.
int WaitReadable(int socket, int timeout_ms);
// One send or receive, as the system's call; a peer that went away gives -1, never a signal.
long SendSome(int socket, const uint8_t* bytes, size_t size);
long ReceiveSome(int socket, uint8_t* into, size_t size);
// The last call failed only because it was interrupted or would have blocked.
bool LastCallMayBeRetried();

// Every descriptor the process holds now, with what it is (/proc/self/fd), so that a leak names
// itself; on Windows its handles to files, sockets among them (other kinds of handle come and go on
// their own there).
std::map<std::string, std::string> OpenDescriptors();

}  // namespace qbx::test::calls
