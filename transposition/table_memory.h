#pragma once
// Zeroed memory for the hash tables. Large blocks come from calloc, whose fresh pages are
// zeroed lazily by the system, so a new table costs next to nothing until it is used.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <version>

namespace transposition {

// The largest Hash option: 2 GB, and in WebAssembly half of that, since the whole program has
// to live in its 2 GB of memory and a table's size is a power of two.
#ifdef __EMSCRIPTEN__
inline constexpr int64_t MaxHashMegabytes = 1024;
#else
inline constexpr int64_t MaxHashMegabytes = 2048;
#endif

// Allocates count entries of entrySize bytes, zeroed, halving count until the allocation
// succeeds. Returns the memory (nullptr when even one entry fails) and the count obtained.
void* allocateTable(uint64_t& count, size_t entrySize);
void freeTable(void* memory);
// Zeroes a table's bytes where it stands.
void clearTable(void* memory, size_t bytes);

// In WebAssembly freed memory never goes back to the system, so every calloc zeroes its block
// itself, and the bench makes a fresh 256 MB table for each of its positions. There a large
// table's block is kept when it is freed, the stores mark the pages they write, and the next
// table of that size (or a clear) zeroes only those. Natively the system hands out fresh
// pages that are zeroed as they are first touched, and none of this exists.
#ifdef __EMSCRIPTEN__
namespace trackedBlock {
extern uintptr_t base;
extern size_t bytes;
extern uint8_t* pages;  // one flag per page of the block: written since it was last zeroed
constexpr int PageShift = 12;
}  // namespace trackedBlock

// The bytes from address on were written (by any thread).
inline void noteWritten(const void* address, size_t size) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - trackedBlock::base;
    if (offset >= trackedBlock::bytes) return;
    __atomic_store_n(&trackedBlock::pages[offset >> trackedBlock::PageShift], 1, __ATOMIC_RELAXED);
    __atomic_store_n(&trackedBlock::pages[(offset + size - 1) >> trackedBlock::PageShift], 1, __ATOMIC_RELAXED);
}
#else
inline void noteWritten(const void*, size_t) {}
#endif

// Asks the system to back the untouched parts of a table with large (2 MB) pages where it
// can: every first touch then zeroes 2 MB instead of 4 KB, which a long search recovers many
// times over in fewer page faults and address-translation misses. Changes no content.
void preferLargePages(void* memory, size_t bytes);

// The entry count for a size in megabytes: the largest power of two not above mb * 65536.
uint64_t tableEntries(uint64_t megabytes);

// Lock-free access to one word of a shared entry. An entry's payload is written before its
// key is published (release), and a reader that sees the key (acquire) then sees at least
// that payload: a reader racing a writer of the same key never pairs it with a stale
// payload. Writers of different keys may still mix an entry; readers tolerate that.
//
// Where the standard library has no std::atomic_ref (libc++ before LLVM 19), the compiler's
// atomic builtins do the same with the same orderings; std::atomic_ref is built on them.
#if defined(__cpp_lib_atomic_ref)
inline uint64_t loadWord(const uint64_t& word) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(std::memory_order_relaxed);
}
inline void storeWord(uint64_t& word, uint64_t value) {
    std::atomic_ref<uint64_t>(word).store(value, std::memory_order_relaxed);
}
inline uint64_t loadKey(const uint64_t& word) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(std::memory_order_acquire);
}
inline void publishKey(uint64_t& word, uint64_t key) {
    std::atomic_ref<uint64_t>(word).store(key, std::memory_order_release);
}
#else
inline uint64_t loadWord(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }
inline void storeWord(uint64_t& word, uint64_t value) { __atomic_store_n(&word, value, __ATOMIC_RELAXED); }
inline uint64_t loadKey(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
inline void publishKey(uint64_t& word, uint64_t key) { __atomic_store_n(&word, key, __ATOMIC_RELEASE); }
#endif

}  // namespace transposition
