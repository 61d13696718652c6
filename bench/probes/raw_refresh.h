// The floor of a window's first refresh, for the bare windows of the start-up benchmark on both
// platforms: the connections and round trips of a refresh (server connection, crate list, then per
// crate connect, open, info, close) on plain blocking loopback sockets with the wire codec, and the
// list lines the window would show. Every receive gives up after 5 s, so a quiet server cannot hang a
// start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbx::bench {

// The port of a "host:port" address such as QBXAPI_SERVER holds; nullopt when it has none.
std::optional<uint16_t> PortOfAddress(const char* address);

// One line per crate whose info came back, in the server's order, "<model>: <serial>" as the window
// shows a crate of the benchmark's type; nullopt when the server connection or the list failed.
std::optional<std::vector<std::string>> RawRefreshLines(uint16_t port);

}  // namespace qbx::bench
