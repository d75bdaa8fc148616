// Every evaluation weight with its start value, in the order the tuners list them, and the
// per-square tables derived from them. Each table holds exactly the entries a tuner prints, in
// its order, so a tuner's "Score(m, e)" items paste over the S(m, e) items here as printed
// (Score(m, e) and S(m, e) build the same value).
#include "evaluation/eval.h"

namespace evaluation {

using utils::S;

Score PawnValue = S(103, 117);
Score KnightValue = S(510, 420);
Score BishopValue = S(472, 416);
Score RookValue = S(655, 681);
Score QueenValue = S(1435, 1322);

// [type][rank from the owner's side][folded file a/h, b/g, c/f, d/e]; material is added later.
Score pieceScores[6][8][4] = {
    // Pawn: never read, pawns use pawnScores.
    {},
    // Knight
    {
        {S(-59, -40), S(-12, -54), S(-39, -33), S(-10, -24)},
        {S(-25, -47), S(-25, -34), S(-22, -16), S(-8, -19)},
        {S(-35, -29), S(-9, -15), S(-12, -8), S(16, 1)},
        {S(-19, -12), S(12, -10), S(19, 4), S(3, 15)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-40, -23), S(36, -14), S(25, 0), S(38, 6)},
        {S(-2, -41), S(21, -22), S(53, -30), S(69, -30)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(6, -30), S(36, -46), S(-10, -24), S(-4, -14)},
        {S(25, -43), S(25, -51), S(27, -37), S(-8, -19)},
        {S(9, -35), S(35, -20), S(12, -10), S(5, -8)},
        {S(11, -42), S(1, -25), S(2, -10), S(20, -10)},
        {S(-15, -25), S(3, -20), S(4, -14), S(19, -1)},
        {S(-20, -17), S(-5, -25), S(-12, -6), S(5, -14)},
        {S(-51, 3), S(-3, -8), S(7, -8), S(-6, -9)},
        {S(-49, -2), S(-11, -14), S(-83, 1), S(-60, -3)},
    },
    // Rook
    {
        {S(-14, -30), S(-6, -29), S(-4, -28), S(4, -31)},
        {S(-32, -24), S(-20, -35), S(-16, -25), S(-1, -28)},
        {S(-25, -23), S(9, -30), S(-22, -21), S(-11, -22)},
        {S(-23, -8), S(0, -7), S(-13, 0), S(-6, -5)},
        {S(-8, 2), S(14, -1), S(18, -2), S(10, -3)},
        {S(27, -7), S(40, -4), S(51, -12), S(43, -10)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(29, 3), S(52, 3), S(90, -20), S(34, 3)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(7, -29), S(34, -62), S(35, -61), S(36, -40)},
        {S(9, -24), S(22, -13), S(11, 22), S(9, 19)},
        {S(17, -8), S(6, 39), S(4, 47), S(-7, 71)},
        {S(19, 21), S(7, 48), S(-19, 88), S(-15, 105)},
        {S(31, 25), S(40, 24), S(-14, 103), S(21, 64)},
        {S(43, -13), S(-41, 73), S(5, 56), S(-15, 85)},
        {S(34, 5), S(44, -8), S(44, 21), S(62, 23)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(157, 27), S(128, 44), S(65, 79), S(54, 81)},
        {S(95, 35), S(106, 41), S(67, 72), S(53, 86)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(34, 60), S(122, 63), S(60, 87), S(25, 108)},
        {S(40, 84), S(120, 94), S(36, 107), S(13, 117)},
        {S(21, 52), S(111, 96), S(49, 123), S(10, 126)},
        {S(-20, -46), S(63, 85), S(59, 104), S(11, 120)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-19, 8), S(-12, 7), S(-13, 10), S(-7, 15), S(-1, 6), S(-18, 19), S(-9, 7), S(-13, 8)},
    {S(-11, 9), S(2, 7), S(16, 5), S(26, 3), S(22, 5), S(14, 15), S(18, 10), S(-8, 6)},
    {S(5, 15), S(26, 12), S(17, 12), S(41, -2), S(52, 1), S(25, 18), S(30, 17), S(20, 13)},
    {S(41, 17), S(53, 19), S(53, 23), S(103, -6), S(101, -8), S(85, 6), S(95, 22), S(49, 8)},
    {S(-2, 57), S(100, 37), S(20, 37), S(17, 34), S(82, 38), S(1, 36), S(-34, 62), S(-116, 105)},
};

Score pawnsConnected[7][4] = {
    {S(0, 0), S(0, 0), S(0, 0), S(0, 0)},
    {S(13, -23), S(5, 10), S(8, -10), S(3, 19)},
    {S(7, 1), S(30, 4), S(14, 10), S(13, 19)},
    {S(13, 8), S(22, 9), S(15, 10), S(21, 11)},
    {S(13, 17), S(8, 25), S(26, 24), S(32, 21)},
    {S(15, 56), S(38, 62), S(61, 61), S(74, 45)},
    {S(7, 58), S(150, 0), S(168, 22), S(352, 41)},
};

