// The nine C operations of libqbxapi. Each handle is one TCP connection to the crate server; the
// connection's state lives in the handle's library bytes (handle_state.h), so the library itself keeps
// no per-handle memory and a handle needs no teardown beyond QBX_Close.
#include <array>
#include <cstring>
#include <string>

#include "connection.h"
#include "cp1251.h"
#include "handle_state.h"
#include "protocol.h"
#include "qbxapi.h"
#include "settings.h"

namespace {

using namespace qbx::lib;
namespace proto = qbx::proto;

// A null output pointer is a misuse of the call, not a network fault; no dedicated code exists for
// it, and this one at least tells the developer the exchange was not carried out.
constexpr int32_t kBadArgument = QBX_ERR_PROTOCOL;

// Nothing may leave a C entry point as an exception; the only ones possible are out-of-memory ones.
template <typename Body>
int32_t Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return QBX_ERR_PROTOCOL;
    }
}

// The state of a handle that is open, or nullopt (null, never prepared, closed, or dropped).
std::optional<HandleState> OpenState(const TQbxHandle* handle) {
    if (handle == nullptr) return std::nullopt;
    auto state = Load(*handle);
    if (!state || state->phase != Phase::Open) return std::nullopt;
    return state;
}

// After a timeout or a broken frame the stream is at an unknown place: closing it is the only way to
// make sure a late reply is never read as the answer to a later call.
void Drop(TQbxHandle& handle, HandleState state) {
    Fd(state.fd).reset();
    state.phase = Phase::Idle;
    state.fd = -1;
    Store(handle, state);
}

// Sends one request on an open handle and returns the server's status, with its reply in `reply`.
int32_t Call(TQbxHandle* handle, proto::Request request, proto::Reply* reply = nullptr) {
    auto state = OpenState(handle);
    if (!state) return QBX_ERR_HANDLE_NOT_OPEN;
    request.id = state->next_id++;
    Store(*handle, *state);

    auto exchanged = Exchange(state->fd, request, std::chrono::milliseconds(state->reply_timeout_ms));
    if (exchanged.error != QBX_OK) {
        Drop(*handle, *state);
        return exchanged.error;
    }
    const int32_t status = exchanged.reply.status;
    if (reply != nullptr) *reply = std::move(exchanged.reply);
    return status;
}

int32_t MarkCommand(TQbxHandle* handle, proto::Kind kind, uint8_t mode) {
    if (!OpenState(handle)) return QBX_ERR_HANDLE_NOT_OPEN;
    // Refused here so that no crate ever sees a mode it would have to guess at.
    if (!proto::IsMarkMode(mode)) return QBX_ERR_INVALID_MARK_MODE;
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
        static constexpr std::array<std::u16string_view, kCodes> kTexts = {
            u"Успешно",
            u"Нет связи с сервером крейтов",
            u"Сервер крейтов не ответил вовремя",
            u"Связь с сервером крейтов прервана",
            u"Ошибка протокола обмена с сервером крейтов",
            u"Крейт с таким серийным номером не найден",
            u"Крейт не выбран: выберите крейт в списке",
            u"Крейт не отвечает",
            u"Крейт отклонил команду",
            u"Недопустимый режим метки",
            u"Соединение не открыто",
            u"Неверная настройка адреса сервера крейтов (QBXAPI_SERVER)",
            u"Соединение уже открыто",
        };
        for (size_t i = 0; i < kCodes; ++i) texts_[i] = qbx::EncodeCp1251(kTexts[i]);
        unknown_ = qbx::EncodeCp1251(u"Неизвестная ошибка");
    }

    const char* For(int32_t code) const {
        // Codes run from QBX_OK down to QBX_ERR_HANDLE_ALREADY_OPEN without gaps.
        if (code <= 0 && code > -static_cast<int32_t>(kCodes))
            return texts_[static_cast<size_t>(-code)].c_str();
        return unknown_.c_str();
    }

  private:
    static constexpr size_t kCodes = 1 - QBX_ERR_HANDLE_ALREADY_OPEN;
    std::array<std::string, kCodes> texts_;
    std::string unknown_;
};

}  // namespace

