// What a peer, a file or a reader of its output can do to the server as a whole: none of it may stop
// the serving of everyone else. The real server as a child process, loopback only, every wait bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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
using ::testing::HasSubstr;

const char* const kOneCrate = R"({"crates": [{"serial": "NB2-0001", "type": 31}]})";

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Descriptors the process has open right now.
size_t OpenDescriptors(pid_t pid) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::string TempPath(const std::string& stem) {
    std::string path = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    return path;
}

// The lines of a pipe, each within a deadline.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    std::optional<std::string> Next(Clock::time_point deadline) {
        for (;;) {
            const size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            if (!WaitReadable(fd_, deadline)) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

// Many commands, with a reader that stops after the ready line: the serving must go on at full
// speed, what does not fit is counted, and the count is written once the reader comes back.
TEST(ServerOutput, AJournalReaderThatStopsNeverStopsTheServing) {
    const std::string crates = TempPath("qbx-crates");
    std::ofstream(crates) << kOneCrate;
    SpawnedChild child = Spawn({.argv = {CrateServerPath(), "--listen", "127.0.0.1:0", "--crates", crates}});
    // However the test ends, the server and its files go with it.
    struct Cleanup {
        SpawnedChild& child;
        const std::string& crates;
        ~Cleanup() {
            if (child.pid > 0) (void)ReapBy(child.pid, Clock::now());  // killed at once, reaped
            ::close(child.out);
            ::close(child.err);
            std::filesystem::remove(crates);
        }
    } cleanup{child, crates};
    LineReader out(child.out);
    LineReader err(child.err);
    const auto ready = out.Next(Clock::now() + 10s);
    ASSERT_TRUE(ready && qbx::proto::ReadyAddress(*ready)) << "no ready line";
    const std::string address(*qbx::proto::ReadyAddress(*ready));
    const auto port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));

    // Far more lines than the pipe (64 KiB) and the server's own buffer (1 MiB) hold together.
    constexpr int kCommands = 24000;
    {
        RawClient client(port);
        ASSERT_EQ(client.Status(OpenRequest("NB2-0001")), QBX_OK);
        for (int i = 0; i < kCommands; ++i) {
            const auto reply = client.Call(CommandRequest(Kind::MakeStartMark, 5), 5s);
            ASSERT_TRUE(reply && reply->status == QBX_OK) << "command " << i << " was not answered";
        }
    }

    // The reader comes back: every command is a journal line or counted as dropped.
    size_t journal = 0;
    size_t dropped = 0;
    std::string notice;
    const auto deadline = Clock::now() + 20s;
    while (journal + dropped < kCommands) {
        const auto line = out.Next(deadline);
        ASSERT_TRUE(line) << journal << " journal lines and " << dropped << " dropped so far";
        if (qbx::proto::IsJournalLine(*line)) {
            ++journal;
        } else if (std::sscanf(line->c_str(), "journal: %zu lines dropped", &dropped) == 1) {
            notice = *line;
        }
    }
    EXPECT_EQ(journal + dropped, static_cast<size_t>(kCommands));
    EXPECT_GT(dropped, 0u) << "the buffer never filled: the test proves nothing";
    ASSERT_THAT(notice, ::testing::MatchesRegex("journal: [0-9]+ lines dropped"));

    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    bool said_on_stderr = false;
    while (const auto line = err.Next(Clock::now() + 5s)) said_on_stderr |= *line == notice;
    EXPECT_TRUE(said_on_stderr) << "stderr did not say: " << notice;
    const ChildEnd end = ReapBy(child.pid, Clock::now() + 5s);
    child.pid = -1;
    EXPECT_TRUE(end.in_time) << "the server did not end on SIGTERM";
    EXPECT_EQ(end.status, 0);
}

struct StandIn {
    const char* name;
    std::function<void(const std::string& path)> put;  // puts something in place of the crates file
    const char* message;
};

void PrintTo(const StandIn& c, std::ostream* os) {
    *os << c.name;
}

class ServerReloadRefuses : public ::testing::TestWithParam<StandIn> {};

