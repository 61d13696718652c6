// What the library keeps in the caller's TQbxHandle, in the bytes the caller never touches:
//   library_head[0..3]  marker written by QBX_Init (any other value: a handle we never prepared)
//   library_head[4]     phase: idle (prepared or closed) or open
//   library_head[5]     0
//   library_tail[0..3]  socket descriptor while open, -1 otherwise
//   library_tail[4..7]  id of the next request on this connection
//   library_tail[8..11] reply timeout in milliseconds, read from the settings at QBX_Open
// Everything goes through memcpy: the record is the caller's, with no alignment we could rely on.
#pragma once

#include <cstdint>
#include <optional>

#include "qbxapitypes.h"

namespace qbx::lib {

enum class Phase : uint8_t { Idle = 1, Open = 2 };

struct HandleState {
    Phase phase = Phase::Idle;
    int32_t fd = -1;
    uint32_t next_id = 1;
    uint32_t reply_timeout_ms = 0;
};

// A fresh state with the marker, as QBX_Init leaves it.
void Prepare(TQbxHandle& handle);

// The state of a handle that QBX_Init prepared; nullopt for a zeroed, garbage or foreign record.
[[nodiscard]] std::optional<HandleState> Load(const TQbxHandle& handle);

void Store(TQbxHandle& handle, const HandleState& state);

}  // namespace qbx::lib
