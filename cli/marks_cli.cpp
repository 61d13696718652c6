#include "marks_cli.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "console.h"
#include "qbxapidefine.h"
#include "qbxapiwrappers.h"
#include "settings.h"
#include "utf8.h"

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

// The commands and their options as CLI11 reads them. What it does not know it keeps, in order, for
// ParseArguments to name in the tool's own words; CLI11 itself never prints.
struct CommandLine {
    struct Command {
        CLI::App* app;
        MarkCommand command;
        CLI::Option* crate;
        CLI::Option* all;
        CLI::Option* mode;  // null for a command without a mode
    };

    CommandLine() {
        // The tool prints its own usage, and help and the version win over anything on the line
        // (ParseArguments), so CLI11 has neither flag.
        app.set_help_flag();
        // The same options on every platform: no "/name:value" forms on Windows.
        app.allow_windows_style_options(false);
        // Inherited by the commands: what is not theirs stays for the tool to refuse by name.
        app.allow_extras();
        // One command a line: the name of a second is an argument like any other.
        app.require_subcommand(0, 1);
        list = AddCommand(kList);
        for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) {
            CLI::App* sub = AddCommand(c.verb);
            Command& command = commands.emplace_back(
                Command{sub, c.command, AddOption(*sub, kCrate), AddFlag(*sub, kAll), nullptr});
            if (c.takes_mode) command.mode = AddOption(*sub, "--mode");
        }
    }

    static constexpr const char* kCrate = "--crate";
    static constexpr const char* kAll = "--all";
    static constexpr const char* kJson = "--json";
    static constexpr const char* kServer = "--server";

    // A command with what every command takes: its results as JSON, and the server for this run.
    CLI::App* AddCommand(std::u16string_view name) {
        CLI::App* command = app.add_subcommand(EncodeUtf8(name));
        AddFlag(*command, kJson);
        AddOption(*command, kServer);
        all_commands.push_back(command);
        return command;
    }

    // Each option and flag keeps every value given, so that one given twice can be refused.
    static CLI::Option* AddOption(CLI::App& command, const std::string& name) {
        return command.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    static CLI::Option* AddFlag(CLI::App& command, const std::string& name) {
        return command.add_flag(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    // Whether `name` is an option of some command that takes a value.
    bool TakesValue(const std::string& name) const {
        return std::any_of(all_commands.begin(), all_commands.end(), [&name](const CLI::App* c) {
            const CLI::Option* option = c->get_option_no_throw(name);
            return option && option->get_items_expected_max() > 0;
        });
    }

    CLI::App app{"", EncodeUtf8(kProgram)};
    CLI::App* list = nullptr;
    std::vector<Command> commands;        // the mark commands
    std::vector<CLI::App*> all_commands;  // list and the mark commands
};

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

// JSON on one line, members in the order given.
std::u16string JsonText(const nlohmann::ordered_json& value) {
    // Text that is no valid UTF-8 is left to the replacement character rather than end the tool.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The short escapes written for five control characters become \u00XX, as for the other control
    // characters, so every control character in a serial reads the same way. Every backslash in the
    // text begins an escape, so the character after it tells which one.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '\\' || i + 1 == text.size()) continue;
        const char escape = text[++i];
        const std::string_view code = escape == 'b'   ? "u0008"
                                      : escape == 'f' ? "u000c"
                                      : escape == 'n' ? "u000a"
                                      : escape == 'r' ? "u000d"
                                      : escape == 't' ? "u0009"
                                                      : std::string_view(&text[i], 1);
        out += code;
    }
    return DecodeUtf8(out);
}

// The list as JSON: an array of {"serial", "type", "model"}, members in that order.
std::u16string ListJson(const std::vector<ListedCrate>& crates) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListedCrate& crate : crates) {
        list.push_back({{"serial", EncodeUtf8(crate.serial)},
                        {"type", crate.crate_type},
                        {"model", EncodeUtf8(CrateModelName(crate.crate_type))}});
    }
    return JsonText(list);
}