// Whatever stands where the crates file was, the reload is refused at once with a message, the crates
// stay, and the server keeps serving; a FIFO would otherwise wait for a writer, and the server with it.
TEST_P(ServerReloadRefuses, WhatIsNoCratesFile) {
    ServerProcess server({.crates_json = kOneCrate});
    std::filesystem::remove(server.CratesPath());
    GetParam().put(server.CratesPath());
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(server.WaitForError(std::string(qbx::proto::kReloadFailedPrefix), 3s));
    EXPECT_THAT(server.Errors(), ::testing::Contains(HasSubstr(GetParam().message)));

    RawClient client(server.Port());
    ASSERT_EQ(client.Status(OpenRequest("NB2-0001")), QBX_OK) << "the crates loaded before stay";
    EXPECT_EQ(client.Status(CommandRequest(Kind::StopSecondMark)), QBX_OK);
    std::filesystem::remove_all(server.CratesPath());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerReloadRefuses,
    ::testing::Values(
        StandIn{"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                "not a regular file"},
        StandIn{"CharacterDevice",
                [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
                "not a regular file"},
        StandIn{"Directory", [](const std::string& path) { std::filesystem::create_directory(path); },
                "is a directory"},
        StandIn{"FileOverTheCap",
                [](const std::string& path) { std::ofstream(path) << std::string((1 << 20) + 1, ' '); },
                "larger than 1 MiB"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ServerStart, RefusesAFifoForACratesFile) {
    const std::string fifo = TempPath("qbx-fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run = RunCrateServer({"--listen", "127.0.0.1:0", "--crates", fifo}, 5s);
    std::filesystem::remove(fifo);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, ::testing::ElementsAre(HasSubstr("not a regular file")));
}

// What a connection of a crowd does once connected.
enum class Behaviour {
    Idle,     // nothing
    Trickle,  // a byte of a frame that never ends, now and then
    Delayed,  // opens a crate whose replies are held back, and waits for them
};

// Connections that come back as soon as the server closes them, from `sources` loopback addresses
// (127.0.0.2 on, so none is the test's own 127.0.0.1 unless `sources` is 0), bounded in count and
// in time.
class Crowd {
  public:
    Crowd(uint16_t port, size_t count, Behaviour behaviour, size_t sources = 0)
        : port_(port), behaviour_(behaviour), sources_(sources), sockets_(count) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
    }
    size_t Reconnects() const { return reconnects_.load(); }

  private:
    void Run() {
        const auto end = Clock::now() + 60s;  // a safety bound; the test stops it long before
        const auto open = qbx::proto::EncodeRequest(OpenRequest("SLOW"));
        // A body of the largest size, sent a byte at a time: it never ends before the test does.
        const uint8_t trickle[] = {0x00, 0x04, 0x00, 0x00, 0x03};
        size_t round = 0;
        while (!stop_ && Clock::now() < end) {
            for (size_t i = 0; i < sockets_.size(); ++i) {
                Socket& socket = sockets_[i];
                if (!socket || ClosedByServer(socket.fd())) {
                    socket = ConnectNonBlocking(i);
                    ++reconnects_;
                    if (behaviour_ == Behaviour::Delayed)
                        (void)::send(socket.fd(), open.data(), open.size(), MSG_NOSIGNAL);
                    continue;
                }
                if (behaviour_ == Behaviour::Trickle && round % 20 == i % 20) {
                    const uint8_t byte = round / 20 < sizeof trickle ? trickle[round / 20] : 0;
                    (void)::send(socket.fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            ++round;
            std::this_thread::sleep_for(5ms);
        }
    }

    static bool ClosedByServer(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    Socket ConnectNonBlocking(size_t index) const {
        Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (sources_ > 0) {
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index % sources_));
            (void)::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return socket;
    }

    uint16_t port_;
    Behaviour behaviour_;
    size_t sources_;
    std::vector<Socket> sockets_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> reconnects_{0};
    std::thread thread_;
};

struct Pressure {
    const char* name;
    std::vector<std::string> args;
    rlimit descriptors;  // set on the running server; {0, 0}: left as it is
    size_t crowd;
    Behaviour behaviour;
    size_t sources;           // 0: the crowd comes from 127.0.0.1, as the good client does
    size_t most_descriptors;  // 0: not checked (the kernel holds the limit)
};

void PrintTo(const Pressure& c, std::ostream* os) {
    *os << c.name;
}

const char* const kCrateAndSlowCrate = R"({"crates": [{"serial": "NB2-0001", "type": 31},
    {"serial": "SLOW", "type": 41, "faults": {"reply_delay_ms": 60000}}]})";

// The test's own descriptors must hold the crowd.
void RaiseOwnDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class ServerUnderPressure : public ::testing::TestWithParam<Pressure> {};

// Past the connection caps, or out of descriptors, the crowd loses its own connections and a client
// that does its work in one go is served every time, well within its reply timeout: whether the
// crowd sits idle, trickles bytes or waits for a crate's reply delay.
TEST_P(ServerUnderPressure, StillServesAWellBehavedClient) {
    const auto& c = GetParam();
    RaiseOwnDescriptorLimit();
    ServerProcess server({.crates_json = kCrateAndSlowCrate, .extra_args = c.args});
    if (c.descriptors.rlim_max != 0) {
        ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &c.descriptors, nullptr), 0);
    }
    Crowd crowd(server.Port(), c.crowd, c.behaviour, c.sources);
    ASSERT_TRUE(Eventually([&] { return crowd.Reconnects() >= c.crowd + c.crowd / 4; }, 20s))
        << "the crowd never pressed";

    for (int cycle = 0; cycle < 10; ++cycle) {
        RawClient client(server.Port());
        const auto open = client.Call(OpenRequest("NB2-0001"), 2s);
        ASSERT_TRUE(open && open->status == QBX_OK) << "cycle " << cycle << ": no open";
        const auto mark = client.Call(CommandRequest(Kind::MakeStartMark, 5), 2s);
        ASSERT_TRUE(mark && mark->status == QBX_OK) << "cycle " << cycle << ": no command";
        if (c.most_descriptors != 0) {
            EXPECT_LE(OpenDescriptors(server.Pid()), c.most_descriptors);
        }
    }
    EXPECT_TRUE(server.WaitForJournal(10));
}

const std::vector<std::string> kSmallCaps{"--max-connections", "128", "--max-connections-per-peer", "64"};

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUnderPressure,
    ::testing::Values(
        // The per-peer cap is the one that bites: every client here comes from 127.0.0.1.
        Pressure{"PastTheConnectionCap", kSmallCaps, {0, 0}, 300, Behaviour::Idle, 0, 64 + 16},
        Pressure{"OutOfDescriptors", {}, {256, 256}, 400, Behaviour::Idle, 0, 0},
        // Connections that wait for a reply delay count against their peer's cap, and go like any.
        Pressure{"DelayedCrowdFromTheSameAddress", kSmallCaps, {0, 0}, 300, Behaviour::Delayed, 0, 64 + 16},
        Pressure{"DelayedCrowdOutOfDescriptors", {}, {256, 256}, 400, Behaviour::Delayed, 0, 0},
        // Thousands from 49 other addresses, past the cap in all: the room is taken from them.
        Pressure{"IdleCrowdFromManyAddresses", {}, {0, 0}, 5000, Behaviour::Idle, 49, 0},
        Pressure{"TricklingCrowdFromManyAddresses", {}, {0, 0}, 5000, Behaviour::Trickle, 49, 0},
        Pressure{"DelayedCrowdFromManyAddresses", {}, {0, 0}, 5000, Behaviour::Delayed, 49, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A peer's connections are its own: however many another address opens, a connection that was
// answered before keeps being served.
TEST(ServerCaps, AnotherAddressCannotTakeAnAnsweredConnection) {
    RaiseOwnDescriptorLimit();
    ServerProcess server({.crates_json = kCrateAndSlowCrate,
                          .extra_args = {"--max-connections", "32", "--max-connections-per-peer", "32"}});
    RawClient good(server.Port());
    ASSERT_EQ(good.Status(OpenRequest("NB2-0001")), QBX_OK);
    {
        Crowd crowd(server.Port(), 200, Behaviour::Delayed, 3);
        ASSERT_TRUE(Eventually([&] { return crowd.Reconnects() >= 400; }, 20s)) << "the crowd never pressed";
        EXPECT_EQ(good.Status(CommandRequest(Kind::MakeStartMark, 5)), QBX_OK);
    }
    EXPECT_EQ(good.Status(CommandRequest(Kind::StopSecondMark)), QBX_OK);
}

// Every connection closed or refused for want of room is reported, the first at once and the rest
// folded into one line a second, so an operator sees an attack without the log becoming one.
TEST(ServerCaps, ReportsTheConnectionsItClosesForRoomOnceASecond) {
    ServerProcess server({.crates_json = kOneCrate, .extra_args = {"--max-connections-per-peer", "4"}});
    constexpr size_t kEvicted = 100;
    const auto start = Clock::now();
    std::vector<Socket> sockets;
    for (size_t i = 0; i < kEvicted + 4; ++i) {
        sockets.push_back(Connect(server.Port()));
        ASSERT_TRUE(sockets.back());
    }
    const std::string first =
        "connection from 127.0.0.1 closed to make room: 127.0.0.1 holds 4 connections, its cap";
    size_t reported = 0;
    size_t lines = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            reported = 0;
            lines = 0;
            for (const auto& line : server.Errors()) {
                size_t more = 0;
                if (line.find(first) != std::string::npos &&
                    line.find(" more in the last ") == std::string::npos) {
                    ++reported;
                    ++lines;
                } else if (std::sscanf(line.c_str(), "qbx-crate-server: warning: %zu more in the last second",
                                       &more) == 1) {
                    reported += more;
                    ++lines;
                    EXPECT_THAT(line, HasSubstr("; the last: " + first));
                }
            }
            return reported >= kEvicted;
        },
        10s))
        << reported << " of " << kEvicted << " reported:\n"
        << ::testing::PrintToString(server.Errors());
    EXPECT_EQ(reported, kEvicted);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    EXPECT_LE(lines, static_cast<size_t>(seconds) + 2) << "more than one line a second";
    EXPECT_EQ(server.Errors().size(), lines) << "nothing else on stderr";
}

