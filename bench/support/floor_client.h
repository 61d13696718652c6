// The floor of the library's work: the same connections and round trips as a refresh or a command,
// on plain blocking sockets with the wire codec and nothing else (no settings, no per-call deadlines,
// no handle bookkeeping). A peer that never answers still cannot hang a benchmark: every socket gives
// up a receive after 5 s, set once per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbx::bench {

// Server connection + crate list, then per crate: connect, open, info, close; the server connection
// is closed last, as the refresh does. Returns the number of crates whose info came back, or -1 when
// the server connection or the list failed.
int FloorRefresh(uint16_t port);

// Connect, open `serial`, start second marks in `mode`, close. True when all of it succeeded.
bool FloorCommand(uint16_t port, const std::string& serial, uint8_t mode);

// Start second marks in `mode` on each of `serials` in turn, each on a connection of its own (connect,
// open, the command, close), as 16 single commands of this client would. Returns the time from the
// first command sent to the last one answered, or nullopt when one of them failed.
std::optional<std::chrono::nanoseconds> FloorCommands(uint16_t port, const std::vector<std::string>& serials,
                                                      uint8_t mode);

// The physical limit of a click: `connections` loopback connections made and closed, and
// `round_trips` request/reply exchanges (on the last of them), with nothing else. Against the
// responder this is the cost model of the floor: connections x connect + round trips x loopback round
// trip. True when every exchange was answered.
bool LoopbackWork(uint16_t port, int connections, int round_trips);

}  // namespace qbx::bench
