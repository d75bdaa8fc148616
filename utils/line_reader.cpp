#include "utils/line_reader.h"

#include <cerrno>
#include <new>

#include "utils/console.h"

namespace utils {

namespace {

// The line rules, wherever the bytes come from: next() gives the next byte or EOF, and
// failed() tells whether that EOF was an error.
template <typename Next, typename Failed>
ReadStatus readLine(Next next, Failed failed, std::string& line) {
    // Drops the rest of the current line, up to its line feed or the end of the input.
    auto skipRestOfLine = [&next] {
        for (int c = next(); c != '\n' && c != EOF; c = next()) {
        }
    };
    line.clear();
    while (true) {
        int c = next();
        if (c == EOF) {
            if (failed()) return ReadStatus::Error;
            if (line.empty()) return ReadStatus::End;
            break;  // a last line without line feed
        }
        if (c == '\n') break;
        // The line feed must still fit within the limit.
        if (line.size() + 1 >= MaxLineBytes) {
            line.clear();
            skipRestOfLine();
            return ReadStatus::TooLong;
        }
        try {
            line.push_back(static_cast<char>(c));
        } catch (const std::bad_alloc&) {
            skipRestOfLine();
            return ReadStatus::OutOfMemory;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ReadStatus::Line;
}

// The next byte of a stream. A read that found nothing yet on a non-blocking descriptor, or
// that a signal cut short, is waited for and tried again.
int nextByte(std::FILE* in) {
    while (true) {
        // Only one thread ever reads a given stream, so the unlocked form is safe and keeps
        // reading the multi-million-line data set quick.
        const int c = ReadByte(in);
        if (c != EOF || !std::ferror(in) || !WaitForInput(in, errno)) return c;
    }
}

}  // namespace

ReadStatus ReadLine(std::FILE* in, std::string& line) {
    return readLine([in] { return nextByte(in); }, [in] { return std::ferror(in) != 0; }, line);
}

ReadStatus ReadLine(std::string_view& text, std::string& line) {
    auto next = [&text] {
        if (text.empty()) return EOF;
        const int c = static_cast<unsigned char>(text.front());
        text.remove_prefix(1);
        return c;
    };
    return readLine(next, [] { return false; }, line);
}

}  // namespace utils