// How a client ends its side of a connection.
enum class Ending {
    Reset,      // an RST (SO_LINGER with no time): the connection is gone
    Close,      // a FIN, as close() sends it; with replies left unread the kernel sends an RST instead
    HalfClose,  // shutdown(SHUT_WR): no more requests, and it reads on until the server ends it
};

struct HangUp {
    const char* name;
    std::function<std::vector<uint8_t>()> requests;  // sent in one write, then the client ends
    Ending ending;
    std::chrono::milliseconds released_within;
    size_t owed = 0;  // with Ending::HalfClose: the replies the client must get before the end
};

void PrintTo(const HangUp& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> OpenAndThen(const char* serial, Kind kind, size_t count) {
    auto bytes = qbx::proto::EncodeRequest(OpenRequest(serial));
    for (size_t i = 0; i < count; ++i) {
        const auto frame = qbx::proto::EncodeRequest(CommandRequest(kind));
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// A crate that holds every reply for a minute, one for half a second, and one for 2 ms, so that a
// few hundred delayed replies still come within a test's time.
const char* const kDelayedCrates = R"({"crates": [{"serial": "NB2-0001", "type": 31},
    {"serial": "SLOW", "type": 41, "faults": {"reply_delay_ms": 60000}},
    {"serial": "BRIEF", "type": 41, "faults": {"reply_delay_ms": 500}},
    {"serial": "PACED", "type": 41, "faults": {"reply_delay_ms": 2}}]})";

