#include "arguments.h"

#include <getopt.h>

#include <algorithm>

#include "mark_actions.h"
#include "marks_cli.h"
#include "printable.h"
#include "qbxapidefine.h"
#include "settings.h"
#include "utf8.h"

namespace qbx::cli {

namespace {

constexpr size_t kCrate = OptionIndex("crate");
constexpr size_t kAll = OptionIndex("all");
constexpr size_t kMode = OptionIndex("mode");
constexpr size_t kJson = OptionIndex("json");
constexpr size_t kServer = OptionIndex("server");
constexpr size_t kHelp = OptionIndex("help");
constexpr size_t kVersion = OptionIndex("version");

// getopt_long's code for a long option: its row, above every character a short option can be.
constexpr int kFirstRowCode = 0x100;

std::u16string Quoted(std::u16string_view text) {
    return u"\"" + Printable(text) + u"\"";
}

std::u16string LongName(const Option& option) {
    return u"--" + DecodeUtf8(option.name);
}

const Verb* VerbNamed(std::u16string_view name) {
    const auto verb =
        std::find_if(kVerbs.begin(), kVerbs.end(), [name](const Verb& v) { return v.name == name; });
    return verb == kVerbs.end() ? nullptr : &*verb;
}

bool Belongs(const Option& option, const Verb& verb) {
    switch (option.verbs) {
        case OptionFor::AnyLine:
        case OptionFor::EveryVerb:
            return true;
        case OptionFor::CrateVerbs:
            return verb.takes_crates;
        case OptionFor::ModeVerbs:
            return verb.takes_mode;
    }
    return false;
}

// The row of what getopt_long returned: a long option's code or a short option's character.
std::optional<size_t> RowOf(int code) {
    if (code >= kFirstRowCode && code < kFirstRowCode + static_cast<int>(kOptions.size()))
        return static_cast<size_t>(code - kFirstRowCode);
    for (size_t i = 0; i < kOptions.size(); ++i) {
        if (kOptions[i].short_name != 0 && kOptions[i].short_name == code) return i;
    }
    return std::nullopt;
}

std::u16string TakesNoOption(const Verb* verb, std::u16string_view option) {
    return Quoted(verb ? verb->name : std::u16string_view{}) + u" takes no option " + Quoted(option);
}

// What getopt_long refused, in the tool's words. A known option was refused for its value: missing
// when it takes one, given when it is a flag. Otherwise the option is unknown; `arg` is the argument
// it came in when long.
std::u16string Refused(int option_code, const char* arg, const Verb* verb) {
    if (const std::optional<size_t> row = RowOf(option_code)) {
        const Option& option = kOptions[*row];
        return LongName(option) + (option.value ? u" needs a value" : u" takes no value");
    }
    if (option_code != 0)
        return TakesNoOption(verb, std::u16string{u'-', static_cast<char16_t>(option_code)});
    const std::string_view given(arg);
    return TakesNoOption(verb, DecodeUtf8(given.substr(0, given.find('='))));
}

std::u16string ModeNameList() {
    std::u16string list;
    for (size_t i = 0; i < kMarkModes.size(); ++i) {
        if (i > 0) list += i + 1 == kMarkModes.size() ? u" or " : u", ";
        list += kMarkModes[i].name;
    }
    return list;
}

// How the usage names the crate options, "--crate SERIAL or --all".
std::u16string CratesSpelled() {
    std::u16string spelled;
    for (const Option& option : kOptions) {
        if (option.verbs != OptionFor::CrateVerbs) continue;
        if (!spelled.empty()) spelled += u" or ";
        spelled += LongName(option);
        if (option.value) spelled += u" " + std::u16string(option.value);
    }
    return spelled;
}

// The checks getopt_long has no rule for, on what it read: the crates, the server and the mode.
std::variant<Invocation, UsageError> Checked(const Verb& verb,
                                             const std::vector<std::vector<std::string>>& given) {
    Invocation invocation{.action = Invocation::Action::Run, .verb = &verb};
    invocation.json = !given[kJson].empty();
    if (!given[kServer].empty()) {
        // The library's own reading of its setting, so that what passes here is what it will take.
        const std::string& server = given[kServer].front();
        if (!lib::ParseServer(server)) {
            return UsageError{LongName(kOptions[kServer]) + u" " + Quoted(DecodeUtf8(server)) +
                              u": not HOST:PORT (an IPv4 address or a host name, a port 1 to 65535)"};
        }
        invocation.server = server;
    }
    if (!verb.takes_crates) return invocation;

    // Named or taken all, never both: a crate named beside --all would look like the only one meant.
    invocation.all = !given[kAll].empty();
    if (invocation.all && !given[kCrate].empty())
        return UsageError{LongName(kOptions[kCrate]) + u" and " + LongName(kOptions[kAll]) +
                          u" do not go together"};
    if (!invocation.all && given[kCrate].empty())
        return UsageError{Quoted(verb.name) + u" needs " + CratesSpelled()};
    // Every serial is checked before anything is sent.
    for (const std::string& typed : given[kCrate]) {
        const std::u16string serial = DecodeUtf8(typed);
        const std::u16string option = LongName(kOptions[kCrate]);
        // An empty serial would leave the choice of crate to the server; from a script it must be named.
        if (serial.empty()) return UsageError{option + u" must name a crate"};
        if (const std::optional<std::u16string> refusal = SerialRefusal(serial))
            return UsageError{option + u" " + Quoted(serial) + *refusal};
        // A serial typed twice is most likely another crate's typed wrong: sending the command once
        // would hide that a crate the script meant got nothing.
        if (std::find(invocation.serials.begin(), invocation.serials.end(), serial) !=
            invocation.serials.end())
            return UsageError{option + u" " + Quoted(serial) + u" given twice"};
        invocation.serials.push_back(serial);
    }

    // Without --mode, the first entry, as both mode boxes of the window start.
    if (verb.takes_mode && !given[kMode].empty()) {
        const std::u16string mode = DecodeUtf8(given[kMode].front());
        const std::optional<int> entry = marks::MarkModeEntryByName(mode);
        if (!entry)
            return UsageError{u"unknown mode " + Quoted(mode) + u": use " + ModeNameList() +
                              u", or the entry text"};
        invocation.mode_entry = *entry;
    }
    return invocation;
}

}  // namespace

std::optional<std::u16string> SerialRefusal(std::u16string_view serial) {
    // What fits in crate_serial and reads back as itself: the handle holds 16 bytes and drops the
    // rest, and a character outside ASCII does not survive its 8-bit field, so either would reach
    // another crate than the one meant.
    const bool fits =
        !serial.empty() && serial.size() <= QBX_SERIAL_SIZE &&
        std::all_of(serial.begin(), serial.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7E; });
    if (!fits)
        return u": a serial is 1 to " + DecodeUtf8(std::to_string(QBX_SERIAL_SIZE)) +
               u" printable ASCII characters";
    // The server's own serial opens the server, where a mark command reaches no crate.
    if (serial == std::u16string_view(u"" QBX_SERVER_SERIAL))
        return u" names the crate server itself, not a crate";
    return std::nullopt;
}

