// The one way the facts of the C++ code reach everything that is not C++: the Python package's
// vocabulary, the tables and lines of the README files and man pages, and the shell scripts' contract
// with the crate server. All of it is written here from the tables the programs are built from, so a
// mode, a command, a result code or the default port is changed in one row and nowhere else.
//
//   qbx_facts_exporter write SOURCE_DIR VERSION LIBRARY_FILE
//       rewrites the kept outputs in the source tree: python/qbxapi/_vocabulary.py, and the text
//       between <!-- begin NAME --> and <!-- end NAME --> in the documents; a file already as it should
//       be is left untouched
//   qbx_facts_exporter check SOURCE_DIR VERSION LIBRARY_FILE REWRITE_COMMAND
//       exits 1 when any kept output differs from what write would make, naming each and the command
//       that rewrites them
//   qbx_facts_exporter shell OUTPUT
//       writes the shell scripts' server_contract.sh (a build output, never kept)
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mark_actions.h"
#include "mark_vocabulary.h"
#include "qbxapi.h"
#include "result_texts.h"
#include "server_contract.h"
#include "settings.h"

namespace {

// --- Text -------------------------------------------------------------------------------------------

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Upper(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '-') {
            out += '_';
        } else if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else {
            out += c;
        }
    }
    return out;
}

// A report prefix without the ": " that joins it to the library's text.
std::string Step(std::u16string_view prefix) {
    std::string step = Utf8(prefix);
    if (step.size() >= 2 && step.compare(step.size() - 2, 2, ": ") == 0) step.resize(step.size() - 2);
    return step;
}

std::string Code(std::string_view word) {
    return "`" + std::string(word) + "`";
}

