#pragma once
// The instrumented build of `make profile-build` writes its counts when the program ends; the
// program ends with std::_Exit, which skips the exit handlers that would write them, so it
// writes them itself first. The writers (g++'s and clang's) are weak references, null in every
// other build, so both builds of a profile-guided build compile the same code here.

#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
extern "C" void __gcov_dump(void) __attribute__((weak));
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));
#endif

namespace utils {

inline void WriteTrainingProfile() {
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
    if (__gcov_dump) __gcov_dump();
    if (__llvm_profile_write_file) __llvm_profile_write_file();
#endif
}

}  // namespace utils
