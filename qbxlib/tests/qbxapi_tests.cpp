// libqbxapi through its C interface, against scripted servers on loopback: what goes over the wire,
// what each call gives back when the server misbehaves, and that misuse of a handle is an error code.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "cp1251.h"
#include "environment.h"
#include "fake_server.h"
#include "loopback_io.h"
#include "qbxapi.h"

namespace {

using qbx::proto::Kind;
using qbx::proto::Reply;
using qbx::proto::Request;
using qbx::proto::Serial;
using qbx::proto::SerialOf;
using qbx::test::FakeServer;
using qbx::test::Peer;
using qbx::test::ReplyBytes;

// Each test sets the library's environment (and this thread's server) itself and leaves it clean.
class Library : public ::testing::Test {
  protected:
    // Cleared before the test as well as after it: a variable inherited from the shell that runs
    // the tests would otherwise choose the server or a timeout for a test that leaves it unset.
    void SetUp() override { ClearEnvironment(); }
    void TearDown() override { ClearEnvironment(); }

    // The thread's own server has to go too. It takes precedence over QBXAPI_SERVER, so one left
    // behind would make the next test on this thread ignore its UseServer.
    static void ClearEnvironment() {
        (void)QBX_SetThreadServer(nullptr);
        qbx::test::UnsetEnvironment("QBXAPI_SERVER");
        qbx::test::UnsetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS");
        qbx::test::UnsetEnvironment("QBXAPI_REPLY_TIMEOUT_MS");
    }
    // Takes effect at the next QBX_Open; a handle that is already open keeps the connection it
    // has.
    static void UseServer(const std::string& address) { qbx::test::SetEnvironment("QBXAPI_SERVER", address); }
    // The value must be above 0: a reply timeout of "0" makes the open fail with
    // QBX_ERR_BAD_SERVER_SETTING.
    static void UseReplyTimeout(int ms) {
        qbx::test::SetEnvironment("QBXAPI_REPLY_TIMEOUT_MS", std::to_string(ms));
    }

    // The handle comes back initialised but not open, so until the test calls QBX_Open the
    // operations answer QBX_ERR_HANDLE_NOT_OPEN.
    static TQbxHandle Prepared(const char* serial = "") { return qbx::test::PreparedHandle(serial); }
};

// --- the normal conversation -------------------------------------------------------------------

TEST_F(Library, InitLeavesAnEmptySerialAndAClosedHandle) {
    TQbxHandle handle;
    // The fill makes sure that the zero serial and the closed state checked below come from
    // QBX_Init and not from a stack that happened to hold zeros.
    std::memset(&handle, 0xAB, sizeof handle);
    EXPECT_EQ(QBX_Init(&handle), QBX_OK);
    // Serial{} is all zeros, so every byte of the field has to be cleared, not only the first.
    EXPECT_EQ(Serial(std::to_array(handle.crate_serial)), Serial{});
    uint8_t list[QBX_CRATE_LIST_SIZE];
    EXPECT_EQ(QBX_GetCrates(&handle, list), QBX_ERR_HANDLE_NOT_OPEN);
}

TEST_F(Library, SendsEachCallAndReturnsTheAnswers) {
    // Serials of 8, 16 and 5 characters. The slots are compared over all QBX_SERIAL_SIZE bytes, so
    // what follows a short serial has to match too. The script reads this vector by reference, so
    // it is declared ahead of the server and destroyed after it.
    const std::vector<Serial> crates{SerialOf("NB2-0001"), SerialOf("0123456789ABCDEF"), SerialOf("KB1-7")};
    FakeServer server([&](Peer& peer, size_t) {
        while (auto request = peer.Read()) {
            // The request's kind and id are echoed because a reply counts as the answer only when
            // both match. The crate list and crate type stay empty except for the request that
            // asks for them.
            Reply reply{request->kind, request->id, 0, {}, 0};
            if (request->kind == Kind::GetCrates) reply.crates = crates;
            if (request->kind == Kind::GetCrateInfo) reply.crate_type = QBX_CRATE_TYPE_NB_2;
            if (!peer.Send(reply)) return;
        }
    });
    UseServer(server.Address());

    TQbxHandle handle = Prepared(QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);

    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list;
    // With a zeroed list the check on the empty slots would pass even if the library wrote nothing
    // there.
    list.fill(0xAA);
    ASSERT_EQ(QBX_GetCrates(&handle, list.data()), QBX_OK);
    for (size_t slot = 0; slot < QBX_CRATE_SLOTS; ++slot) {
        const uint8_t* bytes = list.data() + slot * QBX_SERIAL_SIZE;
        if (slot < crates.size()) {
            EXPECT_EQ(0, std::memcmp(bytes, crates[slot].data(), QBX_SERIAL_SIZE)) << "slot " << slot;
        } else {
            EXPECT_EQ(bytes[0], 0) << "slot " << slot;  // the caller never clears the buffer
        }
    }

    TQbxCrateInfo info{0, 0};
    ASSERT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_OK);
    EXPECT_EQ(info.crate_type, QBX_CRATE_TYPE_NB_2);

