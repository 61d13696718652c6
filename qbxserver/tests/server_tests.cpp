// The real qbx-crate-server, started through the fixture and driven with raw frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "child_process.h"
#include "loopback_io.h"
#include "protocol.h"
#include "qbxapidefine.h"
#include "raw_client.h"
#include "server_contract.h"
#include "server_process.h"

namespace qbx::test {
namespace {

using namespace std::chrono_literals;
using qbx::proto::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The two types differ so that a test can tell by GetCrateInfo which crate a connection reached:
// 31 for NB2-0001, 41 for KNB1-0001. The order counts too, since the list tests compare serials in
// file order.
const char* const kTwoCrates =
    R"({"crates": [{"serial": "NB2-0001", "type": 31}, {"serial": "KNB1-0001", "type": 41}]})";

// Asks on a fresh control connection, opened with the server's own serial, so a call also shows
// that a new client gets in. The checks in here are non-fatal and the caller goes on with whatever
// list comes back.
std::vector<std::string> ListCrates(uint16_t port) {
    RawClient client(port);
    EXPECT_EQ(client.Status(OpenRequest(QBX_SERVER_SERIAL)), QBX_OK);
    const auto reply = client.Call(CommandRequest(Kind::GetCrates));
    std::vector<std::string> serials;
    // ASSERT_* needs a function that returns void, so a missing reply is recorded with ADD_FAILURE
    // and the function leaves before it reads from the empty optional. The empty list returned
    // cannot pass for "no crates", because the test has failed already.
    if (!reply) {
        ADD_FAILURE() << "no answer to GetCrates";
        return serials;
    }
    EXPECT_EQ(reply->status, QBX_OK);
    for (const auto& serial : reply->crates) serials.push_back(qbx::proto::SerialText(serial));
    return serials;
}

TEST(Server, PrintsTheReadyLineWithThePortItGotForPortZero) {
    ServerProcess server({.crates_json = R"({"crates": []})"});
    EXPECT_NE(server.Port(), 0);
    // ElementsAre with a single entry also demands that nothing else was printed on stdout. The
    // address compared holds the port that the server reported, not the 0 it may have been asked
    // for.
    EXPECT_THAT(server.Output(), ElementsAre("qbx-crate-server listening on " + server.Address()));
    EXPECT_THAT(ListCrates(server.Port()), ::testing::IsEmpty());
}

TEST(Server, WithoutACratesFileHasNoCrates) {
    ServerProcess server(ServerProcessOptions{});
    EXPECT_THAT(ListCrates(server.Port()), ::testing::IsEmpty());
    RawClient client(server.Port());
    // An empty serial asks for the one crate there is. With none to choose, the answer is "not
    // selected"; "not found" is kept for a serial that was given and matches nothing.
    EXPECT_EQ(client.Status(OpenRequest("")), QBX_ERR_CRATE_NOT_SELECTED);
}

class ServerEndsCleanlyOn : public ::testing::TestWithParam<int> {};

TEST_P(ServerEndsCleanlyOn, Signal) {
    ServerProcess server({.crates_json = kTwoCrates});
    RawClient open_client(server.Port());  // an open connection must not hold the exit up
    ASSERT_EQ(open_client.Status(OpenRequest("NB2-0001")), QBX_OK);
    // The signal of the row is sent here, before Stop(), so the exit status and the empty stderr
    // checked next belong to SIGTERM in one row and to SIGINT in the other.
    ASSERT_EQ(::kill(server.Pid(), GetParam()), 0);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_THAT(server.Errors(), ::testing::IsEmpty());
}

// The name function knows just these two signals. A third value would also be named "SIGINT", and
// GoogleTest refuses duplicate names within a suite, so extend both together.
INSTANTIATE_TEST_SUITE_P(Signals, ServerEndsCleanlyOn, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& row) { return row.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(Server, ListsTheCratesInFileOrder) {
    ServerProcess server({.crates_json = kTwoCrates});
    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("NB2-0001", "KNB1-0001"));
}

TEST(Server, ListsAllSixteenCratesWithFullLengthSerials) {
    std::string json = R"({"crates": [)";
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        // "SERIAL-NUMBER-" has 14 characters and the zero-padded index adds two, so each serial is
        // 16 long: i = 7 gives SERIAL-NUMBER-07. Without the padding the first ten would be one
        // character shorter.
        expected.push_back("SERIAL-NUMBER-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        // The comma goes in front of each crate but the first, so the array needs no trimming when
        // it is closed below.
        json += (i ? "," : "") + std::string(R"({"type": 31, "serial": ")") + expected.back() + "\"}";
    }
    ServerProcess server({.crates_json = json + "]}"});
    EXPECT_EQ(ListCrates(server.Port()), expected);
}

// One open request and its outcome. The crate type is compared just for rows whose status is
// QBX_OK; the refused rows carry 0 there, which is not looked at.
struct OpenCase {
    const char* name;
    const char* crates_json;
    std::string serial;
    uint16_t version;
    int32_t status;
    int crate_type;  // for a crate opened: what GetCrateInfo answers
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerOpens : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ServerOpens, AndAnswers) {
    const auto& c = GetParam();
    ServerProcess server({.crates_json = c.crates_json});
    RawClient client(server.Port());
    // Fatal on a mismatch, because what follows depends on the status: an opened crate is asked
    // for its type, a refused client is expected to be cut off.
    ASSERT_EQ(client.Status(OpenRequest(c.serial, c.version)), c.status);
    if (c.status == QBX_OK) {
        const auto info = client.Call(CommandRequest(Kind::GetCrateInfo));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, QBX_OK);
        EXPECT_EQ(info->crate_type, c.crate_type);
    } else {
        // A failed open leaves nothing to talk to.
        EXPECT_TRUE(client.WaitClosed());
    }
}

const char* const kOneCrate = R"({"crates": [{"serial": "NB2-0001", "type": 31}]})";

// The empty serial opens a crate when the file has exactly one: type 31 comes back for kOneCrate,
// while two crates or none give QBX_ERR_CRATE_NOT_SELECTED. OtherProtocolVersion names a crate
// that exists, so its refusal comes from the version 2 alone. Type 11 shows that the number in the
// file is passed on as it stands.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerOpens,
    ::testing::Values(
        OpenCase{"BySerial", kTwoCrates, "KNB1-0001", 1, QBX_OK, 41},
        OpenCase{"EmptySerialWithOneCrate", kOneCrate, "", 1, QBX_OK, 31},
        OpenCase{"EmptySerialWithTwoCrates", kTwoCrates, "", 1, QBX_ERR_CRATE_NOT_SELECTED, 0},
        OpenCase{"EmptySerialWithNoCrate", R"({"crates": []})", "", 1, QBX_ERR_CRATE_NOT_SELECTED, 0},
        OpenCase{"UnknownSerial", kTwoCrates, "NB2-0002", 1, QBX_ERR_CRATE_NOT_FOUND, 0},
        OpenCase{"SerialIsCaseSensitive", kTwoCrates, "nb2-0001", 1, QBX_ERR_CRATE_NOT_FOUND, 0},
        OpenCase{"OpenFails", R"({"crates": [{"serial": "A", "type": 31, "faults": {"open_fails": true}}]})",
                 "A", 1, QBX_ERR_CRATE_NOT_ANSWERING, 0},
        OpenCase{"OtherProtocolVersion", kTwoCrates, "NB2-0001", 2, QBX_ERR_PROTOCOL, 0},
        OpenCase{"UnknownTypeIsAnswered", R"({"crates": [{"serial": "X", "type": 11}]})", "X", 1, QBX_OK,
                 11}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Server, RequestBeforeOpenIsAProtocolErrorAndEndsTheConnection) {
    ServerProcess server({.crates_json = kTwoCrates});
    RawClient client(server.Port());
    EXPECT_EQ(client.Status(CommandRequest(Kind::GetCrates)), QBX_ERR_PROTOCOL);
    EXPECT_TRUE(client.WaitClosed());
}

// Once a connection is open, a request that does not suit it gets an error reply and the
// connection goes on in its role. That differs from a request before the open, after which the
// server closes.
TEST(Server, RequestsOfTheWrongConnectionKindAreProtocolErrors) {
    ServerProcess server({.crates_json = kTwoCrates});
    RawClient control(server.Port());
    ASSERT_EQ(control.Status(OpenRequest(QBX_SERVER_SERIAL)), QBX_OK);
    EXPECT_EQ(control.Status(CommandRequest(Kind::GetCrateInfo)), QBX_ERR_PROTOCOL);
    EXPECT_EQ(control.Status(CommandRequest(Kind::StartSecondMark, 5)), QBX_ERR_PROTOCOL);
    EXPECT_EQ(control.Status(OpenRequest("NB2-0001")), QBX_ERR_PROTOCOL);
    // A list of two crates shows that the three refusals before it, the attempt to open a crate
    // among them, did not turn this into a crate connection.
    EXPECT_EQ(control.Ask(CommandRequest(Kind::GetCrates)).crates.size(), 2u) << "still a server connection";

    RawClient crate(server.Port());
    ASSERT_EQ(crate.Status(OpenRequest("NB2-0001")), QBX_OK);
    EXPECT_EQ(crate.Status(CommandRequest(Kind::GetCrates)), QBX_ERR_PROTOCOL);
    EXPECT_EQ(crate.Status(OpenRequest("KNB1-0001")), QBX_ERR_PROTOCOL);
    // The refused second open named the crate of type 41. Getting 31 shows that the connection did
    // not move over to it.
    EXPECT_EQ(crate.Ask(CommandRequest(Kind::GetCrateInfo)).crate_type, 31) << "still the first crate";

    ASSERT_TRUE(server.WaitForJournal(1));
    // Of the five refused requests, one is a mark command, StartSecondMark on the control
    // connection, and it alone leaves a line. The refused info query, crate list and second opens
    // leave none, which the single entry in ElementsAre checks.
    EXPECT_THAT(server.Journal(),
                ElementsAre(HasSubstr(
                    "crate=#SERVER_CONTROL command=start-second-marks mode=5 (internal) result=-4")));
}

TEST(Server, ServesManyClientsAtOnce) {
    ServerProcess server({.crates_json = kTwoCrates});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<RawClient>(server.Port()));
    // All are connected before any is served: none may wait for another to finish.
    for (size_t i = clients.size(); i-- > 0;) {
        // The loop runs from the last client to the first, so client 39 is answered while 0 to 38
        // are connected and silent. A server that finished its connections in the order they came
        // would be stuck on client 0, and this call would fail.
        ASSERT_EQ(clients[i]->Status(OpenRequest(i % 2 ? "NB2-0001" : "KNB1-0001")), QBX_OK)
            << "client " << i;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        // Now in connecting order, with the connections still open. Odd clients opened NB2-0001
        // and must see 31, even ones KNB1-0001 and 41, so a mix-up between connections would show.
        EXPECT_EQ(clients[i]->Ask(CommandRequest(Kind::GetCrateInfo)).crate_type, i % 2 ? 31 : 41)
            << "client " << i;
    }
}

