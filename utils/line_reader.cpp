#include "utils/line_reader.h"

#include <poll.h>

#include <cerrno>
#include <new>

namespace utils {

namespace {

// A read that failed for want of input on a non-blocking descriptor (a terminal or socket
// shared with a non-blocking standard output), or that a signal cut short, is tried again
// once input can come: as output waits for room. False for a real read error.
bool waitForInput(std::FILE* in, int error) {
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) return false;
    if (error != EINTR) {
        pollfd ready{fileno(in), POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0)
            if (errno != EINTR) return false;
    }
    std::clearerr(in);
    return true;
}

// Drops the rest of the current line; false when the input ends or fails before its line feed.
bool skipRestOfLine(std::FILE* in) {
    while (true) {
        const int c = getc_unlocked(in);
        if (c == '\n') return true;
        if (c == EOF && !(std::ferror(in) && waitForInput(in, errno))) return false;
    }
}

}  // namespace

ReadStatus ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    while (true) {
        // Only one thread ever reads a given stream, so the unlocked form is safe and keeps
        // reading the multi-million-line data set quick.
        int c = getc_unlocked(in);
        if (c == EOF) {
            if (std::ferror(in)) {
                if (waitForInput(in, errno)) continue;
                return ReadStatus::Error;
            }
            if (line.empty()) return ReadStatus::End;
            break;  // a last line without line feed
        }
        if (c == '\n') break;
        // The line feed must still fit within the limit.
        if (line.size() + 1 >= MaxLineBytes) {
            line.clear();
            skipRestOfLine(in);
            return ReadStatus::TooLong;
        }
        try {
            line.push_back(static_cast<char>(c));
        } catch (const std::bad_alloc&) {
            skipRestOfLine(in);
            return ReadStatus::OutOfMemory;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ReadStatus::Line;
}

}  // namespace utils