// A Python string literal.
std::string Py(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
std::string Py(std::u16string_view text) {
    return Py(Utf8(text));
}

// A single-quoted shell word.
std::string Sh(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The C name of each mark mode code, which the rows hold only as a value.
struct NamedCode {
    std::string_view name;
    int code;
};
#define QBX_NAMED(constant) \
    NamedCode {             \
#constant, constant \
    }
constexpr NamedCode kModeConstants[] = {
    QBX_NAMED(QBX_MARK_MODE_INTERNAL),    QBX_NAMED(QBX_MARK_MODE_DIGIN1_RISE),
    QBX_NAMED(QBX_MARK_MODE_DIGIN1_FALL), QBX_NAMED(QBX_MARK_MODE_DIGIN2_RISE),
    QBX_NAMED(QBX_MARK_MODE_DIGIN2_FALL),
};
#undef QBX_NAMED

constexpr bool EveryModeNamed() {
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        int names = 0;
        for (const NamedCode& constant : kModeConstants) names += constant.code == mode.code ? 1 : 0;
        if (names != 1) return false;
    }
    return std::size(kModeConstants) == qbx::kMarkModes.size();
}
static_assert(EveryModeNamed(), "each mark mode needs its QBX_MARK_MODE_* name here");

std::string_view ModeConstant(int code) {
    for (const NamedCode& constant : kModeConstants) {
        if (constant.code == code) return constant.name;
    }
    return {};
}

// The result code's name without the library's prefix, as the Python package spells it: TIMEOUT.
std::string_view ShortResultName(std::string_view name) {
    for (const std::string_view prefix : {std::string_view("QBX_ERR_"), std::string_view("QBX_")}) {
        if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
    }
    return name;
}

std::string MilliSeconds(std::chrono::milliseconds value) {
    return std::to_string(value.count());
}

// --- The Python package's vocabulary ----------------------------------------------------------------

std::string PythonVocabulary(std::string_view version, std::string_view library) {
    std::ostringstream out;
    out << "# Written by facts/export_facts.cpp from the tables the C++ code is built from\n"
           "# (crateapi/mark_vocabulary.h, marks/mark_actions.h, the crate library's headers); do not edit:\n"
           "# cmake --build --preset ci --target qbx_export_facts writes it again.\n"
           "\"\"\"The crate library's vocabulary: its modes, commands and result codes, the crate models, "
           "the\n"
           "reports' prefixes and the layout of its records.\"\"\"\n\n"
           "import enum\n"
           "import types\n\n";
    out << "VERSION = " << Py(version) << "\n";
    out << "LIBRARY = " << Py(library) << "\n";
    out << "SERVER_VARIABLE = " << Py(std::string_view(qbx::lib::kServerVariable)) << "\n";
    out << "SERVER_SERIAL = " << Py(std::string_view(QBX_SERVER_SERIAL)) << "\n";
    out << "SERIAL_SIZE = " << QBX_SERIAL_SIZE << "\n";
    out << "CRATE_SLOTS = " << QBX_CRATE_SLOTS << "\n";
    out << "HANDLE_SIZE = " << sizeof(TQbxHandle) << "\n";
    out << "HANDLE_SERIAL_OFFSET = " << offsetof(TQbxHandle, crate_serial) << "\n";
    out << "HANDLE_ZERO_WORD_OFFSET = " << offsetof(TQbxHandle, zero_word) << "\n";
    out << "CRATE_INFO_SIZE = " << sizeof(TQbxCrateInfo) << "\n\n\n";

    out << "class Mode(enum.IntEnum):\n"
           "    \"\"\"Where a second mark or a start mark takes its timing from; the value is the library's "
           "code.\n\n"
           "    In the order of the window's mode boxes, the first their default:\n\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        out << "    " << Upper(Utf8(mode.name)) << " (" << Utf8(mode.entry) << "): " << mode.meaning << "\n";
    }
    out << "\n    Commands take a member, its short name (\"" << Utf8(qbx::kMarkModes.back().name)
        << "\") or its entry text (\"" << Utf8(qbx::kMarkModes.back().entry) << "\").\n"
        << "    \"\"\"\n\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        out << "    " << Upper(Utf8(mode.name)) << " = " << int{mode.code} << "\n";
    }
    // A DynamicClassAttribute, as the enum's own name and value are: help() leaves out a plain
    // property of an enum.
    out << "\n"
           "    @types.DynamicClassAttribute\n"
           "    def short_name(self) -> str:\n"
           "        \"\"\"The name typed in a shell: \"internal\", \"rise1\", ...\"\"\"\n"
           "        return _MODE_TEXTS[self][0]\n\n"
           "    @types.DynamicClassAttribute\n"
           "    def entry(self) -> str:\n"
           "        \"\"\"The mode box's entry, as the operator reads it: \"Внутренняя\", \"Фронт DIGIN1\", "
           "...\"\"\"\n"
           "        return _MODE_TEXTS[self][1]\n\n"
           "    @types.DynamicClassAttribute\n"
           "    def meaning(self) -> str:\n"
           "        \"\"\"The crate server journal's words for the mode: \"internal\", \"rising edge "
           "DIGIN1\", ...\"\"\"\n"
           "        return _MODE_TEXTS[self][2]\n\n\n";
    out << "# (short name, entry, journal's words)\n";
    out << "_MODE_TEXTS: dict[Mode, tuple[str, str, str]] = {\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        out << "    Mode." << Upper(Utf8(mode.name)) << ": (" << Py(mode.name) << ", " << Py(mode.entry)
            << ", " << Py(mode.meaning) << "),\n";
    }
    out << "}\n\n";
    out << "#: The mode the window's mode boxes start on, and the commands' default.\n";
    out << "DEFAULT_MODE = Mode." << Upper(Utf8(qbx::kMarkModes.front().name)) << "\n\n\n";

    out << "class Command(enum.IntEnum):\n"
           "    \"\"\"The three mark commands; the value is the request's kind on the wire. Error.command "
           "names\n"
           "    the command that failed.\"\"\"\n\n";
    for (const qbx::MarkCommandInfo& command : qbx::kMarkCommands) {
        out << "    " << Upper(command.journal_name) << " = " << int{command.wire_kind} << "\n";
    }
    out << "\n"
           "    @types.DynamicClassAttribute\n"
           "    def journal_name(self) -> str:\n"
           "        \"\"\"The crate server journal's command= word: \"start-second-marks\", ...\"\"\"\n"
           "        return _COMMAND_FACTS[self][0]\n\n"
           "    @types.DynamicClassAttribute\n"
           "    def takes_mode(self) -> bool:\n"
           "        \"\"\"Whether the command is sent with a mode.\"\"\"\n"
           "        return _COMMAND_FACTS[self][1]\n\n"
           "    @types.DynamicClassAttribute\n"
           "    def report_prefix(self) -> str:\n"
           "        \"\"\"What the window's report of a refused command says before the library's "
           "text.\"\"\"\n"
           "        return _COMMAND_FACTS[self][2]\n\n"
           "    @types.DynamicClassAttribute\n"
           "    def verb(self) -> str:\n"
           "        \"\"\"The qbxnb-marks-cli command: \"start\", \"stop\" or \"mark\".\"\"\"\n"
           "        return _COMMAND_FACTS[self][3]\n\n\n";
    out << "# (journal word, takes a mode, report prefix of a refusal, command-line verb)\n";
    out << "_COMMAND_FACTS: dict[Command, tuple[str, bool, str, str]] = {\n";
    for (const qbx::MarkCommandInfo& command : qbx::kMarkCommands) {
        out << "    Command." << Upper(command.journal_name) << ": (" << Py(command.journal_name) << ", "
            << (command.takes_mode ? "True" : "False") << ", " << Py(command.failure_prefix) << ", "
            << Py(command.verb) << "),\n";
    }
    out << "}\n\n\n";

    out << "class ErrorCode(enum.IntEnum):\n"
           "    \"\"\"The library's result codes by name: OK (0) and the failures, all negative. Error.code "
           "is\n"
           "    one of them, or another negative number should a newer library have more.\"\"\"\n\n";
    for (const qbx::lib::ResultText& result : qbx::lib::kResultTexts) {
        out << "    " << ShortResultName(result.name) << " = " << result.code << "\n";
    }
    out << "\n\n";

    out << "#: The model name the list shows for each crate type code.\n";
    out << "CRATE_MODELS: dict[int, str] = {\n";
    for (const qbx::marks::CrateModel& model : qbx::marks::kCrateModels) {
        out << "    " << int{model.crate_type} << ": " << Py(model.name) << ",\n";
    }
    out << "}\n";
    out << "UNKNOWN_CRATE_MODEL = " << Py(qbx::marks::kUnknownCrateModel) << "\n\n";
    out << "# The reports' prefixes of the steps before a command.\n";
    out << "SERVER_OPEN_FAILED = " << Py(qbx::marks::kServerOpenFailed) << "\n";
    out << "CRATE_LIST_FAILED = " << Py(qbx::marks::kCrateListFailed) << "\n";
    out << "CRATE_OPEN_FAILED = " << Py(qbx::marks::kCrateOpenFailed) << "\n";
    return out.str();
}

