// libqbxapi.dll under Wine against the Linux qbx-crate-server on loopback, started beside the test by
// cmake/with-crate-server.sh with qbxapi_wine_server_tests.json: the list, the crates' types, the
// commands as the server journals them, every crate fault as the code and within the bound it has on
// Linux, and a stale copy of a handle that reaches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "byte_copy_check.h"
#include "environment.h"
#include "fake_server.h"
#include "qbxapi.h"
#include "server_contract.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests share one running server and one journal file, so each notes how long the journal is
// when it begins and later looks only at what was added after that.
class LinuxServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so JournalLines never
        // builds its path from a null getenv result.
        ASSERT_NE(std::getenv("QBXAPI_SERVER"), nullptr) << "run through cmake/with-crate-server.sh";
        ASSERT_NE(std::getenv("QBX_TEST_JOURNAL"), nullptr) << "run through cmake/with-crate-server.sh";
        journal_start_ = JournalLines().size();
    }
    // CrateFault shortens the reply timeout for the whole process; without this, later tests in
    // the same run would inherit its 300 ms. It runs even when the body stopped at a fatal
    // assertion.
    void TearDown() override { qbx::test::UnsetEnvironment("QBXAPI_REPLY_TIMEOUT_MS"); }

    static TQbxHandle Handle(const std::string& serial) { return qbx::test::PreparedHandle(serial.c_str()); }

    // The server's journal lines so far, each from "crate=" on (without its time stamp).
    static std::vector<std::string> JournalLines() {
        std::vector<std::string> lines;
        std::ifstream file(std::getenv("QBX_TEST_JOURNAL"));
        for (std::string line; std::getline(file, line);) {
            // rfind with position 0 can match only at the very start, so this is a starts-with
            // test.
            if (line.rfind(qbx::proto::kJournalPrefix, 0) != 0) continue;
            const size_t crate = line.find("crate=");
            // A journal line with no "crate=" is kept whole, so it still counts towards
            // journal_start_ and shows up in a comparison.
            lines.push_back(crate == std::string::npos ? line : line.substr(crate));
        }
        return lines;
    }

    // The lines journaled since this test began, once there are `count` of them (5 s at most).
    std::vector<std::string> JournalSinceStart(size_t count) const {
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            auto lines = JournalLines();
            // Relies on the journal only growing: with journal_start_ at 4 and 7 lines now, the
            // last 3 remain.
            lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(journal_start_));
            // More than `count` lines are returned as they are, and after the deadline possibly
            // fewer, so the caller has to compare the contents.
            if (lines.size() >= count || Clock::now() > deadline) return lines;
            std::this_thread::sleep_for(20ms);
        }
    }

    size_t journal_start_ = 0;
};

TEST_F(LinuxServer, ListsItsCrates) {
    TQbxHandle handle = Handle(QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list;
    // A zero first byte means an empty slot, so the buffer starts as non-zero: a slot the call
    // left unwritten would show as a bogus serial instead of passing for empty.
    list.fill(0xAA);
    ASSERT_EQ(QBX_GetCrates(&handle, list.data()), QBX_OK);
    QBX_Close(&handle);

    std::set<std::string> serials;
    for (size_t slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const uint8_t* bytes = list.data() + slot * QBX_SERIAL_SIZE;
        if (bytes[0] == 0) continue;
        // Stops at the first zero or at the slot's end, so a serial filling its slot needs no
        // terminator.
        serials.emplace(bytes, std::find(bytes, bytes + QBX_SERIAL_SIZE, uint8_t{0}));
    }
    // Crates with faults are expected here too, since their faults show only on a later open or
    // call. The set makes the order of slots irrelevant.
    EXPECT_EQ(serials, (std::set<std::string>{"B12-0001", "NB2-0001", "KNB1-0001", "OPEN-FAILS", "INFO-FAILS",
                                              "REJECTS", "SLOW", "DROPS"}));
}

TEST_F(LinuxServer, ReportsEachCratesType) {
    for (const auto& [serial, type] : {std::pair<std::string, uint8_t>{"B12-0001", QBX_CRATE_TYPE_B_12},
                                       {"NB2-0001", QBX_CRATE_TYPE_NB_2},
                                       {"KNB1-0001", QBX_CRATE_TYPE_KNB_1}}) {
        TQbxHandle handle = Handle(serial);
        ASSERT_EQ(QBX_Open(&handle), QBX_OK) << serial;
        TQbxCrateInfo info{0, 0};
        EXPECT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_OK) << serial;
        EXPECT_EQ(info.crate_type, type) << serial;
        QBX_Close(&handle);
    }
}

