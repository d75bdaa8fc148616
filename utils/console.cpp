#include "utils/console.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace utils {

#ifdef _WIN32

void InitConsole() {
    // Text mode would end every line in CR LF and read a pipe's CR LF and Ctrl+Z as the
    // console does; a GUI talks through pipes and expects the bytes as they are.
    if (!_isatty(_fileno(stdin))) _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool WriteOutput(std::string_view bytes) {
    // Anonymous pipes on Windows block the writer until the reader has taken the bytes.
    constexpr std::size_t maxChunk = 1u << 30;  // _write counts in unsigned int
    while (!bytes.empty()) {
        const unsigned chunk = static_cast<unsigned>(bytes.size() < maxChunk ? bytes.size() : maxChunk);
        const int written = _write(1, bytes.data(), chunk);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool WaitForInput(std::FILE* in, int error) {
    // The C runtime's descriptors do not fail for want of input: only a signal is retried.
    if (error != EINTR) return false;
    std::clearerr(in);
    return true;
}


#else

void InitConsole() {}

namespace {
// Waits until descriptor fd is ready for events; false when the wait itself failed. A closed
// peer shows as an error or hang-up event: the call that follows then reports it.
bool waitFor(int fd, short events) {
    pollfd ready{fd, events, 0};
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}
}  // namespace

bool WriteOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitFor(STDOUT_FILENO, POLLOUT)) continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool WaitForInput(std::FILE* in, int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) {
        if (!waitFor(fileno(in), POLLIN)) return false;
    } else if (error != EINTR) {
        return false;
    }
    std::clearerr(in);
    return true;
}


#endif

}  // namespace utils
