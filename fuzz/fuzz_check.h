// What the fuzz targets share: a check that stops the run with a message, so libFuzzer keeps the input
// as a crash, and equality of decoded messages (the codec's structs have no operator==).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "protocol.h"

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace qbx::fuzz {

// The fields a request carries for its kind; the others are not on the wire and so not compared.
inline bool SameRequest(const proto::Request& a, const proto::Request& b) {
    if (a.kind != b.kind || a.id != b.id) return false;
    switch (a.kind) {
        case proto::Kind::Open: return a.version == b.version && a.serial == b.serial;
        case proto::Kind::StartSecondMark:
        case proto::Kind::MakeStartMark: return a.mode == b.mode;
        default: return true;
    }
}

inline bool SameReply(const proto::Reply& a, const proto::Reply& b) {
    return a.kind == b.kind && a.id == b.id && a.status == b.status && a.crates == b.crates &&
           a.crate_type == b.crate_type;
}

}  // namespace qbx::fuzz
