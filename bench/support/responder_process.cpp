/*
 * Spawns the responder, reads its stdout up to the first newline, takes the port from that text
 * and closes the pipe, so what a constructed object keeps is the child's pid and port. Stop() ends
 * the child, from the destructor or when startup fails.
 */
#include "responder_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "child_process.h"
#include "probe_process.h"
#include "shared.h"

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ResponderProcess::ResponderProcess(int crates) {
    const qbx::test::SpawnedChild child =
        qbx::test::Spawn({.argv = {ProbePath("qbx_bench_responder"), std::to_string(crates)},
                          .pipe_out = true,
                          .pipe_err = false});
    pid_ = child.pid;
    std::string out;
    const auto end_by = Clock::now() + std::chrono::seconds(10);
    char buffer[256];
    while (out.find('\n') == std::string::npos) {
        // The time left is taken afresh each round, so a child that trickles output cannot stretch
        // the wait: after 3 s, poll gets at most 7000 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now()).count();
        pollfd entry{child.out, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(child.out);
    const double port = FieldOf(out, "port");
    if (port <= 0) {
        // A throwing constructor runs no destructor, so the child must be ended here.
        Stop();
        throw std::runtime_error("the responder did not say its port: '" + out + "'");
    }
    port_ = static_cast<uint16_t>(port);
}

ResponderProcess::~ResponderProcess() {
    Stop();
}

void ResponderProcess::Stop() {
    if (pid_ <= 0) return;
    qbx::test::TerminateAndReap(pid_, std::chrono::seconds(5));
    // Makes a second call do nothing, so a pid the system may have reused is not signalled.
    pid_ = -1;
}

}  // namespace qbx::bench
