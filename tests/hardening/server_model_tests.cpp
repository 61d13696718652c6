// A model of qbx-crate-server, written from what its README promises, checked against the real server
// process: seeded random sequences of requests and broken frames on several connections, cut at random
// write boundaries, with reloads of the crates file and now and then a hang-up or a half-close. Every
// reply, every close and every line of output must be the model's, whatever the boundaries were, and
// no reply may come before the delay of its crate is over, counted from when its request could first
// be carried out (sent, and the replies before it out).
//
// RandomSequences lets a frame the server ends a connection on (a broken one, or any request to a crate
// that drops its connections) share a write with the requests before it, whose replies must still come
// first. RandomSequencesWithClosingFramesAlone sends such a frame in a write of its own once every
// earlier reply is read, so it tells that case apart from everything else.
//
// A run takes a fixed list of seeds plus one random seed, which is printed on stdout and recorded as
// the test property random_seed. QBX_MODEL_SEED=N runs seed N alone (and nothing else), to replay a
// failure:
//   QBX_MODEL_SEED=N build/ci/tests/hardening/hardening_server_model_tests --gtest_filter=ServerModel.<test>
// A failure names its seed and prints the sequence up to the disagreement.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "loopback_io.h"
#include "protocol.h"
#include "qbxapidefine.h"
#include "server_contract.h"
#include "server_process.h"

namespace qbx::test {
namespace {

using namespace std::chrono_literals;
using qbx::proto::Kind;
using qbx::proto::Reply;
using qbx::proto::Request;
using qbx::proto::Serial;
using Rng = std::mt19937_64;

constexpr uint64_t kFixedSeeds[] = {
    1,          2,          3,          5,          8,          13,         21,         34,
    55,         89,         144,        233,        377,        610,        987,        1597,
    2584,       4181,       6765,       10946,      17711,      28657,      46368,      75025,
    121393,     196418,     317811,     514229,     832040,     1346269,    2718281828, 3141592653,
    1414213562, 1732050807, 2236067977, 1618033988, 5772156649, 6931471805, 1202056903, 2502907875,
    4669201609, 1324717957, 8414709848, 5403023058, 9092974268, 7071067811, 3010299956, 4342944819,
    2302585092, 1098612288};

// Every delayed reply the driver waits for costs the run this long, so it is kept short.
constexpr uint32_t kDelayMs = 30;
// A reply, a close or a journal line that has not come by then never will: the server is stuck or has
// lost it.
constexpr auto kDeadline = 5s;

uint64_t Below(Rng& rng, uint64_t n) {
    return rng() % n;
}

bool OneIn(Rng& rng, uint64_t n) {
    return Below(rng, n) == 0;
}

// ------------------------------------------------------------------------------------------------
// The crates a server is started with.

struct CrateSetup {
    std::string serial;
    uint8_t type = 31;
    bool open_fails = false;
    bool info_fails = false;
    bool commands_rejected = false;
    bool drop_connection = false;
    uint32_t reply_delay_ms = 0;
};

const std::vector<CrateSetup> kManyCrates{
    {.serial = "NB2-0001", .type = 31},
    {.serial = "KNB1-0002", .type = 41, .reply_delay_ms = kDelayMs},
    // A space in a serial: the journal must carry it as it is.
    {.serial = "NB12 0003", .type = 30, .commands_rejected = true},
    {.serial = "B1-0004", .type = 21, .info_fails = true},
    {.serial = "KB1-0005", .type = 40, .open_fails = true},
    {.serial = "B12-0006", .type = 10, .drop_connection = true},
    // The whole field without a zero byte, and a type no model has.
    {.serial = "0123456789ABCDEF", .type = 11},
    {.serial = "SLOW-DROP", .type = 31, .drop_connection = true, .reply_delay_ms = kDelayMs},
    {.serial = "SLOW-FAIL", .type = 41, .open_fails = true, .reply_delay_ms = kDelayMs},
    {.serial = "KB1-0010", .type = 40, .info_fails = true, .commands_rejected = true},
};

struct Layout {
    std::vector<CrateSetup> crates;
    bool with_file = true;  // false: the server runs without --crates (and is never reloaded)
    // The serials its crates may have, now or after a reload.
    std::vector<std::string> serials;
};

std::string CratesJson(const std::vector<CrateSetup>& crates) {
    std::string json = R"({"crates": [)";
    for (size_t i = 0; i < crates.size(); ++i) {
        const CrateSetup& c = crates[i];
        json += i ? ", " : "";
        json += R"({"serial": ")" + c.serial + R"(", "type": )" + std::to_string(c.type);
        std::string faults;
        const auto add = [&faults](const std::string& fault) {
            faults += (faults.empty() ? "" : ", ") + fault;
        };
        if (c.open_fails) add(R"("open_fails": true)");
        if (c.info_fails) add(R"("info_fails": true)");
        if (c.commands_rejected) add(R"("commands_rejected": true)");
        if (c.drop_connection) add(R"("drop_connection": true)");
        if (c.reply_delay_ms) add(R"("reply_delay_ms": )" + std::to_string(c.reply_delay_ms));
        if (!faults.empty()) json += R"(, "faults": {)" + faults + "}";
        json += "}";
    }
    return json + "]}";
}

std::vector<std::string> Serials(const std::vector<CrateSetup>& crates) {
    std::vector<std::string> serials;
    for (const CrateSetup& crate : crates) serials.push_back(crate.serial);
    return serials;
}

std::string RandomSerial(Rng& rng) {
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    std::string serial;
    for (uint64_t length = 1 + Below(rng, 16); length > 0; --length)
        serial += alphabet[Below(rng, alphabet.size())];
    return serial;
}

CrateSetup RandomCrate(Rng& rng, std::string serial) {
    return {.serial = std::move(serial),
            .type = OneIn(rng, 2) ? static_cast<uint8_t>(Below(rng, 256)) : kManyCrates[Below(rng, 7)].type,
            .open_fails = OneIn(rng, 6),
            .info_fails = OneIn(rng, 6),
            .commands_rejected = OneIn(rng, 6),
            .drop_connection = OneIn(rng, 6),
            .reply_delay_ms = OneIn(rng, 6) ? kDelayMs : 0};
}

// Mostly the many crates; now and then one crate, so that an open without a serial reaches it, or
// none at all.
Layout PickLayout(Rng& rng) {
    Layout layout;
    const uint64_t pick = Below(rng, 10);
    if (pick < 7) {
        layout.crates = kManyCrates;
    } else if (pick < 9) {
        layout.crates = {RandomCrate(rng, RandomSerial(rng))};
    } else {
        layout.with_file = OneIn(rng, 2);
    }
    layout.serials = Serials(layout.crates);
    // Serials that only a reload brings.
    while (layout.serials.size() < layout.crates.size() + 3) {
        std::string serial = RandomSerial(rng);
        if (std::find(layout.serials.begin(), layout.serials.end(), serial) == layout.serials.end()) {
            layout.serials.push_back(std::move(serial));
        }
    }
    return layout;
}

// A new crates file: some of the serials, in some order, each with a type and faults of its own.
std::vector<CrateSetup> ReloadedCrates(Rng& rng, std::vector<std::string> serials) {
    std::shuffle(serials.begin(), serials.end(), rng);
    serials.resize(std::min<size_t>(Below(rng, serials.size() + 1), qbx::proto::kMaxCrates));
    std::vector<CrateSetup> crates;
    for (auto& serial : serials) crates.push_back(RandomCrate(rng, std::move(serial)));
    return crates;
}

// ------------------------------------------------------------------------------------------------
// The model.

enum class Stage { New, Server, Crate };

struct ConnectionModel {
    Stage stage = Stage::New;
    size_t crate = 0;  // with Stage::Crate: which crate, as the model numbers them
};

struct CrateModel {
    bool second_marks_running = false;
    uint8_t second_mark_mode = 0;
    uint64_t start_marks = 0;
};

// What the server must do with one frame.
struct Expect {
    std::optional<Reply> reply;          // none: the connection ends without an answer
    bool closes = false;                 // the connection ends after the reply (or instead of one)
    uint32_t delay_ms = 0;               // the reply comes this much later
    std::optional<std::string> journal;  // the journal line after its time stamp
    // An accepted mark command changes its crate.
    std::optional<size_t> changes_crate;
    Kind command = Kind::Open;
    uint8_t mode = 0;
};

// A line the server prints: a journal line (compared after its time stamp) or a reload's answer.
struct OutputLine {
    std::string text;
    std::string where;  // the connection and step that caused it
    bool journal = true;
};

// The meanings the README gives the mode codes 1 to 5 in the journal; any other code is "invalid".
constexpr std::array<std::string_view, 5> kModeMeanings{
    "rising edge DIGIN1", "falling edge DIGIN1", "rising edge DIGIN2", "falling edge DIGIN2", "internal"};

std::string_view ModeMeaning(uint8_t mode) {
    return mode >= 1 && mode <= kModeMeanings.size() ? kModeMeanings[mode - 1] : "invalid";
}

bool IsMarkCommand(Kind kind) {
    return kind == Kind::StartSecondMark || kind == Kind::StopSecondMark || kind == Kind::MakeStartMark;
}

bool TakesMode(Kind kind) {
    return kind == Kind::StartSecondMark || kind == Kind::MakeStartMark;
}

std::string JournalText(std::string_view serial, const Request& request, int32_t status) {
    std::string text = "crate=" + std::string(serial) + " command=";
    switch (request.kind) {
        case Kind::StartSecondMark:
            text += "start-second-marks";
            break;
        case Kind::StopSecondMark:
            text += "stop-second-marks";
            break;
        default:
            text += "make-start-mark";
            break;
    }
    if (TakesMode(request.kind)) {
        text += " mode=" + std::to_string(request.mode) + " (" + std::string(ModeMeaning(request.mode)) + ")";
    } else {
        text += " mode=- (-)";
    }
    return text + " result=" + std::to_string(status);
}

class ServerModel {
  public:
    explicit ServerModel(const std::vector<CrateSetup>& crates) { Reload(crates); }

