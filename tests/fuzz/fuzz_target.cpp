// libFuzzer entry, built once per check: FUZZ_CHECK names the fuzzcheck function the target
// runs on every input. An input that breaks one of its rules aborts the run with the reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/input_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzcheck::StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = fuzzcheck::FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) {
        std::fprintf(stderr, "rule broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