extern "C" {

// Works on any memory, also garbage: nothing of the old contents is read, so an open connection in a
// record that is prepared again is left open (closing a descriptor a garbage record names would be
// worse than leaking one).
int32_t QBX_Init(TQbxHandle* handle) {
    if (handle == nullptr) return QBX_OK;
    Prepare(*handle);
    std::memset(handle->crate_serial, 0, sizeof handle->crate_serial);
    handle->zero_word = 0;
    return QBX_OK;
}

// The settings are read here every time, so a program can be pointed at another server without a
// restart. On any failure the handle stays prepared and not open, and nothing stays connected.
int32_t QBX_Open(TQbxHandle* handle) {
    return Guarded([&]() -> int32_t {
        if (handle == nullptr) return QBX_ERR_HANDLE_NOT_OPEN;
        auto state = Load(*handle);
        if (!state) return QBX_ERR_HANDLE_NOT_OPEN;
        if (state->phase == Phase::Open) return QBX_ERR_HANDLE_ALREADY_OPEN;

        const auto settings = SettingsFromEnvironment();
        if (!settings) return QBX_ERR_BAD_SERVER_SETTING;
        Connected connected = Connect(settings->address, settings->connect_timeout);
        if (connected.status != QBX_OK) return connected.status;

        HandleState open;
        open.phase = Phase::Open;
        open.reply_timeout_ms = static_cast<uint32_t>(settings->reply_timeout.count());
        proto::Request request;
        request.kind = proto::Kind::Open;
        request.id = open.next_id++;
        std::memcpy(request.serial.data(), handle->crate_serial, request.serial.size());

        // The server decides what the serial reaches; a refusal leaves nothing connected.
        auto exchanged = Exchange(connected.fd.get(), request, settings->reply_timeout);
        if (exchanged.error != QBX_OK) return exchanged.error;
        if (exchanged.reply.status != QBX_OK) return exchanged.reply.status;

        open.fd = connected.fd.release();
        Store(*handle, open);
        return QBX_OK;
    });
}

// Idempotent: the phase goes back to idle before anything else could see the descriptor again.
int32_t QBX_Close(TQbxHandle* handle) {
    if (handle == nullptr) return QBX_OK;
    auto state = Load(*handle);
    if (state && state->phase == Phase::Open) Drop(*handle, *state);
    return QBX_OK;
}

// The caller does not clear the buffer, so every slot past the list is marked empty here; on failure
// the buffer is left exactly as it was.
int32_t QBX_GetCrates(TQbxHandle* handle, uint8_t* crate_list) {
    return Guarded([&]() -> int32_t {
        if (!OpenState(handle)) return QBX_ERR_HANDLE_NOT_OPEN;
        if (crate_list == nullptr) return kBadArgument;
        proto::Request request;
        request.kind = proto::Kind::GetCrates;
        proto::Reply reply;
        const int32_t status = Call(handle, request, &reply);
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
int32_t QBX_GetCrateInfo(TQbxHandle* handle, TQbxCrateInfo* info) {
    return Guarded([&]() -> int32_t {
        if (!OpenState(handle)) return QBX_ERR_HANDLE_NOT_OPEN;
        if (info == nullptr) return kBadArgument;
        proto::Request request;
        request.kind = proto::Kind::GetCrateInfo;
        proto::Reply reply;
        const int32_t status = Call(handle, request, &reply);
        if (status == QBX_OK) info->crate_type = reply.crate_type;
        return status;
    });
}

// Never null: a code the library does not know still gets a text the caller can show.
const char* QBX_GetErrorString(int32_t code) {
    try {
        static const ErrorTexts texts;
        return texts.For(code);
    } catch (...) {
        return "";  // the code page converter is missing; there is nothing better to show
    }
}

int32_t QBX_StartSecondMark(TQbxHandle* handle, uint8_t mode) {
    return Guarded([&] { return MarkCommand(handle, proto::Kind::StartSecondMark, mode); });
}

int32_t QBX_StopSecondMark(TQbxHandle* handle) {
    return Guarded([&] {
        proto::Request request;
        request.kind = proto::Kind::StopSecondMark;
        return Call(handle, request);
    });
}

int32_t QBX_MakeStartMark(TQbxHandle* handle, uint8_t mode) {
    return Guarded([&] { return MarkCommand(handle, proto::Kind::MakeStartMark, mode); });
}

}  // extern "C"
