#pragma once
// The shortest decimal text of a double that reads back as the same double, as
// std::to_chars(first, last, value, format) writes it (scientific or fixed).
#include <charconv>
#include <string>

namespace utils {

// value is finite; format is std::chars_format::scientific or std::chars_format::fixed.
std::string ShortestText(double value, std::chars_format format);

// The same text made with snprintf and strtod alone: ShortestText where the standard library
// has no floating-point std::to_chars (libc++ on macOS before 13.3 and elsewhere before
// LLVM 14), and what the tests compare with std::to_chars where it has. It needs a C library
// whose strtod rounds correctly (glibc, macOS, Android; not MinGW's, where std::to_chars is
// there and used).
std::string ShortestTextPortable(double value, std::chars_format format);

}  // namespace utils
