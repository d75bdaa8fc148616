// Each evaluation rule on a position small enough to work its value out by hand.
//
// Most terms are read off the real evaluation: `uses` grows one weight by a step and measures how
// far the evaluation moves, relative to the same step on the side-to-move bonus (always exactly
// one use), which gives the number of times the term applied, White's uses minus Black's. The
// expected counts come from the rules, not from the code, and stay true whatever values a refit
// gives the tables. King danger is non-linear: its cases spell out the count term by term.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backend/fen.h"
#include "evaluation/eval.h"
#include "evaluation/trace.h"
#include "evaluation/trace_tune.h"
#include "eval_fixtures.h"
#include "utils/math.h"

using namespace evaluation;
using backend::ParseFen;
using backend::Position;
using utils::S;

namespace {

class EvalRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
    // No cache: every evaluation computes the pawn-king terms from the current weights.
    evaltest::ScopedPawnKingTable noCache{false};
};

bool hasPieces(const Position& pos) {
    return (pos.Pieces[backend::Knight] | pos.Pieces[backend::Bishop] | pos.Pieces[backend::Rook] |
            pos.Pieces[backend::Queen]) != 0;
}

constexpr int Step = 1024;

// How far the evaluation (side to move's view) moves when `weight` grows by `step`.
int shift(Score& weight, Score step, const Position& pos) {
    const int before = Evaluate(pos);
    const Score saved = weight;
    weight = saved + step;
    loadScoresToPieceSquares();
    const int after = Evaluate(pos);
    weight = saved;
    loadScoresToPieceSquares();
    return after - before;
}

// The number of times the evaluation adds `weight` for White minus the times it adds it for
// Black. Only the middle half is stepped when pieces are on the board (so the end-game scale
// plays no part), only the end half in king and pawn endings, where the blend is all end game.
int64_t uses(Score& weight, std::string_view fen) {
    const Position pos = ParseFen(fen);
    const Score step = hasPieces(pos) ? S(Step, 0) : S(0, Step);
    const int perUse = shift(tempo, step, pos);
    EXPECT_GT(perUse, 0) << fen;
    const int sign = pos.SideToMove == backend::White ? 1 : -1;
    return sign * std::lround(static_cast<double>(shift(weight, step, pos)) / perUse);
}

// The blend factor 0..256 of the end game, read off the evaluation: one use of the side-to-move
// bonus moves it by (256 - p) / 256 of a middle-game step.
int blendOf(std::string_view fen) {
    const Position pos = ParseFen(fen);
    return 256 - static_cast<int>(std::lround(shift(tempo, S(Step, 0), pos) * 256.0 / Step));
}

// The end game's share p x scale of the evaluation, read off the same way.
int endShareOf(std::string_view fen) {
    const Position pos = ParseFen(fen);
    return static_cast<int>(std::lround(shift(tempo, S(0, Step), pos) * 256.0 / Step));
}

// Sets a weight for the life of the object.
template <typename W>
struct ScopedWeight {
    W& weight;
    W saved;
    ScopedWeight(W& w, W value) : weight(w), saved(w) {
        w = value;
        loadScoresToPieceSquares();
    }
    ~ScopedWeight() {
        weight = saved;
        loadScoresToPieceSquares();
    }
};

struct Use {
    const char* fen;
    const char* what;
    Score* weight;
    int64_t expected;
};

void expectUses(const std::vector<Use>& cases) {
    for (const Use& c : cases) EXPECT_EQ(uses(*c.weight, c.fen), c.expected) << c.what << ": " << c.fen;
}

}  // namespace

// ---- Pawn structure ----

TEST_F(EvalRules, PawnsCountMaterialAndTheirSquareOnTheOwnersRanks) {
    // White c3 and e2, Black h7 (its second rank).
    const char* fen = "4k3/7p/8/8/8/2P5/4P3/4K3 w - - 0 1";
    expectUses({
        {fen, "one pawn more", &PawnValue, 1},
        {fen, "c3", &pawnScores[2][2], 1},
        {fen, "e2", &pawnScores[1][4], 1},
        {fen, "h7 counted on Black's second rank, h-file unfolded", &pawnScores[1][7], -1},
        {fen, "nothing on White's h-file", &pawnScores[6][7], 0},
    });
}

TEST_F(EvalRules, PassedPawnHasNoEnemyPawnAheadOnItsOwnOrNeighbouringFiles) {
    expectUses({
        {"4k3/8/8/4P3/8/8/8/4K3 w - - 0 1", "e5 alone", &passedRank[4], 1},
        {"4k3/4p3/8/4P3/8/8/8/4K3 w - - 0 1", "e7 straight ahead", &passedRank[4], 0},
        {"4k3/3p4/8/4P3/8/8/8/4K3 w - - 0 1", "d7 on a neighbouring file", &passedRank[4], 0},
        {"4k3/8/8/4P3/8/3p4/8/4K3 w - - 0 1", "d3 already behind", &passedRank[4], 1},
        {"4k3/2p5/8/4P3/8/8/8/4K3 w - - 0 1", "c7 two files away", &passedRank[4], 1},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7 has nothing left to pass", &passedRank[6], 1},
        {"4k3/8/8/8/3p4/8/8/4K3 w - - 0 1", "Black's d4 is on its fifth rank", &passedRank[4], -1},
        {"4k3/8/8/8/3p4/4P3/8/4K3 w - - 0 1", "d4 and e3 stop each other", &passedRank[4], 0},
        {"4k3/8/8/8/3p4/4P3/8/4K3 w - - 0 1", "d4 and e3 stop each other", &passedRank[2], 0},
    });
}