    EXPECT_EQ(QBX_StartSecondMark(&handle, QBX_MARK_MODE_DIGIN1_FALL), QBX_OK);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    EXPECT_EQ(QBX_MakeStartMark(&handle, QBX_MARK_MODE_INTERNAL), QBX_OK);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
    // Waiting for the script to end also means that the list of requests read below is complete.
    ASSERT_TRUE(server.WaitForScripts(1));  // the script ends when the library closes

    const auto requests = server.Requests();
    // Seven calls were made but six requests are expected: QBX_Close sends none, it only ends the
    // connection.
    ASSERT_EQ(requests.size(), 6u);
    const std::array kinds{Kind::Open,           Kind::GetCrates,
                           Kind::GetCrateInfo,   Kind::StartSecondMark,
                           Kind::StopSecondMark, Kind::MakeStartMark};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].kind, kinds[i]) << "request " << i;
        // Compares each id with all earlier ones, 15 pairs for the six requests, so a repeat is
        // found even when it is not between neighbours.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(requests[i].id, requests[j].id) << "ids must tell replies apart";
    }
    EXPECT_EQ(requests[0].version, qbx::proto::kProtocolVersion);
    EXPECT_EQ(requests[0].serial, SerialOf(QBX_SERVER_SERIAL));
    // The indexes follow `kinds`: 3 is StartSecondMark and 5 is MakeStartMark. The two calls use
    // different modes, so a mode that was fixed or carried over from the earlier call would show.
    EXPECT_EQ(requests[3].mode, QBX_MARK_MODE_DIGIN1_FALL);
    EXPECT_EQ(requests[5].mode, QBX_MARK_MODE_INTERNAL);
}

TEST_F(Library, AFailedCallLeavesTheBufferAndTheConnectionAlone) {
    FakeServer server([](Peer& peer, size_t) {
        // The open is accepted apart from the loop, which would refuse it with
        // QBX_ERR_CRATE_NOT_ANSWERING as it does everything but StopSecondMark.
        if (!peer.AcceptOpen()) return;
        while (auto request = peer.Read()) {
            if (!peer.Answer(*request,
                             request->kind == Kind::StopSecondMark ? QBX_OK : QBX_ERR_CRATE_NOT_ANSWERING))
                return;
        }
    });
    UseServer(server.Address());
    TQbxHandle handle = Prepared("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);

    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list;
    // A nonzero fill shows a buffer that was cleared on failure as well as one that was written
    // from the reply.
    list.fill(0xAA);
    EXPECT_EQ(QBX_GetCrates(&handle, list.data()), QBX_ERR_CRATE_NOT_ANSWERING);
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](uint8_t b) { return b == 0xAA; }));

    TQbxCrateInfo info{0x11, 0x22};
    EXPECT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_ERR_CRATE_NOT_ANSWERING);
    EXPECT_EQ(info.crate_type, 0x11);

    // A refusal by the server is an answer, not a broken stream: the handle stays usable.
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    QBX_Close(&handle);
}

