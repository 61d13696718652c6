// libqbxapi against peers that misbehave: silent, refusing, closing or stalling at any byte, too slow,
// oversized, undersized, of the wrong id or kind, repeated, over-long. One table; every row checks what
// a caller relies on: the call's code, an upper bound on how long it took, a connection the library
// dropped by itself (the peer sees it close before QBX_Close, and the handle is no longer open), no
// descriptor left behind, and a fresh handle that then works.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "environment.h"
#include "fake_server.h"
#include "loopback_io.h"
#include "protocol.h"
#include "qbxapi.h"
#include "socket_calls.h"

namespace {

using namespace std::chrono_literals;
using qbx::proto::Kind;
using qbx::proto::Reply;
using qbx::proto::Request;
using qbx::test::FakeServer;
using qbx::test::Peer;
using qbx::test::ReplyBytes;
using Clock = std::chrono::steady_clock;

// With the reply timeout at 300 ms, 3 s is a bound on behaviour (no call hangs), not on speed.
constexpr int kReplyTimeoutMs = 300;
constexpr auto kBound = 3s;
constexpr uint8_t kGoodType = QBX_CRATE_TYPE_NB_12;

class LibraryFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        qbx::test::UnsetEnvironment("QBXAPI_CONNECT_TIMEOUT_MS");
        qbx::test::SetEnvironment("QBXAPI_REPLY_TIMEOUT_MS", std::to_string(kReplyTimeoutMs));
    }
    void TearDown() override {
        qbx::test::UnsetEnvironment("QBXAPI_SERVER");
        qbx::test::UnsetEnvironment("QBXAPI_REPLY_TIMEOUT_MS");
    }
    static void UseServer(uint16_t port) {
        qbx::test::SetEnvironment("QBXAPI_SERVER", "127.0.0.1:" + std::to_string(port));
    }

    static TQbxHandle Prepared(const char* serial) { return qbx::test::PreparedHandle(serial); }

    // A fresh handle on the server now configured: opens, and answers a query with the good peer's type.
    // With the default reply timeout: only the fault needs the short one.
    static void ExpectAFreshHandleWorks() {
        qbx::test::UnsetEnvironment("QBXAPI_REPLY_TIMEOUT_MS");
        TQbxHandle handle = Prepared("NB2-0001");
        ASSERT_EQ(QBX_Open(&handle), QBX_OK);
        TQbxCrateInfo info{0, 0};
        EXPECT_EQ(QBX_GetCrateInfo(&handle, &info), QBX_OK);
        EXPECT_EQ(info.crate_type, kGoodType);
        EXPECT_EQ(QBX_Close(&handle), QBX_OK);
    }
};

// The descriptors, once they equal `expected` or 2 s have passed: under Wine the handles of a thread
// just joined can outlive the join for a moment, while a leaked one stays.
std::map<std::string, std::string> DescriptorsOnceSettled(
    const std::map<std::string, std::string>& expected) {
    const auto deadline = Clock::now() + 2s;
    auto now = qbx::test::OpenDescriptors();
    while (now != expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        now = qbx::test::OpenDescriptors();
    }
    return now;
}

// How a well-behaved peer answers, after a faulty connection.
void ServeWell(Peer& peer) {
    while (auto request = peer.Read()) {
        Reply reply{request->kind, request->id, QBX_OK, {}, 0};
        if (request->kind == Kind::GetCrateInfo) reply.crate_type = kGoodType;
        if (!peer.Send(reply)) return;
    }
}

// A first whole conversation on this thread, before anything is counted: Winsock keeps a handle for
// each thread that has waited on a socket, for the thread's life, which is no leak of the library's.
void WarmUpOnce() {
    static const bool warmed = [] {
        FakeServer server([](Peer& peer, size_t) { ServeWell(peer); });
        qbx::test::SetEnvironment("QBXAPI_SERVER", "127.0.0.1:" + std::to_string(server.Port()));
        TQbxHandle handle;
        QBX_Init(&handle);
        TQbxCrateInfo info{0, 0};
        const bool worked = QBX_Open(&handle) == QBX_OK && QBX_GetCrateInfo(&handle, &info) == QBX_OK;
        QBX_Close(&handle);
        return worked && server.WaitForScripts(1);
    }();
    ASSERT_TRUE(warmed);
}

