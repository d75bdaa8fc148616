#pragma once
// What the allocation-failure library (failalloc.cpp) shares with the test that runs a
// program under it: a file of this layout, mapped by both.
#include <cstdint>

constexpr int FailallocMaxThreads = 256;

struct FailallocCounts {
    uint64_t allocations[FailallocMaxThreads];  // per thread, in the order threads first allocate
    uint64_t failed;                            // 1 once the chosen allocation has been failed
};
