#include "utils/line_source.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#endif

namespace utils {

#ifndef __EMSCRIPTEN__

ReadStatus ReadInputLine(std::string& line) { return ReadLine(stdin, line); }

std::optional<ReadStatus> TryReadInputLine(std::string&) { return std::nullopt; }

}  // namespace utils

#else

namespace {

// The bytes handed over and not yet read, from readFrom on. A last line that has outgrown the
// limit before its line feed has come is cut at the limit, and the rest of it dropped as it
// comes (droppingTail): the bytes held stay bounded, and ReadLine still finds it too long.
std::mutex inputMutex;
std::condition_variable inputArrived;
std::string pending;
size_t readFrom = 0;
bool droppingTail = false;
bool inputEnded = false;

#ifndef __EMSCRIPTEN_PTHREADS__
// Without threads the reader waits in the event loop, until vantorel_input wakes it.
// clang-format off
EM_ASYNC_JS(void, waitForInput, (), {
    await new Promise(resume => { Module.inputArrived = resume; });
});
// clang-format on
#endif

void wakeReader() {
#ifdef __EMSCRIPTEN_PTHREADS__
    inputArrived.notify_one();
#else
    // Resolving the promise resumes the reader once this call has returned to JavaScript.
    EM_ASM({
        const resume = Module.inputArrived;
        Module.inputArrived = null;
        if (resume) resume();
    });
#endif
}

bool readable() { return inputEnded || pending.find('\n', readFrom) != std::string::npos; }

// The next line of what is pending (the end once nothing is left); only when readable().
ReadStatus takeLine(std::string& line) {
    std::string_view rest = std::string_view(pending).substr(readFrom);
    const ReadStatus status = ReadLine(rest, line);
    readFrom = pending.size() - rest.size();
    if (readFrom == pending.size() || readFrom > pending.size() / 2) {
        pending.erase(0, readFrom);
        readFrom = 0;
    }
    return status;
}

}  // namespace

ReadStatus ReadInputLine(std::string& line) {
    std::unique_lock lock(inputMutex);
#ifdef __EMSCRIPTEN_PTHREADS__
    inputArrived.wait(lock, readable);
#else
    while (!readable()) {
        lock.unlock();
        waitForInput();
        lock.lock();
    }
#endif
    return takeLine(line);
}

std::optional<ReadStatus> TryReadInputLine(std::string& line) {
    std::lock_guard lock(inputMutex);
    if (!readable()) return std::nullopt;
    return takeLine(line);
}

}  // namespace utils

extern "C" {

EMSCRIPTEN_KEEPALIVE void vantorel_input(const char* bytes, int size) {
    using namespace utils;
    {
        std::lock_guard lock(inputMutex);
        std::string_view text(bytes, static_cast<size_t>(size));
        if (droppingTail) {
            const size_t feed = text.find('\n');
            if (feed == std::string_view::npos) return;
            text.remove_prefix(feed);
            droppingTail = false;
        }
        pending.append(text);
        const size_t lastFeed = pending.rfind('\n');
        const size_t tail = lastFeed == std::string::npos ? 0 : lastFeed + 1;
        if (pending.size() - tail > MaxLineBytes) {
            pending.resize(tail + MaxLineBytes);
            droppingTail = true;
        }
    }
    wakeReader();
}

EMSCRIPTEN_KEEPALIVE void vantorel_end_input() {
    {
        std::lock_guard lock(utils::inputMutex);
        utils::inputEnded = true;
    }
    utils::wakeReader();
}

}  // extern "C"

#endif