TEST_F(LinuxServer, CommandsReachTheCrateAsJournaled) {
    TQbxHandle handle = Handle("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    EXPECT_EQ(QBX_StartSecondMark(&handle, QBX_MARK_MODE_DIGIN2_FALL), QBX_OK);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    EXPECT_EQ(QBX_MakeStartMark(&handle, QBX_MARK_MODE_INTERNAL), QBX_OK);
    EXPECT_EQ(QBX_StartSecondMark(&handle, 0), QBX_ERR_INVALID_MARK_MODE);  // never sent
    QBX_Close(&handle);
    // The whole vector is compared, so the order of the commands matters as well as their text. A
    // stop carries no mode, hence the dashes.
    EXPECT_EQ(JournalSinceStart(3),
              (std::vector<std::string>{
                  "crate=NB2-0001 command=start-second-marks mode=4 (falling edge DIGIN2) result=0",
                  "crate=NB2-0001 command=stop-second-marks mode=- (-) result=0",
                  "crate=NB2-0001 command=make-start-mark mode=5 (internal) result=0",
              }));
}

struct FaultCase {
    // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
    // letters, digits or underscores.
    std::string name;
    std::string serial;
    std::function<int32_t(TQbxHandle*)> call;  // on the crate, after the open; null: the open fails
    int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FaultCase's namespace;
// otherwise failures would print the struct's raw bytes.
void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name;
}

class CrateFault : public LinuxServer, public ::testing::WithParamInterface<FaultCase> {};

// With the reply timeout at 300 ms, 3 s bounds behaviour (no call hangs), not speed.
TEST_P(CrateFault, GivesItsCodeWithinTheBound) {
    const auto& c = GetParam();
    // Set before the open, because the SLOW row expects its timeout from QBX_Open itself.
    qbx::test::SetEnvironment("QBXAPI_REPLY_TIMEOUT_MS", "300");
    TQbxHandle handle = Handle(c.serial);
    // The clock covers the open and the call together, so a delay in either counts against the 3
    // s.
    const auto start = Clock::now();
    if (!c.call) {
        EXPECT_EQ(QBX_Open(&handle), c.expected);
    } else {
        ASSERT_EQ(QBX_Open(&handle), QBX_OK);
        EXPECT_EQ(c.call(&handle), c.expected);
    }
    EXPECT_LT(Clock::now() - start, 3s);
    // Closing must succeed in every row, including those where the open failed or the connection
    // was lost.
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// Fits the two-argument call to FaultCase::call; the info is dropped because only the returned
// code is checked.
const auto kInfo = [](TQbxHandle* h) {
    TQbxCrateInfo info{};
    return QBX_GetCrateInfo(h, &info);
};

// A null call marks a fault that the open already reports. The other rows need an open that
// succeeds, as with INFO-FAILS, which opens normally and fails only when asked for its type.
INSTANTIATE_TEST_SUITE_P(
    CratesFile, CrateFault,
    ::testing::Values(
        FaultCase{"OpenFails", "OPEN-FAILS", nullptr, QBX_ERR_CRATE_NOT_ANSWERING},
        FaultCase{"InfoFails", "INFO-FAILS", kInfo, QBX_ERR_CRATE_NOT_ANSWERING},
        FaultCase{"StartRejected", "REJECTS", [](TQbxHandle* h) { return QBX_StartSecondMark(h, 1); },
                  QBX_ERR_COMMAND_REJECTED},
        FaultCase{"StopRejected", "REJECTS", [](TQbxHandle* h) { return QBX_StopSecondMark(h); },
                  QBX_ERR_COMMAND_REJECTED},
        FaultCase{"ReplyDelayedPastTheTimeout", "SLOW", nullptr, QBX_ERR_TIMEOUT},
        FaultCase{"ConnectionDropped", "DROPS", [](TQbxHandle* h) { return QBX_StartSecondMark(h, 5); },
                  QBX_ERR_CONNECTION_LOST},
        FaultCase{"UnknownSerial", "NB2-9999", nullptr, QBX_ERR_CRATE_NOT_FOUND},
        FaultCase{"NoSerialWithSeveralCrates", "", nullptr, QBX_ERR_CRATE_NOT_SELECTED}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

TEST_F(LinuxServer, AByteCopyOfAClosedHandleReachesNothing) {
    // The callback waits up to 5 s for a first new journal line and gives an empty list when none
    // arrives.
    qbx::test::CheckAByteCopyOfAClosedHandleReachesNothing([this] { return JournalSinceStart(1); });
}

}  // namespace
