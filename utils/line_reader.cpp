#include "utils/line_reader.h"

#include "utils/console.h"

namespace utils {

namespace {

// The line rules, wherever the bytes come from: next() gives the next byte or EOF, and
// failed() tells whether that EOF was an error.
template <typename Next, typename Failed>
ReadStatus readLine(Next next, Failed failed, std::string& line) {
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
        if (line.size() + 1 >= MaxLineBytes) return ReadStatus::Error;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ReadStatus::Line;
}

}  // namespace

ReadStatus ReadLine(std::FILE* in, std::string& line) {
    // Only one thread ever reads a given stream, so the unlocked form is safe and keeps
    // reading the multi-million-line data set quick.
    return readLine([in] { return ReadByte(in); }, [in] { return std::ferror(in) != 0; }, line);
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
