// Built with the processor level's flags, like the engine: the compiler's own macros tell
// which instruction sets it may use in the code it generates.
#include "utils/cpu_features.h"

namespace utils::cpu {

const uint32_t BuildFeatures = 0
#ifdef __POPCNT__
    | Popcnt
#endif
#ifdef __SSE3__
    | Sse3
#endif
#ifdef __SSSE3__
    | Ssse3
#endif
#ifdef __SSE4_1__
    | Sse41
#endif
#ifdef __SSE4_2__
    | Sse42
#endif
#if defined(__x86_64__) && defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    | Cx16
#endif
#ifdef __AVX__
    | Avx
#endif
#ifdef __AVX2__
    | Avx2
#endif
#ifdef __BMI__
    | Bmi1
#endif
#ifdef __BMI2__
    | Bmi2
#endif
#ifdef __F16C__
    | F16c
#endif
#ifdef __FMA__
    | Fma
#endif
#ifdef __LZCNT__
    | Lzcnt
#endif
#ifdef __MOVBE__
    | Movbe
#endif
#ifdef __XSAVE__
    | Xsave
#endif
#ifdef __AVX512F__
    | Avx512f
#endif
#ifdef __AVX512BW__
    | Avx512bw
#endif
#ifdef __AVX512CD__
    | Avx512cd
#endif
#ifdef __AVX512DQ__
    | Avx512dq
#endif
#ifdef __AVX512VL__
    | Avx512vl
#endif
    ;

}  // namespace utils::cpu
