/*
 * Turns requests and replies into byte frames and back, keeping no state between calls. Encoding
 * runs through FrameWriter: kind, id, then the fields that the kind and status call for, with the
 * length filled in last. A receiver goes the other way: CompleteFrame or DecodeBodyLength judges
 * the prefix, then DecodeRequest or DecodeReply gets the body with the prefix taken off. Malformed
 * input comes back as a DecodeError value, and the decoders demand exact payload sizes, so a field
 * added to an encoder needs the same change in its decoder.
 */
#include "protocol.h"

#include <algorithm>

namespace qbx::proto {
namespace {

// Every multi-byte field is little-endian, written and read byte by byte so the host's byte order and
// alignment never matter.
uint16_t GetU16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t GetU32(std::span<const uint8_t> bytes, size_t at) {
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more never lands
    // in the sign bit of an int.
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// One frame written into a caller's buffer: the body behind room for its length prefix, then the
// prefix once the body's size is known.
class FrameWriter {
  public:
    explicit FrameWriter(std::span<uint8_t> out) : out_(out) {}
    // There is no bounds check here: the fixed-size spans of the Encode...Into functions hold the
    // largest frame, so those constants must grow with any new field.
    void Put(uint8_t byte) { out_[at_++] = byte; }
    void PutU16(uint16_t value) {
        Put(static_cast<uint8_t>(value & 0xFFu));
        Put(static_cast<uint8_t>(value >> 8));
    }
    void PutU32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) Put(static_cast<uint8_t>((value >> shift) & 0xFFu));
    }
    // Writes the prefix and returns the size of the whole frame.
    size_t Finish() {
        // The cursor starts behind the prefix, so a bare GetCrates request ends at 9: the prefix
        // says 5, and 9 is returned.
        const auto body = static_cast<uint32_t>(at_ - kLengthPrefixSize);
        for (size_t i = 0; i < kLengthPrefixSize; ++i)
            out_[i] = static_cast<uint8_t>((body >> (8 * i)) & 0xFFu);
        return at_;
    }

  private:
    std::span<uint8_t> out_;
    size_t at_ = kLengthPrefixSize;
};

bool IsKind(uint8_t value) {
    // This accepts the whole range between the two ends, so the kinds must stay contiguous, with
    // Open lowest and MakeStartMark highest.
    return value >= static_cast<uint8_t>(Kind::Open) && value <= static_cast<uint8_t>(Kind::MakeStartMark);
}

bool HasMode(Kind kind) {
    const auto command = MarkCommandOf(kind);
    return command && InfoOf(*command).takes_mode;
}

// Size checks shared by both directions, so a body handed over without its prefix gets the same
// answer as the prefix would have got.
std::optional<DecodeError> CheckBodySize(size_t size) {
    if (size < kBodyHeaderSize) return DecodeError::Undersized;
    if (size > kMaxBodySize) return DecodeError::Oversized;
    return std::nullopt;
}

}  // namespace

Serial SerialOf(std::string_view text) {
    Serial serial{};
    // A text of 16 or more characters fills the field and leaves no terminating zero.
    std::copy_n(text.begin(), std::min(text.size(), serial.size()), serial.begin());
    return serial;
}

std::string_view SerialView(const Serial& serial) {
    // Without a zero byte, find gives the end, and the view covers the whole field. The view
    // borrows from the serial and must not outlive it.
    const auto end = std::find(serial.begin(), serial.end(), uint8_t{0});
    return {reinterpret_cast<const char*>(serial.data()), static_cast<size_t>(end - serial.begin())};
}

std::string SerialText(const Serial& serial) {
    return std::string(SerialView(serial));
}

size_t EncodeRequestInto(const Request& request, std::span<uint8_t, kMaxRequestFrameSize> out) {
    FrameWriter frame(out);
    frame.Put(static_cast<uint8_t>(request.kind));
    frame.PutU32(request.id);
    if (request.kind == Kind::Open) {
        frame.PutU16(request.version);
        for (const uint8_t byte : request.serial) frame.Put(byte);
    } else if (HasMode(request.kind)) {
        frame.Put(request.mode);
    }
    return frame.Finish();
}

std::vector<uint8_t> EncodeRequest(const Request& request) {
    std::array<uint8_t, kMaxRequestFrameSize> frame;
    // The array is filled while the arguments are evaluated, before the vector's constructor reads
    // it; only the bytes written are copied.
    return std::vector<uint8_t>(
        frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(EncodeRequestInto(request, frame)));
}

size_t EncodeReplyInto(const Reply& reply, std::span<uint8_t, kMaxReplyFrameSize> out) {
    FrameWriter frame(out);
    frame.Put(static_cast<uint8_t>(static_cast<uint8_t>(reply.kind) | kReplyBit));
    frame.PutU32(reply.id);
    // A negative status travels as its two's complement bits, -1 as four 0xFF bytes, and
    // DecodeReply casts it back.
    frame.PutU32(static_cast<uint32_t>(reply.status));
    if (reply.status == 0) {
        if (reply.kind == Kind::GetCrates) {
            // A count over kMaxCrates could not be decoded; the list is cut rather than sent unreadable.
            const size_t count = std::min(reply.crates.size(), kMaxCrates);
            frame.Put(static_cast<uint8_t>(count));
            for (size_t i = 0; i < count; ++i) {
                for (const uint8_t byte : reply.crates[i]) frame.Put(byte);
            }
        } else if (reply.kind == Kind::GetCrateInfo) {
            frame.Put(reply.crate_type);
            frame.Put(0);  // reserved
        }
    }
    return frame.Finish();
}

