// The static evaluation: derived tables, masks, pawn-king terms and cache, piece and king terms,
// end-game scale, colour symmetry and the trace the linear tuner relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/fen.h"
#include "evaluation/eval.h"
#include "evaluation/trace.h"
#include "eval_fixtures.h"
#include "transposition/pawn_king_table.h"
#include "utils/math.h"

using namespace evaluation;
using backend::Bitboard;
using backend::ParseFen;
using utils::S;

namespace {

class Eval : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
};

Bitboard squares(const std::string& names) {
    std::istringstream in(names);
    std::string name;
    Bitboard b = 0;
    while (in >> name) b |= Bitboard{1} << (8 * (name[1] - '1') + (name[0] - 'a'));
    return b;
}

int sq(const char* name) { return 8 * (name[1] - '1') + (name[0] - 'a'); }

// Evaluates the position with tracing from zeroed counters, leaving the counts in T.
int traceFen(std::string_view fen) {
    std::memset(&T, 0, sizeof T);
    return evaluate<true>(ParseFen(fen));
}

// Calls f(count, weight) for every traced counter and the weight it counts.
template <typename F>
void forEachTraced(const Trace& t, F f) {
    f(t.PawnValue, PawnValue);
    f(t.KnightValue, KnightValue);
    f(t.BishopValue, BishopValue);
    f(t.RookValue, RookValue);
    f(t.QueenValue, QueenValue);
    for (int p = 1; p < 6; p++)
        for (int r = 0; r < 8; r++)
            for (int x = 0; x < 4; x++) f(t.PieceScores[p][r][x], pieceScores[p][r][x]);
    for (int r = 1; r < 7; r++)
        for (int x = 0; x < 8; x++) f(t.PawnScores[r][x], pawnScores[r][x]);
    for (int r = 0; r < 7; r++)
        for (int x = 0; x < 4; x++) f(t.PawnsConnected[r][x], pawnsConnected[r][x]);
    for (int k = 0; k < 4; k++)
        for (int c = 0; c < 32; c++) f(t.MobilityBonus[k][c], mobilityBonus[k][c]);
    for (int i = 0; i < 8; i++) f(t.PassedFriendlyDistance[i], passedFriendlyDistance[i]);
    for (int i = 0; i < 8; i++) f(t.PassedEnemyDistance[i], passedEnemyDistance[i]);
    for (int i = 0; i < 7; i++) f(t.PassedRank[i], passedRank[i]);
    for (int i = 0; i < 8; i++) f(t.PassedFile[i], passedFile[i]);
    f(t.Isolated, isolated);
    f(t.Doubled, doubled);
    f(t.Backward, backward);
    f(t.BackwardOpen, backwardOpen);
    f(t.BishopPair, bishopPair);
    f(t.BishopRammedPawns, bishopRammedPawns);
    f(t.BishopOutpostUndefendedBonus, bishopOutpostUndefendedBonus);
    f(t.BishopOutpostDefendedBonus, bishopOutpostDefendedBonus);
    f(t.KnightOutpostUndefendedBonus, knightOutpostUndefendedBonus);
    f(t.KnightOutpostDefendedBonus, knightOutpostDefendedBonus);
    f(t.MinorBehindPawn, minorBehindPawn);
    f(t.Tempo, tempo);
    for (int i = 0; i < 2; i++) f(t.RookOnFile[i], rookOnFile[i]);
    for (int i = 0; i < 12; i++) f(t.KingDefenders[i], kingDefenders[i]);
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 8; b++)
            for (int c = 0; c < 8; c++) f(t.KingShelter[a][b][c], kingShelter[a][b][c]);
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 4; b++)
            for (int c = 0; c < 8; c++) f(t.KingStorm[a][b][c], kingStorm[a][b][c]);
}

int gamePhase(const backend::Position& pos) {
    const int phase = 24 - 4 * backend::PopCount(pos.Pieces[backend::Queen]) -
                      2 * backend::PopCount(pos.Pieces[backend::Rook]) -
                      backend::PopCount(pos.Pieces[backend::Bishop]) - backend::PopCount(pos.Pieces[backend::Knight]);
    return utils::Max(phase, 0);
}

struct Traced {
    int whiteEval;             // traced evaluation, White's view
    int64_t middle, end;       // the weights' halves summed with the counts
    int p;                     // blend factor 0..256
    int scale;
    double linear;             // the trace tuner's linear evaluation (scale included)
    Trace trace;
};

