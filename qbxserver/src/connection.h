// What one client connection has opened, and the answer to each request it sends. No sockets here:
// the server's session loop reads frames, asks this class, and writes what it says.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crate_registry.h"
#include "protocol.h"

namespace qbx::server {

// What the session does with one request.
struct Outcome {
    std::optional<qbx::proto::Reply> reply;  // nothing: close without answering
    bool close_after = false;                // close once the reply is written
    uint32_t delay_ms = 0;                   // hold the reply back this long first
};

class Connection {
  public:
    using JournalSink = std::function<void(const std::string& line)>;

    Connection(const CrateRegistry& registry, JournalSink journal)
        : registry_(registry), journal_(std::move(journal)) {}

    [[nodiscard]] Outcome Handle(const qbx::proto::Request& request);

  private:
    enum class Stage { New, Server, Crate };

    Outcome Open(const qbx::proto::Request& request);
    Outcome OnCrate(const qbx::proto::Request& request);
    void Journal(const qbx::proto::Request& request, const std::string& serial, int32_t status) const;

    const CrateRegistry& registry_;
    JournalSink journal_;
    Stage stage_ = Stage::New;
    std::weak_ptr<Crate> crate_;
    std::string serial_;  // of the crate opened, kept for the journal after the crate is gone
};

}  // namespace qbx::server