// [knight, bishop, rook, queen][attacked squares in the mobility area]; counts a piece can
// never reach stay zero.
Score mobilityBonus[4][32] = {
    {S(-42, -117), S(-32, -67), S(-19, -38), S(-20, -15), S(-5, -17), S(5, -7), S(15, -12), S(25, -14),
     S(39, -29)},
    {S(-28, -73), S(6, -28), S(27, -10), S(35, 5), S(45, 17), S(55, 23), S(61, 27), S(65, 29),
     S(68, 34), S(76, 25), S(91, 14), S(95, -4), S(97, -4), S(66, 8)},
    {S(-28, -35), S(-30, 6), S(5, 43), S(16, 55), S(29, 61), S(30, 71), S(31, 79), S(38, 74),
     S(42, 77), S(45, 82), S(45, 84), S(44, 83), S(53, 81), S(72, 67), S(92, 58)},
    {S(-22, -20), S(-17, -81), S(-4, -141), S(23, -116), S(34, -81), S(36, -39), S(34, -11), S(35, 27),
     S(43, 21), S(46, 35), S(49, 38), S(49, 57), S(50, 57), S(54, 57), S(52, 63), S(56, 58),
     S(52, 64), S(52, 57), S(73, 28), S(69, 32), S(94, -3), S(96, -11), S(82, -17), S(47, -29),
     S(23, -30), S(23, -25), S(-4, -26), S(5, 3)},
};

Score passedFriendlyDistance[8] = {S(0, 0),    S(6, 23),    S(-5, 9),   S(-8, -12),
                                   S(-15, -21), S(-18, -23), S(4, -27), S(-31, -18)};
Score passedEnemyDistance[8] = {S(0, 0),  S(-57, -73), S(31, -30), S(16, 7),
                                S(15, 27), S(8, 37),    S(4, 41),   S(-12, 48)};
Score passedRank[7] = {S(0, 0), S(-1, -32), S(-6, -11), S(-7, 31), S(27, 74), S(39, 162), S(124, 250)};
Score passedFile[8] = {S(-5, 22), S(-17, 21), S(-26, 13), S(-26, -5), S(-17, -7), S(6, -2), S(-11, 16), S(-6, 9)};

Score isolated = S(-10, -11);
Score doubled = S(-12, -33);
Score backward = S(3, -2);
Score backwardOpen = S(-17, -5);
Score bishopPair = S(47, 60);
Score bishopRammedPawns = S(-7, -13);
Score bishopOutpostUndefendedBonus = S(40, -3);
Score bishopOutpostDefendedBonus = S(80, 2);
Score knightOutpostUndefendedBonus = S(32, -15);
Score knightOutpostDefendedBonus = S(54, 13);
Score minorBehindPawn = S(6, 27);
Score tempo = S(27, 28);

Score rookOnFile[2] = {S(12, 23), S(58, -3)};

Score kingDefenders[12] = {S(-80, 0), S(-65, 0), S(-39, 0), S(-16, 0), S(-2, 0), S(13, 0),
                           S(26, 0),  S(35, 0),  S(43, 0),  S(41, 0), S(11, 0), S(11, 0)};

