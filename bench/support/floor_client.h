// The floor of the library's work: the same connections and round trips as a refresh or a command,
// on plain blocking sockets with the wire codec and nothing else (no settings, no deadlines, no
// handle bookkeeping).
#pragma once

#include <cstdint>
#include <string>

namespace qbx::bench {

// Server connection + crate list, then per crate: connect, open, info, close; the server connection
// is closed last, as the refresh does. Returns the number of crates whose info came back, or -1 when
// the server connection or the list failed.
int FloorRefresh(uint16_t port);

// Connect, open `serial`, start second marks in `mode`, close. True when all of it succeeded.
bool FloorCommand(uint16_t port, const std::string& serial, uint8_t mode);

}  // namespace qbx::bench
