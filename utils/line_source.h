#pragma once
// Where the UCI front end's lines come from. Natively: standard input. In a WebAssembly build
// there is no standard input to read (a browser's worker has none, and under Node the runtime
// would read it on the one thread that all output goes through): the JavaScript around the
// engine hands the bytes to the exported vantorel_input, as they come, and calls
// vantorel_end_input at the end of its input. The lines follow ReadLine's rules either way.
#include <optional>
#include <string>

#include "utils/line_reader.h"

namespace utils {

// The next input line; waits until one has come whole, or the input has ended.
ReadStatus ReadInputLine(std::string& line);

// The next line if one has come whole already, or the end if the input has ended; nullopt
// when there is nothing yet. For the build without threads, which cannot wait (natively this
// reads nothing and answers nullopt).
std::optional<ReadStatus> TryReadInputLine(std::string& line);

}  // namespace utils

#ifdef __EMSCRIPTEN__
extern "C" {
// Appends size bytes to the input (any number of lines, or part of one).
void vantorel_input(const char* bytes, int size);
// The input has ended: once the lines before have been read, ReadInputLine reports End.
void vantorel_end_input();
}
#endif
