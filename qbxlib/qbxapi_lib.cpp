// The nine C operations of libqbxapi, and its own call for a thread's server. Each handle is one TCP
// connection to the crate server; the handle's library bytes name the connection and a process-wide
// table says whether it is still open (handle_state.h), so a handle needs no teardown beyond QBX_Close
// and a stale copy reaches nothing.
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "cp1251.h"
#include "handle_state.h"
#include "protocol.h"
#include "qbxapi.h"
#include "resolver.h"
#include "result_texts.h"
#include "settings.h"
#include "tcp_exchange.h"

namespace {

using namespace qbx::lib;
namespace proto = qbx::proto;

// Nothing may leave a C entry point as an exception; the only ones possible are out-of-memory ones.
template <typename Body>
int32_t Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return QBX_ERR_PROTOCOL;
    }
}

// An open handle: what its bytes say, and the connection the table has for them.
struct OpenHandle {
    HandleState state;
    ConnectionState connection;
};

// The handle's open connection, or nullopt (never prepared, closed, dropped, or a copy of a handle
// closed since).
std::optional<OpenHandle> FindOpen(const TQbxHandle& handle) {
    auto state = Load(handle);
    if (!state) return std::nullopt;
    auto connection = OpenConnections::Instance().Find(*state);
    if (!connection) return std::nullopt;
    return OpenHandle{*state, *connection};
}

// Takes the connection out of the table before its socket is closed, so that the number is never given
// to a new connection while the table still names it. A handle whose connection is not in the table
// (a stale copy) only becomes idle: the socket its bytes name may be someone else's by now.
void Drop(TQbxHandle& handle, const HandleState& state) {
    if (OpenConnections::Instance().Remove(state)) platform::Close(state.socket);
    Store(handle, HandleState{});
}

// The server QBX_SetThreadServer set for this thread's opens. Only its own thread reads or writes it,
// so it needs no lock; constant-initialised and trivially destructible, so it costs no heap and has
// nothing to run when the thread ends or the library is unloaded.
constinit thread_local ThreadServer t_thread_server;

// Sends one request on an open handle and returns the server's status, with its reply in `reply`.
int32_t Call(TQbxHandle* handle, proto::Request request, proto::Reply* reply = nullptr) {
    if (handle == nullptr) return QBX_ERR_NULL_POINTER;
    const auto state = Load(*handle);
    if (!state) return QBX_ERR_HANDLE_NOT_OPEN;
    const auto started = OpenConnections::Instance().StartCall(*state);
    if (!started) return QBX_ERR_HANDLE_NOT_OPEN;
    OpenHandle open{*state, *started};
    // Bytes no request asked for came behind the last reply: whatever is read next could be theirs.
    if (open.connection.unasked_bytes) {
        Drop(*handle, open.state);
        return QBX_ERR_PROTOCOL;
    }
    request.id = open.connection.next_id++;

    auto exchanged =
        Exchange(open.state.socket, request, std::chrono::milliseconds(open.connection.reply_timeout_ms));
    if (exchanged.error != QBX_OK) {
        Drop(*handle, open.state);
        return exchanged.error;
    }
    if (exchanged.unasked_bytes) {
        open.connection.unasked_bytes = true;
        OpenConnections::Instance().Update(open.state, open.connection);
    }
    const int32_t status = exchanged.reply.status;
    if (reply != nullptr) *reply = std::move(exchanged.reply);
    return status;
}

// A query whose answer goes to the caller's `out`: refused before anything is sent when there is
// nowhere to put it.
int32_t Query(TQbxHandle* handle, proto::Kind kind, const void* out, proto::Reply& reply) {
    if (out == nullptr) return QBX_ERR_NULL_POINTER;
    proto::Request request;
    request.kind = kind;
    return Call(handle, request, &reply);
}

int32_t MarkCommand(TQbxHandle* handle, proto::Kind kind, uint8_t mode) {
    if (handle == nullptr) return QBX_ERR_NULL_POINTER;
    if (!FindOpen(*handle)) return QBX_ERR_HANDLE_NOT_OPEN;
    // Refused here so that no crate ever sees a mode it would have to guess at.
    if (!qbx::IsMarkMode(mode)) return QBX_ERR_INVALID_MARK_MODE;
    proto::Request request;
    request.kind = kind;
    request.mode = mode;
    return Call(handle, request);
}

// The texts, Windows-1251 encoded once on first use and kept for the life of the process: callers
// copy them and never free them. Function-local static, so the first use from any thread is safe.
class ErrorTexts {
  public:
    ErrorTexts() {
        for (const ResultText& row : kResultTexts) texts_[row.code] = qbx::EncodeCp1251(row.text);
        unknown_ = qbx::EncodeCp1251(kUnknownResultText);
    }

    const char* For(int32_t code) const {
        const auto found = texts_.find(code);
        return found != texts_.end() ? found->second.c_str() : unknown_.c_str();
    }

  private:
    std::map<int32_t, std::string> texts_;
    std::string unknown_;
};

}  // namespace

