// What the server tells systemd when it runs as a unit of Type=notify: that it is ready, that it
// reloads, that it stops. Each is one datagram to the Unix socket named by NOTIFY_SOCKET (a path, or an
// abstract name written with a leading '@'), the service manager's notify protocol; nothing is sent
// when the variable is not set (the server was not started by systemd).
//
// A datagram goes out without waiting, or not at all: a manager whose socket takes nothing (its queue
// full, or nothing bound there any more) must never stop the serving. The first one that cannot go out
// gives one warning; the rest are dropped without one, so a socket that stays full cannot flood the
// log with a line per reload.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "line_output.h"

namespace qbx::server {

class ServiceNotifier {
  public:
    // `socket_name`: the value of NOTIFY_SOCKET, or null when it is not set. The warning goes to
    // `output`.
    ServiceNotifier(const char* socket_name, LineOutput& output);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // READY=1, with `status` as the line "systemctl status" shows. To be called only once clients are
    // answered: units ordered after this one start on it.
    void Ready(std::string_view status);
    // RELOADING=1, stamped with the monotonic clock, by which a systemd that sends the SIGHUP itself
    // (Type=notify-reload, newer than Debian 12's) tells this reload from an earlier one; a Ready
    // follows when the reload is over, whatever its result.
    void Reloading();
    // STOPPING=1: the server is on its way out.
    void Stopping();

  private:
    void Send(const std::string& state);
    void Drop(const std::string& why);

    LineOutput& output_;
    bool enabled_ = false;
    std::string shown_name_;  // for the warning, with anything unprintable escaped
    sockaddr_un address_{};
    socklen_t address_size_ = 0;
    int fd_ = -1;
    bool warned_ = false;
};

}  // namespace qbx::server
