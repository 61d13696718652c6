/*
 * Builds the --json results as an ordered_json array, whose objects keep their members in
 * insertion order, and serializes it through one shared function to a single line; the caller adds
 * the newline.
 */
#include "json_output.h"

#include <nlohmann/json.hpp>

#include "qbxapiwrappers.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

using Json = nlohmann::ordered_json;

std::u16string Text(const Json& value) {
    // Text that is no valid UTF-8 is left to the replacement character rather than end the tool.
    return DecodeUtf8(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::u16string ListJson(const std::vector<marks::ListedCrate>& crates) {
    // An explicit array, so that an empty crate list prints [] where a default-constructed value
    // would print null.
    Json list = Json::array();
    for (const marks::ListedCrate& crate : crates) {
        list.push_back({{"serial", EncodeUtf8(crate.serial)},
                        {"type", crate.crate_type},
                        {"model", EncodeUtf8(marks::CrateModelName(crate.crate_type))}});
    }
    return Text(list);
}

std::u16string CommandJson(MarkCommand command, int mode_entry, const std::vector<CrateOutcome>& outcomes) {
    const MarkCommandInfo& info = InfoOf(command);
    // The entry is used as an index only for a command that takes a mode, and must then lie within
    // kMarkModes; otherwise each row carries null.
    const Json mode =
        info.takes_mode ? Json(EncodeUtf8(kMarkModes[static_cast<size_t>(mode_entry)].name)) : Json(nullptr);
    Json results = Json::array();
    for (const CrateOutcome& outcome : outcomes) {
        const int32_t code = outcome.failure.code;
        results.push_back({{"serial", EncodeUtf8(outcome.serial)},
                           {"command", EncodeUtf8(info.verb)},
                           {"mode", mode},
                           {"code", code},
                           {"text", EncodeUtf8(QBX_GetErrorText(code))}});
    }
    return Text(results);
}

}  // namespace qbx::cli