extern "C" {

// Works on any memory, also garbage: nothing of the old contents is read, so an open connection in a
// record that is prepared again is left open (closing a socket a garbage record names would be worse
// than leaking one).
int32_t QBXAPI_CALL QBX_Init(TQbxHandle* handle) {
    if (handle == nullptr) return QBX_OK;
    Prepare(*handle);
    std::memset(handle->crate_serial, 0, sizeof handle->crate_serial);
    handle->zero_word = 0;
    return QBX_OK;
}

// The settings are read here every time, so a program can be pointed at another server without a
// restart; a server the calling thread set stands in for QBXAPI_SERVER. On any failure the handle
// stays prepared and not open, and nothing stays connected.
int32_t QBXAPI_CALL QBX_Open(TQbxHandle* handle) {
    return Guarded([&]() -> int32_t {
        if (handle == nullptr) return QBX_ERR_NULL_POINTER;
        auto state = Load(*handle);
        if (!state) return QBX_ERR_HANDLE_NOT_OPEN;
        if (OpenConnections::Instance().Find(*state)) return QBX_ERR_HANDLE_ALREADY_OPEN;

        const auto settings = SettingsFromEnvironment(t_thread_server.Get());
        if (!settings) return QBX_ERR_BAD_SERVER_SETTING;
        // The connect timeout covers finding the server by name as well as reaching it.
        const auto connect_deadline = Clock::now() + settings->connect_timeout;
        if (!platform::StartSockets()) return QBX_ERR_SERVER_UNREACHABLE;
        const Resolved resolved = ResolveWithin(settings->server.host, connect_deadline);
        if (resolved.result != Lookup::Found) return QBX_ERR_SERVER_NAME_UNKNOWN;
        Connected connected = Connect({resolved.address, settings->server.port}, connect_deadline);
        if (connected.status != QBX_OK) return connected.status;

        ConnectionState connection;
        connection.reply_timeout_ms = static_cast<uint32_t>(settings->reply_timeout.count());
        proto::Request request;
        request.kind = proto::Kind::Open;
        request.id = connection.next_id++;
        std::memcpy(request.serial.data(), handle->crate_serial, request.serial.size());

        // The server decides what the serial reaches; a refusal leaves nothing connected.
        auto exchanged =
            Exchange(connected.socket.get(), request, settings->reply_timeout, connected.connect_deadline);
        if (exchanged.error != QBX_OK) return exchanged.error;
        if (exchanged.reply.status != QBX_OK) return exchanged.reply.status;
        connection.unasked_bytes = exchanged.unasked_bytes;

        HandleState open;
        open.phase = Phase::Open;
        open.socket = connected.socket.release();
        open.generation = OpenConnections::Instance().Add(open.socket, connection);
        Store(*handle, open);
        return QBX_OK;
    });
}

// Idempotent, and harmless on a stale copy: only a connection the table still has under this handle's
// generation is closed.
int32_t QBXAPI_CALL QBX_Close(TQbxHandle* handle) {
    if (handle == nullptr) return QBX_OK;
    auto state = Load(*handle);
    if (state && state->phase == Phase::Open) Drop(*handle, *state);
    return QBX_OK;
}

// The caller does not clear the buffer, so every slot past the list is marked empty here; on failure
// the buffer is left exactly as it was.
int32_t QBXAPI_CALL QBX_GetCrates(TQbxHandle* handle, uint8_t* crate_list) {
    return Guarded([&]() -> int32_t {
        proto::Reply reply;
        const int32_t status = Query(handle, proto::Kind::GetCrates, crate_list, reply);
        if (status != QBX_OK) return status;
        for (size_t slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
            uint8_t* bytes = crate_list + slot * QBX_SERIAL_SIZE;
            if (slot < reply.crates.size()) {
                std::memcpy(bytes, reply.crates[slot].data(), QBX_SERIAL_SIZE);
            } else {
                bytes[0] = 0;
            }
        }
        return QBX_OK;
    });
}

// Only crate_type is written; the reserved byte is the caller's.
int32_t QBXAPI_CALL QBX_GetCrateInfo(TQbxHandle* handle, TQbxCrateInfo* info) {
    return Guarded([&]() -> int32_t {
        proto::Reply reply;
        const int32_t status = Query(handle, proto::Kind::GetCrateInfo, info, reply);
        if (status == QBX_OK) info->crate_type = reply.crate_type;
        return status;
    });
}

// Never null: a code the library does not know still gets a text the caller can show.
const char* QBXAPI_CALL QBX_GetErrorString(int32_t code) {
    try {
        static const ErrorTexts texts;
        return texts.For(code);
    } catch (...) {
        return "";  // the code page converter is missing; there is nothing better to show
    }
}

int32_t QBXAPI_CALL QBX_StartSecondMark(TQbxHandle* handle, uint8_t mode) {
    return Guarded([&] { return MarkCommand(handle, proto::Kind::StartSecondMark, mode); });
}

int32_t QBXAPI_CALL QBX_StopSecondMark(TQbxHandle* handle) {
    return Guarded([&] {
        proto::Request request;
        request.kind = proto::Kind::StopSecondMark;
        return Call(handle, request);
    });
}

int32_t QBXAPI_CALL QBX_MakeStartMark(TQbxHandle* handle, uint8_t mode) {
    return Guarded([&] { return MarkCommand(handle, proto::Kind::MakeStartMark, mode); });
}

// Reads no environment and allocates nothing, so any thread may call it at any time, also while
// others are inside an open or the process forks.
int32_t QBXAPI_CALL QBX_SetThreadServer(const char* server) {
    if (server == nullptr) {
        t_thread_server.Clear();
        return QBX_OK;
    }
    return t_thread_server.Set(server) ? QBX_OK : QBX_ERR_BAD_SERVER_SETTING;
}

}  // extern "C"
