// Crate discovery and the mark commands, against a fake window and the crate library's test double.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_window.h"
#include "mark_control.h"
#include "qbxapi_double.h"

namespace {

using qbx::marks::MarkControl;
using qbx::marks::MarkModeCodes;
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
    // Both maps are keyed by connection number: how often each was closed, and the index in calls
    // of the last call made on it.
    std::map<uint32_t, int> closes;
    std::map<uint32_t, size_t> last_call;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        // Looking up an error text is not a call on a handle, so it is left out of the connection
        // check and of the last-call record.
        if (c.op == Op::GetErrorString) continue;
        EXPECT_NE(c.connection, 0u) << qbx::test::OpName(c.op) << " on a handle that never saw QBX_Init";
        // Enters the connection with a count of 0, so that a handle that is never closed still
        // appears in the loop below and fails there. Without this entry a leak would go unnoticed,
        // because no Close would ever create one.
        if (c.op == Op::Init) closes.try_emplace(c.connection, 0);
        if (c.op == Op::Close) ++closes[c.connection];
        // The value recorded at the moment of the open is what counts: clearing the field later
        // would be too late for the library.
        if (c.op == Op::Open) {
            EXPECT_EQ(c.zero_word, 0) << "zero_word not cleared before QBX_Open";
        }
        // Overwritten on each call, so after the loop it holds the index of the connection's final
        // call.
        last_call[c.connection] = i;
    }
    for (auto [connection, count] : closes) {
        // A count of 0 is a leaked handle and 2 is a double close.
        EXPECT_EQ(count, 1) << "connection " << connection << " closed " << count << " times";
        // The count alone would accept Init, Close, Open, which has one close but ends in use.
        // Requiring Close as the last call rules that out.
        EXPECT_EQ(calls[last_call[connection]].op, Op::Close)
            << "connection " << connection << " used after close";
    }
}

// Gives n crates named OLD-0, OLD-1 and so on, with every other field at its default. No refresh
// case expects a serial with this prefix, so a line left over from the earlier refresh shows up as
// a mismatch. With n = 0 the list is empty.
std::vector<Crate> PlainCrates(int n) {
    std::vector<Crate> crates;
    for (int i = 0; i < n; ++i) crates.push_back({.serial = "OLD-" + std::to_string(i)});
    return crates;
}

// ---------------------------------------------------------------------------------------------------
// RefreshCrateList

struct RefreshCase {
    // Also becomes the suffix of the test's name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    const char* name;
    int prior_crates;     // crates listed by an earlier refresh
    int prior_selection;  // line selected before this refresh
    // What the library double does during the refresh under test; the earlier refresh uses
    // PlainCrates instead. A crate in it is written by position: serial, type, result of the open,
    // result of the info query. A crate given without a type is expected to show as QBX-NB-2.
    Script script;
    // The expected window lines, model and serial, in the server's order.
    std::vector<std::u16string> lines;
    // The expected serials, one per line at the same index. They are kept apart from the lines
    // because the commands look the serial up by index and do not parse the line.
    std::vector<std::u16string> serials;
    // The line expected to be selected afterwards, or -1 for none.
    int selected;
    // Every error text expected in the window. A crate that is skipped adds nothing here; only a
    // failed server open or a failed list does.
    std::vector<std::u16string> reports;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameterised tests are registered under Cases/Refresh, so the plain tests further down can
// use the name Refresh as well.
class Refresh : public testing::TestWithParam<RefreshCase> {};

TEST_P(Refresh, RebuildsListInStepAndKeepsSelectionByPosition) {
    const RefreshCase& c = GetParam();
    // The window is declared before the control because the control keeps a reference to it and
    // must not outlive it.
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = PlainCrates(c.prior_crates)});
    control.RefreshCrateList();
    // Stops the test when the setup went wrong, since the selection made next would then point at
    // a line that may not exist.
    ASSERT_EQ(window.CrateLineCount(), c.prior_crates);
    // Set after the first refresh, because a refresh clears the lines and chooses the selection
    // itself.
    window.SelectCrateLine(c.prior_selection);

    // Installs the case's script and starts a new call record, so the handle check at the end sees
    // the second refresh alone.
    qbx::test::Reset(c.script);
    control.RefreshCrateList();

    EXPECT_EQ(window.lines, c.lines);
    // Checked together with the lines: if the two went out of step, a command would reach a
    // different crate from the one the operator selected.
    EXPECT_EQ(control.CrateSerials(), c.serials);
    EXPECT_EQ(window.selected, c.selected);
    // The window was never reset, so this also proves that the first refresh reported nothing.
    EXPECT_EQ(window.reports, c.reports);
    // Runs for failing cases too, where the refresh returns early and the handles must still be
    // closed.
    ExpectHandlesClosedOnce(qbx::test::Calls());
}

