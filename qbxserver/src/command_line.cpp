// Command line of qbx-crate-server: one table of options, read by the C library's getopt_long. The
// usage, --help and every refusal are written from the table, in the server's own words.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "server.h"

namespace qbx::server {
namespace {

constexpr int kExitUsage = 2;    // a bad option or address
constexpr int kExitFailure = 1;  // a bad crates file, or the address cannot be bound

constexpr std::string_view kProgram = "qbx-crate-server";
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpColumn = 24;  // where an option's text starts; a longer name has it on the next line

// What the command line sets. The values here are the defaults, and --help shows them from here.
struct Settings {
    std::string listen =
        std::string(qbx::proto::kDefaultServerHost) + ":" + std::to_string(qbx::proto::kDefaultServerPort);
    std::optional<std::string> crates;
    bool allow_remote = false;
    uint64_t idle_timeout_ms = qbx::proto::kDefaultIdleTimeoutMs;
    uint64_t max_connections = kDefaultMaxConnections;
    uint64_t max_connections_per_peer = kDefaultMaxConnectionsPerPeer;
    bool check = false;
    bool help = false;
    bool version = false;
};

// Where an option puts what it is given: a switch sets a bool, a number (value "N") is checked against
// the row's range.
using Target = std::variant<bool Settings::*, std::string Settings::*, std::optional<std::string> Settings::*,
                            uint64_t Settings::*>;

// Which line of the usage names the option: the serving options, a mode of its own, or the ones that
// only print.
enum class Usage { Serve, Mode, Print };

struct OptionRow {
    const char* name;
    char short_name = 0;          // 0: long only
    const char* value = nullptr;  // the value as the man page names it; none for a switch
    Target target;
    const char* help;
    Usage usage = Usage::Serve;
    uint64_t min = 0;  // the range of a number
    uint64_t max = 0;
    const char* needs = nullptr;  // an option this one is given with, or it is bad usage
};

constexpr std::array kOptions{
    OptionRow{.name = "listen",
              .value = "HOST:PORT",
              .target = &Settings::listen,
              .help = "address to listen on: an IPv4 address, localhost, or an IPv6 address in brackets; "
                      "port 0 picks a free port"},
    OptionRow{.name = "crates",
              .value = "FILE",
              .target = &Settings::crates,
              .help = "the crates file (JSON); without it the server has no crates"},
    OptionRow{.name = "allow-remote",
              .target = &Settings::allow_remote,
              .help = "allow a listen address that is not loopback (the protocol has no login)"},
    OptionRow{.name = "idle-timeout-ms",
              .value = "N",
              .target = &Settings::idle_timeout_ms,
              .help = "close a connection that sends nothing, or stalls inside a frame, for N ms",
              .min = 1,
              .max = 3600000},
    OptionRow{.name = "max-connections",
              .value = "N",
              .target = &Settings::max_connections,
              .help = "connections held at once; past it one of the address that holds most is closed "
                      "for a new one",
              .min = 1,
              .max = uint64_t{1} << 20},
    OptionRow{.name = "max-connections-per-peer",
              .value = "N",
              .target = &Settings::max_connections_per_peer,
              .help = "connections held at once from one address; past it one of that address's own "
                      "is closed for a new one",
              .min = 1,
              .max = uint64_t{1} << 20},
    OptionRow{.name = "check",
              .target = &Settings::check,
              .help = "read and check the crates file as a start or SIGHUP would, and exit: 0 and "
                      "nothing printed when it is good, 1 and its error when not; nothing listens",
              .usage = Usage::Mode,
              .needs = "crates"},
    OptionRow{.name = "help",
              .short_name = 'h',
              .target = &Settings::help,
              .help = "print this help and exit",
              .usage = Usage::Print},
    OptionRow{.name = "version",
              .target = &Settings::version,
              .help = "print the version and exit",
              .usage = Usage::Print},
};

// getopt_long's code for the option of row i; a short option comes back as its letter.
constexpr int kLongCode = 0x100;

constexpr const OptionRow* RowByName(std::string_view name) {
    for (const auto& row : kOptions)
        if (name == row.name) return &row;
    return nullptr;
}

// A switch takes no value, and every value is a text but a number's, which has a range; an option
// needed by another takes a value, which the refusal names.
static_assert(std::ranges::all_of(kOptions, [](const OptionRow& row) {
    return (row.value == nullptr) == std::holds_alternative<bool Settings::*>(row.target) &&
           (row.max != 0) == std::holds_alternative<uint64_t Settings::*>(row.target) && row.min <= row.max &&
           (row.needs == nullptr ||
            (RowByName(row.needs) != nullptr && RowByName(row.needs)->value != nullptr));
}));

const OptionRow* RowByCode(int code) {
    if (code >= kLongCode && code < kLongCode + static_cast<int>(kOptions.size()))
        return &kOptions[static_cast<size_t>(code - kLongCode)];
    for (const auto& row : kOptions)
        if (row.short_name != 0 && row.short_name == code) return &row;
    return nullptr;
}

std::string Long(const OptionRow& row) {
    return std::string("--") + row.name;
}

// "--listen HOST:PORT": as the usage and the help write an option.
std::string WithValue(const OptionRow& row) {
    return Long(row) + (row.value ? std::string(" ") + row.value : "");
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Digits only, nothing else: no sign, no space, no suffix; out of range is as bad as not a number.
std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t min, uint64_t max) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Why the command line is refused. A mistake in its form (an unknown option, a value missing or where
// none belongs) also points to --help; a bad value says what it should be and is enough by itself.
struct Refusal {
    std::string message;
    bool try_help = false;
};

std::optional<Refusal> Store(const OptionRow& row, const char* text, Settings& settings) {
    if (row.value != nullptr && *text == '\0')
        return Refusal{"option " + Quoted(Long(row)) + " needs a value, " + row.value, true};
    return std::visit(
        [&](auto member) -> std::optional<Refusal> {
            using Field = std::remove_reference_t<decltype(settings.*member)>;
            if constexpr (std::is_same_v<Field, bool>) {
                settings.*member = true;
            } else if constexpr (std::is_same_v<Field, uint64_t>) {
                const auto number = ParseNumber(text, row.min, row.max);
                if (!number)
                    return Refusal{Long(row) + " " + Quoted(text) + ": expected a number from " +
                                   std::to_string(row.min) + " to " + std::to_string(row.max)};
                settings.*member = *number;
            } else {
                settings.*member = text;
            }
            return std::nullopt;
        },
        row.target);
}

// What getopt_long refused, said from the table. `arg` is the argument it stopped at.
Refusal Refused(int code, std::string_view arg) {
    if (code == ':')
        return {"option " + Quoted(Long(*RowByCode(optopt))) + " needs a value, " + RowByCode(optopt)->value,
                true};
    if (const OptionRow* row = optopt >= kLongCode ? RowByCode(optopt) : nullptr)
        return {"option " + Quoted(Long(*row)) + " takes no value", true};
    if (optopt != 0) return {"unknown option " + Quoted(std::string("-") + static_cast<char>(optopt)), true};
    // A long option: unknown, or the start of more than one name.
    if (!arg.starts_with("--")) return {"unknown option " + Quoted(arg), true};
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    std::string candidates;
    for (const auto& row : kOptions)
        if (std::string_view(row.name).starts_with(name))
            candidates += (candidates.empty() ? "" : ", ") + Long(row);
    if (candidates.find(',') != std::string::npos)
        return {"option " + Quoted("--" + std::string(name)) + " is ambiguous: " + candidates, true};
    return {"unknown option " + Quoted("--" + std::string(name)), true};
}

std::variant<Settings, Refusal> ParseArguments(int argc, char** argv) {
    std::vector<option> longs;
    std::string shorts = ":";  // a missing value comes back as ':', apart from an unknown option
    for (size_t i = 0; i < kOptions.size(); ++i) {
        const auto& row = kOptions[i];
        longs.push_back({row.name, row.value ? required_argument : no_argument, nullptr,
                         kLongCode + static_cast<int>(i)});
        if (row.short_name != 0) shorts += std::string(1, row.short_name) + (row.value ? ":" : "");
    }
    longs.push_back({});

    Settings settings;
    std::array<bool, kOptions.size()> given{};
    opterr = 0;  // the refusals are ours, below
    for (int code; (code = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1;) {
        if (code == '?' || code == ':') return Refused(code, argv[optind - 1]);
        const OptionRow& row = *RowByCode(code);
        if (auto refusal = Store(row, optarg, settings)) return *refusal;
        given[static_cast<size_t>(&row - kOptions.data())] = true;
    }
    if (optind < argc) return Refusal{"unexpected argument " + Quoted(argv[optind]), true};
    for (size_t i = 0; i < kOptions.size(); ++i) {
        if (!given[i] || kOptions[i].needs == nullptr) continue;
        const OptionRow& needed = *RowByName(kOptions[i].needs);
        if (!given[static_cast<size_t>(&needed - kOptions.data())])
            return Refusal{Long(kOptions[i]) + " needs " + WithValue(needed), true};
    }
    return settings;
}

// Fills lines of at most `width` with `words`, a space between two; a longer word stays whole.
std::vector<std::string> Filled(const std::vector<std::string>& words, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const auto& word : words) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The default a row's target has before the command line, as text; empty when there is none to show.
std::string DefaultText(const OptionRow& row) {
    const Settings defaults;
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = defaults.*member;
            using Field = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Field, uint64_t>) return std::to_string(value);
            if constexpr (std::is_same_v<Field, std::string>) return value;
            return {};
        },
        row.target);
}

std::vector<std::string> HelpLines() {
    std::vector<std::string> lines;
    const std::string prefix = "Usage: " + std::string(kProgram) + " ";
    const std::string indent(prefix.size(), ' ');
    std::vector<std::string> serve;  // each option in its brackets, never split
    std::string print;
    for (const auto& row : kOptions) {
        if (row.usage == Usage::Serve) serve.push_back("[" + WithValue(row) + "]");
        if (row.usage == Usage::Print) print += (print.empty() ? "" : " | ") + Long(row);
    }
    bool first = true;
    for (const auto& line : Filled(serve, kHelpWidth - prefix.size())) {
        lines.push_back((first ? prefix : indent) + line);
        first = false;
    }
    const std::string again = "       " + std::string(kProgram) + " ";
    for (const auto& row : kOptions) {
        if (row.usage != Usage::Mode) continue;
        std::string line = again + Long(row);
        if (const OptionRow* needed = row.needs ? RowByName(row.needs) : nullptr)
            line += " " + WithValue(*needed);
        lines.push_back(line + " [OPTION]...");
    }
    lines.push_back(again + print);
    lines.push_back("A crate server with simulated crates, for the qbxnb marks tool and its tests.");
    lines.emplace_back();
    lines.push_back("Options:");
    for (const auto& row : kOptions) {
        std::string name = std::string("  ") +
                           (row.short_name ? std::string("-") + row.short_name + ", " : "") + WithValue(row);
        std::string help = row.help;
        const std::string fallback = DefaultText(row);
        if (row.max != 0)
            help += " (" + std::to_string(row.min) + " to " + std::to_string(row.max) + ", default " +
                    fallback + ")";
        else if (!fallback.empty())
            help += " (default " + fallback + ")";
        const auto text = Filled(Words(help), kHelpWidth - kHelpColumn);
        if (name.size() + 2 > kHelpColumn) {
            lines.push_back(std::move(name));
            name.clear();
        }
        for (const auto& piece : text) {
            name.resize(kHelpColumn, ' ');
            lines.push_back(name + piece);
            name.clear();
        }
    }
    lines.emplace_back();
    lines.push_back("The crates file, the journal, the signals, the exit codes: " + std::string(kProgram) +
                    "(1).");
    return lines;
}

// HOST:PORT, where HOST is an IPv4 address, "localhost", or an IPv6 address in brackets. An IPv6
// address without them is refused: in "::1:0" the port could as well be part of the address.
std::optional<asio::ip::tcp::endpoint> ParseListen(std::string_view text, std::string& why) {
    std::string_view host;
    std::string_view port;
    const bool bracketed = text.starts_with('[');
    if (bracketed) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") {
            why = "expected HOST:PORT";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            why = "expected HOST:PORT";
            return std::nullopt;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            why = "write an IPv6 address in brackets, as [::1]:0";
            return std::nullopt;
        }
    }
    if (host.empty() || port.empty()) {
        why = "expected HOST:PORT";
        return std::nullopt;
    }
    const auto port_number = ParseNumber(port, 0, 65535);
    if (!port_number) {
        why = "the port must be a number from 0 to 65535";
        return std::nullopt;
    }
    std::error_code ec;
    const auto address = asio::ip::make_address(!bracketed && host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) {
        why = Quoted(host) + " is not an IP address";
        return std::nullopt;
    }
    if (bracketed && !address.is_v6()) {
        why = "brackets are for an IPv6 address; write an IPv4 address without them";
        return std::nullopt;
    }
    return asio::ip::tcp::endpoint(address, static_cast<uint16_t>(*port_number));
}

}  // namespace

