// The least a crate server can do: one epoll thread on a loopback port that answers every frame at
// once and correctly (every open succeeds, the list names `crates` serials, every crate is of type
// 31, every command succeeds). The floor that the real server and library are measured against.
// Silent, it accepts and reads but never answers: the peer a client must not hang on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qbx::bench {

class Responder {
  public:
    enum class Mode { Answering, Silent };

    Responder(Mode mode, std::vector<std::string> crates);
    ~Responder();  // stops the thread and closes every connection

    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Whole request frames received so far: with a silent responder, the calls a client made.
    uint64_t Requests() const { return requests_.load(); }

  private:
    void Loop();

    Mode mode_;
    std::vector<std::string> crates_;
    int listener_ = -1;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd that stops the loop
    uint16_t port_ = 0;
    std::atomic<uint64_t> requests_{0};
    std::thread thread_;
};

}  // namespace qbx::bench