// Every mark command is journaled, accepted or not; the journal is the only window on what a crate got.
TEST(Server, JournalsEveryMarkCommand) {
    ServerProcess server({.crates_json = R"({"crates": [{"serial": "NB2-0001", "type": 31},
        {"serial": "NB12-7", "type": 30, "faults": {"commands_rejected": true}}]})"});
    RawClient crate(server.Port());
    ASSERT_EQ(crate.Status(OpenRequest("NB2-0001")), QBX_OK);
    EXPECT_EQ(crate.Status(CommandRequest(Kind::StartSecondMark, 4)), QBX_OK);
    EXPECT_EQ(crate.Status(CommandRequest(Kind::StopSecondMark)), QBX_OK);
    EXPECT_EQ(crate.Status(CommandRequest(Kind::MakeStartMark, 5)), QBX_OK);
    // Modes 0 and 6 are refused before any crate fault plays a part, since this crate has none.
    // They are journaled all the same, with the mode given as (invalid) and result=-9.
    EXPECT_EQ(crate.Status(CommandRequest(Kind::MakeStartMark, 0)), QBX_ERR_INVALID_MARK_MODE);
    EXPECT_EQ(crate.Status(CommandRequest(Kind::StartSecondMark, 6)), QBX_ERR_INVALID_MARK_MODE);

    RawClient rejecting(server.Port());
    ASSERT_EQ(rejecting.Status(OpenRequest("NB12-7")), QBX_OK);
    EXPECT_EQ(rejecting.Status(CommandRequest(Kind::StartSecondMark, 1)), QBX_ERR_COMMAND_REJECTED);
    EXPECT_EQ(rejecting.Status(CommandRequest(Kind::StopSecondMark)), QBX_ERR_COMMAND_REJECTED);
    EXPECT_EQ(rejecting.Status(CommandRequest(Kind::MakeStartMark, 2)), QBX_ERR_COMMAND_REJECTED);
    EXPECT_EQ(rejecting.Status(CommandRequest(Kind::GetCrateInfo)), QBX_OK) << "info is no mark command";

    // Five commands to the first crate and three to the second make 8 lines; the info query adds
    // none. Replies come over the sockets and the journal over stdout, so having the last reply
    // does not mean that the last line has been read.
    ASSERT_TRUE(server.WaitForJournal(8));
    // MatchesRegex has to match the whole line, so the time stamp is spelled out down to its three
    // digits of milliseconds and the Z. Dots and parentheses meant literally need their
    // backslashes, which the raw strings keep.
    const std::string time = R"(journal [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z )";
    EXPECT_THAT(
        server.Journal(),
        ElementsAre(
            MatchesRegex(
                time +
                R"(crate=NB2-0001 command=start-second-marks mode=4 \(falling edge DIGIN2\) result=0)"),
            MatchesRegex(time + R"(crate=NB2-0001 command=stop-second-marks mode=- \(-\) result=0)"),
            MatchesRegex(time + R"(crate=NB2-0001 command=make-start-mark mode=5 \(internal\) result=0)"),
            MatchesRegex(time + R"(crate=NB2-0001 command=make-start-mark mode=0 \(invalid\) result=-9)"),
            MatchesRegex(time + R"(crate=NB2-0001 command=start-second-marks mode=6 \(invalid\) result=-9)"),
            MatchesRegex(
                time + R"(crate=NB12-7 command=start-second-marks mode=1 \(rising edge DIGIN1\) result=-8)"),
            MatchesRegex(time + R"(crate=NB12-7 command=stop-second-marks mode=- \(-\) result=-8)"),
            MatchesRegex(
                time + R"(crate=NB12-7 command=make-start-mark mode=2 \(falling edge DIGIN1\) result=-8)")));
}

