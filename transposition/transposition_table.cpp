/*
 * Manages the lifetime of the transposition table's memory: allocation, transfer, clearing and
 * release. Each object owns its block alone, so a move leaves the source empty and its destructor
 * has nothing to free. The written flag travels with the entries it describes.
 */
#include "transposition/transposition_table.h"

#include <utility>

#include "transposition/table_memory.h"

namespace transposition {

TranspositionTable GlobalTransTable;

TranspositionTable::TranspositionTable(uint64_t megabytes) {
    uint64_t count = tableEntries(megabytes);
    entries_ = static_cast<transEntry*>(allocateTable(count, sizeof(transEntry)));
    size_ = entries_ ? count : 0;
    mask_ = size_ ? size_ - 1 : 0;
}

TranspositionTable::~TranspositionTable() { freeTable(entries_); }

TranspositionTable::TranspositionTable(TranspositionTable&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mask_(std::exchange(other.mask_, 0)),
      written_(other.written_.exchange(false, std::memory_order_relaxed)) {}

TranspositionTable& TranspositionTable::operator=(TranspositionTable&& other) noexcept {
    if (this != &other) {
        // The target's own block must go before the pointer is overwritten, or it would leak; the
        // test above keeps a self-move from freeing live entries.
        freeTable(entries_);
        entries_ = std::exchange(other.entries_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mask_ = std::exchange(other.mask_, 0);
        written_.store(other.written_.exchange(false, std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

void TranspositionTable::Clear() {
    if (!entries_) return;
    // Every page is touched here: large pages make that, and every probe after, cheaper.
    PreferLargePages();
    clearTable(entries_, size_ * sizeof(transEntry));
    // The entries are all zero again, so Written has to report an unused table.
    written_.store(false, std::memory_order_relaxed);
}

void TranspositionTable::PreferLargePages() { preferLargePages(entries_, size_ * sizeof(transEntry)); }

// Assigning the result to a table that still holds entries keeps both blocks alive until the old
// one is freed in the move.
TranspositionTable NewTransTable(uint64_t megabytes) { return TranspositionTable(megabytes); }

}  // namespace transposition