TEST_F(EvalRules, PassedPawnBonusFollowsRankFileAndBothKingDistances) {
    // g4: rank 4, g-file, 3 from its own king on d1, 6 from the enemy king on a8.
    const char* white = "k7/8/8/8/6P1/8/8/3K4 w - - 0 1";
    // g5 of Black: its fourth rank, 3 from d8, 6 from a1.
    const char* black = "3k4/8/8/6p1/8/8/8/K7 w - - 0 1";
    expectUses({
        {white, "rank", &passedRank[3], 1},
        {white, "file", &passedFile[6], 1},
        {white, "files are not folded", &passedFile[1], 0},
        {white, "own king", &passedFriendlyDistance[3], 1},
        {white, "enemy king", &passedEnemyDistance[6], 1},
        {white, "the kings' distances not swapped", &passedFriendlyDistance[6], 0},
        {white, "the kings' distances not swapped", &passedEnemyDistance[3], 0},
        {black, "rank", &passedRank[3], -1},
        {black, "file", &passedFile[6], -1},
        {black, "own king", &passedFriendlyDistance[3], -1},
        {black, "enemy king", &passedEnemyDistance[6], -1},
    });
}

TEST_F(EvalRules, IsolatedPawnHasNoOwnPawnOnANeighbouringFile) {
    expectUses({
        {"4k3/8/8/8/8/8/P1P5/4K3 w - - 0 1", "a2 and c2", &isolated, 2},
        {"4k3/1p6/8/8/8/8/P1P5/4K3 w - - 0 1", "an enemy pawn between is no support", &isolated, 2 - 1},
        {"4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", "a2 and b2 support each other", &isolated, 0},
        {"4k3/8/1P6/8/8/8/P7/4K3 w - - 0 1", "support on any rank", &isolated, 0},
        {"4k3/8/8/8/8/8/P6P/4K3 w - - 0 1", "the a- and h-files are not neighbours", &isolated, 2},
    });
}

TEST_F(EvalRules, BackwardPawnHasNoOwnPawnBehindAndAnEnemyPawnGuardingItsFrontSquare) {
    // e3: nothing of White's on d2, e2 or f2; the f5 pawn guards e4. d3 beside it does not help.
    // Black's f5 has g6 behind it.
    const char* open = "4k3/8/6p1/5p2/8/3PP3/8/4K3 w - - 0 1";
    const char* faced = "4k3/4p3/6p1/5p2/8/3PP3/8/4K3 w - - 0 1";
    expectUses({
        {open, "no black pawn on the e-file", &backwardOpen, 1},
        {open, "no black pawn on the e-file", &backward, 0},
        {faced, "e7 on the file", &backward, 1},
        {faced, "e7 on the file", &backwardOpen, 0},
        {"4k3/8/6p1/5p2/8/4P3/3P4/4K3 w - - 0 1", "d2 behind on a neighbouring file", &backwardOpen, 0},
        {"4k3/8/8/8/5p2/4P3/8/4K3 w - - 0 1", "f4 attacks e3 itself, not e4", &backwardOpen, 0},
        // Black's e6: nothing on d7, e7, f7 and White's f4 guards e5; White's f4 has g3 behind.
        {"4k3/8/3pp3/8/5P2/6P1/8/4K3 w - - 0 1", "Black's e6", &backwardOpen, -1},
        // The backward e3 earns no connected bonus, though d3 stands beside it; d3 does.
        {open, "d3 alone is connected", &pawnsConnected[2][3], 1},
    });
}

