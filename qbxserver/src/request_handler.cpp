#include "request_handler.h"

#include <chrono>
#include <optional>

#include "journal.h"
#include "qbxapidefine.h"

namespace qbx::server {
namespace {

using qbx::proto::Kind;
using qbx::proto::Reply;
using qbx::proto::Request;

// The caller reuses one reply, so the crate list and type are cleared lest an earlier answer's
// data go out with this one.
Outcome Answer(const Request& request, Reply& reply, int32_t status, uint32_t delay_ms = 0,
               bool close_after = false) {
    reply.kind = request.kind;
    reply.id = request.id;
    reply.status = status;
    reply.crates.clear();
    reply.crate_type = 0;
    return Outcome{true, close_after, delay_ms};
}

}  // namespace

Outcome RequestHandler::Handle(const Request& request, Reply& reply) {
    switch (stage_) {
        case Stage::New:
            if (request.kind == Kind::Open) return Open(request, reply);
            Journal(request, "-", QBX_ERR_PROTOCOL);
            return Answer(request, reply, QBX_ERR_PROTOCOL, 0, true);
        case Stage::Server:
            if (request.kind == Kind::GetCrates) {
                auto outcome = Answer(request, reply, QBX_OK);
                for (const auto& crate : registry_.All()) {
                    // A registry with more crates than this still gets QBX_OK, with the list cut
                    // short.
                    if (reply.crates.size() == qbx::proto::kMaxCrates) break;
                    reply.crates.push_back(qbx::proto::SerialOf(crate->config.serial));
                }
                return outcome;
            }
            // Unlike a wrong first request, this leaves the connection open.
            Journal(request, QBX_SERVER_SERIAL, QBX_ERR_PROTOCOL);
            return Answer(request, reply, QBX_ERR_PROTOCOL);
        case Stage::Crate:
            return OnCrate(request, reply);
    }
    return Answer(request, reply, QBX_ERR_PROTOCOL, 0, true);
}

// A failed open leaves nothing to talk about, so the connection is closed after the answer; the
// library closes its side anyway.
Outcome RequestHandler::Open(const Request& request, Reply& reply) {
    if (request.version != qbx::proto::kProtocolVersion) {
        return Answer(request, reply, QBX_ERR_PROTOCOL, 0, true);
    }
    const std::string_view serial = qbx::proto::SerialView(request.serial);
    if (serial == QBX_SERVER_SERIAL) {
        stage_ = Stage::Server;
        serial_ = serial;
        return Answer(request, reply, QBX_OK);
    }
    std::shared_ptr<Crate> crate;
    if (serial.empty()) {
        // Only an unambiguous choice is made for the caller: a command must never reach a crate
        // nobody picked.
        if (registry_.size() != 1) return Answer(request, reply, QBX_ERR_CRATE_NOT_SELECTED, 0, true);
        // An empty registry was refused above just like one with several crates, so there is a
        // front element.
        crate = registry_.All().front();
    } else {
        crate = registry_.Find(serial);
        if (!crate) return Answer(request, reply, QBX_ERR_CRATE_NOT_FOUND, 0, true);
    }
    const uint32_t delay = crate->config.faults.reply_delay_ms;
    if (crate->config.faults.open_fails) {
        return Answer(request, reply, QBX_ERR_CRATE_NOT_ANSWERING, delay, true);
    }
    stage_ = Stage::Crate;
    crate_ = crate;
    // Taken from the crate because the request's serial may have been empty.
    serial_ = crate->config.serial;
    return Answer(request, reply, QBX_OK, delay);
}

// Every answer on a connection to a crate with a reply delay comes that much later, a protocol error
// included, so a client cannot tell the delay apart by what it asks. A crate that was removed has no
// delay any more.
Outcome RequestHandler::OnCrate(const Request& request, Reply& reply) {
    const auto crate = crate_.lock();
    // The crate has gone silent: nothing reaches it, not even a request of the wrong kind, so nothing
    // is answered or journaled either.
    if (crate && crate->config.faults.drop_connection) return Outcome{false, true, 0};
    const uint32_t delay = crate ? crate->config.faults.reply_delay_ms : 0;
    if (request.kind == Kind::Open || request.kind == Kind::GetCrates) {
        return Answer(request, reply, QBX_ERR_PROTOCOL, delay);
    }
    const auto command = qbx::proto::MarkCommandOf(request.kind);
    if (!crate) {
        if (command) Journal(request, serial_, QBX_ERR_CRATE_NOT_FOUND);
        return Answer(request, reply, QBX_ERR_CRATE_NOT_FOUND);
    }
    const Faults& faults = crate->config.faults;
    if (request.kind == Kind::GetCrateInfo) {
        if (faults.info_fails) return Answer(request, reply, QBX_ERR_CRATE_NOT_ANSWERING, delay);
        auto outcome = Answer(request, reply, QBX_OK, delay);
        reply.crate_type = crate->config.type;
        return outcome;
    }
    const int32_t status = ApplyMarkCommand(crate->state, faults, *command, request.mode);
    Journal(request, serial_, status);
    return Answer(request, reply, status, delay);
}

void RequestHandler::Journal(const Request& request, std::string_view serial, int32_t status) const {
    const auto command = qbx::proto::MarkCommandOf(request.kind);
    if (!command || !journal_) return;
    std::optional<uint8_t> mode;
    // Left empty for a command that takes no mode, whatever byte the request carries.
    if (InfoOf(*command).takes_mode) mode = request.mode;
    // The text points into a temporary line that dies with this statement, so a sink that keeps it
    // must copy it.
    journal_(FormatJournalLine(std::chrono::system_clock::now(), serial, *command, mode, status).Text());
}

}  // namespace qbx::server
