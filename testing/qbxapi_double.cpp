#include "qbxapi_double.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "cp1251.h"
#include "settings.h"

namespace qbx::test {
namespace {

constexpr uint32_t kMarker =
    0x44424C21;  // "DBL!" in the handle's tail: set by QBX_Init, cleared by QBX_Close

struct State {
    Script script;
    std::vector<Call> calls;
    uint32_t next_connection = 1;
    std::map<uint32_t, int> open_crate;    // connection -> index into script.crates, -1 for the server
    std::map<int32_t, std::string> texts;  // keeps every returned text alive, as static storage would
};

State& S() {
    static State state;
    return state;
}

// Held and checked as the library holds it: per thread, by the library's own parser.
thread_local lib::ThreadServer t_thread_server;

// Returns 0 for a handle without the marker. Numbers start at 1, so 0 can mean no connection.
uint32_t ConnectionOf(const TQbxHandle* h) {
    uint32_t marker = 0, connection = 0;
    std::memcpy(&marker, h->library_tail, sizeof marker);
    if (marker != kMarker) return 0;
    std::memcpy(&connection, h->library_head, sizeof connection);
    return connection;
}

Serial HandleSerial(const TQbxHandle* h) {
    Serial s;
    std::memcpy(s.data(), h->crate_serial, s.size());
    return s;
}

int32_t Record(Op op, const TQbxHandle* h, int32_t result, int mode = -1) {
    Call call{op};
    if (h) {
        call.connection = ConnectionOf(h);
        call.serial = HandleSerial(h);
        call.zero_word = h->zero_word;
    }
    call.mode = mode;
    call.result = result;
    if (op == Op::Open) {
        if (const char* server = std::getenv(lib::kServerVariable)) call.server_setting = server;
        call.thread_server = ThreadServerHere();
    }
    S().calls.push_back(call);
    return result;
}

// The crate an open connection reaches, or nullptr with the reason in *error.
const Crate* OpenCrate(const TQbxHandle* h, int32_t* error) {
    auto& s = S();
    const uint32_t c = ConnectionOf(h);
    auto it = c ? s.open_crate.find(c) : s.open_crate.end();
    // A server connection, stored as -1, is refused just like one that was never opened.
    if (it == s.open_crate.end() || it->second < 0) {
        *error = QBX_ERR_HANDLE_NOT_OPEN;
        return nullptr;
    }
    // Points into the script, so it holds only until the next Reset.
    return &s.script.crates[static_cast<size_t>(it->second)];
}

// The crate's scripted command_error is the answer once the connection reaches a crate; the mode
// is logged but not checked.
int32_t Command(Op op, TQbxHandle* h, int mode) {
    int32_t error = QBX_OK;
    const Crate* crate = OpenCrate(h, &error);
    return Record(op, h, crate ? crate->command_error : error, mode);
}

}  // namespace

std::string CallTrace() {
    std::string trace;
    for (const Call& c : Calls()) {
        if (!trace.empty()) trace += ' ';
        trace += OpName(c.op);
        if (c.op == Op::Open) trace += "[" + proto::SerialText(c.serial) + "]";
        // Mode 0 is printed, as in StartSecondMark(0), while StopSecondMark passes -1 and prints
        // bare.
        if (c.mode >= 0) trace += "(" + std::to_string(c.mode) + ")";
    }
    return trace;
}

bool AllCallsFromThisThread() {
    // An empty log gives true, so a test that needs calls to have happened must check that
    // separately.
    const std::thread::id self = std::this_thread::get_id();
    for (const Call& c : Calls()) {
        if (c.thread != self) return false;
    }
    return true;
}

const char* OpName(Op op) {
    switch (op) {
        case Op::Init:
            return "Init";
        case Op::Open:
            return "Open";
        case Op::Close:
            return "Close";
        case Op::GetCrates:
            return "GetCrates";
        case Op::GetCrateInfo:
            return "GetCrateInfo";
        case Op::GetErrorString:
            return "GetErrorString";
        case Op::StartSecondMark:
            return "StartSecondMark";
        case Op::StopSecondMark:
            return "StopSecondMark";
        case Op::MakeStartMark:
            return "MakeStartMark";
    }
    return "?";
}

// Both errors go to the second crate only; the first keeps the defaults of Crate.
Script TwoCrates(int32_t open_error, int32_t command_error) {
    Script s;
    s.crates = {{.serial = "NB2-0001", .type = QBX_CRATE_TYPE_NB_2},
                {.serial = "B12-0002",
                 .type = QBX_CRATE_TYPE_B_12,
                 .open_error = open_error,
                 .command_error = command_error}};
    return s;
}

std::optional<std::string> ThreadServerHere() {
    const char* server = t_thread_server.Get();
    return server != nullptr ? std::optional<std::string>(server) : std::nullopt;
}

void Reset(Script script) {
    t_thread_server.Clear();
    auto& s = S();
    s.script = std::move(script);
    s.calls.clear();
    s.open_crate.clear();
}

const std::vector<Call>& Calls() {
    return S().calls;
}

std::u16string ErrorText(int32_t code) {
    std::u16string text = u"ошибка ";
    for (char c : std::to_string(code)) text.push_back(static_cast<char16_t>(c));
    return text;
}

}  // namespace qbx::test

