// What one client connection has opened, and the answer to each request it sends. No sockets here:
// the server's session loop reads frames, asks this class, and writes what it says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "crate_registry.h"
#include "protocol.h"

namespace qbx::server {

// What the session does with one request.
struct Outcome {
    bool answer = true;        // false: close without answering
    bool close_after = false;  // close once the reply is written
    uint32_t delay_ms = 0;     // hold the reply back this long first
};

class RequestHandler {
  public:
    using JournalSink = std::function<void(std::string_view line)>;

    RequestHandler(const CrateRegistry& registry, JournalSink journal)
        : registry_(registry), journal_(std::move(journal)) {}

    // Carries out one request and fills `reply` with its answer (when the outcome has one). The reply
    // is the caller's so that one list of serials serves every request of a connection.
    [[nodiscard]] Outcome Handle(const qbx::proto::Request& request, qbx::proto::Reply& reply);

  private:
    enum class Stage { New, Server, Crate };

    Outcome Open(const qbx::proto::Request& request, qbx::proto::Reply& reply);
    Outcome OnCrate(const qbx::proto::Request& request, qbx::proto::Reply& reply);
    void Journal(const qbx::proto::Request& request, std::string_view serial, int32_t status) const;

    const CrateRegistry& registry_;
    JournalSink journal_;
    Stage stage_ = Stage::New;
    std::weak_ptr<Crate> crate_;
    std::string serial_;  // of the crate opened, kept for the journal after the crate is gone
};

}  // namespace qbx::server
