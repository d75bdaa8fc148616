// The alpha-beta search's entry rules, prunings and internal deepening, the root search's skip
// rule, the aspiration windows and the helper threads' depth schedule, each shown on the
// smallest position where the rule decides the returned value, the node count or the table.
//
// Most tests put a node on the search stack whose every child ends at once: either the board
// holds too little material to mate, or the child repeats a position placed further up the
// stack. Such a child costs exactly one node and scores the draw value, so the node count of
// a search is the number of moves it searched, and can be worked out from the rules by hand.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "engine/search.h"
#include "evaluation/eval.h"
#include "transposition/transposition_table.h"
#include "utils/cancel.h"
#include "utils/score.h"

namespace {

using backend::EvaledMove;
using backend::Move;
using backend::Position;
using transposition::BoundExact;
using transposition::BoundLower;
using transposition::BoundUpper;
using transposition::GlobalTransTable;

// Any move word that is not 0: a node whose position carries it was not reached by a null move.
constexpr Move SomeLastMove = backend::NewMove(12, 20, backend::Pawn, backend::None, backend::Quiet);

class SearchRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] {
            backend::Init();
            evaluation::Init();
            engine::Init();
        });
        e.Hash.Val = 4;
        e.done = std::make_unique<utils::CancelToken>(utils::CancelToken::Root());
        fresh();
    }
    // New tables and records, node counter 0.
    void fresh() {
        e.NewGame();
        rec().nodes = 0;
    }
    engine::thread& rec() { return *e.threads[0]; }
    int64_t nodes() { return rec().nodes.load(); }

    // Puts pos at height with a barrier below it (a position of counter 0 ends the repetition
    // walk there), and searches it.
    int search(const Position& pos, int depth, int alpha, int beta, int height = 2) {
        rec().stack[height - 1].position = backend::InitialPosition;
        rec().stack[height].position = pos;
        return rec().alphaBeta(depth, alpha, beta, height, backend::IsInCheck(pos));
    }

    // Puts every child of pos on the stack below it, so that each child is a repetition: each then
    // costs one node and scores the draw value. pos goes to the height above them. The entry two
    // plies up gets the cached evaluation twoUp, which decides whether pos counts as improving.
    int searchBetweenRepetitions(Position pos, int depth, int alpha, int beta, int16_t twoUp) {
        pos.FiftyMove = 10;
        pos.LastMove = SomeLastMove;
        const std::vector<EvaledMove> moves = backend::GenerateAllLegalMoves(pos);
        const int height = static_cast<int>(moves.size()) + 1;
        rec().stack[0].position = backend::InitialPosition;
        for (size_t i = 0; i < moves.size(); ++i) {
            Position& above = rec().stack[i + 1].position;
            backend::MakeLegalMove(pos, moves[i].move, above);
            above.FiftyMove = 5;  // the walk passes every one of them
            above.LastMove = SomeLastMove;
            rec().stack[i + 1].InvalidateEvaluation();
        }
        rec().stack[height - 2].evaluation = twoUp;
        rec().stack[height - 2].evaluationCalculated = true;
        rec().stack[height].position = pos;
        return rec().alphaBeta(depth, alpha, beta, height, backend::IsInCheck(pos));
    }

    engine::Engine e;
};

// Kings and a pawn each: six legal moves for White, none of them a capture or a check, and an
// evaluation near zero.
constexpr const char* SixQuietMoves = "4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1";

int Eval(const Position& pos) { return evaluation::Evaluate(pos); }

// ---- Node entry ----

TEST_F(SearchRulesTest, MateDistanceClampsTheWindowAtTheNodesHeight) {
    const Position pos = backend::ParseFen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    struct Case {
        int alpha, beta;
        bool empty;  // the clamped window is empty: the node returns alpha at once
        int result;
    };
    // At height 3 the window is clamped to [3 - 32000, 32000 - 4].
    const Case cases[] = {
        {31996, 31999, true, 31996},   {31995, 31999, false, 0},  {-32000, -31997, true, -31997},
        {-32000, -31996, false, 0},    {31996, 32000, true, 31996},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alpha) + " " + std::to_string(c.beta));
        fresh();
        const int v = search(pos, 3, c.alpha, c.beta, 3);
        if (c.empty) {
            EXPECT_EQ(v, c.result);
            EXPECT_EQ(nodes(), 1);
            EXPECT_FALSE(GlobalTransTable.Get(pos.Key).ok);
        } else {
            EXPECT_GT(nodes(), 1);
        }
    }
    // Checkmated and stalemated nodes: the loss at this height, the draw score by depth.
    fresh();
    EXPECT_EQ(search(backend::ParseFen("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"), 2, -32000, 32000, 3), 3 - 32000);
    fresh();
    const Position stalemate = backend::ParseFen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
    EXPECT_EQ(search(stalemate, 2, -32000, 32000, 3), 0);
    fresh();
    EXPECT_EQ(search(stalemate, 4, -32000, 32000, 3), 1);  // one node counted: odd
}