int Main(int argc, char** argv) {
    // A client that disconnects, or a reader of stdout that goes away, must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    // systemd sets JOURNAL_STREAM when stderr goes to the journal.
    LineOutput output(STDOUT_FILENO, STDERR_FILENO, std::getenv("JOURNAL_STREAM") != nullptr);
    const std::string program(kProgram);

    auto parsed = ParseArguments(argc, argv);
    if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
        output.Err(program + ": " + refusal->message);
        if (refusal->try_help) output.Err("Try '" + program + " --help'.");
        return kExitUsage;
    }
    const auto& settings = std::get<Settings>(parsed);
    if (settings.help) {
        for (const auto& line : HelpLines()) output.Out(line);
        return 0;
    }
    if (settings.version) {
        output.Out(program + " " + QBX_CRATE_SERVER_VERSION);
        return 0;
    }

    ServerOptions options;
    std::string why;
    const auto endpoint = ParseListen(settings.listen, why);
    if (!endpoint) {
        output.Err(program + ": --listen " + Quoted(settings.listen) + ": " + why);
        return kExitUsage;
    }
    options.listen = *endpoint;
    const bool remote = !options.listen.address().is_loopback();
    if (remote && !settings.allow_remote) {
        output.Err(program + ": refusing to listen on " + settings.listen +
                   ": not a loopback address, and the protocol has no login; give --allow-remote to accept "
                   "clients from other machines");
        return kExitUsage;
    }
    options.idle_timeout = std::chrono::milliseconds(settings.idle_timeout_ms);
    options.max_connections = settings.max_connections;
    options.max_connections_per_peer = settings.max_connections_per_peer;

    // The file is read here the same way for a start and for --check; a SIGHUP reads it with the
    // same LoadCratesFile and says the same line.
    std::vector<CrateConfig> crates;
    if (settings.crates) {
        options.crates_path = *settings.crates;
        auto loaded = LoadCratesFile(*settings.crates);
        if (const auto* error = std::get_if<CratesFileError>(&loaded)) {
            output.Err(program + ": " + error->message);
            return kExitFailure;
        }
        crates = std::get<std::vector<CrateConfig>>(std::move(loaded));
    }
    if (settings.check) return 0;

    if (remote)
        output.Warn(program + ": warning: listening on " + settings.listen +
                    ", reachable from other machines; the protocol has no login, so anyone who can connect "
                    "can send mark commands");
    RaiseDescriptorLimit();
    try {
        Server server(options, crates, output);
        // Printed only once the signals are taken over, so a SIGHUP sent on seeing this line is never
        // taken for the default "terminate". Under systemd the same moment is told as READY=1: the
        // socket listens, so a client started after it is answered.
        const std::string ready = qbx::proto::ReadyLine(EndpointText(server.Endpoint()));
        output.Out(ready);
        server.NotifyReady(ready);
        server.Run();
    } catch (const std::system_error& e) {
        output.Err(program + ": cannot listen on " + settings.listen + ": " + e.code().message());
        return kExitFailure;
    } catch (const std::exception& e) {
        output.Err(program + ": " + e.what());
        return kExitFailure;
    }
    return 0;
}

}  // namespace qbx::server
