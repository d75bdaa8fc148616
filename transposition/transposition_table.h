#pragma once
// The shared transposition table: one 16-byte entry per slot, always replaced, read and
// written by every search thread without locks. Each entry is two 64-bit words accessed
// atomically (the data first, then the key, see table_memory.h); a reader may still see the
// key of one write with the data of another, which the full-key check and the callers' move
// validation tolerate.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "backend/move.h"
#include "transposition/prefetch_amd64.h"
#include "transposition/table_memory.h"

namespace transposition {

constexpr uint8_t BoundLower = 1;  // fail high: the value is a lower bound
constexpr uint8_t BoundUpper = 2;  // fail low: the value is an upper bound
constexpr uint8_t BoundExact = 3;

// Mate scores at or beyond this magnitude are stored relative to the node.
constexpr int TransMateThreshold = 31500;

// One slot: key, then bestMove (32 bits), value (16), flag (8), depth + 6 (8) in one word.
struct transEntry {
    uint64_t key;
    uint64_t data;
};
static_assert(sizeof(transEntry) == 16);

struct TransResult {
    bool ok = false;
    int16_t value = 0;  // still in table form (see ValueFromTrans)
    int16_t depth = 0;
    backend::Move move = 0;
    uint8_t flag = 0;
};

class TranspositionTable {
public:
    TranspositionTable() = default;
    // A zeroed table of the largest power of two of entries not above megabytes * 65536.
    // When that much memory cannot be had, halves the size until it can (see Size()).
    explicit TranspositionTable(uint64_t megabytes);
    ~TranspositionTable();
    TranspositionTable(TranspositionTable&& other) noexcept;
    TranspositionTable& operator=(TranspositionTable&& other) noexcept;
    TranspositionTable(const TranspositionTable&) = delete;
    TranspositionTable& operator=(const TranspositionTable&) = delete;

    TransResult Get(uint64_t key) const;
    void Set(uint64_t key, int16_t value, int depth, backend::Move bestMove, int flag);
    void Prefetch(uint64_t key) const;
    void Clear();
    // Backs the entries not yet touched with large pages where the system allows (see
    // preferLargePages); results are unchanged.
    void PreferLargePages();

    uint64_t Size() const { return size_; }
    uint64_t Mask() const { return mask_; }
    // Whether anything has been stored since the table was made or cleared: an unwritten
    // table is already what a new one would be.
    bool Written() const { return written_.load(std::memory_order_relaxed); }

private:
    transEntry* entries_ = nullptr;
    uint64_t size_ = 0;
    uint64_t mask_ = 0;
    // Beside mask_, on the cache line every store reads anyway; written once per game.
    std::atomic<bool> written_{false};
};

// Probes run at every node: defined here so that the search inlines them.
inline TransResult TranspositionTable::Get(uint64_t key) const {
    if (size_ == 0) return {};
    const transEntry& e = entries_[key & mask_];
    if (loadKey(e.key) != key) return {};
    uint64_t data = loadWord(e.data);
    TransResult r;
    r.ok = true;
    r.move = static_cast<backend::Move>(static_cast<uint32_t>(data));
    r.value = static_cast<int16_t>(static_cast<uint16_t>(data >> 32));
    r.flag = static_cast<uint8_t>(data >> 48);
    r.depth = static_cast<int16_t>(static_cast<int>(static_cast<uint8_t>(data >> 56)) - 6);
    return r;
}

inline void TranspositionTable::Set(uint64_t key, int16_t value, int depth, backend::Move bestMove, int flag) {
    if (size_ == 0) return;
    transEntry& e = entries_[key & mask_];
    uint64_t data = static_cast<uint64_t>(static_cast<uint32_t>(bestMove)) |
                    static_cast<uint64_t>(static_cast<uint16_t>(value)) << 32 |
                    static_cast<uint64_t>(static_cast<uint8_t>(flag)) << 48 |
                    static_cast<uint64_t>(static_cast<uint8_t>(depth + 6)) << 56;
    storeWord(e.data, data);
    publishKey(e.key, key);
    noteWritten(&e, sizeof e);
    if (!written_.load(std::memory_order_relaxed)) written_.store(true, std::memory_order_relaxed);
}

inline void TranspositionTable::Prefetch(uint64_t key) const {
    if (size_ != 0) prefetch(&entries_[key & mask_]);
}

// Built by the engine on each new game, from the Hash option. A table of 0 entries misses.
extern TranspositionTable GlobalTransTable;

// Creates a table for the given size; the caller releases the old one first.
TranspositionTable NewTransTable(uint64_t megabytes);

constexpr int16_t ValueToTrans(int value, int height) {
    if (value >= TransMateThreshold) return static_cast<int16_t>(value + height);
    if (value <= -TransMateThreshold) return static_cast<int16_t>(value - height);
    return static_cast<int16_t>(value);
}

constexpr int ValueFromTrans(int16_t value, int height) {
    if (value >= TransMateThreshold) return value - height;
    if (value <= -TransMateThreshold) return value + height;
    return value;
}

}  // namespace transposition