class ServerReleases : public ::testing::TestWithParam<HangUp> {};

// A client whose connection is gone gives its descriptor back at once, whatever its connection was
// waiting for: not when a crate's delay is over, nor when the idle deadline passes. One that only
// ended its input is a client that still reads: it gets every reply it is owed, each after its delay,
// and then the end. One that closed with nothing unread cannot be told from that, so it is held until
// the reply owed is written and its reset comes back.
TEST_P(ServerReleases, AConnectionWhosePeerHangsUp) {
    const auto& c = GetParam();
    ServerProcess server({.crates_json = kDelayedCrates});
    const size_t before = OpenDescriptors(server.Pid());
    size_t replies = 0;
    bool closed = false;
    bool held = false;
    {
        Socket socket = Connect(server.Port());
        ASSERT_TRUE(socket);
        const auto requests = c.requests();
        // Sent from a thread, since a client that reads nothing yet may fill both socket buffers.
        std::thread sender([&] {
            (void)SendAll(socket.fd(), requests);
            if (c.ending == Ending::HalfClose) ::shutdown(socket.fd(), SHUT_WR);
        });
        if (c.ending == Ending::HalfClose) {
            while (const auto body = ReadFrameBody(socket.fd(), Clock::now() + 5s)) {
                const auto reply = qbx::proto::DecodeReply(*body);
                if (!std::holds_alternative<qbx::proto::Reply>(reply) ||
                    std::get<qbx::proto::Reply>(reply).status != QBX_OK)
                    break;
                ++replies;
            }
            closed = WaitClosedByPeer(socket.fd(), Clock::now() + 5s);
        } else {
            held = Eventually([&] { return OpenDescriptors(server.Pid()) == before + 1; }, 2s);
            std::this_thread::sleep_for(200ms);
            // A FIN, which also ends the sender's write if it still waits.
            if (c.ending == Ending::Close) ::shutdown(socket.fd(), SHUT_RDWR);
        }
        sender.join();
        if (c.ending == Ending::Reset) socket.Reset();
    }
    if (c.ending == Ending::HalfClose) {
        EXPECT_EQ(replies, c.owed) << "replies owed and not given";
        EXPECT_TRUE(closed) << "the server did not end the connection behind its replies";
    } else {
        EXPECT_TRUE(held) << "the connection was never held: the test proves nothing";
    }
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(server.Pid()) == before; }, c.released_within))
        << "the connection is still held";
    RawClient client(server.Port());
    EXPECT_EQ(client.Status(OpenRequest("NB2-0001")), QBX_OK);
}