TEST(Server, InfoFailsOnlyTheInfoQuery) {
    ServerProcess server(
        {.crates_json = R"({"crates": [{"serial": "A", "type": 31, "faults": {"info_fails": true}}]})"});
    RawClient client(server.Port());
    ASSERT_EQ(client.Status(OpenRequest("A")), QBX_OK);
    EXPECT_EQ(client.Status(CommandRequest(Kind::GetCrateInfo)), QBX_ERR_CRATE_NOT_ANSWERING);
    // The same connection is used after the failed query: the fault neither closes it nor touches
    // mark commands.
    EXPECT_EQ(client.Status(CommandRequest(Kind::MakeStartMark, 5)), QBX_OK);
}

TEST(Server, DropConnectionClosesAfterTheOpenWithoutAnsweringOrJournaling) {
    ServerProcess server(
        {.crates_json = R"({"crates": [{"serial": "A", "type": 31, "faults": {"drop_connection": true}},
                                        {"serial": "B", "type": 31}]})"});
    // Requests of the wrong kind for a crate connection included: the crate answers nothing at all.
    for (const auto& request : {CommandRequest(Kind::GetCrateInfo), CommandRequest(Kind::StartSecondMark, 5),
                                CommandRequest(Kind::GetCrates), OpenRequest("B")}) {
        // Each request needs its own connection, because the server closes the one before it. The
        // open itself is still answered with QBX_OK; the silence begins with the next request.
        RawClient client(server.Port());
        ASSERT_EQ(client.Status(OpenRequest("A")), QBX_OK);
        EXPECT_EQ(client.Call(request), std::nullopt) << "kind " << static_cast<int>(request.kind);
        EXPECT_TRUE(client.WaitClosed());
    }
    // A command to another crate afterwards is the first line of the journal.
    RawClient other(server.Port());
    ASSERT_EQ(other.Status(OpenRequest("B")), QBX_OK);
    ASSERT_EQ(other.Status(CommandRequest(Kind::StopSecondMark)), QBX_OK);
    // The command to B puts a known line into the journal, so there is something to wait for. The
    // StartSecondMark sent to A came earlier, and a line for it would make a second entry and
    // break the match.
    ASSERT_TRUE(server.WaitForJournal(1));
    EXPECT_THAT(server.Journal(), ElementsAre(HasSubstr("crate=B ")));
}

TEST(Server, ReplyDelayHoldsOnlyThatConnection) {
    ServerProcess server(
        {.crates_json = R"({"crates": [{"serial": "SLOW", "type": 31, "faults": {"reply_delay_ms": 60000}},
                                        {"serial": "QUICK", "type": 41, "faults": {"reply_delay_ms": 200}}]})"});
    RawClient slow(server.Port());
    // Sent without waiting for the reply, which is due after 60 seconds. Status() would wait for
    // it and nothing else could be tried in the meantime.
    ASSERT_TRUE(slow.Send(qbx::proto::EncodeRequest(OpenRequest("SLOW"))));

    // While the slow crate's answer is pending, other clients are served in full.
    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("SLOW", "QUICK"));
    RawClient quick(server.Port());
    // Taken after connecting and before the open is sent, so the time measured covers the whole
    // delay. The check sets a lower bound alone, and a slow machine cannot make it fail.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(quick.Status(OpenRequest("QUICK")), QBX_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "the delay was not applied";
    EXPECT_EQ(quick.Ask(CommandRequest(Kind::GetCrateInfo)).crate_type, 41);
    // Asked at the end, after the quick crate has spent its own delays of 200 ms each, so the slow
    // connection has had time to receive something it should not have.
    EXPECT_FALSE(slow.HasInput()) << "the slow crate answered early";
}

struct LateReply {
    const char* name;
    qbx::proto::Request request;  // sent once the open's reply is in
    int32_t status;
};

void PrintTo(const LateReply& c, std::ostream* os) {
    *os << c.name;
}

class ServerOnADelayedCrate : public ::testing::TestWithParam<LateReply> {};

// Every reply on the connection comes late, a refused request as much as an accepted one: a client
// cannot tell a slow crate by what it asks.
TEST_P(ServerOnADelayedCrate, AnswersEveryRequestLate) {
    // Must agree with reply_delay_ms in the JSON below, which is a plain string and cannot refer
    // to this constant.
    constexpr auto kDelay = 200ms;
    ServerProcess server({.crates_json = R"({"crates": [{"serial": "QUICK", "type": 31},
        {"serial": "SLOW", "type": 41, "faults": {"reply_delay_ms": 200}}]})"});
    RawClient client(server.Port());
    // The open is delayed as well, so its reply is awaited before the clock starts. Otherwise the
    // delay of the open would be counted and could hide a second reply that came at once.
    ASSERT_EQ(client.Status(OpenRequest("SLOW")), QBX_OK);
    const auto start = Clock::now();
    const auto reply = client.Call(GetParam().request);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_EQ(reply->status, GetParam().status);
    EXPECT_GE(took, kDelay) << "answered after "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerOnADelayedCrate,
    ::testing::Values(LateReply{"Info", CommandRequest(Kind::GetCrateInfo), QBX_OK},
                      LateReply{"Command", CommandRequest(Kind::StartSecondMark, 5), QBX_OK},
                      LateReply{"InvalidMode", CommandRequest(Kind::MakeStartMark, 9),
                                QBX_ERR_INVALID_MARK_MODE},
                      LateReply{"CrateListOnACrate", CommandRequest(Kind::GetCrates), QBX_ERR_PROTOCOL},
                      LateReply{"SecondOpen", OpenRequest("QUICK"), QBX_ERR_PROTOCOL}),
    [](const auto& row) { return std::string(row.param.name); });

