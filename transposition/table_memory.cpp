/*
 * Allocates and sizes table memory, trading size for success when memory is short.
 */
#include "transposition/table_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "utils/math.h"

namespace transposition {

// The caller must index by the updated count: 1024 becomes 512 after one failure, and 0
// accompanies nullptr.
void* allocateTable(uint64_t& count, size_t entrySize) {
    while (count > 0) {
        if (void* memory = std::calloc(count, entrySize)) return memory;
        count /= 2;
    }
    return nullptr;
}

void freeTable(void* memory) { std::free(memory); }

void preferLargePages(void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block; a refusal leaves the table as it was.
    constexpr uintptr_t large = uintptr_t{2} << 20;
    // Rounding the start up and the end down can cross in a small block; the comparison below then
    // prevents an unsigned wrap in the length.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + large - 1) & ~(large - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(large - 1);
    if (memory != nullptr && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

uint64_t tableEntries(uint64_t megabytes) { return utils::NearestPowerOfTwo(megabytes * 1048576 / 16); }

}  // namespace transposition
