#pragma once
// Line-by-line reading of standard input and of the data files, with the one line limit the
// whole program keeps.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace utils {

// A line with its line feed may hold at most this many bytes.
constexpr size_t MaxLineBytes = 65536;

enum class ReadStatus { Line, End, Error };

// Reads the next line into line, without its line feed and without one carriage return right
// before it; a last line without line feed still counts. A longer line is an Error, like a
// failed read. Bytes are taken as they are (NUL included).
ReadStatus ReadLine(std::FILE* in, std::string& line);
// The same, from text held in memory: takes the line (and its line feed) off the front of
// text. Only an over-long line is an Error.
ReadStatus ReadLine(std::string_view& text, std::string& line);

}  // namespace utils
