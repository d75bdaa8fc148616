#include "backend/magic_bitboard.h"

#include <algorithm>
#include <array>
#include <vector>

#include "utils/fed_worker.h"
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
// Two upward rays (to higher squares), then two downward: the reference attacks rely on it.
constexpr Ray diagonals[4] = {{9, FileH | Rank8}, {7, FileA | Rank8}, {-7, FileH | Rank1}, {-9, FileA | Rank1}};
constexpr Ray straights[4] = {{1, FileH}, {8, Rank8}, {-1, FileA}, {-8, Rank1}};
constexpr bool upwardFirst(const Ray (&rays)[4]) {
    return rays[0].step > 0 && rays[1].step > 0 && rays[2].step < 0 && rays[3].step < 0;
}
static_assert(upwardFirst(diagonals) && upwardFirst(straights));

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

// Each ray from every square to the board edge, the square itself left out: the reference
// attack sets below cut a ray behind its first blocker with one bit scan instead of a walk.
struct RayTable {
    Bitboard toward[4][64];
};

RayTable buildRays(const Ray (&rays)[4]) {
    RayTable table{};
    for (int dir = 0; dir < 4; ++dir)
        for (int sq = 0; sq < 64; ++sq)
            for (int to = sq; !(rays[dir].edges & (Bitboard{1} << to));) {
                to += rays[dir].step;
                table.toward[dir][sq] |= Bitboard{1} << to;
            }
    return table;
}

// The worker's view of the process-wide source: draws are fetched in blocks to keep the lock
// out of the candidate loop and used strictly in the order drawn (what is left of the last
// block when the worker ends is dropped), so every run sees the same candidates. Each
// candidate is made of twelve draws, fetched as three words of four.
class CandidateStream {
public:
    // Sparse candidates: the AND of three words leaves each bit set with probability 1/8.
    Bitboard Next() {
        if (next_ == block_.size()) {
            utils::Random16x4Fill(block_);
            next_ = 0;
        }
        const Bitboard candidate = block_[next_] & block_[next_ + 1] & block_[next_ + 2];
        next_ += 3;
        return candidate;
    }

private:
    std::array<uint64_t, 3 * 85> block_{};  // 85 candidates, 1020 draws
    size_t next_ = block_.size();
};

// The attack set of a subset of the square's mask, ray by ray, and a small number that tells
// the square's attack sets apart: the lengths of the four ray parts, three bits each. Each
// ray is cut behind its first blocker; a sentinel bit (63 upward, 0 downward) stands in for
// a missing blocker, and since no ray leads on from it, the whole ray is kept.
struct AttackSet {
    Bitboard squares;
    uint64_t id;
};

AttackSet rayAttacks(const RayTable& table, int sq, Bitboard subset) {
    AttackSet set{0, 0};
    for (int dir = 0; dir < 4; ++dir) {
        const Bitboard ray = table.toward[dir][sq], blockers = ray & subset;
        const int stop = dir < 2 ? BitScan(blockers | (Bitboard{1} << 63)) : MostSignificantBit(blockers | 1);
        const Bitboard part = ray & ~table.toward[dir][stop];
        set.squares |= part;
        set.id |= uint64_t(PopCount(part)) << (3 * dir);
    }
    return set;
}

// A subset of one square's mask with the id of its attack set.
struct Subset {
    Bitboard occupancy;
    uint64_t id;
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
// or the same attack set. Each slot packs the candidate's stamp with the attack set's id, so
// the whole table stays in the first-level cache and is not cleared between candidates: a
// slot whose stamp is not the current one counts as empty.
//
// A candidate fails exactly when two subsets with different attack sets share a slot,
// whatever the order they are tried in, so the order is chosen to find such a pair soon. The
// subsets come in ascending size: sparse candidates mostly fail on the empty set and the
// single squares. A subset that makes a candidate fail moves one place forward, so the
// order drifts toward the pairs that fail this square's candidates.
template <int Shift, size_t Slots>
Bitboard findMagic(std::vector<Subset>& subsets, CandidateStream& candidates, SlotTable<Slots>& slots) {
    Subset* const first = subsets.data();
    Subset* const last = first + subsets.size();
    for (;;) {
        const Bitboard magic = candidates.Next();
        const uint64_t stamp = slots.NextStamp();
        Subset* subset = first;
        for (; subset != last; ++subset) {
            uint64_t& slot = slots.slot[(subset->occupancy * magic) >> Shift];
            const uint64_t mine = stamp | subset->id;
            // Written by this candidate (same upper half) for another attack set (not equal).
            if ((slot ^ mine) - 1 < (uint64_t{1} << 32) - 1) break;
            slot = mine;
        }
        if (subset == last) return magic;
        if (subset != first) std::swap(subset[0], subset[-1]);
    }
}

// One worker (utils::RunFedWorker) takes the squares one at a time, so the random draws come
// in a fixed order and the same magics come out on every run. For each square it lists the
// subsets of the mask with their attack sets (the reference the search checks candidates
// against), finds the magic, and files the attack sets of the square's row by magic index;
// the row is final when the worker has ended. Rows start zeroed (static storage, one
// search per process), so slots no subset reaches stay 0; they are never read.
template <int Shift, size_t Slots>
void initSlider(const Bitboard (&masks)[64], const Ray (&rays)[4], Bitboard (&moveBoard)[64][Slots],
                Bitboard (&magics)[64]) {
    static_assert(Slots == size_t{1} << (64 - Shift));
    utils::RunFedWorker(64, [&](const utils::NextItem& squares) {
        const RayTable table = buildRays(rays);
        CandidateStream candidates;
        SlotTable<Slots> slots;
        std::vector<Bitboard> enumerated, attacks(Slots);
        std::vector<Subset> subsets(Slots);
        enumerated.reserve(Slots);
        while (auto idx = squares()) {
            const int sq = *idx;
            combinationsInto(masks[sq], enumerated);
            // Enumeration order within each size, sizes ascending (a counting sort).
            const int maskBits = PopCount(masks[sq]);
            std::array<size_t, 14> start{};
            for (const Bitboard occupancy : enumerated) ++start[PopCount(occupancy) + 1];
            for (int size = 0; size < maskBits; ++size) start[size + 1] += start[size];
            subsets.resize(enumerated.size());
            for (size_t i = 0; i < enumerated.size(); ++i) {
                const Bitboard occupancy = enumerated[i];
                const AttackSet set = rayAttacks(table, sq, occupancy);
                attacks[i] = set.squares;
                subsets[start[PopCount(occupancy)]++] = {occupancy, set.id};
            }
            const Bitboard magic = findMagic<Shift>(subsets, candidates, slots);
            magics[sq] = magic;
            Bitboard* row = moveBoard[sq];
            for (size_t i = 0; i < enumerated.size(); ++i) row[(enumerated[i] * magic) >> Shift] = attacks[i];
        }
    });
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
    initSlider<rookShift>(rookBlockerMask, straights, rookMoveBoard, rookMagicIndex);
    initArray(bishopBlockerMask, generateBishopBlockerMask);
    initSlider<bishopShift>(bishopBlockerMask, diagonals, bishopMoveBoard, bishopMagicIndex);
}

}  // namespace backend