Outcome List(bool json) {
    const CrateListing listing = ListCrates();
    if (listing.failure) return FromFailure(listing.failure);
    Outcome outcome;
    if (json) {
        outcome.out = ListJson(listing.crates) + u"\n";
    } else {
        for (const ListedCrate& crate : listing.crates)
            outcome.out += CrateLine(crate.crate_type, crate.serial) + u"\n";
    }
    return outcome;
}

// What one crate made of the command.
struct CrateOutcome {
    std::u16string serial;
    MarkFailure failure;  // none: done
};

// The command to each crate in turn, each on a connection of its own, opened, used and closed before
// the next: a crate that fails holds up no other, and no connection waits idle at the server while
// slower crates are opened.
std::vector<CrateOutcome> SendToEach(MarkCommand command, const std::vector<std::u16string>& serials,
                                     int mode_entry) {
    std::vector<CrateOutcome> outcomes;
    outcomes.reserve(serials.size());
    for (const std::u16string& serial : serials)
        outcomes.push_back({serial, RunMarkCommand(command, &serial, [mode_entry] { return mode_entry; })});
    return outcomes;
}

// A crate that could not be reached outweighs one that refused, which outweighs one that did it.
int SummedExitCode(const std::vector<CrateOutcome>& outcomes) {
    int summed = kDone;
    for (const CrateOutcome& outcome : outcomes) {
        const int code = ExitCodeFor(outcome.failure.step);
        if (code == kUnreachable) return kUnreachable;
        if (code != kDone) summed = code;
    }
    return summed;
}

// The outcomes as JSON: an array of {"serial", "command", "mode", "code", "text"}, one per crate in
// the order they were sent to; the mode is null for a command that takes none.
std::u16string CommandJson(const Invocation& invocation, const std::vector<CrateOutcome>& outcomes) {
    const qbx::MarkCommandInfo& info = qbx::InfoOf(invocation.command);
    const nlohmann::ordered_json mode =
        info.takes_mode ? nlohmann::ordered_json(
                              EncodeUtf8(qbx::kMarkModes[static_cast<size_t>(invocation.mode_entry)].name))
                        : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const CrateOutcome& outcome : outcomes) {
        const int32_t code = outcome.failure.code;
        results.push_back({{"serial", EncodeUtf8(outcome.serial)},
                           {"command", EncodeUtf8(info.verb)},
                           {"mode", mode},
                           {"code", code},
                           {"text", EncodeUtf8(QBX_GetErrorText(code))}});
    }
    return JsonText(results);
}

Outcome Command(const Invocation& invocation) {
    const std::vector<std::u16string>* serials = &invocation.serials;
    std::vector<std::u16string> listed;
    if (invocation.all) {
        // The crates the window would list, in its order: one that does not answer is no crate to
        // command.
        CrateListing listing = ListCrates();
        if (listing.failure || listing.crates.empty()) {
            // Nothing sent: the JSON array is written all the same, empty, for a script that reads it.
            Outcome outcome =
                listing.failure
                    ? FromFailure(listing.failure)
                    : Outcome{kUnreachable,
                              {},
                              std::u16string(kProgram) +
                                  u": --all: the crate server lists no crate; nothing was sent\n"};
            if (invocation.json) outcome.out = u"[]\n";
            return outcome;
        }
        listed.reserve(listing.crates.size());
        for (ListedCrate& crate : listing.crates) listed.push_back(std::move(crate.serial));
        serials = &listed;
    }

    const std::vector<CrateOutcome> outcomes =
        SendToEach(invocation.command, *serials, invocation.mode_entry);
    Outcome outcome{SummedExitCode(outcomes), {}, {}};
    if (invocation.json) {
        outcome.out = CommandJson(invocation, outcomes) + u"\n";
    } else if (!invocation.all && outcomes.size() == 1) {
        // One crate named: silent when done and the window's report alone otherwise, as ever.
        if (outcomes.front().failure) outcome.err = outcomes.front().failure.report + u"\n";
    } else {
        for (const CrateOutcome& crate : outcomes) {
            if (crate.failure)
                outcome.err += crate.serial + u": " + crate.failure.report + u"\n";
            else
                outcome.out += crate.serial + u": ok\n";
        }
    }
    return outcome;
}