// Three fates in one reload. STAYS keeps its serial but changes from type 31 to 41, moves from
// first to second place and starts to reject commands; GOES is in the first file alone and COMES
// in the second alone.
const char* const kReloadBefore =
    R"({"crates": [{"serial": "STAYS", "type": 31}, {"serial": "GOES", "type": 30}]})";
const char* const kReloadAfter =
    R"({"crates": [{"serial": "COMES", "type": 10}, {"serial": "STAYS", "type": 41,
                                      "faults": {"commands_rejected": true}}]})";

TEST(Server, ReloadLetsCratesComeAndGo) {
    ServerProcess server({.crates_json = kReloadBefore});
    RawClient stays(server.Port());
    RawClient goes(server.Port());
    // Both connections are opened before the reload and used again after it, which shows that a
    // connection follows its crate by the newly loaded data and not by what it saw when it opened.
    ASSERT_EQ(stays.Status(OpenRequest("STAYS")), QBX_OK);
    ASSERT_EQ(goes.Status(OpenRequest("GOES")), QBX_OK);

    server.Reload(kReloadAfter);
    EXPECT_THAT(server.Output(), ::testing::Contains("reloaded 2 crates"));
    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("COMES", "STAYS"));

    // A connection to a crate that stays sees its new type and faults.
    EXPECT_EQ(stays.Ask(CommandRequest(Kind::GetCrateInfo)).crate_type, 41);
    EXPECT_EQ(stays.Status(CommandRequest(Kind::MakeStartMark, 5)), QBX_ERR_COMMAND_REJECTED);
    // One to a crate that went is answered, not dropped.
    EXPECT_EQ(goes.Status(CommandRequest(Kind::GetCrateInfo)), QBX_ERR_CRATE_NOT_FOUND);
    EXPECT_EQ(goes.Status(CommandRequest(Kind::StopSecondMark)), QBX_ERR_CRATE_NOT_FOUND);
    RawClient comes(server.Port());
    EXPECT_EQ(comes.Status(OpenRequest("COMES")), QBX_OK);
    RawClient gone(server.Port());
    EXPECT_EQ(gone.Status(OpenRequest("GOES")), QBX_ERR_CRATE_NOT_FOUND);

    // Two mark commands follow the reload, so two lines are due. The one to the crate that went is
    // journaled too, with result=-5, while the info query on the same connection is not.
    ASSERT_TRUE(server.WaitForJournal(2));
    EXPECT_THAT(server.Journal(),
                ElementsAre(HasSubstr("crate=STAYS command=make-start-mark mode=5 (internal) result=-8"),
                            HasSubstr("crate=GOES command=stop-second-marks mode=- (-) result=-5")));
}

TEST(Server, ReloadOfABadFileKeepsTheCratesItHad) {
    ServerProcess server({.crates_json = kReloadBefore});
    EXPECT_THAT([&] { server.Reload("{\"crates\": [\n  {\"serial\": \"NEW\", \"type\": 300}\n]}"); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::AllOf(
                    HasSubstr("reload failed"), HasSubstr("line 2, field "), HasSubstr("crates[0].type"))));
    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("STAYS", "GOES"));
    // And it still reloads a good file afterwards.
    server.Reload(kReloadAfter);
    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("COMES", "STAYS"));
}

// Under systemd, as a unit of Type=notify: what the server sends to NOTIFY_SOCKET, read from a socket
// of the test's own standing in for the service manager's, and what the server does at that moment.
// The socket has a path in a temporary folder, or an abstract name (as "@name" in the variable).
class NotifySocket {
  public:
    // Selects the kind of address: a socket file inside the temporary folder, or a Linux abstract
    // name, which has no file and disappears with the socket.
    enum class Name { Path, Abstract };

    explicit NotifySocket(Name kind = Name::Path) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qbx-notify-XXXXXX").string();
        // mkdtemp replaces the six X in place, hence the writable data(). The unique folder is
        // made for an abstract name too, because its last part serves as that name: a folder
        // qbx-notify-AbC123 gives "@qbx-notify-AbC123".
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        name_ = kind == Name::Path ? (dir_ / "notify").string() : "@" + dir_.filename().string();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A small queue, as a manager that has stopped reading has.
        const int room = 1024;
        if (kind == Name::Abstract) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        const auto [address, size] = Address();
        // A failed socket() is noticed here and not where it is called. The size passed to bind()
        // comes from Address(), since the two kinds of name are measured differently.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            throw std::runtime_error("cannot bind the notify socket");
        }
    }
    // Removes the folder with the socket file and whatever a test has put beside it, such as
    // crates.json. The overload with an error code is used because an exception that left a
    // destructor would end the test program.
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // The object owns a descriptor and a folder. A copy would close and remove them while the
    // other object still uses them.
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }
    // "NOTIFY_SOCKET=…", for the server's environment.
    std::string Variable() const { return "NOTIFY_SOCKET=" + name_; }

    // The next datagram; nullopt when none comes within the deadline.
    std::optional<std::string> Receive(std::chrono::milliseconds deadline = 10s) {
        pollfd entry{fd_, POLLIN, 0};
        // poll() gives 0 on a timeout and -1 on an error, and both end as nullopt. Without this
        // wait, recv() would block for ever when the server sends nothing.
        if (::poll(&entry, 1, static_cast<int>(deadline.count())) != 1) return std::nullopt;
        char buffer[4096];
        // On a datagram socket one recv() takes exactly one message, so there are no boundaries to
        // look for. A message longer than the buffer would lose its tail.
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        if (size < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(size));
    }

    // Sends datagrams of its own until the socket takes no more, as a manager that does not read
    // lets its queue fill; false when it never filled.
    bool Fill() {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto [address, size] = Address();
        const std::string datagram(200, 'x');
        bool full = false;
        // The bound keeps the loop finite if the queue never fills. Callers assert the result,
        // because with room left in the queue the test would pass without having tried anything.
        for (int i = 0; i < 10000 && !full; ++i) {
            // MSG_DONTWAIT turns a full queue into EAGAIN instead of a wait that nobody would end,
            // as the test is the reader itself. Any other error does not count as full, so a wrong
            // address ends in false.
            full = ::sendto(sender, datagram.data(), datagram.size(), MSG_DONTWAIT,
                            reinterpret_cast<const sockaddr*>(&address), size) < 0 &&
                   errno == EAGAIN;
        }
        ::close(sender);
        // The datagrams sent stay queued after the sender is closed, so the socket remains full
        // until someone calls Receive().
        return full;
    }

  private:
    // Returns the address together with its length, because for an abstract name the length is
    // part of the name.
    std::pair<sockaddr_un, socklen_t> Address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // With >= at least one zero byte is left at the end of sun_path, which the zeroed struct
        // provides as the terminator of a path.
        if (name_.size() >= sizeof address.sun_path) throw std::runtime_error("notify socket name too long");
        name_.copy(address.sun_path, name_.size());
        if (name_.front() != '@') return {address, sizeof address};
        address.sun_path[0] = '\0';
        // The leading '@' has become a zero byte, so the count of characters stays the same.
        // "@qbx-notify-AbC123" has 18, and the length is the offset of sun_path plus 18. Passing
        // the full struct size would make the trailing zeros part of the name, and a sender that
        // leaves them out would not find this socket.
        return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size())};
    }

    std::filesystem::path dir_;
    std::string name_;
    int fd_ = -1;
};

