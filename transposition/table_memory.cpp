#include "transposition/table_memory.h"

#include <cstdlib>

#include "utils/math.h"

namespace transposition {

void* allocateTable(uint64_t& count, size_t entrySize) {
    while (count > 0) {
        if (void* memory = std::calloc(count, entrySize)) return memory;
        count /= 2;
    }
    return nullptr;
}

void freeTable(void* memory) { std::free(memory); }

uint64_t tableEntries(uint64_t megabytes) { return utils::NearestPowerOfTwo(megabytes * 1048576 / 16); }

}  // namespace transposition
