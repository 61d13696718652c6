#include "resolver.h"

#include <condition_variable>
#include <map>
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

// The lookups still running, by host. An open whose host is being looked up already waits for that
// lookup instead of starting another, so a name server that does not answer holds one thread per name,
// not one per open (a refresh of 16 crates opens 17 handles). Never destroyed: a thread left behind
// may finish while the process exits.
struct Running {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Pending>> by_host;
};

Running& RunningLookups() {
    static auto* running = new Running;
    return *running;
}

}  // namespace

Resolved ResolveWithin(const std::string& host, std::chrono::steady_clock::time_point deadline,
                       const LookUpFunction& look_up) {
    if (auto dotted = ParseDottedIPv4(host)) return {Lookup::Found, *dotted};

    std::shared_ptr<Pending> pending;
    {
        Running& running = RunningLookups();
        const std::lock_guard lock(running.mutex);
        auto& slot = running.by_host[host];
        if (!slot) {
            auto started = std::make_shared<Pending>();
            try {
                std::thread([started, host, look_up] {
                    std::optional<uint32_t> address = look_up(host);
                    {
                        Running& done = RunningLookups();
                        const std::lock_guard running_lock(done.mutex);
                        const auto it = done.by_host.find(host);
                        if (it != done.by_host.end() && it->second == started) done.by_host.erase(it);
                    }
                    const std::lock_guard pending_lock(started->mutex);
                    started->address = address;
                    started->done = true;
                    started->done_changed.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                running.by_host.erase(host);
                return {Lookup::NotFound, 0};  // no thread to be had: the name cannot be looked up now
            }
            slot = std::move(started);
        }
        pending = slot;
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