constexpr std::string_view kReadyDatagram = "READY=1\nSTATUS=";

// The server's port from a READY=1 datagram, whose status is the ready line; 0 when it is not one.
uint16_t PortOfReady(const std::string& datagram) {
    // rfind with position 0 looks at the start alone, so this is a prefix test.
    if (datagram.rfind(kReadyDatagram, 0) != 0) return 0;
    const auto address = qbx::proto::ReadyAddress(std::string_view(datagram).substr(kReadyDatagram.size()));
    if (!address) return 0;
    return static_cast<uint16_t>(std::stoul(std::string(address->substr(address->rfind(':') + 1))));
}

// READY=1 is what units ordered after this one wait for, so the server must answer by then: the
// client here connects on the datagram alone, without waiting for the ready line on stdout.
TEST(ServerUnderSystemd, IsReadyOnlyOnceItAnswers) {
    NotifySocket notify;
    const std::string crates = (notify.Dir() / "crates.json").string();
    std::ofstream(crates) << kTwoCrates;
    SpawnedChild child = Spawn({.argv = {CrateServerPath(), "--listen", "127.0.0.1:0", "--crates", crates},
                                .extra_env = {notify.Variable()}});
    const auto ready = notify.Receive();
    const uint16_t port = ready ? PortOfReady(*ready) : 0;
    std::vector<std::string> listed;
    if (port != 0) {
        // ListCrates may throw when the server does not let it in. The exception is turned into a
        // test failure here so that control still reaches the lines that end the child.
        try {
            listed = ListCrates(port);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "READY=1 came before the server answered: " << e.what();
        }
    }
    // The child is ended and its pipes read before the first ASSERT below. A fatal assertion
    // returns from the test at once and would leave the server running; it also lets the message
    // for a missing datagram quote stderr.
    const ChildEnd end = TerminateAndReap(child.pid, 5s);
    const ChildOutput output = ReadUntilClosed(child.out, child.err, Clock::now() + 5s);
    ASSERT_TRUE(ready) << "no datagram on NOTIFY_SOCKET; stderr: " << output.err;
    ASSERT_NE(port, 0) << "not READY=1 with the ready line as its status: " << *ready;
    // PortOfReady has checked the start and found an address. The full comparison also rules out
    // anything behind the ready line.
    EXPECT_EQ(*ready,
              std::string(kReadyDatagram) + qbx::proto::ReadyLine("127.0.0.1:" + std::to_string(port)));
    EXPECT_THAT(listed, ElementsAre("NB2-0001", "KNB1-0001"));
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(output.err, "");
}

int64_t MonotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before the multiplication. 12 s and 345678 ns give 12000000 + 345 =
    // 12000345; the rest below a microsecond is cut off.
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

struct NotifiedReload {
    const char* name;
    const char* crates_json;
    std::string status_prefix;  // of the READY=1 that ends the reload
    std::vector<std::string> crates_after;
};

