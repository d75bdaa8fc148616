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

// Line: a line was read. End: no more input. Error: reading failed. TooLong: a line over the
// limit was read to its line feed and dropped. OutOfMemory: a line could not be held (the
// string could not grow); it was read to its line feed, and line holds what fitted.
enum class ReadStatus { Line, End, Error, TooLong, OutOfMemory };

// Reads the next line into line, without its line feed and without one carriage return right
// before it; a last line without line feed still counts. Bytes are taken as they are (NUL
// included). A line that already has the capacity of MaxLineBytes never allocates. Input
// that is not ready yet (a non-blocking descriptor) is waited for. Never throws.
ReadStatus ReadLine(std::FILE* in, std::string& line);
// The same, from text held in memory: takes the line (and its line feed) off the front of
// text. It never fails to read.
ReadStatus ReadLine(std::string_view& text, std::string& line);

}  // namespace utils
