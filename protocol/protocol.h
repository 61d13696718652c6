// The wire protocol between libqbxapi and qbx-crate-server, as pure functions: no sockets here, so
// every frame can be tested and fuzzed on its own.
//
// A frame is a 4-byte little-endian body length followed by the body. The body is:
//   kind (1 byte) | request id (4 bytes LE) | payload
// The body length is at least kBodyHeaderSize and at most kMaxBodySize; anything else is a protocol
// error and the connection is dropped. A reply carries the kind of its request with kReplyBit set and
// the request's id, so a late reply can never be taken for the answer to a later call.
//
// Payloads (integers little-endian):
//   Open request:        version (u16) | serial (16 bytes, zero-padded)
//   GetCrates request:   (none)
//   GetCrateInfo request:(none)
//   StartSecondMark:     mode (u8)
//   StopSecondMark:      (none)
//   MakeStartMark:       mode (u8)
//   every reply:         status (i32, a QBX_* result code) | data of its kind, only when status is 0:
//     GetCrates reply:   count (u8, 0..16) | count x 16-byte serials
//     GetCrateInfo reply:crate type (u8) | reserved (u8)
// A payload that is shorter or longer than its kind asks for is malformed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mark_vocabulary.h"
#include "qbxapidefine.h"

namespace qbx::proto {

inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr size_t kLengthPrefixSize = 4;
inline constexpr size_t kBodyHeaderSize = 5;  // kind + request id
inline constexpr size_t kMaxBodySize = 1024;
// The 16s of the frame are the library's own sizes: a serial is a handle's crate_serial, and a list
// never holds more serials than the caller's buffer has slots.
inline constexpr size_t kMaxCrates = QBX_CRATE_SLOTS;
inline constexpr uint8_t kReplyBit = 0x80;

using Serial = std::array<uint8_t, QBX_SERIAL_SIZE>;

// The zero-padded field of a serial given as text; text past the field's size is cut.
[[nodiscard]] Serial SerialOf(std::string_view text);
// The text of a serial field: up to its first zero byte; as a view into the field, or a copy.
[[nodiscard]] std::string_view SerialView(const Serial& serial);
[[nodiscard]] std::string SerialText(const Serial& serial);

enum class Kind : uint8_t {
    Open = 1,
    GetCrates = 2,
    GetCrateInfo = 3,
    StartSecondMark = InfoOf(MarkCommand::StartSecondMarks).wire_kind,
    StopSecondMark = InfoOf(MarkCommand::StopSecondMarks).wire_kind,
    MakeStartMark = InfoOf(MarkCommand::MakeStartMark).wire_kind,
};

[[nodiscard]] constexpr Kind KindOf(MarkCommand command) {
    return static_cast<Kind>(InfoOf(command).wire_kind);
}
// The mark command a request kind carries; nullopt for the kinds that are no mark command.
[[nodiscard]] constexpr std::optional<MarkCommand> MarkCommandOf(Kind kind) {
    for (const MarkCommandInfo& info : kMarkCommands) {
        if (static_cast<Kind>(info.wire_kind) == kind) return info.command;
    }
    return std::nullopt;
}

struct Request {
    Kind kind = Kind::Open;
    uint32_t id = 0;
    uint16_t version = kProtocolVersion;  // Open only
    Serial serial{};                      // Open only
    uint8_t mode = 0;                     // StartSecondMark, MakeStartMark only
};

struct Reply {
    Kind kind = Kind::Open;  // the request's kind (kReplyBit is added on the wire)
    uint32_t id = 0;
    int32_t status = 0;
    std::vector<Serial> crates;  // GetCrates with status 0
    uint8_t crate_type = 0;      // GetCrateInfo with status 0
};

enum class DecodeError {
    Oversized,    // the length prefix is over kMaxBodySize
    Undersized,   // the length prefix is under kBodyHeaderSize
    UnknownKind,  // a kind byte that is no request (or no reply)
    BadLength,    // the payload does not have the size its kind asks for
    BadValue,     // a field out of range (crate count over kMaxCrates)
};

template <typename T>
using Decoded = std::variant<T, DecodeError>;

// Whole frames (length prefix included), ready to send. Data that belongs to a status-0 reply only is
// left out when the status is nonzero; a crate list is cut to kMaxCrates serials.
std::vector<uint8_t> EncodeRequest(const Request& request);
std::vector<uint8_t> EncodeReply(const Reply& reply);

// The largest request frame: an Open.
inline constexpr size_t kMaxRequestFrameSize =
    kLengthPrefixSize + kBodyHeaderSize + 2 + std::tuple_size_v<Serial>;
// The frame of EncodeRequest written into `out` instead, for a library that sends many requests and
// allocates for none; returns the frame's size.
size_t EncodeRequestInto(const Request& request, std::span<uint8_t, kMaxRequestFrameSize> out);

// The largest reply frame: a status-0 crate list of kMaxCrates serials.
inline constexpr size_t kMaxReplyFrameSize =
    kLengthPrefixSize + kBodyHeaderSize + 4 + 1 + kMaxCrates * std::tuple_size_v<Serial>;
// The frame of EncodeReply written into `out` instead, for a server that answers many requests and
// allocates for none; returns the frame's size.
size_t EncodeReplyInto(const Reply& reply, std::span<uint8_t, kMaxReplyFrameSize> out);

// Reads a length prefix (exactly kLengthPrefixSize bytes) and checks it against the limits.
Decoded<size_t> DecodeBodyLength(std::span<const uint8_t, kLengthPrefixSize> prefix);

// Decodes one body (without its length prefix). Never reads outside `body`.
Decoded<Request> DecodeRequest(std::span<const uint8_t> body);
Decoded<Reply> DecodeReply(std::span<const uint8_t> body);

// Splits a stream buffer: if `buffer` starts with a whole frame, its body length; nullopt while more
// bytes are needed; an error when the prefix itself is out of limits.
std::optional<Decoded<size_t>> CompleteFrame(std::span<const uint8_t> buffer);

}  // namespace qbx::proto
