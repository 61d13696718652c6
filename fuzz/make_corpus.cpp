// Writes the seed corpus under fuzz/corpus/: a handful of valid frames of each kind per target, so a
// fuzzing run starts from the protocol's real shapes. Run it again after a protocol change:
//   build/sanitize/fuzz/fuzz_make_corpus fuzz/corpus
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "protocol.h"
#include "qbxapidefine.h"

namespace {

namespace proto = qbx::proto;
using Bytes = std::vector<uint8_t>;

// Fields not assigned here keep the defaults of Request. SerialOf turns the text into the
// protocol's own serial type, the same conversion the reply lists below go through.
proto::Request Open(uint32_t id, const char* serial) {
    proto::Request request;
    request.kind = proto::Kind::Open;
    request.id = id;
    request.serial = proto::SerialOf(serial);
    return request;
}

// The default mode of 0 serves the kinds called without one here: GetCrates, GetCrateInfo and
// StopSecondMark. The start and mark commands pass a QBX_MARK_MODE_* code.
proto::Request Command(proto::Kind kind, uint32_t id, uint8_t mode = 0) {
    proto::Request request;
    request.kind = kind;
    request.id = id;
    request.mode = mode;
    return request;
}

// A failed reply is made by passing an error status and leaving crates and type at their defaults.
Bytes Reply(proto::Kind kind, uint32_t id, int32_t status, std::vector<proto::Serial> crates = {},
            uint8_t type = 0) {
    // The braces fill Reply by position, so this order must follow the order of its fields: kind,
    // id, status, crates, type.
    return proto::EncodeReply(proto::Reply{kind, id, status, std::move(crates), type});
}

// Appends the frames back to back and adds no separator or count of its own, so whoever reads the
// result has to find the boundaries from the frames' bytes alone.
Bytes Join(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const auto& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// An input of the connection target: its control byte, then the client's frames.
Bytes Session(unsigned control, const std::vector<Bytes>& frames) {
    // The cast is needed because narrowing is an error inside braces, and it keeps the low eight
    // bits only. For crate-goes below, (1 << 2) | (2 << 6) is 4 + 128 = 0x84: crate set 0, reload
    // after one request, to set 2. For crate-changes, 8 + 192 = 0xC8: set 0, reload after two
    // requests, to set 3.
    Bytes out{static_cast<uint8_t>(control)};
    const Bytes stream = Join(frames);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Creates the target's directory when needed, and an existing one is no error. A file of the same
// name is replaced, while files under other names stay in the directory.
void Write(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir);
    // Binary mode keeps the line breaks inside the JSON texts as written on every platform. The
    // temporary stream is flushed and closed at the end of this statement.
    std::ofstream(dir / name, std::ios::binary) << text;
}

// Frames can hold zero bytes, so this overload writes an explicit length instead of streaming
// text.
void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is accepted; a wrong count exits with 2 before anything is written.
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_corpus CORPUS_DIR\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    using K = proto::Kind;
    // Both open frames carry id 1 because they usually begin a stream, and the commands that
    // follow use higher ids. They are encoded once and reused in the request and session inputs.
    const auto open_server = proto::EncodeRequest(Open(1, QBX_SERVER_SERIAL));
    const auto open_crate = proto::EncodeRequest(Open(1, "NB2-0001"));

    const auto requests = root / "fuzz_request_decoder";
    Write(requests, "open-server", open_server);
    // This serial is sixteen characters long, against eight for NB2-0001.
    Write(requests, "open-crate-full-serial", proto::EncodeRequest(Open(7, "0123456789ABCDEF")));
    Write(requests, "get-crates", proto::EncodeRequest(Command(K::GetCrates, 2)));
    Write(requests, "get-crate-info", proto::EncodeRequest(Command(K::GetCrateInfo, 3)));
    Write(requests, "start-second-mark",
          proto::EncodeRequest(Command(K::StartSecondMark, 4, QBX_MARK_MODE_DIGIN2_FALL)));
    Write(requests, "stop-second-mark", proto::EncodeRequest(Command(K::StopSecondMark, 5)));
    // The id is the largest a uint32_t holds, so all four of its bytes are set.
    Write(requests, "make-start-mark",
          proto::EncodeRequest(Command(K::MakeStartMark, 0xFFFFFFFFu, QBX_MARK_MODE_INTERNAL)));
    // Two frames in one input take the decoder past the end of the first frame and into a second.
    Write(requests, "two-frames", Join({open_crate, proto::EncodeRequest(Command(K::GetCrateInfo, 2))}));

    // The three serials differ in length, with 8, 6 and 16 characters, so one reply covers short
    // and long entries together.
    const std::vector<proto::Serial> three{proto::SerialOf("NB2-0001"), proto::SerialOf("KNB1-7"),
                                           proto::SerialOf("0123456789ABCDEF")};
    // Parentheses select the count-and-value constructor: kMaxCrates copies of one serial, a list
    // at the protocol's limit that also holds duplicates.
    const std::vector<proto::Serial> sixteen(proto::kMaxCrates, proto::SerialOf("B12-0003"));
    const auto replies = root / "fuzz_reply_decoder";
    Write(replies, "open-ok", Reply(K::Open, 1, QBX_OK));
    Write(replies, "open-not-found", Reply(K::Open, 1, QBX_ERR_CRATE_NOT_FOUND));
    Write(replies, "crates-three", Reply(K::GetCrates, 2, QBX_OK, three));
    Write(replies, "crates-sixteen", Reply(K::GetCrates, 2, QBX_OK, sixteen));
    // The status is QBX_OK with an empty list, so having no crates is a successful answer and not
    // a failure.
    Write(replies, "crates-none", Reply(K::GetCrates, 2, QBX_OK));
    Write(replies, "crate-info", Reply(K::GetCrateInfo, 3, QBX_OK, {}, QBX_CRATE_TYPE_KNB_1));
    Write(replies, "crate-info-failed", Reply(K::GetCrateInfo, 3, QBX_ERR_CRATE_NOT_ANSWERING));
    Write(replies, "start-second-mark", Reply(K::StartSecondMark, 4, QBX_OK));
    Write(replies, "stop-rejected", Reply(K::StopSecondMark, 5, QBX_ERR_COMMAND_REJECTED));
    Write(replies, "make-start-mark", Reply(K::MakeStartMark, 6, QBX_OK));
    Write(replies, "two-frames", Join({Reply(K::Open, 1, QBX_OK), Reply(K::GetCrates, 2, QBX_OK, three)}));

    // The connection target's first byte: crate set (bits 0-1), reload after that many requests
    // (bits 2-5, 0 never), the set reloaded (bits 6-7).
    const auto sessions = root / "fuzz_server_connection";
    // These four frames are shared by the sessions below. Their ids run from 2 to 5, so the
    // commands session sends 1, 2, 3, 4, 5 in order, while sessions that leave some out have gaps.
    const auto info = proto::EncodeRequest(Command(K::GetCrateInfo, 2));
    const auto start = proto::EncodeRequest(Command(K::StartSecondMark, 3, QBX_MARK_MODE_DIGIN1_RISE));
    const auto stop = proto::EncodeRequest(Command(K::StopSecondMark, 4));
    const auto mark = proto::EncodeRequest(Command(K::MakeStartMark, 5, QBX_MARK_MODE_INTERNAL));
    // A control byte of 0x00 means crate set 0 and no reload. The sessions up to failing-info all
    // use it and differ in the serial they open and the commands they send after it.
    Write(sessions, "list", Session(0x00, {open_server, proto::EncodeRequest(Command(K::GetCrates, 2))}));
    Write(sessions, "commands", Session(0x00, {open_crate, info, start, stop, mark}));
    Write(sessions, "rejecting-crate", Session(0x00, {proto::EncodeRequest(Open(1, "KNB1-7")), start, mark}));
    Write(sessions, "dropping-crate", Session(0x00, {proto::EncodeRequest(Open(1, "DROP")), start}));
    Write(sessions, "failing-open", Session(0x00, {proto::EncodeRequest(Open(1, "NOOPEN")), info}));
    Write(sessions, "failing-info", Session(0x00, {proto::EncodeRequest(Open(1, "NOINFO")), info, mark}));
    // Here bits 0-1 choose another crate set, 1 in this session and 2 in the next. The reload bits
    // stay 0, so the set lasts for the whole session.
    Write(sessions, "only-crate", Session(0x01, {proto::EncodeRequest(Open(1, "")), start, stop}));
    Write(sessions, "no-crates", Session(0x02, {proto::EncodeRequest(Open(1, "")), start}));
    // The command arrives while no crate is open yet, and its id 3 comes before the open's id 1,
    // so the ids do not rise either.
    Write(sessions, "command-before-open", Session(0x00, {start, open_crate}));
    // Reload to the empty set after the open: the crate goes away under the connection.
    Write(sessions, "crate-goes", Session((1u << 2) | (2u << 6), {open_crate, start, stop}));
    // Reload to the set of sixteen, where the same serial rejects commands.
    Write(sessions, "crate-changes", Session((2u << 2) | (3u << 6), {open_crate, start, mark}));

    const auto files = root / "fuzz_crates_file";
    Write(
        files, "two-crates.json",
        std::string(R"({"crates": [{"serial": "NB2-0001", "type": 31}, {"serial": "KNB1-7", "type": 41}]})"));
    // The three crates together use all five fault keys seen in these files. One of them is given
    // as false, so a key that is present but switched off is covered too.
    Write(files, "every-fault.json", std::string(R"({"crates": [
  {"serial": "A", "type": 10, "faults": {"open_fails": true}},
  {"serial": "B", "type": 21, "faults": {"info_fails": true, "commands_rejected": false}},
  {"serial": "C", "type": 30, "faults": {"reply_delay_ms": 250, "drop_connection": true}}
]})"));
    Write(files, "no-crates.json", std::string(R"({"crates": []})"));
    // Numbers in the other forms JSON allows, each one out of range for its field.
    Write(files, "numbers.json", std::string(R"({"crates": [{"serial": "A", "type": 3.1e1},
  {"serial": "B", "type": 18446744073709551616, "faults": {"reply_delay_ms": -0}}]})"));
    // The text is assembled in a loop because each crate needs a serial of its own.
    std::string sixteen_text = R"({"crates": [)";
    for (int i = 0; i < 16; ++i) {
        // JSON allows no comma before the first element, so the separator starts with the second
        // crate. Counting from 10 keeps the suffix at two digits: 14 fixed characters plus 10 to
        // 25 give sixteen different serials of sixteen characters each.
        sixteen_text += std::string(i ? ", " : "") + R"({"serial": "0123456789ABCD)" +
                        std::to_string(10 + i) + R"(", "type": 40})";
    }
    Write(files, "sixteen.json", sixteen_text + "]}");
    return 0;
}