TEST_F(Library, ReadsTheServerSettingAtEveryOpen) {
    // Holds the connection until the library closes it, so a script that has finished stands for a
    // handle that was opened and closed.
    auto script = [](Peer& peer, size_t) {
        if (peer.AcceptOpen()) peer.WaitClosed();
    };
    FakeServer first(script);
    FakeServer second(script);

    UseServer(first.Address());
    TQbxHandle a = Prepared();
    ASSERT_EQ(QBX_Open(&a), QBX_OK);
    // The setting changes while `a` is still open. Only the open of `b` may follow it, which the
    // count of one request on each server confirms.
    UseServer(second.Address());
    TQbxHandle b = Prepared();
    ASSERT_EQ(QBX_Open(&b), QBX_OK);
    QBX_Close(&a);
    QBX_Close(&b);
    ASSERT_TRUE(first.WaitForScripts(1));
    ASSERT_TRUE(second.WaitForScripts(1));
    EXPECT_EQ(first.Requests().size(), 1u);
    EXPECT_EQ(second.Requests().size(), 1u);
}

// --- a server of the calling thread's own ------------------------------------------------------

// Accepts the open and waits for the close, so that each fake server counts the opens it got.
void AcceptAndWait(Peer& peer, size_t) {
    // WaitClosed keeps the script running for as long as the handle is open, so WaitForScripts(n)
    // returns true only after n connections have come and gone.
    if (peer.AcceptOpen()) peer.WaitClosed();
}

// Opens a prepared handle on the calling thread and closes it again; the open's result.
int32_t OpenAndClose() {
    // The close runs after a failed open too, which is allowed: closing a handle that never opened
    // gives QBX_OK. That lets the tests below use this for opens they expect to fail.
    TQbxHandle handle = qbx::test::PreparedHandle();
    const int32_t result = QBX_Open(&handle);
    QBX_Close(&handle);
    return result;
}

TEST_F(Library, AThreadServerServesThatThreadOnlyUntilItIsCleared) {
    FakeServer environment(AcceptAndWait);
    FakeServer own(AcceptAndWait);
    UseServer(environment.Address());

    ASSERT_EQ(QBX_SetThreadServer(own.Address().c_str()), QBX_OK);
    EXPECT_EQ(OpenAndClose(), QBX_OK);
    EXPECT_EQ(OpenAndClose(), QBX_OK);
    // Starts at 1, which is not one of the result codes, so QBX_OK can only have been written by
    // the thread.
    int32_t other_thread = 1;
    // The thread starts while this one has its own server, and must still go to QBXAPI_SERVER: the
    // setting is not inherited. The join comes before the result is read, so no lock is needed.
    std::thread([&] { other_thread = OpenAndClose(); }).join();
    EXPECT_EQ(other_thread, QBX_OK);
    ASSERT_EQ(QBX_SetThreadServer(nullptr), QBX_OK);
    EXPECT_EQ(OpenAndClose(), QBX_OK);

    ASSERT_TRUE(own.WaitForScripts(2));
    ASSERT_TRUE(environment.WaitForScripts(2));
    EXPECT_EQ(own.Requests().size(), 2u) << "the thread's two opens";
    EXPECT_EQ(environment.Requests().size(), 2u) << "the other thread's open and the one after NULL";
}

TEST_F(Library, AThreadServerLeavesQbxapiServerUnreadButNotTheTimeouts) {
    FakeServer own(AcceptAndWait);
    UseServer("not a server");  // every open that read it would fail
    ASSERT_EQ(QBX_SetThreadServer(own.Address().c_str()), QBX_OK);
    EXPECT_EQ(OpenAndClose(), QBX_OK);

    qbx::test::SetEnvironment("QBXAPI_REPLY_TIMEOUT_MS", "0");
    EXPECT_EQ(OpenAndClose(), QBX_ERR_BAD_SERVER_SETTING) << "the timeouts are still the environment's";
    qbx::test::UnsetEnvironment("QBXAPI_REPLY_TIMEOUT_MS");

    ASSERT_EQ(QBX_SetThreadServer(nullptr), QBX_OK);
    EXPECT_EQ(OpenAndClose(), QBX_ERR_BAD_SERVER_SETTING) << "back on QBXAPI_SERVER";
    ASSERT_TRUE(own.WaitForScripts(1));
    // Only the first open got here. The other two ended with QBX_ERR_BAD_SERVER_SETTING and sent
    // nothing to this server.
    EXPECT_EQ(own.Requests().size(), 1u);
}

