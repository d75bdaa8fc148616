#pragma once
// Runs one of the project's executables as a child process with piped standard input and
// output, as a GUI would: write lines, read reply lines (with a generous timeout that only
// guards against a hung child; tests must never assert on timing).
//
// The executables are those of this build, or those in the folder VANTOREL_TEST_BINARY_DIR
// names: there the cross checks (tests/cross/run.sh) put one script per program that starts a
// cross-built one under its emulator, so the same tests drive the Windows or the ARM engine.
// Built for Windows, the suite starts no child (its tests of whole programs run from Linux):
// ChildProcess then throws, and the few other helpers are there for the in-process tests.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testutil {

inline std::string BinaryPath(const std::string& name) {
    const char* dir = std::getenv("VANTOREL_TEST_BINARY_DIR");
    return std::string(dir && *dir ? dir : VANTOREL_BINARY_DIR) + "/" + name;
}

// How a child process is started (the Windows side starts none: see process_util_windows.h).
struct ChildOptions {
    std::string cwd;         // working directory (empty: inherit)
    std::vector<int> cpus;   // processors the child may run on (empty: inherit)
    // Standard output as a packet socket: every write() of the child arrives as one record
    // (ReadRecord), so a test can see how a line was written.
    bool packetOutput = false;
    // Standard output as a non-blocking pipe (the child's writes fail with EAGAIN while it is
    // full), of this many bytes when not 0 (the system rounds up to a page).
    bool nonBlockingOutput = false;
    int outputPipeBytes = 0;
    // Standard input as a non-blocking pipe (the child's reads fail with EAGAIN while it is empty).
    bool nonBlockingInput = false;
    // Standard error into the same channel as standard output.
    bool errorToOutput = false;
    // "NAME=value" entries added to the child's environment.
    std::vector<std::string> environment;
};

}  // namespace testutil

#ifdef _WIN32
#include "process_util_windows.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

// The processors this test process may run on, read from its affinity mask (the machine may
// have more).
inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity failed");
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

inline void PinCallingThread(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// Runs fn on a new thread that may run only on cpus, and waits for it.
template <typename Fn>
void RunPinned(const std::vector<int>& cpus, Fn&& fn) {
    std::thread([&] {
        PinCallingThread(cpus);
        fn();
    }).join();
}

class ChildProcess {
public:
    // Starts path with the arguments, in working directory cwd (empty: inherit).
    explicit ChildProcess(const std::string& path, const std::vector<std::string>& args = {},
                          const std::string& cwd = "")
        : ChildProcess(path, args, ChildOptions{cwd, {}, false, false, 0, false, false, {}}) {}

    ChildProcess(const std::string& path, const std::vector<std::string>& args, const ChildOptions& options) {
        // Close-on-exec, so that a child started meanwhile by another thread holds none of them
        // (it would keep this child's input open, and its output, for as long as it runs).
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (options.packetOutput ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out) != 0
                                 : pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("output channel failed");
        if (options.outputPipeBytes > 0 && fcntl(out[1], F_SETPIPE_SZ, options.outputPipeBytes) < 0)
            throw std::runtime_error("F_SETPIPE_SZ failed");
        if (options.nonBlockingOutput && fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK) != 0)
            throw std::runtime_error("O_NONBLOCK failed");
        if (options.nonBlockingInput && fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK) != 0)
            throw std::runtime_error("O_NONBLOCK failed");
        // Made before the fork: the child of a process with several threads should only exec.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        for (const std::string& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (options.errorToOutput) dup2(out[1], 2);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
            if (!options.cpus.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : options.cpus) CPU_SET(cpu, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
            }
            execve(path.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~ChildProcess() {
        CloseInput();
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Send(const std::string& line) {
        std::string data = line + "\n";
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = write(toChild_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    // Closes the child's standard input (end of input).
    void CloseInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }

    // The next output line (without its line feed), or nullopt at end of output or timeout.
    std::optional<std::string> ReadLine(int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (eof_) {
                if (buffer_.empty()) return std::nullopt;
                std::string line;
                line.swap(buffer_);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<std::string> chunk = readChunk(static_cast<int>(left.count()));
            if (chunk) buffer_.append(*chunk);
        }
    }
    // With packetOutput: the bytes of the child's next write() call, whole, or nullopt at end
    // of output or timeout. Do not mix with ReadLine.
    std::optional<std::string> ReadRecord(int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<std::string> chunk = readChunk(static_cast<int>(left.count()));
            if (chunk) return chunk;
        }
        return std::nullopt;
    }
    // Reads lines until one starts with prefix; returns every line read, that one last.
    std::vector<std::string> ReadUntil(const std::string& prefix, int timeoutMs = 60000) {
        std::vector<std::string> lines;
        while (auto line = ReadLine(timeoutMs)) {
            lines.push_back(*line);
            if (line->rfind(prefix, 0) == 0) break;
        }
        return lines;
    }
    // Every remaining line until the child closes its output.
    std::vector<std::string> ReadAll(int timeoutMs = 60000) {
        std::vector<std::string> lines;
        while (auto line = ReadLine(timeoutMs)) lines.push_back(*line);
        return lines;
    }
    // Waits for the child to end; returns its exit status (or -1 if it did not end in time).
    int Wait(int timeoutMs = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                waited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(2000);
        }
        return -1;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // A slow reader: waits this long before each read of the child's output.
    void SetReadPause(std::chrono::microseconds pause) { readPause_ = pause; }

private:
    // One read of what the child wrote (a whole record on a packet socket: the buffer holds
    // more than any line); nullopt when nothing came within timeoutMs or at end of output.
    std::optional<std::string> readChunk(int timeoutMs) {
        if (readPause_.count() > 0) std::this_thread::sleep_for(readPause_);
        pollfd pfd{fromChild_, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return std::nullopt;
        std::vector<char> chunk(1 << 17);
        ssize_t n = read(fromChild_, chunk.data(), chunk.size());
        if (n <= 0) {
            eof_ = true;
            return std::nullopt;
        }
        return std::string(chunk.data(), static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
    bool eof_ = false, waited_ = false;
    std::chrono::microseconds readPause_{0};
};

}  // namespace testutil

#endif  // _WIN32

namespace testutil {

// The maxima the engine under test states for Hash and Threads: natively 2048 MB and the
// processors it may run on. The WebAssembly builds state others (Hash 1024 MB in their 2 GB of
// memory; one thread in the build without threads): their harness (tests/web/run.sh) says so
// in VANTOREL_TEST_HASH_MAX and VANTOREL_TEST_THREADS_MAX.
inline int64_t HashMaximum() {
    const char* max = std::getenv("VANTOREL_TEST_HASH_MAX");
    return max && *max ? std::strtoll(max, nullptr, 10) : 2048;
}
inline size_t ThreadsMaximum() {
    const char* max = std::getenv("VANTOREL_TEST_THREADS_MAX");
    return max && *max ? static_cast<size_t>(std::strtoull(max, nullptr, 10)) : AllowedCpus().size();
}

}  // namespace testutil
