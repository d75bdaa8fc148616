/*
 * Caches pawn-and-king scores and decides which table the evaluation reads. A key's low bits pick
 * the slot and the stored full key confirms it. Readers go through a raw pointer, while a separate
 * unique_ptr owns the installed table.
 */
#include "transposition/pawn_king_table.h"

#include <cstring>

#include "transposition/prefetch_amd64.h"
#include "transposition/table_memory.h"

namespace transposition {

namespace {

emptyPKTableType emptyTable;
std::unique_ptr<PawnKingTable> installedTable;

}  // namespace

PawnKingTable* globalPawnKingTable = &emptyTable;

PKTable::PKTable(uint64_t megabytes) {
    uint64_t count = tableEntries(megabytes);
    entries_ = static_cast<PKTableEntry*>(allocateTable(count, sizeof(PKTableEntry)));
    // Halving in allocateTable keeps count a power of two, so size_ - 1 still works as an index
    // mask.
    size_ = entries_ ? count : 0;
    mask_ = size_ ? size_ - 1 : 0;
}

PKTable::~PKTable() { freeTable(entries_); }

void PKTable::Clear() {
    if (entries_) std::memset(static_cast<void*>(entries_), 0, size_ * sizeof(PKTableEntry));
}

std::pair<bool, utils::Score> PKTable::Get(uint64_t key) const {
    if (size_ == 0) return {false, utils::Score()};
    const PKTableEntry& e = entries_[key & mask_];
    if (loadKey(e.key) != key) return {false, utils::Score()};
    return {true, utils::Score(static_cast<int32_t>(static_cast<uint32_t>(loadWord(e.score))))};
}

void PKTable::Set(uint64_t key, utils::Score score) {
    if (size_ == 0) return;
    PKTableEntry& e = entries_[key & mask_];
    // Written before the key, so a reader that matches the key sees at least this score.
    storeWord(e.score, static_cast<uint32_t>(score.raw));
    publishKey(e.key, key);
}

void PKTable::Prefetch(uint64_t key) const {
    if (size_ != 0) prefetch(&entries_[key & mask_]);
}

void InstallPawnKingTable(std::unique_ptr<PawnKingTable> table) {
    globalPawnKingTable = table ? table.get() : static_cast<PawnKingTable*>(&emptyTable);
    // Destroys the old table, which the raw pointer has already left.
    installedTable = std::move(table);
}

uint64_t PawnKingTableSize() {
    // The cast yields null both for an absent table and for one of another kind.
    const auto* table = dynamic_cast<const PKTable*>(installedTable.get());
    return table ? table->Size() : 0;
}

void ReleasePawnKingTable() {
    globalPawnKingTable = &emptyTable;
    installedTable.reset();
}

}  // namespace transposition