std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::u16string>& line) {
    // getopt_long reads the line as C strings behind the program's name.
    std::vector<std::string> args{EncodeUtf8(kProgram)};
    for (const std::u16string& arg : line) args.push_back(EncodeUtf8(arg));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<option> long_options;
    // "-": every argument in the order given, the operands as code 1, so that the verb is the first
    // and whatever stands after it is named where it stands.
    std::string short_options = "-";
    for (size_t i = 0; i < kOptions.size(); ++i) {
        const Option& o = kOptions[i];
        long_options.push_back({o.name, o.value ? required_argument : no_argument, nullptr,
                                kFirstRowCode + static_cast<int>(i)});
        if (o.short_name) short_options += std::string(1, o.short_name) + (o.value ? ":" : "");
    }
    long_options.push_back({});

    // The verb opens the line, also after a "--" that opens it.
    const size_t verb_at = !line.empty() && line.front() == u"--" ? 1 : 0;
    const Verb* verb = verb_at < line.size() ? VerbNamed(line[verb_at]) : nullptr;

    std::vector<std::vector<std::string>> given(kOptions.size());
    std::optional<std::u16string> problem;  // the first on the line
    size_t operands = 0;
    const auto operand = [&](const char* arg) {
        // The verb is the one operand the tool takes.
        if (operands++ > 0 && !problem) problem = u"unexpected argument " + Quoted(DecodeUtf8(arg));
    };
    opterr = 0;  // the tool says what is wrong in its own words
    optind = 0;  // a fresh scan of a new line
    const int argc = static_cast<int>(args.size());
    for (int code; (code = getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(),
                                       nullptr)) != -1;) {
        if (code == 1) {
            operand(optarg);
            continue;
        }
        const std::optional<size_t> row = RowOf(code);
        if (!row) {
            if (!problem) problem = Refused(optopt, argv[static_cast<size_t>(optind) - 1], verb);
            continue;
        }
        const Option& o = kOptions[*row];
        if (!problem && verb && !Belongs(o, *verb))
            problem = TakesNoOption(verb, LongName(o));
        else if (!problem && !o.may_repeat && !given[*row].empty())
            problem = LongName(o) + u" given twice";
        given[*row].push_back(optarg ? optarg : "");
    }
    // What follows "--" is all operands.
    for (int i = optind; i < argc; ++i) operand(argv[static_cast<size_t>(i)]);

    // Help and the version win over anything else before "--", as users expect.
    if (!given[kHelp].empty()) return Invocation{.action = Invocation::Action::Help};
    if (!given[kVersion].empty()) return Invocation{.action = Invocation::Action::Version};
    if (verb_at >= line.size()) return UsageError{u"no command given"};
    if (!verb) return UsageError{u"unknown command " + Quoted(line[verb_at])};
    if (problem) return UsageError{*problem};
    return Checked(*verb, given);
}