// The crate library's server setting for one run: from here until the run ends the library's variable
// names the server given with --server, and then what it named before, so that a caller in the same
// process finds its environment as it left it. Without --server the environment stands.
class ServerForThisRun {
  public:
    explicit ServerForThisRun(const std::optional<std::string>& server) {
        if (!server) return;
        if (const char* before = std::getenv(lib::kServerVariable)) before_ = before;
        changed_ = SetOwnEnvironment(lib::kServerVariable, server->c_str());
        failed_ = !changed_;
    }
    ~ServerForThisRun() {
        if (changed_) (void)SetOwnEnvironment(lib::kServerVariable, before_ ? before_->c_str() : nullptr);
    }
    ServerForThisRun(const ServerForThisRun&) = delete;
    ServerForThisRun& operator=(const ServerForThisRun&) = delete;

    // Whether the setting could not be made: then nothing may be sent, or it would go to the server
    // the environment names instead.
    [[nodiscard]] bool Failed() const { return failed_; }

  private:
    std::optional<std::string> before_;
    bool changed_ = false;
    bool failed_ = false;
};

}  // namespace

std::variant<Invocation, UsageError> ParseArguments(const std::vector<std::u16string>& line) {
    // "--" ends the options, as in every tool: nothing after it is taken for one, even what starts
    // with "-". (CLI11 ends only a subcommand's options there and reads on for the main command, so
    // it never sees what follows.) The tool takes no operands but its command, so whatever else
    // follows is refused.
    const auto end_of_options = std::find(line.begin(), line.end(), u"--");
    // Asking for help or the version wins over anything else among the options, as users expect,
    // even over a line CLI11 would refuse half-way or an option that would take it for its value.
    for (auto arg = line.begin(); arg != end_of_options; ++arg) {
        if (*arg == u"-h" || *arg == u"--help") return Invocation{.action = Action::Help};
    }
    for (auto arg = line.begin(); arg != end_of_options; ++arg) {
        if (*arg == u"--version") return Invocation{.action = Action::Version};
    }
    std::vector<std::string> options;
    std::vector<std::string> operands;
    for (auto arg = line.begin(); arg != line.end(); ++arg) {
        if (arg == end_of_options) continue;
        (arg < end_of_options ? options : operands).push_back(EncodeUtf8(*arg));
    }
    // The command is the first argument, also when it comes after "--".
    if (options.empty() && !operands.empty()) {
        options.push_back(std::move(operands.front()));
        operands.erase(operands.begin());
    }
    if (options.empty()) return UsageError{u"no command given"};
    // CLI11 ends a subcommand's arguments at "++" and goes on with the rest; for the tool it is an
    // argument like any other, and so an operand it does not take.
    if (const auto plus = std::find(std::next(options.begin()), options.end(), "++"); plus != options.end()) {
        operands.insert(operands.begin(), plus, options.end());
        options.erase(plus, options.end());
    }

    CommandLine parser;
    // CLI11 reads "--crate=" as "--crate" alone and takes the next argument for its value; an empty
    // value is a value all the same, refused as such rather than replaced by the argument after it.
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& arg = options[i];
        if (arg.starts_with("--") && arg.find('=') + 1 == arg.size() &&
            parser.TakesValue(arg.substr(0, arg.size() - 1))) {
            options[i].pop_back();
            options.insert(options.begin() + static_cast<std::ptrdiff_t>(++i), std::string());
        }
    }
    try {
        parser.app.parse(std::vector<std::string>(options.rbegin(), options.rend()));
    } catch (const CLI::ArgumentMismatch&) {
        // The only value CLI11 can miss is one the line ran out for: the last option's.
        return UsageError{DecodeUtf8(options.back()) + u" needs a value"};
    } catch (const CLI::ParseError& error) {
        // Nothing else of this command line makes CLI11 fail; should it, its own words still beat
        // an abort.
        return UsageError{DecodeUtf8(error.what())};
    }

    // Whatever comes before the command, or stands where it should, is not one.
    if (const std::vector<std::string> unread = parser.app.remaining(); !unread.empty())
        return UsageError{u"unknown command " + Quoted(DecodeUtf8(unread.front()))};
    // Nothing left over: the first argument was the command.
    const CLI::App* chosen = parser.app.get_subcommands().front();
    const std::u16string name = DecodeUtf8(chosen->get_name());
    if (const std::vector<std::string> unread = chosen->remaining(); !unread.empty()) {
        const std::string& arg = unread.front();
        if (!arg.starts_with("-")) return UsageError{u"unexpected argument " + Quoted(DecodeUtf8(arg))};
        // "--name=value": the option is the name.
        const std::string option = arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
        return UsageError{Quoted(name) + u" takes no option " + Quoted(DecodeUtf8(option))};
    }

    for (const CLI::Option* option : chosen->get_options()) {
        // A flag takes no value in any spelling, while CLI11 reads "--json=true" and "--json=" as the
        // flag alone: the line itself tells.
        if (option->get_items_expected_max() == 0) {
            const std::string given_a_value = option->get_name() + "=";
            if (std::any_of(options.begin(), options.end(), [&given_a_value](const std::string& arg) {
                    return arg.starts_with(given_a_value);
                }))
                return UsageError{DecodeUtf8(option->get_name()) + u" takes no value"};
        }
        // --crate names one crate each time; any other option given twice is a slip.
        if (option->count() > 1 && option->get_name() != CommandLine::kCrate)
            return UsageError{DecodeUtf8(option->get_name()) + u" given twice"};
    }
    if (!operands.empty()) return UsageError{u"unexpected argument " + Quoted(DecodeUtf8(operands.front()))};

    Invocation invocation;
    invocation.json = chosen->get_option(CommandLine::kJson)->count() > 0;
    if (const CLI::Option* server = chosen->get_option(CommandLine::kServer); server->count() > 0) {
        // The library's own reading of its setting, so that what passes here is what it will take.
        const std::string& given = server->results().front();
        if (!lib::ParseServer(given)) {
            return UsageError{u"--server " + Quoted(DecodeUtf8(given)) +
                              u": not HOST:PORT (an IPv4 address or a host name, a port 1 to 65535)"};
        }
        invocation.server = given;
    }
    if (chosen == parser.list) {
        invocation.action = Action::List;
        return invocation;
    }
    const auto command = std::find_if(parser.commands.begin(), parser.commands.end(),
                                      [chosen](const CommandLine::Command& c) { return c.app == chosen; });
    invocation.action = Action::Command;
    invocation.command = command->command;
    // The crates are named or taken all, never both: a crate named beside --all would look like the
    // only one meant.
    invocation.all = command->all->count() > 0;
    const std::vector<std::string>& crates = command->crate->results();
    if (invocation.all && !crates.empty()) return UsageError{u"--crate and --all do not go together"};
    if (!invocation.all && crates.empty())
        return UsageError{Quoted(name) + u" needs --crate SERIAL or --all"};
    // Every serial is checked before anything is sent.
    for (const std::string& given : crates) {
        const std::u16string crate = DecodeUtf8(given);
        // An empty serial would leave the choice of crate to the server; from a script it must be named.
        if (crate.empty()) return UsageError{u"--crate must name a crate"};
        if (!IsSerial(crate)) {
            return UsageError{u"--crate " + Quoted(crate) + u": a serial is 1 to " + Number(QBX_SERIAL_SIZE) +
                              u" printable ASCII characters"};
        }
        // The server's own serial opens the server, not a crate: a mark command sent there reaches no
        // crate.
        if (crate == std::u16string_view(u"" QBX_SERVER_SERIAL)) {
            return UsageError{u"--crate " + Quoted(crate) + u" names the crate server itself, not a crate"};
        }
        // A serial typed twice is most likely another crate's typed wrong: sending the command once
        // would hide that a crate the script meant got nothing.
        if (std::find(invocation.serials.begin(), invocation.serials.end(), crate) !=
            invocation.serials.end())
            return UsageError{u"--crate " + Quoted(crate) + u" given twice"};
        invocation.serials.push_back(crate);
    }
    if (command->mode && command->mode->count() > 0) {
        const std::u16string mode = DecodeUtf8(command->mode->results().front());
        const std::optional<int> entry = MarkModeEntryByName(mode);
        if (!entry)
            return UsageError{u"unknown mode " + Quoted(mode) + u": use " + ModeNameList() +
                              u", or the entry text"};
        invocation.mode_entry = *entry;
    } else {
        invocation.mode_entry = 0;  // the first entry, internal, as both mode boxes of the window start
    }
    return invocation;
}

