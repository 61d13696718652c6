// qbxnb-marks-cli against the real crate library and a real qbx-crate-server serving the demo crates:
// what a script sees, and what reaches the server's journal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "loopback_io.h"
#include "marks_cli.h"
#include "server_process.h"
#include "utf8.h"

namespace {

using qbx::cli::EncodeUtf8;

// Returns the file's whole text rather than its path: ServerProcess writes that text to a crates
// file of its own, so the served copy is separate from the demo file.
std::string DemoCrates() {
    std::ifstream file(QBX_DEMO_CRATES);
    // Without the file the server would start with no crates, and the tests would fail far from here.
    if (!file) throw std::runtime_error("cannot read the demo crates file " QBX_DEMO_CRATES);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What one run gave, in the same form whether the code ran in this process or as a program, so the
// two can be compared directly. Both strings hold UTF-8. For a program killed by a signal,
// exit_code is 128 plus the signal number.
struct Printed {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the command line inside the test process, so the library takes its server from this
// process's QBXAPI_SERVER, and that must be set before the call. The UTF-16 output is converted so
// that it can be compared with plain string literals.
Printed RunCli(const std::vector<std::u16string>& args) {
    const qbx::cli::Outcome outcome = qbx::cli::Run(args);
    return {outcome.exit_code, EncodeUtf8(outcome.out), EncodeUtf8(outcome.err)};
}

// The built program itself, as a script runs it: arguments and output as UTF-8 bytes, the exit status.
// Bounded: a program still running after 20 s is killed and the test fails.
Printed RunProgram(std::vector<std::string> args, const std::string& server) {
    // The program's path becomes argv[0]; args is a copy, so the caller's list stays as it was.
    args.insert(args.begin(), QBXNB_MARKS_CLI);
    const qbx::test::SpawnedChild child =
        qbx::test::Spawn({.argv = args, .extra_env = {"QBXAPI_SERVER=" + server}});
    // One deadline serves both the reading and the reaping, so the two together take at most about
    // 20 s, not 20 s each.
    const auto deadline = qbx::test::Clock::now() + std::chrono::seconds(20);
    // The pipes are read to their end before the child is reaped. In the other order, a child that
    // printed more than a pipe holds would block on its write and never end by itself.
    qbx::test::ChildOutput output = qbx::test::ReadUntilClosed(child.out, child.err, deadline);
    const qbx::test::ChildEnd end = qbx::test::ReapBy(child.pid, deadline);
    // ADD_FAILURE rather than a fatal assertion, because those need a function that returns void.
    // The run is still returned with whatever output came, so the caller's own checks show how far
    // it got.
    if (!output.complete || !end.in_time) ADD_FAILURE() << "the program did not end";
    return {end.status, std::move(output.out), std::move(output.err)};
}

// What each journal line says between its time and its result: "crate=... command=... mode=... (...)".
std::vector<std::string> Journaled(const std::vector<std::string>& journal) {
    std::vector<std::string> said;
    for (const std::string& line : journal) {
        // The first " crate=" and the last " result=" bound the wanted part. In "T crate=A mode=5
        // result=0" they stand at 1 and 16, so substr(2, 14) gives "crate=A mode=5". A line
        // without either mark is kept whole, so that it shows up in the failed comparison.
        const size_t from = line.find(" crate=");
        const size_t to = line.rfind(" result=");
        said.push_back(from == std::string::npos || to == std::string::npos
                           ? line
                           : line.substr(from + 1, to - from - 1));
    }
    return said;
}

// The serials of the journal's lines, in order, with each line's result.
std::vector<std::string> CratesAndResults(const std::vector<std::string>& journal) {
    std::vector<std::string> said;
    for (const std::string& line : journal) {
        // 7 and 8 are the lengths of " crate=" and " result=", so both indexes point just past the
        // equals sign. The serial runs to the next space and the result to the end of the line: a
        // line for NB12-0001 ending in " result=-8" gives "NB12-0001 -8". Each line must carry
        // both fields.
        const size_t crate = line.find(" crate=") + 7;
        const size_t result = line.rfind(" result=") + 8;
        said.push_back(line.substr(crate, line.find(' ', crate) - crate) + " " + line.substr(result));
    }
    return said;
}

// The demo crates served for one test, with the library pointed at them.
class CliDemoServer : public testing::Test {
  protected:
    // The server picks a free port, so the address differs from run to run and has to be set anew
    // for each test, replacing what an earlier test left. The member server_ is built before SetUp
    // runs and its constructor waits for the ready line, so the address is already valid here.
    void SetUp() override { setenv("QBXAPI_SERVER", server_.Address().c_str(), 1); }

    // GoogleTest makes a new fixture object for each test, so each one gets its own server and
    // starts with an empty journal. Journal counts in a test therefore cover that test's commands
    // alone.
    qbx::test::ServerProcess server_{{.crates_json = DemoCrates()}};
};

// X11-0001 has a type without a model name: the list shows the "unknown crate" text in its place,
// and the JSON still carries the number 11, so a script can tell such crates apart.
TEST_F(CliDemoServer, ListShowsTheAnsweringDemoCratesAsTheWindowDoes) {
    const Printed lines = RunCli({u"list"});
    EXPECT_EQ(lines.exit_code, 0);
    EXPECT_EQ(lines.out,
              "QBX-B-12: B12-0001\n"
              "QBX-NB-2: NB2-0001\n"
              "QBX-KNB-1: KNB1-0001\n"
              "Неизвестный крейт: X11-0001\n"
              "QBX-NB-12: NB12-0001\n");
    EXPECT_EQ(lines.err, "");

    const Printed json = RunCli({u"list", u"--json"});
    EXPECT_EQ(json.exit_code, 0);
    // Compared as text, not parsed, which also pins the key order, the lack of spaces and the
    // single newline at the end.
    EXPECT_EQ(json.out, R"([{"serial":"B12-0001","type":10,"model":"QBX-B-12"},)"
                        R"({"serial":"NB2-0001","type":31,"model":"QBX-NB-2"},)"
                        R"({"serial":"KNB1-0001","type":41,"model":"QBX-KNB-1"},)"
                        R"({"serial":"X11-0001","type":11,"model":"Неизвестный крейт"},)"
                        R"({"serial":"NB12-0001","type":30,"model":"QBX-NB-12"}])"
                        "\n");
    EXPECT_TRUE(server_.Journal().empty()) << "listing sent a mark command";
}

TEST_F(CliDemoServer, EachCommandWithEachModePutsItsJournalLine) {
    struct Step {
        std::vector<std::u16string> args;
        std::string journaled;  // what the journal line says after its time
    };
    // Without --mode, start and mark both use mode 5, the internal one. The start steps give the
    // short words and the mark steps the Russian labels; both sets map to modes 1 to 4 in the same
    // order. Stop has no mode, which the journal writes as "-".
    const std::vector<Step> steps = {
        {{u"start", u"--crate", u"KNB1-0001"},
         "crate=KNB1-0001 command=start-second-marks mode=5 (internal)"},
        {{u"start", u"--crate", u"KNB1-0001", u"--mode", u"rise1"},
         "crate=KNB1-0001 command=start-second-marks mode=1 (rising edge DIGIN1)"},
        {{u"start", u"--crate", u"KNB1-0001", u"--mode", u"fall1"},
         "crate=KNB1-0001 command=start-second-marks mode=2 (falling edge DIGIN1)"},
        {{u"start", u"--crate", u"KNB1-0001", u"--mode", u"rise2"},
         "crate=KNB1-0001 command=start-second-marks mode=3 (rising edge DIGIN2)"},
        {{u"start", u"--crate", u"KNB1-0001", u"--mode", u"fall2"},
         "crate=KNB1-0001 command=start-second-marks mode=4 (falling edge DIGIN2)"},
        {{u"stop", u"--crate", u"KNB1-0001"}, "crate=KNB1-0001 command=stop-second-marks mode=- (-)"},
        {{u"mark", u"--crate", u"B12-0001"}, "crate=B12-0001 command=make-start-mark mode=5 (internal)"},
        {{u"mark", u"--crate", u"B12-0001", u"--mode", u"Фронт DIGIN1"},
         "crate=B12-0001 command=make-start-mark mode=1 (rising edge DIGIN1)"},
        {{u"mark", u"--crate", u"B12-0001", u"--mode", u"Спад DIGIN1"},
         "crate=B12-0001 command=make-start-mark mode=2 (falling edge DIGIN1)"},
        {{u"mark", u"--crate", u"B12-0001", u"--mode", u"Фронт DIGIN2"},
         "crate=B12-0001 command=make-start-mark mode=3 (rising edge DIGIN2)"},
        {{u"mark", u"--crate", u"B12-0001", u"--mode", u"Спад DIGIN2"},
         "crate=B12-0001 command=make-start-mark mode=4 (falling edge DIGIN2)"},
    };
    for (const Step& step : steps) {
        const Printed printed = RunCli(step.args);
        EXPECT_EQ(printed.exit_code, 0) << step.journaled;
        // A command to one named crate prints nothing when it succeeds; the joined string is empty
        // only if both streams are.
        EXPECT_EQ(printed.out + printed.err, "") << step.journaled;
    }

    // Journal lines arrive through the launcher's reader thread, possibly after the command has
    // returned, so the test waits for the count before it takes the copy. The exact size check
    // that follows catches extra lines and keeps the indexing below in range.
    ASSERT_TRUE(server_.WaitForJournal(steps.size()));
    const std::vector<std::string> journal = server_.Journal();
    ASSERT_EQ(journal.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        // The match includes the space before "crate=" and the result after the mode, so the whole
        // middle of the line has to agree; only the time in front is left open.
        EXPECT_NE(journal[i].find(" " + steps[i].journaled + " result=0"), std::string::npos)
            << journal[i] << "\nexpected: " << steps[i].journaled;
    }
}

// Status 1 means the crate could not be reached, as opposed to 2 for a crate that was reached and
// refused. The message joins the failed step with the library's own text for the reason.
TEST_F(CliDemoServer, UnknownSerialIsUnreachableAndSendsNothing) {
    const Printed printed = RunCli({u"start", u"--crate", u"NB2-9999"});
    EXPECT_EQ(printed.exit_code, 1);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err,
              "Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден\n");
    EXPECT_TRUE(server_.Journal().empty());
}

// NB12-0001 can be opened but refuses commands. The refusal is journaled with result -8, which
// shows that the command did reach the crate, unlike one for an unknown serial.
TEST_F(CliDemoServer, RejectingCrateGivesTheCommandsReportAndStatus2) {
    struct Case {
        std::u16string command;
        std::string report;
        std::string journaled;
    };
    const Case cases[] = {
        {u"start", "Не удалось запустить синхрометки: Крейт отклонил команду\n",
         "command=start-second-marks"},
        {u"stop", "Не удалось остановить синхрометки: Крейт отклонил команду\n", "command=stop-second-marks"},
        {u"mark", "Не удалось сгенерировать метку СТАРТ: Крейт отклонил команду\n",
         "command=make-start-mark"},
    };
    for (const Case& c : cases) {
        const Printed printed = RunCli({c.command, u"--crate", u"NB12-0001"});
        EXPECT_EQ(printed.exit_code, 2) << c.journaled;
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, c.report);
    }
    ASSERT_TRUE(server_.WaitForJournal(3));
    const std::vector<std::string> journal = server_.Journal();
    // Fatal on purpose: the loop below indexes three lines and would read past the end of a
    // shorter journal.
    ASSERT_EQ(journal.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(journal[i].find("crate=NB12-0001 " + cases[i].journaled), std::string::npos) << journal[i];
        EXPECT_NE(journal[i].find("result=-8"), std::string::npos) << journal[i];
    }
}

// Once through the program itself: its arguments, its output and its status are what a script sees.
TEST_F(CliDemoServer, TheProgramListsCommandsAndFailsAsItsLibraryPartDoes) {
    const Printed list = RunProgram({"list"}, server_.Address());
    EXPECT_EQ(list.exit_code, 0);
    // The same list run in this process is the expected value; SetUp has pointed the library here
    // at the same server.
    EXPECT_EQ(list.out, RunCli({u"list"}).out);
    EXPECT_EQ(list.err, "");

    // The label has Cyrillic letters, so mode 4 in the journal shows that the UTF-8 argument was
    // decoded correctly on its way through the real command line.
    const Printed start =
        RunProgram({"start", "--crate", "KNB1-0001", "--mode", "Спад DIGIN2"}, server_.Address());
    EXPECT_EQ(start.exit_code, 0);
    EXPECT_EQ(start.out + start.err, "");
    // Has to be fatal and come first, since the next check reads element 0 of the journal.
    ASSERT_TRUE(server_.WaitForJournal(1));
    EXPECT_NE(server_.Journal()[0].find(" crate=KNB1-0001 command=start-second-marks mode=4 "),
              std::string::npos)
        << server_.Journal()[0];

    const Printed unknown = RunProgram({"mark", "--crate", "NB2-9999"}, server_.Address());
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err,
              "Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден\n");

