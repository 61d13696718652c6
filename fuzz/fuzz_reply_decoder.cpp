// The library's reply path over arbitrary bytes: the stream is cut into frames as a reader would cut
// it (CompleteFrame, DecodeBodyLength), each body goes through DecodeReply, and every reply that
// decodes must survive encode -> decode unchanged and re-encode to the very bytes it came from.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz_check.h"
#include "protocol.h"

namespace {

namespace proto = qbx::proto;

// Byte offset, within a body, of the reserved byte of a successful crate info reply: the one byte a
// decoder may take with any value, so the one byte re-encoding need not give back.
constexpr size_t kInfoReservedAt = proto::kBodyHeaderSize + 4 + 1;

void CheckReply(std::span<const uint8_t> body) {
    const auto decoded = proto::DecodeReply(body);
    if (!std::holds_alternative<proto::Reply>(decoded)) return;
    const auto& reply = std::get<proto::Reply>(decoded);
    FUZZ_CHECK(reply.crates.size() <= proto::kMaxCrates);
    if (reply.status != 0) FUZZ_CHECK(reply.crates.empty() && reply.crate_type == 0);

    const auto frame = proto::EncodeReply(reply);
    FUZZ_CHECK(frame.size() >= proto::kLengthPrefixSize);
    const auto length = proto::DecodeBodyLength(std::span(frame).first<proto::kLengthPrefixSize>());
    FUZZ_CHECK(std::holds_alternative<size_t>(length));
    FUZZ_CHECK(std::get<size_t>(length) == frame.size() - proto::kLengthPrefixSize);

    const auto again_body = std::span(frame).subspan(proto::kLengthPrefixSize);
    const auto again = proto::DecodeReply(again_body);
    FUZZ_CHECK(std::holds_alternative<proto::Reply>(again));
    FUZZ_CHECK(qbx::test::SameReply(reply, std::get<proto::Reply>(again)));

    // Only one form of each reply is accepted: anything else would let two peers disagree on a frame.
    FUZZ_CHECK(again_body.size() == body.size());
    const bool info = reply.kind == proto::Kind::GetCrateInfo && reply.status == 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (info && i == kInfoReservedAt) continue;
        FUZZ_CHECK(again_body[i] == body[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qbx::test::ForEachFrame(std::span<const uint8_t>(data, size), CheckReply);
    return 0;
}