TEST_F(Library, ABadThreadServerIsRefusedAndChangesNothing) {
    FakeServer own(AcceptAndWait);
    FakeServer environment(AcceptAndWait);
    UseServer(environment.Address());
    // Among these are a missing port, port 0, a missing host, an IPv6 address, a trailing space
    // and a name of 254 characters, one more than a DNS name may have. The last value checks that
    // sheer length is refused like any other fault.
    const std::string refused[] = {"",
                                   "127.0.0.1",
                                   "127.0.0.1:0",
                                   ":47811",
                                   "[::1]:47811",
                                   "127.0.0.1:80 ",
                                   std::string(254, 'a') + ":1",
                                   std::string(100'000, '1')};

    // Before any setting (the thread stays on QBXAPI_SERVER) and over one (it stays on its own).
    for (const std::string& value : refused)
        EXPECT_EQ(QBX_SetThreadServer(value.c_str()), QBX_ERR_BAD_SERVER_SETTING) << '"' << value << '"';
    EXPECT_EQ(OpenAndClose(), QBX_OK);
    ASSERT_EQ(QBX_SetThreadServer(own.Address().c_str()), QBX_OK);
    for (const std::string& value : refused)
        EXPECT_EQ(QBX_SetThreadServer(value.c_str()), QBX_ERR_BAD_SERVER_SETTING) << '"' << value << '"';
    // Had a refused value cleared the thread's setting, this open would have gone to the
    // environment's server and the counts below would be 2 and 0 instead of 1 and 1.
    EXPECT_EQ(OpenAndClose(), QBX_OK);

    ASSERT_TRUE(environment.WaitForScripts(1));
    ASSERT_TRUE(own.WaitForScripts(1));
    EXPECT_EQ(environment.Requests().size(), 1u);
    EXPECT_EQ(own.Requests().size(), 1u);
}

// --- a server that misbehaves ------------------------------------------------------------------
// The table of faulty peers, each row checked for its code, its bound, the dropped connection, the
// descriptors and a working next call, is tests/hardening/library_faults_tests.cpp.

TEST_F(Library, AReplyArrivingOneByteAtATimeIsStillTaken) {
    const std::vector<Serial> crates{SerialOf("NB12-3"), SerialOf("B1-44")};
    FakeServer server([&](Peer& peer, size_t) {
        if (!peer.AcceptOpen()) return;
        auto request = peer.Read();
        if (!request) return;
        // One send for each byte, so the library has to go on reading until the frame is whole and
        // cannot count on one receive giving it all.
        for (uint8_t byte : qbx::proto::EncodeReply(Reply{request->kind, request->id, 0, crates, 0})) {
            if (!peer.Send(std::span(&byte, 1))) return;
        }
        // The connection stays open until the client is done, so the end of the stream plays no
        // part in how the reply is read.
        peer.WaitClosed();
    });
    UseServer(server.Address());
    TQbxHandle handle = Prepared(QBX_SERVER_SERIAL);
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    std::array<uint8_t, QBX_CRATE_LIST_SIZE> list{};
    ASSERT_EQ(QBX_GetCrates(&handle, list.data()), QBX_OK);
    // The second serial is the one checked because it lies further back in the frame, where a
    // reading cut short would miss it.
    EXPECT_EQ(0, std::memcmp(list.data() + QBX_SERIAL_SIZE, crates[1].data(), QBX_SERIAL_SIZE));
    QBX_Close(&handle);
}

TEST_F(Library, ALateReplyIsNeverTakenForALaterAnswer) {
    // `connection` counts from 0 in the order of the opens: 0 is the handle that times out, 1 the
    // one opened after it. They are sent different crate types, so the value read at the end tells
    // which reply was taken.
    FakeServer server([](Peer& peer, size_t connection) {
        if (!peer.AcceptOpen()) return;
        auto request = peer.Read();
        if (!request) return;
        if (connection == 0) {
            // Answers only once the client has given up: on the old connection, if anywhere.
            peer.WaitClosed();
            // The result is not looked at: the client has closed its end by now, so the send may
            // well fail.
            peer.Send(ReplyBytes(*request, 0, QBX_CRATE_TYPE_B_12));
            return;
        }
        peer.Send(ReplyBytes(*request, 0, QBX_CRATE_TYPE_KNB_1));
        peer.WaitClosed();
    });
    UseServer(server.Address());
    // Short, because the first call is meant to run into it. The second handle gets 2000 ms, so
    // that a slow machine does not fail a call that is meant to succeed.
    UseReplyTimeout(200);

    TQbxHandle first = Prepared("NB2-0001");
    ASSERT_EQ(QBX_Open(&first), QBX_OK);
    TQbxCrateInfo info{0, 0};
    EXPECT_EQ(QBX_GetCrateInfo(&first, &info), QBX_ERR_TIMEOUT);
    ASSERT_TRUE(server.WaitForScripts(1));  // the late reply has been sent by now
    // The timeout has closed the handle. The late answer could still arrive on that connection, so
    // the library gives the connection up instead of using it for another request.
    EXPECT_EQ(QBX_GetCrateInfo(&first, &info), QBX_ERR_HANDLE_NOT_OPEN);
    QBX_Close(&first);

    UseReplyTimeout(2000);
    TQbxHandle second = Prepared("NB2-0001");
    ASSERT_EQ(QBX_Open(&second), QBX_OK);
    ASSERT_EQ(QBX_GetCrateInfo(&second, &info), QBX_OK);
    EXPECT_EQ(info.crate_type, QBX_CRATE_TYPE_KNB_1);
    QBX_Close(&second);
}

// --- no server, bad settings -------------------------------------------------------------------

TEST_F(Library, ARefusedConnectionFailsAtOnce) {
    // Nothing listens on this port, so the system refuses the connect itself.
    UseServer("127.0.0.1:" + std::to_string(qbx::test::UnusedPort()));
    // A refusal must not wait for the timeout.
    qbx::test::SetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS", "3600000");
    TQbxHandle handle = Prepared();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_UNREACHABLE);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// A listener whose accept queue is full: the kernel drops further handshakes, so a connect to it
// neither succeeds nor is refused, and only the connect timeout ends it.
TEST_F(Library, AConnectThatHangsEndsAtTheConnectTimeout) {
    // Port 0 lets the system pick a free port, and Listen puts the chosen one back into `port` for
    // the filler and the address below.
    uint16_t port = 0;
    qbx::test::Socket listener = qbx::test::Listen(port, 0);
    // One established connection fills a queue of length 0 (Linux keeps backlog + 1).
    qbx::test::Socket filler = qbx::test::Connect(port);
    // Without the filler the queue has room, the library's connect would succeed, and the test
    // would no longer be about the connect timeout.
    ASSERT_TRUE(filler);

    UseServer("127.0.0.1:" + std::to_string(port));
    qbx::test::SetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS", "200");
    TQbxHandle handle = Prepared();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_UNREACHABLE);
    // The abandoned connect must not leave the handle half open.
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_ERR_HANDLE_NOT_OPEN);
}