// Spelled out here instead of taken from mark_actions.h, so that an accidental change to the text
// shown to the operator fails the tests.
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

// The serial used is sixteen characters long and has to reach the window whole, so a loss of even
// its last character would show in the line.
TEST(Refresh, SerialsLongerThanASlotAreCutAtSixteen) {
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = {{"0123456789ABCDEF"}}});
    control.RefreshCrateList();
    EXPECT_EQ(window.lines, std::vector<std::u16string>{u"QBX-NB-2: 0123456789ABCDEF"});
}

// Fixes the order of the library calls, which the list contents cannot show: opening all crates
// first would give the same lines. Each crate has to be closed before the next one is initialised,
// and the server's handle has to close last.
TEST(Refresh, VisitsCratesOneAtATimeWhileServerStaysOpen) {
    FakeWindow window;
    MarkControl control(window);
    qbx::test::Reset({.crates = {{"A"}, {"B"}}});
    control.RefreshCrateList();
    // Only the names of the operations are compared here; which crate each open goes to is checked
    // separately below.
    std::vector<std::string> ops;
    for (const Call& c : qbx::test::Calls()) ops.push_back(qbx::test::OpName(c.op));
    EXPECT_EQ(ops, (std::vector<std::string>{"Init", "Open", "GetCrates",              // server
                                             "Init", "Open", "GetCrateInfo", "Close",  // A
                                             "Init", "Open", "GetCrateInfo", "Close",  // B
                                             "Close"}));                               // server
    // Positions 1, 4 and 8 of the sequence above are its three opens: the server, then A, then B.
    // A change to the expected sequence moves these indexes too.
    EXPECT_EQ(qbx::test::Calls()[1].serial, SerialOf(QBX_SERVER_SERIAL));
    EXPECT_EQ(qbx::test::Calls()[4].serial, SerialOf("A"));
    EXPECT_EQ(qbx::test::Calls()[8].serial, SerialOf("B"));
}

// ---------------------------------------------------------------------------------------------------
// The three mark commands

using qbx::test::CallTrace;

// One prefix for a failed open, whichever command was clicked, followed by a separate prefix for
// each command. Since the three command prefixes differ, a report that took its text from the
// wrong command fails its row.
const std::u16string kCrateFailed = u"Не удалось установить связь с крейтом: ";
const std::u16string kStartFailed = u"Не удалось запустить синхрометки: ";
const std::u16string kStopFailed = u"Не удалось остановить синхрометки: ";
const std::u16string kStartMarkFailed = u"Не удалось сгенерировать метку СТАРТ: ";

// The list holds CR-1, CR-2, CR-3; a row picks a line and an entry in each mode box (-1: typed text
// that is no entry), sets what CR-2 and a bare handle do, clicks one command, and says which calls the
// library saw and what the operator was told.
struct CommandRow {
    // Used as the test's name suffix, so it has to be unique and free of spaces and punctuation.
    const char* name;
    // A pointer to the public handler, so each row goes in through the same entry point as a
    // button click.
    void (MarkControl::*command)();
    // The list line to select: 1 is CR-2, the only crate whose behaviour a row can change, and -1
    // leaves no line selected.
    int selected;
    // Index into the mode table, not the mode code: entry 0 has to reach the library as code 5,
    // and entry 4 as code 4.
    int second_entry;
    int start_entry;
    // The rows name their fields with designated initialisers, which have to follow the
    // declaration order, so moving a field here means reordering the rows as well.
    int32_t open_error = QBX_OK;     // CR-2's open
    int32_t command_error = QBX_OK;  // CR-2's answer to any mark command
    const char* init_serial = "";    // where a handle that was given no serial goes
    // The exact calls expected from the command alone, in order and separated by spaces, with the
    // serial after Open and the mode code after a mode command. A call without an argument stands
    // as its bare name.
    const char* trace;
    // Left empty by the rows that succeed, which therefore also require that a successful command
    // shows no message.
    std::vector<std::u16string> reports;
};

void PrintTo(const CommandRow& row, std::ostream* os) {
    *os << row.name;
}

class Command : public testing::TestWithParam<CommandRow> {};

