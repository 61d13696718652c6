// What the fuzz targets share: a check that stops the run with a message, so libFuzzer keeps the input
// as a crash, equality of decoded messages (the codec's structs have no operator==), and the cutting
// of a byte stream into frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <variant>

#include "protocol.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace qbx::test {

// The fields a request carries for its kind; the others are not on the wire and so not compared.
inline bool SameRequest(const proto::Request& a, const proto::Request& b) {
    if (a.kind != b.kind || a.id != b.id) return false;
    switch (a.kind) {
        case proto::Kind::Open:
            return a.version == b.version && a.serial == b.serial;
        case proto::Kind::StartSecondMark:
        case proto::Kind::MakeStartMark:
            return a.mode == b.mode;
        default:
            return true;
    }
}

inline bool SameReply(const proto::Reply& a, const proto::Reply& b) {
    return a.kind == b.kind && a.id == b.id && a.status == b.status && a.crates == b.crates &&
           a.crate_type == b.crate_type;
}

// Cuts `stream` into frames as a reader cuts it (CompleteFrame, DecodeBodyLength must agree on every
// prefix) and hands each whole body to `check_body`. Stops where more bytes are needed, or at a prefix
// out of limits: a reader drops the connection there.
template <typename CheckBody>
void ForEachFrame(std::span<const uint8_t> stream, CheckBody check_body) {
    for (;;) {
        const auto complete = proto::CompleteFrame(stream);
        if (!complete) {
            // More bytes needed: either the prefix is short, or the body it announces is.
            if (stream.size() >= proto::kLengthPrefixSize) {
                const auto length = proto::DecodeBodyLength(stream.first<proto::kLengthPrefixSize>());
                FUZZ_CHECK(std::holds_alternative<size_t>(length));
                FUZZ_CHECK(stream.size() - proto::kLengthPrefixSize < std::get<size_t>(length));
            }
            return;
        }
        const auto length = proto::DecodeBodyLength(stream.first<proto::kLengthPrefixSize>());
        FUZZ_CHECK(length.index() == complete->index());
        if (std::holds_alternative<proto::DecodeError>(*complete)) {
            FUZZ_CHECK(std::get<proto::DecodeError>(*complete) == std::get<proto::DecodeError>(length));
            return;
        }
        const size_t body_size = std::get<size_t>(*complete);
        FUZZ_CHECK(body_size == std::get<size_t>(length));
        FUZZ_CHECK(body_size >= proto::kBodyHeaderSize && body_size <= proto::kMaxBodySize);
        FUZZ_CHECK(stream.size() - proto::kLengthPrefixSize >= body_size);
        check_body(stream.subspan(proto::kLengthPrefixSize, body_size));
        stream = stream.subspan(proto::kLengthPrefixSize + body_size);
    }
}

}  // namespace qbx::test