TEST_F(Library, FailedOpensLeaveNoDescriptorBehind) {
    UseServer("127.0.0.1:" + std::to_string(qbx::test::UnusedPort()));
    const auto before = qbx::test::OpenDescriptors();
    // One descriptor lost in each attempt would show as a difference of 1000, or use up the
    // process's limit and change the error code before the loop ends.
    for (int i = 0; i < 1000; ++i) {
        TQbxHandle handle = Prepared();
        ASSERT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_UNREACHABLE) << "attempt " << i;
        QBX_Close(&handle);
    }
    EXPECT_EQ(qbx::test::OpenDescriptors(), before);
}

// A well-formed name that no resolver knows is not a bad setting: the operator's fix is elsewhere. A
// label over 63 characters fails in the resolver itself, before any name server could be asked.
TEST_F(Library, AnUnknownServerNameHasItsOwnCode) {
    UseServer(std::string(64, 'a') + ".example:47811");
    qbx::test::SetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS", "2000");
    const auto before = qbx::test::OpenDescriptors();
    TQbxHandle handle = Prepared();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_SERVER_NAME_UNKNOWN);
    // Counted before QBX_Close, so the failed open must have released whatever it used by itself.
    EXPECT_EQ(qbx::test::OpenDescriptors(), before);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// One bad value for one variable. The fixture has unset the others, so nothing else in the
// environment can cause the failure. `name` becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct SettingCase {
    std::string name;
    const char* variable;
    const char* value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the row.
void PrintTo(const SettingCase& row, std::ostream* out) {
    *out << row.name;
}

