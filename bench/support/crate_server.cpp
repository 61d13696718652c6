/*
 * Starts the server as a child process and counts its journal lines on a reader thread. The
 * constructor writes the crates file, spawns the server, starts the thread and blocks until the
 * ready line has given the port. ReadLoop cuts the pipe's bytes into lines and hands them to Line,
 * which updates the counters and the port under mutex_ and wakes waiters through changed_.
 * Shutdown, run by the destructor and after a failed start, must end the server before it joins
 * the thread.
 */
#include "crate_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server_contract.h"

#ifndef QBX_CRATE_SERVER_PATH
#error "QBX_CRATE_SERVER_PATH must name the built qbx-crate-server"
#endif

extern char** environ;

namespace qbx::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string CratesJson(const std::vector<CrateEntry>& crates) {
    std::ostringstream json;
    json << "{\"crates\": [";
    for (size_t i = 0; i < crates.size(); ++i) {
        if (i > 0) json << ", ";
        json << "{\"serial\": \"" << crates[i].serial << "\", \"type\": " << crates[i].type;
        // Without a delay the object has just its two fields: {"serial": "BENCH-00", "type": 31}.
        if (crates[i].reply_delay_ms > 0)
            json << ", \"faults\": {\"reply_delay_ms\": " << crates[i].reply_delay_ms << "}";
        json << "}";
    }
    json << "]}\n";
    return json.str();
}

// A missing field becomes an empty string, which Line takes as the sign of an unreadable journal
// line.
std::string Field(const std::string& line, std::string_view key) {
    return std::string(qbx::proto::JournalField(line, key).value_or(""));
}

}  // namespace

std::vector<CrateEntry> NumberedCrates(int n, int type) {
    std::vector<CrateEntry> crates;
    for (int i = 0; i < n; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof serial, "BENCH-%02d", i);
        crates.push_back({serial, type, 0});
    }
    return crates;
}

CrateServer::CrateServer(const std::vector<CrateEntry>& crates) {
    char path[] = "/tmp/qbx-bench-crates-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0) throw std::runtime_error("mkstemp failed");
    ::close(file);
    crates_path_ = path;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // written before the server starts.
    std::ofstream(crates_path_) << CratesJson(crates);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {QBX_CRATE_SERVER_PATH, "--listen", "127.0.0.1:0", "--crates",
                                     crates_path_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::remove(crates_path_.c_str());
        throw std::runtime_error(std::string("cannot start qbx-crate-server: ") + std::strerror(rc));
    }
    // The thread owns the read end from here on: ReadLoop closes it.
    reader_ = std::thread([this, fd = out[0]] { ReadLoop(fd); });

    std::unique_lock lock(mutex_);
    // The wait also stops when the server's stdout closes, so a server that dies early fails here
    // without using up the 10 s.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return port_ != 0 || ended_; }) ||
        port_ == 0) {
        // Shutdown locks mutex_ again, and the reader needs it to finish. The call is explicit
        // because the destructor does not run when the constructor throws, and destroying a thread
        // that is not joined would terminate the program.
        lock.unlock();
        Shutdown();
        throw std::runtime_error("qbx-crate-server did not get ready");
    }
}

CrateServer::~CrateServer() {
    Shutdown();
}

void CrateServer::Shutdown() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        {
            std::unique_lock lock(mutex_);
            // The server closes its stdout as it ends; after 5 s it is made to.
            if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; }))
                ::kill(pid_, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Makes a second Shutdown pass over the signals and the wait.
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (!crates_path_.empty()) std::remove(crates_path_.c_str());
    crates_path_.clear();
}

void CrateServer::ReadLoop(int fd) {
    std::string partial;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // Whole lines leave, the rest waits for the next read: "a\nb" and then "c\n" give the
        // lines "a" and "bc".
        for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            Line(partial.substr(start, end - start));
        }
        partial.erase(0, start);
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void CrateServer::Line(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (qbx::proto::IsJournalLine(line)) {
        JournalKey key{Field(line, qbx::proto::kJournalCrate), Field(line, qbx::proto::kJournalCommand),
                       Field(line, qbx::proto::kJournalMode), Field(line, qbx::proto::kJournalResult)};
        if (key.crate.empty() || key.command.empty() || key.mode.empty() || key.result.empty()) {
            ++unreadable_;
        } else {
            ++counts_[key];
        }
        // Unreadable lines count here too, so journal_lines_ equals unreadable_ plus the sum of
        // counts_.
        ++journal_lines_;
    } else if (const auto address = qbx::proto::ReadyAddress(line); address && port_ == 0) {
        const std::string text(*address);
        port_ = static_cast<uint16_t>(std::strtoul(text.c_str() + text.rfind(':') + 1, nullptr, 10));
    }
    changed_.notify_all();
}

size_t CrateServer::JournalLines() {
    std::lock_guard lock(mutex_);
    return journal_lines_;
}

bool CrateServer::WaitForJournal(size_t n, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // The end of the server wakes the waiter early, so the count is tested once more: the result
    // is then false if fewer than n lines came.
    return changed_.wait_for(lock, deadline, [&] { return journal_lines_ >= n || ended_; }) &&
           journal_lines_ >= n;
}

std::map<JournalKey, size_t> CrateServer::JournalCounts() {
    std::lock_guard lock(mutex_);
    return counts_;
}

size_t CrateServer::UnreadableJournalLines() {
    std::lock_guard lock(mutex_);
    return unreadable_;
}

}  // namespace qbx::bench
