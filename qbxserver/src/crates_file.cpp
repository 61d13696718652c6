#include "crates_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "qbxapidefine.h"

namespace qbx::server {
namespace {

using nlohmann::json;

// One step of the way to a value in the file: an object key or an array index.
using PathStep = std::variant<std::string, size_t>;
using Path = std::vector<PathStep>;

// nlohmann's DOM forgets where a value stood in the text, so a second, minimal pass over the (already
// valid) text finds the line of a value or key. It only has to skip well-formed JSON.
class Locator {
  public:
    explicit Locator(std::string_view text) : text_(text) {}

    // Offset of the value at `path` (of its key when `at_key`), or nullopt when it is not there.
    std::optional<size_t> Find(const Path& path, bool at_key) {
        pos_ = 0;
        return FindIn(path, 0, at_key);
    }

  private:
    std::optional<size_t> FindIn(const Path& path, size_t step, bool at_key) {
        SkipSpace();
        if (step == path.size()) return pos_;
        if (const auto* key = std::get_if<std::string>(&path[step])) {
            if (!Eat('{')) return std::nullopt;
            SkipSpace();
            if (Eat('}')) return std::nullopt;
            while (pos_ < text_.size()) {
                SkipSpace();
                const size_t key_pos = pos_;
                const std::string_view name = ReadString();
                SkipSpace();
                if (!Eat(':')) return std::nullopt;
                if (name == *key) {
                    if (at_key && step + 1 == path.size()) return key_pos;
                    return FindIn(path, step + 1, at_key);
                }
                SkipValue();
                SkipSpace();
                if (!Eat(',')) return std::nullopt;
            }
            return std::nullopt;
        }
        const size_t index = std::get<size_t>(path[step]);
        if (!Eat('[')) return std::nullopt;
        SkipSpace();
        if (Eat(']')) return std::nullopt;
        for (size_t i = 0; pos_ < text_.size(); ++i) {
            if (i == index) return FindIn(path, step + 1, at_key);
            SkipValue();
            SkipSpace();
            if (!Eat(',')) return std::nullopt;
        }
        return std::nullopt;
    }

    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // The raw text between the quotes (escapes left as they are: the keys we look for have none).
    std::string_view ReadString() {
        if (!Eat('"')) return {};
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
        const size_t end = std::min(pos_, text_.size());
        ++pos_;
        return text_.substr(start, end - start);
    }

