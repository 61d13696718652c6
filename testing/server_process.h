// The built qbx-crate-server as a child process, for tests and benchmarks: a fresh crates file, port 0
// (or a given one), its output read through pipes by a thread of its own, every wait bounded, and a
// clean stop by pid. The only way the tests and the benchmarks start the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qbx::test {

// The path of the qbx-crate-server this launcher was built with.
const char* CrateServerPath();

enum class Stream { Out, Err };

struct ServerProcessOptions {
    uint16_t port = 0;                    // 0: any free port, learnt from the ready line
    std::string crates_json;              // the crates file; empty: started without --crates
    std::vector<std::string> extra_args;  // after --listen and --crates
    std::vector<std::string> extra_env;   // "NAME=value", over this process's environment
    // Called on the reader thread with every line the server prints, while the launcher's lock is
    // held: it must not call back into the ServerProcess. When set, stdout lines go only here (a
    // benchmark's journal can run to many thousands); stderr lines are kept either way.
    std::function<void(Stream, std::string_view)> on_line;
};

struct ServerExit {
    int status = -1;  // exit code, or 128 + signal number when it was killed
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Runs qbx-crate-server with `args` until it ends by itself (it is killed after `deadline`, and then
// status says so) and returns what it printed. For the paths where the server must refuse to start.
ServerExit RunCrateServer(const std::vector<std::string>& args,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10));

class ServerProcess {
  public:
    // Writes the crates file, starts qbx-crate-server --listen 127.0.0.1:PORT [--crates FILE] plus the
    // extra arguments, and waits (at most 10 s) for its ready line. Throws std::runtime_error, with the
    // server's stderr, when it does not get there.
    explicit ServerProcess(ServerProcessOptions options);
    ~ServerProcess();  // Stop(), then the crates file is removed

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const;  // "127.0.0.1:PORT", the form QBXAPI_SERVER takes
    pid_t Pid() const { return pid_; }
    const std::string& CratesPath() const { return crates_path_; }

    // Journal lines read so far, without waiting (none are kept when on_line is set).
    std::vector<std::string> Journal();
    // Journal lines read so far, counted whether or not they are kept.
    size_t JournalCount();
    // Waits until at least n journal lines have come; false when the deadline passes first.
    bool WaitForJournal(size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // Every stdout / stderr line kept so far, without waiting.
    std::vector<std::string> Output();
    std::vector<std::string> Errors();
    // Waits until some stderr line contains `text`; false when the deadline passes first.
    bool WaitForError(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // Rewrites the crates file, sends SIGHUP and waits for the server's answer. Throws
    // std::runtime_error with the server's message when it refuses the file (it keeps its old crates
    // then), or when no answer comes within 5 s.
    void Reload(const std::string& crates_json);

    // SIGTERM by pid, then waits (5 s at most, SIGKILL after that) and returns the exit status as
    // RunCrateServer reports it. Everything the server printed on its way out has been read by then.
    // Later calls return the same status.
    int Stop();

  private:
    struct Pipe {
        int fd = -1;
        std::string partial;
        std::vector<std::string> lines;
    };
    struct Bare {};

    explicit ServerProcess(Bare) {}  // for RunCrateServer: a child without a crates file of its own
    void Start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {});
    // The reader thread empties both pipes as the child writes, so the child never blocks on a full
    // pipe however long a test goes without looking at its output.
    void ReadLoop();
    void TakeLine(Stream stream, std::string line);  // with mutex_ held
    void StopReader();
    template <typename Condition>
    bool WaitUntil(Condition condition, std::chrono::milliseconds deadline);
    // Reaps the child, SIGKILL first when it has not ended by `deadline` (now: at once); no-op once
    // it has been reaped.
    void ReapBy(std::chrono::steady_clock::time_point deadline);
    void WriteCratesFile(const std::string& crates_json) const;
    friend ServerExit RunCrateServer(const std::vector<std::string>&, std::chrono::milliseconds);

    std::function<void(Stream, std::string_view)> on_line_;
    std::string crates_path_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool stopped_ = false;
    int exit_status_ = -1;

    std::mutex mutex_;  // guards everything the reader thread writes below
    std::condition_variable changed_;
    Pipe out_;
    Pipe err_;
    std::string ready_address_;  // from the ready line
    size_t journal_count_ = 0;
    size_t reloads_answered_ = 0;  // "reloaded ..." lines
    bool ended_ = false;           // both pipes are at their end: the child has gone
    int wake_[2] = {-1, -1};       // wakes the reader thread to stop it
    std::thread reader_;
};

}  // namespace qbx::test