    const Printed usage = RunProgram({"mark"}, server_.Address());
    EXPECT_EQ(usage.exit_code, 64);
    EXPECT_EQ(usage.err,
              "qbxnb-marks-cli: \"mark\" needs --crate SERIAL or --all\nTry 'qbxnb-marks-cli --help'.\n");
    // Still the one line from start: neither the unknown serial nor the call without a crate sent
    // a command.
    EXPECT_EQ(server_.Journal().size(), 1u);
}

// Several crates in one call: the named ones only, or all the list shows; a crate that fails stops no
// other, and the exit status tells the worst outcome.
TEST_F(CliDemoServer, SeveralCratesGetTheCommandEachAndOnlyThey) {
    struct Case {
        const char* name;
        std::vector<std::u16string> args;
        int exit_code;
        std::string out;
        std::string err;
        std::vector<std::string> journal;  // crate and result, in order
    };
    // With --all or several serials each outcome gets a line that starts with the serial,
    // successes on stdout as "ok" and failures on stderr. The last case has both kinds of failure
    // and expects 1, so an unreachable crate outranks a rejecting one (2). It also names KNB1-0001
    // last, to show that the run goes on after two failures.
    const Case cases[] = {
        // Every crate the list shows, in its order: NB2-0002, which does not tell its type, is not one.
        {"all",
         {u"start", u"--all", u"--mode", u"rise2"},
         2,
         "B12-0001: ok\nNB2-0001: ok\nKNB1-0001: ok\nX11-0001: ok\n",
         "NB12-0001: Не удалось запустить синхрометки: Крейт отклонил команду\n",
         {"B12-0001 0", "NB2-0001 0", "KNB1-0001 0", "X11-0001 0", "NB12-0001 -8"}},
        {"named_only",
         {u"mark", u"--crate", u"X11-0001", u"--crate", u"NB2-0001"},
         0,
         "X11-0001: ok\nNB2-0001: ok\n",
         "",
         {"X11-0001 0", "NB2-0001 0"}},
        // Named, a crate the list leaves out is reached all the same: naming is never narrowed either.
        {"named_outside_the_list",
         {u"stop", u"--crate", u"NB2-0002", u"--crate", u"B12-0001"},
         0,
         "NB2-0002: ok\nB12-0001: ok\n",
         "",
         {"NB2-0002 0", "B12-0001 0"}},
        {"unreachable_and_rejecting",
         {u"stop", u"--crate", u"NB12-0001", u"--crate", u"NB2-9999", u"--crate", u"KNB1-0001"},
         1,
         "KNB1-0001: ok\n",
         "NB12-0001: Не удалось остановить синхрометки: Крейт отклонил команду\n"
         "NB2-9999: Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден\n",
         {"NB12-0001 -8", "KNB1-0001 0"}},
    };
    // The server and its journal are shared by all the cases, so this is a running total: 5, 7, 9
    // and 11 after the four cases. An unreachable crate adds nothing to it.
    size_t journaled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Printed printed = RunCli(c.args);
        EXPECT_EQ(printed.exit_code, c.exit_code);
        EXPECT_EQ(printed.out, c.out);
        EXPECT_EQ(printed.err, c.err);
        journaled += c.journal.size();
        // Fatal because the range below counts back from the end: with at least this many lines
        // there, stepping back by the case's own share stays inside the journal.
        ASSERT_TRUE(server_.WaitForJournal(journaled));
        const std::vector<std::string> journal = server_.Journal();
        // Only the newest lines belong to this case. After the second case, for example, the
        // journal holds 7 lines and the last 2 are compared.
        EXPECT_EQ(
            CratesAndResults({journal.end() - static_cast<std::ptrdiff_t>(c.journal.size()), journal.end()}),
            c.journal);
    }
    // Catches a surplus line that the comparison of each case's last lines could miss.
    EXPECT_EQ(server_.Journal().size(), journaled) << "a command reached a crate not meant";
}