Traced traced(const backend::Position& pos) {
    std::memset(&T, 0, sizeof T);
    Traced r{};
    const int value = evaluate<true>(pos);
    r.whiteEval = pos.SideToMove == backend::White ? value : -value;
    r.trace = T;
    forEachTraced(T, [&](int64_t count, Score w) {
        r.middle += count * utils::Middle(w);
        r.end += count * utils::End(w);
    });
    r.p = (gamePhase(pos) * 256 + 12) / 24;
    r.scale = scaleFactor(pos, static_cast<int16_t>(r.end));
    r.linear = (static_cast<double>(256 - r.p) * static_cast<double>(r.middle) +
                static_cast<double>(r.p) * static_cast<double>(r.end) * r.scale) /
               256.0;
    return r;
}

// Changes one 16-bit king-danger weight for the life of the object.
struct ScopedWeight {
    int16_t& weight;
    int16_t saved;
    ScopedWeight(int16_t& w, int16_t value) : weight(w), saved(w) { w = value; }
    ~ScopedWeight() { weight = saved; }
};

// With the adjustment this low no king-danger count is ever positive.
constexpr int16_t NoKingDanger = -30000;

// Contrived positions beyond what games reach: promoted pieces, crowded king areas.
const std::vector<std::string> contrivedFens = {
    "QQQQQQQQ/QQQQQQQQ/8/8/8/8/qqqqqqqq/K1k5 w - - 0 1",
    "qqqqkqqq/qqqqqqqq/8/8/8/8/QQQQQQQQ/QQQQKQQQ b - - 0 1",
    "4k3/8/2bPPPn1/2PnbPP1/2BPKNN1/2PPPBB1/8/8 w - - 0 1",
    "1n2k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "4k3/8/8/8/8/8/8/3BK3 b - - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
};

std::vector<std::string> allFens() {
    std::vector<std::string> fens = evaltest::SampleFens();
    fens.insert(fens.end(), contrivedFens.begin(), contrivedFens.end());
    return fens;
}

}  // namespace

// ---- Derived per-square tables ----

TEST_F(Eval, DerivedTablesMergeMaterialFoldFilesAndMirrorBlack) {
    EXPECT_EQ(whiteKnightsPos[sq("g1")], S(498, 366));
    EXPECT_EQ(whiteKnightsPos[sq("b1")], S(498, 366));
    EXPECT_EQ(blackKnightsPos[sq("b8")], S(498, 366));
    EXPECT_EQ(whitePawnsPos[sq("a1")], S(0, 0));
    EXPECT_EQ(whitePawnsPos[sq("a8")], S(0, 0));
    EXPECT_EQ(whitePawnsPos[sq("e2")], S(103, 132));
    EXPECT_EQ(whiteKingPos[sq("g1")], S(175, 21));  // no material on the king
    EXPECT_EQ(whiteRooksPos[sq("e7")], S(60 + 655, -7 + 681));
    EXPECT_EQ(whitePawnsConnected[sq("c7")], S(168, 22));

    const Score* white[] = {whitePawnsPos,  whiteKnightsPos, whiteBishopsPos,    whiteRooksPos,
                            whiteQueensPos, whiteKingPos,    whitePawnsConnected};
    const Score* black[] = {blackPawnsPos,  blackKnightsPos, blackBishopsPos,    blackRooksPos,
                            blackQueensPos, blackKingPos,    blackPawnsConnected};
    for (int t = 0; t < 7; t++) {
        for (int s = 0; s < 64; s++) {
            EXPECT_EQ(black[t][s ^ 56], white[t][s]) << "table " << t << " square " << s;
            if (t != 0) { EXPECT_EQ(white[t][s ^ 7], white[t][s]) << "table " << t << " square " << s; }
        }
    }
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(whitePawnsConnected[56 + x], S(0, 0));
        EXPECT_EQ(blackPawnsConnected[x], S(0, 0));
        EXPECT_EQ(blackPawnsPos[x], S(0, 0));
        EXPECT_EQ(blackPawnsPos[56 + x], S(0, 0));
    }
}

TEST_F(Eval, DerivedTablesFollowTheWeightsWhenReloaded) {
    const Score saved = KnightValue;
    KnightValue = KnightValue + S(10, -4);
    loadScoresToPieceSquares();
    EXPECT_EQ(whiteKnightsPos[sq("g1")], S(508, 362));
    EXPECT_EQ(blackKnightsPos[sq("g8")], S(508, 362));
    KnightValue = saved;
    loadScoresToPieceSquares();
    EXPECT_EQ(whiteKnightsPos[sq("g1")], S(498, 366));
}

// ---- Masks ----

