// The mark control logic against the real crate library and a real qbx-crate-server, without a window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_window.h"
#include "loopback_io.h"
#include "mark_control.h"
#include "server_process.h"

namespace {

using qbx::marks::MarkControl;
using qbx::test::FakeWindow;

// KNB1-0002 fails its info query, so a refresh lists only three of these four crates; ODD-0004
// answers with a type that has no model name and is still listed.
const char* kCrates = R"({"crates": [
    {"serial": "NB2-0001", "type": 31},
    {"serial": "KNB1-0002", "type": 41, "faults": {"info_fails": true}},
    {"serial": "B12-0003", "type": 10},
    {"serial": "ODD-0004", "type": 11}
]})";

// Both fragments must occur in the same line, so a crate and command from one entry cannot pair
// with the mode of another.
bool JournalHas(const std::vector<std::string>& journal, const std::string& a, const std::string& b) {
    for (const auto& line : journal) {
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
}

TEST(EndToEnd, ListsAnsweringCratesAndCommandsReachThePickedOne) {
    qbx::test::ServerProcess server({.crates_json = kCrates});
    // The final 1 overwrites an address that an earlier test left in this process.
    setenv("QBXAPI_SERVER", server.Address().c_str(), 1);
    FakeWindow window;
    MarkControl control(window);

    control.RefreshCrateList();
    EXPECT_EQ(window.lines, (std::vector<std::u16string>{u"QBX-NB-2: NB2-0001", u"QBX-B-12: B12-0003",
                                                         u"Неизвестный крейт: ODD-0004"}));
    EXPECT_EQ(window.selected, -1);
    EXPECT_TRUE(window.reports.empty());

    window.SelectCrateLine(1);
    window.second_mode = 4;  // "Спад DIGIN2"
    control.StartSecondMarks();
    // A list position is not the mode code: position 0 here must reach the journal as mode=5,
    // while position 4 above arrives as mode=4.
    window.start_mode = 0;  // "Внутренняя"
    control.MakeStartMark();
    control.StopSecondMarks();
    EXPECT_TRUE(window.reports.empty());

    // Waits for the journal lines to arrive before they are read; the exact size check then
    // rejects a fourth.
    ASSERT_TRUE(server.WaitForJournal(3));
    const auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_TRUE(JournalHas(journal, "crate=B12-0003 command=start-second-marks", "mode=4"));
    EXPECT_TRUE(JournalHas(journal, "crate=B12-0003 command=make-start-mark", "mode=5"));
    EXPECT_TRUE(JournalHas(journal, "crate=B12-0003 command=stop-second-marks", "result=0"));
}

TEST(EndToEnd, NoSelectionWithSeveralCratesIsRefusedNotGuessed) {
    qbx::test::ServerProcess server({.crates_json = kCrates});
    setenv("QBXAPI_SERVER", server.Address().c_str(), 1);
    FakeWindow window;
    MarkControl control(window);
    control.RefreshCrateList();

    // Three crates are listed and none is selected, so there is no single crate to fall back on.
    control.StartSecondMarks();
    ASSERT_EQ(window.reports.size(), 1u);
    // rfind from position 0 is a prefix test; the text after the colon is left open.
    EXPECT_EQ(window.reports[0].rfind(u"Не удалось установить связь с крейтом: ", 0), 0u);
    EXPECT_EQ(server.Journal().size(), 0u);
}

TEST(EndToEnd, ServerDownGivesOneReportWithTheLibraryText) {
    setenv("QBXAPI_SERVER", ("127.0.0.1:" + std::to_string(qbx::test::UnusedPort())).c_str(), 1);
    FakeWindow window;
    MarkControl control(window);
    control.RefreshCrateList();
    // Comparing the whole vector pins both the wording and the count, so a second report would
    // fail too.
    EXPECT_EQ(window.reports, std::vector<std::u16string>{
                                  u"Не удалось установить связь с сервером: Нет связи с сервером крейтов"});
    EXPECT_TRUE(window.lines.empty());
}

}  // namespace