// The JSON of a command, read back by a JSON parser from the program's own output: one object per
// crate whatever its outcome, the library's code and its text in UTF-8.
TEST_F(CliDemoServer, CommandJsonReadsBackPerCrate) {
    // With --json a crate's failure is told in its object, so stderr stays empty although the exit
    // status is still 2.
    const Printed all = RunProgram({"start", "--all", "--mode", "fall1", "--json"}, server_.Address());
    EXPECT_EQ(all.exit_code, 2);
    EXPECT_EQ(all.err, "");
    // The parser throws on malformed text, which fails the test by itself.
    const nlohmann::json results = nlohmann::json::parse(all.out);
    ASSERT_TRUE(results.is_array());
    // Fatal because the loop uses the same index for the five expected serials.
    ASSERT_EQ(results.size(), 5u) << all.out;
    const char* const serials[] = {"B12-0001", "NB2-0001", "KNB1-0001", "X11-0001", "NB12-0001"};
    for (size_t i = 0; i < results.size(); ++i) {
        const nlohmann::json& r = results[i];
        const bool rejecting = i == 4;
        // Five members and the five looked up below: together they leave no room for an additional
        // key.
        EXPECT_EQ(r.size(), 5u) << r;
        EXPECT_EQ(r.at("serial"), serials[i]);
        EXPECT_EQ(r.at("command"), "start");
        EXPECT_EQ(r.at("mode"), "fall1");
        EXPECT_EQ(r.at("code"), rejecting ? -8 : 0);
        EXPECT_EQ(r.at("text"), rejecting ? "Крейт отклонил команду" : "Успешно");
    }

    // The serial that is not found comes first, so the second object shows that the run went on.
    // The objects follow the order of the command line, and mode is null because stop takes none.
    const Printed stop =
        RunProgram({"stop", "--json", "--crate", "NB2-9999", "--crate", "KNB1-0001"}, server_.Address());
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(stop.err, "");
    const nlohmann::json stopped = nlohmann::json::parse(stop.out);
    ASSERT_EQ(stopped.size(), 2u) << stop.out;
    // Comparing parsed objects ignores the order of the keys, so this holds only the names and
    // values.
    EXPECT_EQ(stopped[0],
              nlohmann::json::parse(R"({"serial":"NB2-9999","command":"stop","mode":null,"code":-5,)"
                                    R"("text":"Крейт с таким серийным номером не найден"})"));
    EXPECT_EQ(stopped[1],
              nlohmann::json::parse(
                  R"({"serial":"KNB1-0001","command":"stop","mode":null,"code":0,"text":"Успешно"})"));

    // Five lines from --all and one from the stop of KNB1-0001; NB2-9999 was not found, so it left
    // none.
    ASSERT_TRUE(server_.WaitForJournal(6));
    EXPECT_EQ(CratesAndResults(server_.Journal()),
              (std::vector<std::string>{"B12-0001 0", "NB2-0001 0", "KNB1-0001 0", "X11-0001 0",
                                        "NB12-0001 -8", "KNB1-0001 0"}));
}