// --- The documents' fragments -----------------------------------------------------------------------

std::string ModesTable() {
    std::string out = "| short name | entry text | code | in the journal |\n|---|---|---|---|\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        out += "| " + Code(Utf8(mode.name)) + " | " + Utf8(mode.entry) + " | " + std::to_string(mode.code) +
               " | " + std::string(mode.meaning) + " |\n";
    }
    return out;
}

std::string CommandsTable() {
    std::string out =
        "| command | what it does | mode | in the journal | report of a refusal |\n|---|---|---|---|---|\n";
    for (const qbx::MarkCommandInfo& command : qbx::kMarkCommands) {
        out += "| " + Code(Utf8(command.verb)) + " | " + Utf8(command.summary) + " | " +
               (command.takes_mode ? "yes" : "no") + " | " + Code(command.journal_name) + " | " +
               Step(command.failure_prefix) + ": |\n";
    }
    return out;
}

std::string SettingsTable() {
    using namespace qbx::lib;
    const std::string range = "1.." + MilliSeconds(kMaxTimeout) + " ms";
    return "| variable | default | meaning |\n"
           "|--------------------------|----------------|----------------------|\n"
           "| " +
           Code(kServerVariable) + " | " +
           Code(std::string(kDefaultHost) + ":" + std::to_string(kDefaultPort)) +
           " | `host:port`; host is a dotted IPv4 address or a host name (IPv4 only) |\n"
           "| " +
           Code(kConnectTimeoutVariable) + " | " + Code(MilliSeconds(kDefaultConnectTimeout)) +
           " | connect deadline, " + range +
           "; a refused connection fails at once |\n"
           "| " +
           Code(kReplyTimeoutVariable) + " | " + Code(MilliSeconds(kDefaultReplyTimeout)) +
           " | deadline for a whole reply, " + range + " |\n";
}

std::string ResultCodesTable() {
    std::string out =
        "| code | name | text |\n"
        "|------|----------------------------|------------------------------|\n";
    for (const qbx::lib::ResultText& result : qbx::lib::kResultTexts) {
        out += "| " + std::to_string(result.code) + " | " + Code(result.name) + " | " + Utf8(result.text) +
               " |\n";
    }
    return out + "| other | | " + Utf8(qbx::lib::kUnknownResultText) + " |\n";
}

std::string ModeConstantsList() {
    std::string out;
    for (size_t i = 0; i < qbx::kMarkModes.size(); ++i) {
        const qbx::MarkMode& mode = qbx::kMarkModes[i];
        out += "- **" + std::string(ModeConstant(mode.code)) + "** (" + std::to_string(mode.code) +
               "): " + std::string(mode.meaning) + (i + 1 < qbx::kMarkModes.size() ? ",\n" : ".\n");
    }
    return out;
}

