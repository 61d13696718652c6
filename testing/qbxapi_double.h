// A stand-in for the crate library in tests: the same nine C operations, answering from a script set
// per test, and recording every call in order with what the handle held at that moment; and the
// library's QBX_SetThreadServer, whose setting each open records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol.h"
#include "qbxapi.h"

namespace qbx::test {

// The 16 bytes a serial takes in a handle or a list slot (qbx::proto::SerialOf makes one from text).
using Serial = qbx::proto::Serial;

struct Crate {
    std::string serial;
    uint8_t type = QBX_CRATE_TYPE_NB_2;
    int32_t open_error = QBX_OK;     // nonzero: QBX_Open of this crate fails with it
    int32_t info_error = QBX_OK;     // nonzero: QBX_GetCrateInfo fails with it
    int32_t command_error = QBX_OK;  // nonzero: each of the three mark commands fails with it
};

struct Script {
    int32_t server_open_error = QBX_OK;  // QBX_Open of QBX_SERVER_SERIAL
    int32_t get_crates_error = QBX_OK;   // QBX_GetCrates
    std::vector<Crate> crates;           // the crates that can be opened, by serial
    // The server's answer slot by slot; when unset, the crates' serials fill slots 0, 1, ... in order
    // and the other slots get a zero first byte.
    std::optional<std::array<Serial, QBX_CRATE_SLOTS>> slots;
    // Nonzero: QBX_SetThreadServer fails with it and sets nothing, as a library that does not take
    // the value would.
    int32_t set_thread_server_error = QBX_OK;
    // What QBX_Init leaves in crate_serial. A handle opened with it reaches the crate of that serial
    // (all zeros by default, which reaches no crate: QBX_ERR_CRATE_NOT_SELECTED).
    Serial init_serial{};
};

enum class Op {
    Init,
    Open,
    Close,
    GetCrates,
    GetCrateInfo,
    GetErrorString,
    StartSecondMark,
    StopSecondMark,
    MakeStartMark
};
const char* OpName(Op op);

struct Call {
    Op op;
    uint32_t connection = 0;  // the number QBX_Init wrote into the handle (0: the handle never saw QBX_Init)
    Serial serial{};          // crate_serial when the call was made
    uint16_t zero_word = 0;   // zero_word when the call was made (QBX_Init leaves 0xBEEF in it)
    int mode = -1;            // mode code of StartSecondMark and MakeStartMark
    int32_t code = 0;         // the argument of GetErrorString
    int32_t result = 0;
    // Open: the crate library's server setting in the environment at that moment (unset: nullopt),
    // which the real library reads at every open unless the thread has a server of its own ...
    std::optional<std::string> server_setting;
    // ... which is this: what QBX_SetThreadServer set for the calling thread (none: nullopt).
    std::optional<std::string> thread_server;
    std::thread::id thread = std::this_thread::get_id();  // the thread that made the call
};

// The crates both windows' tests list: two of different models, NB2-0001 (QBX-NB-2) and B12-0002
// (QBX-B-12); the second is where the commands go in most cases, and answers with the errors given.
Script TwoCrates(int32_t open_error = QBX_OK, int32_t command_error = QBX_OK);

// Starts a test: the script to answer from, an empty record, and no server of the calling thread's.
void Reset(Script script = {});
const std::vector<Call>& Calls();
// The calls since the last Reset, one word each: the crate an open named ("Open[CR-2]", "Open[]" for
// a handle left as QBX_Init made it) and the mode a mark command got ("MakeStartMark(4)").
std::string CallTrace();
// Whether every call since the last Reset came from the calling thread (true when there were none).
bool AllCallsFromThisThread();

// What QBX_SetThreadServer set for the calling thread (none: nullopt), as the next open would record.
std::optional<std::string> ThreadServerHere();

// The text the double gives for a code: "ошибка <code>", in Windows-1251 from QBX_GetErrorString.
std::u16string ErrorText(int32_t code);

}  // namespace qbx::test
