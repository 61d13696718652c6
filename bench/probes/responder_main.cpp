// The minimal responder (support/responder.h) in a process of its own, so that the floor a server is
// measured against runs as a server does: its wake-ups cross a process boundary, as the real server's
// do, rather than staying inside the benchmark's own process.
// Usage: qbx_bench_responder CRATES   prints "port=<port>" once it listens, and ends on SIGTERM or
// SIGINT, or when the process that started it ends.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crates.h"
#include "responder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CRATES\n", argv[0]);
        return 2;
    }
    // Blocked before the responder's thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);

    std::vector<std::string> serials;
    for (const qbx::bench::CrateEntry& c : qbx::bench::NumberedCrates(std::atoi(argv[1])))
        serials.push_back(c.serial);
    qbx::bench::Responder responder(qbx::bench::Responder::Mode::Answering, serials);
    std::printf("port=%u\n", static_cast<unsigned>(responder.Port()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
