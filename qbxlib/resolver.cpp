#include "resolver.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform.h"
#include "settings.h"

namespace qbx::lib {
namespace {

// Shared by the caller and the lookup thread, so that whichever of them finishes last frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<uint32_t> address;
};

}  // namespace

Resolved ResolveWithin(const std::string& host, std::chrono::steady_clock::time_point deadline,
                       const LookUpFunction& look_up) {
    if (auto dotted = ParseDottedIPv4(host)) return {Lookup::Found, *dotted};

    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, host, look_up] {
            std::optional<uint32_t> address = look_up(host);
            const std::lock_guard lock(pending->mutex);
            pending->address = address;
            pending->done = true;
            pending->done_changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {Lookup::NotFound, 0};  // no thread to be had: the name cannot be looked up now
    }

    std::unique_lock lock(pending->mutex);
    if (!pending->done_changed.wait_until(lock, deadline, [&] { return pending->done; })) {
        return {Lookup::TimedOut, 0};
    }
    if (!pending->address) return {Lookup::NotFound, 0};
    return {Lookup::Found, *pending->address};
}

Resolved ResolveWithin(const std::string& host, std::chrono::steady_clock::time_point deadline) {
    return ResolveWithin(host, deadline, platform::LookUpIPv4);
}

}  // namespace qbx::lib
