#pragma once
// How the program names a failure in its messages, wherever it reports one.
#include <exception>
#include <new>

namespace utils {

// "out of memory" for a failed allocation, otherwise the failure's own text. Allocates
// nothing, so it serves when memory has run out.
inline const char* FailureReason(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}

}  // namespace utils
