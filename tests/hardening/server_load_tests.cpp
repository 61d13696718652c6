// The real qbx-crate-server under load through the real libqbxapi: many well-behaved clients at once,
// with one client stalled inside a frame and one sending garbage. The well-behaved are all served and
// the journal shows exactly their commands; the other two lose only their own connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_io.h"
#include "protocol.h"
#include "qbxapi.h"
#include "server_process.h"

// Under memcheck a client's threads run one at a time, many programs beside each other: a good client
// can then sit longer than any idle timeout short enough for a test between its connect and its open.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

using namespace std::chrono_literals;

constexpr int kClients = 32;
constexpr int kCycles = 3;  // per client: start, start mark, stop, each on its own connection
const std::vector<std::string> kSerials{"NB2-0001", "KNB1-0002", "B12-0003", "0123456789ABCDEF"};

const char* const kCrates = R"({"crates": [
    {"serial": "NB2-0001", "type": 31}, {"serial": "KNB1-0002", "type": 41},
    {"serial": "B12-0003", "type": 10}, {"serial": "0123456789ABCDEF", "type": 30}]})";

struct Cycle {
    const char* command;  // as the journal names it
    int32_t (*send)(TQbxHandle*, uint8_t mode);
    bool has_mode;
};

const Cycle kCyclesOf[kCycles] = {
    {"start-second-marks", [](TQbxHandle* h, uint8_t mode) { return QBX_StartSecondMark(h, mode); }, true},
    {"make-start-mark", [](TQbxHandle* h, uint8_t mode) { return QBX_MakeStartMark(h, mode); }, true},
    {"stop-second-marks", [](TQbxHandle* h, uint8_t) { return QBX_StopSecondMark(h); }, false},
};

// The journal line without its time stamp and mode meaning: "crate=S command=C mode=M result=R".
std::string Essence(const std::string& line) {
    static const std::regex shape(
        R"(journal \S+ (crate=\S+ command=\S+ mode=\S+) \([^)]*\) (result=-?[0-9]+))");
    std::smatch match;
    return std::regex_match(line, match, shape) ? match[1].str() + " " + match[2].str()
                                                : "unreadable: " + line;
}

std::string Expected(int client, int cycle) {
    const Cycle& c = kCyclesOf[cycle];
    const int mode = 1 + (client + cycle) % 5;
    return "crate=" + kSerials[client % kSerials.size()] + " command=" + c.command +
           " mode=" + (c.has_mode ? std::to_string(mode) : "-") + " result=0";
}

// One client's cycles; every call's result goes into `results` (all must be 0).
void RunClient(int client, std::vector<int32_t>& results) {
    const std::string& serial = kSerials[client % kSerials.size()];
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        TQbxHandle handle;
        QBX_Init(&handle);
        handle.zero_word = 0;
        std::memcpy(handle.crate_serial, serial.data(), std::min(serial.size(), sizeof handle.crate_serial));
        results.push_back(QBX_Open(&handle));
        if (results.back() == QBX_OK) {
            results.push_back(kCyclesOf[cycle].send(&handle, static_cast<uint8_t>(1 + (client + cycle) % 5)));
        }
        QBX_Close(&handle);
    }
}

TEST(ServerLoad, ServesEveryGoodClientWhileABadOneStallsAndAnotherSendsGarbage) {
    // Short enough to end the stalled client's connection soon, long enough that a well-behaved client
    // slowed down by a loaded machine is never idle that long between two calls; under valgrind ten
    // times that.
    const auto idle_timeout = RUNNING_ON_VALGRIND ? 10s : 1s;
    const std::string idle_ms = std::to_string(std::chrono::milliseconds(idle_timeout).count());
    qbx::test::ServerProcess server({.crates_json = kCrates, .extra_args = {"--idle-timeout-ms", idle_ms}});
    setenv("QBXAPI_SERVER", server.Address().c_str(), 1);

    // Half of an Open frame, then nothing: the server may only give up on this one connection.
    qbx::test::Socket stalled = qbx::test::Connect(server.Port());
    ASSERT_TRUE(stalled);
    const auto open = qbx::proto::EncodeRequest(qbx::proto::Request{qbx::proto::Kind::Open, 1, 1, {}, 0});
    ASSERT_TRUE(qbx::test::SendAll(stalled.fd(), std::span(open).first(open.size() / 2)));
    // Text where a frame should be: its first four bytes read as a length far over the cap.
    qbx::test::Socket garbage = qbx::test::Connect(server.Port());
    ASSERT_TRUE(garbage);
    const std::string text = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(qbx::test::SendAll(garbage.fd(),
                                   std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));

    std::vector<std::vector<int32_t>> results(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back(RunClient, client, std::ref(results[static_cast<size_t>(client)]));
    }
    for (auto& thread : clients) thread.join();

    for (int client = 0; client < kClients; ++client) {
        const auto& got = results[static_cast<size_t>(client)];
        EXPECT_EQ(got, std::vector<int32_t>(2 * kCycles, QBX_OK)) << "client " << client;
    }
    EXPECT_TRUE(qbx::test::WaitClosedByPeer(garbage.fd(), qbx::test::Clock::now() + 5s))
        << "the garbage client keeps its connection";
    EXPECT_TRUE(qbx::test::WaitClosedByPeer(stalled.fd(), qbx::test::Clock::now() + idle_timeout + 4s))
        << "the stalled client keeps its connection";

    std::vector<std::string> expected;
    for (int client = 0; client < kClients; ++client) {
        for (int cycle = 0; cycle < kCycles; ++cycle) expected.push_back(Expected(client, cycle));
    }
    ASSERT_TRUE(server.WaitForJournal(expected.size()));
    EXPECT_EQ(::kill(server.Pid(), 0), 0) << "the server is gone";
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_THAT(server.Errors(), ::testing::IsEmpty());

    // Read after the stop, so that a line printed late would be there too.
    std::vector<std::string> journal;
    for (const auto& line : server.Journal()) journal.push_back(Essence(line));
    EXPECT_THAT(journal, ::testing::UnorderedElementsAreArray(expected));
    unsetenv("QBXAPI_SERVER");
}

}  // namespace
