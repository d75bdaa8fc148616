#pragma once
// A cache prefetch hint: never faults, has no effect on results.

namespace transposition {

// The hint with its locality: 0 non-temporal, 3 into every cache level.
template <int Locality>
inline void prefetchWith(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 0, Locality);
#else
    (void)address;
#endif
}

// Asks for the line without a place in the outer caches: the hash tables' entries, read at one
// node and seldom again soon.
inline void prefetch(const void* address) { prefetchWith<0>(address); }

// Asks for the line into every cache level: a thread's own data that lives in the second-level
// cache (the non-temporal hint above would cost such lines their place there).
inline void prefetchKept(const void* address) { prefetchWith<3>(address); }

}  // namespace transposition
