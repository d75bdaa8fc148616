#pragma once
// The Windows side of process_util.h: what the in-process tests use, and a ChildProcess that
// refuses to start (the whole programs are tested from Linux, through Wine).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace testutil {

// The processors this process may run on (Windows keeps one mask per process).
inline std::vector<int> AllowedCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        throw std::runtime_error("GetProcessAffinityMask failed");
    std::vector<int> cpus;
    for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu)
        if (process >> cpu & 1) cpus.push_back(cpu);
    return cpus;
}

// Runs fn while the process may run only on cpus, then gives the process its mask back: the
// engine counts the processors of the process's mask on Windows.
template <typename Fn>
void RunPinned(const std::vector<int>& cpus, Fn&& fn) {
    DWORD_PTR before = 0, system = 0, mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &before, &system))
        throw std::runtime_error("GetProcessAffinityMask failed");
    for (int cpu : cpus) mask |= DWORD_PTR{1} << cpu;
    if (!SetProcessAffinityMask(GetCurrentProcess(), mask)) throw std::runtime_error("SetProcessAffinityMask failed");
    std::thread([&] { fn(); }).join();
    SetProcessAffinityMask(GetCurrentProcess(), before);
}

class ChildProcess {
public:
    explicit ChildProcess(const std::string& path, const std::vector<std::string>& args = {},
                          const std::string& cwd = "")
        : ChildProcess(path, args, ChildOptions{cwd, {}, false}) {}
    ChildProcess(const std::string& path, const std::vector<std::string>&, const ChildOptions&) {
        throw std::runtime_error("not started: " + path +
                                 " (tests of whole programs run on Linux against this build, see tests/cross/run.sh)");
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Send(const std::string&) {}
    void CloseInput() {}
    std::optional<std::string> ReadLine(int = 60000) { return std::nullopt; }
    std::optional<std::string> ReadRecord(int = 60000) { return std::nullopt; }
    std::vector<std::string> ReadUntil(const std::string&, int = 60000) { return {}; }
    std::vector<std::string> ReadAll(int = 60000) { return {}; }
    int Wait(int = 60000) { return -1; }
    void Signal(int) {}
    void SetReadPause(std::chrono::microseconds) {}
};

}  // namespace testutil

// The POSIX calls the test files use beside the child processes.
inline char* mkdtemp(char* pattern) {
    std::string text = pattern;
    const size_t at = text.rfind("XXXXXX");
    if (at == std::string::npos || at + 6 != text.size()) return nullptr;
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (size_t i = 0; i < 6; ++i) text[at + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        std::error_code ec;
        if (std::filesystem::create_directory(text, ec)) {
            text.copy(pattern, text.size());
            return pattern;
        }
    }
    return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}

// No superuser whom file permissions do not bind.
inline unsigned geteuid() { return 1; }
