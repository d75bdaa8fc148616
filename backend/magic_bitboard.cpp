#include "backend/magic_bitboard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "utils/channel.h"
#include "utils/random.h"

namespace backend {

Bitboard rookBlockerMask[64];
Bitboard bishopBlockerMask[64];
Bitboard rookMagicIndex[64];
Bitboard bishopMagicIndex[64];
Bitboard rookMoveBoard[64][4096];
Bitboard bishopMoveBoard[64][512];

namespace {

constexpr int rookShift = 52;
constexpr int bishopShift = 55;

bool onFileA(int sq) { return File(sq) == 0; }
bool onFileH(int sq) { return File(sq) == 7; }
bool onRank1(int sq) { return Rank(sq) == 0; }
bool onRank8(int sq) { return Rank(sq) == 7; }

// A walk direction and the board edges it heads for: it never starts from, or steps past, them.
struct Ray {
    int step;
    Bitboard edges;
};
constexpr Ray diagonals[4] = {{9, FileH | Rank8}, {-7, FileH | Rank1}, {-9, FileA | Rank1}, {7, FileA | Rank8}};
constexpr Ray straights[4] = {{-1, FileA}, {1, FileH}, {8, Rank8}, {-8, Rank1}};

// Walks each ray from idx until it passes an edge square (one outside stopMask) or a blocker.
Bitboard walkRays(const Ray (&rays)[4], int idx, Bitboard stopMask, Bitboard board) {
    Bitboard result = 0;
    for (const Ray& ray : rays) {
        if (ray.edges & (Bitboard{1} << idx)) continue;
        for (int sq = idx + ray.step;; sq += ray.step) {
            Bitboard b = Bitboard{1} << sq;
            result |= b;
            if (!(stopMask & b) || (board & b)) break;
        }
    }
    return result;
}

// The worker's view of the process-wide source: values are fetched in blocks to keep the lock
// out of the candidate loop and used strictly in the order drawn (what is left of the last
// block when the worker ends is dropped), so every run sees the same candidates.
class DrawStream {
public:
    // The next twelve values: the draws of one candidate.
    const uint32_t* NextTwelve() {
        if (next_ == block_.size()) {
            utils::Random32Fill(block_);
            next_ = 0;
        }
        const uint32_t* draws = block_.data() + next_;
        next_ += 12;
        return draws;
    }

private:
    std::array<uint32_t, 12 * 85> block_{};
    size_t next_ = block_.size();
};

// Four draws, low 16 bits of each, the first in the top bits.
Bitboard u64rand(const uint32_t* draws) {
    Bitboard r = 0;
    for (int i = 0; i < 4; ++i) r = (r << 16) | (draws[i] & 0xFFFF);
    return r;
}

// Sparse candidates: each bit is set with probability 1/8.
Bitboard biasedRandom(DrawStream& stream) {
    const uint32_t* draws = stream.NextTwelve();
    return u64rand(draws) & u64rand(draws + 4) & u64rand(draws + 8);
}

// Numbers the distinct attack sets of one square in a small open-addressed table. An attack
// set is never empty, so an empty slot holds 0.
class AttackSetIds {
public:
    uint64_t IdOf(Bitboard attacks) {
        size_t slot = static_cast<size_t>((attacks * 0x9E3779B97F4A7C15ULL) >> 56);
        while (keys_[slot] != 0 && keys_[slot] != attacks) slot = (slot + 1) % keys_.size();
        if (keys_[slot] == 0) {
            keys_[slot] = attacks;
            ids_[slot] = count_++;
        }
        return ids_[slot];
    }
    size_t Count() const { return count_; }

private:
    std::array<Bitboard, 256> keys_{};
    std::array<uint64_t, 256> ids_{};
    uint64_t count_ = 0;
};

// The trial table of the magic search, kept for all the squares of one worker: a slot holds
// the stamp of the candidate that wrote it (upper half) and an attack-set id (lower half).
template <size_t Slots>
struct SlotTable {
    std::vector<uint64_t> slot = std::vector<uint64_t>(Slots);  // stamp 0 is never a candidate's
    uint64_t stamp = 0;

