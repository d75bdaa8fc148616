/*
 * Hands out zeroed blocks for the hash tables and takes them back. Native builds go straight to
 * calloc, free and memset. The WebAssembly build keeps one large block after its release and,
 * guided by the page flags that noteWritten sets, zeroes just the written pages on reuse or
 * clearing. That bookkeeping has no lock, so allocating, freeing and clearing must not overlap.
 */
#include "transposition/table_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "utils/math.h"

namespace transposition {

#ifndef __EMSCRIPTEN__

void* allocateTable(uint64_t& count, size_t entrySize) {
    while (count > 0) {
        if (void* memory = std::calloc(count, entrySize)) return memory;
        // A power of two stays one when halved: 65536 falls to 32768, and at last 1 falls to 0,
        // which ends the loop.
        count /= 2;
    }
    return nullptr;
}

void freeTable(void* memory) { std::free(memory); }

void clearTable(void* memory, size_t bytes) { std::memset(memory, 0, bytes); }

#else

namespace trackedBlock {
uintptr_t base = 0;
size_t bytes = 0;
uint8_t* pages = nullptr;
}  // namespace trackedBlock

namespace {

namespace block = trackedBlock;

// Blocks from this size on are kept: only the transposition table's reach it.
constexpr size_t TrackedFrom = size_t{16} << 20;
bool spare = false;  // the tracked block has been freed, and waits to be taken again

// Rounds up so that a partial last page has a flag too: 4097 bytes give (4097 + 4095) >> 12 = 2.
size_t pageCount() { return (block::bytes + (size_t{1} << block::PageShift) - 1) >> block::PageShift; }

void zeroWrittenPages() {
    const size_t count = pageCount();
    for (size_t page = 0; page < count; ++page) {
        if (!block::pages[page]) continue;
        const size_t start = page << block::PageShift;
        std::memset(reinterpret_cast<void*>(block::base + start), 0,
                    std::min(block::bytes - start, size_t{1} << block::PageShift));
        block::pages[page] = 0;
    }
}

void releaseSpare() {
    std::free(reinterpret_cast<void*>(block::base));
    std::free(block::pages);
    block::base = 0;
    // A zero length makes noteWritten turn away every address, so it never reaches the null flags.
    block::bytes = 0;
    block::pages = nullptr;
    spare = false;
}

}  // namespace

void* allocateTable(uint64_t& count, size_t entrySize) {
    if (spare && count * entrySize == block::bytes) {
        // The block still holds the last table's entries, and callers are promised zeroed memory.
        zeroWrittenPages();
        spare = false;
        return reinterpret_cast<void*>(block::base);
    }
    // A spare of another size goes back first, so that calloc can use its room.
    if (spare) releaseSpare();
    while (count > 0) {
        void* memory = std::calloc(count, entrySize);
        if (!memory) {
            count /= 2;
            continue;
        }
        const size_t size = count * entrySize;
        if (block::base == 0 && size >= TrackedFrom) {
            // Without room for the page flags the block is simply not kept.
            block::bytes = size;
            // pageCount reads bytes, which is why bytes is set before the flags are allocated.
            if ((block::pages = static_cast<uint8_t*>(std::calloc(pageCount(), 1))))
                block::base = reinterpret_cast<uintptr_t>(memory);
            else
                block::bytes = 0;
        }
        return memory;
    }
    return nullptr;
}

void freeTable(void* memory) {
    // The page flags stay set, since they tell the next allocateTable what to zero.
    if (memory != nullptr && reinterpret_cast<uintptr_t>(memory) == block::base)
        spare = true;
    else
        std::free(memory);
}

void clearTable(void* memory, size_t size) {
    if (memory != nullptr && reinterpret_cast<uintptr_t>(memory) == block::base && size == block::bytes)
        zeroWrittenPages();
    else
        std::memset(memory, 0, size);
}

#endif

void preferLargePages(void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block; a refusal leaves the table as it was.
    constexpr uintptr_t large = uintptr_t{2} << 20;
    // The start rounds up and the end rounds down: 6 MB at address 3 MB gives the range from 4 MB
    // to 8 MB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + large - 1) & ~(large - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(large - 1);
    if (memory != nullptr && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// The 16 is the entry size in bytes: 1 MB gives 65536 entries, already a power of two.
uint64_t tableEntries(uint64_t megabytes) { return utils::NearestPowerOfTwo(megabytes * 1048576 / 16); }

}  // namespace transposition
