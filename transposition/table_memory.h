#pragma once
// Zeroed memory for the hash tables. Large blocks come from calloc, whose fresh pages are
// zeroed lazily by the system, so a new table costs next to nothing until it is used.
#include <cstddef>
#include <cstdint>

namespace transposition {

// Allocates count entries of entrySize bytes, zeroed, halving count until the allocation
// succeeds. Returns the memory (nullptr when even one entry fails) and the count obtained.
void* allocateTable(uint64_t& count, size_t entrySize);
void freeTable(void* memory);

// The entry count for a size in megabytes: the largest power of two not above mb * 65536.
uint64_t tableEntries(uint64_t megabytes);

}  // namespace transposition