// The line a server started without --listen prints once it is ready.
std::string DefaultReadyLine() {
    using namespace qbx::proto;
    return "```\n" + std::string(kReadyPrefix) + kDefaultServerHost + ":" +
           std::to_string(kDefaultServerPort) + "\n```\n";
}

// The journal's mode words by code, in one line: "1 `rising edge DIGIN1`, ..., 5 `internal`".
std::string JournalModes() {
    std::string out;
    for (int code = 0; code < 256; ++code) {
        if (const qbx::MarkMode* mode = qbx::MarkModeOfCode(code)) {
            if (!out.empty()) out += ", ";
            out += std::to_string(code) + " " + Code(mode->meaning);
        }
    }
    return out;
}

std::string ReportPrefixes() {
    using namespace qbx::marks;
    std::string out = "- \"" + Step(kServerOpenFailed) +
                      "\" (**list**, **\\-\\-all**: the server cannot be reached),\n" + "- \"" +
                      Step(kCrateListFailed) +
                      "\" (**list**, **\\-\\-all**: the server refused the crate list),\n" + "- \"" +
                      Step(kCrateOpenFailed) + "\" (the crate cannot be reached),\n";
    for (size_t i = 0; i < qbx::kMarkCommands.size(); ++i) {
        const qbx::MarkCommandInfo& command = qbx::kMarkCommands[i];
        out += "- \"" + Step(command.failure_prefix) + "\" (**" + Utf8(command.verb) +
               "**: the crate refused or failed the command)" +
               (i + 1 < qbx::kMarkCommands.size() ? ",\n" : ".\n");
    }
    return out;
}

// A block fragment stands on lines of its own between its markers; an inline one sits inside a line.
struct Fragment {
    const char* file;  // relative to the source folder
    const char* name;
    bool block;
    std::string (*text)();
};
constexpr Fragment kFragments[] = {
    {"README.md", "mark-modes", true, ModesTable},
    {"README.md", "mark-commands", true, CommandsTable},
    {"README.md", "library-settings", true, SettingsTable},
    {"README.md", "library-codes", true, ResultCodesTable},
    {"qbxlib/qbxapi.3.md", "mark-mode-constants", true, ModeConstantsList},
    {"qbxserver/README.md", "default-ready-line", true, DefaultReadyLine},
    {"qbxserver/README.md", "journal-modes", false, JournalModes},
    {"qbxserver/qbx-crate-server.1.md", "default-ready-line", true, DefaultReadyLine},
    {"cli/qbxnb-marks-cli.1.md", "report-prefixes", true, ReportPrefixes},
};

// --- Files ------------------------------------------------------------------------------------------

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside and renamed over, so a run stopped halfway leaves no half file.
bool WriteFile(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::cerr << "qbx_facts_exporter: cannot write " << partial << "\n";
            return false;
        }
    }
    // std::filesystem's rename replaces an existing file on Windows too, where the C library's fails.
    std::error_code failed;
    std::filesystem::rename(partial, path, failed);
    if (failed) {
        std::cerr << "qbx_facts_exporter: cannot rename " << partial << " to " << path << ": "
                  << failed.message() << "\n";
        std::filesystem::remove(partial, failed);
        return false;
    }
    return true;
}

// text with what stands between the fragment's markers replaced; nullopt, with the reason on stderr,
// when the markers are not there exactly once and in order.
std::optional<std::string> WithFragment(const std::string& text, const Fragment& fragment) {
    const std::string begin = std::string("<!-- begin ") + fragment.name + " -->";
    const std::string end = std::string("<!-- end ") + fragment.name + " -->";
    const size_t from = text.find(begin);
    const size_t to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from ||
        text.find(begin, from + 1) != std::string::npos || text.find(end, to + 1) != std::string::npos) {
        std::cerr << fragment.file << ": needs \"" << begin << "\" and then \"" << end << "\", once each\n";
        return std::nullopt;
    }
    const size_t inside = from + begin.size();
    const std::string body = fragment.block ? "\n" + fragment.text() : fragment.text();
    return text.substr(0, inside) + body + text.substr(to);
}

struct KeptFile {
    std::string path;      // relative to the source folder
    std::string current;   // as it is
    std::string expected;  // as the exporter writes it
};

