// One session alone, over a socket pair, with a host that records what it is asked: the frames of a
// read are answered in order, a frame that cannot be read ends the connection only behind the
// replies owed before it, and a reply delay holds everything back until the host says it is over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "loopback_io.h"
#include "protocol.h"
#include "qbxapidefine.h"
#include "raw_client.h"
#include "session.h"

namespace qbx::server {
namespace {

using namespace std::chrono_literals;
using qbx::proto::Kind;
using qbx::test::CommandRequest;
using qbx::test::OpenRequest;

class RecordingHost final : public SessionHost {
  public:
    explicit RecordingHost(const std::vector<CrateConfig>& crates) { registry_.Replace(crates); }

    const CrateRegistry& Crates() const override { return registry_; }
    void Journal(std::string_view line) override { journal.emplace_back(line); }
    void Answered() override { ++answered; }
    void HoldReplies(uint32_t delay_ms) override { held.push_back(delay_ms); }
    void WatchOutput(bool watch) override { watching = watch; }
    void End() override { ended = true; }

    std::vector<std::string> journal;
    int answered = 0;
    std::vector<uint32_t> held;
    bool watching = false;
    bool ended = false;

  private:
    CrateRegistry registry_;
};

struct Pair {
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        server = qbx::test::Socket(fds[0]);
        client = qbx::test::Socket(fds[1]);
    }
    qbx::test::Socket server;
    qbx::test::Socket client;
};

std::vector<uint8_t> Frames(const std::vector<qbx::proto::Request>& requests,
                            std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> bytes;
    for (const auto& request : requests) {
        const auto frame = qbx::proto::EncodeRequest(request);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

qbx::proto::Request WithId(qbx::proto::Request request, uint32_t id) {
    request.id = id;
    return request;
}

// The statuses of the replies that wait on the client's side, in order, and whether the end follows.
struct Received {
    std::vector<int32_t> statuses;
    bool closed = false;
};

Received Receive(int fd) {
    Received received;
    for (;;) {
        const auto body = qbx::test::ReadFrameBody(fd, qbx::test::Clock::now() + 200ms);
        if (!body) break;
        const auto reply = qbx::proto::DecodeReply(*body);
        if (!std::holds_alternative<qbx::proto::Reply>(reply)) break;
        received.statuses.push_back(std::get<qbx::proto::Reply>(reply).status);
    }
    char byte;
    received.closed = ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    return received;
}

const std::vector<CrateConfig> kCrates{{"NB2-0001", 31, {}}, {"SLOW", 41, {.reply_delay_ms = 50}}};

struct EndCase {
    const char* name;
    std::vector<uint8_t> bad;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnds, BehindTheRepliesOwedBeforeABadFrame) {
    RecordingHost host(kCrates);
    Pair pair;
    qbx::server::Session session(host, pair.server.fd());
    const auto bytes =
        Frames({WithId(OpenRequest("NB2-0001"), 1), WithId(CommandRequest(Kind::StartSecondMark, 5), 2)},
               GetParam().bad);
    ASSERT_TRUE(qbx::test::SendAll(pair.client.fd(), bytes));
    session.Start();
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(host.journal.size(), 1u) << "the command was carried out";
    const Received received = Receive(pair.client.fd());
    EXPECT_THAT(received.statuses, ::testing::ElementsAre(QBX_OK, QBX_OK));
    EXPECT_TRUE(received.closed) << "the write side is shut behind the replies";
}

INSTANTIATE_TEST_SUITE_P(Table, SessionEnds,
                         ::testing::Values(EndCase{"ZeroLength", {0, 0, 0, 0}},
                                           EndCase{"Oversized", {0xFF, 0xFF, 0, 0}},
                                           EndCase{"UnknownKind", {5, 0, 0, 0, 0x7F, 1, 0, 0, 0}},
                                           EndCase{"WrongPayloadSize", {6, 0, 0, 0, 5, 1, 0, 0, 0, 5}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Session, HoldsEveryReplyUntilTheDelayIsOver) {
    RecordingHost host(kCrates);
    Pair pair;
    qbx::server::Session session(host, pair.server.fd());
    ASSERT_TRUE(qbx::test::SendAll(pair.client.fd(), Frames({WithId(OpenRequest("SLOW"), 1)})));
    session.Start();
    EXPECT_THAT(host.held, ::testing::ElementsAre(50u));
    EXPECT_FALSE(qbx::test::WaitReadable(pair.client.fd(), qbx::test::Clock::now() + 20ms))
        << "answered early";
    // A request that comes meanwhile is read, but handled only once the delay is over.
    ASSERT_TRUE(
        qbx::test::SendAll(pair.client.fd(), Frames({WithId(CommandRequest(Kind::MakeStartMark, 5), 2)})));
    session.OnInput(false);
    EXPECT_TRUE(host.journal.empty());
    session.OnDelayOver();
    EXPECT_EQ(host.journal.size(), 1u);
    EXPECT_THAT(host.held, ::testing::ElementsAre(50u, 50u)) << "the command's reply is delayed too";
    session.OnDelayOver();
    EXPECT_THAT(Receive(pair.client.fd()).statuses, ::testing::ElementsAre(QBX_OK, QBX_OK));
    EXPECT_FALSE(host.ended);
    EXPECT_EQ(host.answered, 2);
}

// More requests than the input buffer holds, sent while a delay runs: the rest wait in the socket.
std::vector<uint8_t> PastTheInputBuffer() {
    std::vector<qbx::proto::Request> requests{WithId(OpenRequest("SLOW"), 1)};
    for (uint32_t id = 2; id <= 400; ++id) requests.push_back(WithId(CommandRequest(Kind::GetCrateInfo), id));
    return Frames(requests);
}

// With the input buffer full while replies wait, the bytes can no longer be read, but a connection
// that is gone behind them ends at once.
TEST(Session, AHangUpBehindAFullBufferEndsIt) {
    RecordingHost host(kCrates);
    Pair pair;
    qbx::server::Session session(host, pair.server.fd());
    ASSERT_TRUE(qbx::test::SendAll(pair.client.fd(), PastTheInputBuffer()));
    session.Start();
    ASSERT_FALSE(host.ended);
    pair.client.Close();
    session.OnHangUp();
    EXPECT_TRUE(host.ended);
}

// The end of the client's input behind a full buffer is only the end of its requests: every one of
// them is answered, each after its delay, and then the session ends.
TEST(Session, AHalfCloseBehindAFullBufferIsAnsweredInFull) {
    RecordingHost host(kCrates);
    Pair pair;
    qbx::server::Session session(host, pair.server.fd());
    ASSERT_TRUE(qbx::test::SendAll(pair.client.fd(), PastTheInputBuffer()));
    ASSERT_EQ(::shutdown(pair.client.fd(), SHUT_WR), 0);
    session.Start();
    session.OnInput(true);
    uint32_t next_id = 1;
    while (!host.ended && next_id <= 400) {
        ASSERT_EQ(host.held.size(), next_id) << "reply " << next_id << " was not held for its delay";
        session.OnDelayOver();
        const auto body = qbx::test::ReadFrameBody(pair.client.fd(), qbx::test::Clock::now() + 1s);
        ASSERT_TRUE(body) << "no reply " << next_id;
        const auto reply = qbx::proto::DecodeReply(*body);
        ASSERT_TRUE(std::holds_alternative<qbx::proto::Reply>(reply));
        EXPECT_EQ(std::get<qbx::proto::Reply>(reply).id, next_id);
        ++next_id;
    }
    EXPECT_EQ(next_id, 401u) << "requests left unanswered";
    ASSERT_TRUE(host.ended);
    pair.server.Close();  // as the host does once the session has ended
    EXPECT_TRUE(Receive(pair.client.fd()).closed) << "the end does not come behind the replies";
}

}  // namespace
}  // namespace qbx::server