struct FaultRow {
    std::string name;
    const char* serial;                        // what the handle opens
    std::function<void(Peer&)> misbehave;      // the first connection; the library must drop it
    std::function<int32_t(TQbxHandle*)> call;  // on the open handle; null: the fault hits QBX_Open
    int32_t expected;
};

using Respond = std::function<void(Peer&, const Request&)>;

void AcceptTheOpen(Peer& peer) {
    ASSERT_TRUE(peer.AcceptOpen());
}

// The peer answers the Open request with `respond`.
FaultRow AtOpen(std::string name, Respond respond, int32_t expected) {
    return {std::move(name), "NB2-0001",
            [respond](Peer& peer) {
                auto request = peer.Read();
                ASSERT_TRUE(request);
                respond(peer, *request);
            },
            nullptr, expected};
}

// The open goes well; the peer answers the info query with `respond`. A failed query leaves the
// caller's record as it was.
FaultRow AtInfo(std::string name, Respond respond, int32_t expected) {
    return {std::move(name), "NB2-0001",
            [respond](Peer& peer) {
                AcceptTheOpen(peer);
                auto request = peer.Read();
                ASSERT_TRUE(request);
                respond(peer, *request);
            },
            [](TQbxHandle* handle) {
                TQbxCrateInfo info{0x11, 0};
                const int32_t result = QBX_GetCrateInfo(handle, &info);
                EXPECT_EQ(info.crate_type, 0x11) << "a failed query wrote the caller's record";
                return result;
            },
            expected};
}

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class Misbehaving : public LibraryFaults, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Misbehaving, PeerGivesItsCodeWithinTheBoundAndLeavesNothingBehind) {
    const FaultRow& row = GetParam();
    WarmUpOnce();
    // Counted with no other thread running: the sanitizers open short-lived pipes on any thread.
    const auto descriptors = qbx::test::OpenDescriptors();
    {
        bool dropped = false;
        FakeServer server([&row, &dropped](Peer& peer, size_t connection) {
            if (connection == 0) {
                row.misbehave(peer);
                dropped = peer.WaitClosed();  // the library's drop ends this connection, not a timeout
            } else {
                ServeWell(peer);
            }
        });
        UseServer(server.Port());

        TQbxHandle handle = Prepared(row.serial);
        const auto start = Clock::now();
        int32_t result = 0;
        if (!row.call) {
            result = QBX_Open(&handle);
        } else {
            ASSERT_EQ(QBX_Open(&handle), QBX_OK);
            result = row.call(&handle);
        }
        EXPECT_LT(Clock::now() - start, kBound);
        EXPECT_EQ(result, row.expected);
        // Dropped by the library on its own, before QBX_Close.
        ASSERT_TRUE(server.WaitForScripts(1));
        EXPECT_TRUE(dropped) << "the library kept the faulty connection open";
        EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_ERR_HANDLE_NOT_OPEN) << "the connection must be dropped";
        EXPECT_EQ(QBX_Close(&handle), QBX_OK);

        ExpectAFreshHandleWorks();
        ASSERT_TRUE(server.WaitForScripts(2));
    }
    EXPECT_EQ(DescriptorsOnceSettled(descriptors), descriptors);
}