// WithParamInterface and not TestWithParam: Library already derives from ::testing::Test, and a
// second copy of that base would be ambiguous.
class BadSetting : public Library, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(BadSetting, FailsTheOpenBeforeConnecting) {
    qbx::test::SetEnvironment(GetParam().variable, GetParam().value);
    const auto before = qbx::test::OpenDescriptors();
    TQbxHandle handle = Prepared();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_BAD_SERVER_SETTING);
    EXPECT_EQ(qbx::test::OpenDescriptors(), before);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// 70000 is past the largest port, 65535, and 300 past the largest value of an address part, 255.
// The second must be refused as a bad setting and not looked up as a name, which would end in
// QBX_ERR_SERVER_NAME_UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Environment, BadSetting,
                         ::testing::Values(SettingCase{"NoPort", "QBXAPI_SERVER", "127.0.0.1"},
                                           SettingCase{"PortOutOfRange", "QBXAPI_SERVER", "127.0.0.1:70000"},
                                           SettingCase{"NotAnAddress", "QBXAPI_SERVER", "300.1.1.1:47811"},
                                           SettingCase{"IPv6", "QBXAPI_SERVER", "[::1]:47811"},
                                           SettingCase{"ConnectTimeout", "QBXAPI_CONNECT_TIMEOUT_MS", "soon"},
                                           SettingCase{"ReplyTimeout", "QBXAPI_REPLY_TIMEOUT_MS", "0"}),
                         [](const ::testing::TestParamInfo<SettingCase>& row) { return row.param.name; });

// --- handle misuse -----------------------------------------------------------------------------

struct Operation {
    std::string name;
    // Makes the call with the given handle, which may be null, and with valid other arguments, so
    // that the handle alone decides the result.
    std::function<int32_t(TQbxHandle*)> call;
};

void PrintTo(const Operation& row, std::ostream* out) {
    *out << row.name;
}

// The calls that need an open handle. QBX_Init, QBX_Open and QBX_Close are not among them, as they
// are meant for handles that are not open. A new operation added here is covered by both the
// NotOpen and the null handle tests.
const std::vector<Operation> kOperations{
    {"GetCrates",
     [](TQbxHandle* h) {
         uint8_t list[QBX_CRATE_LIST_SIZE];
         return QBX_GetCrates(h, list);
     }},
    {"GetCrateInfo",
     [](TQbxHandle* h) {
         TQbxCrateInfo info{};
         return QBX_GetCrateInfo(h, &info);
     }},
    {"StartSecondMark", [](TQbxHandle* h) { return QBX_StartSecondMark(h, QBX_MARK_MODE_INTERNAL); }},
    {"StopSecondMark", [](TQbxHandle* h) { return QBX_StopSecondMark(h); }},
    {"MakeStartMark", [](TQbxHandle* h) { return QBX_MakeStartMark(h, QBX_MARK_MODE_INTERNAL); }},
};

struct UnopenedCase {
    std::string name;
    std::function<void(TQbxHandle&)> make;  // brings the record into the state under test
};

void PrintTo(const UnopenedCase& row, std::ostream* out) {
    *out << row.name;
}

class NotOpen : public Library, public ::testing::WithParamInterface<std::tuple<UnopenedCase, Operation>> {};

