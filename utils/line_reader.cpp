#include "utils/line_reader.h"

namespace utils {

ReadStatus ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    while (true) {
        // Only one thread ever reads a given stream, so the unlocked form is safe and keeps
        // reading the multi-million-line data set quick.
        int c = getc_unlocked(in);
        if (c == EOF) {
            if (std::ferror(in)) return ReadStatus::Error;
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

}  // namespace utils
