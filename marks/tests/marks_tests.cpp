// Crate discovery and the mark commands, against a fake window and the crate library's test double.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_window.h"
#include "mark_control.h"
#include "qbxapi_double.h"

namespace {

using qbx::proto::SerialOf;
using qbx::test::Call;
using qbx::test::Crate;
using qbx::test::ErrorText;
using qbx::test::FakeWindow;
using qbx::test::Op;
using qbx::test::Script;

// Every handle that saw QBX_Init is closed exactly once, as its last call; every open found zero_word
// already set to 0.
void ExpectHandlesClosedOnce(const std::vector<Call>& calls) {
    std::map<uint32_t, int> closes;
    std::map<uint32_t, size_t> last_call;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.op == Op::GetErrorString) continue;
        EXPECT_NE(c.connection, 0u) << qbx::test::OpName(c.op) << " on a handle that never saw QBX_Init";
        if (c.op == Op::Init) closes.try_emplace(c.connection, 0);
        if (c.op == Op::Close) ++closes[c.connection];
        if (c.op == Op::Open) {
            EXPECT_EQ(c.zero_word, 0) << "zero_word not cleared before QBX_Open";
        }
        last_call[c.connection] = i;
    }
    for (auto [connection, count] : closes) {
        EXPECT_EQ(count, 1) << "connection " << connection << " closed " << count << " times";
        EXPECT_EQ(calls[last_call[connection]].op, Op::Close)
            << "connection " << connection << " used after close";
    }
}

std::vector<Crate> PlainCrates(int n) {
    std::vector<Crate> crates;
    for (int i = 0; i < n; ++i) crates.push_back({.serial = "OLD-" + std::to_string(i)});
    return crates;
}

// ---------------------------------------------------------------------------------------------------
// RefreshCrateList

struct RefreshCase {
    const char* name;
    int prior_crates;     // crates listed by an earlier refresh
    int prior_selection;  // line selected before this refresh
    Script script;
    std::vector<std::u16string> lines;
    std::vector<std::u16string> serials;
    int selected;
    std::vector<std::u16string> reports;
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

class Refresh : public testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, RebuildsListInStepAndKeepsSelectionByPosition) {
    const RefreshCase& c = GetParam();
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = PlainCrates(c.prior_crates)});
    control.RefreshCrateList();
    ASSERT_EQ(window.CrateLineCount(), c.prior_crates);
    window.SelectCrateLine(c.prior_selection);

    qbx::test::Reset(c.script);
    control.RefreshCrateList();

    EXPECT_EQ(window.lines, c.lines);
    EXPECT_EQ(control.CrateSerials(), c.serials);
    EXPECT_EQ(window.selected, c.selected);
    EXPECT_EQ(window.reports, c.reports);
    ExpectHandlesClosedOnce(qbx::test::Calls());
}

const std::u16string kServer = u"Не удалось установить связь с сервером: ";
const std::u16string kList = u"Не удалось получить список крейтов: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refresh,
    testing::Values(
        RefreshCase{"no_crates", 2, 1, {}, {}, {}, -1, {}},
        RefreshCase{
            "every_model_and_unknown",
            0,
            -1,
            {.crates =
                 {{"B12", 10}, {"B1", 21}, {"NB12", 30}, {"NB2", 31}, {"KB1", 40}, {"KNB1", 41}, {"X", 11}}},
            {u"QBX-B-12: B12", u"QBX-B-1: B1", u"QBX-NB-12: NB12", u"QBX-NB-2: NB2", u"QBX-KB-1: KB1",
             u"QBX-KNB-1: KNB1", u"Неизвестный крейт: X"},
            {u"B12", u"B1", u"NB12", u"NB2", u"KB1", u"KNB1", u"X"},
            -1,
            {}},
        RefreshCase{"second_of_three_fails_open",
                    0,
                    -1,
                    {.crates = {{"A", 31}, {"B", 31, QBX_ERR_CRATE_NOT_ANSWERING}, {"C", 10}}},
                    {u"QBX-NB-2: A", u"QBX-B-12: C"},
                    {u"A", u"C"},
                    -1,
                    {}},
        RefreshCase{"first_fails_info_later_still_tried",
                    0,
                    -1,
                    {.crates = {{"A", 31, QBX_OK, QBX_ERR_CRATE_NOT_ANSWERING}, {"B", 41}}},
                    {u"QBX-KNB-1: B"},
                    {u"B"},
                    -1,
                    {}},
        RefreshCase{
            "listed_crate_unknown_to_server_skipped",
            0,
            -1,
            {.crates = {{"A", 31}},
             .slots = std::array<qbx::test::Serial, QBX_CRATE_SLOTS>{SerialOf("GONE"), {}, SerialOf("A")}},
            {u"QBX-NB-2: A"},
            {u"A"},
            -1,
            {}},
        RefreshCase{"selection_past_end_goes_to_last",
                    3,
                    2,
                    {.crates = {{"A"}, {"B"}}},
                    {u"QBX-NB-2: A", u"QBX-NB-2: B"},
                    {u"A", u"B"},
                    1,
                    {}},
        RefreshCase{"selection_kept_by_position",
                    3,
                    1,
                    {.crates = {{"A"}, {"B"}, {"C"}}},
                    {u"QBX-NB-2: A", u"QBX-NB-2: B", u"QBX-NB-2: C"},
                    {u"A", u"B", u"C"},
                    1,
                    {}},
        RefreshCase{"no_selection_stays_none",
                    3,
                    -1,
                    {.crates = {{"A"}, {"B"}}},
                    {u"QBX-NB-2: A", u"QBX-NB-2: B"},
                    {u"A", u"B"},
                    -1,
                    {}},
        RefreshCase{"server_unreachable",
                    2,
                    0,
                    {.server_open_error = QBX_ERR_SERVER_UNREACHABLE, .crates = {{"A"}}},
                    {},
                    {},
                    -1,
                    {kServer + ErrorText(QBX_ERR_SERVER_UNREACHABLE)}},
        RefreshCase{"list_refused",
                    2,
                    1,
                    {.get_crates_error = QBX_ERR_TIMEOUT, .crates = {{"A"}}},
                    {},
                    {},
                    -1,
                    {kList + ErrorText(QBX_ERR_TIMEOUT)}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Refresh, SerialsLongerThanASlotAreCutAtSixteen) {
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = {{"0123456789ABCDEF"}}});
    control.RefreshCrateList();
    EXPECT_EQ(window.lines, std::vector<std::u16string>{u"QBX-NB-2: 0123456789ABCDEF"});
}