TEST_P(NotOpen, EveryCallIsRefused) {
    // A server that accepts and answers, so a call that got through would not fail for another reason.
    FakeServer server([](Peer& peer, size_t) {
        // The loop answers the open as well, which the states Closed and ClosedTwice need, since
        // they really connect before they close.
        while (auto request = peer.Read()) {
            if (!peer.Answer(*request)) return;
        }
    });
    UseServer(server.Address());
    const auto& [state, operation] = GetParam();
    TQbxHandle handle;
    // The server must be set before this, because some states open the handle. The record is left
    // uninitialised above so that `make` alone decides what is in it.
    state.make(handle);
    EXPECT_EQ(operation.call(&handle), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// Returns void because ASSERT_EQ needs it; a failed open leaves only this function, not the test
// that called it. With `times` at 2 the second close meets a closed handle and must still give
// QBX_OK.
void OpenAndClose(TQbxHandle& handle, int times) {
    QBX_Init(&handle);
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    for (int i = 0; i < times; ++i) EXPECT_EQ(QBX_Close(&handle), QBX_OK);
}

// Six states by five operations make 30 tests, with names such as Zeroed_GetCrates.
INSTANTIATE_TEST_SUITE_P(
    Handle, NotOpen,
    ::testing::Combine(
        ::testing::Values(UnopenedCase{"Zeroed", [](TQbxHandle& h) { std::memset(&h, 0, sizeof h); }},
                          UnopenedCase{"Garbage", [](TQbxHandle& h) { std::memset(&h, 0xCC, sizeof h); }},
                          UnopenedCase{"AllOnes", [](TQbxHandle& h) { std::memset(&h, 0xFF, sizeof h); }},
                          UnopenedCase{"InitOnly", [](TQbxHandle& h) { QBX_Init(&h); }},
                          UnopenedCase{"Closed", [](TQbxHandle& h) { OpenAndClose(h, 1); }},
                          UnopenedCase{"ClosedTwice", [](TQbxHandle& h) { OpenAndClose(h, 2); }}),
        ::testing::ValuesIn(kOperations)),
    [](const ::testing::TestParamInfo<std::tuple<UnopenedCase, Operation>>& row) {
        return std::get<0>(row.param).name + "_" + std::get<1>(row.param).name;
    });

TEST_F(Library, OpenOnAGarbageOrZeroedHandleIsRefused) {
    for (uint8_t fill : std::array<uint8_t, 3>{0x00, 0xCC, 0xFF}) {
        TQbxHandle handle;
        std::memset(&handle, fill, sizeof handle);
        // QBX_Open does not prepare a record by itself: QBX_Init has to come first, even when the
        // memory is all zeros.
        EXPECT_EQ(QBX_Open(&handle), QBX_ERR_HANDLE_NOT_OPEN) << "fill " << int(fill);
        EXPECT_EQ(QBX_Close(&handle), QBX_OK);
    }
}

TEST_F(Library, NullHandlesAreTheirOwnCode) {
    // QBX_Init and QBX_Close take a null handle as nothing to do, while QBX_Open and the calls in
    // kOperations report it.
    EXPECT_EQ(QBX_Init(nullptr), QBX_OK);
    EXPECT_EQ(QBX_Open(nullptr), QBX_ERR_NULL_POINTER);
    EXPECT_EQ(QBX_Close(nullptr), QBX_OK);
    for (const auto& operation : kOperations) {
        EXPECT_EQ(operation.call(nullptr), QBX_ERR_NULL_POINTER) << operation.name;
    }
    // Null outputs too, whether or not the handle is open: the call is wrong either way.
    TQbxHandle idle = Prepared();
    // `idle` is initialised but not open, so both errors apply here, and the null output is the
    // one that must be reported.
    EXPECT_EQ(QBX_GetCrates(&idle, nullptr), QBX_ERR_NULL_POINTER);
    EXPECT_EQ(QBX_GetCrateInfo(&idle, nullptr), QBX_ERR_NULL_POINTER);
}

// Calls refused by the library itself on an open handle: nothing reaches the server, and the
// connection goes on working.
TEST_F(Library, CallsRefusedBeforeSendingKeepTheConnection) {
    FakeServer server([](Peer& peer, size_t) {
        while (auto request = peer.Read()) {
            if (!peer.Answer(*request)) return;
        }
    });
    UseServer(server.Address());
    TQbxHandle handle = Prepared("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);

    // The second open must neither replace nor close the connection the handle already has.
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_HANDLE_ALREADY_OPEN);
    EXPECT_EQ(QBX_GetCrates(&handle, nullptr), QBX_ERR_NULL_POINTER);
    EXPECT_EQ(QBX_GetCrateInfo(&handle, nullptr), QBX_ERR_NULL_POINTER);
    // 255 is the largest value a uint8_t can hold. The messages print int(mode) because a stream
    // would write a uint8_t as a character.
    for (uint8_t mode : std::array<uint8_t, 3>{0, 6, 255}) {
        EXPECT_EQ(QBX_StartSecondMark(&handle, mode), QBX_ERR_INVALID_MARK_MODE) << "mode " << int(mode);
        EXPECT_EQ(QBX_MakeStartMark(&handle, mode), QBX_ERR_INVALID_MARK_MODE) << "mode " << int(mode);
    }
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_OK);
    QBX_Close(&handle);
    ASSERT_TRUE(server.WaitForScripts(1));

    const auto requests = server.Requests();
    // The open and the stop. The nine refused calls, three with the handle or a null output and
    // six with a bad mode, left no trace on the wire.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, Kind::Open);
    EXPECT_EQ(requests[1].kind, Kind::StopSecondMark);
}

// --- error texts -------------------------------------------------------------------------------

struct TextCase {
    int32_t code;
    std::u16string text;
};

void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.code;
}