TEST_P(Command, OneConnectionOneCommandAtMostOneReport) {
    const CommandRow& row = GetParam();
    FakeWindow window;
    MarkControl control(window);
    // The same script serves both phases. Its first version has no errors, because a CR-2 that
    // failed to open during the refresh would be left out of the list and could not be selected.
    Script script{.crates = {{"CR-1", 31}, {"CR-2", 41}, {"CR-3", 10}}};
    qbx::test::Reset(script);
    control.RefreshCrateList();
    ASSERT_EQ(window.CrateLineCount(), 3);
    window.SelectCrateLine(row.selected);
    // Both boxes are set in each row, to different entries in the plain mode rows, so a command
    // that read the wrong box would send a different code.
    window.second_mode = row.second_entry;
    window.start_mode = row.start_entry;
    // A full copy taken just before the click, to compare the window against afterwards.
    const FakeWindow before = window;

    // Index 1 is CR-2. The errors go in only now, after it has been listed.
    script.crates[1].open_error = row.open_error;
    script.crates[1].command_error = row.command_error;
    // Matters only for the rows with no line selected; otherwise the selected line's serial
    // replaces what the handle was given by QBX_Init.
    script.init_serial = SerialOf(row.init_serial);
    // Puts the changed script in force and drops the refresh's calls, so the trace begins with the
    // command's own Init.
    qbx::test::Reset(script);
    (control.*row.command)();

    // Comparing the whole string also catches extra calls. After a failed open there must be no
    // mark command, and with typed text in the command's own box the crate is opened and closed
    // without one.
    EXPECT_EQ(CallTrace(), row.trace);
    // Compares the entire list, so a second report for the same failure fails the row just as a
    // missing one does.
    EXPECT_EQ(window.reports, row.reports);
    ExpectHandlesClosedOnce(qbx::test::Calls());
    // A command never changes the window.
    EXPECT_EQ(window.lines, before.lines);
    EXPECT_EQ(window.selected, before.selected);
    EXPECT_EQ(window.second_mode, before.second_mode);
    EXPECT_EQ(window.start_mode, before.start_mode);
    // A command reads the serials by index and must leave them as the refresh built them, also
    // when it fails.
    EXPECT_EQ(control.CrateSerials(), (std::vector<std::u16string>{u"CR-1", u"CR-2", u"CR-3"}));
}

// Short names for the three handlers, so that a row in the table states its command in one word.
constexpr auto kStart = &MarkControl::StartSecondMarks;
constexpr auto kStop = &MarkControl::StopSecondMarks;
constexpr auto kMark = &MarkControl::MakeStartMark;

