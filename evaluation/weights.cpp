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
        {S(-30, -41), S(-34, -37), S(-27, -16), S(-15, -16)},
        {S(-41, -29), S(-16, -14), S(-19, -7), S(15, 2)},
        {S(-22, -12), S(3, -10), S(14, 7), S(-1, 13)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-45, -20), S(38, -20), S(21, -3), S(33, 3)},
        {S(-9, -28), S(1, -19), S(50, -33), S(74, -30)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(9, -33), S(39, -40), S(-14, -27), S(-9, -11)},
        {S(15, -32), S(19, -47), S(22, -34), S(-14, -17)},
        {S(-8, -28), S(33, -20), S(7, -7), S(3, -8)},
        {S(10, -44), S(-3, -20), S(-2, -8), S(16, -7)},
        {S(-21, -25), S(-1, -16), S(-3, -8), S(12, 6)},
        {S(-27, -11), S(-4, -25), S(-8, -4), S(-6, -9)},
        {S(-42, -2), S(-14, 1), S(-5, 0), S(-9, -4)},
        {S(-64, 1), S(-15, -17), S(-79, 3), S(-56, 1)},
    },
    // Rook
    {
        {S(-22, -25), S(-8, -25), S(-8, -25), S(-2, -24)},
        {S(-42, -16), S(-27, -27), S(-18, -21), S(-5, -23)},
        {S(-29, -16), S(6, -24), S(-23, -14), S(-14, -16)},
        {S(-15, -6), S(1, -2), S(-22, 8), S(-6, -1)},
        {S(-13, 5), S(16, 5), S(17, 5), S(11, 2)},
        {S(25, -4), S(30, -2), S(50, -8), S(43, -4)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(13, 12), S(42, 14), S(80, -9), S(35, 8)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(1, -26), S(32, -54), S(35, -56), S(35, -31)},
        {S(7, -24), S(23, -14), S(10, 25), S(8, 23)},
        {S(20, -9), S(7, 39), S(2, 50), S(-8, 76)},
        {S(13, 29), S(14, 46), S(-21, 97), S(-12, 116)},
        {S(32, 32), S(43, 25), S(-29, 109), S(26, 63)},
        {S(50, -18), S(-43, 80), S(1, 67), S(-10, 84)},
        {S(30, 10), S(41, 0), S(48, 24), S(65, 25)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(163, 25), S(121, 46), S(73, 74), S(50, 82)},
        {S(97, 34), S(110, 41), S(75, 70), S(47, 86)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(34, 67), S(114, 67), S(57, 88), S(23, 111)},
        {S(44, 97), S(112, 106), S(27, 107), S(1, 128)},
        {S(16, 56), S(110, 116), S(39, 133), S(-3, 133)},
        {S(-15, -9), S(58, 100), S(54, 129), S(4, 135)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-21, 9), S(-9, 7), S(-14, 12), S(-11, 15), S(0, 6), S(-14, 18), S(-14, 10), S(-18, 10)},
    {S(-8, 9), S(5, 4), S(15, 8), S(29, 2), S(22, 6), S(15, 13), S(22, 12), S(-5, 5)},
    {S(6, 17), S(28, 15), S(18, 16), S(43, 0), S(56, 0), S(34, 13), S(35, 16), S(26, 14)},
    {S(48, 16), S(59, 15), S(63, 20), S(104, -1), S(107, -9), S(87, 12), S(117, 21), S(37, 8)},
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
    {S(-28, -73), S(6, -25), S(27, -9), S(36, 8), S(45, 17), S(54, 25), S(60, 29), S(63, 30),
     S(64, 37), S(76, 25), S(86, 14), S(92, -5), S(96, -1), S(66, 8)},
    {S(-28, -35), S(-47, 16), S(-4, 53), S(10, 62), S(22, 71), S(23, 81), S(25, 86), S(32, 79),
     S(34, 83), S(38, 87), S(39, 88), S(38, 88), S(46, 87), S(74, 65), S(92, 58)},
    {S(-22, -20), S(-17, -81), S(-4, -141), S(28, -120), S(42, -88), S(44, -51), S(41, -22), S(38, 27),
     S(45, 23), S(51, 30), S(52, 48), S(52, 64), S(52, 66), S(57, 63), S(52, 68), S(62, 65),
     S(57, 71), S(57, 62), S(73, 38), S(67, 45), S(94, 4), S(97, -4), S(76, -7), S(38, -20),
     S(20, -24), S(22, -19), S(-3, -21), S(5, 3)},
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
        {S(0, 35), S(26, 5), S(15, 4), S(-3, 12), S(42, -6), S(-30, -15), S(-32, -25), S(-55, 21)},
        {S(32, 16), S(-2, 10), S(-28, 14), S(-27, 15), S(-14, -11), S(-26, -1), S(-9, 1), S(-35, 11)},
        {S(-11, 26), S(-7, 5), S(16, -10), S(20, -24), S(15, -11), S(-11, -16), S(-9, 10), S(-7, -9)},
        {S(-33, 24), S(2, 5), S(-10, 8), S(-11, 3), S(14, -15), S(-54, -40), S(-8, -3), S(-30, 0)},
        {S(21, 9), S(-2, 6), S(-18, 8), S(-9, -14), S(-10, -5), S(-5, -47), S(2, -17), S(-41, 15)},
        {S(26, 1), S(-1, -3), S(-22, 1), S(-19, -13), S(36, -52), S(2, -28), S(8, 1), S(-37, 17)},
        {S(-8, 1), S(-9, -2), S(14, -10), S(11, -3), S(12, -3), S(10, 8), S(-20, -29), S(-45, 18)},
    },
    {
        {S(0, 0), S(-19, -11), S(-18, -6), S(-26, -13), S(4, 49), S(-5, -14), S(-2, -20), S(-47, 15)},
        {S(0, 0), S(16, -2), S(-4, -10), S(-20, -17), S(6, 21), S(-12, -21), S(-3, -17), S(-81, 24)},
        {S(0, 0), S(17, -6), S(-12, -10), S(-6, -2), S(-36, -1), S(48, -5), S(-1, -12), S(-36, -6)},
        {S(0, 0), S(10, 18), S(-20, 10), S(-14, -5), S(-44, -16), S(12, -6), S(0, -4), S(-55, -7)},
        {S(0, 0), S(5, 10), S(17, -13), S(3, -11), S(-10, -3), S(-30, -27), S(-15, -16), S(-30, -10)},
        {S(0, 0), S(3, -7), S(-25, -1), S(-16, -24), S(-8, -21), S(1, -22), S(-7, -17), S(-55, 4)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(5, -26), S(12, -21), S(-5, -21), S(27, -17), S(21, 9), S(4, -7), S(-58, 19)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(31, 35), S(71, 33), S(19, 4), S(19, 0), S(21, -9), S(18, -16), S(27, -29), S(-3, 5)},
        {S(21, 33), S(44, 35), S(2, 8), S(0, 7), S(7, -1), S(10, -11), S(4, -13), S(13, -3)},
        {S(58, 19), S(-14, 40), S(-8, 10), S(-14, 10), S(-4, 5), S(14, -4), S(-13, 4), S(-17, 5)},
    },
    {
        {S(0, 0), S(6, -22), S(-18, 5), S(5, 4), S(4, 4), S(-19, -4), S(36, -14), S(0, -19)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(-1, -13), S(-7, 1), S(-9, 10), S(-10, -38), S(-38, -9), S(9, -19)},
        {S(0, 0), S(5, -18), S(-19, -16), S(1, -18), S(1, -14), S(23, -58), S(-12, -17), S(-11, -8)},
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