std::vector<uint8_t> EncodeReply(const Reply& reply) {
    std::array<uint8_t, kMaxReplyFrameSize> frame;
    return std::vector<uint8_t>(frame.begin(),
                                frame.begin() + static_cast<std::ptrdiff_t>(EncodeReplyInto(reply, frame)));
}

Decoded<size_t> DecodeBodyLength(std::span<const uint8_t, kLengthPrefixSize> prefix) {
    const size_t length = GetU32(prefix, 0);
    if (auto error = CheckBodySize(length)) return *error;
    return length;
}

Decoded<Request> DecodeRequest(std::span<const uint8_t> body) {
    // At least five bytes are certain after this, which the reads of the kind and the id below
    // rely on.
    if (auto error = CheckBodySize(body.size())) return *error;
    const uint8_t kind_byte = body[0];
    if (!IsKind(kind_byte)) return DecodeError::UnknownKind;  // a reply bit lands here too

    Request request;
    request.kind = static_cast<Kind>(kind_byte);
    request.id = GetU32(body, 1);
    const auto payload = body.subspan(kBodyHeaderSize);

    if (request.kind == Kind::Open) {
        // Exactly 18 bytes: two of version and sixteen of serial. The version's value is not
        // judged here.
        if (payload.size() != 2 + request.serial.size()) return DecodeError::BadLength;
        request.version = GetU16(payload, 0);
        std::copy_n(payload.begin() + 2, request.serial.size(), request.serial.begin());
    } else if (HasMode(request.kind)) {
        if (payload.size() != 1) return DecodeError::BadLength;
        // The mode's range is the server's to judge: it answers with a status, not a broken connection.
        request.mode = payload[0];
    } else if (!payload.empty()) {
        return DecodeError::BadLength;
    }
    return request;
}

Decoded<Reply> DecodeReply(std::span<const uint8_t> body) {
    if (auto error = CheckBodySize(body.size())) return *error;
    const uint8_t kind_byte = body[0];
    // The reply bit must be set and the rest must be a known kind: 0x82 is a GetCrates reply,
    // while 0x02 and 0x80 are both refused.
    if ((kind_byte & kReplyBit) == 0 || !IsKind(static_cast<uint8_t>(kind_byte & ~kReplyBit))) {
        return DecodeError::UnknownKind;
    }

    Reply reply;
    reply.kind = static_cast<Kind>(kind_byte & ~kReplyBit);
    reply.id = GetU32(body, 1);
    const auto payload = body.subspan(kBodyHeaderSize);
    if (payload.size() < 4) return DecodeError::BadLength;
    reply.status = static_cast<int32_t>(GetU32(payload, 0));
    const auto data = payload.subspan(4);

    if (reply.status != 0) {
        if (!data.empty()) return DecodeError::BadLength;
        return reply;
    }
    switch (reply.kind) {
        case Kind::GetCrates: {
            if (data.empty()) return DecodeError::BadLength;
            const size_t count = data[0];
            // Checked before the size, so a count of 17 is a BadValue whatever follows, and the
            // resize below stays within kMaxCrates.
            if (count > kMaxCrates) return DecodeError::BadValue;
            const size_t serial_size = Serial{}.size();
            // Two crates need 1 + 2 * 16 = 33 bytes; a count of zero needs just its own byte and
            // gives an empty list.
            if (data.size() != 1 + count * serial_size) return DecodeError::BadLength;
            reply.crates.resize(count);
            for (size_t i = 0; i < count; ++i) {
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(1 + i * serial_size), serial_size,
                            reply.crates[i].begin());
            }
            break;
        }
        case Kind::GetCrateInfo:
            // The reserved byte must be present, but its value is ignored.
            if (data.size() != 2) return DecodeError::BadLength;
            reply.crate_type = data[0];
            break;
        default:
            if (!data.empty()) return DecodeError::BadLength;
            break;
    }
    return reply;
}

std::optional<Decoded<size_t>> CompleteFrame(std::span<const uint8_t> buffer) {
    if (buffer.size() < kLengthPrefixSize) return std::nullopt;
    auto length = DecodeBodyLength(buffer.first<kLengthPrefixSize>());
    if (std::holds_alternative<DecodeError>(length)) return length;
    // The subtraction cannot wrap, since the prefix is known to be there. Bytes past the frame are
    // allowed; the returned length leaves out the prefix, so a caller moves on by
    // kLengthPrefixSize more.
    if (buffer.size() - kLengthPrefixSize < std::get<size_t>(length)) return std::nullopt;
    return length;
}

}  // namespace qbx::proto
