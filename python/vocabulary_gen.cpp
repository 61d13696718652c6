// Writes the Python package's _vocabulary.py from the tables the C++ code itself is built from: the
// mark modes and commands, the crate models and the reports' prefixes, the library's constants, its
// setting's name and its file name. Run at build time, so the package can never name a mode, a
// command or a model the window does not.
//   qbxapi_vocabulary_gen OUTPUT LIBRARY_FILE_NAME VERSION
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "mark_actions.h"
#include "mark_vocabulary.h"
#include "qbxapi.h"
#include "settings.h"

namespace {

// UTF-16 to UTF-8, for the Python source (UTF-8 by default).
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

// The result codes by name. The header's enum cannot be walked, so its names are listed here; a code
// renamed or removed there stops this build, and a new one is added here.
struct ResultCode {
    const char* name;
    int code;
};
constexpr ResultCode kResultCodes[] = {
    {"OK", QBX_OK},
    {"SERVER_UNREACHABLE", QBX_ERR_SERVER_UNREACHABLE},
    {"TIMEOUT", QBX_ERR_TIMEOUT},
    {"CONNECTION_LOST", QBX_ERR_CONNECTION_LOST},
    {"PROTOCOL", QBX_ERR_PROTOCOL},
    {"CRATE_NOT_FOUND", QBX_ERR_CRATE_NOT_FOUND},
    {"CRATE_NOT_SELECTED", QBX_ERR_CRATE_NOT_SELECTED},
    {"CRATE_NOT_ANSWERING", QBX_ERR_CRATE_NOT_ANSWERING},
    {"COMMAND_REJECTED", QBX_ERR_COMMAND_REJECTED},
    {"INVALID_MARK_MODE", QBX_ERR_INVALID_MARK_MODE},
    {"HANDLE_NOT_OPEN", QBX_ERR_HANDLE_NOT_OPEN},
    {"BAD_SERVER_SETTING", QBX_ERR_BAD_SERVER_SETTING},
    {"HANDLE_ALREADY_OPEN", QBX_ERR_HANDLE_ALREADY_OPEN},
    {"NULL_POINTER", QBX_ERR_NULL_POINTER},
    {"SERVER_NAME_UNKNOWN", QBX_ERR_SERVER_NAME_UNKNOWN},
};

void Write(std::ostream& out, std::string_view library, std::string_view version) {
    out << "# Written at build time by python/vocabulary_gen.cpp from crateapi/mark_vocabulary.h,\n"
           "# marks/mark_actions.h and the crate library's headers; do not edit.\n\n";
    out << "VERSION = " << Py(version) << "\n";
    out << "LIBRARY = " << Py(library) << "\n";
    out << "SERVER_VARIABLE = " << Py(std::string_view(qbx::lib::kServerVariable)) << "\n";
    out << "SERVER_SERIAL = " << Py(std::string_view(QBX_SERVER_SERIAL)) << "\n";
    out << "SERIAL_SIZE = " << QBX_SERIAL_SIZE << "\n";
    out << "CRATE_SLOTS = " << QBX_CRATE_SLOTS << "\n";
    out << "HANDLE_SIZE = " << sizeof(TQbxHandle) << "\n";
    out << "HANDLE_SERIAL_OFFSET = " << offsetof(TQbxHandle, crate_serial) << "\n";
    out << "HANDLE_ZERO_WORD_OFFSET = " << offsetof(TQbxHandle, zero_word) << "\n";
    out << "CRATE_INFO_SIZE = " << sizeof(TQbxCrateInfo) << "\n\n";

    out << "# (code, short name, the mode box's entry, the journal's words), in the mode boxes' order\n";
    out << "MARK_MODES = (\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) {
        out << "    (" << int{mode.code} << ", " << Py(mode.name) << ", " << Py(mode.entry) << ", "
            << Py(mode.meaning) << "),\n";
    }
    out << ")\n\n";

    out << "# (journal word, wire kind, takes a mode, report prefix of a refusal, command-line verb)\n";
    out << "MARK_COMMANDS = (\n";
    for (const qbx::MarkCommandInfo& command : qbx::kMarkCommands) {
        out << "    (" << Py(command.journal_name) << ", " << int{command.wire_kind} << ", "
            << (command.takes_mode ? "True" : "False") << ", " << Py(command.failure_prefix) << ", "
            << Py(command.verb) << "),\n";
    }
    out << ")\n\n";

    out << "# (crate type code, model name) as the list shows them\n";
    out << "CRATE_MODELS = (\n";
    for (const qbx::marks::CrateModel& model : qbx::marks::kCrateModels) {
        out << "    (" << int{model.crate_type} << ", " << Py(model.name) << "),\n";
    }
    out << ")\n";
    out << "UNKNOWN_CRATE_MODEL = " << Py(qbx::marks::kUnknownCrateModel) << "\n\n";

    out << "SERVER_OPEN_FAILED = " << Py(qbx::marks::kServerOpenFailed) << "\n";
    out << "CRATE_LIST_FAILED = " << Py(qbx::marks::kCrateListFailed) << "\n";
    out << "CRATE_OPEN_FAILED = " << Py(qbx::marks::kCrateOpenFailed) << "\n\n";

    out << "RESULT_CODES = (\n";
    for (const ResultCode& code : kResultCodes)
        out << "    (" << Py(std::string_view(code.name)) << ", " << code.code << "),\n";
    out << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: qbxapi_vocabulary_gen OUTPUT LIBRARY_FILE_NAME VERSION\n";
        return 2;
    }
    // Written beside and renamed over, so a build stopped halfway leaves no half module.
    const std::string output = argv[1];
    const std::string partial = output + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        Write(out, argv[2], argv[3]);
        out.close();
        if (!out) {
            std::cerr << "qbxapi_vocabulary_gen: cannot write " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::cerr << "qbxapi_vocabulary_gen: cannot rename " << partial << " to " << output << "\n";
        return 1;
    }
    return 0;
}