// The check above must still see what a leak would leave: a handle the caller never closed holds its
// socket, and so does a socket of a peer's that nobody closes.
TEST_F(LibraryFaults, TheDescriptorCheckSeesASocketLeftOpen) {
    WarmUpOnce();
    const auto descriptors = qbx::test::OpenDescriptors();
    {
        FakeServer server([](Peer& peer, size_t) { ServeWell(peer); });
        UseServer(server.Port());
        TQbxHandle handle = Prepared("NB2-0001");
        ASSERT_EQ(QBX_Open(&handle), QBX_OK);
        EXPECT_NE(qbx::test::OpenDescriptors(), descriptors) << "an open handle's socket went unseen";
        EXPECT_EQ(QBX_Close(&handle), QBX_OK);
        ASSERT_TRUE(server.WaitForScripts(1));
    }
    const int forgotten = qbx::test::calls::NewStreamSocket();
    ASSERT_NE(forgotten, qbx::test::calls::kNoSocket);
    EXPECT_NE(DescriptorsOnceSettled(descriptors), descriptors) << "a socket left open went unseen";
    qbx::test::calls::Close(forgotten);
    EXPECT_EQ(DescriptorsOnceSettled(descriptors), descriptors);
}

std::vector<uint8_t> Encoded(const Reply& reply) {
    return qbx::proto::EncodeReply(reply);
}

const auto kNeverAnswer = [](Peer&, const Request&) {};
const auto kCloseAtOnce = [](Peer& peer, const Request&) { peer.Close(); };

// A successful crate list of `count` serials, with the count byte saying so even past the 16 the
// caller's buffer holds.
std::vector<uint8_t> CrateListFrame(const Request& request, uint8_t count) {
    std::vector<uint8_t> body{
        static_cast<uint8_t>(static_cast<uint8_t>(Kind::GetCrates) | qbx::proto::kReplyBit)};
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<uint8_t>(request.id >> shift));
    body.insert(body.end(), {0, 0, 0, 0, count});  // status 0, count
    for (uint8_t i = 0; i < count; ++i) {
        std::array<uint8_t, QBX_SERIAL_SIZE> serial{};
        serial.fill(static_cast<uint8_t>('A' + i % 26));
        body.insert(body.end(), serial.begin(), serial.end());
    }
    std::vector<uint8_t> frame;
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(body.size() >> shift));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

