// What the library keeps in the caller's TQbxHandle, in the bytes the caller never touches:
//   library_head[0..3]  marker written by QBX_Init (any other value: a handle we never prepared)
//   library_head[4]     phase: idle (prepared or closed) or open
//   library_head[5]     0
//   library_tail[0..3]  socket while open, all ones otherwise
//   library_tail[4..7]  generation of the open that made the connection, 0 otherwise
//   library_tail[8..11] 0
// Everything goes through memcpy: the record is the caller's, with no alignment we could rely on.
//
// The handle's bytes only name a connection; whether it is still open, and its state, is in a
// process-wide table of open connections (OpenConnections). A byte copy of a handle names the same
// connection, and goes on doing so after the original is closed: the table no longer has it under that
// generation, so the copy is not open, even when the socket number has since been given to another
// handle's connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform.h"
#include "qbxapitypes.h"

namespace qbx::lib {

enum class Phase : uint8_t { Idle = 1, Open = 2 };

struct HandleState {
    Phase phase = Phase::Idle;
    platform::Socket socket = platform::kNoSocket;
    uint32_t generation = 0;
};

// A fresh state with the marker, as QBX_Init leaves it.
void Prepare(TQbxHandle& handle);

// The state of a handle that QBX_Init prepared; nullopt for a zeroed, garbage or foreign record.
[[nodiscard]] std::optional<HandleState> Load(const TQbxHandle& handle);

void Store(TQbxHandle& handle, const HandleState& state);

// What the library knows of one open connection.
struct ConnectionState {
    uint32_t next_id = 1;           // id of the next request
    uint32_t reply_timeout_ms = 0;  // read from the settings at QBX_Open
    bool unasked_bytes = false;     // bytes came that no request asked for: the next call must drop it
};

// Every connection the library has open in this process, by socket, with the generation of its open.
// Thread-safe; each call holds the lock only for itself.
class OpenConnections {
  public:
    static OpenConnections& Instance();

    // Enters a connection just made; returns its generation, never 0, different from every earlier one.
    uint32_t Add(platform::Socket socket, const ConnectionState& connection);

    // The connection `state` names, if it is open under that generation.
    [[nodiscard]] std::optional<ConnectionState> Find(const HandleState& state) const;

    // For a call on the connection `state` names, if it is open under that generation: the connection
    // as it stands, whose next_id the call is to use; the table moves on to the id after it. (A
    // connection with unasked bytes is about to be dropped, and keeps its id.) One lock for both.
    [[nodiscard]] std::optional<ConnectionState> StartCall(const HandleState& state);

    // Writes back what changed of a connection found open; a connection no longer open stays out.
    void Update(const HandleState& state, const ConnectionState& connection);

    // True when `state` named an open connection, now out of the table: the caller closes the socket.
    [[nodiscard]] bool Remove(const HandleState& state);

  private:
    struct Entry {
        uint32_t generation;
        ConnectionState connection;
    };
    // The entry of the connection `state` names, if it is open under that generation; null otherwise
    // (also for a state that is not open). The caller holds the lock.
    [[nodiscard]] const Entry* Named(const HandleState& state) const;
    [[nodiscard]] Entry* Named(const HandleState& state);

    mutable std::mutex mutex_;
    std::unordered_map<platform::Socket, Entry> open_;
    uint32_t last_generation_ = 0;
};

}  // namespace qbx::lib
