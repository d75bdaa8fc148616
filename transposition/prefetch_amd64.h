#pragma once
// A cache prefetch hint: never faults, has no effect on results.

namespace transposition {

inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 0, 0);
#else
    (void)address;
#endif
}

}  // namespace transposition
