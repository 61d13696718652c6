// qbxnb-marks-cli against the real crate library and a real qbx-crate-server serving the demo crates:
// what a script sees, and what reaches the server's journal.
#include <gtest/gtest.h>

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

std::string DemoCrates() {
    std::ifstream file(QBX_DEMO_CRATES);
    // Without the file the server would start with no crates, and the tests would fail far from here.
    if (!file) throw std::runtime_error("cannot read the demo crates file " QBX_DEMO_CRATES);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Printed {
    int exit_code;
    std::string out;
    std::string err;
};

Printed RunCli(const std::vector<std::u16string>& args) {
    const qbx::cli::Outcome outcome = qbx::cli::Run(args);
    return {outcome.exit_code, EncodeUtf8(outcome.out), EncodeUtf8(outcome.err)};
}

// The built program itself, as a script runs it: arguments and output as UTF-8 bytes, the exit status.
// Bounded: a program still running after 20 s is killed and the test fails.
Printed RunProgram(std::vector<std::string> args, const std::string& server) {
    args.insert(args.begin(), QBXNB_MARKS_CLI);
    const qbx::test::SpawnedChild child =
        qbx::test::Spawn({.argv = args, .extra_env = {"QBXAPI_SERVER=" + server}});
    const auto deadline = qbx::test::Clock::now() + std::chrono::seconds(20);
    qbx::test::ChildOutput output = qbx::test::ReadUntilClosed(child.out, child.err, deadline);
    const qbx::test::ChildEnd end = qbx::test::ReapBy(child.pid, deadline);
    if (!output.complete || !end.in_time) ADD_FAILURE() << "the program did not end";
    return {end.status, std::move(output.out), std::move(output.err)};
}

// The demo crates served for one test, with the library pointed at them.
class CliDemoServer : public testing::Test {
  protected:
    void SetUp() override { setenv("QBXAPI_SERVER", server_.Address().c_str(), 1); }

    qbx::test::ServerProcess server_{{.crates_json = DemoCrates()}};
};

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
        EXPECT_EQ(printed.out + printed.err, "") << step.journaled;
    }

    ASSERT_TRUE(server_.WaitForJournal(steps.size()));
    const std::vector<std::string> journal = server_.Journal();
    ASSERT_EQ(journal.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_NE(journal[i].find(" " + steps[i].journaled + " result=0"), std::string::npos)
            << journal[i] << "\nexpected: " << steps[i].journaled;
    }
}

TEST_F(CliDemoServer, UnknownSerialIsUnreachableAndSendsNothing) {
    const Printed printed = RunCli({u"start", u"--crate", u"NB2-9999"});
    EXPECT_EQ(printed.exit_code, 1);
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err,
              "Не удалось установить связь с крейтом: Крейт с таким серийным номером не найден\n");
    EXPECT_TRUE(server_.Journal().empty());
}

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
    EXPECT_EQ(list.out, RunCli({u"list"}).out);
    EXPECT_EQ(list.err, "");

    const Printed start =
        RunProgram({"start", "--crate", "KNB1-0001", "--mode", "Спад DIGIN2"}, server_.Address());
    EXPECT_EQ(start.exit_code, 0);
    EXPECT_EQ(start.out + start.err, "");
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
    EXPECT_EQ(usage.err.rfind("qbxnb-marks-cli: \"mark\" needs --crate SERIAL\n\nUsage: qbxnb-marks-cli", 0),
              0u)
        << usage.err;
    EXPECT_EQ(server_.Journal().size(), 1u);
}

TEST(CliNoServer, ListAndCommandsAreUnreachableWithTheLibraryText) {
    setenv("QBXAPI_SERVER", ("127.0.0.1:" + std::to_string(qbx::test::UnusedPort())).c_str(), 1);
    const Printed list = RunCli({u"list"});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "Не удалось установить связь с сервером: Нет связи с сервером крейтов\n");

    const Printed stop = RunCli({u"stop", u"--crate", u"NB2-0001"});
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(stop.err, "Не удалось установить связь с крейтом: Нет связи с сервером крейтов\n");
}

}  // namespace