TEST_F(SearchRulesTest, TableCutOffsByBoundDepthAndNodeKind) {
    const Position pos = backend::ParseFen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    // A window well above the static evaluation: no reverse futility or null move can end the
    // node early, so a node that is not cut off searches moves.
    const int a = Eval(pos) + 200;
    struct Case {
        const char* what;
        int flag, value, storedDepth, depth;
        bool pv;
        bool cut;
        int result;  // when cut
    };
    const Case cases[] = {
        {"lower at beta, null window", BoundLower, a + 1, 3, 3, false, true, a + 1},
        {"lower above beta returns beta", BoundLower, a + 40, 3, 3, false, true, a + 1},
        {"lower below beta", BoundLower, a, 3, 3, false, false, 0},
        {"lower at a PV node", BoundLower, a + 400, 3, 3, true, false, 0},
        {"lower at a PV node of depth 0", BoundLower, a + 400, 0, 0, true, true, a + 100},
        {"lower stored too shallow", BoundLower, a + 40, 2, 3, false, false, 0},
        {"lower stored deeper", BoundLower, a + 40, 5, 3, false, true, a + 1},
        {"upper at alpha", BoundUpper, a, 3, 3, false, true, a},
        {"upper below alpha returns alpha", BoundUpper, a - 70, 3, 3, false, true, a},
        {"upper above alpha", BoundUpper, a + 1, 3, 3, false, false, 0},
        {"upper at a PV node of depth 0", BoundUpper, a - 70, 0, 0, true, true, a},
        {"exact returns the stored value", BoundExact, a - 70, 3, 3, false, true, a - 70},
        {"exact at a PV node", BoundExact, a - 70, 3, 3, true, false, 0},
        {"exact at a PV node of depth 0", BoundExact, a + 50, 0, 0, true, true, a + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        GlobalTransTable.Set(pos.Key, static_cast<int16_t>(c.value), c.storedDepth, 0, c.flag);
        const int v = search(pos, c.depth, a, c.pv ? a + 100 : a + 1);
        if (c.cut) {
            EXPECT_EQ(v, c.result);
            EXPECT_EQ(nodes(), 1);
        } else {
            EXPECT_GT(nodes(), 1);
        }
    }
}

// ---- Pruning before any move ----

TEST_F(SearchRulesTest, ReverseFutilityNeedsNinetyPerPlyAboveBetaAtShallowNullWindowNodes) {
    const Position pos = backend::ParseFen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const Position inCheck = backend::ParseFen("4k3/8/8/8/7b/8/4P3/4K3 w - - 0 1");
    struct Case {
        const char* what;
        const Position* pos;
        int depth, margin;  // beta = eval - margin
        bool pv;
        bool returnsEval;
    };
    const Case cases[] = {
        {"depth 5 at the margin", &pos, 5, 450, false, true},
        {"depth 5 one short", &pos, 5, 449, false, false},
        {"depth 1 at the margin", &pos, 1, 90, false, true},
        {"depth 1 one short", &pos, 1, 89, false, false},
        {"depth 6 is too deep", &pos, 6, 2000, false, false},
        {"PV nodes never", &pos, 3, 2000, true, false},
        {"in check too", &inCheck, 3, 270, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        const int eval = Eval(*c.pos);
        const int beta = eval - c.margin;
        const int v = search(*c.pos, c.depth, c.pv ? beta - 100 : beta - 1, beta);
        if (c.returnsEval) {
            EXPECT_EQ(v, eval);
            EXPECT_EQ(nodes(), 1);
        } else {
            EXPECT_GT(nodes(), 1);
        }
    }
}

// The null move's child position is stored in the table at the depth it was searched to, which
// shows the reduction: R = 3 + depth / 4 + min(eval - beta, 384) / 128.
TEST_F(SearchRulesTest, NullMoveReductionGrowsWithDepthAndTheMarginAboveBeta) {
    Position pos = backend::ParseFen("4k3/8/8/8/8/8/4P3/R3K3 w - - 0 1");
    pos.LastMove = SomeLastMove;
    Position nullChild;
    backend::MakeNullMove(pos, nullChild);
    struct Case {
        int depth, margin, childDepth;
    };
    const Case cases[] = {
        {8, 500, 0},  // 3 + 2 + 3 = 8: the null move is searched by the quiescence search
        {8, 384, 0},  {8, 383, 1}, {8, 128, 2}, {6, 128, 1}, {6, 127, 2}, {7, 200, 2}, {9, 256, 2}, {12, 1000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.margin));
        fresh();
        const int beta = Eval(pos) - c.margin;
        EXPECT_EQ(search(pos, c.depth, beta - 1, beta), beta);  // a rook up: the null move holds
        const auto stored = GlobalTransTable.Get(nullChild.Key);
        ASSERT_TRUE(stored.ok);
        EXPECT_EQ(stored.depth, c.childDepth);
    }
}

TEST_F(SearchRulesTest, NullMoveConditions) {
    const Position rookUp = backend::ParseFen("4k3/8/8/8/8/8/4P3/R3K3 w - - 0 1");
    const Position pawnOnly = backend::ParseFen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const Position checked = backend::ParseFen("4k3/8/8/8/7b/8/4P3/R3K3 w - - 0 1");
    constexpr int NotTried = -100;
    struct Case {
        const char* what;
        const Position* pos;
        bool lastMove;
        int depth, margin;    // beta = eval - margin; below 90 x depth, so no reverse futility
        int flag, hashValue;  // a shallow table entry (depth 0) when flag is not 0; value relative to beta
        int childDepth;       // the depth the null move's child is stored with
    };
    const Case cases[] = {
        {"tried", &rookUp, true, 2, 60, 0, 0, 0},
        {"eval at beta", &rookUp, true, 6, 0, 0, 0, 2},
        {"eval below beta", &rookUp, true, 2, -1, 0, 0, NotTried},
        {"reached by a null move", &rookUp, false, 2, 60, 0, 0, NotTried},
        {"depth 1", &rookUp, true, 1, 60, 0, 0, NotTried},
        {"only pawns", &pawnOnly, true, 2, 60, 0, 0, NotTried},
        {"in check", &checked, true, 2, 60, 0, 0, NotTried},
        {"upper bound below beta", &rookUp, true, 2, 60, BoundUpper, -1, NotTried},
        {"upper bound at beta", &rookUp, true, 2, 60, BoundUpper, 0, 0},
        {"exact below beta", &rookUp, true, 2, 60, BoundExact, -1, NotTried},
        {"exact at beta", &rookUp, true, 2, 60, BoundExact, 0, 0},
        {"lower bound below beta", &rookUp, true, 2, 60, BoundLower, -500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        Position pos = *c.pos;
        pos.LastMove = c.lastMove ? SomeLastMove : 0;
        Position nullChild;
        backend::MakeNullMove(pos, nullChild);
        const int beta = Eval(pos) - c.margin;
        if (c.flag != 0) GlobalTransTable.Set(pos.Key, static_cast<int16_t>(beta + c.hashValue), 0, 0, c.flag);
        search(pos, c.depth, beta - 1, beta);
        const auto stored = GlobalTransTable.Get(nullChild.Key);
        EXPECT_EQ(stored.ok, c.childDepth != NotTried);
        if (stored.ok) {
            EXPECT_EQ(stored.depth, c.childDepth);
        }
    }
}

// ---- Internal iterative deepening, futility and move-count pruning, by node counts ----
//
// The node with six quiet moves sits above its six children, so each move searched costs one
// node and no value ever reaches the window (alpha 60 is above every draw score). A node
// searching all six moves costs 7 nodes; internal deepening adds the count of the inner search.
TEST_F(SearchRulesTest, NodeCountsOfInternalDeepeningAndShallowPruning) {
    const Position pos = backend::ParseFen(SixQuietMoves);
    const int eval = Eval(pos);
    ASSERT_GT(eval, -40);  // no futility at alpha 60 ...
    ASSERT_LT(eval, 50);   // ... and neither reverse futility nor the null move below beta 61
    // The evaluation two plies up; Same stands for this node's own evaluation.
    constexpr int16_t Higher = 30000, Lower = -30000, Same = 12345;
    struct Case {
        const char* what;
        int depth;
        bool pv;
        int16_t twoUp;
        int64_t nodes;
    };
    const Case cases[] = {
        // depth 1, not improving: 2 moves searched before the quiet rest is skipped; improving: 5
        {"depth 1, not improving", 1, false, Higher, 1 + 2},
        {"depth 1, improving", 1, false, Lower, 1 + 5},
        {"depth 1, as good as two plies up", 1, false, Same, 1 + 5},  // eval >= the older one: improving
        {"depth 2, not improving", 2, false, Higher, 1 + 3},
        {"depth 3, not improving", 3, false, Higher, 1 + 6},
        {"depth 7, null window: no inner search", 7, false, Higher, 1 + 6},
        // depth 8 null window: inner search at (8 - 5) / 2 = 1, which searches 2 moves
        {"depth 8, null window", 8, false, Higher, 1 + (1 + 2) + 6},
        // depth 9 null window: inner search at depth 2 (1 + 3); no move-count pruning above 8
        {"depth 9, null window", 9, false, Higher, 1 + (1 + 3) + 6},
        {"depth 5, PV: no inner search", 5, true, Higher, 1 + 6},
        // depth 6 PV: inner search at 6 - 1 - 1 = 4, which searches all six
        {"depth 6, PV", 6, true, Higher, 1 + (1 + 6) + 6},
        // depth 9 PV: inner search at 9 - 2 - 1 = 6, which itself deepens at 4 first
        {"depth 9, PV", 9, true, Higher, 1 + (1 + (1 + 6) + 6) + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        // Every move fails low: the node returns alpha, not its best score.
        EXPECT_EQ(searchBetweenRepetitions(pos, c.depth, 60, c.pv ? 200 : 61,
                                           c.twoUp == Same ? static_cast<int16_t>(eval) : c.twoUp),
                  60);
        EXPECT_EQ(nodes(), c.nodes);
    }

    // Futility: once a move is searched, quiet moves are skipped when eval + pawn x depth <= alpha.
    ASSERT_EQ(engine::PawnValueMiddle, utils::Middle(evaluation::PawnValue));
    struct Futility {
        int depth, alphaAboveEval;
        int64_t nodes;
    };
    const Futility futility[] = {
        {1, engine::PawnValueMiddle, 1 + 1},
        {1, engine::PawnValueMiddle - 1, 1 + 5},
        {3, 3 * engine::PawnValueMiddle, 1 + 1},
        {3, 3 * engine::PawnValueMiddle - 1, 1 + 6},
    };
    for (const Futility& f : futility) {
        SCOPED_TRACE("futility at depth " + std::to_string(f.depth) + ", alpha eval + " +
                     std::to_string(f.alphaAboveEval));
        fresh();
        const int alpha = eval + f.alphaAboveEval;
        EXPECT_EQ(searchBetweenRepetitions(pos, f.depth, alpha, alpha + 1, Lower), alpha);
        EXPECT_EQ(nodes(), f.nodes);
    }
}

// Move-count pruning stops at depth 8: a depth-9 node searches every move, even past the
// depth-9 limit (5 + 81) / 2 - 1 = 42. The node has more moves than that; its inner search at
// depth (9 - 5) / 2 = 2 searches three (not improving) before skipping the quiet rest.
TEST_F(SearchRulesTest, MoveCountPruningStopsAtDepthEight) {
    const Position pos = backend::ParseFen("k7/8/8/8/3Q4/8/6R1/2B1K1N1 w - - 0 1");
    const int64_t moves = static_cast<int64_t>(backend::GenerateAllLegalMoves(pos).size());
    ASSERT_GT(moves, 42);
    for (const EvaledMove& m : backend::GenerateAllLegalMoves(pos)) ASSERT_FALSE(backend::IsCapture(m.move));
    const int alpha = Eval(pos) + 10;  // above every draw score, and no futility at depth 2
    searchBetweenRepetitions(pos, 9, alpha, alpha + 1, 30000);
    EXPECT_EQ(nodes(), 1 + (1 + 3) + moves);
}

// The singular test at depth 10: the alternatives to the hash move are searched at depth
// 10 / 2 - 1 = 4 (draw score -1 for the node on an odd count, +1 on an even one) against
// rBeta = hashValue - 10, at most six quiet ones; when none beats rBeta the hash move is
// searched a ply deeper. Each search costs one node here, so the count shows how many
// alternatives were tried.
TEST_F(SearchRulesTest, SingularTestSearchesAlternativesAtHalfDepthAgainstTheHashValueMinusDepth) {
    const Position pos = backend::ParseFen(SixQuietMoves);
    const Move hashMove = backend::GenerateAllLegalMoves(pos)[0].move;
    struct Case {
        const char* what;
        int storedDepth, flag, value;
        int64_t nodes;
    };
    const Case cases[] = {
        // rBeta 1: no alternative beats it, all five are tried; then the hash move and the five.
        {"singular", 8, BoundLower, 11, 1 + 5 + 1 + 5},
        {"exact entries too", 8, BoundExact, 11, 1 + 5 + 1 + 5},
        // rBeta 0: the first alternative (count 2) scores +1 and ends the test.
        {"an alternative beats rBeta", 8, BoundLower, 10, 1 + 1 + 1 + 5},
        {"entry too shallow", 7, BoundLower, 11, 1 + 1 + 5},
        {"upper bound", 8, BoundUpper, 11, 1 + 1 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        GlobalTransTable.Set(pos.Key, static_cast<int16_t>(c.value), c.storedDepth, hashMove, c.flag);
        searchBetweenRepetitions(pos, 10, 60, 61, 30000);
        EXPECT_EQ(nodes(), c.nodes);
    }

    // Six quiet alternatives at most.
    const Position many = backend::ParseFen("k7/8/8/8/3Q4/8/6R1/2B1K1N1 w - - 0 1");
    const auto legal = backend::GenerateAllLegalMoves(many);
    fresh();
    const int alpha = Eval(many) + 10;
    GlobalTransTable.Set(many.Key, static_cast<int16_t>(alpha), 8, legal[0].move, BoundLower);
    searchBetweenRepetitions(many, 10, alpha, alpha + 1, 30000);
    EXPECT_EQ(nodes(), 1 + 6 + static_cast<int64_t>(legal.size()));
}

// A node in check searches its evasions at its own depth: at depth 4 the children keep depth 4,
// where the draw score of the first one (count 2) is -1, +1 for the node: a fail high. Searched
// a ply shallower they would score 0 and the node would fail low.
TEST_F(SearchRulesTest, CheckExtensionKeepsTheDepthOfEvasions) {
    const Position pos = backend::ParseFen("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1");
    ASSERT_TRUE(backend::IsInCheck(pos));
    EXPECT_EQ(searchBetweenRepetitions(pos, 4, 0, 1, 30000), 1);
    EXPECT_EQ(nodes(), 2);
    // Not in check, a depth-4 node searches its first child at depth 3: 0, a fail low.
    fresh();
    const Position quiet = backend::ParseFen("4k3/8/8/8/8/8/3r4/5K2 w - - 0 1");
    ASSERT_FALSE(backend::IsInCheck(quiet));
    EXPECT_EQ(searchBetweenRepetitions(quiet, 4, 0, 1, -30000), 0);
}

// Late-move reductions at depth 5, seen through the draw scores of the children: a child searched
// to depth 4 scores +1 on an odd node count and -1 on an even one (the node's view: -1, +1), a
// reduced child (depth 3 or less) scores 0. alpha is 0, so a +1 triggers the re-searches.
TEST_F(SearchRulesTest, LateMoveReductionsShowInTheDrawScoresOfTheChildren) {
    const Position pos = backend::ParseFen(SixQuietMoves);
    struct Case {
        const char* what;
        bool pv, improving;
        int64_t nodes;
    };
    const Case cases[] = {
        // Moves 2 and 3: R = lmr 0, unreduced: +1 (count 4, 6) beats alpha, so each is searched
        // again with the full window (-1 at 5, 7). Moves 4 to 6: R = 1, one node each.
        {"PV, improving", true, true, 1 + 1 + 2 + 2 + 1 + 1 + 1},
        // Not improving adds 1: every move after the first is reduced.
        {"PV, not improving", true, false, 1 + 6},
        // A null-window node adds 1 too.
        {"null window, improving", false, true, 1 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        rec().nodes = 1;  // the node itself is count 2; its first child, count 3, scores -1 for it
        const int v = searchBetweenRepetitions(pos, 5, 0, c.pv ? 100 : 1, c.improving ? -30000 : 30000);
        EXPECT_EQ(nodes() - 1, c.nodes);
        EXPECT_EQ(v, 0);  // a fail low returns alpha, not the best score -1
    }
}

// ---- The root search ----

// King and knight against a king: every child is drawn for want of material and costs one node.
// Sixteen quiet root moves, none giving check.
constexpr const char* SixteenQuietRootMoves = "7k/8/2N5/8/4K3/8/8/8 w - - 0 1";

TEST_F(SearchRulesTest, RootSkipsQuietMovesFromDepthSquaredPlusFourUpToDepthEight) {
    const Position root = backend::ParseFen(SixteenQuietRootMoves);
    ASSERT_EQ(backend::GenerateAllLegalMoves(root).size(), 16u);
    struct Case {
        int depth;
        int64_t value;  // ordering value of every root move
        int64_t nodes;
    };
    const Case cases[] = {
        {1, 0, 4},      // moves 5 and on skipped
        {2, 0, 7},      // 8 and on
        {3, 0, 12},     // 13 and on
        {4, 0, 16},     // 20 and on: none of the sixteen
        {1, 1499, 4},   // at most 1499 counts as a quiet, low move at the root
        {1, 1500, 16},  // above it: never skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.value));
        fresh();
        rec().stack[0].position = root;
        std::vector<EvaledMove> moves = backend::GenerateAllLegalMoves(root);
        for (auto& m : moves) m.Value = c.value;
        const engine::result r = rec().depSearch(c.depth, -32000, 32000, moves);
        EXPECT_EQ(nodes(), c.nodes);
        EXPECT_EQ(r.value, 0);
        EXPECT_NE(r.Move, 0);
        // The best move comes first for the next iteration.
        EXPECT_EQ(moves[0].move, r.Move);
    }
}

// A knight and a king against a king and a pawn: eleven quiet root moves, none giving check.
// The children are searched for real (the pawn keeps them from being drawn), but every
// grandchild is made a repetition of the game, so it costs one node and scores the draw value
// 0 (below depth 4). Each child therefore ends at once and stores its table entry at the depth
// it was searched: the entry shows how far the root reduced that move.
constexpr const char* ElevenQuietRootMoves = "7k/7p/8/8/8/2N5/8/K7 w - - 0 1";

TEST_F(SearchRulesTest, RootReducesLateQuietMovesByTheTableValueMinusOne) {
    Position root = backend::ParseFen(ElevenQuietRootMoves);
    root.FiftyMove = 10;  // the repetition walk passes the root
    root.LastMove = SomeLastMove;
    std::vector<EvaledMove> moves = backend::GenerateAllLegalMoves(root);
    ASSERT_EQ(moves.size(), 11u);
    std::vector<uint64_t> childKeys;
    e.RepeatedPositions.clear();
    for (const EvaledMove& m : moves) {
        Position child;
        backend::MakeLegalMove(root, m.move, child);
        ASSERT_FALSE(backend::IsCaptureOrPromotion(m.move));
        ASSERT_FALSE(backend::IsInCheck(child));
        childKeys.push_back(child.Key);
        for (const EvaledMove& reply : backend::GenerateAllLegalMoves(child)) {
            Position grandchild;
            backend::MakeLegalMove(child, reply.move, grandchild);
            e.RepeatedPositions.insert(grandchild.Key);
        }
    }
    struct Case {
        int depth;
        std::vector<int> childDepths;  // by root move number, 1 to 11
    };
    const Case cases[] = {
        // lmr(3, n) is at most 1: nothing is reduced, every child searched to depth 2.
        {3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        // lmr(4, n) = 1 from move 4 (no reduction), 2 from move 9 (reduced by 1).
        {4, {3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        fresh();
        rec().stack[0].position = root;
        std::vector<EvaledMove> list = moves;
        for (auto& m : list) m.Value = 0;
        const engine::result r = rec().depSearch(c.depth, -32000, 32000, list);
        EXPECT_EQ(r.value, 0);
        for (size_t i = 0; i < childKeys.size(); ++i) {
            const auto entry = GlobalTransTable.Get(childKeys[i]);
            ASSERT_TRUE(entry.ok) << "move " << i + 1;
            EXPECT_EQ(entry.depth, c.childDepths[i]) << "move " << i + 1;
        }
    }
    e.RepeatedPositions.clear();
}

// ---- Aspiration windows ----
//
// A root with one legal move whose child is drawn for want of material: each root search costs
// one node, and from depth 4 on the child's draw score is +1 on an odd node count and -1 on an
// even one, so the k-th search of an iteration scores -1 for odd k and +1 for even k.
constexpr const char* OneMoveToADraw = "8/8/8/8/8/8/2k5/K7 w - - 0 1";

TEST_F(SearchRulesTest, AspirationWindowsWidenByTheWorkedSequence) {
    const Position root = backend::ParseFen(OneMoveToADraw);
    struct Case {
        const char* what;
        int depth, lastValue;
        int64_t searches;
        int value;
    };
    const Case cases[] = {
        {"below depth 6 the window is full", 5, 306, 1, -1},
        {"(-30, 70) holds -1", 6, 20, 1, -1},
        // Fail lows from lastValue 306: (256, 356) -> (206, 306) -> (126, 256) -> (1, 191);
        // +1 at alpha 1 fails low again -> (-191, 96), where -1 lands.
        {"a value at alpha fails low", 6, 306, 5, -1},
        {"(0, 190) holds the fourth search", 6, 305, 4, 1},
        // Fail highs from -304: (-354, -254) -> beta -204 -> -124 -> 1; +1 at beta 1 fails high,
        // beta 1 + 192 = 193 holds the fifth.
        {"a value at beta fails high", 6, -304, 5, -1},
        {"beta 2 holds the fourth search", 6, -303, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        rec().stack[0].position = root;
        std::vector<EvaledMove> moves = backend::GenerateAllLegalMoves(root);
        ASSERT_EQ(moves.size(), 1u);
        engine::ResultChannel chan(8);
        EXPECT_EQ(rec().aspirationWindow(c.depth, c.lastValue, moves, chan), c.value);
        EXPECT_EQ(nodes(), c.searches);
        // Only the search inside its window is handed on.
        chan.Close();
        auto r = chan.Receive();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->depth, c.depth);
        EXPECT_EQ(backend::String(r->Move), "a1a2");
        EXPECT_FALSE(chan.Receive().has_value());
    }
}

// ---- Helper threads' depths ----

TEST_F(SearchRulesTest, HelperThreadsSkipDepthsByTheirCycle) {
    const Position root = backend::ParseFen(OneMoveToADraw);
    struct Case {
        int idx;
        std::vector<int64_t> first;  // the first depths the thread searches
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8}},       {1, {1, 3, 5, 7, 9, 11}},      {2, {1, 2, 4, 6, 8, 10}},
        {3, {1, 4, 5, 8, 9, 12, 13}},        {4, {1, 2, 3, 4, 7, 8, 11, 12}}, {5, {1, 4, 7, 10, 13}},
        {6, {1, 2, 4, 6, 8}},                {7, {1, 2, 3, 7, 8, 12, 13}},  {8, {1, 2, 3, 4, 7, 8, 11}},
        {9, {1, 2, 3, 6, 9, 12}},            {10, {1, 2, 4, 6, 8}},         {11, {1, 5, 6, 7, 11, 12, 13, 17}},
        {12, {1, 2, 3, 7, 8, 12, 13}},       {13, {1, 2, 3, 6, 7, 10, 11}}, {14, {1, 4, 7, 10}},
        {15, {1, 3, 5, 7}},                  {16, {1, 3, 5, 7, 9}},         {27, {1, 5, 6, 7, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("thread " + std::to_string(c.idx));
        fresh();
        rec().stack[0].position = root;
        std::vector<EvaledMove> moves = backend::GenerateAllLegalMoves(root);
        engine::ResultChannel chan(200);
        rec().iterativeDeepening(moves, chan, c.idx);
        chan.Close();
        std::vector<int64_t> depths;
        while (auto r = chan.Receive()) depths.push_back(r->depth);
        ASSERT_GE(depths.size(), c.first.size());
        EXPECT_EQ(std::vector<int64_t>(depths.begin(), depths.begin() + c.first.size()), c.first);
        EXPECT_LE(depths.back(), 127);
        if (c.idx == 0) {
            EXPECT_EQ(depths.size(), 127u);
        }
    }
}

}  // namespace