constexpr auto kAtOnce = 2s;

INSTANTIATE_TEST_SUITE_P(
    Table, ServerReleases,
    ::testing::Values(
        HangUp{"ResetDuringADelay", [] { return qbx::proto::EncodeRequest(OpenRequest("SLOW")); },
               Ending::Reset, kAtOnce},
        // More than the server reads while it holds the reply back: the reset comes behind bytes that
        // it will not read before the delay is over.
        HangUp{"ResetDuringADelayAfterPipeliningPastTheInputBuffer",
               [] { return OpenAndThen("SLOW", Kind::GetCrateInfo, 400); }, Ending::Reset, kAtOnce},
        // Replies the client never takes fill its side and the server's: the server waits to write, and
        // the close with replies unread is a reset.
        HangUp{"ClosedWhileItsRepliesWait",
               [] { return OpenAndThen("NB2-0001", Kind::GetCrateInfo, 200000); }, Ending::Close, kAtOnce},
        HangUp{"ClosedDuringADelay", [] { return qbx::proto::EncodeRequest(OpenRequest("BRIEF")); },
               Ending::Close, 500ms + kAtOnce},
        HangUp{"ClosedDuringADelayAfterPipeliningPastTheInputBuffer",
               [] { return OpenAndThen("BRIEF", Kind::GetCrateInfo, 400); }, Ending::Close, 500ms + kAtOnce},
        HangUp{"HalfClosedDuringADelay", [] { return OpenAndThen("BRIEF", Kind::StopSecondMark, 1); },
               Ending::HalfClose, kAtOnce, 2},
        // The end of its input waits in the socket behind requests the server has no room for yet.
        HangUp{"HalfClosedPastTheInputBufferOfADelayedCrate",
               [] { return OpenAndThen("PACED", Kind::GetCrateInfo, 300); }, Ending::HalfClose, kAtOnce, 301},
        HangUp{"HalfClosedWhileItsRepliesWait",
               [] { return OpenAndThen("NB2-0001", Kind::GetCrateInfo, 200000); }, Ending::HalfClose, kAtOnce,
               200001}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qbx::test