    uint64_t NextStamp() { return stamp += uint64_t{1} << 32; }
};

// Tries random candidates until every subset indexes a slot that holds either nothing yet
// or the same attack set. Each slot packs the candidate's stamp with a small id of the attack
// set, so the whole table stays in the first-level cache and is never cleared between
// candidates: a slot whose stamp is not the current one counts as empty.
template <size_t Slots>
Bitboard findMagic(const std::vector<Bitboard>& array, const Bitboard* cmpArray, int bits, DrawStream& draws,
                   SlotTable<Slots>& slots) {
    struct Entry {
        Bitboard subset;
        uint64_t id;
    };
    // Small ids for the distinct attack sets (at most 144 of them), numbered as they are met.
    AttackSetIds ids;
    std::vector<Entry> entries(array.size());
    for (size_t idx = 0; idx < array.size(); ++idx) entries[idx] = {array[idx], ids.IdOf(cmpArray[idx])};
    // A candidate fails exactly when two subsets with different attack sets share a slot,
    // whatever the order they are tried in, so the order is chosen to find such a pair soon:
    // one subset of each attack set first (any collision among them is fatal), the rest after,
    // each part scrambled (the enumeration order changes the lowest mask bit only halfway
    // through). The scramble has its own fixed generator: the process-wide draws are untouched.
    std::minstd_rand scramble(static_cast<uint32_t>(array.size()));
    for (size_t i = entries.size(); i > 1; --i) std::swap(entries[i - 1], entries[scramble() % i]);
    std::vector<bool> seen(ids.Count());
    std::vector<Entry> ordered, rest;
    for (const Entry& e : entries) {
        (seen[e.id] ? rest : ordered).push_back(e);
        seen[e.id] = true;
    }
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    entries.swap(ordered);

    for (;;) {
        const Bitboard magic = biasedRandom(draws);
        const uint64_t stamp = slots.NextStamp();
        bool ok = true;
        for (const Entry& entry : entries) {
            uint64_t& slot = slots.slot[(entry.subset * magic) >> bits];
            const uint64_t mine = stamp | entry.id;
            if ((slot ^ stamp) < (uint64_t{1} << 32) && slot != mine) {
                ok = false;
                break;
            }
            slot = mine;
        }
        if (ok) return magic;
    }
}

// One worker takes the squares from a rendezvous queue, so the random draws come in a
// fixed order and the same magics come out on every run. For each square it lists the
// subsets of the mask in enumeration order with their ray-walked attack sets (the reference
// the search checks candidates against), finds the magic, and files the attack sets of the
// square's row by magic index; the row is final when the worker has been joined.
template <size_t Slots>
void initSlider(const Bitboard (&masks)[64], Bitboard (*walk)(int, Bitboard), Bitboard (&moveBoard)[64][Slots],
                Bitboard (&magics)[64], int bits) {
    utils::Channel<int> squares(0);
    utils::WaitGroup done;
    done.Add(1);
    std::thread worker([&] {
        struct Finish {
            utils::WaitGroup& group;
            ~Finish() { group.Done(); }
        } finish{done};
        DrawStream draws;
        SlotTable<Slots> slots;
        std::vector<Bitboard> subsets, attacks;
        subsets.reserve(Slots);
        attacks.reserve(Slots);
        while (auto idx = squares.Receive()) {
            const int sq = *idx;
            combinationsInto(masks[sq], subsets);
            attacks.clear();
            for (const Bitboard subset : subsets) attacks.push_back(walk(sq, subset));
            const Bitboard magic = findMagic<Slots>(subsets, attacks.data(), bits, draws, slots);
            magics[sq] = magic;
            // Slots no subset reaches stay 0 and are never read.
            Bitboard* row = moveBoard[sq];
            std::fill(row, row + Slots, 0);
            for (size_t i = 0; i < subsets.size(); ++i) row[(subsets[i] * magic) >> bits] = attacks[i];
        }
    });
    for (int sq = 0; sq < 64; ++sq) squares.Send(sq);
    squares.Close();
    done.Wait();
    worker.join();
}

}  // namespace

Bitboard generateRookBlockerMask(Bitboard b) {
    const int sq = BitScan(b);
    Bitboard mask = (FILES[File(sq)] | RANKS[Rank(sq)]) & ~b;
    if (!onFileA(sq)) mask &= ~FileA;
    if (!onFileH(sq)) mask &= ~FileH;
    if (!onRank1(sq)) mask &= ~Rank1;
    if (!onRank8(sq)) mask &= ~Rank8;
    return mask;
}

Bitboard generateBishopBlockerMask(Bitboard b) {
    const int origin = BitScan(b);
    Bitboard mask = 0;
    for (const Ray& ray : diagonals) {
        // The edge square that ends a walk is never added: no blocker there changes the attacks.
        for (int sq = origin; !(ray.edges & (Bitboard{1} << sq)); sq += ray.step) mask |= Bitboard{1} << sq;
    }
    return mask & ~b;
}

void combinationsInto(Bitboard x, std::vector<Bitboard>& result) {
    // Same order as "subsets without the lowest bit, then those again with it", built from
    // the highest bit down.
    result.assign(1, 0);
    result.reserve(size_t{1} << PopCount(x));
    for (int i = 63; i >= 0; --i) {
        const Bitboard b = Bitboard{1} << i;
        if (!(x & b)) continue;
        const size_t n = result.size();
        for (size_t k = 0; k < n; ++k) result.push_back(result[k] | b);
    }
}

std::vector<Bitboard> combinations(Bitboard x) {
    std::vector<Bitboard> result;
    combinationsInto(x, result);
    return result;
}

Bitboard generateRookMoveBoard(int idx, Bitboard board) {
    return walkRays(straights, idx, rookBlockerMask[idx], board);
}
Bitboard generateBishopMoveBoard(int idx, Bitboard board) {
    return walkRays(diagonals, idx, bishopBlockerMask[idx], board);
}

void initMagics() {
    initArray(rookBlockerMask, generateRookBlockerMask);
    initSlider(rookBlockerMask, generateRookMoveBoard, rookMoveBoard, rookMagicIndex, rookShift);
    initArray(bishopBlockerMask, generateBishopBlockerMask);
    initSlider(bishopBlockerMask, generateBishopMoveBoard, bishopMoveBoard, bishopMagicIndex, bishopShift);
}

}  // namespace backend
