// The floor of the library's work: the same connections and round trips as a refresh or a command,
// on plain blocking sockets with the wire codec and nothing else (no settings, no per-call deadlines,
// no handle bookkeeping). A peer that never answers still cannot hang a benchmark: every socket gives
// up a receive after 5 s, set once per connection.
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

// The physical limit of a click: `connections` loopback connections made and closed, and
// `round_trips` request/reply exchanges (on the last of them), with nothing else. Against the
// responder this is the cost model of the floor: connections x connect + round trips x loopback round
// trip. True when every exchange was answered.
bool LoopbackWork(uint16_t port, int connections, int round_trips);

}  // namespace qbx::bench
