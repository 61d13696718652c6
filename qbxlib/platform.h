// What differs between operating systems for the library: the socket calls, waiting on one socket,
// and the system's name lookup. One implementation file per platform (platform_posix.cpp,
// platform_win32.cpp), and platform_lookup.cpp for the name lookup, which is the same call on both;
// everything else in the library is written against these few calls and stays the same everywhere.
// Nothing here throws, and nothing here knows the protocol or the result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qbx::lib::platform {

// A socket as the handle keeps it: a descriptor on POSIX, a SOCKET on 32-bit Windows. Both are 32 bits
// there, which is all the room the handle has.
using Socket = uint32_t;
inline constexpr Socket kNoSocket = 0xFFFFFFFFu;

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Makes sockets usable in this process; safe from any thread and any number of times. False when the
// system's socket layer cannot be started, in which case no other call here may be made.
[[nodiscard]] bool StartSockets();

enum class Connecting { Done, InProgress, Failed };
struct Opened {
    Connecting state = Connecting::Failed;
    Socket socket = kNoSocket;  // open unless state is Failed
};

// A non-blocking TCP socket with Nagle's delay off and not inherited by child processes, with its
// connect to `to` started. InProgress: the first send says how it ended (it would block until then).
[[nodiscard]] Opened StartConnect(const Ipv4Endpoint& to);

enum class Io { Done, WouldBlock, Closed, Failed };
struct Transferred {
    Io result = Io::Failed;
    size_t bytes = 0;  // when Done: how many, at least 1
};

// Called once the connect is over (the connect call said so, or a first send went through): from then
// on ReceiveWithin may wait inside the system's receive. False when the socket cannot be used so.
[[nodiscard]] bool Connected(Socket socket);

// One send of what the socket takes now, never waiting; a peer that has gone is Failed, never a
// signal. A socket whose connect has not finished yet would block.
[[nodiscard]] Transferred Send(Socket socket, const uint8_t* bytes, size_t size);

// Waits at most `timeout_ms` (at least 1) for bytes on a Connected socket and takes what has arrived,
// at most `size`; Closed at the end of the stream. WouldBlock when nothing came in that time or the
// wait was interrupted: the caller looks at its clock and, with time left, asks again.
[[nodiscard]] Transferred ReceiveWithin(Socket socket, uint8_t* into, size_t size, int timeout_ms);

enum class Direction { Read, Write };
enum class Waited { Ready, Broken, TimedOut };

// Waits at most `timeout_ms` (at least 1) for the socket to become readable or writable. Ready also when
// it is readable or writable because of an error or a hang-up: the next Send or Receive says which.
// Broken: neither is possible any more (a connect that failed, a socket the system no longer knows).
// An interrupted wait comes back as TimedOut, so the caller looks at its clock and waits again.
[[nodiscard]] Waited Wait(Socket socket, Direction direction, int timeout_ms);

void Close(Socket socket);

// The system's resolver, as slow as it is: the first IPv4 address of `host`, or nullopt when it has
// none. Callers bound it (resolver.h).
[[nodiscard]] std::optional<uint32_t> LookUpIPv4(const std::string& host);

}  // namespace qbx::lib::platform
