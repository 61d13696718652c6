// The crates file: which simulated crates the server offers, and the faults each one shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qbxapidefine.h"

namespace qbx::server {

// A crate must fit the library's serial field and the list the library hands out.
inline constexpr size_t kMaxSerialLength = QBX_SERIAL_SIZE;
inline constexpr size_t kMaxCrates = QBX_CRATE_SLOTS;
inline constexpr uint32_t kMaxReplyDelayMs = 60000;

struct Faults {
    bool open_fails = false;         // opening the crate answers QBX_ERR_CRATE_NOT_ANSWERING
    bool info_fails = false;         // the info query answers QBX_ERR_CRATE_NOT_ANSWERING
    bool commands_rejected = false;  // the three mark commands answer QBX_ERR_COMMAND_REJECTED
    uint32_t reply_delay_ms = 0;     // every reply on a connection to the crate comes this much later
    bool drop_connection = false;    // after the open, any request closes the connection unanswered

    bool operator==(const Faults&) const = default;
};

struct CrateConfig {
    std::string serial;
    uint8_t type = 0;
    Faults faults;

    bool operator==(const CrateConfig&) const = default;
};

// A file that cannot be used: one line of text that names the file position and the field at fault.
struct CratesFileError {
    std::string message;
};

using CratesFileResult = std::variant<std::vector<CrateConfig>, CratesFileError>;

// Parses the text of a crates file. `source` names it in messages (usually the path).
[[nodiscard]] CratesFileResult ParseCratesFile(std::string_view text, std::string_view source);

// Reads and parses the file at `path`.
[[nodiscard]] CratesFileResult LoadCratesFile(const std::string& path);

}  // namespace qbx::server
