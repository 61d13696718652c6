/*
 * Answers the requests of one connection as a small state machine. Handle dispatches on stage_,
 * which starts at New and leaves it only through a successful Open, either to the server's own
 * list of crates or to one crate. OnCrate then looks that crate up again for each request, so a
 * reload shows at once on open connections. Nothing here waits or closes: delays and closing are
 * only noted in the Outcome for the caller to carry out.
 */
#include "connection.h"

#include <algorithm>
#include <chrono>

#include "journal.h"
#include "qbxapidefine.h"

namespace qbx::server {
namespace {

using qbx::proto::Kind;
using qbx::proto::Reply;
using qbx::proto::Request;

// An empty result means "not a mark command"; Journal relies on it to skip other requests.
std::optional<MarkCommand> MarkCommandOf(Kind kind) {
    switch (kind) {
        case Kind::StartSecondMark:
            return MarkCommand::StartSecondMarks;
        case Kind::StopSecondMark:
            return MarkCommand::StopSecondMarks;
        case Kind::MakeStartMark:
            return MarkCommand::MakeStartMark;
        default:
            return std::nullopt;
    }
}

Outcome Answer(const Request& request, int32_t status, uint32_t delay_ms = 0, bool close_after = false) {
    Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    reply.status = status;
    return Outcome{reply, close_after, delay_ms};
}

}  // namespace

Outcome Connection::Handle(const Request& request) {
    switch (stage_) {
        case Stage::New:
            // Anything but Open is refused and ends the connection. A mark command sent this early
            // is still journaled, with "-" because no serial is known yet.
            if (request.kind == Kind::Open) return Open(request);
            Journal(request, "-", QBX_ERR_PROTOCOL);
            return Answer(request, QBX_ERR_PROTOCOL, 0, true);
        case Stage::Server:
            if (request.kind == Kind::GetCrates) {
                auto outcome = Answer(request, QBX_OK);
                for (const auto& crate : registry_.All()) {
                    if (outcome.reply->crates.size() == qbx::proto::kMaxCrates) break;
                    outcome.reply->crates.push_back(qbx::proto::SerialOf(crate->config.serial));
                }
                return outcome;
            }
            // Unlike a wrong first request, this one is refused without closing, so the client can
            // still ask for the crates.
            Journal(request, QBX_SERVER_SERIAL, QBX_ERR_PROTOCOL);
            return Answer(request, QBX_ERR_PROTOCOL);
        case Stage::Crate:
            return OnCrate(request);
    }
    return Answer(request, QBX_ERR_PROTOCOL, 0, true);
}

// A failed open leaves nothing to talk about, so the connection is closed after the answer; the
// library closes its side anyway.
Outcome Connection::Open(const Request& request) {
    if (request.version != qbx::proto::kProtocolVersion) return Answer(request, QBX_ERR_PROTOCOL, 0, true);
    const std::string serial = qbx::proto::SerialText(request.serial);
    // Compared before the registry is searched; the crates file parser refuses a crate with this
    // serial, so the two cannot clash.
    if (serial == QBX_SERVER_SERIAL) {
        stage_ = Stage::Server;
        serial_ = serial;
        return Answer(request, QBX_OK);
    }
    std::shared_ptr<Crate> crate;
    if (serial.empty()) {
        // Only an unambiguous choice is made for the caller: a command must never reach a crate
        // nobody picked.
        if (registry_.size() != 1) return Answer(request, QBX_ERR_CRATE_NOT_SELECTED, 0, true);
        crate = registry_.All().front();
    } else {
        crate = registry_.Find(serial);
        if (!crate) return Answer(request, QBX_ERR_CRATE_NOT_FOUND, 0, true);
    }
    const uint32_t delay = crate->config.faults.reply_delay_ms;
    // The stage is still New here, and the refusal is held back by the crate's delay just as a
    // success would be.
    if (crate->config.faults.open_fails) return Answer(request, QBX_ERR_CRATE_NOT_ANSWERING, delay, true);
    stage_ = Stage::Crate;
    crate_ = crate;
    serial_ = crate->config.serial;
    return Answer(request, QBX_OK, delay);
}

Outcome Connection::OnCrate(const Request& request) {
    if (request.kind == Kind::Open || request.kind == Kind::GetCrates) {
        return Answer(request, QBX_ERR_PROTOCOL);
    }
    const auto command = MarkCommandOf(request.kind);
    // The lock keeps the crate alive until this request is answered. Once expired it stays so: a
    // crate added again under the same serial is a new object, and the client has to connect anew.
    const auto crate = crate_.lock();
    if (!crate) {
        if (command) Journal(request, serial_, QBX_ERR_CRATE_NOT_FOUND);
        return Answer(request, QBX_ERR_CRATE_NOT_FOUND);
    }
    const Faults& faults = crate->config.faults;
    // The crate has gone silent: nothing reaches it, so nothing is journaled either.
    if (faults.drop_connection) return Outcome{std::nullopt, true, 0};

    if (request.kind == Kind::GetCrateInfo) {
        if (faults.info_fails) return Answer(request, QBX_ERR_CRATE_NOT_ANSWERING, faults.reply_delay_ms);
        auto outcome = Answer(request, QBX_OK, faults.reply_delay_ms);
        outcome.reply->crate_type = crate->config.type;
        return outcome;
    }
    // The kinds without a mark command have returned above, so command holds a value; a new Kind
    // needs its own branch before this line. The state changes and is journaled now, and only the
    // reply waits for the delay.
    const int32_t status = ApplyMarkCommand(crate->state, faults, *command, request.mode);
    Journal(request, serial_, status);
    return Answer(request, status, faults.reply_delay_ms);
}

void Connection::Journal(const Request& request, const std::string& serial, int32_t status) const {
    const auto command = MarkCommandOf(request.kind);
    if (!command || !journal_) return;
    std::optional<uint8_t> mode;
    // The stop ignores its mode, so the journal gets none for it.
    if (*command != MarkCommand::StopSecondMarks) mode = request.mode;
    journal_(FormatJournalLine(std::chrono::system_clock::now(), serial, *command, mode, status));
}

}  // namespace qbx::server