using namespace qbx::test;

extern "C" {

int32_t QBX_Init(TQbxHandle* handle) {
    auto& s = S();
    const uint32_t connection = s.next_connection++;
    // Must come first, as it overwrites the whole handle, including the fields set below.
    std::memset(handle, 0xA5, sizeof *handle);  // what the caller must not rely on
    std::memcpy(handle->library_head, &connection, sizeof connection);
    std::memcpy(handle->library_tail, &kMarker, sizeof kMarker);
    std::memcpy(handle->crate_serial, s.script.init_serial.data(), QBX_SERIAL_SIZE);
    handle->zero_word = 0xBEEF;  // so a test sees whether the caller wrote its 0
    // Logged last, so the entry carries the new connection number and the scripted serial.
    return Record(Op::Init, handle, QBX_OK);
}

int32_t QBX_Open(TQbxHandle* handle) {
    auto& s = S();
    const uint32_t c = ConnectionOf(handle);
    if (c == 0) return Record(Op::Open, handle, QBX_ERR_HANDLE_NOT_OPEN);
    // Holds whatever serial the handle carries now: an open connection needs QBX_Close before
    // another Open.
    if (s.open_crate.count(c)) return Record(Op::Open, handle, QBX_ERR_HANDLE_ALREADY_OPEN);
    const Serial serial = HandleSerial(handle);
    if (serial == qbx::proto::SerialOf(QBX_SERVER_SERIAL)) {
        // Stored only on success, so after a scripted failure the same handle can try again
        // without a Close.
        if (s.script.server_open_error == QBX_OK) s.open_crate[c] = -1;
        return Record(Op::Open, handle, s.script.server_open_error);
    }
    if (serial == Serial{}) return Record(Op::Open, handle, QBX_ERR_CRATE_NOT_SELECTED);
    for (size_t i = 0; i < s.script.crates.size(); ++i) {
        const Crate& crate = s.script.crates[i];
        // The first crate with this serial wins; a duplicate further on is never reached.
        if (qbx::proto::SerialOf(crate.serial) != serial) continue;
        if (crate.open_error == QBX_OK) s.open_crate[c] = static_cast<int>(i);
        return Record(Op::Open, handle, crate.open_error);
    }
    return Record(Op::Open, handle, QBX_ERR_CRATE_NOT_FOUND);
}

int32_t QBX_Close(TQbxHandle* handle) {
    // Logged before the marker goes, or the entry would show connection 0. The erase below needs
    // the marker for the same reason.
    Record(Op::Close, handle, QBX_OK);
    S().open_crate.erase(ConnectionOf(handle));
    // From here on the handle counts as not open until QBX_Init. Closing it twice still returns
    // QBX_OK, as there is no entry 0 to erase.
    std::memset(handle->library_tail, 0, sizeof kMarker);
    return QBX_OK;
}

int32_t QBX_GetCrates(TQbxHandle* handle, uint8_t* crate_list) {
    auto& s = S();
    const uint32_t c = ConnectionOf(handle);
    auto it = s.open_crate.find(c);
    // Needs a connection to the server itself; one opened to a crate is refused.
    if (c == 0 || it == s.open_crate.end() || it->second != -1) {
        return Record(Op::GetCrates, handle, QBX_ERR_HANDLE_NOT_OPEN);
    }
    if (s.script.get_crates_error != QBX_OK) return Record(Op::GetCrates, handle, s.script.get_crates_error);
    std::array<Serial, QBX_CRATE_SLOTS> slots{};
    // Scripted slots replace the list made from crates, so a test can list a serial that QBX_Open
    // will not find, or leave gaps.
    if (s.script.slots) {
        slots = *s.script.slots;
    } else {
        // Crates beyond QBX_CRATE_SLOTS are left out of the list, though QBX_Open still finds
        // them.
        for (size_t i = 0; i < s.script.crates.size() && i < slots.size(); ++i) {
            slots[i] = qbx::proto::SerialOf(s.script.crates[i].serial);
        }
    }
    // Like the real library, only the first byte of an unused slot is defined: the rest is left as
    // the caller's buffer had it.
    for (size_t i = 0; i < slots.size(); ++i) {
        // Slots lie end to end: slot 2 starts at 2 * QBX_SERIAL_SIZE, and the caller's buffer must
        // have room for QBX_CRATE_SLOTS of them.
        uint8_t* slot = crate_list + i * QBX_SERIAL_SIZE;
        if (slots[i][0] == 0) {
            slot[0] = 0;
        } else {
            std::memcpy(slot, slots[i].data(), QBX_SERIAL_SIZE);
        }
    }
    return Record(Op::GetCrates, handle, QBX_OK);
}

int32_t QBX_GetCrateInfo(TQbxHandle* handle, TQbxCrateInfo* info) {
    int32_t error = QBX_OK;
    const Crate* crate = OpenCrate(handle, &error);
    if (!crate) return Record(Op::GetCrateInfo, handle, error);
    if (crate->info_error != QBX_OK) return Record(Op::GetCrateInfo, handle, crate->info_error);
    // The one field written; on the error paths above info stays untouched.
    info->crate_type = crate->type;
    return Record(Op::GetCrateInfo, handle, QBX_OK);
}

const char* QBX_GetErrorString(int32_t code) {
    auto& s = S();
    // Built by hand because there is no handle and Record takes no code.
    Call call{Op::GetErrorString};
    call.code = code;
    s.calls.push_back(call);
    // Map nodes do not move when others are added, so earlier pointers stay good, and asking for a
    // code again returns the same pointer.
    auto [it, inserted] = s.texts.try_emplace(code);
    if (inserted) it->second = qbx::EncodeCp1251(ErrorText(code));
    return it->second.c_str();
}

int32_t QBX_StartSecondMark(TQbxHandle* handle, uint8_t mode) {
    // The uint8_t widens to 0..255, so a real mode never looks like the -1 for none.
    return Command(Op::StartSecondMark, handle, mode);
}
int32_t QBX_StopSecondMark(TQbxHandle* handle) {
    return Command(Op::StopSecondMark, handle, -1);
}
int32_t QBX_MakeStartMark(TQbxHandle* handle, uint8_t mode) {
    return Command(Op::MakeStartMark, handle, mode);
}

// Not a recorded call: what it set shows in every open's record.
int32_t QBX_SetThreadServer(const char* server) {
    if (server == nullptr) {
        t_thread_server.Clear();
        return QBX_OK;
    }
    if (S().script.set_thread_server_error != QBX_OK) return S().script.set_thread_server_error;
    return t_thread_server.Set(server) ? QBX_OK : QBX_ERR_BAD_SERVER_SETTING;
}

}  // extern "C"