    // What the server must do with a frame on a connection at `connection`'s stage (nullopt: a frame
    // that cannot be decoded), and the stage it leaves. What a crate answers never depends on what it
    // remembers, so the answer is known when the frame is made up; the crate's state and the output
    // change only in Apply, once the frame has been sent. (The driver reloads only when no frame is
    // made up and unsent, so no answer here is made stale by one.)
    Expect Judge(ConnectionModel& connection, const std::optional<Request>& request) const {
        if (!request) return Expect{.closes = true};
        switch (connection.stage) {
            case Stage::New:
                if (request->kind == Kind::Open) return Open(connection, *request);
                return Answer(*request, QBX_ERR_PROTOCOL, true, 0, "-");
            case Stage::Server:
                if (request->kind == Kind::GetCrates) {
                    Expect expect = Answer(*request, QBX_OK);
                    for (const size_t crate : listed_) {
                        expect.reply->crates.push_back(qbx::proto::SerialOf(crates_[crate].setup.serial));
                    }
                    return expect;
                }
                return Answer(*request, QBX_ERR_PROTOCOL, false, 0, QBX_SERVER_SERIAL);
            case Stage::Crate:
                return OnCrate(connection, *request);
        }
        return {};
    }

    void Apply(const Expect& expect, std::string where) {
        if (expect.journal) output_.push_back({*expect.journal, std::move(where), true});
        if (!expect.changes_crate) return;
        CrateModel& crate = crates_[*expect.changes_crate].state;
        switch (expect.command) {
            case Kind::StartSecondMark:
                crate.second_marks_running = true;
                crate.second_mark_mode = expect.mode;
                break;
            case Kind::StopSecondMark:
                crate.second_marks_running = false;
                break;
            default:
                ++crate.start_marks;
                break;
        }
    }

    // A crate whose serial stays keeps what it remembers (and its open connections) and takes its new
    // type and faults; one that goes is gone for its connections too, even if its serial comes back.
    void Reload(const std::vector<CrateSetup>& setups) {
        std::vector<size_t> listed;
        for (const CrateSetup& setup : setups) {
            const auto stays = std::find_if(listed_.begin(), listed_.end(), [&](size_t crate) {
                return crates_[crate].setup.serial == setup.serial;
            });
            if (stays != listed_.end()) {
                crates_[*stays].setup = setup;
                listed.push_back(*stays);
            } else {
                crates_.push_back({setup, {}, true});
                listed.push_back(crates_.size() - 1);
            }
        }
        for (const size_t crate : listed_) {
            crates_[crate].present = std::find(listed.begin(), listed.end(), crate) != listed.end();
        }
        listed_ = std::move(listed);
    }