// Does not build on Library: the texts depend on neither a server nor the environment.
class ErrorString : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorString, IsTheCodesTextInWindows1251) {
    const char* text = QBX_GetErrorString(GetParam().code);
    ASSERT_NE(text, nullptr);
    // The library's bytes are decoded to UTF-16 first, so the expected texts can be written as
    // ordinary u"" literals.
    EXPECT_TRUE(qbx::DecodeCp1251(text) == GetParam().text);
    // On const char* EXPECT_EQ compares the addresses, not the characters, which is what this
    // check is about.
    EXPECT_EQ(QBX_GetErrorString(GetParam().code), text) << "static storage, the same every time";
}

// The last four rows are codes without a text of their own, on both sides of zero and at the ends
// of int32_t. They share one fallback text, so the caller gets a string and not a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorString,
    ::testing::Values(
        TextCase{QBX_OK, u"Успешно"}, TextCase{QBX_ERR_SERVER_UNREACHABLE, u"Нет связи с сервером крейтов"},
        TextCase{QBX_ERR_TIMEOUT, u"Сервер крейтов не ответил вовремя"},
        TextCase{QBX_ERR_CONNECTION_LOST, u"Связь с сервером крейтов прервана"},
        TextCase{QBX_ERR_PROTOCOL, u"Ошибка протокола обмена с сервером крейтов"},
        TextCase{QBX_ERR_CRATE_NOT_FOUND, u"Крейт с таким серийным номером не найден"},
        TextCase{QBX_ERR_CRATE_NOT_SELECTED, u"Крейт не выбран: выберите крейт в списке"},
        TextCase{QBX_ERR_CRATE_NOT_ANSWERING, u"Крейт не отвечает"},
        TextCase{QBX_ERR_COMMAND_REJECTED, u"Крейт отклонил команду"},
        TextCase{QBX_ERR_INVALID_MARK_MODE, u"Недопустимый режим метки"},
        TextCase{QBX_ERR_HANDLE_NOT_OPEN, u"Соединение не открыто"},
        TextCase{QBX_ERR_BAD_SERVER_SETTING, u"Неверная настройка адреса сервера крейтов (QBXAPI_SERVER)"},
        TextCase{QBX_ERR_HANDLE_ALREADY_OPEN, u"Соединение уже открыто"},
        TextCase{QBX_ERR_NULL_POINTER, u"Библиотека вызвана с пустым указателем"},
        TextCase{QBX_ERR_SERVER_NAME_UNKNOWN, u"Имя сервера крейтов не найдено (QBXAPI_SERVER)"},
        TextCase{-15, u"Неизвестная ошибка"}, TextCase{1, u"Неизвестная ошибка"},
        TextCase{INT32_MIN, u"Неизвестная ошибка"}, TextCase{INT32_MAX, u"Неизвестная ошибка"}),
    [](const ::testing::TestParamInfo<TextCase>& row) {
        const int32_t code = row.param.code;
        // A test name may not contain a minus sign, so -15 becomes Minus15. The code is widened
        // before it is negated because -INT32_MIN does not fit in 32 bits; this way it gives
        // Minus2147483648.
        return code < 0 ? "Minus" + std::to_string(-static_cast<int64_t>(code)) : std::to_string(code);
    });

TEST(ErrorStringThreads, FirstUseFromManyThreadsGivesOneTable) {
    // Run in its own process by ctest, so this is the table's first use.
    std::array<const char*, 8> seen{};
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the array needs no lock. `i` is captured by
    // value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = QBX_GetErrorString(-7); });
    // All threads are joined before the results are read, which makes their writes visible here.
    for (auto& thread : threads) thread.join();
    // Compares addresses again: a table built twice could hold equal texts and still give
    // different pointers.
    for (const char* text : seen) EXPECT_EQ(text, seen[0]);
}

}  // namespace
