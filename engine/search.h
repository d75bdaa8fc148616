#pragma once
// The per-thread search record and everything that runs on it: the quiescence search, the
// alpha-beta search with its prunings and extensions, the root search, aspiration windows
// and one thread's iterative deepening; plus the small rules they share.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "backend/move.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "engine/move_evaluator.h"
#include "evaluation/eval.h"
#include "utils/channel.h"

namespace engine {

// ---- Mate scores and shared limits ----
constexpr int MateScore = 32000;
constexpr int MinMateScore = 31850;  // magnitudes from here on are mate scores
constexpr int StackSize = 128;       // heights 0 .. 127
constexpr int MaxHeight = StackSize - 1;
constexpr int MaxDepth = 127;

constexpr int lossIn(int height) { return height - MateScore; }
constexpr int winIn(int height) { return MateScore - height; }

// The middle-game pawn value, taken once at start-up (engine::Init).
extern int PawnValueMiddle;

// The signal that unwinds one search task to its cleanup point; nothing else catches it.
// Deliberately not a std::exception, so no general handler can swallow it on the way.
struct SearchTimeout {
    const char* what() const noexcept { return "Search timeout"; }
};
inline constexpr SearchTimeout errTimeout{};

// Base late-move reduction for depth d and move number m (the first move is 1).
constexpr int lmr(int d, int m) {
    if (d >= 5 && m >= 16) return 3;
    if (d >= 4 && m >= 9) return 2;
    if (m >= 4) return 1;
    return 0;
}

// Moves searched after which the remaining quiet moves of a shallow node are skipped.
constexpr int moveCountPruning(int improving, int depth) { return (5 + depth * depth) * (1 + improving) / 2 - 1; }

UciScore newUciScore(int64_t value);

struct PV {
    int64_t size = 0;
    backend::Move items[StackSize];

    void clear() { size = 0; }
    // This height's line becomes m followed by the child's line.
    void assign(backend::Move m, const PV& child);
    std::vector<backend::Move> Moves() const { return {items, items + size}; }
};

struct StackEntry {
    backend::Position position;      // the position at this height (entry 0: the root)
    engine::PV PV;                   // principal variation found below this height
    backend::MoveBuffer moves;       // move generation at this height writes here
    backend::Move quietsSearched[256];  // quiet moves tried at this height, in order
    int16_t evaluation;
    bool evaluationCalculated;

    // The static evaluation of position, computed at most once until invalidated.
    int16_t Evaluation(evaluation::EvalCache& cache);
    void InvalidateEvaluation() { evaluationCalculated = false; }
};

// The outcome of one root search.
struct result {
    backend::Move Move = 0;  // 0 when no move raised alpha
    int64_t value = 0;
    int64_t depth = 0;
    std::vector<backend::Move> moves;  // the principal variation
};

using ResultChannel = utils::Channel<result>;

// One search thread's working record, made once per game and reused by every search. The
// move-ordering tables persist from move to move of a game; nodes is zeroed at the start of
// each search; the stack is scratch, written before it is read.
struct alignas(64) thread {
    Engine* engine = nullptr;
    engine::MoveEvaluator MoveEvaluator;
    std::atomic<int64_t> nodes{0};  // written by this thread only, read by Engine::nodes()
    StackEntry stack[StackSize];
    evaluation::EvalCache evalCache;  // kept for the whole game (values never go stale in one)

    // Counts a node; every 255th node looks at the search's done signal and unwinds if set.
    void incNodes() {
        const int64_t n = nodes.load(std::memory_order_relaxed) + 1;
        nodes.store(n, std::memory_order_relaxed);
        if (n % 255 == 0 && engine->done->Done()) throw errTimeout;
    }

    // Takes the tables, node count and root of another record (the single-thread search works
    // on such a copy of record 0).
    void copyFrom(const thread& other);

    int contempt(const backend::Position& pos, int depth) const;
    bool isDraw(int height) const;

    int quiescence(int depth, int alpha, int beta, int height, bool inCheck);
    int alphaBeta(int depth, int alpha, int beta, int height, bool inCheck);
    bool isMoveSingular(int depth, int height, backend::Move hashMove, int hashValue,
                        std::span<backend::EvaledMove> moves);

    result depSearch(int depth, int alpha, int beta, std::span<backend::EvaledMove> moves);
    int aspirationWindow(int depth, int lastValue, std::span<backend::EvaledMove> moves, ResultChannel& resultChan);
    void iterativeDeepening(std::span<backend::EvaledMove> moves, ResultChannel& resultChan, int idx);
};

}  // namespace engine
