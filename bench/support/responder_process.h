// The minimal responder as a child process (probes/responder_main.cpp): the floor that the real
// server, itself a child process, is measured against.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qbx::bench {

class ResponderProcess {
  public:
    // Starts it listing `crates` numbered serials and waits (at most 10 s) for its port; throws
    // std::runtime_error when it does not come.
    explicit ResponderProcess(int crates);
    ~ResponderProcess();  // SIGTERM by pid, SIGKILL after 5 s

    ResponderProcess(const ResponderProcess&) = delete;
    ResponderProcess& operator=(const ResponderProcess&) = delete;

    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

  private:
    void Stop();

    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qbx::bench
