#pragma once
// Small integer helpers shared by every package.
#include <cstdint>

namespace utils {

// The largest power of two not above n; 0 for 0. Hash tables are sized with it.
constexpr uint64_t NearestPowerOfTwo(uint64_t n) {
    if (n == 0) return 0;
    uint64_t p = 1;
    while (p <= n / 2) p <<= 1;
    return p;
}

template <typename T>
constexpr T Abs(T x) { return x < 0 ? -x : x; }
template <typename T>
constexpr T Min(T l, T r) { return l < r ? l : r; }
template <typename T>
constexpr T Max(T l, T r) { return l > r ? l : r; }

}  // namespace utils