    void SkipValue() {
        SkipSpace();
        if (pos_ >= text_.size()) return;
        const char c = text_[pos_];
        if (c == '"') {
            ReadString();
        } else if (c == '{' || c == '[') {
            // Brackets inside strings must not count, so strings are skipped whole.
            int depth = 0;
            while (pos_ < text_.size()) {
                const char d = text_[pos_];
                if (d == '"') {
                    ReadString();
                    continue;
                }
                ++pos_;
                if (d == '{' || d == '[') ++depth;
                if ((d == '}' || d == ']') && --depth == 0) return;
            }
        } else {
            while (pos_ < text_.size() &&
                   std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos)
                ++pos_;
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

struct LineColumn {
    size_t line;
    size_t column;
};

LineColumn PositionOf(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    const auto before = text.substr(0, offset);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t last_newline = before.rfind('\n');
    const size_t column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
    return {line, column};
}

std::string PathText(const Path& path) {
    std::string out;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!out.empty()) out += '.';
            out += *key;
        } else {
            out += '[' + std::to_string(std::get<size_t>(step)) + ']';
        }
    }
    return out;
}

// Thrown inside the parser only, turned into a CratesFileError at its edge.
struct FieldError {
    Path path;
    std::string problem;
    bool at_key = false;  // point at the key (an unknown key) rather than at its value
};

bool IsPrintableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool ReadBool(const json& value, const Path& path) {
    if (!value.is_boolean()) throw FieldError{path, "must be true or false"};
    return value.get<bool>();
}

// An integer in [low, high]; 31.0, "31" and true are all refused, so a typo cannot pass as a number.
uint32_t ReadInteger(const json& value, const Path& path, uint32_t low, uint32_t high) {
    const std::string range =
        "must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        if (n >= low && n <= high) return static_cast<uint32_t>(n);
    }
    throw FieldError{path, range};
}

Faults ReadFaults(const json& value, const Path& path) {
    if (!value.is_object()) throw FieldError{path, "must be an object"};
    Faults faults;
    for (const auto& [key, item] : value.items()) {
        Path here = path;
        here.emplace_back(key);
        if (key == "open_fails") {
            faults.open_fails = ReadBool(item, here);
        } else if (key == "info_fails") {
            faults.info_fails = ReadBool(item, here);
        } else if (key == "commands_rejected") {
            faults.commands_rejected = ReadBool(item, here);
        } else if (key == "drop_connection") {
            faults.drop_connection = ReadBool(item, here);
        } else if (key == "reply_delay_ms") {
            faults.reply_delay_ms = ReadInteger(item, here, 0, kMaxReplyDelayMs);
        } else {
            throw FieldError{here,
                             "unknown key (known: open_fails, info_fails, commands_rejected, reply_delay_ms, "
                             "drop_connection)",
                             true};
        }
    }
    return faults;
}

CrateConfig ReadCrate(const json& value, const Path& path) {
    if (!value.is_object()) throw FieldError{path, "must be an object with \"serial\" and \"type\""};
    CrateConfig crate;
    bool has_serial = false;
    bool has_type = false;
    for (const auto& [key, item] : value.items()) {
        Path here = path;
        here.emplace_back(key);
        if (key == "serial") {
            const std::string problem = "must be a string of 1 to 16 printable ASCII characters";
            if (!item.is_string()) throw FieldError{here, problem};
            crate.serial = item.get<std::string>();
            if (crate.serial.empty() || crate.serial.size() > kMaxSerialLength ||
                !IsPrintableAscii(crate.serial)) {
                throw FieldError{here, problem};
            }
            if (crate.serial == QBX_SERVER_SERIAL) {
                throw FieldError{here, "\"" QBX_SERVER_SERIAL "\" names the server itself, not a crate"};
            }
            has_serial = true;
        } else if (key == "type") {
            crate.type = static_cast<uint8_t>(ReadInteger(item, here, 0, 255));
            has_type = true;
        } else if (key == "faults") {
            crate.faults = ReadFaults(item, here);
        } else {
            throw FieldError{here, "unknown key (known: serial, type, faults)", true};
        }
    }
    if (!has_serial) throw FieldError{path, "\"serial\" is missing"};
    if (!has_type) throw FieldError{path, "\"type\" is missing"};
    return crate;
}

std::vector<CrateConfig> ReadCrates(const json& root) {
    if (!root.is_object()) throw FieldError{{}, "the file must hold an object {\"crates\": [...]}"};
    const json* list = nullptr;
    for (const auto& [key, item] : root.items()) {
        if (key != "crates") throw FieldError{{key}, "unknown key (known: crates)", true};
        list = &item;
    }
    if (list == nullptr) throw FieldError{{}, "\"crates\" is missing"};
    if (!list->is_array()) throw FieldError{{"crates"}, "must be an array"};
    if (list->size() > kMaxCrates) {
        throw FieldError{
            {"crates", kMaxCrates},
            "too many crates: " + std::to_string(list->size()) + ", at most " + std::to_string(kMaxCrates)};
    }
    std::vector<CrateConfig> crates;
    std::set<std::string> serials;
    for (size_t i = 0; i < list->size(); ++i) {
        const Path path{"crates", i};
        crates.push_back(ReadCrate((*list)[i], path));
        if (!serials.insert(crates.back().serial).second) {
            throw FieldError{{"crates", i, "serial"}, "duplicate serial \"" + crates.back().serial + "\""};
        }
    }
    return crates;
}

// nlohmann's message reads "[json.exception.parse_error.101] parse error at line L, column C: what";
// the position is reported by us, so only the part after it is kept.
std::string SyntaxProblem(const std::string& what) {
    const size_t column = what.find("column ");
    if (column != std::string::npos) {
        const size_t colon = what.find(": ", column);
        if (colon != std::string::npos) return what.substr(colon + 2);
    }
    return what;
}

}  // namespace

CratesFileResult ParseCratesFile(std::string_view text, std::string_view source) {
    const std::string prefix = std::string(source) + ": ";
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // e.byte counts from 1 and names the last byte read, where the parser gave up.
        const auto at = PositionOf(text, e.byte > 0 ? e.byte - 1 : 0);
        return CratesFileError{prefix + "line " + std::to_string(at.line) + ", column " +
                               std::to_string(at.column) + ": JSON syntax error: " + SyntaxProblem(e.what())};
    } catch (const json::exception& e) {
        // The parser also throws outside parse_error, e.g. out_of_range for a number like 1e999 that no
        // double holds; a bad file must never end the server.
        return CratesFileError{prefix + "cannot be read as JSON: " + e.what()};
    }
    try {
        return ReadCrates(root);
    } catch (const FieldError& e) {
        std::string message = prefix;
        if (const auto offset = Locator(text).Find(e.path, e.at_key)) {
            message += "line " + std::to_string(PositionOf(text, *offset).line) + ": ";
        }
        if (!e.path.empty()) message += PathText(e.path) + ": ";
        return CratesFileError{message + e.problem};
    }
}

CratesFileResult LoadCratesFile(const std::string& path) {
    // Sixteen crates fit in a few KiB; the cap keeps a wrong path such as /dev/zero from eating memory.
    constexpr size_t kMaxFileSize = 1 << 20;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return CratesFileError{path + ": is a directory, not a crates file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return CratesFileError{path + ": cannot open the crates file: " + std::strerror(errno)};
    std::string text(kMaxFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return CratesFileError{path + ": cannot read the crates file"};
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileSize) return CratesFileError{path + ": the crates file is larger than 1 MiB"};
    return ParseCratesFile(text, path);
}

}  // namespace qbx::server