TEST_F(Eval, MasksHoldTheSquaresTheTermsTest) {
    struct Case {
        const char* what;
        Bitboard mask;
        const char* expected;
    };
    const Case cases[] = {
        {"white passed e4", whitePassedMask[sq("e4")], "d5 d6 d7 e5 e6 e7 f5 f6 f7"},
        {"white passed a7", whitePassedMask[sq("a7")], ""},
        {"white passed a6", whitePassedMask[sq("a6")], "a7 b7"},
        {"white passed e1", whitePassedMask[sq("e1")], ""},
        {"black passed e5", blackPassedMask[sq("e5")], "d4 d3 d2 e4 e3 e2 f4 f3 f2"},
        {"black passed h2", blackPassedMask[sq("h2")], ""},
        {"black passed e8", blackPassedMask[sq("e8")], ""},
        {"white outpost e4", whiteOutpostMask[sq("e4")], "d5 d6 d7 f5 f6 f7"},
        {"black outpost a5", blackOutpostMask[sq("a5")], "b4 b3 b2"},
        {"white connected a2", whitePawnsConnectedMask[sq("a2")], "b1 b2"},
        {"white connected h2", whitePawnsConnectedMask[sq("h2")], "g1 g2"},
        {"white connected e4", whitePawnsConnectedMask[sq("e4")], "d3 f3 d4 f4"},
        {"black connected e5", blackPawnsConnectedMask[sq("e5")], "d6 f6 d5 f5"},
        {"adjacent a", adjacentFilesMask[0], "b1 b2 b3 b4 b5 b6 b7 b8"},
        {"adjacent e", adjacentFilesMask[4], "d1 d2 d3 d4 d5 d6 d7 d8 f1 f2 f3 f4 f5 f6 f7 f8"},
        {"white king b1", whiteKingAreaMask[sq("b1")], "a1 b1 c1 d1 a2 b2 c2 d2 a3 b3 c3 d3"},
        {"white king g1", whiteKingAreaMask[sq("g1")], "e1 f1 g1 h1 e2 f2 g2 h2 e3 f3 g3 h3"},
        {"white king a1", whiteKingAreaMask[sq("a1")], "a1 b1 c1 a2 b2 c2 a3 b3 c3"},
        {"black king g8", blackKingAreaMask[sq("g8")], "e8 f8 g8 h8 e7 f7 g7 h7 e6 f6 g6 h6"},
        {"black king h5", blackKingAreaMask[sq("h5")], "f6 g6 h6 f5 g5 h5 f4 g4 h4 f3 g3 h3"},
        {"white forward 6", whiteForwardRanksMask[6], "a7 b7 c7 d7 e7 f7 g7 h7 a8 b8 c8 d8 e8 f8 g8 h8"},
        {"black forward 0", blackForwardRanksMasks[0], "a1 b1 c1 d1 e1 f1 g1 h1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.mask, squares(c.expected)) << c.what;

    EXPECT_EQ(backend::PopCount(whiteKingAreaMask[sq("e4")]), 20);
    EXPECT_EQ(whiteKingAreaMask[sq("e4")], squares("c3 d3 e3 f3 g3 c4 d4 e4 f4 g4 c5 d5 e5 f5 g5 c6 d6 e6 f6 g6"));
    EXPECT_EQ(whiteKingAreaMask[sq("b1")] & backend::FILES[7], 0u);
    EXPECT_EQ(blackForwardRanksMasks[7], ~Bitboard{0});
    EXPECT_EQ(whiteForwardRanksMask[0], ~Bitboard{0});
    EXPECT_EQ(distanceBetween[sq("a1")][sq("h8")], 7);
    EXPECT_EQ(distanceBetween[sq("e4")][sq("e4")], 0);
    EXPECT_EQ(distanceBetween[sq("e4")][sq("f6")], 2);
    EXPECT_EQ(distanceBetween[sq("f6")][sq("e4")], 2);
    // No king zone wraps around the board's edge.
    for (int s = 0; s < 64; s++) {
        if (backend::File(s) == 0) { EXPECT_EQ(whiteKingAreaMask[s] & backend::FILES[7], 0u) << s; }
        if (backend::File(s) == 7) { EXPECT_EQ(blackKingAreaMask[s] & backend::FILES[0], 0u) << s; }
    }
}

// ---- Pawn structure and king shelter (read through the trace counters) ----

TEST_F(Eval, PawnStructureTermsFireWhereTheyShould) {
    struct Case {
        const char* fen;
        const char* what;
        int64_t Trace::*counter;
        int64_t expected;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/4P3/4P3/4K3 w - - 0 1", "e2 e3 doubled once", &Trace::Doubled, 1},
        {"4k3/8/8/8/4P3/4P3/4P3/4K3 w - - 0 1", "e2 e3 e4 doubled twice", &Trace::Doubled, 2},
        {"4k3/4p3/4p3/8/8/4P3/4P3/4K3 w - - 0 1", "one doubled pair each", &Trace::Doubled, 0},
        {"4k3/8/8/8/8/8/P1P5/4K3 w - - 0 1", "a2 and c2 both isolated", &Trace::Isolated, 2},
        {"4k3/8/8/8/8/8/PP6/4K3 w - - 0 1", "a2 b2 not isolated", &Trace::Isolated, 0},
        // e3 is backward (e4 is hit by the f5 pawn, nothing behind it) on a file without black
        // pawn; d3 is not backward, nor is f5 with g6 behind it.
        {"4k3/8/6p1/5p2/8/3PP3/8/4K3 w - - 0 1", "e3 backward on an open file", &Trace::BackwardOpen, 1},
        {"4k3/4p3/6p1/5p2/8/3PP3/8/4K3 w - - 0 1", "e3 backward facing e7", &Trace::Backward, 1},
        {"4k3/4p3/6p1/5p2/8/3PP3/8/4K3 w - - 0 1", "nothing open", &Trace::BackwardOpen, 0},
    };
    for (const Case& c : cases) {
        traceFen(c.fen);
        EXPECT_EQ(T.*(c.counter), c.expected) << c.what;
    }

    // The backward e3 pawn gets no connected bonus; its neighbour d3 (same folded file) does.
    traceFen("4k3/8/6p1/5p2/8/3PP3/8/4K3 w - - 0 1");
    EXPECT_EQ(T.PawnsConnected[2][3], 1);
    EXPECT_EQ(T.PawnsConnected[3][2], -1);  // f5 beside g6
}

TEST_F(Eval, PassedPawnsNeedAClearPath) {
    traceFen("4k3/p6p/8/4P3/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(T.PassedRank[4], 1);   // e5
    EXPECT_EQ(T.PassedRank[1], -2);  // a7 and h7 for Black
    EXPECT_EQ(T.PassedFile[4], 1);
    EXPECT_EQ(T.PassedFile[0], -1);
    EXPECT_EQ(T.PassedEnemyDistance[3], 1);   // e8 to e5
    EXPECT_EQ(T.PassedEnemyDistance[6], -2);  // e1 to a7 and to h7

    traceFen("4k3/p6p/3p4/4P3/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(T.PassedRank[4], 0);  // d6 is in the way
    EXPECT_EQ(T.PassedFile[4], 0);
}

TEST_F(Eval, ShelterAndStormLookAtTheKingsFileAndItsNeighbours) {
    // White king g1 behind f2 g2 h2, no black pawns; black king a8 with no pawns at all.
    traceFen("k7/8/8/8/8/8/5PPP/6K1 w - - 0 1");
    Trace expected{};
    expected.KingShelter[0][5][1] = 1;
    expected.KingShelter[1][6][1] = 1;
    expected.KingShelter[0][7][1] = 1;
    expected.KingStorm[0][2][7] = 1;
    expected.KingStorm[0][1][7] = 1;
    expected.KingStorm[0][0][7] = 1;
    expected.KingShelter[1][0][7] = -1;  // black king on the a-file: files a and b only
    expected.KingShelter[0][1][7] = -1;
    expected.KingStorm[0][0][7] -= 1;
    expected.KingStorm[0][1][7] -= 1;
    EXPECT_EQ(std::memcmp(T.KingShelter, expected.KingShelter, sizeof expected.KingShelter), 0);
    EXPECT_EQ(std::memcmp(T.KingStorm, expected.KingStorm, sizeof expected.KingStorm), 0);

    // Without pawns the term is shelter and storm at distance 7 alone.
    evaltest::ScopedPawnKingTable none(false);
    const Score kingsOnly = evaluateKingPawns(ParseFen("k7/8/8/8/8/8/8/6K1 w - - 0 1"));
    const Score expectedScore = kingShelter[0][5][7] + kingStorm[0][2][7] + kingShelter[1][6][7] + kingStorm[0][1][7] +
                                kingShelter[0][7][7] + kingStorm[0][0][7] - kingShelter[1][0][7] - kingStorm[0][0][7] -
                                kingShelter[0][1][7] - kingStorm[0][1][7];
    EXPECT_EQ(kingsOnly, expectedScore);

    // A blocked enemy pawn: g2 stopped by g3, seen from g1 at distances 1 and 2.
    traceFen("k7/8/8/8/8/6p1/6P1/6K1 w - - 0 1");
    EXPECT_EQ(T.KingShelter[1][6][1], 1);
    EXPECT_EQ(T.KingStorm[1][1][2], 1);
}

TEST_F(Eval, PawnKingTermIsCachedUnderThePawnKey) {
    const backend::Position pos = ParseFen("r3k2r/pp3ppp/2p5/3pP3/8/2P5/PP3PPP/R3K2R w - - 0 1");
    Score fresh;
    {
        evaltest::ScopedPawnKingTable none(false);
        fresh = evaluateKingPawns(pos);
    }
    evaltest::ScopedPawnKingTable real(true);
    EXPECT_EQ(evaluateKingPawns(pos), fresh);
    EXPECT_EQ(transposition::GlobalPawnKingTable().Get(pos.PawnKey), std::make_pair(true, fresh));

    // A hit is returned as stored, without recomputation; the traced evaluation ignores it.
    const int plain = Evaluate(pos);
    std::memset(&T, 0, sizeof T);
    EXPECT_EQ(evaluate<true>(pos), plain);
    transposition::GlobalPawnKingTable().Set(pos.PawnKey, fresh + S(40, 40));
    EXPECT_EQ(evaluateKingPawns(pos), fresh + S(40, 40));
    EXPECT_NEAR(Evaluate(pos), plain + 40, 1);
    EXPECT_EQ(evaluate<true>(pos), plain);
}

// ---- Piece terms ----

TEST_F(Eval, PieceTermsFireWhereTheyShould) {
    struct Case {
        const char* fen;
        const char* what;
        int64_t Trace::*counter;
        int64_t expected;
    };
    const Case cases[] = {
        {"4k3/8/8/4N3/3P4/8/8/4K3 w - - 0 1", "defended knight outpost e5", &Trace::KnightOutpostDefendedBonus, 1},
        {"4k3/8/8/4N3/8/8/8/4K3 w - - 0 1", "undefended knight outpost e5", &Trace::KnightOutpostUndefendedBonus, 1},
        {"4k3/3p4/8/4N3/3P4/8/8/4K3 w - - 0 1", "d7 can chase the e5 knight", &Trace::KnightOutpostDefendedBonus, 0},
        {"4k3/8/8/8/8/4N3/3P4/4K3 w - - 0 1", "e3 is no outpost", &Trace::KnightOutpostDefendedBonus, 0},
        {"4k3/8/8/8/8/4N3/3P4/4K3 w - - 0 1", "e3 is no outpost", &Trace::KnightOutpostUndefendedBonus, 0},
        {"4k3/8/8/4p3/3b4/8/8/4K3 w - - 0 1", "black defended bishop outpost d4", &Trace::BishopOutpostDefendedBonus, -1},
        {"4k3/8/8/4p3/3b4/4P3/8/4K3 w - - 0 1", "e3 can chase the d4 bishop", &Trace::BishopOutpostDefendedBonus, 0},
        {"4k3/8/3b4/4p3/8/8/8/4K3 w - - 0 1", "d6 is no outpost for Black", &Trace::BishopOutpostDefendedBonus, 0},
        {"4k3/8/8/8/3b4/8/8/4K3 w - - 0 1", "undefended bishop outpost d4", &Trace::BishopOutpostUndefendedBonus, -1},
        {"4k3/8/8/4p3/4N3/8/8/4K3 w - - 0 1", "knight behind an enemy pawn", &Trace::MinorBehindPawn, 1},
        {"4k3/8/8/8/4P3/4B3/8/4K3 w - - 0 1", "bishop behind its own pawn", &Trace::MinorBehindPawn, 1},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", "bishop pair", &Trace::BishopPair, 1},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", "bishops counted", &Trace::BishopValue, 2},
        {"4k3/8/8/3p1p2/3P1P2/8/8/2B1K3 w - - 0 1", "c1 bishop hindered by d4 f4", &Trace::BishopRammedPawns, 2},
        {"4k3/8/8/3p1p2/3P1P2/8/8/4KB2 w - - 0 1", "f1 bishop on the other colour", &Trace::BishopRammedPawns, 0},
    };
    for (const Case& c : cases) {
        traceFen(c.fen);
        EXPECT_EQ(T.*(c.counter), c.expected) << c.what;
    }

    struct RookCase {
        const char* fen;
        int64_t semiOpen, open;
    };
    for (const RookCase& c : {RookCase{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 0, 1},
                              RookCase{"4k3/p7/8/8/8/8/8/R3K3 w - - 0 1", 1, 0},
                              RookCase{"4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", 0, 0},
                              RookCase{"r3k3/8/8/8/8/8/P7/R3K3 w - - 0 1", -1, 0}}) {
        traceFen(c.fen);
        EXPECT_EQ(T.RookOnFile[0], c.semiOpen) << c.fen;
        EXPECT_EQ(T.RookOnFile[1], c.open) << c.fen;
    }

    // Knight d4: e2 holds its own pawn and b5 is hit by the c6 pawn; c6 itself counts.
    traceFen("4k3/8/2p5/8/3N4/8/4P3/4K3 w - - 0 1");
    EXPECT_EQ(T.MobilityBonus[0][6], 1);
    EXPECT_EQ(T.PieceScores[backend::Knight][3][3], 1);
    EXPECT_EQ(T.KnightValue, 1);
}

TEST_F(Eval, KingDefendersBeyondTheTableUseItsLastEntry) {
    // Eight pawns, two knights and two bishops inside the zone of the e4 king.
    const backend::Position pos = ParseFen("4k3/8/2bPPPn1/2PnbPP1/2BPKNN1/2PPPBB1/8/8 w - - 0 1");
    std::memset(&T, 0, sizeof T);
    const int value = evaluate<true>(pos);
    EXPECT_EQ(T.KingDefenders[11], 1);
    EXPECT_EQ(value, Evaluate(pos));
}

// ---- King danger ----

TEST_F(Eval, KingDangerNeedsTwoAttackersOrQueens) {
    // A huge adjustment makes any computed danger show up in the non-linear remainder.
    ScopedWeight adjustment(kingSafetyAdjustment, 3000);
    struct Case {
        const char* fen;
        const char* what;
        bool danger;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/4r3/6K1 w - - 0 1", "one rook, no queen", false},
        {"3qk3/8/8/8/8/8/8/6K1 w - - 0 1", "a queen far away and nothing else", false},
        {"3qk3/8/8/8/8/8/4r3/6K1 w - - 0 1", "a queen and one attacker", true},
        {"3qk2q/8/8/8/8/8/8/K7 w - - 0 1", "two queens and no attacker", true},
        {"4k3/8/8/8/8/5n2/4r3/6K1 w - - 0 1", "two attackers", true},
    };
    for (const Case& c : cases) {
        const Traced r = traced(ParseFen(c.fen));
        const double remainder = r.whiteEval - r.linear;
        if (c.danger) {
            EXPECT_LT(remainder, -1000) << c.what;
        } else {
            EXPECT_LT(utils::Abs(remainder), 1.0) << c.what;
        }
    }
}

TEST_F(Eval, KingDangerCountsAttackersWeakSquaresAndSafeChecks) {
    struct Case {
        const char* fen;
        Score danger;
        const char* why;
    };
    const Case cases[] = {
        // Queen h4 hits f2, h2 (weak: only the king guards them), g3 and h3 in the g1 zone:
        // 1*15 + 1*105*9/12 + 2 weak*17 + 1 pawn (g2)*-7 + 40 (a queen) - 72 = 88.
        {"4k3/8/8/8/7q/8/5PPP/6K1 w - - 0 1", S(88 * 88 / 720, 88 / 20), "queen alone"},
        // Knight d4 joins, hits e2 (weak, and a safe knight check) and f3:
        // 2*12 + 2*105*9/12 + 3 weak*17 - 7 + 40 + 147 - 72 = 340.
        {"4k3/8/8/8/3n3q/8/5PPP/6K1 w - - 0 1", S(340 * 340 / 720, 340 / 20), "queen and knight with a check"},
        // Bishop e5 and queen h4 both hit h2, guarded by the king alone: a safe queen and bishop
        // check; the f1 rook makes f2 doubly guarded, so f2 is not weak.
        // 2*15 + 2*105*9/12 + 1 weak*17 + 2 pawns*-7 + 40 + 77 + 97 - 72 = 332.
        {"4k3/8/8/4b3/7q/8/5PPP/5RK1 w - - 0 1", S(332 * 332 / 720, 332 / 20), "two safe checks on h2"},
        // A corner king has a zone of 9 squares; e1 is a safe queen check along the first rank.
        // 1*15 + 1*105*9/9 + 2 weak (f2, h2)*17 - 7 + 40 + 77 - 72 = 192.
        {"4k3/8/8/8/7q/8/6PP/7K w - - 0 1", S(192 * 192 / 720, 192 / 20), "corner king"},
    };
    for (const Case& c : cases) {
        const backend::Position pos = ParseFen(c.fen);
        const Traced r = traced(pos);
        const int64_t middle = r.middle - utils::Middle(c.danger), end = r.end - utils::End(c.danger);
        EXPECT_EQ(r.whiteEval, static_cast<int>(((256 - r.p) * middle + r.p * end) / 256)) << c.why;
        EXPECT_EQ(Evaluate(evaltest::MirrorPosition(c.fen)), Evaluate(pos)) << c.why;
    }
}

TEST_F(Eval, HugeKingDangerSaturatesInsteadOfWrapping) {
    // Black's queen, rook and knight swarm the g1 king while nothing of White's reaches Black's;
    // White has more material, so the sums stay inside 16 bits and only the danger term itself
    // is at stake.
    const backend::Position pos = ParseFen("3qk3/8/8/8/8/5n2/4rPPP/RR4KQ w - - 0 1");
    auto withAdjustment = [&](int16_t value) {
        ScopedWeight adjustment(kingSafetyAdjustment, value);
        return Evaluate(pos);
    };
    const int mild = withAdjustment(1000);
    const int large = withAdjustment(20000);
    const int huge = withAdjustment(30000);
    EXPECT_LT(large, mild);
    EXPECT_EQ(huge, large);

    // The count is held at 4857, the largest whose square over 720 fits: S(32764, 242).
    const Traced r = traced(pos);
    ASSERT_GT(r.middle, 0);
    const int64_t middle = r.middle - 32764, end = r.end - 242;
    EXPECT_EQ(huge, static_cast<int>(((256 - r.p) * middle + r.p * end) / 256));
}

// ---- Blend, phase and scale ----

TEST_F(Eval, StartPositionIsTheTempoOfTheMiddleGame) {
    EXPECT_EQ(Evaluate(backend::ParseFen(backend::StartFen)), utils::Middle(tempo));
    EXPECT_EQ(Evaluate(ParseFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1")), utils::Middle(tempo));
}

TEST_F(Eval, ScaleFactorDropsTheEndGameOfALoneMinor) {
    struct Case {
        const char* fen;
        int16_t end;
        int expected;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", 50, 0},
        {"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", -50, 1},
        {"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", 0, 1},
        {"4k3/pp6/8/8/8/8/8/3NK3 w - - 0 1", 50, 0},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", 50, 1},
        {"4k3/8/8/8/8/8/P7/3BK3 w - - 0 1", 50, 1},
        {"1n2k3/8/8/8/8/8/8/4K3 w - - 0 1", -50, 0},
        {"1n2k3/8/8/8/8/8/8/4K3 w - - 0 1", 50, 1},
        {"1n2k3/8/8/8/8/8/8/3BK3 w - - 0 1", 50, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scaleFactor(ParseFen(c.fen), c.end), c.expected) << c.fen << " " << c.end;

    // King and bishop against pawns: phase 23 (p = 245) and only the middle game counts.
    const backend::Position pos = ParseFen("4k3/pp6/8/8/8/8/8/3BK3 w - - 0 1");
    const Traced r = traced(pos);
    ASSERT_GT(r.end, 0);
    EXPECT_EQ(r.p, 245);
    EXPECT_EQ(Evaluate(pos), static_cast<int>(r.middle * 11 / 256));
}

TEST_F(Eval, LateEndGameMeansOnlyKingAndPawnsToMove) {
    struct Case {
        const char* fen;
        bool expected;
    };
    for (const Case& c : {Case{"4k3/pp6/8/8/8/8/PP6/4K3 w - - 0 1", true}, Case{"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", false},
                          Case{"4k3/8/8/8/8/8/8/3NK3 b - - 0 1", true}, Case{"3qk3/8/8/8/8/8/8/4K3 b - - 0 1", false},
                          Case{backend::StartFen.data(), false}})
        EXPECT_EQ(IsLateEndGame(ParseFen(c.fen)), c.expected) << c.fen;
}

// ---- Whole-evaluation properties over many positions ----

TEST_F(Eval, MirroredPositionsEvaluateAlike) {
    const std::vector<std::string> fens = allFens();
    ASSERT_GT(fens.size(), 1000u);
    for (bool realTable : {false, true}) {
        evaltest::ScopedPawnKingTable table(realTable);
        for (const std::string& fen : fens) {
            const backend::Position pos = ParseFen(fen);
            const backend::Position mirror = evaltest::MirrorPosition(fen);
            const int value = Evaluate(pos);
            ASSERT_EQ(value, Evaluate(mirror)) << fen << " / " << evaltest::MirrorFen(fen);
            // The second call of each hits the cache when there is one.
            ASSERT_EQ(value, Evaluate(pos)) << fen;
            ASSERT_EQ(evaluateKingPawns(mirror), -evaluateKingPawns(pos)) << fen;
        }
    }
}

TEST_F(Eval, EvalCacheReturnsExactlyThePlainEvaluation) {
    evaltest::ScopedPawnKingTable table(true);
    std::vector<backend::Position> positions;
    for (const std::string& fen : allFens()) {
        positions.push_back(ParseFen(fen));
        positions.push_back(evaltest::MirrorPosition(fen));
    }
    std::vector<int> expected;
    std::unordered_map<uint64_t, int> perSlot;
    for (const backend::Position& pos : positions) {
        expected.push_back(Evaluate(pos));
        perSlot[pos.Key & (EvalCache::Entries - 1)]++;
    }
    // Enough positions share a slot that the second pass meets replaced entries as well as hits.
    ASSERT_LT(perSlot.size() + 100, positions.size());

    auto cache = std::make_unique<EvalCache>();
    for (int pass = 0; pass < 2; pass++)
        for (size_t i = 0; i < positions.size(); i++)
            ASSERT_EQ(cache->Evaluate(positions[i]), expected[i]) << "pass " << pass << " position " << i;

    // An empty slot matches no key: not 0 (zeroed memory), nor the keys next to its mark.
    backend::Position pos = ParseFen("r3k2r/pp3ppp/2p5/3pP3/8/2P5/PP3PPP/R3K2R w - - 0 1");
    for (const uint64_t key : {uint64_t{0}, uint64_t{1}, EvalCache::Entries - 1, EvalCache::Entries, ~uint64_t{0}}) {
        pos.Key = key;
        ASSERT_NE(Evaluate(pos), 0);
        EXPECT_EQ(std::make_unique<EvalCache>()->Evaluate(pos), Evaluate(pos)) << key;
    }

    // A stored value outlives a change of the weights: whoever changes them must clear the cache.
    const int before = cache->Evaluate(pos);
    const Score savedTempo = tempo;
    tempo = tempo + S(50, 50);
    const int after = Evaluate(pos);
    EXPECT_NE(after, before);
    EXPECT_EQ(cache->Evaluate(pos), before);
    cache->Clear();
    EXPECT_EQ(cache->Evaluate(pos), after);
    tempo = savedTempo;
}

TEST_F(Eval, TraceReproducesTheEvaluationLinearly) {
    const std::vector<std::string> fens = allFens();
    int withoutDanger = 0;
    for (const std::string& fen : fens) {
        const backend::Position pos = ParseFen(fen);
        const Traced r = traced(pos);
        ASSERT_EQ(r.whiteEval * (pos.SideToMove == backend::White ? 1 : -1), Evaluate(pos)) << fen;
        // Counts are White's uses minus Black's: the mirror has every count negated.
        const Traced m = traced(evaltest::MirrorPosition(fen));
        constexpr size_t counters = sizeof(Trace) / sizeof(int64_t);
        int64_t counts[counters], mirrorCounts[counters];
        std::memcpy(counts, &r.trace, sizeof counts);
        std::memcpy(mirrorCounts, &m.trace, sizeof mirrorCounts);
        for (size_t i = 0; i < counters; i++) ASSERT_EQ(counts[i], -mirrorCounts[i]) << fen << " counter " << i;
        if (r.whiteEval == static_cast<int>(((256 - r.p) * r.middle + r.p * r.end * r.scale) / 256)) withoutDanger++;
    }
    // Many positions of real games carry no king danger at all.
    EXPECT_GT(withoutDanger, static_cast<int>(fens.size()) / 4);

    // Without king danger the linear model is the evaluation itself, up to the final truncation.
    ScopedWeight adjustment(kingSafetyAdjustment, NoKingDanger);
    for (const std::string& fen : fens) {
        const Traced r = traced(ParseFen(fen));
        ASSERT_EQ(r.whiteEval, static_cast<int>(((256 - r.p) * r.middle + r.p * r.end * r.scale) / 256)) << fen;
        ASSERT_LT(utils::Abs(r.whiteEval - r.linear), 1.0) << fen;
    }
}

TEST_F(Eval, ThreadsEvaluatingAtOnceAgreeWithOneThread) {
    // Positions whose pawn keys share a slot could read each other's half-written entries, which
    // the table accepts; keep one position per slot so every result is exact.
    evaltest::ScopedPawnKingTable table(true);
    const auto& pk = static_cast<const transposition::PKTable&>(transposition::GlobalPawnKingTable());
    std::unordered_map<uint64_t, int> perSlot;
    std::vector<backend::Position> positions;
    for (const std::string& fen : evaltest::SampleFens())
        for (const backend::Position& pos : {ParseFen(fen), evaltest::MirrorPosition(fen)})
            if (perSlot[pos.PawnKey & (pk.Size() - 1)]++ == 0) positions.push_back(pos);
    std::vector<int> expected;
    {
        evaltest::ScopedPawnKingTable none(false);
        for (const backend::Position& pos : positions) expected.push_back(Evaluate(pos));
    }
    evaltest::ScopedPawnKingTable shared(true);
    constexpr int Threads = 4;
    std::vector<int> mismatches(Threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; t++) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 2; round++)
                for (size_t i = 0; i < positions.size(); i++) {
                    const size_t k = (i * (t + 1) + static_cast<size_t>(round) * 7) % positions.size();
                    if (Evaluate(positions[k]) != expected[k]) mismatches[t]++;
                }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < Threads; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
