// What the server tells systemd when it runs as a unit of Type=notify: that it is ready, that it
// reloads, that it stops. Each call sends one datagram to the socket named by NOTIFY_SOCKET and does
// nothing when that is not set (the server was not started by systemd), or when the datagram cannot be
// sent: the service manager's bookkeeping must never stop the serving.
#pragma once

#include <string_view>

namespace qbx::server {

// READY=1, with `status` as the line "systemctl status" shows. To be called only once clients are
// answered: units ordered after this one start on it.
void NotifyReady(std::string_view status);

// RELOADING=1, stamped with the monotonic clock, by which a systemd that sends the SIGHUP itself
// (Type=notify-reload, newer than Debian 12's) tells this reload from an earlier one; a NotifyReady
// follows when the reload is over, whatever its result.
void NotifyReloading();

// STOPPING=1: the server is on its way out.
void NotifyStopping();

}  // namespace qbx::server
