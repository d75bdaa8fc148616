#pragma once
// Cache of the pawn-and-king evaluation term, keyed by the position's PawnKey. The tuning
// modes install a table that stores nothing, so the interface is abstract.
#include <cstdint>
#include <memory>
#include <utility>

#include "utils/score.h"

namespace transposition {

class PawnKingTable {
public:
    virtual ~PawnKingTable() = default;
    virtual void Clear() = 0;
    virtual std::pair<bool, utils::Score> Get(uint64_t key) const = 0;
    virtual void Set(uint64_t key, utils::Score score) = 0;
    // Asks for the cache line of the key's entry ahead of a Get; changes nothing.
    virtual void Prefetch(uint64_t /*key*/) const {}
};

// Direct-mapped, one entry per slot, shared by all threads without locks. A table
// of 0 entries (PawnHash 0) answers every Get with a miss and ignores Set.
class PKTable final : public PawnKingTable {
public:
    explicit PKTable(uint64_t megabytes);
    ~PKTable() override;
    PKTable(const PKTable&) = delete;
    PKTable& operator=(const PKTable&) = delete;

    void Clear() override;
    std::pair<bool, utils::Score> Get(uint64_t key) const override;
    void Set(uint64_t key, utils::Score score) override;
    void Prefetch(uint64_t key) const override;

    uint64_t Size() const { return size_; }

private:
    struct PKTableEntry {
        uint64_t key;
        uint64_t score;  // the packed Score in the low 32 bits
    };
    PKTableEntry* entries_ = nullptr;
    uint64_t size_ = 0;
    uint64_t mask_ = 0;
};

// Stores nothing: every Get misses. Installed while tuning.
class emptyPKTableType final : public PawnKingTable {
public:
    void Clear() override {}
    std::pair<bool, utils::Score> Get(uint64_t) const override { return {false, utils::Score()}; }
    void Set(uint64_t, utils::Score) override {}
};

// The process-wide table read by the evaluation. Replaced (never while a search runs) by
// InstallPawnKingTable; starts as an empty table so the evaluation always has one.
extern PawnKingTable* globalPawnKingTable;
inline PawnKingTable& GlobalPawnKingTable() { return *globalPawnKingTable; }
void InstallPawnKingTable(std::unique_ptr<PawnKingTable> table);
// The entry count of the installed PKTable; 0 when another kind (or none) is installed.
uint64_t PawnKingTableSize();
// Drops the current table (installing an empty one) so its memory is free before a new one.
void ReleasePawnKingTable();

}  // namespace transposition
