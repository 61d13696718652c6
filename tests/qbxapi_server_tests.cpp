// libqbxapi against the real qbx-crate-server, started per test on a free loopback port: the list, the
// crate types, the three commands as the server's journal records them, each crate fault as the
// result code a caller sees, and threads that each talk to a server of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_copy_check.h"
#include "fake_server.h"
#include "qbxapi.h"
#include "server_process.h"

namespace {

using qbx::test::ServerProcess;

// Shared fixture for tests against one real server. A test calls Start with its crates as JSON,
// makes a handle for a serial, and calls the library, which finds the server through
// QBXAPI_SERVER. Nothing runs until Start is called.
class RealServer : public ::testing::Test {
  protected:
    // Environment variables belong to the whole process, so values left here would leak into the
    // next test. They are cleared, not put back to what they were before.
    void TearDown() override {
        unsetenv("QBXAPI_SERVER");
        unsetenv("QBXAPI_REPLY_TIMEOUT_MS");
    }

    // Starts the server with `crates_json` and points the library at it.
    ServerProcess& Start(const std::string& crates_json) {
        // On a second Start in one test the new server is up before the assignment destroys the
        // old one. QBXAPI_SERVER must then be set again, as the line below does.
        server_ =
            std::make_unique<ServerProcess>(qbx::test::ServerProcessOptions{.crates_json = crates_json});
        setenv("QBXAPI_SERVER", server_->Address().c_str(), 1);
        return *server_;
    }

    static TQbxHandle Handle(const std::string& serial) { return qbx::test::PreparedHandle(serial.c_str()); }

    // The journal line without its time stamp: "crate=... command=... mode=... result=...".
    static std::string WithoutTime(const std::string& line) {
        // The time stamp differs on every run, so only the text from "crate=" on can be compared.
        // A line without that word comes back whole, so a failed comparison shows it as written.
        const size_t crate = line.find("crate=");
        return crate == std::string::npos ? line : line.substr(crate);
    }

    // Keeps the server process alive for the test; null until Start. The references that Start
    // returns point into it and dangle after the next Start.
    std::unique_ptr<ServerProcess> server_;
};

const char* const kThreeCrates = R"({"crates": [
    {"serial": "B12-0001", "type": 10},
    {"serial": "NB2-0001", "type": 31},
    {"serial": "0123456789ABCDEF", "type": 41}
]})";

TEST_F(RealServer, ListsItsCrates) {
    Start(kThreeCrates);
    TQbxHandle handle = Handle(QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list;
    // A non-zero filler makes a slot that the library left unwritten look occupied, so the loop
    // below would catch it at slot 3 or later.
    list.fill(0xAA);
    ASSERT_EQ(QBX_GetCrates(&handle, list.data()), QBX_OK);
    QBX_Close(&handle);

    std::set<std::string> serials;
    for (size_t slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const uint8_t* bytes = list.data() + slot * QBX_SERIAL_SIZE;
        if (bytes[0] == 0) continue;
        EXPECT_LT(slot, 3u) << "the list is packed from slot 0";
        // The search stops at the slot's end, so a serial that fills all QBX_SERIAL_SIZE bytes
        // without a zero is still read correctly.
        const auto end = std::find(bytes, bytes + QBX_SERIAL_SIZE, uint8_t{0});
        serials.emplace(bytes, end);
    }
    // A set ignores the order of the crates. A repeated serial would collapse here, but as a
    // fourth entry it would already fail the slot check above.
    EXPECT_EQ(serials, (std::set<std::string>{"B12-0001", "NB2-0001", "0123456789ABCDEF"}));
}

TEST_F(RealServer, ReportsEachCratesType) {
    Start(kThreeCrates);
    // The first element spells out the pair type because the bare braces after it give the
    // compiler nothing to deduce from.
    for (const auto& [serial, type] :
         {std::pair<std::string, uint8_t>{"B12-0001", 10}, {"NB2-0001", 31}, {"0123456789ABCDEF", 41}}) {
        TQbxHandle handle = Handle(serial);
        ASSERT_EQ(QBX_Open(&handle), QBX_OK) << serial;
        // Type 0 is none of the expected types, so a call that returned QBX_OK without filling the
        // struct would fail the next check.
        TQbxCrateInfo info{0, 0};
        EXPECT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_OK) << serial;
        EXPECT_EQ(info.crate_type, type) << serial;
        QBX_Close(&handle);
    }
}

