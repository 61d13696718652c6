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
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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
            if (child.pid > 0) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, nullptr, 0);
            }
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
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    EXPECT_EQ(ExitStatusOf(status), 0);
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

// Idle connections that come back as soon as the server closes them: a client that holds descriptors
// without ever sending a request, bounded in count and in time.
class IdleCrowd {
  public:
    IdleCrowd(uint16_t port, size_t count) : port_(port), sockets_(count) {
        thread_ = std::thread([this] { Run(); });
    }
    ~IdleCrowd() {
        stop_ = true;
        thread_.join();
    }
    size_t Reconnects() const { return reconnects_.load(); }

  private:
    void Run() {
        const auto end = Clock::now() + 30s;  // a safety bound; the test stops it long before
        while (!stop_ && Clock::now() < end) {
            for (Socket& socket : sockets_) {
                if (socket && !ClosedByServer(socket.fd())) continue;
                socket = ConnectNonBlocking();
                ++reconnects_;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    static bool ClosedByServer(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    Socket ConnectNonBlocking() const {
        Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return socket;
    }

    uint16_t port_;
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
    size_t most_descriptors;  // 0: not checked (the kernel holds the limit)
};

void PrintTo(const Pressure& c, std::ostream* os) {
    *os << c.name;
}

class ServerUnderPressure : public ::testing::TestWithParam<Pressure> {};

// Past the connection cap, or out of descriptors, the idle crowd loses its oldest connections and a
// client that does its work in one go is served every time, well within its reply timeout.
TEST_P(ServerUnderPressure, StillServesAWellBehavedClient) {
    const auto& c = GetParam();
    ServerProcess server({.crates_json = kOneCrate, .extra_args = c.args});
    if (c.descriptors.rlim_max != 0) {
        ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &c.descriptors, nullptr), 0);
    }
    IdleCrowd crowd(server.Port(), c.crowd);
    ASSERT_TRUE(Eventually([&] { return crowd.Reconnects() >= 2 * c.crowd; }, 10s))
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

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUnderPressure,
    ::testing::Values(
        // The per-peer cap is the one that bites: every client here comes from 127.0.0.1.
        Pressure{"PastTheConnectionCap",
                 {"--max-connections", "128", "--max-connections-per-peer", "64"},
                 {0, 0},
                 300,
                 64 + 16},
        Pressure{"OutOfDescriptors", {}, {256, 256}, 400, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A client that hangs up while its crate holds the reply back gives its descriptor back at once, not
// when the delay is over.
TEST(ServerDelay, ReleasesAConnectionWhosePeerHangsUpDuringTheDelay) {
    ServerProcess server(
        {.crates_json =
             R"({"crates": [{"serial": "SLOW", "type": 31, "faults": {"reply_delay_ms": 60000}}]})"});
    const size_t before = OpenDescriptors(server.Pid());
    {
        RawClient client(server.Port());
        ASSERT_TRUE(client.Send(qbx::proto::EncodeRequest(OpenRequest("SLOW"))));
        ASSERT_TRUE(Eventually([&] { return OpenDescriptors(server.Pid()) == before + 1; }, 2s));
        EXPECT_FALSE(client.HasInput()) << "the delay was not applied";
    }
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors(server.Pid()) == before; }, 2s))
        << "the connection is still held";
}

}  // namespace
}  // namespace qbx::test
