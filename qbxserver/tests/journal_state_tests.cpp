/*
 * Checks journal line formatting, how mark commands change a crate's state, and what a registry
 * keeps across reloads, all by direct calls in one process. Journal lines are built at one fixed
 * time, so whole texts can be compared, and are then read back with the contract's own lookup. The
 * state tests pass a state and a set of faults to ApplyMarkCommand and look at both the returned
 * code and the state left behind. The registry test replaces the crate list twice and follows the
 * crates by identity as well as by value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "crate_registry.h"
#include "crate_state.h"
#include "journal.h"
#include "qbxapidefine.h"
#include "server_contract.h"

namespace qbx::server {
namespace {

using namespace std::chrono;

// 2026-12-22T01:30:00.123Z
const system_clock::time_point kWhen = system_clock::time_point(seconds(1797903000)) + milliseconds(123);

// A row's `status` is an input that the formatter prints as given, not something it works out from
// the mode. `name` becomes part of the test's name, so it must be unique and hold only letters and
// digits.
struct JournalCase {
    const char* name;
    MarkCommand command;
    // With no value, both the number and its description print as a dash: "mode=- (-)".
    std::optional<uint8_t> mode;
    int32_t status;
    const char* expected;
};

class JournalLine : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalLine, IsFormattedExactly) {
    const auto& c = GetParam();
    EXPECT_EQ(FormatJournalLine(kWhen, "NB2-0001", c.command, c.mode, c.status).Text(), c.expected);
}

// Modes 1 to 5 each appear with their description; 0 and 255, the ends of the byte's range, must
// still print their number, followed by "(invalid)".
INSTANTIATE_TEST_SUITE_P(
    Table, JournalLine,
    ::testing::Values(JournalCase{"StartRisingDigin1", MarkCommand::StartSecondMarks, 1, 0,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 "
                                  "command=start-second-marks mode=1 (rising edge DIGIN1) result=0"},
                      JournalCase{"StartFallingDigin1", MarkCommand::StartSecondMarks, 2, 0,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 "
                                  "command=start-second-marks mode=2 (falling edge DIGIN1) result=0"},
                      JournalCase{"StartMarkRisingDigin2", MarkCommand::MakeStartMark, 3, 0,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 command=make-start-mark "
                                  "mode=3 (rising edge DIGIN2) result=0"},
                      JournalCase{"StartMarkFallingDigin2", MarkCommand::MakeStartMark, 4, 0,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 command=make-start-mark "
                                  "mode=4 (falling edge DIGIN2) result=0"},
                      JournalCase{"Internal", MarkCommand::MakeStartMark, 5, 0,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 command=make-start-mark "
                                  "mode=5 (internal) result=0"},
                      JournalCase{"ZeroIsInvalid", MarkCommand::StartSecondMarks, 0,
                                  QBX_ERR_INVALID_MARK_MODE,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 "
                                  "command=start-second-marks mode=0 (invalid) result=-9"},
                      JournalCase{"HighIsInvalid", MarkCommand::MakeStartMark, 255, QBX_ERR_INVALID_MARK_MODE,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 command=make-start-mark "
                                  "mode=255 (invalid) result=-9"},
                      JournalCase{"StopHasNoMode", MarkCommand::StopSecondMarks, std::nullopt,
                                  QBX_ERR_COMMAND_REJECTED,
                                  "journal 2026-12-22T01:30:00.123Z crate=NB2-0001 command=stop-second-marks "
                                  "mode=- (-) result=-8"}),
    [](const auto& row) { return std::string(row.param.name); });

// The readers of the journal (the test launcher, the benchmarks) find its fields by the contract's
// keys; what the server writes must read back the same.
TEST(JournalLine, ReadsBackThroughTheContract) {
    namespace proto = qbx::proto;
    // Held in a string of its own, because the object FormatJournalLine returns is gone at the end
    // of this statement.
    const std::string line(FormatJournalLine(kWhen, "KNB1-7", MarkCommand::StartSecondMarks, 4, -8).Text());
    EXPECT_TRUE(proto::IsJournalLine(line));
    EXPECT_EQ(proto::JournalField(line, proto::kJournalCrate), "KNB1-7");
    // The expected name comes from the command table instead of a literal, so the written line and
    // the table cannot drift apart.
    EXPECT_EQ(proto::JournalField(line, proto::kJournalCommand),
              qbx::InfoOf(qbx::MarkCommand::StartSecondMarks).journal_name);
    EXPECT_EQ(proto::JournalField(line, proto::kJournalMode), "4");
    EXPECT_EQ(proto::JournalField(line, proto::kJournalResult), "-8");
    const std::string stop(
        FormatJournalLine(kWhen, "KNB1-7", MarkCommand::StopSecondMarks, std::nullopt, 0).Text());
    // A command without a mode still writes the field, with a placeholder as its value; only a key
    // that is not in the line gives nullopt, as below.
    EXPECT_EQ(proto::JournalField(stop, proto::kJournalMode), proto::kJournalNoMode);
    EXPECT_EQ(proto::JournalField(stop, "missing"), std::nullopt);
}

TEST(JournalTime, IsUtcWithZeroPaddedMilliseconds) {
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(milliseconds(7))), "1970-01-01T00:00:00.007Z");
    // A leap day in a century year, which exists only because 2000 is divisible by 400.
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(seconds(951782400))), "2000-02-29T00:00:00.000Z");
    // The date and time are kept from one second to the next: the milliseconds and a new second
    // must still come out right.
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(seconds(951782400) + milliseconds(999))),
              "2000-02-29T00:00:00.999Z");
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(seconds(951782401) + milliseconds(40))),
              "2000-02-29T00:00:01.040Z");
    // Times before 1970 must round down to the second: -1 ms is second -1 plus 999 ms. Rounding
    // toward zero would give second 0 and a negative remainder.
    EXPECT_EQ(FormatUtcMillis(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

TEST(CrateState, MarkCommandsChangeTheStateOnlyWhenAccepted) {
    CrateState state;
    const Faults fine;
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::StartSecondMarks, QBX_MARK_MODE_DIGIN2_FALL),
              QBX_OK);
    // The values are whether second marks are running, the mode they were last started with, and
    // the number of start marks accepted.
    EXPECT_EQ(state, (CrateState{true, 4, 0}));
    // A second start switches the source.
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::StartSecondMarks, QBX_MARK_MODE_INTERNAL), QBX_OK);
    EXPECT_EQ(state, (CrateState{true, 5, 0}));
    // 6 is the first value above the valid modes; the refused start must leave mode 5 in place.
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::StartSecondMarks, 6), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(state, (CrateState{true, 5, 0}));
    // A start mark has a mode of its own: this one uses DIGIN1, yet the second marks stay on 5 and
    // only the count goes from 0 to 1. The refused mark after it adds nothing.
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::MakeStartMark, QBX_MARK_MODE_DIGIN1_RISE), QBX_OK);
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::MakeStartMark, 0), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(state, (CrateState{true, 5, 1}));
    // Stop ignores the mode byte, and stopping twice is accepted.
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::StopSecondMarks, 0), QBX_OK);
    EXPECT_EQ(ApplyMarkCommand(state, fine, MarkCommand::StopSecondMarks, 0), QBX_OK);
    // Stopping clears the running flag alone; the last mode and the count stay.
    EXPECT_EQ(state, (CrateState{false, 5, 1}));
}

TEST(CrateState, RejectingCrateKeepsItsStateAndStillReportsABadMode) {
    // No value here is a default or matches the mode sent below, so a command that slipped through
    // would show: a start would set mode 5, a stop would clear the flag, a start mark would make
    // the count 3.
    CrateState state{true, 3, 2};
    Faults rejecting;
    rejecting.commands_rejected = true;
    for (auto command :
         {MarkCommand::StartSecondMarks, MarkCommand::StopSecondMarks, MarkCommand::MakeStartMark}) {
        EXPECT_EQ(ApplyMarkCommand(state, rejecting, command, QBX_MARK_MODE_INTERNAL),
                  QBX_ERR_COMMAND_REJECTED);
    }
    // The mode is checked before the rejection fault, so a bad mode gets its own error even from a
    // crate that rejects everything.
    EXPECT_EQ(ApplyMarkCommand(state, rejecting, MarkCommand::MakeStartMark, 9), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(state, (CrateState{true, 3, 2}));
}

TEST(CrateRegistry, ReloadKeepsTheStateOfCratesThatStayAndForgetsTheOthers) {
    CrateRegistry registry;
    registry.Replace({{"A", 31, {}}, {"B", 30, {}}});
    registry.Find("A")->state.start_marks = 3;
    registry.Find("B")->state.start_marks = 7;
    // Weak pointers, so that the test does not itself keep a crate alive; with a shared one, the
    // check that B has expired could never pass.
    const std::weak_ptr<Crate> a_before = registry.Find("A");
    const std::weak_ptr<Crate> b_before = registry.Find("B");

    Faults rejecting;
    rejecting.commands_rejected = true;
    // One reload covers three cases: C is new, A stays with another type and faults, and B is
    // gone.
    registry.Replace({{"C", 10, {}}, {"A", 41, rejecting}});

    // Asserted rather than expected, since the next lines index two entries.
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry.All()[0]->config.serial, "C");  // file order, not the order of first appearance
    EXPECT_EQ(registry.All()[1]->config.serial, "A");
    EXPECT_EQ(registry.Find("A"), a_before.lock()) << "open connections to A must stay valid";
    EXPECT_EQ(registry.Find("A")->state.start_marks, 3u);
    EXPECT_EQ(registry.Find("A")->config.type, 41);
    EXPECT_TRUE(registry.Find("A")->config.faults.commands_rejected);
    EXPECT_EQ(registry.Find("B"), nullptr);
    EXPECT_TRUE(b_before.expired()) << "connections to a removed crate must see it gone";

    // A crate that comes back is a new crate: its old state is not resurrected.
    registry.Replace({{"B", 30, {}}});
    // B had 7 start marks before it was removed; it must now equal a default state.
    EXPECT_EQ(registry.Find("B")->state, CrateState{});
}

}  // namespace
}  // namespace qbx::server