// A reload as "systemctl reload" asks for it, by SIGHUP: RELOADING=1, stamped with the monotonic
// clock (a systemd that sends the SIGHUP itself takes a stamp from before it for a reload of another
// time), then READY=1 once the new crates are served or the old ones kept, with the line that says
// which. SIGTERM is STOPPING=1. The datagrams alone pace the test, as they pace systemd.
// JOURNAL_STREAM is set, as systemd sets it, so the refused file's warning carries its priority.
TEST(ServerUnderSystemd, TellsEachReloadAndTheStop) {
    NotifySocket notify;
    ServerProcess server(
        {.crates_json = kReloadBefore, .extra_env = {notify.Variable(), "JOURNAL_STREAM=8:4242"}});
    // The first READY=1 has to be taken out of the queue here, or the loop would read it where it
    // expects RELOADING=1.
    const auto ready = notify.Receive();
    ASSERT_TRUE(ready);
    EXPECT_EQ(PortOfReady(*ready), server.Port());

    // The rows build on each other: the bad file comes second, so "the 2 crates loaded before" are
    // COMES and STAYS from the first row, not the crates the server started with.
    const NotifiedReload rows[] = {
        {"a good file", kReloadAfter, "reloaded 2 crates", {"COMES", "STAYS"}},
        {"a bad file",
         R"({"crates": 7})",
         "reload failed, keeping the 2 crates loaded before: ",
         {"COMES", "STAYS"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The server therefore finds the whole text when the signal below makes it read.
        std::ofstream(server.CratesPath(), std::ios::trunc) << row.crates_json;
        // Taken before the signal, and its counterpart after the datagram has arrived, so the
        // server's stamp must lie between the two. This works across processes because
        // CLOCK_MONOTONIC is one clock for the whole system.
        const int64_t before = MonotonicMicroseconds();
        ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
        const auto reloading = notify.Receive();
        const int64_t after = MonotonicMicroseconds();
        ASSERT_TRUE(reloading);
        ASSERT_THAT(*reloading, MatchesRegex("RELOADING=1\nMONOTONIC_USEC=[0-9]+"));
        // The regular expression above has made sure that the datagram ends in digits after its
        // last '=', so the conversion cannot fail on a missing number.
        const int64_t stamp = std::stoll(reloading->substr(reloading->rfind('=') + 1));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        const auto done = notify.Receive();
        ASSERT_TRUE(done);
        EXPECT_THAT(*done, ::testing::StartsWith(std::string(kReadyDatagram) + row.status_prefix));
        // The search starts behind "STATUS=", so the line break that belongs to "READY=1\n" is not
        // found by mistake.
        EXPECT_EQ(done->find('\n', kReadyDatagram.size()), std::string::npos) << "the status is one line";
        EXPECT_THAT(ListCrates(server.Port()), ::testing::ElementsAreArray(row.crates_after));
    }

    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    EXPECT_EQ(notify.Receive(), "STOPPING=1");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_THAT(server.Output(), ::testing::Contains("reloaded 2 crates"));
    // One entry for two reloads: the good one writes nothing to stderr, and the bad one writes a
    // single line.
    EXPECT_THAT(server.Errors(), ElementsAre(::testing::StartsWith("<4>reload failed")));
}

// Describes how the manager's socket is out of order. A row with bound = false must also set
// from_the_start, because the test has destroyed the socket by then and the later branch would use
// it.
struct NotifyTrouble {
    const char* name;
    NotifySocket::Name socket;
    bool from_the_start;  // else the socket fills once READY=1 has been taken
    bool bound = true;    // false: nothing is bound at the name any more
};

void PrintTo(const NotifyTrouble& c, std::ostream* os) {
    *os << c.name;
}

class ServerUnderSystemdServes : public ::testing::TestWithParam<NotifyTrouble> {};

// A manager that stops reading, or has gone, or a variable left over from one, must not stop the
// server: it answers, reloads on SIGHUP and ends on SIGTERM as ever, and says once that what it tells
// the manager is lost, not once per notification.
TEST_P(ServerUnderSystemdServes, WhenTheNotifySocketTakesNothing) {
    const auto& c = GetParam();
    // Held by pointer so that the socket can be destroyed before the server starts. The variable
    // is copied out first, as it must still name the socket that is gone.
    auto notify = std::make_unique<NotifySocket>(c.socket);
    const std::string variable = notify->Variable();
    if (!c.bound) {
        notify.reset();
    } else if (c.from_the_start) {
        ASSERT_TRUE(notify->Fill()) << "the socket never filled: the test proves nothing";
    }
    ServerProcess server({.crates_json = kTwoCrates, .extra_env = {variable}});
    if (!c.from_the_start) {
        // READY=1 has to be taken before the queue is filled. It also shows that notifying worked
        // at the start, so the trouble in this row begins with the first reload.
        ASSERT_TRUE(notify->Receive()) << "no READY=1";
        ASSERT_TRUE(notify->Fill()) << "the socket never filled: the test proves nothing";
    }

    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("NB2-0001", "KNB1-0001"));
    // Going to the second crates file and back shows that both reloads took effect on a server
    // nobody listens to. STAYS is in both files, so the same open serves as the check each time.
    for (const char* crates : {kReloadAfter, kReloadBefore}) {
        ASSERT_NO_THROW(server.Reload(crates));
        RawClient client(server.Port());
        EXPECT_EQ(client.Status(OpenRequest("STAYS")), QBX_OK);
    }
    EXPECT_EQ(server.Stop(), 0);
    // With the queue full from the start, six notifications are lost: READY=1, two for each of the
    // two reloads, and STOPPING=1. ElementsAre with one entry demands a single warning for them,
    // and it must name the variable.
    EXPECT_THAT(server.Errors(),
                ElementsAre(::testing::AllOf(::testing::StartsWith("qbx-crate-server: warning: "),
                                             HasSubstr(variable), HasSubstr("dropped"))));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUnderSystemdServes,
    ::testing::Values(NotifyTrouble{"FullFromTheStart", NotifySocket::Name::Abstract, true},
                      NotifyTrouble{"FullFromTheFirstReload", NotifySocket::Name::Abstract, false},
                      NotifyTrouble{"FullPathFromTheStart", NotifySocket::Name::Path, true},
                      NotifyTrouble{"NothingBoundAtThePath", NotifySocket::Name::Path, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadInput {
    const char* name;
    std::vector<uint8_t> bytes;
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

// Builds an open frame by hand so that its payload can have a size EncodeRequest would not
// produce. The body is the kind, a four-byte id of 1 and the payload; {1, 0, 'A'} makes it 8 bytes
// long. The length is written into one byte, so the payload must stay below 251 bytes.
std::vector<uint8_t> OpenFrameWithBody(std::vector<uint8_t> payload) {
    std::vector<uint8_t> body{static_cast<uint8_t>(Kind::Open), 1, 0, 0, 0};
    body.insert(body.end(), payload.begin(), payload.end());
    std::vector<uint8_t> frame{static_cast<uint8_t>(body.size()), 0, 0, 0};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Cuts a good frame short while its length prefix still promises the whole. keep must not exceed
// the size of the frame, since resize() would then add zeros instead.
std::vector<uint8_t> Truncated(std::vector<uint8_t> frame, size_t keep) {
    frame.resize(keep);
    return frame;
}

class ServerSurvives : public ::testing::TestWithParam<BadInput> {};

// The bad client loses its connection (at once, or when the short idle deadline passes), while a
// client that is already open keeps being served and new clients still get in.
TEST_P(ServerSurvives, ABadClient) {
    // Rows that merely stall or say nothing send no bytes the server could object to, so the idle
    // deadline is what ends them. One second keeps that within the time of a test.
    ServerProcess server({.crates_json = kTwoCrates, .extra_args = {"--idle-timeout-ms", "1000"}});
    RawClient good(server.Port());
    ASSERT_EQ(good.Status(OpenRequest("NB2-0001")), QBX_OK);

    RawClient bad(server.Port());
    ASSERT_TRUE(bad.Send(GetParam().bytes));
    // Asked between the bad bytes and the end of the bad connection, so the good client is served
    // while the other may still be held.
    EXPECT_EQ(good.Ask(CommandRequest(Kind::GetCrateInfo)).crate_type, 31);
    EXPECT_TRUE(bad.WaitClosed());

    EXPECT_THAT(ListCrates(server.Port()), ElementsAre("NB2-0001", "KNB1-0001"));
    // Signal 0 delivers nothing and just asks whether the process exists. Stop() below then checks
    // that it also ends with status 0.
    EXPECT_EQ(::kill(server.Pid(), 0), 0) << "the server is gone";
    EXPECT_EQ(server.Stop(), 0);
}

const auto kOpenFrame = qbx::proto::EncodeRequest(OpenRequest("NB2-0001"));

// The length prefix is little-endian: {0x01, 0x04, 0, 0} is 1025. A length of 4 is too short for
// the kind and the id, which take five bytes. The text row is read as a frame too: "GET " gives a
// length of 542393671, far over the cap. The last three rows send an incomplete frame or none.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerSurvives,
    ::testing::Values(
        BadInput{"OversizedLength", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
        BadInput{"LengthJustOverTheCap", {0x01, 0x04, 0, 0}},
        BadInput{"UndersizedLength", {4, 0, 0, 0, 1, 0, 0, 0}}, BadInput{"ZeroLength", {0, 0, 0, 0}},
        BadInput{"UnknownKind", {5, 0, 0, 0, 0x7F, 1, 0, 0, 0}},
        BadInput{"ReplyKind", {9, 0, 0, 0, 0x81, 1, 0, 0, 0, 0, 0, 0, 0}},
        BadInput{"OpenTooShort", OpenFrameWithBody({1, 0, 'A'})},
        BadInput{"OpenTooLong", OpenFrameWithBody(std::vector<uint8_t>(30, 'A'))},
        BadInput{"Text", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}},
        BadInput{"StallInsideThePrefix", {8, 0}},
        BadInput{"StallInsideTheBody", Truncated(kOpenFrame, kOpenFrame.size() - 3)},
        BadInput{"SilentAfterConnecting", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// What the client reads on a connection until the server closes it: the replies, in order.
struct Answers {
    // The replies alone do not tell how the reading stopped. closed separates a connection the
    // server ended from one that fell silent until the deadline.
    std::vector<qbx::proto::Reply> replies;
    bool closed = false;
};

// One deadline of five seconds covers the replies and the close together, so a server that keeps
// sending cannot prolong the test. A body that does not decode as a reply also stops the reading,
// and the caller then sees too few replies.
Answers ReadUntilClosed(int fd) {
    Answers answers;
    const auto deadline = Clock::now() + 5s;
    while (const auto body = ReadFrameBody(fd, deadline)) {
        const auto reply = qbx::proto::DecodeReply(*body);
        if (!std::holds_alternative<qbx::proto::Reply>(reply)) break;
        answers.replies.push_back(std::get<qbx::proto::Reply>(reply));
    }
    answers.closed = WaitClosedByPeer(fd, deadline);
    return answers;
}

// Takes the request by value, so the rows of the table keep their own ids.
qbx::proto::Request Numbered(qbx::proto::Request request, uint32_t id) {
    request.id = id;
    return request;
}

struct EndOfWrite {
    const char* name;
    std::vector<qbx::proto::Request> first;  // sent and answered before, one at a time
    std::vector<qbx::proto::Request> batch;  // then these, numbered from 1, in one write with `bad`
    std::vector<uint8_t> bad;
    std::vector<int32_t> statuses;  // the replies to the batch, in order, before the end
    size_t journal;                 // lines the batch gives
    bool half_close = false;        // the client then shuts its writing side, and reads on
};

void PrintTo(const EndOfWrite& c, std::ostream* os) {
    *os << c.name;
}

// The delay of 100 ms is long enough to keep replies waiting behind the end of the input, and
// short enough for the longest row: four delayed replies need about 400 ms of the five seconds
// allowed.
const char* const kEndCrates = R"({"crates": [{"serial": "NB2-0001", "type": 31},
    {"serial": "SLOW", "type": 41, "faults": {"reply_delay_ms": 100}},
    {"serial": "DROP", "type": 30, "faults": {"drop_connection": true}}]})";

class ServerAnswersWhatCameBefore : public ::testing::TestWithParam<EndOfWrite> {};

// A frame that cannot be read ends the connection, and so does the end of the client's input (a
// half-close is no hang-up: the client still reads), but every request before it was carried out and
// is answered, in order, each after its crate's delay, before the end: a caller is never told
// "connection lost" for a command that took effect.
TEST_P(ServerAnswersWhatCameBefore, TheEndOfTheConnection) {
    const auto& c = GetParam();
    ServerProcess server({.crates_json = kEndCrates});
    Socket socket = Connect(server.Port());
    ASSERT_TRUE(socket);
    // The requests sent first are numbered from 101 and the batch from 1. A leftover reply to one
    // of the first could therefore not pass for a reply to the batch.
    uint32_t id = 100;
    for (const auto& request : c.first) {
        ASSERT_TRUE(SendAll(socket.fd(), qbx::proto::EncodeRequest(Numbered(request, ++id))));
        ASSERT_TRUE(ReadFrameBody(socket.fd(), Clock::now() + 5s)) << "no reply to what came first";
    }
    std::vector<uint8_t> bytes;
    id = 0;
    for (const auto& request : c.batch) {
        const auto frame = qbx::proto::EncodeRequest(Numbered(request, ++id));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    bytes.insert(bytes.end(), c.bad.begin(), c.bad.end());
    // Requests and bad bytes go out in one piece, so the server may find them together in one
    // read. It has to carry out the good frames before it acts on the bad one.
    ASSERT_TRUE(SendAll(socket.fd(), bytes));
    if (c.half_close) {
        ASSERT_EQ(::shutdown(socket.fd(), SHUT_WR), 0);
    }

    const Answers answers = ReadUntilClosed(socket.fd());
    std::vector<int32_t> statuses;
    for (size_t i = 0; i < answers.replies.size(); ++i) {
        statuses.push_back(answers.replies[i].status);
        EXPECT_EQ(answers.replies[i].id, i + 1) << "replies in the order of the requests";
        EXPECT_EQ(answers.replies[i].kind, c.batch[i].kind);
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_TRUE(answers.closed);
    EXPECT_TRUE(server.WaitForJournal(c.journal));
    // The wait shows that the expected lines came; the exact count shows that there are no more,
    // for example none for a command that a silent crate swallowed.
    EXPECT_EQ(server.JournalCount(), c.journal);
}

const auto kOpen = OpenRequest("NB2-0001");
const auto kStart = CommandRequest(Kind::StartSecondMark, 5);
const std::vector<uint8_t> kZeroLength{0, 0, 0, 0};

// The journal numbers count mark commands, accepted or not: SeveralThenBadFrame has a start and a
// mark with invalid mode 9, which makes 2. HalfCloseBehindDelayedRequests also gives 2, as its
// refused GetCrates leaves no line. In HalfCloseInsideAFrame the last frame promises a body of six
// bytes and brings two, so it never becomes a request.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerAnswersWhatCameBefore,
    ::testing::Values(
        EndOfWrite{"CommandThenZeroLength", {kOpen}, {kStart}, kZeroLength, {QBX_OK}, 1},
        EndOfWrite{"CommandThenUnknownKind", {kOpen}, {kStart}, {5, 0, 0, 0, 0x7F, 1, 0, 0, 0}, {QBX_OK}, 1},
        EndOfWrite{"CommandThenOversizedLength", {kOpen}, {kStart}, {0xFF, 0xFF, 0xFF, 0xFF}, {QBX_OK}, 1},
        EndOfWrite{"CommandThenPayloadOfTheWrongSize",
                   {kOpen},
                   {CommandRequest(Kind::StopSecondMark)},
                   {6, 0, 0, 0, 5, 1, 0, 0, 0, 5},
                   {QBX_OK},
                   1},
        EndOfWrite{"OpenThenBadFrame", {}, {kOpen}, kZeroLength, {QBX_OK}, 0},
        EndOfWrite{
            "SeveralThenBadFrame",
            {},
            {kOpen, CommandRequest(Kind::GetCrateInfo), kStart, CommandRequest(Kind::MakeStartMark, 9)},
            kZeroLength,
            {QBX_OK, QBX_OK, QBX_OK, QBX_ERR_INVALID_MARK_MODE},
            2},
        // The replies wait for the crate's delay, and the end waits behind them.
        EndOfWrite{
            "DelayedCrateThenBadFrame", {}, {OpenRequest("SLOW"), kStart}, kZeroLength, {QBX_OK, QBX_OK}, 1},
        // A silent crate answers its open, then nothing.
        EndOfWrite{"CrateThatDropsTheConnection", {}, {OpenRequest("DROP"), kStart}, {}, {QBX_OK}, 0},
        EndOfWrite{"HalfCloseAfterCommands", {}, {kOpen, kStart}, {}, {QBX_OK, QBX_OK}, 1, true},
        EndOfWrite{"HalfCloseOnAServerConnection",
                   {},
                   {OpenRequest(QBX_SERVER_SERIAL), CommandRequest(Kind::GetCrates)},
                   {},
                   {QBX_OK, QBX_OK},
                   0,
                   true},
        EndOfWrite{"HalfCloseAfterADelayedCommand",
                   {OpenRequest("SLOW")},
                   {CommandRequest(Kind::StopSecondMark)},
                   {},
                   {QBX_OK},
                   1,
                   true},
        EndOfWrite{"HalfCloseBehindDelayedRequests",
                   {},
                   {OpenRequest("SLOW"), CommandRequest(Kind::GetCrates), kStart,
                    CommandRequest(Kind::StopSecondMark)},
                   {},
                   {QBX_OK, QBX_ERR_PROTOCOL, QBX_OK, QBX_OK},
                   2,
                   true},
        // The frame the input ends inside goes unanswered.
        EndOfWrite{
            "HalfCloseInsideAFrame", {}, {kOpen, kStart}, {6, 0, 0, 0, 4, 1}, {QBX_OK, QBX_OK}, 1, true}),
    [](const auto& row) { return std::string(row.param.name); });

std::string WriteTempFile(const std::string& text) {
    std::string path = (std::filesystem::temp_directory_path() / "qbx-bad-crates-XXXXXX.json").string();
    // The 5 is the length of ".json", which mkstemps leaves alone while it replaces the X before
    // it. The file exists from here on, so the name stays taken when the text is written by path;
    // the caller has to remove it.
    const int fd = ::mkstemps(path.data(), 5);
    if (fd < 0) throw std::runtime_error("mkstemps");
    ::close(fd);
    std::ofstream(path) << text;
    return path;
}

struct StartRefusal {
    const char* name;
    std::string crates_json;  // written to a file given as --crates, when not empty
    std::vector<std::string> args;
    std::vector<std::string> message_parts;
};

void PrintTo(const StartRefusal& c, std::ostream* os) {
    *os << c.name;
}

class ServerRefusesToStart : public ::testing::TestWithParam<StartRefusal> {};

TEST_P(ServerRefusesToStart, WithAMessage) {
    const auto& c = GetParam();
    std::vector<std::string> args = c.args;
    std::string path;
    // An empty text means that no file is made and no --crates is added. MissingFile depends on
    // this, as it passes a path of its own.
    if (!c.crates_json.empty()) {
        path = WriteTempFile(c.crates_json);
        args.insert(args.end(), {"--crates", path});
    }
    const auto run = RunCrateServer(args);
    // The server has ended by now and no longer needs the file. Removing it before the assertions
    // leaves nothing behind when one of them fails.
    if (!path.empty()) std::filesystem::remove(path);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.out, ::testing::IsEmpty()) << "no ready line";
    // Fatal, because the loop below reads err[0], which does not exist when the server said
    // nothing.
    ASSERT_EQ(run.err.size(), 1u) << "one line of error";
    for (const auto& part : c.message_parts) EXPECT_THAT(run.err[0], HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerRefusesToStart,
    ::testing::Values(
        StartRefusal{
            "BadField",
            "{\"crates\": [\n\n  {\"serial\": \"A\", \"type\": 31, \"faults\": {\"open_fails\": \"yes\"}}]}",
            {"--listen", "127.0.0.1:0"},
            {"line 3, field ", "crates[0].faults.open_fails", "true or false"}},
        StartRefusal{"SyntaxError",
                     "{\"crates\": [\n  {\"serial\": \"A\" \"type\": 31}]}",
                     {"--listen", "127.0.0.1:0"},
                     {"line 2, field ", "JSON syntax error at column"}},
        StartRefusal{"MissingFile",
                     "",
                     {"--listen", "127.0.0.1:0", "--crates", "/nonexistent/crates.json"},
                     {"/nonexistent/crates.json"}},
        StartRefusal{"NonLoopbackAddress",
                     "",
                     {"--listen", "192.0.2.1:0"},
                     {"192.0.2.1", "--allow-remote", "no login"}},
        StartRefusal{"AnyAddress", "", {"--listen", "0.0.0.0:0"}, {"--allow-remote"}},
        StartRefusal{"ListenWithoutPort", "", {"--listen", "127.0.0.1"}, {"--listen", "HOST:PORT"}},
        StartRefusal{"ListenPortTooHigh", "", {"--listen", "127.0.0.1:65536"}, {"--listen", "0 to 65535"}},
        StartRefusal{
            "ListenNotAnAddress", "", {"--listen", "crates.example:1"}, {"--listen", "not an IP address"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qbx::test