// --server names the server for one run over the environment, which names the demo server here; the
// program itself sets it for its library.
TEST_F(CliDemoServer, ServerOptionReachesASecondServerAndOnlyIt) {
    // Its one crate has a serial the demo server lacks, so the output alone tells which server
    // answered.
    qbx::test::ServerProcess second{{.crates_json = R"({"crates": [{"serial": "OTHER-1", "type": 21}]})"}};

    // The environment names the demo server and the option the second one, so a list with OTHER-1
    // alone shows that the option wins.
    const Printed listed = RunProgram({"list", "--server", second.Address()}, server_.Address());
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, "QBX-B-1: OTHER-1\n");
    EXPECT_EQ(listed.err, "");

    // Uses the "--server=VALUE" spelling, where the other runs give the value as an argument of
    // its own. With --all the serial is printed even when there is just one crate.
    const Printed all =
        RunProgram({"mark", "--all", "--mode", "rise1", "--server=" + second.Address()}, server_.Address());
    EXPECT_EQ(all.exit_code, 0);
    EXPECT_EQ(all.out, "OTHER-1: ok\n");
    EXPECT_EQ(all.err, "");

    // A crate of the other server is not found there.
    const Printed elsewhere =
        RunProgram({"stop", "--crate", "NB2-0001", "--server", second.Address()}, server_.Address());
    // NB2-0001 exists on the demo server, so "not found" also shows that the program does not fall
    // back to the environment's server.
    EXPECT_EQ(elsewhere.exit_code, 1);
    EXPECT_EQ(elsewhere.err,
              "Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден\n");

    // A bad value is bad usage, and nothing is sent anywhere.
    const Printed bad =
        RunProgram({"stop", "--all", "--server", second.Address() + "0000"}, server_.Address());
    // The four zeros push the port out of range: 40000, for example, would become 400000000, far
    // above 65535.
    EXPECT_EQ(bad.exit_code, 64);
    // rfind with position 0 can match only at the very start, so this is a prefix test and the
    // rest of the message is left open.
    EXPECT_EQ(bad.err.rfind("qbxnb-marks-cli: --server \"" + second.Address() + "0000\": not HOST:PORT", 0),
              0u)
        << bad.err;

    // In the same process too, and the environment's server again once the run is over.
    const Printed in_process =
        RunCli({u"start", u"--crate", u"OTHER-1", u"--server", qbx::cli::DecodeUtf8(second.Address())});
    EXPECT_EQ(in_process.exit_code, 0) << in_process.err;
    // Run without --server, this must reach the demo server again. It would fail if the previous
    // in-process run had left its own choice of server behind.
    EXPECT_EQ(RunCli({u"list"}).out.rfind("QBX-B-12: B12-0001\n", 0), 0u);

    // Of the runs against the second server, only the mark and the in-process start leave a line;
    // the list, the missing crate and the bad address leave none.
    ASSERT_TRUE(second.WaitForJournal(2));
    EXPECT_EQ(Journaled(second.Journal()),
              (std::vector<std::string>{"crate=OTHER-1 command=make-start-mark mode=1 (rising edge DIGIN1)",
                                        "crate=OTHER-1 command=start-second-marks mode=5 (internal)"}));
    // The streamed message is evaluated only when the check fails, which means the journal has a
    // line and front() is valid.
    EXPECT_TRUE(server_.Journal().empty()) << server_.Journal().front();
}