int32_t GetCratesKeepingTheBuffer(TQbxHandle* handle) {
    std::array<uint8_t, QBX_CRATE_LIST_SIZE + 16> buffer;
    buffer.fill(0xAA);
    const int32_t result = QBX_GetCrates(handle, buffer.data());
    // A refused list must not reach the caller's buffer, and nothing past its 256 bytes ever may.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Misbehaving,
    ::testing::Values(
        // The reply to the open. The open reads its reply on a connection just made, so each fault
        // here is also one of a later call's below.
        AtOpen("OpenNeverAnswered", kNeverAnswer, QBX_ERR_TIMEOUT),
        AtOpen(
            "OpenRefused", [](Peer& p, const Request& r) { p.Answer(r, QBX_ERR_CRATE_NOT_FOUND); },
            QBX_ERR_CRATE_NOT_FOUND),
        AtOpen("OpenClosed", kCloseAtOnce, QBX_ERR_CONNECTION_LOST),
        AtOpen(
            "OpenWrongId",
            [](Peer& p, const Request& r) {
                p.Send(Reply{r.kind, r.id + 1, 0, {}, 0});
            },
            QBX_ERR_PROTOCOL),
        // The reply to a call on an open handle.
        AtInfo("NeverAnswers", kNeverAnswer, QBX_ERR_TIMEOUT),
        AtInfo("ClosesBeforeReply", kCloseAtOnce, QBX_ERR_CONNECTION_LOST),
        AtInfo(
            "ClosesMidReply",
            [](Peer& p, const Request& r) {
                auto bytes = ReplyBytes(r, 0, QBX_CRATE_TYPE_B_1);
                p.Send(std::span(bytes).first(7));
                p.Close();
            },
            QBX_ERR_CONNECTION_LOST),
        AtInfo(
            "ClosesMidPrefix",
            [](Peer& p, const Request& r) {
                auto bytes = ReplyBytes(r);
                p.Send(std::span(bytes).first(2));
                p.Close();
            },
            QBX_ERR_CONNECTION_LOST),
        AtInfo(
            "StallsMidReply",
            [](Peer& p, const Request& r) {
                auto bytes = ReplyBytes(r, 0, QBX_CRATE_TYPE_B_1);
                p.Send(std::span(bytes).first(7));
            },
            QBX_ERR_TIMEOUT),
        // Paced well past the deadline in total, each gap well inside it: only a deadline for the
        // whole reply stops this. (The pause makes a slow peer; it synchronises nothing.)
        AtInfo(
            "TricklesPastTheDeadline",
            [](Peer& p, const Request& r) {
                for (uint8_t byte : ReplyBytes(r, 0, QBX_CRATE_TYPE_B_1)) {
                    if (!p.Send(std::span(&byte, 1))) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                }
            },
            QBX_ERR_TIMEOUT),
        AtInfo(
            "WrongId",
            [](Peer& p, const Request& r) {
                p.Send(Reply{r.kind, r.id - 1, 0, {}, QBX_CRATE_TYPE_B_1});
            },
            QBX_ERR_PROTOCOL),
        AtInfo(
            "WrongKind",
            [](Peer& p, const Request& r) {
                p.Send(Reply{Kind::StopSecondMark, r.id, 0, {}, 0});
            },
            QBX_ERR_PROTOCOL),
        AtInfo(
            "RequestKindBack",
            [](Peer& p, const Request& r) {
                auto bytes = ReplyBytes(r, 0, QBX_CRATE_TYPE_B_1);
                bytes[qbx::proto::kLengthPrefixSize] &= static_cast<uint8_t>(~qbx::proto::kReplyBit);
                p.Send(bytes);
            },
            QBX_ERR_PROTOCOL),
        // Refused on the prefix alone: the library must not wait for a body it will not take.
        AtInfo(
            "OversizedLength",
            [](Peer& p, const Request&) {
                const std::array<uint8_t, 4> prefix{0x01, 0x04, 0, 0};  // 1025
                p.Send(prefix);
            },
            QBX_ERR_PROTOCOL),
        AtInfo(
            "UndersizedLength",
            [](Peer& p, const Request&) {
                const std::array<uint8_t, 4> prefix{0x04, 0, 0, 0};
                p.Send(prefix);
            },
            QBX_ERR_PROTOCOL),
        AtInfo(
            "ShortInfo",
            [](Peer& p, const Request& r) {
                auto bytes = ReplyBytes(r, 0, QBX_CRATE_TYPE_B_1);
                bytes.pop_back();
                bytes[0] = static_cast<uint8_t>(bytes[0] - 1);
                p.Send(bytes);
            },
            QBX_ERR_PROTOCOL),
        // Faults of a whole exchange.
        FaultRow{"HalfTheOpenReplyThenSilence", "NB2-0001",
                 [](Peer& peer) {
                     auto request = peer.Read();
                     ASSERT_TRUE(request);
                     const auto frame = Encoded(Reply{request->kind, request->id, QBX_OK, {}, 0});
                     peer.Send(std::span(frame).first(frame.size() / 2));
                 },
                 nullptr, QBX_ERR_TIMEOUT},
        FaultRow{"OversizedLengthForTheOpen", "NB2-0001",
                 [](Peer& peer) {
                     ASSERT_TRUE(peer.Read());
                     const std::array<uint8_t, 8> huge{0xFF, 0xFF, 0xFF, 0x7F, 0x81, 1, 0, 0};
                     peer.Send(huge);
                 },
                 nullptr, QBX_ERR_PROTOCOL},
        // A frame that no request asked for, waiting before the open is even read.
        FaultRow{"AFrameBeforeAnyRequest", "NB2-0001",
                 [](Peer& peer) {
                     peer.Send(Encoded(Reply{Kind::GetCrates, 0, QBX_OK, {}, 0}));
                     if (auto request = peer.Read()) peer.Answer(*request);
                 },
                 nullptr, QBX_ERR_PROTOCOL},
        // The same reply twice: the copy must fail the next call, never pass for its answer.
        FaultRow{"TheSameReplyTwice", "NB2-0001",
                 [](Peer& peer) {
                     AcceptTheOpen(peer);
                     auto request = peer.Read();
                     ASSERT_TRUE(request);
                     const auto frame = Encoded(Reply{request->kind, request->id, QBX_OK, {}, kGoodType});
                     peer.Send(frame);
                     peer.Send(frame);
                     peer.Read();  // the command, which the copy then answers
                 },
                 [](TQbxHandle* handle) {
                     TQbxCrateInfo crate_info{0, 0};
                     EXPECT_EQ(QBX_GetCrateInfo(handle, &crate_info), QBX_OK);
                     return QBX_MakeStartMark(handle, QBX_MARK_MODE_INTERNAL);
                 },
                 QBX_ERR_PROTOCOL},
        FaultRow{"SeventeenCratesInAList", QBX_SERVER_SERIAL,
                 [](Peer& peer) {
                     AcceptTheOpen(peer);
                     auto request = peer.Read();
                     ASSERT_TRUE(request);
                     peer.Send(CrateListFrame(*request, QBX_CRATE_SLOTS + 1));
                 },
                 GetCratesKeepingTheBuffer, QBX_ERR_PROTOCOL}),
    [](const ::testing::TestParamInfo<FaultRow>& row) { return row.param.name; });

