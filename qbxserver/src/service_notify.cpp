#include "service_notify.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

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

// The variable as a warning can quote it on one line: an abstract name may hold any byte.
std::string Shown(std::string_view name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

ServiceNotifier::ServiceNotifier(const char* socket_name, LineOutput& output) : output_(output) {
    if (socket_name == nullptr || *socket_name == '\0') return;
    enabled_ = true;
    const std::string_view name(socket_name);
    shown_name_ = Shown(name);
    // An abstract name has no terminating zero: its size is the address's size. A path has one.
    const bool abstract = name.front() == '@';
    if ((name.front() != '/' && !abstract) || name.size() + (abstract ? 0 : 1) > sizeof address_.sun_path)
        return;  // no address: the first notification says so
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name.data(), name.size());
    if (abstract) address_.sun_path[0] = '\0';
    address_size_ =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
}

ServiceNotifier::~ServiceNotifier() {
    if (fd_ >= 0) ::close(fd_);
}

void ServiceNotifier::Ready(std::string_view status) {
    Send("READY=1\nSTATUS=" + OneLine(status));
}

void ServiceNotifier::Reloading() {
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto usec = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                      static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
    Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::Stopping() {
    Send("STOPPING=1");
}

void ServiceNotifier::Send(const std::string& state) {
    if (!enabled_) return;
    if (address_size_ == 0) return Drop("it names no Unix socket (a path, or an abstract name after '@')");
    // One socket for every notification, not connected: a manager that binds its socket anew at the
    // same name is reached again.
    if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Drop(std::strerror(errno));
    for (;;) {
        const ssize_t sent = ::sendto(fd_, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&address_), address_size_);
        if (sent >= 0) return;
        if (errno != EINTR) return Drop(std::strerror(errno));
    }
}

void ServiceNotifier::Drop(const std::string& why) {
    if (warned_) return;
    warned_ = true;
    output_.Warn("qbx-crate-server: warning: cannot notify the service manager at NOTIFY_SOCKET=" +
                 shown_name_ + ": " + why + "; notifications it does not take are dropped");
}

}  // namespace qbx::server