// No fixture here: the address names a local port with no server behind it. A plain list or --all
// has to ask the server for its crates first and so reports the server as unreachable, while a
// named crate is reported as a crate that could not be reached.
TEST(CliNoServer, ListAndCommandsAreUnreachableWithTheLibraryText) {
    setenv("QBXAPI_SERVER", ("127.0.0.1:" + std::to_string(qbx::test::UnusedPort())).c_str(), 1);
    const Printed list = RunCli({u"list"});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "Не удалось установить связь с сервером: Нет связи с сервером крейтов\n");

    const Printed stop = RunCli({u"stop", u"--crate", u"NB2-0001"});
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(stop.err, "Не удалось установить связь с крейтом: Нет связи с сервером крейтов\n");

    const Printed all = RunCli({u"start", u"--all", u"--json"});
    EXPECT_EQ(all.exit_code, 1);
    // Without a list there are no crates to make objects for, so stdout gets an empty array that a
    // script can still parse, and the reason goes to stderr even with --json.
    EXPECT_EQ(all.out, "[]\n");
    EXPECT_EQ(all.err, "Не удалось установить связь с сервером: Нет связи с сервером крейтов\n");

    const Printed both = RunCli({u"mark", u"--crate", u"NB2-0001", u"--crate", u"B12-0001"});
    EXPECT_EQ(both.exit_code, 1);
    // The first failure does not end the run: each named crate is tried and gets its own line with
    // its serial.
    EXPECT_EQ(both.err,
              "NB2-0001: Не удалось установить связь с крейтом: Нет связи с сервером крейтов\n"
              "B12-0001: Не удалось установить связь с крейтом: Нет связи с сервером крейтов\n");
}

// A server that lists no crate: --all says so and sends nothing.
TEST(CliEmptyServer, AllWithNoCrateListedSaysSoAndExits1) {
    // The text is not empty although its list is, so the server is started with a crates file and
    // answers; the failure tested here is different from having no server.
    qbx::test::ServerProcess empty{{.crates_json = R"({"crates": []})"}};
    setenv("QBXAPI_SERVER", empty.Address().c_str(), 1);
    const Printed printed = RunCli({u"stop", u"--all"});
    // The server was reached, yet the status is 1 and not 0, so a script cannot take a stop that
    // went to no crate for a success.
    EXPECT_EQ(printed.exit_code, 1);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "qbxnb-marks-cli: --all: the crate server lists no crate; nothing was sent\n");
}

}  // namespace
