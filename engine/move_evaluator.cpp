#include "engine/move_evaluator.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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
constexpr int HistoryDecayDivisor = 512;

}  // namespace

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

void MoveEvaluator::ResetKillers(int height) {
    KillerMoves[height][0] = 0;
    KillerMoves[height][1] = 0;
}

void MoveEvaluator::Update(const backend::Position& pos, std::span<const Move> moves, Move bestMove, int depth,
                           int height) {
    const int side = static_cast<int>(pos.SideToMove);
    // After a null move the position has no last move: neither killers nor counters apply.
    if (pos.LastMove != 0) {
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
            h = h + HistoryGain * bonus - (h * bonus) / HistoryDecayDivisor;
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

}  // namespace

void sortMoves(std::span<EvaledMove> moves) {
    static_assert(std::size(shellSortGaps) == 4);
    const size_t n = moves.size();
    insertionPass<shellSortGaps[0]>(moves.data(), n);
    insertionPass<shellSortGaps[1]>(moves.data(), n);
    insertionPass<shellSortGaps[2]>(moves.data(), n);
    insertionPass<shellSortGaps[3]>(moves.data(), n);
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