TEST(Refresh, VisitsCratesOneAtATimeWhileServerStaysOpen) {
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = {{"A"}, {"B"}}});
    control.RefreshCrateList();
    std::vector<std::string> ops;
    for (const Call& c : qbx::test::Calls()) ops.push_back(qbx::test::OpName(c.op));
    EXPECT_EQ(ops, (std::vector<std::string>{"Init", "Open", "GetCrates",              // server
                                             "Init", "Open", "GetCrateInfo", "Close",  // A
                                             "Init", "Open", "GetCrateInfo", "Close",  // B
                                             "Close"}));                               // server
    EXPECT_EQ(qbx::test::Calls()[1].serial, SerialOf(QBX_SERVER_SERIAL));
    EXPECT_EQ(qbx::test::Calls()[4].serial, SerialOf("A"));
    EXPECT_EQ(qbx::test::Calls()[8].serial, SerialOf("B"));
}

// ---------------------------------------------------------------------------------------------------
// The three mark commands

enum class Handler { StartSecondMarks, StopSecondMarks, MakeStartMark };
enum class Scenario {
    Success,
    OpenFails,
    CommandFails,
    NoLineSelectedOneCrate,
    NoLineSelectedNoCrate,
    TypedModeText
};

const char* Name(Handler h) {
    switch (h) {
        case Handler::StartSecondMarks:
            return "StartSecondMarks";
        case Handler::StopSecondMarks:
            return "StopSecondMarks";
        case Handler::MakeStartMark:
            return "MakeStartMark";
    }
    return "?";
}
const char* Name(Scenario s) {
    switch (s) {
        case Scenario::Success:
            return "Success";
        case Scenario::OpenFails:
            return "OpenFails";
        case Scenario::CommandFails:
            return "CommandFails";
        case Scenario::NoLineSelectedOneCrate:
            return "NoLineSelectedOneCrate";
        case Scenario::NoLineSelectedNoCrate:
            return "NoLineSelectedNoCrate";
        case Scenario::TypedModeText:
            return "TypedModeText";
    }
    return "?";
}

void PrintTo(Handler h, std::ostream* os) {
    *os << Name(h);
}
void PrintTo(Scenario s, std::ostream* os) {
    *os << Name(s);
}

class Command : public testing::TestWithParam<std::tuple<Handler, Scenario, int>> {};

