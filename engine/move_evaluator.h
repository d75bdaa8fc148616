#pragma once
// Move ordering: the per-thread killer, counter-move and history tables, the ordering value
// of every generated move, and the three routines that put moves in order.
#include <cstdint>
#include <span>

#include "backend/move.h"
#include "backend/position.h"

namespace engine {

// Ordering values, from the top. A history entry stays within +-MaxHistory, so a quiet move
// with a very good history may pass the counter move or the second killer, never the first.
constexpr int64_t HashMoveValue = 100000;
constexpr int64_t GoodCaptureValue = 50000;   // plus mvvlva, for exchanges that lose nothing
constexpr int64_t FirstKillerValue = 20000;
constexpr int64_t SecondKillerValue = 15000;
constexpr int64_t CounterMoveValue = 14999;
constexpr int64_t LosingCaptureValue = -100000;  // plus mvvlva
constexpr int64_t MaxHistory = 16384;

// Bands the search reads: quiet moves at or above GoodQuietBand (good history, killers, the
// counter move) are reduced less and never pruned by futility; values up to SeePruneBand may
// be pruned by the exchange test; captures below LosingCaptureBand lose material.
constexpr int64_t GoodQuietBand = 1499;
constexpr int64_t SeePruneBand = 20000;
constexpr int64_t LosingCaptureBand = -97500;

// Victim and attacker weights, by piece type (Pawn .. King, None).
constexpr int mvvlvaScores[7] = {10, 40, 45, 68, 145, 256, 0};

// Most valuable victim, least valuable attacker; a promotion counts its gain as a victim.
int mvvlva(backend::Move move);

// Heights 0 .. MaxKillerHeight - 1 keep killers (one more than the search ever reads).
constexpr int MaxKillerHeight = 129;

struct MoveEvaluator {
    backend::Move KillerMoves[MaxKillerHeight][2];  // [height][slot]; slot 0 is the newer
    backend::Move CounterMoves[2][64][64];          // [side to move][from][to of the move before]
    int64_t EvalHistory[2][64][64];                 // [side to move][from][to]

    void Clear();
    void ResetKillers(int height);
    // Learns from a node whose best move is quiet; moves are the quiet moves tried there, in
    // order, the best move among them.
    void Update(const backend::Position& pos, std::span<const backend::Move> moves, backend::Move bestMove,
                int depth, int height);
    // Values every move of the list, fromTrans as the hash move (0 for none).
    void EvaluateMoves(const backend::Position& pos, std::span<backend::EvaledMove> moves, backend::Move fromTrans,
                       int height, int depth) const;
    // The quiescence search's variant: no exchange test.
    void EvaluateQsMoves(const backend::Position& pos, std::span<backend::EvaledMove> moves,
                         backend::Move bestMove, bool inCheck) const;
    // The same, then the list's first pick (maxMoveToFirst), in the one pass.
    void EvaluateMovesAndPick(const backend::Position& pos, std::span<backend::EvaledMove> moves,
                              backend::Move fromTrans, int height) const;
    void EvaluateQsMovesAndPick(const backend::Position& pos, std::span<backend::EvaledMove> moves,
                                backend::Move bestMove, bool inCheck) const;

private:
    template <bool Pick>
    void evaluateMoves(const backend::Position& pos, std::span<backend::EvaledMove> moves, backend::Move fromTrans,
                       int height) const;
    template <bool Pick>
    void evaluateQsMoves(const backend::Position& pos, std::span<backend::EvaledMove> moves, backend::Move bestMove,
                         bool inCheck) const;
};

// Descending by value: shell sort over a short gap sequence (not stable across passes); the
// order of its passes, made by networks of selects where the list's length and values allow.
void sortMoves(std::span<backend::EvaledMove> moves);
// Swaps the greatest value (the earliest on a tie) to the front; the list must not be empty, and
// its values are ordering values (well within +-2^54).
void maxMoveToFirst(std::span<backend::EvaledMove> moves);
// Swaps the first entry holding move to the front; nothing when it is absent.
void moveToFirst(std::span<backend::EvaledMove> moves, backend::Move move);

}  // namespace engine
