// Name lookup that cannot outlast the connect deadline: the system's resolver may wait many seconds
// for a name server that does not answer, and QBX_Open must not.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qbx::lib {

enum class Lookup { Found, NotFound, TimedOut };

struct Resolved {
    Lookup result = Lookup::NotFound;
    uint32_t address = 0;  // IPv4, host byte order, when Found
};

// Looks a name up and may block for as long as it likes; the system's resolver by default.
using LookUpFunction = std::function<std::optional<uint32_t>(const std::string& host)>;

// The IPv4 address of `host` by `deadline`: a dotted address at once, a name through `look_up` on a
// thread of its own, shared with every caller asking for the same host while it runs. When the
// deadline comes first that thread is left to finish on its own and its answer is thrown away.
[[nodiscard]] Resolved ResolveWithin(const std::string& host, std::chrono::steady_clock::time_point deadline,
                                     const LookUpFunction& look_up);
[[nodiscard]] Resolved ResolveWithin(const std::string& host, std::chrono::steady_clock::time_point deadline);

}  // namespace qbx::lib