TEST_P(Command, OneConnectionOneCommandAtMostOneReport) {
    const auto [handler, scenario, entry] = GetParam();
    FakeWindow window;
    MarkControl control(window);
    Script script{.crates = {{"CR-1", 31}, {"CR-2", 41}, {"CR-3", 10}}};
    qbx::test::Reset(script);
    control.RefreshCrateList();
    ASSERT_EQ(window.CrateLineCount(), 3);

    // The operator picks line 1 (CR-2) and a mode entry in both boxes.
    window.SelectCrateLine(1);
    window.second_mode = window.start_mode = entry;
    std::string expected_serial = "CR-2";
    switch (scenario) {
        case Scenario::Success:
            break;
        case Scenario::OpenFails:
            script.crates[1].open_error = QBX_ERR_CRATE_NOT_ANSWERING;
            break;
        case Scenario::CommandFails:
            script.crates[1].command_error = QBX_ERR_COMMAND_REJECTED;
            break;
        case Scenario::NoLineSelectedOneCrate:
            // Nothing selected: the handle keeps what QBX_Init gave it, which here names CR-3.
            window.SelectCrateLine(-1);
            script.init_serial = SerialOf("CR-3");
            expected_serial = "CR-3";
            break;
        case Scenario::NoLineSelectedNoCrate:
            window.SelectCrateLine(-1);
            expected_serial = "";
            break;
        case Scenario::TypedModeText:
            window.second_mode = window.start_mode = -1;
            break;
    }
    const FakeWindow before = window;
    qbx::test::Reset(script);

    Op command_op = Op::StopSecondMark;
    std::u16string prefix;
    switch (handler) {
        case Handler::StartSecondMarks:
            command_op = Op::StartSecondMark;
            prefix = u"Не удалось запустить синхрометки: ";
            control.StartSecondMarks();
            break;
        case Handler::StopSecondMarks:
            prefix = u"Не удалось остановить синхрометки: ";
            control.StopSecondMarks();
            break;
        case Handler::MakeStartMark:
            command_op = Op::MakeStartMark;
            prefix = u"Не удалось сгенерировать метку СТАРТ: ";
            control.MakeStartMark();
            break;
    }
    const bool has_mode = handler != Handler::StopSecondMarks;

    std::vector<std::u16string> expected_reports;
    bool command_sent = true;
    switch (scenario) {
        case Scenario::OpenFails:
            expected_reports = {u"Не удалось установить связь с крейтом: " +
                                ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)};
            command_sent = false;
            break;
        case Scenario::NoLineSelectedNoCrate:
            expected_reports = {u"Не удалось установить связь с крейтом: " +
                                ErrorText(QBX_ERR_CRATE_NOT_SELECTED)};
            command_sent = false;
            break;
        case Scenario::CommandFails:
            expected_reports = {prefix + ErrorText(QBX_ERR_COMMAND_REJECTED)};
            break;
        case Scenario::TypedModeText:
            if (has_mode) {
                expected_reports = {prefix + ErrorText(QBX_ERR_INVALID_MARK_MODE)};
                command_sent = false;
            }
            break;
        default:
            break;
    }
    EXPECT_EQ(window.reports, expected_reports);

    std::vector<Op> ops;
    for (const Call& c : qbx::test::Calls()) {
        if (c.op != Op::GetErrorString) ops.push_back(c.op);
    }
    std::vector<Op> expected_ops{Op::Init, Op::Open};
    if (command_sent) expected_ops.push_back(command_op);
    expected_ops.push_back(Op::Close);
    EXPECT_EQ(ops, expected_ops);

    const auto& calls = qbx::test::Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].serial, SerialOf(expected_serial)) << "the command went to another crate";
    for (const Call& c : calls) {
        if (c.op == command_op && has_mode) {
            EXPECT_EQ(c.mode, MarkModeCodes[static_cast<size_t>(entry)]);
        }
    }
    ExpectHandlesClosedOnce(calls);

    // A command never changes the window.
    EXPECT_EQ(window.lines, before.lines);
    EXPECT_EQ(window.selected, before.selected);
    EXPECT_EQ(window.second_mode, before.second_mode);
    EXPECT_EQ(window.start_mode, before.start_mode);
    EXPECT_EQ(control.CrateSerials(), (std::vector<std::u16string>{u"CR-1", u"CR-2", u"CR-3"}));
}

INSTANTIATE_TEST_SUITE_P(
    AllHandlersScenariosModes, Command,
    testing::Combine(testing::Values(Handler::StartSecondMarks, Handler::StopSecondMarks,
                                     Handler::MakeStartMark),
                     testing::Values(Scenario::Success, Scenario::OpenFails, Scenario::CommandFails,
                                     Scenario::NoLineSelectedOneCrate, Scenario::NoLineSelectedNoCrate,
                                     Scenario::TypedModeText),
                     testing::Range(0, 5)),
    [](const auto& p) {
        return std::string(Name(std::get<0>(p.param))) + "_" + Name(std::get<1>(p.param)) + "_entry" +
               std::to_string(std::get<2>(p.param));
    });

TEST(MarkModeCodes, EntriesMapToTheirSources) {
    EXPECT_EQ(MarkModeCodes, (std::array<uint8_t, 5>{QBX_MARK_MODE_INTERNAL, QBX_MARK_MODE_DIGIN1_RISE,
                                                     QBX_MARK_MODE_DIGIN1_FALL, QBX_MARK_MODE_DIGIN2_RISE,
                                                     QBX_MARK_MODE_DIGIN2_FALL}));
    EXPECT_EQ(std::u16string(MarkModeEntries[0]), u"Внутренняя");
    EXPECT_EQ(std::u16string(MarkModeEntries[4]), u"Спад DIGIN2");
}

}  // namespace
