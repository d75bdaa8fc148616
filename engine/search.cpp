#include "engine/search.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "backend/bitboard.h"
#include "engine/time_manager.h"
#include "evaluation/eval.h"
#include "evaluation/see.h"
#include "transposition/transposition_table.h"
#include "utils/random.h"

namespace engine {

using backend::EvaledMove;
using backend::Move;
using backend::Position;
using transposition::BoundExact;
using transposition::BoundLower;
using transposition::BoundUpper;
using transposition::GlobalTransTable;

int PawnValueMiddle = 0;

// ---- Shared rules ----

UciScore newUciScore(int64_t value) {
    UciScore s;
    if (value >= MinMateScore) s.Mate = (MateScore + 1 - value) / 2;
    else if (value <= -MinMateScore) s.Mate = (-MateScore - value) / 2;
    else s.Centipawn = value;
    s.Mated = value == lossIn(0);
    return s;
}

void PV::assign(Move m, const PV& child) {
    const int64_t copied = std::min<int64_t>(child.size, StackSize - 1);
    items[0] = m;
    std::copy(child.items, child.items + copied, items + 1);
    size = copied + 1;
}

int16_t StackEntry::Evaluation(evaluation::EvalCache& cache) {
    if (!evaluationCalculated) {
        evaluation = static_cast<int16_t>(cache.Evaluate(position));
        evaluationCalculated = true;
    }
    return evaluation;
}

void thread::copyFrom(const thread& other) {
    engine = other.engine;
    MoveEvaluator = other.MoveEvaluator;
    nodes.store(other.nodes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Every other stack entry is written before it is read.
    stack[0] = other.stack[0];
}

namespace {

// Draws below this depth score 0; deeper, the node count's parity breaks the symmetry.
constexpr int ContemptMinDepth = 4;

}  // namespace

int thread::contempt(const Position&, int depth) const {
    if (depth < ContemptMinDepth) return 0;
    return (nodes.load(std::memory_order_relaxed) & 1) ? 1 : -1;
}

namespace {

constexpr int FiftyMoveLimit = 100;  // a counter above this is a draw

}  // namespace

bool thread::isDraw(int height) const {
    const Position& pos = stack[height].position;
    if (pos.FiftyMove > FiftyMoveLimit) return true;
    using namespace backend;
    // No pawn, rook or queen, and at most one minor piece on the whole board.
    if ((pos.Pieces[Pawn] | pos.Pieces[Rook] | pos.Pieces[Queen]) == 0 &&
        !MoreThanOne(pos.Pieces[Knight] | pos.Pieces[Bishop]))
        return true;
    for (int i = height - 1; i >= 0; --i) {
        const Position& earlier = stack[i].position;
        if (earlier.Key == pos.Key) return true;
        // An irreversible move or a null move lies between: nothing further up can repeat.
        if (earlier.FiftyMove == 0) return false;
        if (earlier.LastMove == 0) return false;
    }
    return engine->RepeatedPositions.contains(pos.Key);
}

namespace {

// Keeps only the moves for which keep holds, sorted, when that leaves them in the order a sort of
// the whole list, or picks from it one by one, would hand them out: it does when their values are
// distinct, since each of them then comes when it has the greatest value left, whatever the
// other moves. Otherwise returns false and leaves the list as it was.
template <class Keep>
bool keepOnlyIfDistinct(std::span<EvaledMove>& moves, Keep keep) {
    uint8_t kept[std::tuple_size_v<backend::MoveBuffer>];  // places of the moves kept
    size_t n = 0;
    for (size_t r = 0; r < moves.size(); ++r) {
        if (!keep(moves[r])) continue;
        for (size_t k = 0; k < n; ++k)
            if (moves[kept[k]].Value == moves[r].Value) return false;
        kept[n++] = static_cast<uint8_t>(r);
    }
    // Each move goes to a place at or before its own, so none is overwritten before it is read.
    for (size_t k = 0; k < n; ++k) moves[k] = moves[kept[k]];
    moves = moves.first(n);
    sortMoves(moves);
    return true;
}

}  // namespace

// ---- Quiescence search ----

int thread::quiescence(int depth, int alpha, int beta, int height, bool inCheck) {
    incNodes();
    StackEntry& entry = stack[height];
    entry.PV.clear();
    const Position& pos = entry.position;
    if (height >= MaxHeight || isDraw(height)) return contempt(pos, depth);

    // The stand-pat evaluation is worked out while the table entry (fetched by the parent) is on
    // its way; a cut-off by the entry wastes it, but the probe waits less.
    const int standPat = inCheck ? 0 : evalCache.Evaluate(pos);
    const int ttDepth = (inCheck || depth >= 0) ? 0 : -1;
    Move hashMove = 0;
    if (const auto hit = GlobalTransTable.Get(pos.Key); hit.ok) {
        hashMove = hit.move;
        if (hit.depth >= ttDepth) {
            const int value = transposition::ValueFromTrans(hit.value, height);
            if (hit.flag == BoundExact || (hit.flag == BoundUpper && value <= alpha) ||
                (hit.flag == BoundLower && value >= beta))
                return value;
        }
    }

    const int entryAlpha = alpha;
    std::span<EvaledMove> moves;
    if (!inCheck) {
        if (standPat >= beta) return beta;
        alpha = std::max(alpha, standPat);
        moves = backend::GenerateAllCaptures(pos, entry.moves);
    } else {
        moves = backend::GenerateAllMoves(pos, entry.moves);
    }
    MoveEvaluator.EvaluateQsMovesAndPick(pos, moves, hashMove, inCheck);

    Position& child = stack[height + 1].position;
    // In check most generated moves leave the king attacked: they are known before making them.
    const backend::Bitboard checkAnswers = inCheck ? backend::CheckAnswerSquares(pos) : 0;
    // Only the moves that may answer the check are tried: when their values are distinct, the
    // picks would hand them out by value alone, so just they are kept, sorted, and none is picked.
    const bool ordered = inCheck && keepOnlyIfDistinct(moves, [&](const EvaledMove& em) {
                             return !backend::IgnoresCheck(em.move, checkAnswers);
                         });
    int movesSearched = 0;
    Move bestMove = 0;
    bool cutoff = false;
    int cutValue = 0;
    // The next move is picked before this one is searched (the list does not change meanwhile),
    // so that its child's table entry is on its way while this child's search runs. The first
    // was picked with the values.
    bool picked = true;
    for (size_t i = 0; i < moves.size(); ++i) {
        if (!picked && !ordered) maxMoveToFirst(moves.subspan(i));
        picked = false;
        const Move move = moves[i].move;
        if (inCheck ? backend::IgnoresCheck(move, checkAnswers) : !evaluation::SeeAbove(pos, move, 0)) continue;
        if (!backend::MakeMove(pos, move, child)) continue;
        GlobalTransTable.Prefetch(child.Key);
        evalCache.Prefetch(child.Key);
        if (i + 1 < moves.size()) {
            if (!ordered) maxMoveToFirst(moves.subspan(i + 1));
            picked = true;
            GlobalTransTable.Prefetch(backend::KeyAfter(pos, moves[i + 1].move));
        }
        const int value = -quiescence(depth - 1, -beta, -alpha, height + 1, backend::IsInCheck(child));
        ++movesSearched;
        if (value <= alpha) continue;
        bestMove = move;
        if (value >= beta) {
            cutoff = true;
            cutValue = value;
            break;
        }
        alpha = value;
        entry.PV.assign(move, stack[height + 1].PV);
    }
    if (movesSearched == 0 && inCheck) return lossIn(height);

    const int result = cutoff ? cutValue : alpha;
    const int flag = result == entryAlpha ? BoundUpper : result >= beta ? BoundLower : BoundExact;
    GlobalTransTable.Set(pos.Key, transposition::ValueToTrans(result, height), ttDepth, bestMove, flag);
    return result;
}

// ---- Alpha-beta search ----

namespace {

constexpr int ReverseFutilityMaxDepth = 5;
constexpr int ReverseFutilityMargin = 90;  // per ply
constexpr int NullMoveMinDepth = 2;
constexpr int NullMoveBaseReduction = 3;
constexpr int NullMoveDepthDivisor = 4;
constexpr int NullMoveMaxGain = 384;
constexpr int NullMoveGainDivisor = 128;
constexpr int IidMinDepthPv = 6;
constexpr int IidMinDepthNonPv = 8;
constexpr int SingularMinDepth = 8;
constexpr int SingularMaxHashShortfall = 2;  // the table's depth may be this much below ours
constexpr int SingularMaxQuiets = 6;
constexpr int FutilityMaxDepth = 8;
constexpr int MoveCountMaxDepth = 8;
constexpr int SeePruneMaxDepth = 8;
constexpr int SeeQuietMargin = -80;    // per ply
constexpr int SeeCaptureMargin = -18;  // per ply squared
constexpr int LmrMinDepth = 3;
constexpr int SortAfterSelected = 3;  // picks before the rest of a list is sorted once

// Whether the side to move has a knight, bishop, rook or queen (null move is unsafe without).
bool hasPieces(const Position& pos) {
    using namespace backend;
    const Bitboard pieces = pos.Pieces[Knight] | pos.Pieces[Bishop] | pos.Pieces[Rook] | pos.Pieces[Queen];
    return (pieces & pos.Colours[pos.SideToMove]) != 0;
}

// The moves a node skips once lowQuietsPruned holds: quiet, below GoodQuietBand.
bool isLowQuiet(const EvaledMove& em) { return em.Value < GoodQuietBand && !backend::IsCaptureOrPromotion(em.move); }

// Drops the low quiet moves of the list and sorts the others, when that leaves them in the order
// the sort of the whole list would (see keepOnlyIfDistinct).
bool keepMovesNotLowQuiet(std::span<EvaledMove>& moves) {
    return keepOnlyIfDistinct(moves, [](const EvaledMove& em) { return !isLowQuiet(em); });
}

}  // namespace

int thread::alphaBeta(int depth, int alpha, int beta, int height, bool inCheck) {
    incNodes();
    StackEntry& entry = stack[height];
    entry.PV.clear();
    const Position& pos = entry.position;
    if (height >= MaxHeight || isDraw(height)) return contempt(pos, depth);

    const bool pvNode = beta != alpha + 1;
    alpha = std::max(alpha, lossIn(height));
    beta = std::min(beta, winIn(height + 1));
    if (alpha >= beta) return alpha;
    const int entryAlpha = alpha;

    // The static evaluation, which the pruning steps and the quiescence search need, is worked
    // out while the table entry (fetched by the parent) is on its way.
    entry.InvalidateEvaluation();
    if (!inCheck) entry.Evaluation(evalCache);

    Move hashMove = 0;
    int hashDepth = 0, hashFlag = 0, hashValue = 0;
    const auto hit = GlobalTransTable.Get(pos.Key);
    if (hit.ok) {
        hashMove = hit.move;
        hashDepth = hit.depth;
        hashFlag = hit.flag;
        hashValue = transposition::ValueFromTrans(hit.value, height);
        if (hashDepth >= depth && (depth == 0 || !pvNode)) {
            if (hashFlag == BoundExact) return hashValue;
            if (hashFlag == BoundUpper && hashValue <= alpha) return alpha;
            if (hashFlag == BoundLower && hashValue >= beta) return beta;
        }
    }

    if (depth <= 0) return quiescence(0, alpha, beta, height, inCheck);

    MoveEvaluator.ResetKillers(height + 1);
    StackEntry& childEntry = stack[height + 1];
    Position& child = childEntry.position;

    // The null move's child entry is fetched as soon as the table entry allows the null move.
    const bool nullMoveAllowed = pos.LastMove != 0 && depth >= NullMoveMinDepth && !inCheck &&
                                 (!hit.ok || hashFlag == BoundLower || hashValue >= beta) && hasPieces(pos);
    if (nullMoveAllowed) GlobalTransTable.Prefetch(backend::KeyAfterNull(pos));

    if (!pvNode && depth <= ReverseFutilityMaxDepth) {
        const int eval = entry.Evaluation(evalCache);
        if (eval - ReverseFutilityMargin * depth >= beta && eval < MinMateScore) return eval;
    }

    if (nullMoveAllowed && entry.Evaluation(evalCache) >= beta) {
        const int eval = entry.Evaluation(evalCache);
        backend::MakeNullMove(pos, child);
        const int R = NullMoveBaseReduction + depth / NullMoveDepthDivisor +
                      std::min(eval - beta, NullMoveMaxGain) / NullMoveGainDivisor;
        const int value = -alphaBeta(depth - R, -beta, -beta + 1, height + 1, backend::IsInCheck(child));
        if (value >= beta) return beta;
    }

    if (hashMove == 0 && !inCheck && ((pvNode && depth >= IidMinDepthPv) || (!pvNode && depth >= IidMinDepthNonPv))) {
        const int iiDepth = pvNode ? depth - depth / 4 - 1 : (depth - 5) / 2;
        alphaBeta(iiDepth, alpha, beta, height, inCheck);
        const auto again = GlobalTransTable.Get(pos.Key);
        hashMove = again.ok ? again.move : 0;
    }

    const int seeQuietMargin = SeeQuietMargin * depth;
    const int seeCaptureMargin = SeeCaptureMargin * depth * depth;

    int movesSearched = 0;
    int quietCount = 0;
    int best = -MateScore;
    Move bestMove = 0;
    bool cutoff = false;
    int cutValue = 0;
    bool hashTried = false;
    bool listBuilt = false;
    bool ordered = false;
    std::span<EvaledMove> moves;

    // The hash move, before any generation.
    if (backend::IsMovePseudoLegal(pos, hashMove)) {
        hashTried = true;
        if (backend::MakeMove(pos, hashMove, child)) {
            GlobalTransTable.Prefetch(child.Key);
            evalCache.Prefetch(child.Key);
            const bool childInCheck = backend::IsInCheck(child);
            int newDepth = depth - 1;
            if (inCheck && evaluation::SeeAbove(pos, hashMove, 0)) {
                newDepth = depth;
            } else if (depth >= SingularMinDepth && hashDepth >= depth - SingularMaxHashShortfall &&
                       hashFlag != BoundUpper) {
                moves = backend::GenerateAllMoves(pos, entry.moves);
                MoveEvaluator.EvaluateMoves(pos, moves, hashMove, height, depth);
                sortMoves(moves);
                // The hash move sorts first; the rest is this node's list, already ordered.
                if (!moves.empty() && moves[0].move == hashMove) moves = moves.subspan(1);
                listBuilt = ordered = true;
                if (isMoveSingular(depth, height, hashMove, hashValue, moves)) newDepth = depth;
            }
            if (!backend::IsCaptureOrPromotion(hashMove)) entry.quietsSearched[quietCount++] = hashMove;
            const int value = -alphaBeta(newDepth, -beta, -alpha, height + 1, childInCheck);
            movesSearched = 1;
            best = value;
            if (value > alpha) {
                bestMove = hashMove;
                if (value >= beta) {
                    cutoff = true;
                    cutValue = value;
                } else {
                    entry.PV.assign(hashMove, childEntry.PV);
                    alpha = value;
                }
            }
        }
    }

    if (!cutoff) {
        if (!listBuilt) {
            moves = backend::GenerateAllMoves(pos, entry.moves);
            if (hashTried) {
                moveToFirst(moves, hashMove);
                if (!moves.empty() && moves[0].move == hashMove) moves = moves.subspan(1);
            }
            MoveEvaluator.EvaluateMovesAndPick(pos, moves, hashMove, height);
        }

        // Improving: the static evaluation is not below the one two plies up.
        auto notImproving = [&] { return entry.Evaluation(evalCache) < stack[height - 2].Evaluation(evalCache); };
        // In check most generated moves leave the king attacked: they are known before making them.
        const backend::Bitboard checkAnswers = inCheck ? backend::CheckAnswerSquares(pos) : 0;

        // Whether the quiet moves of low value are pruned by futility or by their count. Once true
        // it stays true for the rest of the node: alpha and best only rise, and the count of
        // searched moves only grows. So it is worked out until it first holds, and kept.
        bool lowQuietsKnownPruned = false;
        auto lowQuietsPruned = [&] {
            if (lowQuietsKnownPruned) return true;
            if (best <= -MinMateScore || inCheck || movesSearched == 0) return false;
            if (depth <= FutilityMaxDepth && entry.Evaluation(evalCache) + PawnValueMiddle * depth <= alpha)
                return lowQuietsKnownPruned = true;
            if (depth > MoveCountMaxDepth) return false;
            const int improving = (height <= 2 || !notImproving()) ? 1 : 0;
            return lowQuietsKnownPruned = movesSearched >= moveCountPruning(improving, depth);
        };

        // Whether a list of n moves is sorted at place i rather than picked from.
        auto sortsAt = [](size_t i, size_t n) { return i >= SortAfterSelected && n - i >= SortAfterSelected; };
        bool nextPicked = false;  // the next place's pick is made
        for (size_t i = 0; i < moves.size(); ++i) {
            const bool picked = nextPicked;  // this place's pick was made while the move before was searched
            nextPicked = false;
            if (!ordered) {
                if (sortsAt(i, moves.size())) {
                    std::span<EvaledMove> rest = moves.subspan(i);
                    // Every low quiet move left would be skipped: only the others are sorted.
                    if (lowQuietsPruned() && keepMovesNotLowQuiet(rest)) {
                        moves = moves.first(i + rest.size());
                        if (rest.empty()) break;
                    } else {
                        sortMoves(rest);
                    }
                    ordered = true;
                } else if (i != 0 && !picked) {  // a list not yet ordered had its first pick made with the values
                    maxMoveToFirst(moves.subspan(i));
                }
            }
            const Move move = moves[i].move;
            if (inCheck && backend::IgnoresCheck(move, checkAnswers)) continue;
            const int64_t moveValue = moves[i].Value;
            const bool quiet = !backend::IsCaptureOrPromotion(move);

            if (moveValue < GoodQuietBand && quiet && lowQuietsPruned()) continue;
            if (best > -MinMateScore && depth <= SeePruneMaxDepth && movesSearched > 0 && moveValue <= SeePruneBand &&
                !evaluation::SeeAbove(pos, move, quiet ? seeQuietMargin : seeCaptureMargin))
                continue;

            if (!backend::MakeMove(pos, move, child)) continue;
            GlobalTransTable.Prefetch(child.Key);
            evalCache.Prefetch(child.Key);
            // The next move's child entry is fetched while this move is searched. In a sorted list
            // the next move is known; in a list still picked from, the next pick is made now, unless
            // the rest is to be sorted there (a pick before the sort would change its order).
            if (i + 1 < moves.size() && (ordered || !sortsAt(i + 1, moves.size()))) {
                if (!ordered) {
                    maxMoveToFirst(moves.subspan(i + 1));
                    nextPicked = true;
                }
                GlobalTransTable.Prefetch(backend::KeyAfter(pos, moves[i + 1].move));
            }
            const bool childInCheck = backend::IsInCheck(child);
            const int n = movesSearched + 1;

            int R = 0;
            if (depth >= LmrMinDepth && !inCheck && n > 1 && quiet && !childInCheck) {
                R = lmr(depth, n);
                if (!pvNode) ++R;
                if (moveValue >= GoodQuietBand) --R;
                if (height <= 2 || notImproving()) ++R;
                R = std::max(std::min(R, depth - 2), 0);
            }
            const int newDepth = (inCheck && evaluation::SeeAbove(pos, move, 0)) ? depth : depth - 1;
            if (quiet) entry.quietsSearched[quietCount++] = move;

            int value = 0;
            if (R > 0) value = -alphaBeta(newDepth - R, -alpha - 1, -alpha, height + 1, childInCheck);
            if ((R > 0 && value > alpha) || (R == 0 && (!pvNode || movesSearched > 0)))
                value = -alphaBeta(newDepth, -alpha - 1, -alpha, height + 1, childInCheck);
            if (pvNode && (movesSearched == 0 || value > alpha))
                value = -alphaBeta(newDepth, -beta, -alpha, height + 1, childInCheck);
            movesSearched = n;

            if (value > best) {
                best = value;
                if (value > alpha) {
                    bestMove = move;
                    if (value >= beta) {
                        cutoff = true;
                        cutValue = value;
                        break;
                    }
                    entry.PV.assign(move, childEntry.PV);
                    alpha = value;
                }
            }
        }
    }

    if (movesSearched == 0) return inCheck ? lossIn(height) : contempt(pos, depth);

    const int result = cutoff ? cutValue : alpha;
    if (bestMove != 0 && !backend::IsCaptureOrPromotion(bestMove))
        MoveEvaluator.Update(pos, std::span<const Move>(entry.quietsSearched, static_cast<size_t>(quietCount)),
                             bestMove, depth, height);
    const int flag = result == entryAlpha ? BoundUpper : result >= beta ? BoundLower : BoundExact;
    GlobalTransTable.Set(pos.Key, transposition::ValueToTrans(result, height), depth, bestMove, flag);
    return result;
}

// The hash move has already been made into the child; moves are the node's other moves, sorted.
bool thread::isMoveSingular(int depth, int height, Move /*hashMove*/, int hashValue, std::span<EvaledMove> moves) {
    const Position& pos = stack[height].position;
    Position& child = stack[height + 1].position;
    const Position saved = child;
    const int rBeta = std::max(hashValue - depth, -MateScore);
    int value = -MateScore;
    int quiets = 0;
    for (const EvaledMove& em : moves) {
        if (!backend::MakeMove(pos, em.move, child)) continue;
        value = -alphaBeta(depth / 2 - 1, -rBeta - 1, -rBeta, height + 1, backend::IsInCheck(child));
        if (value > rBeta) break;
        if (backend::IsCaptureOrPromotion(em.move)) {
            if (em.Value < LosingCaptureBand) break;
        } else if (++quiets >= SingularMaxQuiets) {
            break;
        }
    }
    child = saved;
    return value <= rBeta;
}

// ---- Root search, aspiration windows, iterative deepening ----

result thread::depSearch(int depth, int alpha, int beta, std::span<EvaledMove> moves) {
    StackEntry& root = stack[0];
    const Position& pos = root.position;
    Position& child = stack[1].position;
    const bool inCheck = backend::IsInCheck(pos);
    root.PV.clear();
    root.InvalidateEvaluation();
    MoveEvaluator.ResetKillers(1);

    int quietCount = 0;
    Move bestMove = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        const Move m = moves[i].move;
        const int n = static_cast<int>(i) + 1;
        backend::MakeLegalMove(pos, m, child);
        GlobalTransTable.Prefetch(child.Key);
        const bool quiet = !backend::IsCaptureOrPromotion(m);
        if (quiet) root.quietsSearched[quietCount++] = m;
        const bool childInCheck = backend::IsInCheck(child);

        int R = 0;
        if (!inCheck && n > 1 && moves[i].Value <= GoodQuietBand && quiet && !childInCheck) {
            if (depth <= MoveCountMaxDepth && n >= moveCountPruning(1, depth)) continue;
            if (depth >= LmrMinDepth) R = std::max(std::min(lmr(depth, n) - 1, depth - 2), 0);
        }
        const int newDepth = (inCheck && evaluation::SeeAbove(pos, m, 0)) ? depth : depth - 1;

        int value;
        if (R > 0) {
            value = -alphaBeta(newDepth - R, -alpha - 1, -alpha, 1, childInCheck);
            if (value <= alpha) continue;
        }
        value = -alphaBeta(newDepth, -beta, -alpha, 1, childInCheck);
        if (value <= alpha) continue;
        bestMove = m;
        if (value >= beta) {
            alpha = value;
            break;
        }
        root.PV.assign(m, stack[1].PV);
        alpha = value;
    }

    int value = alpha;
    if (moves.empty()) value = inCheck ? -MateScore : contempt(pos, depth);
    if (bestMove != 0 && !backend::IsCaptureOrPromotion(bestMove))
        MoveEvaluator.Update(pos, std::span<const Move>(root.quietsSearched, static_cast<size_t>(quietCount)), bestMove,
                             depth, 0);
    // The best move of this iteration is tried first in the next.
    MoveEvaluator.EvaluateMoves(pos, moves, bestMove, 0, depth);
    sortMoves(moves);
    if (RefuseResource) RefuseResource(Resource::RootResult, static_cast<size_t>(depth));
    return result{bestMove, value, depth, root.PV.Moves()};
}

namespace {

constexpr int AspirationMinDepth = 6;
constexpr int AspirationHalfWidth = 50;

}  // namespace

int thread::aspirationWindow(int depth, int lastValue, std::span<EvaledMove> moves, ResultChannel& resultChan) {
    int alpha = -MateScore, beta = MateScore;
    if (depth >= AspirationMinDepth) {
        alpha = std::max(lastValue - AspirationHalfWidth, -MateScore);
        beta = std::min(lastValue + AspirationHalfWidth, MateScore);
    }
    int delta = AspirationHalfWidth;
    while (true) {
        result r = depSearch(depth, alpha, beta, moves);
        const int value = static_cast<int>(r.value);
        // A root without moves (checkmate: -32000) lies outside every window; it is final.
        if (moves.empty() || (alpha < value && value < beta)) {
            // A collector that has stopped listening ends the hand-over with the search.
            if (!resultChan.SendUntilDone(std::move(r), *engine->done)) throw errTimeout;
            return value;
        }
        if (value <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(alpha - delta, -MateScore);
        } else {
            beta = std::min(beta + delta, MateScore);
        }
        delta += delta / 2 + 5;
    }
}

namespace {

// Helper threads spread over the depths: thread idx skips by row idx % 16.
constexpr int SkipDepths[16] = {1, 2, 2, 4, 4, 3, 2, 5, 4, 3, 2, 6, 5, 4, 3, 2};
constexpr int SkipSize[16] = {1, 1, 1, 2, 2, 2, 1, 3, 2, 2, 1, 3, 3, 2, 2, 1};

}  // namespace

void thread::iterativeDeepening(std::span<EvaledMove> moves, ResultChannel& resultChan, int idx) {
    if (idx != 0) utils::Shuffle(moves);
    int lastValue = -MateScore;
    int depth = 1;
    while (depth <= MaxDepth) {
        lastValue = aspirationWindow(depth, lastValue, moves, resultChan);
        if (idx != 0) {
            const int cycle = idx % 16;
            if ((depth + cycle) % SkipDepths[cycle] == 0) depth += SkipSize[cycle];
        }
        ++depth;
    }
}

// ---- The driver ----

namespace {

// The stop rules after an accepted, reported result. Returns true (with the move to play in
// answer) when the search ends here.
bool shouldStop(Engine& e, const result& r, int64_t depth, int64_t nodes, Move lastBestMove, Move& answer) {
    const int64_t value = r.value;
    if (value >= MinMateScore && depth >= MateScore - value) {
        answer = r.Move;
        return true;
    }
    if (r.Move == 0) {
        answer = lastBestMove;
        return true;
    }
    if (depth >= MaxDepth) {
        answer = r.Move;
        return true;
    }
    e.updateTime(depth, value);
    if (e.isSoftTimeout(depth, nodes)) {
        answer = r.Move;
        return true;
    }
    return false;
}

SearchInfo makeInfo(const result& r, int64_t depth, int64_t nodes) {
    SearchInfo info;
    info.Score = newUciScore(r.value);
    info.Depth = depth;
    info.Nodes = nodes;
    info.Moves = r.moves;
    return info;
}

// The answer of a search stopped before any iteration was accepted: "0000" would forfeit the
// game in a position with legal moves, so the first move of the ordered root list stands in.
Move unsearchedAnswer(std::span<const EvaledMove> rootMoves) { return rootMoves.empty() ? 0 : rootMoves[0].move; }

std::vector<EvaledMove> cloneEvaledMoves(std::span<const EvaledMove> moves) { return {moves.begin(), moves.end()}; }

// The first failure of any task of one search (memory running out, say), kept for the driver,
// which raises it again on its own thread once every task has ended.
class TaskFailure {
public:
    void Record(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = std::move(failure);
    }
    void RethrowIfAny() {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            failure = first_;
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    std::mutex mutex_;
    std::exception_ptr first_;
};

// The cleanup point of a search task: the timeout signal ends the task quietly. Any other
// failure must not escape the task's thread, which would end the process: it is recorded,
// and the search's token cancelled, so that the driver stops waiting and the other tasks
// unwind.
template <typename Fn>
void recoverFromTimeout(TaskFailure& failure, const utils::CancelToken& token, Fn&& fn) {
    try {
        fn();
    } catch (const SearchTimeout&) {
    } catch (...) {
        failure.Record(std::current_exception());
        token.Cancel();
    }
}

}  // namespace

Move Engine::bestMove(const utils::CancelToken& token, const Position& pos) {
    for (auto& t : threads) {
        t->stack[0].position = pos;
        t->nodes.store(0, std::memory_order_relaxed);
    }
    if (searchCopy) searchCopy->nodes.store(0, std::memory_order_relaxed);

    std::vector<EvaledMove> rootMoves = backend::GenerateAllLegalMoves(pos);
    if (rootMoves.size() == 1) return rootMoves[0].move;

    const auto hit = transposition::GlobalTransTable.Get(pos.Key);
    const Move ordMove = hit.ok ? hit.move : 0;
    threads[0]->MoveEvaluator.EvaluateMoves(pos, rootMoves, ordMove, 0, 0);
    sortMoves(rootMoves);

    // A search that must answer at once (its deadline is already behind it) has no time to
    // start threads in: it searches alone, as far as its first look at the token.
    if (Threads.Val == 1 || token.Done()) return singleThreadBestMove(token, rootMoves);

    ResultChannel resultChan(0);
    // Workers still running, plus one share the driver holds while it starts them: the last
    // to finish closes the queue, and no early finisher can close it on workers still to come.
    utils::WaitGroup running;
    TaskFailure failure;
    std::vector<std::thread> tasks;
    // Whatever way the collector leaves, no task of this search may outlive it: the token is
    // this search's own, so ending it here only does what Search does next; each worker then
    // notices within 255 nodes (or at its hand-over) and the joins are prompt.
    struct JoinAll {
        const utils::CancelToken& token;
        std::vector<std::thread>& tasks;
        void operator()() {
            token.Cancel();
            for (auto& t : tasks)
                if (t.joinable()) t.join();
        }
        ~JoinAll() { (*this)(); }
    } joinAll{token, tasks};

    running.Add();
    tasks.reserve(threads.size());
    for (size_t i = 0; i < threads.size(); ++i) {
        running.Add();
        try {
            if (RefuseResource) RefuseResource(Resource::WorkerThread, i);
            tasks.emplace_back([this, i, moves = cloneEvaledMoves(rootMoves), &resultChan, &running, &failure,
                                &token]() mutable {
                struct Finished {
                    ResultChannel& results;
                    utils::WaitGroup& wg;
                    ~Finished() {
                        if (wg.Done()) results.Close();
                    }
                } finished{resultChan, running};
                recoverFromTimeout(failure, token, [&] {
                    threads[i]->iterativeDeepening(moves, resultChan, static_cast<int>(i));
                });
            });
        } catch (const std::system_error&) {
            running.Done();  // the system has no more threads to give: search with those started
            break;
        } catch (const std::bad_alloc&) {
            running.Done();
            break;
        }
    }
    if (running.Done()) resultChan.Close();
    if (tasks.size() < threads.size()) {
        Diagnostic("searching with " + std::to_string(std::max<size_t>(tasks.size(), 1)) + " of " +
                   std::to_string(threads.size()) + " threads: no more could be started");
        // Not even one worker: the driver's own thread searches alone.
        if (tasks.empty()) return singleThreadBestMove(token, rootMoves);
    }

    const Move answer = [&] {
        int64_t prevDepth = 0;
        Move lastBestMove = 0;
        while (true) {
            std::optional<result> r = resultChan.ReceiveUntilDone(token);
            // Done, or every worker has finished.
            if (!r) return lastBestMove != 0 ? lastBestMove : unsearchedAnswer(rootMoves);
            if (r->depth <= prevDepth) continue;
            const int64_t n = nodes();
            Update(makeInfo(*r, r->depth, n));
            noteReported(r->Move);
            Move stopMove = 0;
            if (shouldStop(*this, *r, r->depth, n, lastBestMove, stopMove)) return stopMove;
            prevDepth = r->depth;
            lastBestMove = r->Move;
        }
    }();
    // A worker that failed (and so ended the search) makes the search fail here, with its reason.
    joinAll();
    failure.RethrowIfAny();
    return answer;
}

Move Engine::singleThreadBestMove(const utils::CancelToken& token, std::span<EvaledMove> rootMoves) {
    // The search runs on a copy of record 0, so what it learns is dropped afterwards. The copy
    // lives in the engine (made once per game).
    if (!searchCopy) searchCopy = std::make_unique<thread>();
    thread& copy = *searchCopy;
    copy.copyFrom(*threads[0]);

    // Every iteration runs here, on the driver's own thread, one after the other. The search
    // watches the token itself (every 255th node), so no other thread needs to wait for the
    // token beside it: an iteration cut short unwinds to here within 255 nodes, which is as
    // soon as a waiting driver could have had its task back. Nothing is started per iteration,
    // and nothing the iteration uses can go out of scope under it.
    int lastValue = -MateScore;
    Move lastBestMove = 0;
    ResultChannel resultChan(1);  // the iteration's hand-over; it holds at most that one result
    for (int i = 1;; ++i) {
        // Done after an accepted iteration: the next could only be cut short. The first always
        // starts, so that a search with no time at all still answers with depth 1 when that
        // fits in the nodes before its first look at the token.
        if (i > 1 && token.Done()) return lastBestMove != 0 ? lastBestMove : unsearchedAnswer(rootMoves);
        std::optional<result> r;
        try {
            copy.aspirationWindow(i, lastValue, rootMoves, resultChan);
            r = resultChan.Receive();
        } catch (const SearchTimeout&) {
            // Cut short by the token: no result for this iteration.
        }
        if (!r) return lastBestMove != 0 ? lastBestMove : unsearchedAnswer(rootMoves);
        lastValue = static_cast<int>(r->value);
        const int64_t n = copy.nodes.load(std::memory_order_relaxed);
        Update(makeInfo(*r, i, n));
        noteReported(r->Move);
        Move answer = 0;
        if (shouldStop(*this, *r, i, n, lastBestMove, answer)) return answer;
        lastBestMove = r->Move;
    }
}

}  // namespace engine
