#include "handle_state.h"

#include <cstring>

namespace qbx::lib {
namespace {

// Four bytes chosen so that neither a zeroed record nor a typical fill pattern (0xCC, 0xCD, 0xFF)
// reads as prepared.
constexpr uint8_t kMarker[4] = {'Q', 'b', 'X', 0x5A};
constexpr size_t kPhaseAt = 4;

void Put(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}
uint32_t Get(const uint8_t* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

void Prepare(TQbxHandle& handle) {
    Store(handle, HandleState{});
}

std::optional<HandleState> Load(const TQbxHandle& handle) {
    if (std::memcmp(handle.library_head, kMarker, sizeof kMarker) != 0) return std::nullopt;
    const uint8_t phase = handle.library_head[kPhaseAt];
    if (phase != static_cast<uint8_t>(Phase::Idle) && phase != static_cast<uint8_t>(Phase::Open))
        return std::nullopt;

    HandleState state;
    state.phase = static_cast<Phase>(phase);
    state.fd = static_cast<int32_t>(Get(handle.library_tail));
    state.next_id = Get(handle.library_tail + 4);
    state.reply_timeout_ms = Get(handle.library_tail + 8);
    // An open phase without a descriptor cannot come from us.
    if (state.phase == Phase::Open && state.fd < 0) return std::nullopt;
    return state;
}

void Store(TQbxHandle& handle, const HandleState& state) {
    std::memcpy(handle.library_head, kMarker, sizeof kMarker);
    handle.library_head[kPhaseAt] = static_cast<uint8_t>(state.phase);
    handle.library_head[kPhaseAt + 1] = 0;
    Put(handle.library_tail, static_cast<uint32_t>(state.fd));
    Put(handle.library_tail + 4, state.next_id);
    Put(handle.library_tail + 8, state.reply_timeout_ms);
}

}  // namespace qbx::lib