    void Reloaded(std::string where) {
        output_.push_back({qbx::proto::ReloadedLine(listed_.size()), std::move(where), false});
    }

    // Every line the server must print after its ready line, in order.
    const std::vector<OutputLine>& Output() const { return output_; }

    // What the crates offered remember, for a trace.
    std::string StateText() const {
        std::string text;
        for (const size_t id : listed_) {
            const CrateModel& crate = crates_[id].state;
            text += "  " + crates_[id].setup.serial + ": second marks " +
                    (crate.second_marks_running ? "running" : "stopped") + ", mode " +
                    std::to_string(crate.second_mark_mode) + ", " + std::to_string(crate.start_marks) +
                    " start marks\n";
        }
        return text;
    }

  private:
    struct Crate {
        CrateSetup setup;
        CrateModel state;
        bool present = true;
    };

    // A reply with `status`; a mark command is journaled under `journal_serial` when one is given.
    static Expect Answer(const Request& request, int32_t status, bool closes = false, uint32_t delay_ms = 0,
                         std::optional<std::string_view> journal_serial = std::nullopt) {
        Expect expect{.reply = Reply{.kind = request.kind, .id = request.id, .status = status},
                      .closes = closes,
                      .delay_ms = delay_ms};
        if (journal_serial && IsMarkCommand(request.kind)) {
            expect.journal = JournalText(*journal_serial, request, status);
        }
        return expect;
    }

    Expect Open(ConnectionModel& connection, const Request& request) const {
        // Another version's payload cannot be read at all.
        if (request.version != qbx::proto::kProtocolVersion) return Answer(request, QBX_ERR_PROTOCOL, true);
        const std::string serial = qbx::proto::SerialText(request.serial);
        if (serial == QBX_SERVER_SERIAL) {
            connection.stage = Stage::Server;
            return Answer(request, QBX_OK);
        }
        size_t crate = 0;
        if (serial.empty()) {
            if (listed_.size() != 1) return Answer(request, QBX_ERR_CRATE_NOT_SELECTED, true);
            crate = listed_.front();
        } else {
            const auto found = std::find_if(listed_.begin(), listed_.end(),
                                            [&](size_t id) { return crates_[id].setup.serial == serial; });
            if (found == listed_.end()) return Answer(request, QBX_ERR_CRATE_NOT_FOUND, true);
            crate = *found;
        }
        const CrateSetup& setup = crates_[crate].setup;
        if (setup.open_fails) return Answer(request, QBX_ERR_CRATE_NOT_ANSWERING, true, setup.reply_delay_ms);
        connection.stage = Stage::Crate;
        connection.crate = crate;
        return Answer(request, QBX_OK, false, setup.reply_delay_ms);
    }

    Expect OnCrate(const ConnectionModel& connection, const Request& request) const {
        const Crate& crate = crates_[connection.crate];
        const CrateSetup& setup = crate.setup;
        if (crate.present && setup.drop_connection) return Expect{.closes = true};
        const uint32_t delay = crate.present ? setup.reply_delay_ms : 0;
        // The wrong kind for a crate connection, whether the crate is still there or not.
        if (request.kind == Kind::Open || request.kind == Kind::GetCrates) {
            return Answer(request, QBX_ERR_PROTOCOL, false, delay);
        }
        if (!crate.present) return Answer(request, QBX_ERR_CRATE_NOT_FOUND, false, 0, setup.serial);
        if (request.kind == Kind::GetCrateInfo) {
            if (setup.info_fails) return Answer(request, QBX_ERR_CRATE_NOT_ANSWERING, false, delay);
            Expect expect = Answer(request, QBX_OK, false, delay);
            expect.reply->crate_type = setup.type;
            return expect;
        }
        // A bad mode is refused before the crate sees the command, a rejecting crate or not.
        int32_t status = QBX_OK;
        // The mode codes are 1 to 5; the model keeps its own reading of that, not the server's table.
        if (TakesMode(request.kind) && (request.mode < 1 || request.mode > 5)) {
            status = QBX_ERR_INVALID_MARK_MODE;
        } else if (setup.commands_rejected) {
            status = QBX_ERR_COMMAND_REJECTED;
        }
        Expect expect = Answer(request, status, false, delay, setup.serial);
        if (status == QBX_OK) expect.changes_crate = connection.crate;
        expect.command = request.kind;
        expect.mode = request.mode;
        return expect;
    }

