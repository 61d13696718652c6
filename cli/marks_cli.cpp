#include "marks_cli.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "qbxapidefine.h"

namespace qbx::cli {

namespace {

using Action = Invocation::Action;
using marks::CrateLine;
using marks::CrateListing;
using marks::CrateModelName;
using marks::FailedStep;
using marks::ListCrates;
using marks::ListedCrate;
using marks::MarkFailure;
using marks::MarkModeEntryByName;
using marks::RunMarkCommand;

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + std::u16string(text) + u"\"";
}

std::u16string Number(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// A serial the tool can name a crate by: what fits in crate_serial and reads back as itself. The
// handle holds 16 bytes and drops the rest, and a character outside ASCII does not survive the trip
// through the handle's 8-bit field, so either would reach another crate than the one typed.
bool IsSerial(std::u16string_view serial) {
    if (serial.empty() || serial.size() > QBX_SERIAL_SIZE) return false;
    for (char16_t c : serial) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::u16string ModeNameList() {
    std::u16string list;
    for (size_t i = 0; i < qbx::kMarkModes.size(); ++i) {
        if (i > 0) list += i + 1 == qbx::kMarkModes.size() ? u" or " : u", ";
        list += qbx::kMarkModes[i].name;
    }
    return list;
}

// The one command that is no mark command; the others are the mark commands' verbs.
constexpr std::u16string_view kList = u"list";

// A usage row: the text indented by `indent`, then padded to `width`, then `rest`.
std::u16string Row(size_t indent, std::u16string_view text, size_t width, std::u16string_view rest) {
    std::u16string row(indent, u' ');
    row += text;
    row.resize(std::max(width, row.size()), u' ');
    return row + std::u16string(rest) + u"\n";
}

int ExitCodeFor(FailedStep step) {
    switch (step) {
        case FailedStep::None:
            return kDone;
        case FailedStep::ServerOpen:
        case FailedStep::CrateOpen:
            return kUnreachable;
        case FailedStep::CrateList:
        case FailedStep::Command:
            return kFailed;
    }
    return kFailed;
}

Outcome FromFailure(const MarkFailure& failure) {
    return {ExitCodeFor(failure.step), {}, failure.report + u"\n"};
}

std::u16string JsonString(std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c < 0x20) {
            out += u"\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out + u"\"";
}

Outcome List(bool json) {
    const CrateListing listing = ListCrates();
    if (listing.failure) return FromFailure(listing.failure);
    Outcome outcome;
    if (json) {
        outcome.out = u"[";
        for (size_t i = 0; i < listing.crates.size(); ++i) {
            const ListedCrate& crate = listing.crates[i];
            if (i > 0) outcome.out += u",";
            outcome.out += u"{\"serial\":" + JsonString(crate.serial) + u",\"type\":" +
                           Number(crate.crate_type) + u",\"model\":" +
                           JsonString(CrateModelName(crate.crate_type)) + u"}";
        }
        outcome.out += u"]\n";
    } else {
        for (const ListedCrate& crate : listing.crates)
            outcome.out += CrateLine(crate.crate_type, crate.serial) + u"\n";
    }
    return outcome;
}

Outcome Command(const Invocation& invocation) {
    const int entry = invocation.mode_entry;
    if (const MarkFailure failure =
            RunMarkCommand(invocation.command, &invocation.serial, [entry] { return entry; })) {
        return FromFailure(failure);
    }
    return {};
}

}  // namespace

std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::u16string>& line) {
    // "--" ends the options, as in every tool: nothing after it is taken for one, even what starts
    // with "-". The tool takes no operands but its command, so whatever else follows is refused.
    const auto end_of_options = std::find(line.begin(), line.end(), u"--");
    std::vector<std::u16string> args(line.begin(), end_of_options);
    const size_t first_operand = args.size();
    if (end_of_options != line.end()) args.insert(args.end(), std::next(end_of_options), line.end());
    // Asking for help or the version wins over anything else among the options, as users expect.
    for (size_t i = 0; i < first_operand; ++i) {
        if (args[i] == u"-h" || args[i] == u"--help") return Invocation{.action = Action::Help};
    }
    for (size_t i = 0; i < first_operand; ++i) {
        if (args[i] == u"--version") return Invocation{.action = Action::Version};
    }
    if (args.empty()) return UsageError{u"no command given"};

    const std::u16string& name = args[0];
    Invocation invocation;
    bool known = name == kList;
    if (known) invocation.action = Action::List;
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) {
        if (name == c.verb) {
            invocation.action = Action::Command;
            invocation.command = c.command;
            known = true;
        }
    }
    if (!known) return UsageError{u"unknown command " + Quoted(name)};

