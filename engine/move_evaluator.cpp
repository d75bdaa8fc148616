#include "engine/move_evaluator.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/sort_network.h"
#include "evaluation/see.h"

namespace engine {

using backend::EvaledMove;
using backend::Move;

namespace {

constexpr size_t shellSortGaps[] = {23, 10, 4, 1};
// maxMoveToFirst's keys: the index below the value; a move list is never longer than this.
constexpr int IndexBits = 8;
constexpr size_t IndexLimit = size_t{1} << IndexBits;
// The history bonus grows with depth squared up to this cap, which keeps entries in range.
constexpr int MaxHistoryBonus = 400;
constexpr int HistoryGain = 32;
// Gain times divisor, 32 * 512 = 16384, is where growth and decay cancel, hence MaxHistory. The
// bonus cap must stay below 512, or a step could overshoot that bound.
constexpr int HistoryDecayDivisor = 512;

}  // namespace

// Pawn takes queen gives 8 * 145 - 10 = 1150, queen takes pawn 8 * 10 - 145 = -65.
int mvvlva(Move move) {
    int captureScore = mvvlvaScores[backend::CapturedPiece(move)];
    if (backend::IsPromotion(move)) captureScore += mvvlvaScores[backend::PromotedPiece(move)] - mvvlvaScores[backend::Pawn];
    return 8 * captureScore - mvvlvaScores[backend::MovedPiece(move)];
}

void MoveEvaluator::Clear() {
    for (auto& side : EvalHistory)
        for (auto& from : side) std::fill(std::begin(from), std::end(from), 0);
    for (auto& side : CounterMoves)
        for (auto& from : side) std::fill(std::begin(from), std::end(from), 0);
    // The search never reads killers above height 126.
    for (int h = 0; h < 127; ++h) ResetKillers(h);
}

// alphaBeta calls this for height + 1 on entering a node, so killers are shared among that node's
// children but not with their cousins.
void MoveEvaluator::ResetKillers(int height) {
    KillerMoves[height][0] = 0;
    KillerMoves[height][1] = 0;
}

void MoveEvaluator::Update(const backend::Position& pos, std::span<const Move> moves, Move bestMove, int depth,
                           int height) {
    const int side = static_cast<int>(pos.SideToMove);
    // After a null move the position has no last move: neither killers nor counters apply.
    if (pos.LastMove != 0) {
        // Shifting only on a change keeps the two slots from holding the same move.
        if (KillerMoves[height][0] != bestMove) {
            KillerMoves[height][1] = KillerMoves[height][0];
            KillerMoves[height][0] = bestMove;
        }
        CounterMoves[side][backend::From(pos.LastMove)][backend::To(pos.LastMove)] = bestMove;
    }
    const int64_t bonus = std::min(depth * depth, MaxHistoryBonus);
    for (Move m : moves) {
        int64_t& h = EvalHistory[side][backend::From(m)][backend::To(m)];
        if (m == bestMove) {
            // From 0 at depth 20 the bonus is 400 and the entry becomes 12800; a second time it
            // gains 12800 - 10000 and reaches 15600.
            h = h + HistoryGain * bonus - (h * bonus) / HistoryDecayDivisor;
            // Quiet moves tried after the best one keep their history; only those before it are
            // lowered.
            break;
        }
        h = h - HistoryGain * bonus - (h * bonus) / HistoryDecayDivisor;
    }
}

namespace {

// The key of maxMoveToFirst: the value above the reversed place, distinct for every place.
int64_t pickKey(int64_t value, size_t i) {
    return static_cast<int64_t>(static_cast<uint64_t>(value) << IndexBits) | static_cast<int64_t>(IndexLimit - 1 - i);
}

// Swaps the entry of the greatest key to the front, as maxMoveToFirst would.
void swapKeyToFirst(std::span<EvaledMove> moves, int64_t top) {
    std::swap(moves[0], moves[IndexLimit - 1 - static_cast<size_t>(top & (IndexLimit - 1))]);
}

}  // namespace

template <bool Pick>
void MoveEvaluator::evaluateMoves(const backend::Position& pos, std::span<EvaledMove> moves, Move fromTrans,
                                  int height) const {
    const int side = static_cast<int>(pos.SideToMove);
    const Move counter =
        pos.LastMove != 0 ? CounterMoves[side][backend::From(pos.LastMove)][backend::To(pos.LastMove)] : 0;
    const Move killer0 = KillerMoves[height][0];
    const Move killer1 = KillerMoves[height][1];
    int64_t top = INT64_MIN;
    for (size_t i = 0; i < moves.size(); ++i) {
        EvaledMove& em = moves[i];
        const Move m = em.move;
        if (m == fromTrans) {
            em.Value = HashMoveValue;
        } else if (backend::IsCaptureOrPromotion(m)) {
            em.Value = evaluation::SeeAbove(pos, m, 0) ? GoodCaptureValue + mvvlva(m) : mvvlva(m) + LosingCaptureValue;
        } else if (m == killer0) {
            em.Value = FirstKillerValue;
        } else if (m == killer1) {
            em.Value = SecondKillerValue;
        } else if (m == counter) {
            em.Value = CounterMoveValue;
        } else {
            em.Value = EvalHistory[side][backend::From(m)][backend::To(m)];
        }
        if constexpr (Pick) top = std::max(top, pickKey(em.Value, i));
    }
    if constexpr (Pick) {
        if (moves.size() > IndexLimit) maxMoveToFirst(moves);
        else if (!moves.empty()) swapKeyToFirst(moves, top);
    }
}

void MoveEvaluator::EvaluateMoves(const backend::Position& pos, std::span<EvaledMove> moves, Move fromTrans,
                                  int height, int) const {
    evaluateMoves<false>(pos, moves, fromTrans, height);
}

void MoveEvaluator::EvaluateMovesAndPick(const backend::Position& pos, std::span<EvaledMove> moves, Move fromTrans,
                                         int height) const {
    evaluateMoves<true>(pos, moves, fromTrans, height);
}

template <bool Pick>
void MoveEvaluator::evaluateQsMoves(const backend::Position& pos, std::span<EvaledMove> moves, Move bestMove,
                                    bool inCheck) const {
    const int side = static_cast<int>(pos.SideToMove);
    int64_t top = INT64_MIN;
    for (size_t i = 0; i < moves.size(); ++i) {
        EvaledMove& em = moves[i];
        const Move m = em.move;
        if (m == bestMove) em.Value = HashMoveValue;
        else if (!inCheck) em.Value = mvvlva(m);
        else if (backend::IsCaptureOrPromotion(m)) em.Value = GoodCaptureValue + mvvlva(m);
        else em.Value = EvalHistory[side][backend::From(m)][backend::To(m)];
        if constexpr (Pick) top = std::max(top, pickKey(em.Value, i));
    }
    if constexpr (Pick) {
        if (moves.size() > IndexLimit) maxMoveToFirst(moves);
        else if (!moves.empty()) swapKeyToFirst(moves, top);
    }
}

void MoveEvaluator::EvaluateQsMoves(const backend::Position& pos, std::span<EvaledMove> moves, Move bestMove,
                                    bool inCheck) const {
    evaluateQsMoves<false>(pos, moves, bestMove, inCheck);
}

void MoveEvaluator::EvaluateQsMovesAndPick(const backend::Position& pos, std::span<EvaledMove> moves, Move bestMove,
                                           bool inCheck) const {
    evaluateQsMoves<true>(pos, moves, bestMove, inCheck);
}

namespace {

// One insertion pass over the elements gap apart; the gap is a constant, so the strides are.
template <size_t Gap>
void insertionPass(EvaledMove* moves, size_t n) {
    for (size_t i = Gap; i < n; ++i) {
        const EvaledMove carried = moves[i];
        size_t j = i;
        for (; j >= Gap && moves[j - Gap].Value < carried.Value; j -= Gap) moves[j] = moves[j - Gap];
        moves[j] = carried;
    }
}

void insertionSort(EvaledMove* moves, size_t n) {
    static_assert(std::size(shellSortGaps) == 4);
    insertionPass<shellSortGaps[0]>(moves, n);
    insertionPass<shellSortGaps[1]>(moves, n);
    insertionPass<shellSortGaps[2]>(moves, n);
    insertionPass<shellSortGaps[3]>(moves, n);
}

// The same order from fixed networks of compare-exchanges. An insertion pass sorts each chain of
// places gap apart stably, in descending order: that is, on the key (value, then the earlier place
// first). Those keys are distinct, so every correct sort of them gives the one order the pass
// gives, ties among values included, and a network of selects sorts them with no branch on the
// data. A key holds the value above the place the entry has before the pass (reversed, so that
// the earlier place is the greater key) and the entry's index in the list as it came.
constexpr int KeyPlaceShift = 8;
constexpr int KeyValueShift = 16;
constexpr int64_t KeyIndexMask = 0xFF;
constexpr int64_t KeyPlaceMask = 0xFF00;
// Values within +-2^NetworkValueBits keep every key and every difference of two keys within 64 bits.
constexpr int NetworkValueBits = 45;
// Below every key: fills the places of a network beyond the list.
constexpr int64_t PadKey = -(int64_t{1} << 62);
// Lists of these lengths are sorted by the networks (the shorter ones cost the insertions little);
// the last pass of lists longer than NetworkMergeLimit merges the four chains in two rounds of
// branch-free merges, of the shorter ones by a network of merges.
constexpr size_t NetworkMinLength = 5;
constexpr size_t NetworkMergeLimit = 16;
constexpr size_t ShortMergeLimit = 8;
constexpr size_t NetworkMaxLength = 64;

int64_t sortKey(int64_t value, size_t place, size_t index) {
    return static_cast<int64_t>(static_cast<uint64_t>(value) << KeyValueShift) |
           static_cast<int64_t>((IndexLimit - 1 - place) << KeyPlaceShift) | static_cast<int64_t>(index);
}

// Puts the greater key at place i and the lesser at place j, by selects.
inline void compareExchange(int64_t* keys, size_t i, size_t j) {
    const int64_t x = keys[i], y = keys[j];
    const int64_t swapped = (x ^ y) & ((x - y) >> 63);
    keys[i] = x ^ swapped;
    keys[j] = y ^ swapped;
}

template <size_t Length>
constexpr Network chainNetwork = batcher(Length);
template <size_t Length>
constexpr Network mergeNetwork = batcher(Length, Length / 4);

template <const Network& Net, size_t Stride, size_t... C>
inline void applyNetwork(int64_t* keys, std::index_sequence<C...>) {
    (compareExchange(keys, Net.pairs[C][0] * Stride, Net.pairs[C][1] * Stride), ...);
}

// Sorts the chains first .. last - 1 (each of Length places gap apart) when length is Length.
template <size_t Gap, size_t MaxLength, size_t Length = 2>
void sortChains(int64_t* keys, size_t length, size_t first, size_t last) {
    if constexpr (Length <= MaxLength) {
        if (length != Length) return sortChains<Gap, MaxLength, Length + 1>(keys, length, first, last);
        for (size_t c = first; c < last; ++c)
            applyNetwork<chainNetwork<Length>, Gap>(keys + c, std::make_index_sequence<chainNetwork<Length>.size>{});
    }
}

// One pass of the shell sort over the keys, the places of the keys then renewed.
template <size_t Gap, size_t MaxLength>
void networkPass(int64_t* keys, size_t n) {
    if (n <= Gap) return;
    static_assert((NetworkMaxLength + Gap - 1) / Gap <= MaxLength);
    const size_t q = n / Gap, r = n % Gap;  // r chains of q + 1 places, the others of q
    sortChains<Gap, MaxLength>(keys, q + 1, 0, r);
    sortChains<Gap, MaxLength>(keys, q, r, Gap);
    for (size_t p = 0; p < n; ++p)
        keys[p] = (keys[p] & ~KeyPlaceMask) | static_cast<int64_t>((IndexLimit - 1 - p) << KeyPlaceShift);
}

// The entry a key stands for: the move the list held at its index, the value the key holds.
EvaledMove entryOf(int64_t key, const Move* movesAsCame) {
    return {movesAsCame[key & KeyIndexMask], key >> KeyValueShift};
}

// The last pass of a list of at most Length places whose four chains (gap 4) are in order: the
// merges of the chains as four blocks, each padded to Length / 4 places.
template <size_t Length>
void mergePass(int64_t* keys, size_t n, EvaledMove* moves, const Move* movesAsCame) {
    constexpr size_t Block = Length / 4;
    for (size_t p = n; p < Length; ++p) keys[p] = PadKey;
    applyNetwork<mergeNetwork<Length>, 1>(keys, std::make_index_sequence<mergeNetwork<Length>.size>{});
    for (size_t v = 0; v < n; ++v) moves[v] = entryOf(keys[v / Block + 4 * (v % Block)], movesAsCame);
}

// Above every key: the place before a run, so that a merge from the back never takes it.
constexpr int64_t TopKey = int64_t{1} << 62;

// A run of keys in descending order between the two marks: run[0] is TopKey, the keys at
// 1 .. length, PadKey after them.
constexpr size_t MaxRun = NetworkMaxLength + 2;

// Merges two runs of distinct keys into out (descending), from the front and the back at once:
// two short chains of dependent loads rather than one long one.
void mergeRuns(const int64_t* a, size_t lengthA, const int64_t* b, size_t lengthB, int64_t* out) {
    const size_t total = lengthA + lengthB;
    const int64_t *frontA = a + 1, *frontB = b + 1, *backA = a + lengthA, *backB = b + lengthB;
    for (size_t t = 0; t < total / 2; ++t) {
        const int64_t x = *frontA, y = *frontB;
        const int64_t takeA = (y - x) >> 63;  // all ones when x is the greater
        out[t] = y ^ ((x ^ y) & takeA);
        frontA += takeA & 1;
        frontB += 1 - (takeA & 1);
        const int64_t u = *backA, w = *backB;
        const int64_t takeBackA = (u - w) >> 63;  // all ones when u is the lesser
        out[total - 1 - t] = w ^ ((u ^ w) & takeBackA);
        backA -= takeBackA & 1;
        backB -= 1 - (takeBackA & 1);
    }
    if (total % 2 != 0) out[total / 2] = std::max(*frontA, *frontB);
}

// The last pass of a list whose four chains (gap 4) are in order: two rounds of merges.
void mergeChains(const int64_t* keys, size_t n, EvaledMove* moves, const Move* movesAsCame) {
    int64_t chains[4][MaxRun], pairs[2][MaxRun], sorted[NetworkMaxLength];
    size_t lengths[4];
    for (size_t c = 0; c < 4; ++c) {
        size_t r = 0;
        chains[c][0] = TopKey;
        for (size_t p = c; p < n; p += 4) chains[c][++r] = keys[p];
        chains[c][r + 1] = PadKey;
        lengths[c] = r;
    }
    for (size_t h = 0; h < 2; ++h) {
        const size_t length = lengths[2 * h] + lengths[2 * h + 1];
        pairs[h][0] = TopKey;
        mergeRuns(chains[2 * h], lengths[2 * h], chains[2 * h + 1], lengths[2 * h + 1], pairs[h] + 1);
        pairs[h][length + 1] = PadKey;
    }
    mergeRuns(pairs[0], lengths[0] + lengths[1], pairs[1], lengths[2] + lengths[3], sorted);
    for (size_t p = 0; p < n; ++p) moves[p] = entryOf(sorted[p], movesAsCame);
}

// Returns false, the list untouched, when a value is beyond NetworkValueBits.
bool networkSort(EvaledMove* moves, size_t n) {
    int64_t keys[NetworkMaxLength];
    Move movesAsCame[NetworkMaxLength];
    uint64_t beyond = 0;
    for (size_t i = 0; i < n; ++i) {
        movesAsCame[i] = moves[i].move;
        keys[i] = sortKey(moves[i].Value, i, i);
        beyond |= (static_cast<uint64_t>(moves[i].Value) + (uint64_t{1} << NetworkValueBits)) >> (NetworkValueBits + 1);
    }
    if (beyond != 0) return false;
    networkPass<shellSortGaps[0], 3>(keys, n);
    networkPass<shellSortGaps[1], 7>(keys, n);
    networkPass<shellSortGaps[2], 16>(keys, n);
    static_assert(shellSortGaps[2] == 4 && shellSortGaps[3] == 1);
    if (n <= ShortMergeLimit) mergePass<ShortMergeLimit>(keys, n, moves, movesAsCame);
    else if (n <= NetworkMergeLimit) mergePass<NetworkMergeLimit>(keys, n, moves, movesAsCame);
    else mergeChains(keys, n, moves, movesAsCame);
    return true;
}

}  // namespace

void sortMoves(std::span<EvaledMove> moves) {
    const size_t n = moves.size();
    if (n < NetworkMinLength || n > NetworkMaxLength || !networkSort(moves.data(), n)) insertionSort(moves.data(), n);
}

void maxMoveToFirst(std::span<EvaledMove> moves) {
    // One key per move, the value above its reversed index: keys are distinct, and the greatest
    // is the greatest value at its earliest place. Two running maxima halve the chain of
    // selects; a max of integers stays a select, never a branch on the data.
    const size_t n = moves.size();
    if (n > IndexLimit) {
        size_t best = 0;
        for (size_t i = 1; i < n; ++i)
            if (moves[i].Value > moves[best].Value) best = i;
        std::swap(moves[0], moves[best]);
        return;
    }
    auto key = [&](size_t i) { return pickKey(moves[i].Value, i); };
    int64_t even = key(0), odd = INT64_MIN;
    size_t i = 1;
    for (; i + 1 < n; i += 2) {
        odd = std::max(odd, key(i));
        even = std::max(even, key(i + 1));
    }
    if (i < n) odd = std::max(odd, key(i));
    swapKeyToFirst(moves, std::max(even, odd));
}

void moveToFirst(std::span<EvaledMove> moves, Move move) {
    for (size_t i = 0; i < moves.size(); ++i)
        if (moves[i].move == move) {
            std::swap(moves[0], moves[i]);
            return;
        }
}

}  // namespace engine