// Each mode command reads its own box: the other box always holds another entry.
INSTANTIATE_TEST_SUITE_P(
    Rows, Command,
    testing::Values(
        CommandRow{.name = "StartInternal",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 1,
                   .trace = "Init Open[CR-2] StartSecondMark(5) Close"},
        CommandRow{.name = "StartRisingDigin1",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 1,
                   .start_entry = 2,
                   .trace = "Init Open[CR-2] StartSecondMark(1) Close"},
        CommandRow{.name = "StartFallingDigin1",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 2,
                   .start_entry = 3,
                   .trace = "Init Open[CR-2] StartSecondMark(2) Close"},
        CommandRow{.name = "StartRisingDigin2",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 3,
                   .start_entry = 4,
                   .trace = "Init Open[CR-2] StartSecondMark(3) Close"},
        CommandRow{.name = "StartFallingDigin2",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 4,
                   .start_entry = 0,
                   .trace = "Init Open[CR-2] StartSecondMark(4) Close"},
        CommandRow{.name = "MarkInternal",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 1,
                   .start_entry = 0,
                   .trace = "Init Open[CR-2] MakeStartMark(5) Close"},
        CommandRow{.name = "MarkRisingDigin1",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 2,
                   .start_entry = 1,
                   .trace = "Init Open[CR-2] MakeStartMark(1) Close"},
        CommandRow{.name = "MarkFallingDigin1",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 3,
                   .start_entry = 2,
                   .trace = "Init Open[CR-2] MakeStartMark(2) Close"},
        CommandRow{.name = "MarkRisingDigin2",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 4,
                   .start_entry = 3,
                   .trace = "Init Open[CR-2] MakeStartMark(3) Close"},
        CommandRow{.name = "MarkFallingDigin2",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 4,
                   .trace = "Init Open[CR-2] MakeStartMark(4) Close"},
        CommandRow{.name = "Stop",
                   .command = kStop,
                   .selected = 1,
                   .second_entry = 3,
                   .start_entry = 2,
                   .trace = "Init Open[CR-2] StopSecondMark Close"},
        // The open fails: one report with the crate prefix, no command, the handle still closed.
        CommandRow{.name = "StartOpenFails",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .open_error = QBX_ERR_CRATE_NOT_ANSWERING,
                   .trace = "Init Open[CR-2] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)}},
        CommandRow{.name = "StopOpenFails",
                   .command = kStop,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .open_error = QBX_ERR_CRATE_NOT_ANSWERING,
                   .trace = "Init Open[CR-2] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)}},
        CommandRow{.name = "MarkOpenFails",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .open_error = QBX_ERR_CRATE_NOT_ANSWERING,
                   .trace = "Init Open[CR-2] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)}},
        // The crate refuses: one report with the command's own prefix.
        CommandRow{.name = "StartRejected",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 2,
                   .start_entry = 0,
                   .command_error = QBX_ERR_COMMAND_REJECTED,
                   .trace = "Init Open[CR-2] StartSecondMark(2) GetErrorString Close",
                   .reports = {kStartFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        CommandRow{.name = "StopRejected",
                   .command = kStop,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .command_error = QBX_ERR_COMMAND_REJECTED,
                   .trace = "Init Open[CR-2] StopSecondMark GetErrorString Close",
                   .reports = {kStopFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        CommandRow{.name = "MarkRejected",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 0,
                   .start_entry = 3,
                   .command_error = QBX_ERR_COMMAND_REJECTED,
                   .trace = "Init Open[CR-2] MakeStartMark(3) GetErrorString Close",
                   .reports = {kStartMarkFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)}},
        // No line selected: the handle keeps what QBX_Init gave it and goes wherever that reaches.
        CommandRow{.name = "StartNoLineReachesInitSerial",
                   .command = kStart,
                   .selected = -1,
                   .second_entry = 1,
                   .start_entry = 0,
                   .init_serial = "CR-3",
                   .trace = "Init Open[CR-3] StartSecondMark(1) Close"},
        CommandRow{.name = "StopNoLineReachesInitSerial",
                   .command = kStop,
                   .selected = -1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .init_serial = "CR-3",
                   .trace = "Init Open[CR-3] StopSecondMark Close"},
        CommandRow{.name = "MarkNoLineReachesInitSerial",
                   .command = kMark,
                   .selected = -1,
                   .second_entry = 0,
                   .start_entry = 1,
                   .init_serial = "CR-3",
                   .trace = "Init Open[CR-3] MakeStartMark(1) Close"},
        CommandRow{.name = "StartNoLineNoCrate",
                   .command = kStart,
                   .selected = -1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .trace = "Init Open[] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_SELECTED)}},
        CommandRow{.name = "StopNoLineNoCrate",
                   .command = kStop,
                   .selected = -1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .trace = "Init Open[] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_SELECTED)}},
        CommandRow{.name = "MarkNoLineNoCrate",
                   .command = kMark,
                   .selected = -1,
                   .second_entry = 0,
                   .start_entry = 0,
                   .trace = "Init Open[] GetErrorString Close",
                   .reports = {kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_SELECTED)}},
        // Typed text in the command's own box: no mode to send, reported with the command's prefix;
        // typed text in the other box, or for the stop, which has no mode, changes nothing.
        CommandRow{.name = "StartTypedMode",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = -1,
                   .start_entry = 2,
                   .trace = "Init Open[CR-2] GetErrorString Close",
                   .reports = {kStartFailed + ErrorText(QBX_ERR_INVALID_MARK_MODE)}},
        CommandRow{.name = "MarkTypedMode",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = 2,
                   .start_entry = -1,
                   .trace = "Init Open[CR-2] GetErrorString Close",
                   .reports = {kStartMarkFailed + ErrorText(QBX_ERR_INVALID_MARK_MODE)}},
        CommandRow{.name = "StartTypedInOtherBox",
                   .command = kStart,
                   .selected = 1,
                   .second_entry = 3,
                   .start_entry = -1,
                   .trace = "Init Open[CR-2] StartSecondMark(3) Close"},
        CommandRow{.name = "MarkTypedInOtherBox",
                   .command = kMark,
                   .selected = 1,
                   .second_entry = -1,
                   .start_entry = 4,
                   .trace = "Init Open[CR-2] MakeStartMark(4) Close"},
        CommandRow{.name = "StopTypedInBothBoxes",
                   .command = kStop,
                   .selected = 1,
                   .second_entry = -1,
                   .start_entry = -1,
                   .trace = "Init Open[CR-2] StopSecondMark Close"}),
    [](const testing::TestParamInfo<CommandRow>& row) { return std::string(row.param.name); });

// The order matters as much as the values: the internal source comes first although its code is
// the highest, and the four input modes follow as codes 1 to 4. A table sorted by code would make
// entry 0 send mode 1.
TEST(MarkModeCodes, EntriesMapToTheirSources) {
    EXPECT_EQ(MarkModeCodes, (std::array<uint8_t, 5>{QBX_MARK_MODE_INTERNAL, QBX_MARK_MODE_DIGIN1_RISE,
                                                     QBX_MARK_MODE_DIGIN1_FALL, QBX_MARK_MODE_DIGIN2_RISE,
                                                     QBX_MARK_MODE_DIGIN2_FALL}));
    // Ties the window's texts to the same positions by checking both ends of the table. If the
    // texts were reordered without their codes, the operator would pick one source and the crate
    // would get another.
    EXPECT_EQ(qbx::kMarkModes[0].entry, u"Внутренняя");
    EXPECT_EQ(qbx::kMarkModes[4].entry, u"Спад DIGIN2");
}

}  // namespace