    const bool is_command = invocation.action == Action::Command;
    const bool takes_mode = is_command && qbx::InfoOf(invocation.command).takes_mode;
    std::optional<std::u16string> crate;
    std::optional<std::u16string> mode;
    bool json = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (i >= first_operand) return UsageError{u"unexpected argument " + Quoted(arg)};
        std::u16string option = arg;
        std::optional<std::u16string> value;  // from the "--option=value" form
        if (arg.starts_with(u"--")) {
            if (const size_t eq = arg.find(u'='); eq != std::u16string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        }

        if (option == u"--json" && !is_command) {
            if (value) return UsageError{u"--json takes no value"};
            if (json) return UsageError{u"--json given twice"};
            json = true;
            continue;
        }
        std::optional<std::u16string>* slot = nullptr;
        if (option == u"--crate" && is_command) slot = &crate;
        if (option == u"--mode" && takes_mode) slot = &mode;
        if (!slot) {
            if (arg.starts_with(u"-"))
                return UsageError{Quoted(name) + u" takes no option " + Quoted(option)};
            return UsageError{u"unexpected argument " + Quoted(arg)};
        }
        if (*slot) return UsageError{option + u" given twice"};
        if (!value) {
            if (i + 1 >= args.size()) return UsageError{option + u" needs a value"};
            value = args[++i];
        }
        *slot = std::move(value);
    }

    invocation.json = json;
    if (!is_command) return invocation;

    if (!crate) return UsageError{Quoted(name) + u" needs --crate SERIAL"};
    // An empty serial would leave the choice of crate to the server; from a script it must be named.
    if (crate->empty()) return UsageError{u"--crate must name a crate"};
    if (!IsSerial(*crate)) {
        return UsageError{u"--crate " + Quoted(*crate) + u": a serial is 1 to " + Number(QBX_SERIAL_SIZE) +
                          u" printable ASCII characters"};
    }
    // The server's own serial opens the server, not a crate: a mark command sent there reaches no crate.
    if (*crate == std::u16string_view(u"" QBX_SERVER_SERIAL)) {
        return UsageError{u"--crate " + Quoted(*crate) + u" names the crate server itself, not a crate"};
    }
    invocation.serial = *crate;
    if (mode) {
        const std::optional<int> entry = MarkModeEntryByName(*mode);
        if (!entry)
            return UsageError{u"unknown mode " + Quoted(*mode) + u": use " + ModeNameList() +
                              u", or the entry text"};
        invocation.mode_entry = *entry;
    } else {
        invocation.mode_entry = 0;  // the first entry, internal, as both mode boxes of the window start
    }
    return invocation;
}

std::u16string UsageText() {
    const std::u16string p = kProgram;
    std::u16string text = u"Usage: " + p + u" " + std::u16string(kList) + u" [--json]\n";
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) {
        text += u"       " + p + u" " + std::u16string(c.verb) + u" --crate SERIAL" +
                (c.takes_mode ? u" [--mode MODE]\n" : u"\n");
    }
    text += u"       " + p + u" --help | --version\n\nCommands:\n";
    text += Row(2, kList, 9, u"print the crates the server reaches, one \"<model>: <serial>\" line each");
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) text += Row(2, c.verb, 9, c.summary);
    text +=
        u"\n"
        u"Options:\n"
        u"  --crate SERIAL  the crate to command, by its serial as the list shows it\n"
        u"                  (required)\n"
        u"  --mode MODE     where the marks take their timing from, by short name or entry\n"
        u"                  text (default: " +
        std::u16string(qbx::kMarkModes[0].name) + u"):\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) text += Row(20, mode.name, 30, mode.entry);
    text +=
        u"  --json          print the list as a JSON array of {\"serial\", \"type\", \"model\"}\n"
        u"                  objects\n"
        u"  -h, --help      print this text\n"
        u"  --version       print the version\n"
        u"\n"
        u"The crate server is the crate library's setting QBXAPI_SERVER=host:port;\n"
        u"QBXAPI_CONNECT_TIMEOUT_MS and QBXAPI_REPLY_TIMEOUT_MS bound each call.\n"
        u"\n"
        u"Exit status:\n";
    const std::pair<int, const char16_t*> statuses[] = {
        {kDone, u"done"},
        {kUnreachable, u"the crate server or the crate could not be reached"},
        {kFailed, u"the command or the crate list was refused or failed"},
        {kBadUsage, u"bad usage"},
        {kOutputLost, u"the output could not be written"}};
    for (const auto& [code, meaning] : statuses) text += Row(2, Number(code), 6, meaning);
    return text;
}

Outcome Run(const std::vector<std::u16string>& args) {
    const auto parsed = ParseArguments(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return {kBadUsage, {}, std::u16string(kProgram) + u": " + error->message + u"\n\n" + UsageText()};
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    switch (invocation.action) {
        case Action::Help:
            return {kDone, UsageText(), {}};
        case Action::Version:
            return {kDone, std::u16string(kProgram) + u" " + u"" QBXNB_MARKS_VERSION + u"\n", {}};
        case Action::List:
            return List(invocation.json);
        case Action::Command:
            return Command(invocation);
    }
    return {kBadUsage, {}, UsageText()};
}

}  // namespace qbx::cli
