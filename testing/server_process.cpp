/*
 * Runs the server as a child process and turns its two output pipes into lines and counters that
 * tests can wait on. The constructor writes the crates file, spawns the child, starts the reader
 * thread and returns once the ready line has given the port. From then on ReadLoop updates the
 * shared state under mutex_ and signals changed_, and the waiting methods check that state through
 * WaitUntil. Stop or ReapBy reaps the child once and sets stopped_, and StopReader joins the
 * thread before the pipes are closed. pid_, stopped_ and exit_status_ are outside the lock, so
 * reloading and stopping belong on one thread.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "child_process.h"
#include "server_contract.h"

namespace qbx::test {
namespace {

using std::chrono::milliseconds;

// Searching backwards from position 0 can match at index 0 alone, so the rest of a long line is
// not scanned.
bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.rfind(prefix, 0) == 0;
}

// Reads errno, so it has to be called right after the failed call, before anything else can change
// the value.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Setting the descriptor to -1 makes a second call do nothing, and poll skips a negative
// descriptor, so ReadLoop can keep a finished pipe in its array.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

const char* CrateServerPath() {
    return QBX_CRATE_SERVER_PATH;
}

ServerProcess::ServerProcess(ServerProcessOptions options) : on_line_(std::move(options.on_line)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbx-crates-XXXXXX.json").string();
    // The 5 is the length of ".json", the suffix that stays in place after the XXXXXX that
    // mkstemps fills in. Just the unique name is needed, as WriteCratesFile opens the file by
    // path.
    const int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) throw SystemError("cannot create a temporary crates file");
    ::close(fd);
    crates_path_ = pattern;

    try {
        WriteCratesFile(options.crates_json);
        std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(options.port)};
        if (!options.crates_json.empty()) args.insert(args.end(), {"--crates", crates_path_});
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        Start(args, options.extra_env);

        std::string ready;
        const bool started = WaitUntil(
            [&] {
                // Copied while WaitUntil holds the lock, so that the port can be parsed later
                // without it.
                ready = ready_address_;
                return !ready.empty();
            },
            std::chrono::seconds(10));
        if (!started) {
            // Stop comes before Errors because it gives the reader time to take in the last stderr
            // lines, which become the exception's message.
            Stop();
            throw std::runtime_error("qbx-crate-server did not start: " + Joined(Errors()));
        }
        port_ = static_cast<uint16_t>(std::stoul(ready.substr(ready.rfind(':') + 1)));
    } catch (...) {
        // The destructor does not run when the constructor throws, so the cleanup is repeated
        // here. The thread has to be joined above all: destroying a joinable std::thread ends the
        // whole process.
        ReapBy(Clock::now());
        StopReader();
        std::error_code ignored;
        std::filesystem::remove(crates_path_, ignored);
        throw;
    }
}

ServerProcess::~ServerProcess() {
    try {
        Stop();
    } catch (...) {
        // A destructor must not throw; Stop() has killed the child before anything can fail.
    }
    ReapBy(Clock::now());
    StopReader();
    if (!crates_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(crates_path_, ignored);
    }
}

void ServerProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw SystemError("pipe");
    std::vector<std::string> argv{CrateServerPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnedChild child;
    try {
        child = Spawn({.argv = argv, .extra_env = extra_env});
    } catch (...) {
        // There is no child to signal or reap, and this flag makes Stop and ReapBy return at once.
        stopped_ = true;
        CloseFd(wake_[0]);
        CloseFd(wake_[1]);
        throw;
    }
    pid_ = child.pid;
    out_.fd = child.out;
    err_.fd = child.err;
    // Started last, because the thread uses the pipe descriptors set just above.
    reader_ = std::thread([this] { ReadLoop(); });
}

// The counters are updated before the line is handed on, so waiting for the journal or a reload
// also works when on_line_ is set and stdout lines are not kept. The line is moved in the last
// step, since on_line_ is given a view of it.
void ServerProcess::TakeLine(Stream stream, std::string line) {
    if (stream == Stream::Out) {
        if (ready_address_.empty()) {
            if (const auto address = qbx::proto::ReadyAddress(line)) ready_address_ = *address;
        }
        if (qbx::proto::IsJournalLine(line)) ++journal_count_;
        if (StartsWith(line, qbx::proto::kReloadedPrefix)) ++reloads_answered_;
    }
    if (on_line_) on_line_(stream, line);
    if (stream == Stream::Err || !on_line_)
        (stream == Stream::Out ? out_ : err_).lines.push_back(std::move(line));
}

void ServerProcess::ReadLoop() {
    for (;;) {
        // Built anew each round because a pipe that has ended is now -1. The wait is outside the
        // lock, so other threads can read the state while the child is silent.
        pollfd fds[3] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A wake-up ends the loop even if output is still waiting in the pipes, so whoever needs
        // the last lines waits for ended_ first.
        if (fds[2].revents != 0) break;
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < 2; ++i) {
            Pipe* pipe = i == 0 ? &out_ : &err_;
            const Stream stream = i == 0 ? Stream::Out : Stream::Err;
            // Only a pipe poll marks is read: the other one might block.
            if (pipe->fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(pipe->fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) {
                pipe->partial.append(buffer, static_cast<size_t>(n));
                size_t start = 0;
                // A read may end in the middle of a line: from "ab\ncd" this takes "ab" and leaves
                // "cd" in partial, to be completed by the next read.
                for (size_t newline; (newline = pipe->partial.find('\n', start)) != std::string::npos;
                     start = newline + 1) {
                    TakeLine(stream, pipe->partial.substr(start, newline - start));
                }
                pipe->partial.erase(0, start);
                continue;
            }
            // The child closed its end (poll reports that as readable): keep a last unterminated line.
            if (!pipe->partial.empty()) TakeLine(stream, std::move(pipe->partial));
            pipe->partial.clear();
            CloseFd(pipe->fd);
        }
        ended_ = out_.fd < 0 && err_.fd < 0;
        changed_.notify_all();
        if (ended_) break;
    }
    // Reached after a wake-up or a failed poll too. Setting ended_ here keeps waiters from sitting
    // out their full deadline.
    std::lock_guard lock(mutex_);
    ended_ = true;  // nothing more will be read, whatever the reason
    changed_.notify_all();
}

void ServerProcess::StopReader() {
    if (reader_.joinable()) {
        const char wake = 1;
        if (::write(wake_[1], &wake, 1) < 0) {
            // The reader ends by itself when the child is gone; join waits for that.
        }
        reader_.join();
    }
    // Closed after the join, since the reader could otherwise poll a number that has been reused
    // for another file.
    for (int* fd : {&out_.fd, &err_.fd, &wake_[0], &wake_[1]}) CloseFd(*fd);
}

template <typename Condition>
bool ServerProcess::WaitUntil(Condition condition, milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // The end of the output also stops the wait, as no further line can fulfil the condition. The
    // condition is then checked once more, so the result is true if the last lines met it.
    changed_.wait_until(lock, Clock::now() + deadline, [&] { return condition() || ended_; });
    return condition();
}

std::string ServerProcess::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ServerProcess::Journal() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> journal;
    std::copy_if(out_.lines.begin(), out_.lines.end(), std::back_inserter(journal),
                 [](const std::string& line) { return qbx::proto::IsJournalLine(line); });
    return journal;
}

size_t ServerProcess::JournalCount() {
    std::lock_guard lock(mutex_);
    return journal_count_;
}

bool ServerProcess::WaitForJournal(size_t n, milliseconds deadline) {
    return WaitUntil([&] { return journal_count_ >= n; }, deadline);
}

std::vector<std::string> ServerProcess::Output() {
    std::lock_guard lock(mutex_);
    return out_.lines;
}

std::vector<std::string> ServerProcess::Errors() {
    std::lock_guard lock(mutex_);
    return err_.lines;
}

bool ServerProcess::WaitForError(const std::string& text, milliseconds deadline) {
    // Searches from the first kept line, so a match that arrived before the call counts as well.
    return WaitUntil(
        [&] {
            return std::any_of(err_.lines.begin(), err_.lines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        },
        deadline);
}

void ServerProcess::WriteCratesFile(const std::string& crates_json) const {
    std::ofstream file(crates_path_, std::ios::binary | std::ios::trunc);
    file << crates_json;
    // Closing flushes the buffer, so a write error that shows up only then is caught by the check
    // below.
    file.close();
    if (!file) throw std::runtime_error("cannot write the crates file " + crates_path_);
}

void ServerProcess::Reload(const std::string& crates_json) {
    // Once the child has been reaped its pid may belong to another process, which must not get the
    // signal.
    if (stopped_) throw std::runtime_error("Reload: qbx-crate-server is not running");
    size_t answered_before = 0;
    size_t err_before = 0;
    {
        // Both marks are taken before the signal, so a quick answer is not missed and an earlier
        // refusal is not taken for this one. Stderr lines are only appended, so the index stays
        // valid.
        std::lock_guard lock(mutex_);
        answered_before = reloads_answered_;
        err_before = err_.lines.size();
    }
    WriteCratesFile(crates_json);
    if (::kill(pid_, SIGHUP) != 0) throw SystemError("SIGHUP");

    std::string refusal;
    const bool answered = WaitUntil(
        [&] {
            for (size_t i = err_before; i < err_.lines.size(); ++i) {
                if (StartsWith(err_.lines[i], qbx::proto::kReloadFailedPrefix)) {
                    refusal = err_.lines[i];
                    return true;
                }
            }
            return reloads_answered_ > answered_before;
        },
        std::chrono::seconds(5));
    if (!answered) throw std::runtime_error("qbx-crate-server did not answer SIGHUP within 5 s");
    if (!refusal.empty()) throw std::runtime_error(refusal);
}

void ServerProcess::ReapBy(Clock::time_point deadline) {
    if (stopped_ || pid_ <= 0) return;
    // The qualified name selects the free function, which the member of the same name would
    // otherwise hide.
    exit_status_ = qbx::test::ReapBy(pid_, deadline).status;
    stopped_ = true;
}

int ServerProcess::Stop() {
    if (stopped_ || pid_ <= 0) return exit_status_;
    exit_status_ = TerminateAndReap(pid_, std::chrono::seconds(5)).status;
    stopped_ = true;
    // What it printed on the way out: its pipes end now that it is gone (bounded, in case a
    // grandchild inherited them).
    WaitUntil([] { return false; }, std::chrono::seconds(1));
    return exit_status_;
}

ServerExit RunCrateServer(const std::vector<std::string>& args, milliseconds deadline) {
    ServerProcess child(ServerProcess::Bare{});
    child.Start(args);
    child.ReapBy(Clock::now() + deadline);
    // The condition is never true, so this waits until both pipes have ended, or one second at
    // most. Without it the output copied below could lack the last lines.
    child.WaitUntil([] { return false; }, std::chrono::seconds(1));
    return ServerExit{child.exit_status_, child.Output(), child.Errors()};
}

}  // namespace qbx::test