// Every kept output as it is and as it should be; nullopt when a document lacks its markers.
std::optional<std::vector<KeptFile>> KeptFiles(const std::string& source_dir, std::string_view version,
                                               std::string_view library) {
    std::vector<KeptFile> files;
    const std::string vocabulary = "python/qbxapi/_vocabulary.py";
    files.push_back({vocabulary, ReadFile(source_dir + "/" + vocabulary).value_or(""),
                     PythonVocabulary(version, library)});
    bool complete = true;
    for (const Fragment& fragment : kFragments) {
        KeptFile* file = nullptr;
        for (KeptFile& kept : files) {
            if (kept.path == fragment.file) file = &kept;
        }
        if (file == nullptr) {
            const std::optional<std::string> text = ReadFile(source_dir + "/" + fragment.file);
            if (!text) {
                std::cerr << "qbx_facts_exporter: cannot read " << source_dir << "/" << fragment.file << "\n";
                return std::nullopt;
            }
            file = &files.emplace_back(KeptFile{fragment.file, *text, *text});
        }
        if (std::optional<std::string> rewritten = WithFragment(file->expected, fragment)) {
            file->expected = std::move(*rewritten);
        } else {
            complete = false;
        }
    }
    if (!complete) return std::nullopt;
    return files;
}

// The first line where two texts part, 1-based.
size_t FirstDifferentLine(const std::string& a, const std::string& b) {
    size_t line = 1;
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
        if (a[i] == '\n') ++line;
    }
    return line;
}

std::string ShellContract() {
    using namespace qbx::proto;
    struct Word {
        std::string_view name;
        std::string value;
    };
    std::vector<Word> words = {
        {"DEFAULT_SERVER_HOST", kDefaultServerHost},
        {"DEFAULT_SERVER_PORT", std::to_string(kDefaultServerPort)},
        {"DEFAULT_IDLE_TIMEOUT_MS", std::to_string(kDefaultIdleTimeoutMs)},
        {"READY_PREFIX", std::string(kReadyPrefix)},
        {"RELOADED_PREFIX", std::string(kReloadedPrefix)},
        {"RELOADED_SUFFIX", std::string(kReloadedSuffix)},
        {"RELOAD_FAILED_PREFIX", std::string(kReloadFailedPrefix)},
        {"JOURNAL_PREFIX", std::string(kJournalPrefix)},
        {"JOURNAL_CRATE", std::string(kJournalCrate)},
        {"JOURNAL_COMMAND", std::string(kJournalCommand)},
        {"JOURNAL_MODE", std::string(kJournalMode)},
        {"JOURNAL_RESULT", std::string(kJournalResult)},
        {"JOURNAL_NO_MODE", std::string(kJournalNoMode)},
    };
    std::string out =
        "# Written by facts/export_facts.cpp from protocol/server_contract.h and "
        "crateapi/mark_vocabulary.h; do not edit.\n";
    for (const Word& word : words) out += "QBX_" + std::string(word.name) + "=" + Sh(word.value) + "\n";
    // The journal's command words: QBX_JOURNAL_START_SECOND_MARKS='start-second-marks', ...
    for (const qbx::MarkCommandInfo& command : qbx::kMarkCommands) {
        out += "QBX_JOURNAL_" + Upper(command.journal_name) + "=" + Sh(command.journal_name) + "\n";
    }
    return out;
}

int Usage() {
    std::cerr << "usage: qbx_facts_exporter write SOURCE_DIR VERSION LIBRARY_FILE\n"
                 "       qbx_facts_exporter check SOURCE_DIR VERSION LIBRARY_FILE REWRITE_COMMAND\n"
                 "       qbx_facts_exporter shell OUTPUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "shell") return WriteFile(args[1], ShellContract()) ? 0 : 1;

    const bool write = args.size() == 4 && args[0] == "write";
    const bool check = args.size() == 5 && args[0] == "check";
    if (!write && !check) return Usage();
    const std::optional<std::vector<KeptFile>> files = KeptFiles(args[1], args[2], args[3]);
    if (!files) return 1;
    bool stale = false;
    for (const KeptFile& file : *files) {
        if (file.current == file.expected) continue;
        if (write) {
            if (!WriteFile(args[1] + "/" + file.path, file.expected)) return 1;
            std::cout << "rewrote " << file.path << "\n";
        } else {
            std::cerr << file.path << ": not what the C++ tables give now (from line "
                      << FirstDifferentLine(file.current, file.expected) << ")\n";
            stale = true;
        }
    }
    if (stale) {
        std::cerr << "rewrite them with: " << args[4] << "\n";
        return 1;
    }
    return 0;
}
