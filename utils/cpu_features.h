#pragma once
// The processor's instruction sets against the ones this build was compiled for. A build for a
// processor level (make ARCH=..., VANTOREL_ARCH) refuses to start on a processor that lacks one
// of its instruction sets, with one line that says which and which build to take, instead of
// dying on an illegal instruction somewhere in its start-up.
//
// The check itself (cpu_check.cpp) is compiled for the target's baseline, whatever the level,
// and runs from a constructor that comes before every other initialiser of the program.
#include <cstddef>
#include <cstdint>

namespace utils::cpu {

// x86-64 instruction sets beyond the baseline (SSE2), in the order a message lists them.
enum Feature : uint32_t {
    Popcnt = 1u << 0,
    Sse3 = 1u << 1,
    Ssse3 = 1u << 2,
    Sse41 = 1u << 3,
    Sse42 = 1u << 4,
    Cx16 = 1u << 5,
    Avx = 1u << 6,
    Avx2 = 1u << 7,
    Bmi1 = 1u << 8,
    Bmi2 = 1u << 9,
    F16c = 1u << 10,
    Fma = 1u << 11,
    Lzcnt = 1u << 12,
    Movbe = 1u << 13,
    Xsave = 1u << 14,
    Avx512f = 1u << 15,
    Avx512bw = 1u << 16,
    Avx512cd = 1u << 17,
    Avx512dq = 1u << 18,
    Avx512vl = 1u << 19,
};
inline constexpr int FeatureCount = 20;

// The instruction sets the release levels need, for the build a message recommends.
inline constexpr uint32_t PopcntLevel = Popcnt;
inline constexpr uint32_t V3Level =
    Popcnt | Sse3 | Ssse3 | Sse41 | Sse42 | Cx16 | Avx | Avx2 | Bmi1 | Bmi2 | F16c | Fma | Lzcnt | Movbe | Xsave;

// The instruction sets the compiler was allowed to use for the engine (cpu_features.cpp, built
// with the level's flags like the rest of the engine).
extern const uint32_t BuildFeatures;

// The instruction sets this processor and its system support (0 where the target is not
// x86-64).
uint32_t ProcessorFeatures();

// The one line (with its line feed) that refuses a processor lacking some of `required`:
// names the build's level, every missing instruction set and the best build for a processor
// with `present`. Returns the text's length (0 when nothing is missing), as snprintf does.
size_t DescribeMissing(char* buffer, size_t size, const char* level, uint32_t required, uint32_t present);

}  // namespace utils::cpu