TEST_F(EvalRules, ConnectedPawnIsDefendedOrHasAPawnBesideIt) {
    expectUses({
        {"4k3/8/8/8/8/4P3/3P4/4K3 w - - 0 1", "e3 defended by d2", &pawnsConnected[2][3], 1},
        {"4k3/8/8/8/8/4P3/3P4/4K3 w - - 0 1", "the defender d2 itself", &pawnsConnected[1][3], 0},
        {"4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", "d2 and e2 side by side", &pawnsConnected[1][3], 2},
        {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", "a pawn in front is no link", &pawnsConnected[1][3], 0},
        {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", "a pawn behind is no link", &pawnsConnected[2][3], 0},
        {"4k3/8/8/8/8/6P1/7P/4K3 w - - 0 1", "g3 defended from the edge", &pawnsConnected[2][1], 1},
        {"4k3/8/8/8/8/6P1/7P/4K3 w - - 0 1", "h2 has no link", &pawnsConnected[1][0], 0},
        {"4k3/3p4/4p3/8/8/8/8/4K3 w - - 0 1", "Black's e6 defended by d7", &pawnsConnected[2][3], -1},
    });
}

TEST_F(EvalRules, DoubledCountsEachPawnWithAnOwnPawnDirectlyInFront) {
    expectUses({
        {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", "e2 e3", &doubled, 1},
        {"4k3/8/8/8/4P3/4P3/4P3/4K3 w - - 0 1", "e2 e3 e4", &doubled, 2},
        {"4k3/8/8/8/4P3/8/4P3/4K3 w - - 0 1", "e2 e4 with a gap", &doubled, 0},
        {"4k3/8/8/8/8/5P2/4P3/4K3 w - - 0 1", "e2 f3 diagonal", &doubled, 0},
        {"4k3/4p3/4p3/8/8/8/8/4K3 w - - 0 1", "Black's e7 e6", &doubled, -1},
    });
}

// ---- King shelter and storm: the king's file and its neighbours, pawns level with or in front ----

TEST_F(EvalRules, KingShelterTakesTheNearestOwnPawnInFrontOnEachFile) {
    // White's king g1 (the black king on a8 looks at the a- and b-files only).
    expectUses({
        {"k7/8/8/8/6P1/8/6P1/6K1 w - - 0 1", "g2 nearer than g4", &kingShelter[1][6][1], 1},
        {"k7/8/8/8/6P1/8/6P1/6K1 w - - 0 1", "g4 is not the nearest", &kingShelter[1][6][3], 0},
        {"k7/8/8/8/6P1/8/6P1/6K1 w - - 0 1", "no pawn on f", &kingShelter[0][5][7], 1},
        {"k7/8/8/8/8/6K1/6P1/8 w - - 0 1", "g2 behind the king on g3", &kingShelter[1][6][7], 1},
        {"k7/8/8/8/8/6K1/6P1/8 w - - 0 1", "g2 behind the king on g3", &kingShelter[1][6][1], 0},
        {"k7/8/8/8/8/8/6KP/8 w - - 0 1", "h2 level with the king", &kingShelter[0][7][0], 1},
        {"k7/8/8/8/5P2/8/8/6K1 w - - 0 1", "f4 three ranks up", &kingShelter[0][5][3], 1},
        {"k7/8/8/8/8/8/5P2/7K w - - 0 1", "a king on h sees g and h only", &kingShelter[0][5][1], 0},
        {"k7/8/8/8/8/8/5P2/7K w - - 0 1", "a king on h sees g and h only", &kingShelter[0][6][7], 1},
        {"k7/8/8/8/8/8/5P2/7K w - - 0 1", "a king on h sees g and h only", &kingShelter[1][7][7], 1},
        {"k7/8/8/8/8/8/5P2/7K w - - 0 1", "a king on a sees a and b only", &kingShelter[0][2][7], 0},
        // Black's king g8: the highest black pawn is the nearest.
        {"6k1/6p1/8/6p1/8/8/8/K7 w - - 0 1", "Black's g7 nearer than g5", &kingShelter[1][6][1], -1},
        {"6k1/6p1/8/6p1/8/8/8/K7 w - - 0 1", "Black's g5 is not the nearest", &kingShelter[1][6][3], 0},
    });
}

TEST_F(EvalRules, KingStormTakesTheNearestEnemyPawnInFrontAndSeesWhenItIsBlocked) {
    expectUses({
        {"k7/8/8/8/8/6p1/6P1/6K1 w - - 0 1", "g3 stands on g2", &kingStorm[1][1][2], 1},
        {"k7/8/8/8/8/6p1/6P1/6K1 w - - 0 1", "g3 stands on g2", &kingStorm[0][1][2], 0},
        {"k7/8/8/8/6p1/6P1/8/6K1 w - - 0 1", "g4 stands on g3", &kingStorm[1][1][3], 1},
        {"k7/8/8/8/6p1/8/6P1/6K1 w - - 0 1", "g4 with a gap to g2", &kingStorm[0][1][3], 1},
        {"k7/8/8/8/6p1/8/6P1/6K1 w - - 0 1", "g4 with a gap to g2", &kingStorm[1][1][3], 0},
        {"k7/8/8/8/8/6p1/8/6K1 w - - 0 1", "g3 and no own pawn", &kingStorm[0][1][2], 1},
        {"k7/8/8/7p/8/7p/8/6K1 w - - 0 1", "h3 nearer than h5", &kingStorm[0][0][2], 1},
        {"k7/8/8/7p/8/7p/8/6K1 w - - 0 1", "h5 is not the nearest", &kingStorm[0][0][4], 0},
        {"k7/8/8/8/8/6K1/6p1/8 w - - 0 1", "g2 behind the king on g3", &kingStorm[0][1][1], 0},
        {"k7/8/8/8/8/5p2/8/6K1 w - - 0 1", "the f-file folds onto c", &kingStorm[0][2][2], 1},
        {"6k1/6p1/6P1/8/8/8/8/K7 w - - 0 1", "White's g6 stands on Black's g7", &kingStorm[1][1][2], -1},
    });
}

// ---- Pieces ----

TEST_F(EvalRules, PiecesCountMaterialAndTheirSquareOnFoldedFiles) {
    expectUses({
        {"4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "knight d4", &pieceScores[backend::Knight][3][3], 1},
        {"4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "knight d4", &KnightValue, 1},
        {"4k3/8/8/8/8/7N/8/4K3 w - - 0 1", "knight h3 folds onto a3", &pieceScores[backend::Knight][2][0], 1},
        {"4k3/1b6/8/8/8/8/8/4K3 w - - 0 1", "Black's bishop b7", &pieceScores[backend::Bishop][1][1], -1},
        {"4k3/1b6/8/8/8/8/8/4K3 w - - 0 1", "Black's bishop b7", &BishopValue, -1},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "rook a1", &pieceScores[backend::Rook][0][0], 1},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "rook a1", &RookValue, 1},
        {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", "Black's queen d8", &pieceScores[backend::Queen][0][3], -1},
        {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", "Black's queen d8", &QueenValue, -1},
        {"4k3/8/8/8/8/8/8/6K1 w - - 0 1", "king g1", &pieceScores[backend::King][0][1], 1},
        {"4k3/8/8/8/8/8/8/6K1 w - - 0 1", "Black's king e8", &pieceScores[backend::King][0][3], -1},
    });
}

TEST_F(EvalRules, MobilityCountsAttackedSquaresWithoutOwnPawnsOrEnemyPawnGuards) {
    // Knight d4 hits b3 b5 c2 c6 e2 e6 f3 f5: e2 holds its own pawn, c6 and g6 guard b5 and f5;
    // the own rook on c2 and the enemy pawn on c6 count. Rook c2: c1 c3 c4 c5 c6 a2 b2 d2 (e2 is
    // its own pawn).
    const char* pieces = "4k3/8/2p3p1/8/3N4/8/2R1P3/4K3 w - - 0 1";
    // Bishop c1 stops at its own queen on e3 (a3 b2 d2 e3); the queen sees 25 squares, its own
    // king, its own bishop and the enemy king among them.
    const char* sliders = "4k3/8/8/8/8/4Q3/8/2B1K3 w - - 0 1";
    // Black's knight d5: e7 holds its own pawn and White's c3 guards b4; c3 itself counts.
    const char* black = "4k3/4p3/8/3n4/8/2P5/8/4K3 w - - 0 1";
    expectUses({
        {pieces, "knight", &mobilityBonus[0][5], 1},
        {pieces, "rook", &mobilityBonus[2][8], 1},
        {sliders, "bishop", &mobilityBonus[1][4], 1},
        {sliders, "queen", &mobilityBonus[3][25], 1},
        {black, "Black's knight", &mobilityBonus[0][6], -1},
    });
}

TEST_F(EvalRules, MinorPieceBehindAPawnOfEitherColour) {
    expectUses({
        {"4k3/8/8/4p3/4N3/8/8/4K3 w - - 0 1", "knight e4 under e5", &minorBehindPawn, 1},
        {"4k3/8/8/8/4P3/4B3/8/4K3 w - - 0 1", "bishop e3 under its own e4", &minorBehindPawn, 1},
        {"4k3/8/4p3/8/4N3/8/8/4K3 w - - 0 1", "the pawn two squares ahead", &minorBehindPawn, 0},
        {"4k3/8/8/8/4N3/4P3/8/4K3 w - - 0 1", "the pawn behind", &minorBehindPawn, 0},
        {"4k3/8/8/8/4P3/4R3/8/4K3 w - - 0 1", "a rook is no minor", &minorBehindPawn, 0},
        {"4k3/8/8/3n4/3P4/8/8/4K3 w - - 0 1", "Black's knight d5 over d4", &minorBehindPawn, -1},
    });
}

TEST_F(EvalRules, OutpostOnTheFourthToSixthRankBeyondTheReachOfEnemyPawns) {
    struct Case {
        const char* fen;
        const char* what;
        int64_t knightDefended, knightUndefended, bishopDefended, bishopUndefended;
    };
    const Case cases[] = {
        {"4k3/8/8/4N3/3P4/8/8/4K3 w - - 0 1", "knight e5 defended by d4", 1, 0, 0, 0},
        {"4k3/8/8/4N3/8/8/8/4K3 w - - 0 1", "knight e5 alone", 0, 1, 0, 0},
        {"4k3/3p4/8/4N3/3P4/8/8/4K3 w - - 0 1", "d7 can come to d6", 0, 0, 0, 0},
        {"4k3/8/4p3/4N3/3P4/8/8/4K3 w - - 0 1", "e6 on the knight's own file", 1, 0, 0, 0},
        {"4k3/8/8/4N3/3p4/8/8/4K3 w - - 0 1", "an enemy pawn on d4 defends nothing", 0, 1, 0, 0},
        {"4k3/8/3P4/4N3/8/8/8/4K3 w - - 0 1", "d6 is ahead, not a defender", 0, 1, 0, 0},
        {"4k3/8/8/8/4N3/3P4/8/4K3 w - - 0 1", "fourth rank", 1, 0, 0, 0},
        {"4k3/8/4N3/3P4/8/8/8/4K3 w - - 0 1", "sixth rank", 1, 0, 0, 0},
        {"4k3/8/8/8/8/4N3/3P4/4K3 w - - 0 1", "third rank", 0, 0, 0, 0},
        {"4k3/4N3/3P4/8/8/8/8/4K3 w - - 0 1", "seventh rank", 0, 0, 0, 0},
        {"4k3/8/8/4p3/3n4/8/8/4K3 w - - 0 1", "Black's knight d4 on its fifth rank", -1, 0, 0, 0},
        {"4k3/8/8/8/4p3/3n4/8/4K3 w - - 0 1", "Black's knight d3 on its sixth rank", -1, 0, 0, 0},
        {"4k3/8/3n4/4p3/8/8/8/4K3 w - - 0 1", "Black's knight d6 on its third rank", 0, 0, 0, 0},
        {"4k3/8/8/4B3/3P4/8/8/4K3 w - - 0 1", "bishop e5 defended", 0, 0, 1, 0},
        {"4k3/8/8/4B3/8/8/8/4K3 w - - 0 1", "bishop e5 alone", 0, 0, 0, 1},
        {"4k3/5p2/8/4B3/8/8/8/4K3 w - - 0 1", "f7 can come to f6", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uses(knightOutpostDefendedBonus, c.fen), c.knightDefended) << c.what;
        EXPECT_EQ(uses(knightOutpostUndefendedBonus, c.fen), c.knightUndefended) << c.what;
        EXPECT_EQ(uses(bishopOutpostDefendedBonus, c.fen), c.bishopDefended) << c.what;
        EXPECT_EQ(uses(bishopOutpostUndefendedBonus, c.fen), c.bishopUndefended) << c.what;
    }
}

TEST_F(EvalRules, BishopCountsItsOwnRammedPawnsOnSquaresOfItsColour) {
    expectUses({
        {"4k3/8/8/3p1p2/3P1P2/8/8/2B1K3 w - - 0 1", "dark c1 and rammed d4 f4", &bishopRammedPawns, 2},
        {"4k3/8/8/3p1p2/3P1P2/8/8/4KB2 w - - 0 1", "light f1 and dark d4 f4", &bishopRammedPawns, 0},
        {"4k3/8/8/4p3/4P3/8/8/4KB2 w - - 0 1", "light f1 and light e4", &bishopRammedPawns, 1},
        {"4k3/8/8/4p3/3P4/8/8/2B1K3 w - - 0 1", "d4 free to advance", &bishopRammedPawns, 0},
        {"4k3/8/8/3N4/3P4/8/8/2B1K3 w - - 0 1", "d4 stopped by its own knight", &bishopRammedPawns, 0},
        {"4k3/8/8/8/3P4/3p4/8/2B1K3 w - - 0 1", "the enemy pawn behind d4", &bishopRammedPawns, 0},
        {"2b1k3/8/8/3p4/3P4/8/8/4K3 w - - 0 1", "Black's light c8 and rammed d5", &bishopRammedPawns, -1},
    });
}

TEST_F(EvalRules, BishopPairNeedsTwoBishopsOfEitherSquareColour) {
    expectUses({
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", "c1 and f1", &bishopPair, 1},
        {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", "one bishop", &bishopPair, 0},
        {"4k3/8/8/8/8/8/8/2B1KN2 w - - 0 1", "bishop and knight", &bishopPair, 0},
        {"4k3/8/8/8/8/8/1B6/2B1K3 w - - 0 1", "two dark bishops", &bishopPair, 1},
        {"4k3/8/8/8/8/8/1B6/2B1KB2 w - - 0 1", "three bishops, one pair", &bishopPair, 1},
        {"2b1kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", "Black's pair", &bishopPair, -1},
    });
}

TEST_F(EvalRules, RookOnAFileWithoutOwnPawns) {
    struct Case {
        const char* fen;
        const char* what;
        int64_t semiOpen, open;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "no pawn on the file", 0, 1},
        {"4k3/p7/8/8/8/8/8/R3K3 w - - 0 1", "enemy pawn only", 1, 0},
        {"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", "own pawn", 0, 0},
        {"4k3/p7/8/8/8/8/P7/R3K3 w - - 0 1", "pawns of both", 0, 0},
        {"4k3/8/8/8/R7/8/P7/4K3 w - - 0 1", "own pawn behind the rook", 0, 0},
        {"r3k3/8/8/8/8/8/P7/4K3 w - - 0 1", "Black's rook, White's pawn", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uses(rookOnFile[0], c.fen), c.semiOpen) << c.what;
        EXPECT_EQ(uses(rookOnFile[1], c.fen), c.open) << c.what;
    }
}

// ---- King ----

TEST_F(EvalRules, KingDefendersAreOwnPawnsKnightsAndBishopsInTheKingArea) {
    // The g1 area is e1..h3, the g8 area e6..h8.
    const char* mixed = "6k1/8/8/8/8/5N2/4BPPP/4QRK1 w - - 0 1";
    expectUses({
        {mixed, "e2 f2 g2 h2 f3, not the queen or the rook", &kingDefenders[5], 1},
        {mixed, "e2 f2 g2 h2 f3, not the queen or the rook", &kingDefenders[6], 0},
        {mixed, "e2 f2 g2 h2 f3, not the queen or the rook", &kingDefenders[7], 0},
        {mixed, "Black has none", &kingDefenders[0], -1},
        {"6k1/8/8/8/8/5n2/5PPP/6K1 w - - 0 1", "an enemy knight is no defender", &kingDefenders[3], 1},
        {"6k1/8/8/8/8/5n2/5PPP/6K1 w - - 0 1", "an enemy knight is no defender", &kingDefenders[4], 0},
        {"6k1/8/8/8/6P1/8/5PP1/6K1 w - - 0 1", "g4 is outside the area", &kingDefenders[2], 1},
        {"6k1/5ppp/5b2/8/8/8/8/6K1 w - - 0 1", "Black's f7 g7 h7 f6", &kingDefenders[4], -1},
    });
}

namespace {

// The blend factor from the pieces on the board.
int phaseBlend(const Position& pos) {
    const int phase = 24 - backend::PopCount(pos.Pieces[backend::Knight] | pos.Pieces[backend::Bishop]) -
                      2 * backend::PopCount(pos.Pieces[backend::Rook]) -
                      4 * backend::PopCount(pos.Pieces[backend::Queen]);
    return (utils::Max(phase, 0) * 256 + 12) / 24;
}

// The evaluation, White's view, that the traced linear terms give once the king-danger terms
// against each king are taken off.
int expectedWithDanger(const Position& pos, Score againstWhite, Score againstBlack) {
    std::memset(&T, 0, sizeof T);
    evaluate<true>(pos);
    const std::vector<int64_t> counts = loadTrace();
    const std::vector<weight> weights = currentWeights();
    int64_t middle = utils::Middle(againstBlack) - utils::Middle(againstWhite);
    int64_t end = utils::End(againstBlack) - utils::End(againstWhite);
    for (size_t i = 0; i < counts.size(); i++) {
        middle += counts[i] * std::llround(weights[i][0]);
        end += counts[i] * std::llround(weights[i][1]);
    }
    const int p = phaseBlend(pos);
    const int scale = scaleFactor(pos, static_cast<int16_t>(end));
    return static_cast<int>(((256 - p) * middle + p * end * scale) / 256);
}

// The king-danger term for a count.
Score dangerFor(int count) { return count > 0 ? S(count * count / 720, count / 20) : S(0, 0); }

struct DangerCase {
    const char* fen;  // White's king under attack; Black's king far away and safe
    const char* why;
    int count;
};

constexpr int16_t Raise = 3000;

// Checks each position and its colour mirror, where the same count falls on Black's king; then
// the same with the adjustment raised, where the square of the count makes each point of it show.
void expectKingDanger(const std::vector<DangerCase>& cases, bool raiseToo = true) {
    for (const DangerCase& c : cases) {
        const Position pos = ParseFen(c.fen);
        const int whiteView = pos.SideToMove == backend::White ? Evaluate(pos) : -Evaluate(pos);
        EXPECT_EQ(whiteView, expectedWithDanger(pos, dangerFor(c.count), S(0, 0))) << c.why << ": " << c.fen;
        const Position mirror = evaltest::MirrorPosition(c.fen);
        const int mirrorWhiteView = mirror.SideToMove == backend::White ? Evaluate(mirror) : -Evaluate(mirror);
        EXPECT_EQ(mirrorWhiteView, expectedWithDanger(mirror, S(0, 0), dangerFor(c.count))) << c.why << " (mirror)";
    }
    if (!raiseToo) return;
    SCOPED_TRACE("adjustment raised");
    ScopedWeight<int16_t> raise(kingSafetyAdjustment, static_cast<int16_t>(kingSafetyAdjustment + Raise));
    std::vector<DangerCase> raisedCases;
    for (const DangerCase& c : cases) raisedCases.push_back({c.fen, c.why, c.count + Raise});
    expectKingDanger(raisedCases, false);
}

const int16_t* const attackWeights = kingSafetyAttacksWeights;

}  // namespace

// Black attacks White's king on g1 (area e1..h3, 12 squares) with its king far away on a8.
TEST_F(EvalRules, KingDangerWeighsTheAttackersOfTheKingArea) {
    const int queen = attackWeights[backend::Queen], rook = attackWeights[backend::Rook];
    const int knight = attackWeights[backend::Knight], bishop = attackWeights[backend::Bishop];
    expectKingDanger({
        // Queen g4 hits e2 f3 g3 h3 g2. Weak: g2 (only the king guards it), e2 (unguarded); f3 g3
        // h3 are pawn-guarded. Pawns f2 h2 are not weak. Safe queen check d1; g2 is guarded.
        {"k7/8/8/8/6q1/8/5PPP/6K1 w - - 0 1", "queen alone",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares + 2 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + kingSafetySafeQueenCheck + kingSafetyAdjustment},
        // Bishop c5 hits e3 f2, rook e5 hits e1 e2 e3. Weak: f2 (king only), e2, e1; e3 is
        // pawn-guarded. Pawns g2 h2. Safe rook check e1; the bishop's f2 is guarded by the king.
        {"k7/8/8/2b1r3/8/8/5PPP/6K1 w - - 0 1", "bishop and rook, no queen",
         2 * (bishop + rook) + 2 * kingSafetyAttackValue * 9 / 12 + 3 * kingSafetyWeakSquares +
             2 * kingSafetyFriendlyPawns + kingSafetySafeRookCheck + kingSafetyAdjustment},
        // The corner king's area f1..h3 has 9 squares. Queen f3 hits f1 f2 g2 g3 h3; weak f1 f2
        // g2; pawn h2. Safe queen checks f1 and d1; g2 is guarded by the king alone.
        {"k7/8/8/8/8/5q2/6PP/7K w - - 0 1", "corner king",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 9 + 3 * kingSafetyWeakSquares + 1 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + 2 * kingSafetySafeQueenCheck + kingSafetyAdjustment},
        // Knight f4 joins the queen g4 (which it cuts off from e4..a4): 2 attackers of weight
        // knight + queen, sharing 2 x 105 x 9 / 12 = 157 (not 2 x 78). g2, e2 and h3 are attacked
        // twice, so the weak g2 and e2 are safe: queen checks d1 and g2, knight check e2 (h3 is
        // pawn-guarded).
        {"k7/8/8/8/5nq1/8/5PPP/6K1 w - - 0 1", "knight and queen",
         2 * (knight + queen) + 2 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares +
             2 * kingSafetyFriendlyPawns + kingSafetyNoEnemyQueens + 2 * kingSafetySafeQueenCheck +
             kingSafetySafeKnightCheck + kingSafetyAdjustment},
    });
}

TEST_F(EvalRules, KingDangerCountsWeakSquaresOfTheKingArea) {
    const int queen = attackWeights[backend::Queen];
    expectKingDanger({
        // As "queen alone", with a knight h4 guarding g2 a second time: g2 is no longer weak, and
        // the pawn on it counts again.
        {"k7/8/8/8/6qN/8/5PPP/6K1 w - - 0 1", "g2 guarded twice",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 12 + 1 * kingSafetyWeakSquares + 3 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + kingSafetySafeQueenCheck + kingSafetyAdjustment},
        // King g2 (area e1..h4, 16 squares) and pawn f2 both guard g3 from the start, so the queen
        // a3's g3 is not weak; f3 and h3 (the king alone) are, e3 (the pawn alone) is not. The
        // queen's checks on f3, g3 and h3 are all guarded, a8 holds Black's king.
        {"k7/8/8/8/8/q7/5PK1/8 w - - 0 1", "guarded by king and pawn",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 16 + 2 * kingSafetyWeakSquares + 1 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + kingSafetyAdjustment},
        // A queen on e1 guards e2 alone: e2 stays weak, and the queen blocks the d1 check.
        {"k7/8/8/8/6q1/8/5PPP/4Q1K1 w - - 0 1", "guarded only by the queen",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares + 2 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + kingSafetyAdjustment},
    });
}

TEST_F(EvalRules, KingDangerCountsSafeChecks) {
    const int queen = attackWeights[backend::Queen], rook = attackWeights[backend::Rook];
    const int bishop = attackWeights[backend::Bishop];
    expectKingDanger({
        // A black bishop on d1 takes the queen's d1 check away (its own piece stands there); it
        // hits e2 and f3, both then attacked twice, and gives no check (f2 and h2 hold pawns).
        {"k7/8/8/8/6q1/8/5PPP/3b2K1 w - - 0 1", "check square held by the attacker",
         2 * (bishop + queen) + 2 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares +
             2 * kingSafetyFriendlyPawns + kingSafetyNoEnemyQueens + kingSafetyAdjustment},
        // Without the f2 pawn the queen also checks from d4 on the long diagonal: queen checks d1
        // and d4. Weak g2 and e2; the pawn h2.
        {"k7/8/8/8/6q1/8/6PP/6K1 w - - 0 1", "checks along a rank and a diagonal",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares + 1 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + 2 * kingSafetySafeQueenCheck + kingSafetyAdjustment},
        // A white knight on d1 leaves the check square as it was: unguarded, so safe.
        {"k7/8/8/8/6q1/8/5PPP/3N2K1 w - - 0 1", "check square held by the defender",
         1 * queen + 1 * kingSafetyAttackValue * 9 / 12 + 2 * kingSafetyWeakSquares + 2 * kingSafetyFriendlyPawns +
             kingSafetyNoEnemyQueens + kingSafetySafeQueenCheck + kingSafetyAdjustment},
        // Rook e5 (e1 e2 e3) and bishop c1 (e3): weak e1 e2 e3, pawns g2 h2; a safe rook check on
        // e1 and a safe bishop check on e3, both unguarded.
        {"k7/8/8/4r3/8/8/6PP/2b3K1 w - - 0 1", "rook and bishop checks",
         2 * (rook + bishop) + 2 * kingSafetyAttackValue * 9 / 12 + 3 * kingSafetyWeakSquares +
             2 * kingSafetyFriendlyPawns + kingSafetySafeRookCheck + kingSafetySafeBishopCheck +
             kingSafetyAdjustment},
    });
}

TEST_F(EvalRules, KingDangerNeedsAPositiveCount) {
    // "bishop and rook, no queen" of the attacker test, with the adjustment pulling the count
    // below zero: no term at all.
    ScopedWeight<int16_t> lowered(kingSafetyAdjustment, -1000);
    const int count = 2 * (attackWeights[backend::Bishop] + attackWeights[backend::Rook]) +
                      2 * kingSafetyAttackValue * 9 / 12 + 3 * kingSafetyWeakSquares + 2 * kingSafetyFriendlyPawns +
                      kingSafetySafeRookCheck + kingSafetyAdjustment;
    EXPECT_LT(count, 0);
    expectKingDanger({{"k7/8/8/2b1r3/8/8/5PPP/6K1 w - - 0 1", "negative count", count}}, false);
}

// ---- Side to move, phase, blend and end-game scale ----

TEST_F(EvalRules, SideToMoveGetsTheTempoAndTheSign) {
    // A pawn ending is all end game: White to move sees End(score) with the tempo added, Black
    // to move sees minus End(score) with it subtracted, so the two differ by the tempo twice.
    for (const char* fen : {"4k3/8/8/8/8/8/PP6/4K3", "4k3/pp6/8/8/8/8/PP6/4K3", "4k3/ppp5/8/8/8/8/P7/4K3"}) {
        const int whiteToMove = Evaluate(ParseFen(std::string(fen) + " w - - 0 1"));
        const int blackToMove = Evaluate(ParseFen(std::string(fen) + " b - - 0 1"));
        EXPECT_EQ(whiteToMove + blackToMove, 2 * utils::End(tempo)) << fen;
    }
    // The start position balances out but for the tempo, all middle game.
    EXPECT_EQ(Evaluate(ParseFen(backend::StartFen)), utils::Middle(tempo));
    EXPECT_EQ(Evaluate(ParseFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1")), utils::Middle(tempo));
}

TEST_F(EvalRules, PhaseCountsMinorsRooksAndQueensDownFromTwentyFour) {
    struct Case {
        const char* fen;
        const char* what;
        int blend;  // (phase x 256 + 12) / 24
    };
    const Case cases[] = {
        {"4k3/pp6/8/8/8/8/PP6/4K3 w - - 0 1", "kings and pawns: 24", 256},
        {"4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "a knight: 23", 245},
        {"4k3/8/8/8/3b4/8/8/4K3 w - - 0 1", "a bishop: 23", 245},
        {"4k3/8/8/8/3R4/8/8/4K3 w - - 0 1", "a rook: 22", 235},
        {"4k3/8/8/8/3q4/8/8/4K3 w - - 0 1", "a queen: 20", 213},
        {"r1bqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "one knight short of the start: 1", 11},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "the start: 0", 0},
        {"rnbqkbnr/pppppppp/8/8/8/8/QQPPPPPP/RNBQKBNR w KQkq - 0 1", "two pawns promoted: below zero, held at 0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(blendOf(c.fen), c.blend) << c.what;
}

TEST_F(EvalRules, LoneMinorPieceDropsTheEndGameItWouldWin) {
    struct Case {
        const char* fen;
        const char* what;
        int endShare;  // blend x scale
    };
    // Each side to move is the side the end game favours, so the probe keeps it favoured.
    const Case cases[] = {
        {"4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", "king and knight", 0},
        {"4k3/8/8/8/3B4/8/8/4K3 w - - 0 1", "king and bishop", 0},
        {"4k3/8/8/8/3b4/8/8/4K3 b - - 0 1", "Black's king and bishop", 0},
        {"4k3/8/8/8/3R4/8/8/4K3 w - - 0 1", "king and rook", 235},
        {"4k3/8/8/8/3N4/8/P7/4K3 w - - 0 1", "king, knight and pawn", 245},
        {"4k3/8/8/8/3N4/8/8/3qK3 b - - 0 1", "the lone knight's side is losing", 203},
    };
    for (const Case& c : cases) EXPECT_EQ(endShareOf(c.fen), c.endShare) << c.what;

    // The scale follows the end-game half alone: with a tempo worth much to the middle game and
    // much against the end game, White's lone knight wins the one and loses the other, and the
    // lost end game counts in full.
    {
        ScopedWeight<Score> skewed(tempo, S(2000, -2000));
        EXPECT_LT(Evaluate(ParseFen("4k3/8/8/8/3N4/8/8/4K3 w - - 0 1")), -1000);
    }

    struct Scale {
        const char* fen;
        int16_t end;
        int expected;
    };
    for (const Scale& c : {Scale{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 1, 0}, Scale{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", 0, 1},
                           Scale{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", -1, 1}, Scale{"4k3/8/8/8/8/8/8/2NNK3 w - - 0 1", 1, 1},
                           Scale{"3bk3/8/8/8/8/8/8/4K3 w - - 0 1", -1, 0}, Scale{"3bk3/8/8/8/8/8/8/4K3 w - - 0 1", 1, 1},
                           Scale{"3bk3/8/8/8/8/8/8/3BK3 w - - 0 1", 1, 0}, Scale{"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 1, 1}})
        EXPECT_EQ(scaleFactor(ParseFen(c.fen), c.end), c.expected) << c.fen << " end " << c.end;
}

TEST_F(EvalRules, LateEndGameMeansTheSideToMoveHasOnlyKingAndPawns) {
    struct Case {
        const char* fen;
        bool expected;
    };
    // Every kind of piece but the king counts; only the side to move's pieces count.
    for (const Case& c : {Case{"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", false}, Case{"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", false},
                          Case{"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", false}, Case{"3rk3/8/8/8/8/8/8/4K3 w - - 0 1", true},
                          Case{"3rk3/8/8/8/8/8/8/4K3 b - - 0 1", false}, Case{"3bk3/8/8/8/8/8/P7/4K3 b - - 0 1", false}})
        EXPECT_EQ(IsLateEndGame(ParseFen(c.fen)), c.expected) << c.fen;
}
