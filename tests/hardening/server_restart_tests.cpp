// The crate server dies (SIGKILL) between the operator's refresh and a command, and a different
// server comes up on the same port: other crates, in another order. The command then either reaches
// the crate the operator picked, found by its serial, or fails with exactly one report: it never
// reaches another crate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cp1251.h"
#include "fake_window.h"
#include "mark_control.h"
#include "qbxapi.h"
#include "server_process.h"

namespace {

using qbx::marks::MarkControl;
using qbx::test::FakeWindow;

const char* const kBefore = R"({"crates": [
    {"serial": "NB2-0001", "type": 31}, {"serial": "KNB1-0002", "type": 41}, {"serial": "B12-0003", "type": 10}]})";

struct RestartRow {
    std::string name;
    std::optional<std::string> after;  // the crates of the server that comes back; none: it stays down
    void (MarkControl::*command)();
    std::string journal_command;  // as the journal names the command
    bool reaches;                 // true: the picked crate gets it; false: one report, nothing journaled
    int32_t code;                 // the report's library code, when it fails
    std::vector<std::u16string> listed_after;  // the next refresh, when a server came back
};

void PrintTo(const RestartRow& row, std::ostream* out) {
    *out << row.name;
}

class ServerRestart : public ::testing::TestWithParam<RestartRow> {
  protected:
    void TearDown() override { unsetenv("QBXAPI_SERVER"); }
};

bool EndsWith(const std::u16string& text, const std::u16string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(ServerRestart, BetweenRefreshAndCommandNeverReachesAnotherCrate) {
    const RestartRow& row = GetParam();
    FakeWindow window;
    MarkControl control(window);

    qbx::test::ServerProcess first({.crates_json = kBefore});
    const uint16_t port = first.Port();
    setenv("QBXAPI_SERVER", first.Address().c_str(), 1);
    control.RefreshCrateList();
    ASSERT_EQ(control.CrateSerials(), (std::vector<std::u16string>{u"NB2-0001", u"KNB1-0002", u"B12-0003"}));
    window.SelectCrateLine(1);  // KNB1-0002
    window.second_mode = 3;     // "Фронт DIGIN2", code 3
    window.start_mode = 3;

    ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
    ASSERT_EQ(first.Stop(), 128 + SIGKILL);  // reaped: the port is free again

    std::optional<qbx::test::ServerProcess> second;
    if (row.after) {
        // Another program may take a just-freed port in between; a few tries make that harmless.
        for (int attempt = 0; attempt < 5 && !second; ++attempt) {
            try {
                second.emplace(qbx::test::ServerProcessOptions{.port = port, .crates_json = *row.after});
            } catch (const std::runtime_error& error) {
                if (attempt == 4) FAIL() << error.what();
            }
        }
    }

    (control.*row.command)();
    const auto reports = window.reports;

    std::vector<std::string> journal;
    if (second) {
        // And the operator's next refresh shows the server that is there now.
        window.reports.clear();
        control.RefreshCrateList();
        EXPECT_THAT(window.reports, ::testing::IsEmpty());
        EXPECT_EQ(control.CrateSerials(), row.listed_after);
        second->Stop();  // the journal is read to its end
        journal = second->Journal();
    }

    if (row.reaches) {
        EXPECT_THAT(reports, ::testing::IsEmpty());
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_THAT(journal[0],
                    ::testing::HasSubstr(" crate=KNB1-0002 command=" + row.journal_command + " "));
        EXPECT_THAT(journal[0], ::testing::EndsWith(" result=0"));
    } else {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(EndsWith(reports[0], u": " + qbx::DecodeCp1251(QBX_GetErrorString(row.code))))
            << "report for code " << row.code;
        EXPECT_THAT(journal, ::testing::IsEmpty()) << "a command reached a crate";
    }
}

// The picked crate, KNB1-0002, was at line 1; each server that comes back puts another crate there.
const char* const kMovedAndOthers = R"({"crates": [
    {"serial": "B12-0003", "type": 10}, {"serial": "ODD-0009", "type": 30}, {"serial": "KNB1-0002", "type": 41}]})";
const std::vector<std::u16string> kMovedList{u"B12-0003", u"ODD-0009", u"KNB1-0002"};
const char* const kWithoutIt = R"({"crates": [
    {"serial": "NB2-0001", "type": 31}, {"serial": "B12-0003", "type": 10}, {"serial": "ODD-0009", "type": 30}]})";
// A single crate: a command without a serial would land on it.
const char* const kOnlyAnother = R"({"crates": [{"serial": "ODD-0009", "type": 30}]})";

INSTANTIATE_TEST_SUITE_P(Rows, ServerRestart,
                         ::testing::Values(RestartRow{"CrateMovedStartSecondMarks", kMovedAndOthers,
                                                      &MarkControl::StartSecondMarks, "start-second-marks",
                                                      true, QBX_OK, kMovedList},
                                           RestartRow{"CrateMovedMakeStartMark", kMovedAndOthers,
                                                      &MarkControl::MakeStartMark, "make-start-mark", true,
                                                      QBX_OK, kMovedList},
                                           RestartRow{"CrateGoneStopSecondMarks",
                                                      kWithoutIt,
                                                      &MarkControl::StopSecondMarks,
                                                      "stop-second-marks",
                                                      false,
                                                      QBX_ERR_CRATE_NOT_FOUND,
                                                      {u"NB2-0001", u"B12-0003", u"ODD-0009"}},
                                           RestartRow{"OnlyAnotherCrateStartSecondMarks",
                                                      kOnlyAnother,
                                                      &MarkControl::StartSecondMarks,
                                                      "start-second-marks",
                                                      false,
                                                      QBX_ERR_CRATE_NOT_FOUND,
                                                      {u"ODD-0009"}},
                                           RestartRow{"StaysDownMakeStartMark",
                                                      std::nullopt,
                                                      &MarkControl::MakeStartMark,
                                                      "make-start-mark",
                                                      false,
                                                      QBX_ERR_SERVER_UNREACHABLE,
                                                      {}}),
                         [](const ::testing::TestParamInfo<RestartRow>& row) { return row.param.name; });

}  // namespace