// The kernel completes the handshake for a listener that never accepts: connected, yet nobody reads.
TEST_F(LibraryFaults, AListenerThatNeverAcceptsTimesOutTheOpen) {
    uint16_t port = 0;
    qbx::test::Socket listener = qbx::test::Listen(port, 1);
    UseServer(port);
    TQbxHandle handle = Prepared("NB2-0001");
    const auto start = Clock::now();
    EXPECT_EQ(QBX_Open(&handle), QBX_ERR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);

    FakeServer good([](Peer& peer, size_t) { ServeWell(peer); });
    UseServer(good.Port());
    ExpectAFreshHandleWorks();
}

// A reset (not an orderly close) while the library waits for its reply.
TEST_F(LibraryFaults, AResetWhileWaitingLosesTheConnection) {
    uint16_t port = 0;
    qbx::test::Socket listener = qbx::test::Listen(port, 16);
    std::thread peer([&listener] {
        qbx::test::Socket connection = qbx::test::AcceptWithin(listener, Clock::now() + 5s);
        ASSERT_TRUE(connection);
        const auto open = qbx::test::ReadFrameBody(connection.fd(), Clock::now() + 5s);
        ASSERT_TRUE(open);
        const auto request = std::get<Request>(qbx::proto::DecodeRequest(*open));
        ASSERT_TRUE(
            qbx::test::SendAll(connection.fd(), Encoded(Reply{request.kind, request.id, QBX_OK, {}, 0})));
        ASSERT_TRUE(qbx::test::ReadFrameBody(connection.fd(), Clock::now() + 5s));
        connection.Reset();
    });
    UseServer(port);
    TQbxHandle handle = Prepared("NB2-0001");
    ASSERT_EQ(QBX_Open(&handle), QBX_OK);
    const auto start = Clock::now();
    EXPECT_EQ(QBX_StartSecondMark(&handle, QBX_MARK_MODE_DIGIN1_RISE), QBX_ERR_CONNECTION_LOST);
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(QBX_StopSecondMark(&handle), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_Close(&handle), QBX_OK);
    peer.join();

    FakeServer good([](Peer& peer_again, size_t) { ServeWell(peer_again); });
    UseServer(good.Port());
    ExpectAFreshHandleWorks();
}

}  // namespace
