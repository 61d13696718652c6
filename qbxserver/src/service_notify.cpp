#include "service_notify.h"

#include <time.h>

#include <string>

#include <systemd/sd-daemon.h>

namespace qbx::server {
namespace {

// A status that spans lines would end the assignment early; the rest would be read as assignments
// of their own.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    return line;
}

void Notify(const std::string& state) {
    // The variable stays set: a reload and the stop are told later on the same socket.
    (void)sd_notify(0, state.c_str());
}

}  // namespace

void NotifyReady(std::string_view status) {
    Notify("READY=1\nSTATUS=" + OneLine(status));
}

void NotifyReloading() {
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    Notify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void NotifyStopping() {
    Notify("STOPPING=1");
}

}  // namespace qbx::server
