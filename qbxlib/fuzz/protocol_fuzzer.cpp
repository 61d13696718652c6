// libFuzzer target for the wire codec: any bytes, as a stream or as a body, either decode or are
// refused, never read out of bounds, and whatever decodes survives being encoded and decoded again.
#include <cstdlib>
#include <span>

#include "protocol.h"

namespace {

using namespace qbx::proto;

bool Same(const Request& a, const Request& b) {
    return a.kind == b.kind && a.id == b.id && a.version == b.version && a.serial == b.serial && a.mode == b.mode;
}

bool Same(const Reply& a, const Reply& b) {
    return a.kind == b.kind && a.id == b.id && a.status == b.status && a.crates == b.crates &&
           a.crate_type == b.crate_type;
}

template <typename T, typename Decode, typename Encode>
void CheckRoundTrip(std::span<const uint8_t> body, Decode decode, Encode encode) {
    auto decoded = decode(body);
    if (!std::holds_alternative<T>(decoded)) return;
    const auto frame = encode(std::get<T>(decoded));
    auto again = decode(std::span<const uint8_t>(frame).subspan(kLengthPrefixSize));
    if (!std::holds_alternative<T>(again) || !Same(std::get<T>(again), std::get<T>(decoded))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    CheckRoundTrip<Request>(bytes, [](auto b) { return DecodeRequest(b); }, [](const Request& r) { return EncodeRequest(r); });
    CheckRoundTrip<Reply>(bytes, [](auto b) { return DecodeReply(b); }, [](const Reply& r) { return EncodeReply(r); });

    // As a stream: a whole frame found at the front must decode from exactly its announced bytes.
    if (auto frame = CompleteFrame(bytes); frame && std::holds_alternative<size_t>(*frame)) {
        const auto body = bytes.subspan(kLengthPrefixSize, std::get<size_t>(*frame));
        (void)DecodeRequest(body);
        (void)DecodeReply(body);
    }
    return 0;
}