// One row of the command table: the library call to make and the journal line it must produce on
// crate NB2-0001.
struct CommandCase {
    std::string name;
    std::function<int32_t(TQbxHandle*)> send;
    std::string journal;  // the line the server writes, after its time stamp
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// row would be printed as raw bytes.
void PrintTo(const CommandCase& row, std::ostream* out) {
    *out << row.name;
}

class Command : public RealServer, public ::testing::WithParamInterface<CommandCase> {};

// The journal must hold exactly one line, so the open and the close are also shown to leave none.
// The size check stops the test before journal[0] could be read from an empty journal.
TEST_P(Command, ReachesTheCrateAsJournaled) {
    auto& server = Start(kThreeCrates);
    TQbxHandle handle = Handle("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    EXPECT_EQ(GetParam().send(&handle), QBX_OK);
    QBX_Close(&handle);
    ASSERT_TRUE(server.WaitForJournal(1));
    const auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(WithoutTime(journal[0]), GetParam().journal);
}

// The rows that carry a mode cover the journal's numbers 1 to 5 once each, split between the two
// start commands; stop has no mode and is written as "-". The row names become part of the test
// names, so they must be unique and hold only letters and digits here.
INSTANTIATE_TEST_SUITE_P(
    EachMark, Command,
    ::testing::Values(
        CommandCase{"StartInternal",
                    [](TQbxHandle* h) { return QBX_StartSecondMark(h, QBX_MARK_MODE_INTERNAL); },
                    "crate=NB2-0001 command=start-second-marks mode=5 (internal) result=0"},
        CommandCase{"StartDigin1Rise",
                    [](TQbxHandle* h) { return QBX_StartSecondMark(h, QBX_MARK_MODE_DIGIN1_RISE); },
                    "crate=NB2-0001 command=start-second-marks mode=1 (rising edge DIGIN1) result=0"},
        CommandCase{"Stop", [](TQbxHandle* h) { return QBX_StopSecondMark(h); },
                    "crate=NB2-0001 command=stop-second-marks mode=- (-) result=0"},
        CommandCase{"StartMarkDigin2Fall",
                    [](TQbxHandle* h) { return QBX_MakeStartMark(h, QBX_MARK_MODE_DIGIN2_FALL); },
                    "crate=NB2-0001 command=make-start-mark mode=4 (falling edge DIGIN2) result=0"},
        CommandCase{"StartMarkDigin1Fall",
                    [](TQbxHandle* h) { return QBX_MakeStartMark(h, QBX_MARK_MODE_DIGIN1_FALL); },
                    "crate=NB2-0001 command=make-start-mark mode=2 (falling edge DIGIN1) result=0"},
        CommandCase{"StartMarkDigin2Rise",
                    [](TQbxHandle* h) { return QBX_MakeStartMark(h, QBX_MARK_MODE_DIGIN2_RISE); },
                    "crate=NB2-0001 command=make-start-mark mode=3 (rising edge DIGIN2) result=0"}),
    [](const ::testing::TestParamInfo<CommandCase>& row) { return row.param.name; });

// Modes 0 and 6 lie just outside the journaled range of 1 to 5. The valid stop sent last acts as a
// marker: with its line as the only one in the journal, neither refused call was recorded before
// it. It also shows that the handle still works after a refusal.
TEST_F(RealServer, AnInvalidModeNeverReachesTheServer) {
    auto& server = Start(kThreeCrates);
    TQbxHandle handle = Handle("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    EXPECT_EQ(QBX_StartSecondMark(&handle, 0), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(QBX_MakeStartMark(&handle, 6), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    QBX_Close(&handle);
    ASSERT_TRUE(server.WaitForJournal(1));
    const auto journal = server.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(WithoutTime(journal[0]), "crate=NB2-0001 command=stop-second-marks mode=- (-) result=0");
}

// One row of the fault table: what is wrong with the crate, which call meets it, and the code that
// call must return.
struct FaultCase {
    std::string name;
    // Pasted unquoted into the crates JSON, so it has to be a complete JSON object, braces
    // included.
    std::string faults;                        // the crate's "faults" object in the crates file
    // May be null only when at_open is true, since the test then never calls it; calling an empty
    // std::function throws.
    std::function<int32_t(TQbxHandle*)> call;  // on the crate, after the open (unless the open fails)
    int32_t expected;
    bool at_open = false;  // the fault shows at the open already
};

void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name;
}

class CrateFault : public RealServer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrateFault, GivesItsCode) {
    const auto& c = GetParam();
    // With faults {"info_fails": true} this gives {"crates": [{"serial": "NB2-0009", "type": 31,
    // "faults": {"info_fails": true}}]}.
    Start(R"({"crates": [{"serial": "NB2-0009", "type": 31, "faults": )" + c.faults + "}]}");
    // Set before the open so that the delayed row can time out there: its reply takes 3000 ms, ten
    // times this limit. A shorter delay in that row could let the reply arrive in time.
    setenv("QBXAPI_REPLY_TIMEOUT_MS", "300", 1);
    TQbxHandle handle = Handle("NB2-0009");
    if (c.at_open) {
        EXPECT_EQ(QBX_Open(&handle), c.expected);
    } else {
        ASSERT_EQ(QBX_Open(&handle), QBX_OK);
        EXPECT_EQ(c.call(&handle), c.expected);
    }
    // Close must give QBX_OK in every row, also after an open that failed or a connection that
    // dropped.
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// Only the result code matters to the fault table, so the crate info is read into a local and
// thrown away.
const auto kInfo = [](TQbxHandle* h) {
    TQbxCrateInfo info{};
    return QBX_GetCrateInfo(h, &info);
};
const auto kStart = [](TQbxHandle* h) { return QBX_StartSecondMark(h, QBX_MARK_MODE_INTERNAL); };

// The same commands_rejected fault is tried with all three commands, which must agree on one code.
// A delayed reply already shows at the open, while a dropped connection lets the open succeed and
// shows at the command.
INSTANTIATE_TEST_SUITE_P(
    CratesFile, CrateFault,
    ::testing::Values(
        FaultCase{"OpenFails", R"({"open_fails": true})", nullptr, QBX_ERR_CRATE_NOT_ANSWERING, true},
        FaultCase{"InfoFails", R"({"info_fails": true})", kInfo, QBX_ERR_CRATE_NOT_ANSWERING},
        FaultCase{"StartRejected", R"({"commands_rejected": true})", kStart, QBX_ERR_COMMAND_REJECTED},
        FaultCase{"StopRejected", R"({"commands_rejected": true})",
                  [](TQbxHandle* h) { return QBX_StopSecondMark(h); }, QBX_ERR_COMMAND_REJECTED},
        FaultCase{"StartMarkRejected", R"({"commands_rejected": true})",
                  [](TQbxHandle* h) { return QBX_MakeStartMark(h, QBX_MARK_MODE_DIGIN1_RISE); },
                  QBX_ERR_COMMAND_REJECTED},
        FaultCase{"ReplyDelayedPastTheTimeout", R"({"reply_delay_ms": 3000})", nullptr, QBX_ERR_TIMEOUT,
                  true},
        FaultCase{"ConnectionDropped", R"({"drop_connection": true})", kStart, QBX_ERR_CONNECTION_LOST}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

// A rejected command still leaves a journal line, with result=-8 where an accepted one has
// result=0.
TEST_F(RealServer, ARejectedCommandIsJournaledWithItsResult) {
    auto& server =
        Start(R"({"crates": [{"serial": "NB12-0001", "type": 30, "faults": {"commands_rejected": true}}]})");
    TQbxHandle handle = Handle("NB12-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    EXPECT_EQ(QBX_MakeStartMark(&handle, QBX_MARK_MODE_INTERNAL), QBX_ERR_COMMAND_REJECTED);
    QBX_Close(&handle);
    ASSERT_TRUE(server.WaitForJournal(1));
    // at(0) throws on an empty journal, which fails the test instead of reading past the end.
    EXPECT_EQ(WithoutTime(server.Journal().at(0)),
              "crate=NB12-0001 command=make-start-mark mode=5 (internal) result=-8");
}

TEST_F(RealServer, AnUnknownSerialIsNotFound) {
    Start(kThreeCrates);
    TQbxHandle handle = Handle("NB2-9999");
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_CRATE_NOT_FOUND);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// With a single crate the serial may be left empty. The journal line carries KB1-0001, which shows
// that the command was recorded under the crate's real serial and not the empty one.
TEST_F(RealServer, AnEmptySerialReachesTheOnlyCrate) {
    auto& server = Start(R"({"crates": [{"serial": "KB1-0001", "type": 40}]})");
    TQbxHandle handle = Handle("");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    TQbxCrateInfo info{};
    EXPECT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_OK);
    EXPECT_EQ(info.crate_type, QBX_CRATE_TYPE_KB_1);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    QBX_Close(&handle);
    ASSERT_TRUE(server.WaitForJournal(1));
    EXPECT_EQ(WithoutTime(server.Journal().at(0)),
              "crate=KB1-0001 command=stop-second-marks mode=- (-) result=0");
}

TEST_F(RealServer, AnEmptySerialWithSeveralCratesOrNoneIsNotSelected) {
    for (const char* crates : {kThreeCrates, R"({"crates": []})"}) {
        // The second pass replaces the three-crate server with one that has no crates. Both must
        // give the same code, as neither leaves exactly one crate to choose.
        Start(crates);
        TQbxHandle handle = Handle("");
        EXPECT_EQ(QBX_Open(&handle), QBX_ERR_CRATE_NOT_SELECTED) << crates;
        EXPECT_EQ(QBX_Close(&handle), QBX_OK);
    }
}

TEST_F(RealServer, AByteCopyOfAClosedHandleReachesNothing) {
    auto& server = Start(kThreeCrates);
    // The shared check gets the journal through this callback, with the time stamps removed so
    // that lines can be compared. If no line arrives the callback returns an empty list.
    qbx::test::CheckAByteCopyOfAClosedHandleReachesNothing([&] {
        std::vector<std::string> lines;
        if (!server.WaitForJournal(1)) return lines;
        for (const std::string& line : server.Journal()) lines.push_back(WithoutTime(line));
        return lines;
    });
}

// --- a server per thread -----------------------------------------------------------------------

// What the calling thread's open of the server lists: its result, and the serials on QBX_OK.
struct Listing {
    int32_t result = QBX_OK;
    std::set<std::string> serials;
    // Compares result and serials together, so a failed listing equals only one with the same code
    // and the same serials. The != in the thread test is derived from it.
    bool operator==(const Listing&) const = default;
};

// Used by GoogleTest for failed comparisons and called directly by the thread test to build its
// fault texts.
void PrintTo(const Listing& listing, std::ostream* out) {
    *out << "result " << listing.result << ", {";
    for (const std::string& serial : listing.serials) *out << ' ' << serial;
    *out << " }";
}

// Must run on the thread under test, because QBX_SetThreadServer applies to the calling thread
// alone. The handle is closed whether or not the open worked.
Listing ListOnThisThread() {
    TQbxHandle handle = qbx::test::PreparedHandle(QBX_SERVER_SERIAL);
    Listing listing;
    listing.result = QBX_Open(&handle);
    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list{};
    if (listing.result == QBX_OK) listing.result = QBX_GetCrates(&handle, list.data());
    QBX_Close(&handle);
    // Leaves serials empty on failure, so the result can be compared with a Listing built from the
    // code alone.
    if (listing.result != QBX_OK) return listing;
    for (size_t slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const uint8_t* bytes = list.data() + slot * QBX_SERIAL_SIZE;
        if (bytes[0] != 0)
            listing.serials.emplace(bytes, std::find(bytes, bytes + QBX_SERIAL_SIZE, uint8_t{0}));
    }
    return listing;
}

Listing Listed(std::set<std::string> serials) {
    return Listing{QBX_OK, std::move(serials)};
}

// Two servers with crates of their own; QBXAPI_SERVER names neither unless a test says so. Every
// test's thread ends back on QBXAPI_SERVER and the variable as the test found it.
class ThreadServers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pointer from getenv may become invalid once setenv changes the variable, so the
        // value is copied before that.
        const char* before = std::getenv("QBXAPI_SERVER");
        if (before != nullptr) environment_before_ = before;
        setenv("QBXAPI_SERVER", "127.0.0.1:1", 1);  // nothing listens there: a fall-back shows as refused
    }
    // GoogleTest runs the tests one after another on the same thread, so a thread server left set
    // would carry over into the next test.
    void TearDown() override {
        (void)QBX_SetThreadServer(nullptr);
        if (environment_before_) {
            setenv("QBXAPI_SERVER", environment_before_->c_str(), 1);
        } else {
            unsetenv("QBXAPI_SERVER");
        }
    }

    // Both servers are members, so they are running before SetUp and stop after TearDown. Their
    // serials do not overlap, so a listing tells which server answered.
    ServerProcess first_{{.crates_json = R"({"crates": [{"serial": "FIRST-1", "type": 31},
                                                         {"serial": "FIRST-2", "type": 10}]})"}};
    ServerProcess second_{{.crates_json = R"({"crates": [{"serial": "SECOND-1", "type": 41}]})"}};
    // Empty when the variable was not set at all, which TearDown must tell apart from a variable
    // set to an empty string.
    std::optional<std::string> environment_before_;
};

TEST_F(ThreadServers, TwoThreadsAtOnceEachReachOnlyTheirOwnServer) {
    constexpr int kRounds = 200;
    // Everything one thread needs and reports. Only that thread writes its Side while it runs, and
    // the main thread reads it after the join, so no lock is needed.
    struct Side {
        ServerProcess* server;
        std::string crate;
        std::string others_crate;
        Listing expected;
        int32_t set_result = 1;
        std::vector<std::string> faults;  // what went wrong, round by round
    };
    std::array<Side, 2> sides{Side{&first_, "FIRST-2", "SECOND-1", Listed({"FIRST-1", "FIRST-2"})},
                              Side{&second_, "SECOND-1", "FIRST-1", Listed({"SECOND-1"})}};

    // The count must equal the number of threads started; with a higher one, both would wait here
    // forever.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (Side& side : sides) {
        // The references stay valid because sides and start outlive the threads, which are joined
        // below. Problems are collected as text and checked later on the main thread.
        threads.emplace_back([&side, &start] {
            side.set_result = QBX_SetThreadServer(side.server->Address().c_str());
            start.arrive_and_wait();  // both threads' rounds overlap from the first
            // Five faults are enough to stop. One round can add three, so a thread that enters a
            // round with four ends with at most seven.
            for (int round = 0; round < kRounds && side.faults.size() < 5; ++round) {
                const Listing listing = ListOnThisThread();
                if (listing != side.expected) {
                    std::ostringstream fault;
                    fault << "round " << round << ": listed ";
                    PrintTo(listing, &fault);
                    side.faults.push_back(fault.str());
                }
                // A command goes to this thread's server, and the other server's crate is unknown here.
                TQbxHandle own = qbx::test::PreparedHandle(side.crate.c_str());
                int32_t result = QBX_Open(&own);
                // The stop is sent only after a good open, and result then holds the code of
                // whichever step failed first.
                if (result == QBX_OK) result = QBX_StopSecondMark(&own);
                QBX_Close(&own);
                if (result != QBX_OK)
                    side.faults.push_back("round " + std::to_string(round) + ": stop gave " +
                                          std::to_string(result));
                TQbxHandle other = qbx::test::PreparedHandle(side.others_crate.c_str());
                // If this thread reached the other server, the open would find the crate, so
                // anything but QBX_ERR_CRATE_NOT_FOUND counts as a fault.
                result = QBX_Open(&other);
                QBX_Close(&other);
                if (result != QBX_ERR_CRATE_NOT_FOUND)
                    side.faults.push_back("round " + std::to_string(round) +
                                          ": the other server's crate gave " + std::to_string(result));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (const Side& side : sides) {
        EXPECT_EQ(side.set_result, QBX_OK) << side.crate;
        EXPECT_EQ(side.faults, std::vector<std::string>{}) << side.crate;
        // Each server journaled its own crate's commands and nothing else.
        ASSERT_TRUE(side.server->WaitForJournal(kRounds)) << side.crate;
        const auto journal = side.server->Journal();
        // Each of the 200 rounds sends one stop to the thread's own crate; the listings and the
        // failed opens must add no lines.
        EXPECT_EQ(journal.size(), static_cast<size_t>(kRounds)) << side.crate;
        for (const std::string& line : journal)
            EXPECT_NE(line.find("crate=" + side.crate + " "), std::string::npos) << line;
    }
    EXPECT_STREQ(std::getenv("QBXAPI_SERVER"), "127.0.0.1:1") << "no call changed the environment";
}

// Each listing names the server in force: the environment's first, then the thread's own, which
// wins while it is set, then the environment's again after null.
TEST_F(ThreadServers, NullPutsTheThreadBackOnQbxapiServer) {
    setenv("QBXAPI_SERVER", first_.Address().c_str(), 1);
    EXPECT_EQ(ListOnThisThread(), Listed({"FIRST-1", "FIRST-2"}));
    ASSERT_EQ(QBX_SetThreadServer(second_.Address().c_str()), QBX_OK);
    EXPECT_EQ(ListOnThisThread(), Listed({"SECOND-1"}));
    ASSERT_EQ(QBX_SetThreadServer(nullptr), QBX_OK);
    EXPECT_EQ(ListOnThisThread(), Listed({"FIRST-1", "FIRST-2"}));
    EXPECT_EQ(QBX_SetThreadServer(nullptr), QBX_OK) << "again: still the environment's";
    EXPECT_EQ(ListOnThisThread(), Listed({"FIRST-1", "FIRST-2"}));
}

// The values cover an empty string, a missing port with and without the colon, ports just outside
// 1 to 65535, a space in the host and a bracketed IPv6 address. Each is tried from both starting
// states, since a refusal must keep whichever server was in force.
TEST_F(ThreadServers, ABadValueIsRefusedAndChangesNothing) {
    for (const char* bad :
         {"", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "localhost:", "a b:80", "[::1]:80"}) {
        // Adds the value to each failure message in this pass, as the checks themselves do not
        // show which one was tried.
        SCOPED_TRACE(std::string("\"") + bad + '"');
        // On QBXAPI_SERVER, where nothing listens, it stays there ...
        EXPECT_EQ(QBX_SetThreadServer(bad), QBX_ERR_BAD_SERVER_SETTING);
        // Unreachable is the proof that nothing changed: QBXAPI_SERVER still names the port where
        // nothing listens.
        EXPECT_EQ(ListOnThisThread(), Listing{QBX_ERR_SERVER_UNREACHABLE});
        // ... and on a server of its own it stays on that one.
        ASSERT_EQ(QBX_SetThreadServer(second_.Address().c_str()), QBX_OK);
        EXPECT_EQ(QBX_SetThreadServer(bad), QBX_ERR_BAD_SERVER_SETTING);
        EXPECT_EQ(ListOnThisThread(), Listed({"SECOND-1"}));
        // Puts the thread back on QBXAPI_SERVER so that the next value starts from the same state.
        ASSERT_EQ(QBX_SetThreadServer(nullptr), QBX_OK);
    }
    EXPECT_STREQ(std::getenv("QBXAPI_SERVER"), "127.0.0.1:1");
}

}  // namespace