// [1 on the king's own file][file a..h][ranks from the king to the nearest own pawn, 7 = none].
// An own pawn at distance 0 on the king's own file would share the king's square.
Score kingShelter[2][8][8] = {
    {
        {S(-29, 3), S(-8, -9), S(0, 7), S(33, -8), S(3, -17), S(2, 1), S(5, -10), S(-29, 13)},
        {S(-7, 30), S(26, -1), S(15, 2), S(11, 4), S(42, 4), S(-30, -9), S(-33, -25), S(-47, 16)},
        {S(31, 17), S(-1, 9), S(-24, 15), S(-26, 21), S(-18, -3), S(-29, -11), S(-9, 2), S(-35, 11)},
        {S(-19, 34), S(-4, 5), S(17, -13), S(23, -23), S(20, -19), S(-16, -24), S(-6, 10), S(-7, -6)},
        {S(-30, 29), S(-6, 9), S(-11, 8), S(-10, -1), S(3, -16), S(-47, -33), S(-17, -13), S(-28, 3)},
        {S(18, 8), S(-1, 1), S(-17, 7), S(-14, -10), S(-9, -2), S(0, -44), S(6, -16), S(-43, 15)},
        {S(28, -4), S(-6, -5), S(-26, 0), S(-12, -12), S(35, -39), S(-1, -24), S(6, -8), S(-41, 14)},
        {S(-17, 1), S(0, -5), S(18, -10), S(8, 2), S(25, -2), S(5, 7), S(-18, -27), S(-44, 21)},
    },
    {
        {S(0, 0), S(-15, -19), S(-11, -6), S(-30, -9), S(-1, 44), S(-5, -18), S(-2, -21), S(-44, 17)},
        {S(0, 0), S(20, -9), S(-8, -20), S(-10, -9), S(3, 18), S(-12, -18), S(-3, -14), S(-80, 22)},
        {S(0, 0), S(26, -9), S(-13, -16), S(-5, 1), S(-29, 5), S(46, -4), S(-1, -14), S(-37, -4)},
        {S(0, 0), S(-7, 20), S(-8, 3), S(-20, 6), S(-46, -11), S(10, -2), S(3, 0), S(-54, -6)},
        {S(0, 0), S(4, 14), S(19, -15), S(6, -12), S(-8, -4), S(-39, -29), S(-22, -19), S(-30, -7)},
        {S(0, 0), S(1, -6), S(-24, -8), S(-14, -19), S(-18, -27), S(-1, -25), S(-7, -17), S(-49, 4)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(6, -24), S(13, -22), S(-2, -19), S(6, -7), S(16, 7), S(4, -9), S(-49, 20)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(34, 38), S(87, 32), S(26, 3), S(22, 2), S(18, -4), S(18, -11), S(23, -21), S(-3, 7)},
        {S(31, 36), S(48, 34), S(3, 8), S(-2, 7), S(2, 1), S(6, -10), S(5, -16), S(10, -5)},
        {S(46, 23), S(-4, 37), S(-7, 8), S(-16, 9), S(-5, 6), S(8, 0), S(-17, 11), S(-17, 4)},
    },
    {
        {S(0, 0), S(6, -22), S(-15, 0), S(20, -5), S(21, -3), S(-22, 4), S(26, -10), S(3, -17)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(-6, -9), S(-10, 0), S(-6, -8), S(0, -38), S(-46, 1), S(13, -19)},
        {S(0, 0), S(5, -18), S(-16, -18), S(-3, -11), S(-3, -10), S(17, -58), S(-4, -17), S(-21, -19)},
    },
};

// [piece type]: the tuners list and print elements 1 to 4 (knight to queen) only.
int16_t kingSafetyAttacksWeights[6] = {0, -3, 0, -1, 15, 0};
int16_t kingSafetyAttackValue = 105;
int16_t kingSafetyWeakSquares = 17;
int16_t kingSafetyFriendlyPawns = -7;
int16_t kingSafetyNoEnemyQueens = 40;
int16_t kingSafetySafeQueenCheck = 77;
int16_t kingSafetySafeRookCheck = 113;
int16_t kingSafetySafeBishopCheck = 97;
int16_t kingSafetySafeKnightCheck = 147;
int16_t kingSafetyAdjustment = -72;

Score whitePawnsPos[64], blackPawnsPos[64], whiteKnightsPos[64], blackKnightsPos[64], whiteBishopsPos[64],
    blackBishopsPos[64], whiteRooksPos[64], blackRooksPos[64], whiteQueensPos[64], blackQueensPos[64],
    whiteKingPos[64], blackKingPos[64], whitePawnsConnected[64], blackPawnsConnected[64];

namespace {

// Writes v on the square of (rank, folded file) and its mirror across the d/e line, for White,
// and on the rank-mirrored pair for Black.
void storeFolded(Score (&white)[64], Score (&black)[64], int y, int x, Score v) {
    white[y * 8 + x] = v;
    white[y * 8 + 7 - x] = v;
    black[(7 - y) * 8 + x] = v;
    black[(7 - y) * 8 + 7 - x] = v;
}

}  // namespace

void loadScoresToPieceSquares() {
    for (int x = 0; x < 4; x++) {
        for (int y = 0; y < 8; y++) {
            storeFolded(whiteKnightsPos, blackKnightsPos, y, x, pieceScores[1][y][x] + KnightValue);
            storeFolded(whiteBishopsPos, blackBishopsPos, y, x, pieceScores[2][y][x] + BishopValue);
            storeFolded(whiteRooksPos, blackRooksPos, y, x, pieceScores[3][y][x] + RookValue);
            storeFolded(whiteQueensPos, blackQueensPos, y, x, pieceScores[4][y][x] + QueenValue);
            storeFolded(whiteKingPos, blackKingPos, y, x, pieceScores[5][y][x]);
            if (y < 7) storeFolded(whitePawnsConnected, blackPawnsConnected, y, x, pawnsConnected[y][x]);
        }
    }
    for (int y = 1; y < 7; y++) {
        for (int x = 0; x < 8; x++) {
            whitePawnsPos[y * 8 + x] = pawnScores[y][x] + PawnValue;
            blackPawnsPos[(7 - y) * 8 + x] = pawnScores[y][x] + PawnValue;
        }
    }
}

}  // namespace evaluation
