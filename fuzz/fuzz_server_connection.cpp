// The server's per-connection request handling (qbx::server::RequestHandler) driven without a socket: the
// first byte picks the crates the server offers and when they are reloaded, the rest is the client's
// byte stream, cut and decoded as the server's session loop does. What must hold for every request:
//   - an answer carries the request's kind and id and survives encode -> decode;
//   - a mark command reaches only the crate this connection opened, is journaled once with the status
//     it was answered, and changes no other crate's state (and that crate's only when accepted);
//   - no crate changes on any other request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crate_registry.h"
#include "fuzz_check.h"
#include "protocol.h"
#include "qbxapidefine.h"
#include "request_handler.h"

namespace {

namespace proto = qbx::proto;
using qbx::server::CrateConfig;
using qbx::server::Faults;

CrateConfig Crate(std::string serial, uint8_t type, Faults faults = {}) {
    return {std::move(serial), type, faults};
}

// A few crate sets; reloading from one to another keeps, changes, drops and adds crates.
std::vector<std::vector<CrateConfig>> CrateSets() {
    std::vector<CrateConfig> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(Crate("0123456789ABCD" + std::to_string(10 + i), 31));
    sixteen[3] = Crate("NB2-0001", 30, Faults{false, false, true, 0, false});
    return {
        {Crate("NB2-0001", 31), Crate("KNB1-7", 41, Faults{false, false, true, 0, false}),
         Crate("SLOW", 10, Faults{false, false, false, 5, false}),
         Crate("DROP", 30, Faults{false, false, false, 0, true}),
         Crate("NOOPEN", 21, Faults{true, false, false, 0, false}),
         Crate("NOINFO", 40, Faults{false, true, false, 0, false})},
        {Crate("NB2-0001", 31)},
        {},
        sixteen,
    };
}

bool IsMarkKind(proto::Kind kind) {
    return kind == proto::Kind::StartSecondMark || kind == proto::Kind::StopSecondMark ||
           kind == proto::Kind::MakeStartMark;
}

bool IsResultCode(int32_t status) {
    return status <= QBX_OK && status >= QBX_ERR_HANDLE_ALREADY_OPEN;
}

std::map<std::string, qbx::server::CrateState> States(const qbx::server::CrateRegistry& registry) {
    std::map<std::string, qbx::server::CrateState> states;
    for (const auto& crate : registry.All()) states.emplace(crate->config.serial, crate->state);
    return states;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const auto sets = CrateSets();
    const uint8_t control = data[0];
    const size_t first_set = control & 0x03u;
    const size_t reload_after = (control >> 2) & 0x0Fu;  // 0: never
    const size_t reload_set = control >> 6;

    qbx::server::CrateRegistry registry;
    registry.Replace(sets[first_set]);
    std::vector<std::string> journal;
    qbx::server::RequestHandler handler(registry,
                                        [&journal](std::string_view line) { journal.emplace_back(line); });
    proto::Reply reply;

    std::string opened;  // the crate this connection opened, "" while none
    std::span<const uint8_t> stream(data + 1, size - 1);
    for (size_t handled = 0;; ++handled) {
        if (reload_after != 0 && handled == reload_after) registry.Replace(sets[reload_set]);

        const auto complete = proto::CompleteFrame(stream);
        if (!complete || std::holds_alternative<proto::DecodeError>(*complete)) return 0;
        const size_t body_size = std::get<size_t>(*complete);
        const auto decoded = proto::DecodeRequest(stream.subspan(proto::kLengthPrefixSize, body_size));
        stream = stream.subspan(proto::kLengthPrefixSize + body_size);
        if (!std::holds_alternative<proto::Request>(decoded)) return 0;  // the session ends the connection
        const auto& request = std::get<proto::Request>(decoded);

        const auto before = States(registry);
        const size_t journal_before = journal.size();
        const qbx::server::Outcome outcome = handler.Handle(request, reply);
        const auto after = States(registry);

        FUZZ_CHECK(outcome.delay_ms <= qbx::server::kMaxReplyDelayMs);
        if (outcome.answer) {
            FUZZ_CHECK(reply.kind == request.kind && reply.id == request.id);
            FUZZ_CHECK(IsResultCode(reply.status));
            FUZZ_CHECK(reply.crates.size() <= proto::kMaxCrates);
            const auto frame = proto::EncodeReply(reply);
            const auto again = proto::DecodeReply(std::span(frame).subspan(proto::kLengthPrefixSize));
            FUZZ_CHECK(std::holds_alternative<proto::Reply>(again));
            FUZZ_CHECK(qbx::test::SameReply(reply, std::get<proto::Reply>(again)));
        }

        // Which crate, if any, a successful open reached; a connection opens once.
        if (request.kind == proto::Kind::Open && outcome.answer && reply.status == QBX_OK) {
            FUZZ_CHECK(opened.empty());
            const std::string serial = proto::SerialText(request.serial);
            if (serial == QBX_SERVER_SERIAL) {
                opened = serial;
            } else if (serial.empty()) {
                FUZZ_CHECK(registry.size() == 1);  // an empty serial is taken only when there is no choice
                opened = registry.All().front()->config.serial;
            } else {
                FUZZ_CHECK(registry.Find(serial) != nullptr);
                opened = serial;
            }
        }

        const size_t lines = journal.size() - journal_before;
        FUZZ_CHECK(lines <= 1);
        if (lines == 1) {
            FUZZ_CHECK(IsMarkKind(request.kind));
            const std::string& line = journal.back();
            const std::string crate = opened.empty() ? "-" : opened;
            FUZZ_CHECK(line.find(" crate=" + crate + " ") != std::string::npos);
            FUZZ_CHECK(outcome.answer && EndsWith(line, " result=" + std::to_string(reply.status)));
        }

        for (const auto& [serial, state] : after) {
            const auto was = before.find(serial);
            if (was == before.end() || was->second == state) continue;
            // Changed: only by an accepted mark command, and only on the crate this connection opened.
            FUZZ_CHECK(IsMarkKind(request.kind) && serial == opened);
            FUZZ_CHECK(outcome.answer && reply.status == QBX_OK);
            if (request.kind != proto::Kind::StopSecondMark) {
                FUZZ_CHECK(qbx::IsMarkMode(request.mode));
            }
        }

        if (!outcome.answer || outcome.close_after) return 0;
    }
}