namespace {

constexpr size_t kWidth = 80;

// `label` indented by `indent`, then `text` from `column` on, wrapped at spaces to kWidth; a label that
// reaches the column has the text on the lines below it.
void AddRow(std::u16string& out, size_t indent, std::u16string_view label, size_t column,
            std::u16string_view text) {
    std::u16string row = std::u16string(indent, u' ') + std::u16string(label);
    if (!label.empty() && row.size() + 2 > column) {
        out += row + u"\n";
        row.clear();
    }
    row.resize(column, u' ');
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(u' ', at), text.size());
        const std::u16string_view word = text.substr(at, end - at);
        // Past the column, the line holds a word already.
        if (row.size() > column && row.size() + 1 + word.size() > kWidth) {
            out += row + u"\n";
            row.assign(column, u' ');
        }
        if (row.size() > column) row += u' ';
        row += word;
        at = end + 1;
    }
    out += row + u"\n";
}

std::u16string Spelled(const Option& o) {
    std::u16string spelled =
        o.short_name ? u"-" + std::u16string(1, static_cast<char16_t>(o.short_name)) + u", " : u"";
    spelled += LongName(o);
    if (o.value) spelled += u" " + std::u16string(o.value);
    return spelled;
}

}  // namespace

std::u16string UsageText() {
    const std::u16string program = kProgram;
    std::u16string text;
    for (const Verb& verb : kVerbs) {
        text += (text.empty() ? u"Usage: " : u"       ") + program + u" " + std::u16string(verb.name);
        if (verb.takes_crates) text += u" CRATES";
        for (const Option& o : kOptions) {
            if (o.verbs != OptionFor::AnyLine && o.verbs != OptionFor::CrateVerbs && Belongs(o, verb))
                text += u" [" + Spelled(o) + u"]";
        }
        text += u"\n";
    }
    std::u16string any_line;
    for (const Option& o : kOptions) {
        if (o.verbs == OptionFor::AnyLine) any_line += (any_line.empty() ? u" " : u" | ") + LongName(o);
    }
    text += u"       " + program + any_line + u"\n";
    text += u"where CRATES is " + CratesSpelled() + u".\n\nCommands:\n";
    size_t verb_column = 0;
    for (const Verb& verb : kVerbs) verb_column = std::max(verb_column, verb.name.size() + 4);
    for (const Verb& verb : kVerbs) AddRow(text, 2, verb.name, verb_column, verb.summary);

    text += u"\nOptions:\n";
    size_t option_column = 0;
    for (const Option& o : kOptions) option_column = std::max(option_column, Spelled(o).size() + 4);
    for (const Option& o : kOptions) AddRow(text, 2, Spelled(o), option_column, o.help);

    text += u"\nModes (by short name or entry text; the first is the default):\n";
    for (const MarkMode& mode : kMarkModes) AddRow(text, 2, mode.name, 12, mode.entry);

    text += u"\n";
    AddRow(text, 0, {}, 0,
           u"With several crates or --all, each crate gets a line: \"SERIAL: ok\" on stdout, or "
           u"\"SERIAL: \" and the report of its failure on stderr; for one --crate, only a failure is "
           u"reported. The crate "
           u"server is the crate library's setting QBXAPI_SERVER=host:port; QBXAPI_CONNECT_TIMEOUT_MS and "
           u"QBXAPI_REPLY_TIMEOUT_MS bound each call.");
    text += u"\nExit status (for several crates, 1 if any crate gave 1, else 2 if any gave 2):\n";
    for (const ExitStatus& status : kExitStatuses)
        AddRow(text, 2, DecodeUtf8(std::to_string(status.code)), 6, status.meaning);
    return text;
}

}  // namespace qbx::cli
