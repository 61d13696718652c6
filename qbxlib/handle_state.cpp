#include "handle_state.h"

#include <cstring>
#include <utility>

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
    state.socket = Get(handle.library_tail);
    state.generation = Get(handle.library_tail + 4);
    // An open phase without a connection cannot come from us.
    if (state.phase == Phase::Open && (state.socket == platform::kNoSocket || state.generation == 0))
        return std::nullopt;
    return state;
}

void Store(TQbxHandle& handle, const HandleState& state) {
    std::memcpy(handle.library_head, kMarker, sizeof kMarker);
    handle.library_head[kPhaseAt] = static_cast<uint8_t>(state.phase);
    handle.library_head[kPhaseAt + 1] = 0;
    Put(handle.library_tail, state.socket);
    Put(handle.library_tail + 4, state.generation);
    Put(handle.library_tail + 8, 0);
}

OpenConnections& OpenConnections::Instance() {
    // Never destroyed: a handle may still be closed from another static's destructor at exit.
    static auto* table = new OpenConnections;
    return *table;
}

uint32_t OpenConnections::Add(platform::Socket socket, const ConnectionState& connection) {
    const std::lock_guard lock(mutex_);
    // 0 is what an idle handle holds; after four billion opens the numbers start again, long after
    // any copy that could be confused by it.
    if (++last_generation_ == 0) ++last_generation_;
    // A socket number already here belongs to a connection whose socket was closed behind the library's
    // back (the number could not have been given out again otherwise): its handles are stale now.
    open_.insert_or_assign(socket, Entry{last_generation_, connection});
    return last_generation_;
}

const OpenConnections::Entry* OpenConnections::Named(const HandleState& state) const {
    if (state.phase != Phase::Open) return nullptr;
    const auto found = open_.find(state.socket);
    if (found == open_.end() || found->second.generation != state.generation) return nullptr;
    return &found->second;
}

OpenConnections::Entry* OpenConnections::Named(const HandleState& state) {
    return const_cast<Entry*>(std::as_const(*this).Named(state));
}

std::optional<ConnectionState> OpenConnections::Find(const HandleState& state) const {
    const std::lock_guard lock(mutex_);
    const Entry* entry = Named(state);
    if (entry == nullptr) return std::nullopt;
    return entry->connection;
}

std::optional<ConnectionState> OpenConnections::StartCall(const HandleState& state) {
    const std::lock_guard lock(mutex_);
    Entry* entry = Named(state);
    if (entry == nullptr) return std::nullopt;
    ConnectionState& connection = entry->connection;
    const ConnectionState now = connection;
    if (!connection.unasked_bytes) ++connection.next_id;
    return now;
}

void OpenConnections::Update(const HandleState& state, const ConnectionState& connection) {
    const std::lock_guard lock(mutex_);
    if (Entry* entry = Named(state)) entry->connection = connection;
}

bool OpenConnections::Remove(const HandleState& state) {
    const std::lock_guard lock(mutex_);
    if (Named(state) == nullptr) return false;
    open_.erase(state.socket);
    return true;
}

}  // namespace qbx::lib
