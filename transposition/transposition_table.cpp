#include "transposition/transposition_table.h"

#include <cstring>
#include <utility>

#include "transposition/prefetch_amd64.h"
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
      mask_(std::exchange(other.mask_, 0)) {}

TranspositionTable& TranspositionTable::operator=(TranspositionTable&& other) noexcept {
    if (this != &other) {
        freeTable(entries_);
        entries_ = std::exchange(other.entries_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mask_ = std::exchange(other.mask_, 0);
    }
    return *this;
}

TransResult TranspositionTable::Get(uint64_t key) const {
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

void TranspositionTable::Set(uint64_t key, int16_t value, int depth, backend::Move bestMove, int flag) {
    if (size_ == 0) return;
    transEntry& e = entries_[key & mask_];
    uint64_t data = static_cast<uint64_t>(static_cast<uint32_t>(bestMove)) |
                    static_cast<uint64_t>(static_cast<uint16_t>(value)) << 32 |
                    static_cast<uint64_t>(static_cast<uint8_t>(flag)) << 48 |
                    static_cast<uint64_t>(static_cast<uint8_t>(depth + 6)) << 56;
    storeWord(e.data, data);
    publishKey(e.key, key);
}

void TranspositionTable::Prefetch(uint64_t key) const {
    if (size_ != 0) prefetch(&entries_[key & mask_]);
}

void TranspositionTable::Clear() {
    if (entries_) std::memset(static_cast<void*>(entries_), 0, size_ * sizeof(transEntry));
}

TranspositionTable NewTransTable(uint64_t megabytes) { return TranspositionTable(megabytes); }

}  // namespace transposition
