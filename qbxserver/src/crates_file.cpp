#include "crates_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
                if (Decoded(name) == *key) {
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

    // A key as the parser gave it, so that one written with escapes is found too.
    static std::string Decoded(std::string_view raw) {
        if (raw.find('\\') == std::string_view::npos) return std::string(raw);
        const json key = json::parse("\"" + std::string(raw) + "\"", nullptr, false);
        return key.is_string() ? key.get<std::string>() : std::string(raw);
    }

    // The raw text between the quotes, escapes left as they are.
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

// What a message echoes of the file is capped, so a huge token cannot make a huge line.
constexpr size_t kMaxEcho = 48;

// What a message echoes of the file is escaped: a key may hold a newline (written "\n" in the file),
// and a message of two lines would let the file write a line of its own choosing into the server's
// output, one that reads like a ready line, say. Only printable ASCII is kept as it is; the backslash
// is doubled so that an escape in the message always means one byte of the file. The cap counts the
// escaped text, and an escape is never cut in two.
std::string Escaped(unsigned char byte) {
    switch (byte) {
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\\':
            return "\\\\";
        default:
            break;
    }
    if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
    constexpr char kHex[] = "0123456789ABCDEF";
    return {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

std::string Echo(std::string_view text, size_t cap) {
    std::string out;
    for (const char c : text) {
        const std::string piece = Escaped(static_cast<unsigned char>(c));
        if (out.size() + piece.size() > cap) return out + "...";
        out += piece;
    }
    return out;
}

std::string Capped(std::string_view text) {
    return Echo(text, kMaxEcho);
}

std::string PathText(const Path& path) {
    if (path.empty()) return "(top level)";
    std::string out;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!out.empty()) out += '.';
            out += Capped(*key);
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
// the position is reported by us, so only the part after it is kept, and capped: it quotes the last
// token read, which can be the whole file.
std::string SyntaxProblem(const std::string& what) {
    std::string_view problem = what;
    const size_t column = problem.find("column ");
    if (column != std::string_view::npos) {
        const size_t colon = problem.find(": ", column);
        if (colon != std::string_view::npos) problem.remove_prefix(colon + 2);
    } else if (const size_t bracket = problem.find("] "); bracket != std::string_view::npos) {
        problem.remove_prefix(bracket + 2);
    }
    // The parser writes control characters of the excerpt as <U+000A>, but not what lies above ASCII.
    constexpr size_t kMaxProblem = 160;
    return Echo(problem, kMaxProblem);
}

// Builds the document as nlohmann's own parser does, and on the way knows which field it is in, so a
// syntax error names its field too, and refuses a key given twice in one object (the parser would
// keep the last one silently).
class Reader {
  public:
    using json_t = json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit Reader(json& root) : dom_(root, true) {}

    bool null() { return Value() && dom_.null(); }
    bool boolean(bool value) { return Value() && dom_.boolean(value); }
    bool number_integer(number_integer_t value) { return Value() && dom_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return Value() && dom_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) {
        return Value() && dom_.number_float(value, text);
    }
    bool string(string_t& value) { return Value() && dom_.string(value); }
    bool binary(binary_t& value) { return Value() && dom_.binary(value); }
    bool start_object(size_t size) {
        if (!Value()) return false;
        open_.push_back(Open{false, 0, {}, {}});
        return dom_.start_object(size);
    }
    bool key(string_t& name) {
        Open& object = open_.back();
        object.key = name;
        object.has_key = true;
        if (!object.keys.insert(name).second) {
            duplicate_ = Here();
            return false;
        }
        return dom_.key(name);
    }
    bool end_object() {
        open_.pop_back();
        return dom_.end_object();
    }
    bool start_array(size_t size) {
        if (!Value()) return false;
        open_.push_back(Open{true, 0, {}, {}});
        return dom_.start_array(size);
    }
    bool end_array() {
        open_.pop_back();
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(size_t byte, const std::string& /*token*/, const Exception& error) {
        error_ = Failure{byte, Here(), SyntaxProblem(error.what()), error.id == 406};
        return false;
    }

    struct Failure {
        size_t byte;  // where the parser gave up, counted from 1
        Path path;
        std::string problem;
        bool overflow;
    };
    [[nodiscard]] const std::optional<Failure>& Error() const { return error_; }
    [[nodiscard]] const std::optional<Path>& Duplicate() const { return duplicate_; }

  private:
    struct Open {
        bool array;
        size_t values;    // array: values so far
        std::string key;  // object: the key of the value being read
        std::set<std::string> keys;
        bool has_key = false;
    };

    // A value starts: in an array it is the next element.
    bool Value() {
        if (!open_.empty() && open_.back().array) ++open_.back().values;
        return true;
    }

    Path Here() const {
        Path path;
        for (const Open& open : open_) {
            if (open.array) {
                if (open.values > 0) path.emplace_back(open.values - 1);
            } else if (open.has_key) {
                path.emplace_back(open.key);
            }
        }
        return path;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::vector<Open> open_;
    std::optional<Failure> error_;
    std::optional<Path> duplicate_;
};

}  // namespace

CratesFileResult ParseCratesFile(std::string_view text, std::string_view source) {
    // Every problem reads "<source>: line N, field F: what", so a person finds it the same way.
    const auto refuse = [&](size_t line, const Path& path, const std::string& problem) {
        return CratesFileError{std::string(source) + ": line " + std::to_string(line) + ", field " +
                               PathText(path) + ": " + problem};
    };
    // The parser stops at a zero byte as if the text ended there, and would take what follows it.
    if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
        return refuse(PositionOf(text, zero).line, {}, "a zero byte, which no crates file holds");
    }
    json root;
    Reader reader(root);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const json::exception& e) {
        return refuse(1, {}, std::string("cannot be read as JSON: ") + SyntaxProblem(e.what()));
    }
    if (const auto& duplicate = reader.Duplicate()) {
        Path object = *duplicate;
        const auto offset = Locator(text).Find(object, true);
        const std::string name = std::get<std::string>(object.back());
        return refuse(offset ? PositionOf(text, *offset).line : 1, object,
                      "the key \"" + Capped(name) + "\" is given twice");
    }
    if (const auto& error = reader.Error()) {
        // The byte counts from 1 and names the last byte read, where the parser gave up.
        const auto at = PositionOf(text, error->byte > 0 ? error->byte - 1 : 0);
        const std::string what = error->overflow ? error->problem
                                                 : "JSON syntax error at column " +
                                                       std::to_string(at.column) + ": " + error->problem;
        return refuse(at.line, error->path, what);
    }
    if (!parsed) return refuse(1, {}, "cannot be read as JSON");
    try {
        return ReadCrates(root);
    } catch (const FieldError& e) {
        const auto offset = Locator(text).Find(e.path, e.at_key);
        return refuse(offset ? PositionOf(text, *offset).line : 1, e.path, e.problem);
    }
}

CratesFileResult LoadCratesFile(const std::string& path) {
    // Sixteen crates fit in a few KiB; the cap keeps a wrong path such as /dev/zero from eating memory.
    constexpr size_t kMaxFileSize = size_t{1} << 20;
    // Opened without waiting (a FIFO would wait for a writer, and with it the whole server), then
    // judged by what was opened, not by the path, which may change in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return CratesFileError{path + ": cannot open the crates file: " + std::strerror(errno)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return CratesFileError{path + ": cannot read the crates file: " + std::strerror(errno)};
    }
    if (S_ISDIR(info.st_mode)) return CratesFileError{path + ": is a directory, not a crates file"};
    if (!S_ISREG(info.st_mode)) return CratesFileError{path + ": is not a regular file, not a crates file"};
    if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        return CratesFileError{path + ": the crates file is larger than 1 MiB"};
    }
    // Read to the cap and one byte past it, in case the file grew since fstat.
    std::string text(kMaxFileSize + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CratesFileError{path + ": cannot read the crates file: " + std::strerror(errno)};
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > kMaxFileSize) return CratesFileError{path + ": the crates file is larger than 1 MiB"};
    text.resize(have);
    return ParseCratesFile(text, path);
}

}  // namespace qbx::server
