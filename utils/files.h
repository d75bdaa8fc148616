#pragma once
// Opening the data files by path on every system: a path holds the system's own characters
// (wide ones on Windows), so it is never narrowed on the way to the file.
#include <cstdio>
#include <filesystem>
#include <string>

namespace utils {

// Opens the file at path for reading its bytes as they are (no line-end translation);
// nullptr with errno set when it cannot be opened.
std::FILE* OpenForReading(const std::filesystem::path& path);

// The path as UTF-8 text, for messages (on POSIX systems the path's own bytes).
std::string PathText(const std::filesystem::path& path);

}  // namespace utils
