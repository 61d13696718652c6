// The server's crates file parser over arbitrary text. A crates file is read at start and again on
// every SIGHUP, while crates are being served, so a bad file must give an error, never end the
// server. A file that is taken holds only crates the server can offer.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "crates_file.h"
#include "fuzz_check.h"
#include "qbxapidefine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = qbx::server::ParseCratesFile(text, "crates.json");
    if (const auto* error = std::get_if<qbx::server::CratesFileError>(&parsed)) {
        // One line of printable text that names the file: what the file holds is never echoed raw.
        FUZZ_CHECK(error->message.rfind("crates.json: ", 0) == 0);
        for (const char c : error->message) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        return 0;
    }
    const auto& crates = std::get<std::vector<qbx::server::CrateConfig>>(parsed);
    FUZZ_CHECK(crates.size() <= qbx::server::kMaxCrates);
    std::set<std::string> serials;
    for (const auto& crate : crates) {
        FUZZ_CHECK(!crate.serial.empty() && crate.serial.size() <= qbx::server::kMaxSerialLength);
        FUZZ_CHECK(crate.serial != QBX_SERVER_SERIAL);
        for (const char c : crate.serial) FUZZ_CHECK(std::isprint(static_cast<unsigned char>(c)));
        FUZZ_CHECK(serials.insert(crate.serial).second);
        FUZZ_CHECK(crate.faults.reply_delay_ms <= qbx::server::kMaxReplyDelayMs);
    }
    return 0;
}