std::u16string UsageText() {
    const std::u16string p = kProgram;
    constexpr std::u16string_view kEveryCommand = u" [--json] [--server HOST:PORT]\n";
    std::u16string text = u"Usage: " + p + u" " + std::u16string(kList) + std::u16string(kEveryCommand);
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) {
        text += u"       " + p + u" " + std::u16string(c.verb) + u" CRATES" +
                (c.takes_mode ? u" [--mode MODE]" : u"") + std::u16string(kEveryCommand);
    }
    text += u"       " + p +
            u" --help | --version\n"
            u"where CRATES is --crate SERIAL, once for each crate, or --all.\n\nCommands:\n";
    text += Row(2, kList, 9, u"print the crates the server reaches, one \"<model>: <serial>\" line each");
    for (const qbx::MarkCommandInfo& c : qbx::kMarkCommands) text += Row(2, c.verb, 9, c.summary);
    text +=
        u"\n"
        u"Options:\n"
        u"  --crate SERIAL  a crate to command, by its serial as the list shows it; each\n"
        u"                  serial once\n"
        u"  --all           every crate the list shows, in its order\n"
        u"  --mode MODE     where the marks take their timing from, by short name or entry\n"
        u"                  text (default: " +
        std::u16string(qbx::kMarkModes[0].name) + u"):\n";
    for (const qbx::MarkMode& mode : qbx::kMarkModes) text += Row(20, mode.name, 30, mode.entry);
    text +=
        u"  --json          print the list as a JSON array of {\"serial\", \"type\", \"model\"}\n"
        u"                  objects, and what a command did as one of {\"serial\",\n"
        u"                  \"command\", \"mode\", \"code\", \"text\"} objects, one per crate\n"
        u"  --server HOST:PORT\n"
        u"                  the crate server for this run, in place of QBXAPI_SERVER\n"
        u"  -h, --help      print this text\n"
        u"  --version       print the version\n"
        u"\n"
        u"With several crates or --all, each crate gets a line: \"SERIAL: ok\" on stdout,\n"
        u"or \"SERIAL: \" and the report of its failure on stderr; for one --crate, only\n"
        u"a failure is reported.\n"
        u"The crate server is the crate library's setting QBXAPI_SERVER=host:port;\n"
        u"QBXAPI_CONNECT_TIMEOUT_MS and QBXAPI_REPLY_TIMEOUT_MS bound each call.\n"
        u"\n"
        u"Exit status (for several crates, 1 if any crate gave 1, else 2 if any gave 2):\n";
    const std::pair<int, const char16_t*> statuses[] = {
        {kDone, u"done"},
        {kUnreachable, u"the crate server or a crate could not be reached, or --all found none"},
        {kFailed, u"a command or the crate list was refused or failed"},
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
        case Action::Command: {
            const ServerForThisRun server(invocation.server);
            if (server.Failed()) {
                Outcome outcome{kUnreachable,
                                {},
                                std::u16string(kProgram) + u": cannot set " +
                                    DecodeUtf8(lib::kServerVariable) + u" for --server; nothing was sent\n"};
                if (invocation.json && invocation.action == Action::Command) outcome.out = u"[]\n";
                return outcome;
            }
            return invocation.action == Action::List ? List(invocation.json) : Command(invocation);
        }
    }
    return {kBadUsage, {}, UsageText()};
}

}  // namespace qbx::cli