    std::vector<Crate> crates_;   // every crate there has been; a connection names one by its place here
    std::vector<size_t> listed_;  // the crates offered now, in file order
    std::vector<OutputLine> output_;
};

// ------------------------------------------------------------------------------------------------
// Frames to send: requests of every kind, and broken ones.

std::string Hex(uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    return "0x" + std::string(text, end);
}

// A serial field as text: printable bytes as they are, others escaped, the zero padding left out.
std::string SerialShown(const Serial& serial) {
    size_t used = serial.size();
    while (used > 0 && serial[used - 1] == 0) --used;
    std::string text;
    for (size_t i = 0; i < used; ++i) {
        const uint8_t byte = serial[i];
        if (byte == 0) {
            text += "\\0";
        } else if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// The short names of the trace, by kind code (Open is 1).
constexpr std::array<std::string_view, 7> kKindNames{"?", "open", "crates", "info", "start", "stop", "mark"};

std::string_view KindName(Kind kind) {
    const auto code = static_cast<size_t>(kind);
    return code < kKindNames.size() ? kKindNames[code] : kKindNames[0];
}

std::string RequestText(const Request& request) {
    std::string text(KindName(request.kind));
    if (request.kind == Kind::Open) {
        text += "(\"" + SerialShown(request.serial) + "\"";
        if (request.version != qbx::proto::kProtocolVersion) text += " v" + std::to_string(request.version);
        text += ")";
    } else if (TakesMode(request.kind)) {
        text += "(" + std::to_string(request.mode) + ")";
    }
    return text + "#" + std::to_string(request.id);
}

std::string ReplyText(const Reply& reply) {
    std::string text = std::string(KindName(reply.kind)) + "#" + std::to_string(reply.id) + " " +
                       std::to_string(reply.status);
    if (reply.status != QBX_OK) return text;
    if (reply.kind == Kind::GetCrates) {
        text += " [";
        for (size_t i = 0; i < reply.crates.size(); ++i) {
            text += (i ? "," : "") + SerialShown(reply.crates[i]);
        }
        text += "]";
    } else if (reply.kind == Kind::GetCrateInfo) {
        text += " type " + std::to_string(reply.crate_type);
    }
    return text;
}

bool SameReply(const Reply& a, const Reply& b) {
    if (a.kind != b.kind || a.id != b.id || a.status != b.status) return false;
    if (a.status != QBX_OK) return true;
    if (a.kind == Kind::GetCrates) return a.crates == b.crates;
    if (a.kind == Kind::GetCrateInfo) return a.crate_type == b.crate_type;
    return true;
}

struct Made {
    std::vector<uint8_t> bytes;
    // Bytes the server needs to judge the frame: all of it, or the length prefix alone when that is
    // out of limits.
    size_t decided_after = 0;
    std::optional<Request> request;  // nullopt: a frame that cannot be decoded
    std::string label;
};

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

class FrameMaker {
  public:
    // `offered`: the serials of the crates offered now; `serials`: every serial they may have.
    FrameMaker(Rng& rng, const std::vector<std::string>& offered, const std::vector<std::string>& serials)
        : rng_(rng), offered_(offered), serials_(serials) {}

    // Mostly what a client at `stage` would send, now and then a request of the wrong kind for it or
    // a frame that cannot be decoded.
    Made Next(Stage stage, uint32_t id) {
        if (OneIn(rng_, 20)) return Broken(id);
        Request request;
        request.id = id;
        request.kind = PickKind(stage);
        if (request.kind == Kind::Open) {
            request.serial = PickSerial();
            request.version =
                OneIn(rng_, 12) ? Pick<uint16_t>({0, 2, 0x0100, 0xFFFF}) : qbx::proto::kProtocolVersion;
        } else if (TakesMode(request.kind)) {
            request.mode = OneIn(rng_, 5) ? Pick<uint8_t>({0, 6, 7, 0x80, 0xFF, static_cast<uint8_t>(rng_())})
                                          : static_cast<uint8_t>(1 + Below(rng_, 5));
        }
        auto bytes = qbx::proto::EncodeRequest(request);
        const size_t size = bytes.size();
        return {std::move(bytes), size, request, RequestText(request)};
    }

  private:
    template <typename T>
    T Pick(std::initializer_list<T> values) {
        return *(values.begin() + Below(rng_, values.size()));
    }

    Kind PickKind(Stage stage) {
        const uint64_t pick = Below(rng_, 100);
        switch (stage) {
            case Stage::New:
                if (pick < 85) return Kind::Open;
                break;
            case Stage::Server:
                if (pick < 50) return Kind::GetCrates;
                break;
            case Stage::Crate:
                if (pick < 20) return Kind::GetCrateInfo;
                if (pick < 40) return Kind::StartSecondMark;
                if (pick < 55) return Kind::StopSecondMark;
                if (pick < 75) return Kind::MakeStartMark;
                break;
        }
        return static_cast<Kind>(1 + Below(rng_, 6));
    }

    Serial PickSerial() {
        const uint64_t pick = Below(rng_, 100);
        const auto& some = pick < 60 && !offered_.empty() ? offered_ : serials_;
        const std::string known =
            some.empty() ? std::string(QBX_SERVER_SERIAL) : some[Below(rng_, some.size())];
        if (pick < 68) return qbx::proto::SerialOf(known);
        if (pick < 82) return qbx::proto::SerialOf(QBX_SERVER_SERIAL);
        if (pick < 87) return Serial{};
        if (pick < 91) {
            // What follows the first zero byte is no part of the serial.
            Serial serial = qbx::proto::SerialOf(known);
            if (known.size() + 1 < serial.size()) serial[known.size() + 1] = 'X';
            return serial;
        }
        if (pick < 94) return qbx::proto::SerialOf("NB2-\xC3\xA9");
        const std::string near = Pick<const char*>(
            {"NB2-9999", "nb2-0001", "NB2-000", "NB2-00011", "#SERVER", "#SERVER_CONTROLX", "NB12", " "});
        return qbx::proto::SerialOf(near);
    }

    // The frames the server cannot decode: a length out of limits (judged on the prefix alone), a kind
    // that is no request, a payload of the wrong size for its kind.
    Made Broken(uint32_t id) {
        Made made;
        const uint64_t pick = Below(rng_, 5);
        if (pick < 3) {
            uint32_t length = 0;
            if (pick == 1) length = static_cast<uint32_t>(1 + Below(rng_, qbx::proto::kBodyHeaderSize - 1));
            if (pick == 2) {
                length = Pick<uint32_t>(
                    {qbx::proto::kMaxBodySize + 1, 4096, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF,
                     static_cast<uint32_t>(qbx::proto::kMaxBodySize + 1 + Below(rng_, 100000))});
            }
            PutU32(made.bytes, length);
            made.decided_after = made.bytes.size();
            const uint64_t junk = pick == 1 ? length : Below(rng_, 9);
            for (uint64_t i = 0; i < junk; ++i) made.bytes.push_back(static_cast<uint8_t>(rng_()));
            made.label = "bad(length " + std::to_string(length) + ")";
            return made;
        }
        uint8_t kind = 0;
        size_t payload = 0;
        if (pick == 3) {
            kind = Pick<uint8_t>({0, 7, 8, 0x40, 0x7F, 0xFF,
                                  static_cast<uint8_t>(qbx::proto::kReplyBit | (1 + Below(rng_, 6)))});
            payload = Below(rng_, 21);
            made.label = "bad(kind " + Hex(kind) + ")";
        } else {
            const auto known = static_cast<Kind>(1 + Below(rng_, 6));
            kind = static_cast<uint8_t>(known);
            const size_t right = known == Kind::Open ? 2 + sizeof(Serial) : TakesMode(known) ? 1 : 0;
            do {
                payload = OneIn(rng_, 8)
                              ? Below(rng_, qbx::proto::kMaxBodySize - qbx::proto::kBodyHeaderSize + 1)
                              : Below(rng_, right + 4);
            } while (payload == right);
            made.label = "bad(" + std::string(KindName(known)) + " with " + std::to_string(payload) +
                         " payload bytes)";
        }
        PutU32(made.bytes, static_cast<uint32_t>(qbx::proto::kBodyHeaderSize + payload));
        made.bytes.push_back(kind);
        PutU32(made.bytes, id);
        for (size_t i = 0; i < payload; ++i) made.bytes.push_back(static_cast<uint8_t>(rng_()));
        made.decided_after = made.bytes.size();
        return made;
    }

    Rng& rng_;
    const std::vector<std::string>& offered_;
    const std::vector<std::string>& serials_;
};

// ------------------------------------------------------------------------------------------------
// Reading what the server sends.

struct Event {
    enum Type { Frame, Closed, Silent, Broken } type = Silent;
    Reply reply;
    std::string detail;
};

std::string EventText(const Event& event) {
    switch (event.type) {
        case Event::Frame:
            return "reply " + ReplyText(event.reply);
        case Event::Closed:
            return "end of connection";
        case Event::Silent:
            return "nothing (neither a reply nor the end) within the deadline";
        case Event::Broken:
            return event.detail;
    }
    return "?";
}

enum class ReadResult { Full, EndBefore, EndInside, Timeout };

ReadResult ReadFully(int fd, uint8_t* into, size_t size, Clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        if (!WaitReadable(fd, deadline)) return ReadResult::Timeout;
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A reset ends the connection as a close does: the server closed with input unread.
        if (n <= 0) return got == 0 ? ReadResult::EndBefore : ReadResult::EndInside;
        got += static_cast<size_t>(n);
    }
    return ReadResult::Full;
}

// The next thing the server does on a connection: a reply, the end, or nothing in time.
Event NextEvent(int fd, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    std::array<uint8_t, qbx::proto::kLengthPrefixSize> prefix{};
    switch (ReadFully(fd, prefix.data(), prefix.size(), deadline)) {
        case ReadResult::Full:
            break;
        case ReadResult::EndBefore:
            return {Event::Closed};
        case ReadResult::EndInside:
            return {Event::Broken, {}, "the end of the connection inside a reply's length prefix"};
        case ReadResult::Timeout:
            return {Event::Silent};
    }
    const auto length = qbx::proto::DecodeBodyLength(prefix);
    if (!std::holds_alternative<size_t>(length))
        return {Event::Broken, {}, "a reply with a bad length prefix"};
    std::vector<uint8_t> body(std::get<size_t>(length));
    if (ReadFully(fd, body.data(), body.size(), deadline) != ReadResult::Full) {
        return {Event::Broken, {}, "a reply cut short"};
    }
    auto reply = qbx::proto::DecodeReply(body);
    if (!std::holds_alternative<Reply>(reply)) return {Event::Broken, {}, "a reply that cannot be decoded"};
    return {Event::Frame, std::get<Reply>(reply), {}};
}

bool HasInputNow(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

// journal <time> <rest>: the rest, when the time stamp has the form 2026-12-22T01:30:00.123Z.
std::optional<std::string_view> JournalRest(std::string_view line) {
    if (!qbx::proto::IsJournalLine(line)) return std::nullopt;
    line.remove_prefix(qbx::proto::kJournalPrefix.size());
    const std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
    if (line.size() < shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return std::nullopt;
    }
    return line.substr(shape.size());
}

// ------------------------------------------------------------------------------------------------
// The driver.

enum class Mode {
    Mixed,  // frames the server ends the connection on share writes with whatever comes before
    // Such frames (broken ones, a request to a crate that drops its connections) come in writes of
    // their own, once every earlier reply has been read.
    ClosingFramesAlone,
};

// How to run one seed of the test at hand again.
std::string ReplayHint(uint64_t seed) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "replay with QBX_MODEL_SEED=" + std::to_string(seed) +
           " --gtest_filter=" + test->test_suite_name() + "." + test->name();
}

struct Disagreement {
    std::string message;
};

struct Stats {
    size_t seeds = 0;
    size_t connections = 0;
    size_t frames = 0;
    size_t broken = 0;
    size_t writes = 0;
    size_t replies = 0;
    size_t closes = 0;
    size_t hang_ups = 0;
    size_t half_closes = 0;    // of the hang-ups: the client shut its writing side and read on
    size_t left_waiting = 0;   // delayed replies left unread while other connections went on
    size_t late = 0;           // delayed replies held to their delay
    size_t late_refusals = 0;  // of them: a request of the wrong kind, or a second open
    size_t journal_lines = 0;
    size_t reloads = 0;
};

// A frame in a connection's byte stream.
struct Item {
    size_t begin = 0;
    size_t decided = 0;  // once the stream is sent up to here the server can judge the frame
    size_t end = 0;
    std::string label;
    Expect expect;
    bool broken = false;
    bool after_end = false;  // sent after a frame that ends the connection: never judged
    // Its reply cannot come before then: the server handles a frame once it is sent and every reply
    // before it is out, and then holds the reply for its delay.
    Clock::time_point not_before{};
};

// One client connection as the driver sees it.
struct Wire {
    int number = 0;
    Socket socket;
    ConnectionModel ahead;  // the stage after the last frame made up
    std::vector<Item> items;
    std::vector<uint8_t> stream;
    size_t sent = 0;     // bytes of the stream sent
    size_t judged = 0;   // items the server has been sent in full
    size_t checked = 0;  // items whose reply (or close) has been read
    size_t budget = 0;   // items to make up before hanging up
    uint32_t next_id = 1;
    std::optional<size_t> last;              // the item the model ends the connection on
    bool ended = false;                      // its end has been seen
    Clock::time_point replied_not_before{};  // the not_before of the last item judged
};

class SeedRun {
  public:
    SeedRun(uint64_t seed, Mode mode, Stats& stats)
        : seed_(seed),
          mode_(mode),
          stats_(stats),
          rng_(seed),
          layout_(PickLayout(rng_)),
          model_(layout_.crates),
          offered_(Serials(layout_.crates)),
          maker_(rng_, offered_, layout_.serials) {}

    void Go() {
        ++stats_.seeds;
        server_ = std::make_unique<ServerProcess>(ServerProcessOptions{
            .crates_json = layout_.with_file ? CratesJson(layout_.crates) : std::string(),
            // The model knows no idle deadline: no connection may reach it, however slow the machine.
            .extra_args = {"--idle-timeout-ms", "600000"}});
        const uint64_t connections = 4 + Below(rng_, 16);
        const uint64_t at_once = 1 + Below(rng_, 3);
        uint64_t made = 0;
        Wire* current = nullptr;
        while (made < connections || !live_.empty()) {
            if (made < connections && live_.size() < at_once && (live_.empty() || OneIn(rng_, 3))) {
                Connect();
                ++made;
            }
            Wire* wire = PickWire(current);
            // Another connection goes on only once this one's requests are carried out, so the crates
            // and the journal see them in the model's order.
            if (current != nullptr && current != wire) Settle(*current, true);
            current = wire;
            if (Step(*wire)) {
                Forget(*wire);
                current = nullptr;
            }
            MaybeReload();
        }
        Finish();
    }

  private:
    // Mostly the connection at hand; another one while its crate holds a reply back, so that other
    // clients are served meanwhile.
    Wire* PickWire(Wire* current) {
        std::vector<Wire*> others;
        for (const auto& wire : live_) {
            if (wire.get() != current) others.push_back(wire.get());
        }
        if (current == nullptr) return others[Below(rng_, others.size())];
        const bool waits = WaitsOnDelay(*current) && !OneIn(rng_, 4);
        if (others.empty() || (!waits && !OneIn(rng_, 4))) return current;
        return others[Below(rng_, others.size())];
    }

    static bool WaitsOnDelay(const Wire& wire) {
        if (wire.checked == wire.judged) return false;
        const Expect& last = wire.items[wire.judged - 1].expect;
        return last.reply && last.delay_ms > 0;
    }

    void Trace(const Wire* wire, const std::string& what) {
        trace_.push_back(std::to_string(trace_.size() + 1) + " " +
                         (wire ? "c" + std::to_string(wire->number) + " " : "") + what);
    }

    [[noreturn]] void Disagree(const Wire* wire, const std::string& what) {
        std::string message = "the server and the model disagree: seed " + std::to_string(seed_) +
                              (mode_ == Mode::Mixed ? "" : " (closing frames alone)") + ", " +
                              ReplayHint(seed_) + "\n";
        message += "at step " + std::to_string(trace_.size() + 1) +
                   (wire ? " on c" + std::to_string(wire->number) : "") + ": " + what + "\n";
        message +=
            "crates at the start: " + (layout_.with_file ? CratesJson(layout_.crates) : "(no crates file)") +
            "\n";
        message += "the crates as the model has them:\n" + model_.StateText();
        message += "the sequence so far (> sent, < received):\n";
        for (const auto& line : trace_) message += "  " + line + "\n";
        throw Disagreement{message};
    }

    void Connect() {
        auto wire = std::make_unique<Wire>();
        wire->number = ++connections_;
        wire->socket = qbx::test::Connect(server_->Port());
        if (!wire->socket) Disagree(nullptr, std::string("cannot connect: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(wire->socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        wire->budget = OneIn(rng_, 8) ? 20 + Below(rng_, 40) : 1 + Below(rng_, 24);
        Trace(wire.get(), "connects");
        ++stats_.connections;
        live_.push_back(std::move(wire));
    }

    void Forget(Wire& wire) {
        live_.erase(
            std::find_if(live_.begin(), live_.end(), [&wire](const auto& w) { return w.get() == &wire; }));
    }

    // One action on a connection; true when it is over.
    bool Step(Wire& wire) {
        if (wire.last && wire.judged > *wire.last) {
            // The frame that ends it is sent: nothing more goes out; its replies and its end are read.
            Settle(wire, false);
            return true;
        }
        MakeItems(wire);
        if (wire.sent == wire.stream.size() || (wire.items.size() > 1 && OneIn(rng_, 16))) {
            HangUp(wire);
            return true;
        }
        Write(wire);
        if (!OneIn(rng_, 3)) Settle(wire, true);
        return wire.ended;
    }

    void MakeItems(Wire& wire) {
        const size_t unsent =
            static_cast<size_t>(std::count_if(wire.items.begin(), wire.items.end(),
                                              [&wire](const Item& item) { return item.end > wire.sent; }));
        const size_t want = unsent + (OneIn(rng_, 20) ? 10 + Below(rng_, 30) : 1 + Below(rng_, 5));
        while (!wire.last && wire.items.size() < wire.budget && wire.items.size() < want) {
            Add(wire, false);
            if (wire.last && (mode_ == Mode::Mixed || wire.items.back().expect.reply) && OneIn(rng_, 3)) {
                // Whatever follows a frame that ends the connection goes unanswered.
                for (uint64_t extra = 1 + Below(rng_, 3); extra > 0; --extra) Add(wire, true);
            }
        }
    }

    void Add(Wire& wire, bool after_end) {
        const uint32_t id = OneIn(rng_, 10) ? static_cast<uint32_t>(rng_()) : wire.next_id++;
        Made made = maker_.Next(wire.ahead.stage, id);
        Item item;
        item.begin = wire.stream.size();
        wire.stream.insert(wire.stream.end(), made.bytes.begin(), made.bytes.end());
        item.end = wire.stream.size();
        item.decided = item.begin + made.decided_after;
        item.broken = !made.request;
        item.after_end = after_end;
        item.label = (after_end ? "(after the end) " : "") + made.label;
        if (!after_end) {
            item.expect = model_.Judge(wire.ahead, made.request);
            if (item.expect.closes) wire.last = wire.items.size();
        }
        wire.items.push_back(std::move(item));
    }

    // A frame the server ends the connection on without an answer.
    static bool EndsUnanswered(const Item& item) {
        return !item.after_end && item.expect.closes && !item.expect.reply;
    }

    size_t ChooseCut(const Wire& wire) {
        const auto& items = wire.items;
        size_t next = 0;
        while (items[next].end <= wire.sent) ++next;
        const size_t left = items.size() - next;
        const uint64_t pick = Below(rng_, 100);
        size_t cut = wire.stream.size();
        if (pick < 45) {
            cut = items[next + Below(rng_, std::min<size_t>(left, 4))].end;  // whole frames
        } else if (pick < 80) {
            const size_t span = items[std::min(next + 2, items.size() - 1)].end - wire.sent;
            cut = wire.sent + 1 + Below(rng_, span);  // anywhere in the next few frames
        } else if (pick < 88) {
            cut = wire.sent + 1;
        }
        if (wire.last && cut >= items[*wire.last].decided && OneIn(rng_, 2)) cut = wire.stream.size();
        if (mode_ == Mode::ClosingFramesAlone) {
            for (const Item& item : items) {
                if (!EndsUnanswered(item) || item.end <= wire.sent) continue;
                cut = std::min(cut, wire.sent < item.begin ? item.begin : item.end);
                break;
            }
        }
        return cut;
    }

    void Write(Wire& wire) {
        if (mode_ == Mode::ClosingFramesAlone) {
            const auto starts = std::find_if(wire.items.begin(), wire.items.end(),
                                             [&wire](const Item& item) { return item.begin == wire.sent; });
            if (starts != wire.items.end() && EndsUnanswered(*starts)) Settle(wire, false);
        }
        const size_t cut = ChooseCut(wire);
        std::string what = "> ";
        for (const Item& item : wire.items) {
            if (item.end <= wire.sent || item.begin >= cut) continue;
            what += item.label;
            if (item.begin < wire.sent || item.end > cut) {
                what += " [bytes " + std::to_string(std::max(item.begin, wire.sent) - item.begin + 1) + "-" +
                        std::to_string(std::min(item.end, cut) - item.begin) + " of " +
                        std::to_string(item.end - item.begin) + "]";
            }
            what += " | ";
        }
        what.resize(what.size() - 3);
        Trace(&wire, what);
        ++stats_.writes;
        const bool ends_in_this_write = wire.last && wire.items[*wire.last].decided <= cut;
        const auto sending = Clock::now();
        if (!SendAll(wire.socket.fd(), std::span(wire.stream).subspan(wire.sent, cut - wire.sent)) &&
            !ends_in_this_write) {
            Disagree(&wire, "the send failed: the server had closed the connection already");
        }
        wire.sent = cut;
        while (wire.judged < wire.items.size() && !wire.items[wire.judged].after_end &&
               wire.items[wire.judged].decided <= wire.sent) {
            Item& item = wire.items[wire.judged];
            item.not_before =
                std::max(sending, wire.replied_not_before) + std::chrono::milliseconds(item.expect.delay_ms);
            wire.replied_not_before = item.not_before;
            ++stats_.frames;
            if (item.broken) ++stats_.broken;
            model_.Apply(item.expect,
                         "c" + std::to_string(wire.number) + " step " + std::to_string(trace_.size()));
            ++wire.judged;
        }
    }

    // Reads every reply and end due on the connection, in order, then compares the output. With
    // `may_leave_delayed`, the reply of the last frame sent may stay unread when its crate holds it
    // back (the frame has been carried out once its journal line is there, and nothing else of this
    // connection waits behind it), so other connections are served meanwhile. With `input_ended` the
    // client has shut its writing side: the end of the connection follows the last reply.
    void Settle(Wire& wire, bool may_leave_delayed, bool input_ended = false) {
        while (wire.checked < wire.judged) {
            const Item& item = wire.items[wire.checked];
            const Expect& expect = item.expect;
            if (may_leave_delayed && wire.checked + 1 == wire.judged && expect.reply && expect.delay_ms > 0) {
                ++stats_.left_waiting;
                break;
            }
            if (expect.reply) {
                const Event got =
                    NextEvent(wire.socket.fd(), kDeadline + std::chrono::milliseconds(expect.delay_ms));
                if (got.type != Event::Frame || !SameReply(got.reply, *expect.reply)) {
                    Disagree(&wire, "to " + item.label + " expected reply " + ReplyText(*expect.reply) +
                                        ", got " + EventText(got));
                }
                if (expect.delay_ms > 0) {
                    const auto early = item.not_before - Clock::now();
                    if (early > Clock::duration::zero()) {
                        Disagree(&wire, "the reply to " + item.label + " came " +
                                            std::to_string(
                                                std::chrono::ceil<std::chrono::milliseconds>(early).count()) +
                                            " ms before its crate's delay of " +
                                            std::to_string(expect.delay_ms) + " ms was over");
                    }
                    ++stats_.late;
                    if (expect.reply->status == QBX_ERR_PROTOCOL) ++stats_.late_refusals;
                }
                Trace(&wire, "< " + ReplyText(got.reply));
                ++stats_.replies;
            }
            if (expect.closes) {
                const Event got = NextEvent(wire.socket.fd(), kDeadline);
                if (got.type != Event::Closed) {
                    Disagree(&wire, "after " + item.label + " expected the end of the connection, got " +
                                        EventText(got));
                }
                Trace(&wire, "< end");
                ++stats_.closes;
                wire.ended = true;
            }
            ++wire.checked;
        }
        if (input_ended && !wire.ended) {
            const Event got = NextEvent(wire.socket.fd(), kDeadline);
            if (got.type != Event::Closed) {
                Disagree(&wire, "after the last reply owed expected the end of the connection, got " +
                                    EventText(got));
            }
            Trace(&wire, "< end");
            ++stats_.closes;
            wire.ended = true;
        }
        if (!wire.ended && wire.checked == wire.judged && HasInputNow(wire.socket.fd())) {
            Disagree(&wire, "expected nothing more yet, got " + EventText(NextEvent(wire.socket.fd(), 1s)));
        }
        CheckOutput(false);
    }

    // A reset or a close ends the connection for the client, so whatever it is still owed is left
    // as it is: at most the delayed reply of its last request. A half-close only ends its requests:
    // it reads on, and every reply it is owed comes, then the end.
    void HangUp(Wire& wire) {
        const uint64_t how = Below(rng_, 3);
        const bool half_close = how == 2;
        if (!half_close) Settle(wire, true);
        // Now and then the start of a frame first, never enough of it for the server to judge it.
        const auto next = std::find_if(wire.items.begin(), wire.items.end(),
                                       [&wire](const Item& item) { return item.decided > wire.sent; });
        if (next != wire.items.end() && next->decided > wire.sent + 1 && OneIn(rng_, 2)) {
            const size_t cut = wire.sent + 1 + Below(rng_, next->decided - wire.sent - 1);
            Trace(&wire, "> " + next->label + " [bytes " + std::to_string(wire.sent - next->begin + 1) + "-" +
                             std::to_string(cut - next->begin) + " of " +
                             std::to_string(next->end - next->begin) + "]");
            (void)SendAll(wire.socket.fd(), std::span(wire.stream).subspan(wire.sent, cut - wire.sent));
            wire.sent = cut;
        }
        ++stats_.hang_ups;
        if (half_close) {
            Trace(&wire, "half-closes (shuts its writing side, reads on)");
            ++stats_.half_closes;
            ::shutdown(wire.socket.fd(), SHUT_WR);
            Settle(wire, false, true);
            return;
        }
        const bool reset = how == 0;
        Trace(&wire, reset ? "hangs up (reset)" : "hangs up");
        if (reset) {
            wire.socket.Reset();
        } else {
            wire.socket.Close();
        }
    }

    // Compares what the server has printed after its ready line with the model's lines.
    void CheckOutput(bool stopped) {
        const auto& expected = model_.Output();
        const auto journal_lines = static_cast<size_t>(std::count_if(
            expected.begin(), expected.end(), [](const OutputLine& line) { return line.journal; }));
        if (!stopped && server_->JournalCount() < journal_lines)
            server_->WaitForJournal(journal_lines, kDeadline);
        auto lines = server_->Output();
        if (lines.empty() || !qbx::proto::ReadyAddress(lines.front())) {
            Disagree(nullptr, "the server's first line is not its ready line");
        }
        lines.erase(lines.begin());
        for (size_t i = output_checked_; i < std::min(lines.size(), expected.size()); ++i) {
            const OutputLine& line = expected[i];
            const auto rest = JournalRest(lines[i]);
            const bool same = line.journal ? rest && *rest == line.text : lines[i] == line.text;
            if (!same) {
                Disagree(nullptr, "output line " + std::to_string(i + 1) + " (of " + line.where +
                                      ") expected \"" + (line.journal ? "journal <time> " : "") + line.text +
                                      "\", got \"" + lines[i] + "\"");
            }
        }
        if (lines.size() > expected.size()) {
            Disagree(nullptr, "an output line the model does not have: \"" + lines[expected.size()] + "\"");
        }
        if (lines.size() < expected.size()) {
            const OutputLine& line = expected[lines.size()];
            Disagree(nullptr, "output line " + std::to_string(lines.size() + 1) + " missing: \"" +
                                  (line.journal ? "journal <time> " : "") + line.text + "\" (of " +
                                  line.where + ")");
        }
        output_checked_ = lines.size();
    }

    // Only where the order is known: every connection has read every answer and has nothing made up
    // and unsent, so no request can reach the server on either side of the reload.
    void MaybeReload() {
        if (!layout_.with_file || !OneIn(rng_, 12)) return;
        for (const auto& wire : live_) {
            if (wire->sent != wire->stream.size()) return;
        }
        for (const auto& wire : live_) Settle(*wire, false);
        const auto crates = ReloadedCrates(rng_, layout_.serials);
        const std::string json = CratesJson(crates);
        Trace(nullptr, "reload " + json);
        try {
            server_->Reload(json);
        } catch (const std::exception& error) {
            Disagree(nullptr, std::string("the reload failed: ") + error.what());
        }
        model_.Reload(crates);
        offered_ = Serials(crates);
        model_.Reloaded("the reload at step " + std::to_string(trace_.size()));
        ++stats_.reloads;
        CheckOutput(false);
    }

    void Finish() {
        Trace(nullptr, "server stops");
        const int status = server_->Stop();
        if (status != 0) Disagree(nullptr, "the server ended with status " + std::to_string(status));
        // Read after the stop, so that a line printed late is there too.
        output_checked_ = 0;
        CheckOutput(true);
        stats_.journal_lines +=
            static_cast<size_t>(std::count_if(model_.Output().begin(), model_.Output().end(),
                                              [](const OutputLine& line) { return line.journal; }));
        if (const auto errors = server_->Errors(); !errors.empty()) {
            Disagree(nullptr, "an unexpected line on stderr: \"" + errors.front() + "\"");
        }
    }

    uint64_t seed_;
    Mode mode_;
    Stats& stats_;
    Rng rng_;
    Layout layout_;
    ServerModel model_;
    std::vector<std::string> offered_;
    FrameMaker maker_;
    std::unique_ptr<ServerProcess> server_;
    std::vector<std::unique_ptr<Wire>> live_;
    int connections_ = 0;
    size_t output_checked_ = 0;
    std::vector<std::string> trace_;
};

// The seeds of this run: QBX_MODEL_SEED alone, or the fixed ones and a random one.
std::vector<uint64_t> SeedsOfThisRun() {
    if (const char* replay = std::getenv("QBX_MODEL_SEED")) {
        uint64_t seed = 0;
        const std::string_view text(replay);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
        if (error != std::errc() || end != text.data() + text.size()) {
            ADD_FAILURE() << "QBX_MODEL_SEED=" << replay << " is no seed (a decimal number)";
            return {};
        }
        std::cout << "[ model    ] replaying seed " << seed << " alone (QBX_MODEL_SEED)" << std::endl;
        return {seed};
    }
    std::vector<uint64_t> seeds(std::begin(kFixedSeeds), std::end(kFixedSeeds));
    std::random_device entropy;
    const uint64_t random = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    seeds.push_back(random);
    ::testing::Test::RecordProperty("random_seed", std::to_string(random));
    std::cout << "[ model    ] random seed " << random << " (" << ReplayHint(random) << ")" << std::endl;
    return seeds;
}

void RunSeeds(Mode mode) {
    Stats stats;
    for (const uint64_t seed : SeedsOfThisRun()) {
        SeedRun run(seed, mode, stats);
        try {
            run.Go();
        } catch (const Disagreement& disagreement) {
            ADD_FAILURE() << disagreement.message;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "seed " << seed << " (" << ReplayHint(seed) << "): " << error.what();
        }
    }
    std::cout << "[ model    ] " << stats.seeds << " seeds, " << stats.connections << " connections, "
              << stats.writes << " writes, " << stats.frames << " frames judged (" << stats.broken
              << " broken), " << stats.replies << " replies, " << stats.closes << " closes by the server, "
              << stats.hang_ups << " hang-ups (" << stats.half_closes << " half-closes), " << stats.late
              << " delayed replies held to their delay (" << stats.late_refusals << " refusals), "
              << stats.left_waiting << " delayed replies left waiting, " << stats.journal_lines
              << " journal lines, " << stats.reloads << " reloads" << std::endl;
}

// Frames the server ends a connection on come anywhere: with the requests before them in one write.
TEST(ServerModel, RandomSequences) {
    RunSeeds(Mode::Mixed);
}

// The same, but a frame the server ends the connection on without an answer comes in a write of its
// own, after every earlier reply has been read: a server that loses the replies written before such a
// frame passes this one and fails only the one above.
TEST(ServerModel, RandomSequencesWithClosingFramesAlone) {
    RunSeeds(Mode::ClosingFramesAlone);
}

}  // namespace
}  // namespace qbx::test
