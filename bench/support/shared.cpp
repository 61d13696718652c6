/*
 * Keeps one server and one responder process per crate count, each started on the first request
 * for that count and handed out by reference until StopSharedServers() ends them.
 */
#include "shared.h"

#include <cstdlib>
#include <map>
#include <memory>

#ifndef QBX_BENCH_PROBE_DIR
#error "QBX_BENCH_PROBE_DIR must name the directory of the probe executables"
#endif

namespace qbx::bench {
namespace {

std::map<int, std::unique_ptr<qbx::test::ServerProcess>>& Servers() {
    static std::map<int, std::unique_ptr<qbx::test::ServerProcess>> servers;
    return servers;
}

std::map<int, std::unique_ptr<ResponderProcess>>& Responders() {
    static std::map<int, std::unique_ptr<ResponderProcess>> responders;
    return responders;
}

}  // namespace

qbx::test::ServerProcess& SharedCrateServer(int n) {
    auto& slot = Servers()[n];
    // A constructor that throws leaves the slot null, so the next call for this n tries again.
    if (!slot) slot = std::make_unique<qbx::test::ServerProcess>(ServerWith(NumberedCrates(n)));
    return *slot;
}

ResponderProcess& SharedResponder(int n) {
    auto& slot = Responders()[n];
    if (!slot) slot = std::make_unique<ResponderProcess>(n);
    return *slot;
}

void StopSharedServers() {
    // Destroying the owners invalidates every reference handed out before; a later request would
    // start a new process.
    Servers().clear();
    Responders().clear();
}

void UseServer(const std::string& address) {
    ::setenv("QBXAPI_SERVER", address.c_str(), 1);
}

std::string ProbePath(const char* name) {
    return std::string(QBX_BENCH_PROBE_DIR) + "/" + name;
}

}  // namespace qbx::bench
