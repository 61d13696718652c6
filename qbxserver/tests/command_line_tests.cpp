// The server's command line, through the real qbx-crate-server: what it refuses and how it says so,
// the forms of --listen, --help against the README's table, --check, and the service unit's reload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback_io.h"
#include "server_contract.h"
#include "server_process.h"

namespace qbx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kTryHelp = "Try 'qbx-crate-server --help'.";
const char* const kGoodCrates = R"({"crates": [{"serial": "NB2-0001", "type": 31}]})";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A crates file of its own for one test, removed at the end of it.
class TempFile {
  public:
    explicit TempFile(const std::string& text) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("qbx-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".json"))
                    .string();
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    static inline int counter_ = 0;
    std::string path_;
};

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> err;  // every line of stderr, in order
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandLineRefusal, NamesWhatIsWrongAndExits2) {
    const auto run = RunCrateServer(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, ElementsAreArray(GetParam().err));
}

std::vector<std::string> Named(const std::string& line) {
    return {"qbx-crate-server: " + line, kTryHelp};
}

std::vector<std::string> BadNumber(const std::string& option, const std::string& value, const char* range) {
    return {"qbx-crate-server: " + option + " '" + value + "': expected a number from " + range};
}

INSTANTIATE_TEST_SUITE_P(
    Form, CommandLineRefusal,
    ::testing::Values(
        Refusal{"UnknownOption", {"--bogus"}, Named("unknown option '--bogus'")},
        Refusal{"UnknownOptionWithAValue", {"--bogus=1"}, Named("unknown option '--bogus'")},
        Refusal{"UnknownShortOption", {"-x"}, Named("unknown option '-x'")},
        Refusal{"UnknownAfterAKnownShortOne", {"-hx"}, Named("unknown option '-x'")},
        Refusal{"AmbiguousStart",
                {"--max-conn", "8"},
                Named("option '--max-conn' is ambiguous: --max-connections, --max-connections-per-peer")},
        Refusal{"ValueForASwitch", {"--allow-remote=yes"}, Named("option '--allow-remote' takes no value")},
        Refusal{"MissingValue", {"--listen"}, Named("option '--listen' needs a value, HOST:PORT")},
        Refusal{"EmptyValue", {"--crates="}, Named("option '--crates' needs a value, FILE")},
        Refusal{
            "EmptyNumber", {"--idle-timeout-ms", ""}, Named("option '--idle-timeout-ms' needs a value, N")},
        Refusal{"StrayArgument",
                {"--listen", "127.0.0.1:0", "crates.json"},
                Named("unexpected argument 'crates.json'")},
        Refusal{"OptionAfterTheEndOfOptions", {"--", "--help"}, Named("unexpected argument '--help'")},
        Refusal{"CheckWithoutCrates", {"--check"}, Named("--check needs --crates FILE")},
        Refusal{"CheckWithoutCratesButAListen",
                {"--check", "--listen", "127.0.0.1:0"},
                Named("--check needs --crates FILE")}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbers, CommandLineRefusal,
    ::testing::Values(
        Refusal{
            "Suffix", {"--idle-timeout-ms", "10x"}, BadNumber("--idle-timeout-ms", "10x", "1 to 3600000")},
        Refusal{
            "Negative", {"--idle-timeout-ms", "-1"}, BadNumber("--idle-timeout-ms", "-1", "1 to 3600000")},
        Refusal{"Plus", {"--idle-timeout-ms=+5"}, BadNumber("--idle-timeout-ms", "+5", "1 to 3600000")},
        Refusal{"Space", {"--idle-timeout-ms", " 5"}, BadNumber("--idle-timeout-ms", " 5", "1 to 3600000")},
        Refusal{"Hexadecimal",
                {"--idle-timeout-ms", "0x10"},
                BadNumber("--idle-timeout-ms", "0x10", "1 to 3600000")},
        Refusal{"Zero", {"--idle-timeout-ms", "0"}, BadNumber("--idle-timeout-ms", "0", "1 to 3600000")},
        Refusal{"AboveTheRange",
                {"--idle-timeout-ms", "3600001"},
                BadNumber("--idle-timeout-ms", "3600001", "1 to 3600000")},
        // One past what 64 bits hold: an overflow is refused, not wrapped into the range.
        Refusal{"Overflow",
                {"--idle-timeout-ms", "18446744073709551617"},
                BadNumber("--idle-timeout-ms", "18446744073709551617", "1 to 3600000")},
        Refusal{"MaxConnectionsAboveTheRange",
                {"--max-connections", "1048577"},
                BadNumber("--max-connections", "1048577", "1 to 1048576")},
        Refusal{"MaxConnectionsPerPeerZero",
                {"--max-connections-per-peer", "0"},
                BadNumber("--max-connections-per-peer", "0", "1 to 1048576")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandLine, TakesNumbersAtTheEndsOfTheirRangeAndNameValueForms) {
    ServerProcess server({.extra_args = {"--idle-timeout-ms=3600000", "--max-connections", "1048576",
                                         "--max-connections-per-peer=1", "--allow-remote"}});
    EXPECT_EQ(server.Stop(), 0);
}

// --listen, every form through the real process: a good one gives the ready line with the address
// it names, a bad one one line of stderr and exit code 2.
struct ListenForm {
    const char* name;
    std::string value;
    std::string listens_on;  // the ready line's host, for a form that is taken
    std::string why;         // the end of the refusal, for one that is not
};

void PrintTo(const ListenForm& c, std::ostream* os) {
    *os << c.name;
}

class ListenAddress : public ::testing::TestWithParam<ListenForm> {};

TEST_P(ListenAddress, TakesTheGoodFormsAndRefusesTheRest) {
    const auto& c = GetParam();
    if (!c.listens_on.empty()) {
        // The launcher's own --listen comes first; this one, given later, is the one that holds.
        ServerProcess server({.extra_args = {"--listen", c.value}});
        EXPECT_THAT(server.Output(),
                    ElementsAre(qbx::proto::ReadyLine(c.listens_on + ":" + std::to_string(server.Port()))));
        EXPECT_EQ(server.Stop(), 0);
        return;
    }
    const auto run = RunCrateServer({"--listen", c.value});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, ElementsAre("qbx-crate-server: --listen '" + c.value + "': " + c.why));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListenAddress,
    ::testing::Values(
        ListenForm{"IPv4", "127.0.0.1:0", "127.0.0.1", ""},
        ListenForm{"Localhost", "localhost:0", "127.0.0.1", ""},
        ListenForm{"IPv6InBrackets", "[::1]:0", "[::1]", ""},
        ListenForm{"IPv6WithoutBrackets", "::1:0", "", "write an IPv6 address in brackets, as [::1]:0"},
        ListenForm{"IPv6WithoutBracketsOrPort", "::1", "", "write an IPv6 address in brackets, as [::1]:0"},
        ListenForm{"LongIPv6WithoutBrackets", "fe80::1:47811", "",
                   "write an IPv6 address in brackets, as [::1]:0"},
        ListenForm{"IPv6InBracketsWithoutPort", "[::1]", "", "expected HOST:PORT"},
        ListenForm{"IPv6InBracketsEmptyPort", "[::1]:", "", "expected HOST:PORT"},
        ListenForm{"TextAfterTheBracket", "[::1]x:0", "", "expected HOST:PORT"},
        ListenForm{"UnclosedBracket", "[::1:0", "", "expected HOST:PORT"},
        ListenForm{"EmptyBrackets", "[]:0", "", "expected HOST:PORT"},
        ListenForm{"IPv4InBrackets", "[127.0.0.1]:0", "",
                   "brackets are for an IPv6 address; write an IPv4 address without them"},
        ListenForm{"LocalhostInBrackets", "[localhost]:0", "", "'localhost' is not an IP address"},
        ListenForm{"NoHost", ":0", "", "expected HOST:PORT"},
        ListenForm{"EmptyPort", "127.0.0.1:", "", "expected HOST:PORT"},
        ListenForm{"NegativePort", "127.0.0.1:-1", "", "the port must be a number from 0 to 65535"},
        ListenForm{"PortWithSuffix", "127.0.0.1:80x", "", "the port must be a number from 0 to 65535"},
        ListenForm{"HugePort", "127.0.0.1:99999999999999999999", "",
                   "the port must be a number from 0 to 65535"},
        ListenForm{"HostName", "crates.example:1", "", "'crates.example' is not an IP address"}),
    [](const auto& row) { return std::string(row.param.name); });

// --help: on stdout, exit 0, within 80 columns, and the options of the README's table with the value
// names, defaults and ranges it gives them.
struct HelpOption {
    std::string name;  // "--listen HOST:PORT", "-h, --help"
    std::string text;  // its description, the wrapped lines joined
};

std::vector<HelpOption> HelpOptions(const std::vector<std::string>& lines) {
    std::vector<HelpOption> options;
    bool in_options = false;
    for (const auto& line : lines) {
        if (line == "Options:") {
            in_options = true;
        } else if (!in_options || line.empty()) {
            in_options = in_options && !line.empty();
        } else if (line.starts_with("  -")) {
            const size_t gap = line.find("  ", 2);
            options.push_back(
                {line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2),
                 gap == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', gap))});
        } else if (!options.empty()) {
            options.back().text +=
                (options.back().text.empty() ? "" : " ") + line.substr(line.find_first_not_of(' '));
        }
    }
    return options;
}

// The body rows of the README's option table, each cut into its trimmed cells, backticks removed.
std::vector<std::vector<std::string>> ReadmeOptionRows() {
    const std::string text = ReadFile(QBX_SERVER_README_FILE);
    const size_t begin = text.find("<!-- begin server-options -->");
    const size_t end = text.find("<!-- end server-options -->");
    std::vector<std::vector<std::string>> rows;
    if (begin == std::string::npos || end == std::string::npos) return rows;
    std::istringstream lines(text.substr(begin, end - begin));
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '|' || ++seen <= 2) continue;  // the heading and its rule
        std::erase(line, '`');
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            cells.push_back(
                first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(CommandLine, HelpFitsEightyColumnsAndListsTheReadmesOptions) {
    const auto run = RunCrateServer({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
    ASSERT_FALSE(run.out.empty());
    EXPECT_THAT(run.out[0], ::testing::StartsWith("Usage: qbx-crate-server "));
    for (const auto& line : run.out) EXPECT_LE(line.size(), 80u) << line;

    const auto options = HelpOptions(run.out);
    const auto rows = ReadmeOptionRows();
    ASSERT_EQ(options.size(), rows.size()) << "the options of --help and of the README's table";
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        const std::string& name = rows[i][0];
        const std::string& fallback = rows[i][1];
        EXPECT_EQ(options[i].name, name);
        // A default in the README ("none" and "off" are none) is the one --help gives.
        if (fallback.empty() || fallback == "none" || fallback == "off")
            EXPECT_THAT(options[i].text, ::testing::Not(HasSubstr("default"))) << name;
        else
            EXPECT_THAT(options[i].text, EndsWith("default " + fallback + ")")) << name;
        // A range in --help is written in the README too.
        const size_t range = options[i].text.rfind(" (");
        const size_t to = options[i].text.find(" to ", range == std::string::npos ? 0 : range);
        if (range != std::string::npos && to != std::string::npos) {
            const std::string span =
                options[i].text.substr(range + 2, options[i].text.find(',', to) - range - 2);
            EXPECT_THAT(rows[i][2], HasSubstr(span)) << name;
        }
    }
}

TEST(CommandLine, HelpWinsOverTheOtherOptionsButNotOverARefusal) {
    EXPECT_EQ(RunCrateServer({"--listen", "127.0.0.1:0", "-h"}).status, 0);
    EXPECT_EQ(RunCrateServer({"--version", "--help"}).out, RunCrateServer({"--help"}).out);
    EXPECT_EQ(RunCrateServer({"--help", "--bogus"}).status, 2);
}

// --check: the file read as a start and a SIGHUP read it, and nothing more.
TEST(Check, OfAGoodFilePrintsNothingAndExits0) {
    const TempFile crates(kGoodCrates);
    const auto run = RunCrateServer({"--check", "--crates", crates.Path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, IsEmpty());
}

TEST(Check, ListensOnNothing) {
    // The port is taken: a start on it fails, the check does not try it.
    uint16_t port = 0;
    const Socket holder = Listen(port, 1);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const TempFile crates(kGoodCrates);
    EXPECT_EQ(RunCrateServer({"--listen", address, "--crates", crates.Path()}).status, 1);
    const auto run = RunCrateServer({"--check", "--listen", address, "--crates", crates.Path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, IsEmpty());
}

TEST(Check, RefusesTheOptionsAStartRefuses) {
    const TempFile crates(kGoodCrates);
    EXPECT_EQ(RunCrateServer({"--check", "--crates", crates.Path(), "--idle-timeout-ms", "0"}).status, 2);
    const auto remote = RunCrateServer({"--check", "--crates", crates.Path(), "--listen", "0.0.0.0:0"});
    EXPECT_EQ(remote.status, 2);
    EXPECT_THAT(remote.err, ElementsAre(HasSubstr("--allow-remote")));
    EXPECT_EQ(
        RunCrateServer({"--check", "--crates", crates.Path(), "--listen", "0.0.0.0:0", "--allow-remote"})
            .status,
        0);
}

struct BadFile {
    const char* name;
    std::string crates_json;
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class CheckOfABadFile : public ::testing::TestWithParam<BadFile> {};

// The check prints the line a start prints for the same file, and a reload refuses it with the same
// words; it exits 1.
TEST_P(CheckOfABadFile, SaysWhatAStartAndAReloadSay) {
    ServerProcess server({.crates_json = kGoodCrates});
    std::string reload_refusal;
    try {
        server.Reload(GetParam().crates_json);
        ADD_FAILURE() << "the server took the file";
    } catch (const std::runtime_error& e) {
        reload_refusal = e.what();
    }
    const auto check = RunCrateServer({"--check", "--crates", server.CratesPath()});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, IsEmpty());
    ASSERT_EQ(check.err.size(), 1u);
    const std::string prefix = "qbx-crate-server: ";
    ASSERT_THAT(check.err[0], ::testing::StartsWith(prefix + server.CratesPath() + ": "));
    EXPECT_THAT(reload_refusal, EndsWith(": " + check.err[0].substr(prefix.size())));
    const auto start = RunCrateServer({"--listen", "127.0.0.1:0", "--crates", server.CratesPath()});
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err, check.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckOfABadFile,
    ::testing::Values(BadFile{"Syntax", "{\"crates\": [\n  {\"serial\": \"A\" \"type\": 31}]}"},
                      BadFile{"TypeOutOfRange", "{\"crates\": [\n  {\"serial\": \"NEW\", \"type\": 300}\n]}"},
                      BadFile{"NotAList", R"({"crates": 7})"},
                      BadFile{"UnknownKey", R"({"crates": [], "extra": 1})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Check, OfAMissingFileSaysWhatAStartSays) {
    const std::vector<std::string> file = {"--crates", "/nonexistent/crates.json"};
    const auto check = RunCrateServer({"--check", file[0], file[1]});
    const auto start = RunCrateServer({"--listen", "127.0.0.1:0", file[0], file[1]});
    EXPECT_EQ(check.status, 1);
    ASSERT_EQ(check.err.size(), 1u);
    EXPECT_THAT(check.err[0], HasSubstr("/nonexistent/crates.json"));
    EXPECT_EQ(check.err, start.err);
}

// The installed unit's lines: the reload checks the file the server serves, then signals it, in that
// order (systemd runs ExecReload= lines in order and stops at the first that fails).
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "=")) values.push_back(line.substr(key.size() + 1));
    return values;
}

TEST(ServiceUnit, ReloadChecksTheServedFileBeforeTheSignal) {
    const std::string unit = ReadFile(QBX_SERVICE_UNIT_FILE);
    const auto start = UnitValues(unit, "ExecStart");
    ASSERT_EQ(start.size(), 1u);
    const size_t crates = start[0].find(" --crates ");
    ASSERT_NE(crates, std::string::npos) << start[0];
    const std::string program = start[0].substr(0, crates);
    EXPECT_THAT(program, EndsWith("/qbx-crate-server"));
    EXPECT_THAT(UnitValues(unit, "ExecReload"),
                ElementsAre(program + " --check" + start[0].substr(crates), "/bin/kill -HUP $MAINPID"));
}

}  // namespace
}  // namespace qbx::test
