// The server's request path over arbitrary bytes: the stream is cut into frames as the server cuts
// it, each body goes through DecodeRequest, and every request that decodes must survive
// encode -> decode unchanged and re-encode to exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz_check.h"
#include "protocol.h"

namespace {

namespace proto = qbx::proto;

void CheckRequest(std::span<const uint8_t> body) {
    const auto decoded = proto::DecodeRequest(body);
    if (!std::holds_alternative<proto::Request>(decoded)) return;
    const auto& request = std::get<proto::Request>(decoded);
    FUZZ_CHECK((static_cast<uint8_t>(request.kind) & proto::kReplyBit) == 0);

    const auto frame = proto::EncodeRequest(request);
    FUZZ_CHECK(frame.size() >= proto::kLengthPrefixSize);
    const auto length = proto::DecodeBodyLength(std::span(frame).first<proto::kLengthPrefixSize>());
    FUZZ_CHECK(std::holds_alternative<size_t>(length));
    FUZZ_CHECK(std::get<size_t>(length) == frame.size() - proto::kLengthPrefixSize);

    const auto again_body = std::span(frame).subspan(proto::kLengthPrefixSize);
    const auto again = proto::DecodeRequest(again_body);
    FUZZ_CHECK(std::holds_alternative<proto::Request>(again));
    FUZZ_CHECK(qbx::test::SameRequest(request, std::get<proto::Request>(again)));
    // A request has no byte a decoder may ignore, so its encoding is the body itself.
    FUZZ_CHECK(again_body.size() == body.size());
    for (size_t i = 0; i < body.size(); ++i) FUZZ_CHECK(again_body[i] == body[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qbx::test::ForEachFrame(std::span<const uint8_t>(data, size), CheckRequest);
    return 0;
}
