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
        {S(-20, -56), S(-33, -27), S(-49, -10), S(-13, -7)},
        {S(-20, -26), S(-26, -14), S(-19, 6), S(14, 12)},
        {S(-26, -1), S(8, 0), S(29, -3), S(2, 18)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-51, -11), S(48, -24), S(16, 6), S(35, 14)},
        {S(-30, -20), S(7, -24), S(22, -27), S(65, -11)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(1, -40), S(18, -42), S(-25, -8), S(-4, 0)},
        {S(26, -67), S(15, -31), S(14, -14), S(-15, -16)},
        {S(-3, -10), S(32, -3), S(4, 5), S(-12, 10)},
        {S(-13, -20), S(-22, -5), S(-1, -5), S(2, 8)},
        {S(-28, -12), S(-12, 5), S(-11, -1), S(-1, 19)},
        {S(-29, -9), S(-12, -13), S(-8, 6), S(26, -8)},
        {S(-49, 6), S(-10, 2), S(-1, 12), S(2, -2)},
        {S(-42, 16), S(-12, 8), S(-69, 8), S(-58, 14)},
    },
    // Rook
    {
        {S(-4, -26), S(12, -39), S(3, -29), S(6, -27)},
        {S(-32, -24), S(6, -50), S(-15, -28), S(8, -37)},
        {S(-42, -18), S(19, -28), S(-12, -24), S(-12, -23)},
        {S(-10, -16), S(-29, -10), S(-35, 16), S(11, -8)},
        {S(-27, 5), S(3, 7), S(24, 1), S(6, -1)},
        {S(18, -6), S(4, -2), S(51, -14), S(24, -7)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(26, 6), S(28, 10), S(72, -16), S(29, 3)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(-2, -27), S(49, -59), S(30, -37), S(38, -32)},
        {S(3, -11), S(16, -3), S(10, 35), S(15, 18)},
        {S(30, -9), S(2, 39), S(5, 54), S(-6, 71)},
        {S(6, 19), S(4, 53), S(-25, 107), S(-20, 119)},
        {S(25, 33), S(43, 17), S(-19, 111), S(29, 69)},
        {S(32, -16), S(-43, 73), S(-3, 65), S(3, 86)},
        {S(13, 9), S(23, 11), S(37, 19), S(59, 33)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(158, 34), S(128, 44), S(64, 79), S(64, 76)},
        {S(101, 41), S(129, 33), S(102, 64), S(52, 85)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(30, 56), S(97, 56), S(42, 88), S(8, 108)},
        {S(31, 75), S(88, 79), S(20, 96), S(-14, 106)},
        {S(4, 52), S(77, 99), S(18, 109), S(-22, 101)},
        {S(-23, -29), S(36, 65), S(25, 108), S(-16, 103)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-12, 5), S(-8, 14), S(-14, 3), S(-14, 22), S(2, 7), S(-9, 21), S(-1, 8), S(-14, 9)},
    {S(-4, 5), S(-4, 14), S(13, 4), S(24, 9), S(15, 12), S(9, 16), S(32, 8), S(8, 3)},
    {S(4, 12), S(22, 10), S(5, 23), S(39, 6), S(35, 12), S(20, 16), S(42, 12), S(39, 6)},
    {S(80, 6), S(84, 8), S(61, 19), S(48, 9), S(82, -12), S(80, 2), S(102, 14), S(22, -19)},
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
    {S(-28, -73), S(5, -36), S(26, -14), S(35, 8), S(39, 19), S(49, 24), S(51, 31), S(59, 30),
     S(52, 44), S(63, 35), S(72, 21), S(76, 6), S(91, 4), S(66, 8)},
    {S(-28, -35), S(-22, 15), S(12, 39), S(21, 54), S(32, 63), S(34, 80), S(34, 82), S(38, 85),
     S(44, 85), S(39, 88), S(45, 87), S(51, 87), S(55, 85), S(70, 75), S(92, 58)},
    {S(-22, -20), S(-15, -81), S(-4, -141), S(35, -122), S(46, -95), S(41, -76), S(49, -65), S(39, -9),
     S(51, 19), S(55, 30), S(54, 46), S(53, 63), S(50, 63), S(46, 76), S(54, 64), S(57, 74),
     S(48, 72), S(58, 53), S(55, 49), S(63, 46), S(78, 9), S(77, 15), S(60, 13), S(32, -12),
     S(11, -17), S(15, -10), S(-1, -15), S(5, 3)},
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
        {S(12, 30), S(16, 16), S(35, -10), S(-17, 15), S(52, -2), S(-26, -20), S(-24, -23), S(-55, 16)},
        {S(43, 9), S(-18, 10), S(-28, 18), S(-19, 15), S(-7, -19), S(-21, -3), S(-11, -5), S(-56, 10)},
        {S(-17, 10), S(-5, -4), S(11, -21), S(12, -5), S(-12, 3), S(-13, 1), S(-9, 8), S(-8, -6)},
        {S(-47, 20), S(9, 2), S(-6, 5), S(14, 4), S(-5, -13), S(-49, -35), S(-8, -3), S(-9, -4)},
        {S(10, 14), S(-3, 10), S(-6, 10), S(-11, -17), S(-35, 1), S(-21, -43), S(8, -7), S(-29, 14)},
        {S(4, 8), S(-10, 2), S(-3, -9), S(11, -21), S(37, -63), S(1, -20), S(4, -1), S(-48, 24)},
        {S(7, -5), S(-14, 1), S(7, 3), S(13, -4), S(6, 9), S(32, -1), S(-9, -19), S(-54, 23)},
    },
    {
        {S(0, 0), S(-13, -17), S(4, -12), S(-24, -19), S(2, 33), S(-3, -14), S(-2, -17), S(-43, 20)},
        {S(0, 0), S(11, 12), S(-26, 2), S(-20, -26), S(0, -1), S(-12, -25), S(-3, -17), S(-77, 29)},
        {S(0, 0), S(16, 6), S(-1, -5), S(-14, 0), S(-31, -4), S(35, -7), S(-1, -12), S(-30, -5)},
        {S(0, 0), S(20, -7), S(-44, 7), S(13, -9), S(-33, -2), S(5, -7), S(-1, -3), S(-51, 1)},
        {S(0, 0), S(-12, 1), S(3, -14), S(-14, -12), S(-5, -1), S(-26, -23), S(-8, -12), S(-45, -8)},
        {S(0, 0), S(8, -5), S(-34, 6), S(-16, -26), S(6, -22), S(1, -18), S(-7, -21), S(-59, 1)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(2, -25), S(2, -15), S(-8, -22), S(24, -20), S(23, 1), S(2, -11), S(-47, 19)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(32, 38), S(35, 33), S(7, -4), S(27, -9), S(17, -19), S(24, -30), S(14, -37), S(-12, 5)},
        {S(16, 30), S(35, 35), S(7, 4), S(-13, 11), S(-1, -2), S(6, -14), S(-7, -9), S(9, -1)},
        {S(65, 21), S(-14, 37), S(-23, 15), S(-4, 5), S(-7, -4), S(10, -2), S(-15, 8), S(-12, 4)},
    },
    {
        {S(0, 0), S(6, -22), S(-60, 25), S(-32, 15), S(-38, 19), S(-3, -3), S(56, -5), S(4, -16)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(5, -16), S(-41, 15), S(1, 18), S(17, -32), S(-27, -5), S(11, -21)},
        {S(0, 0), S(5, -18), S(-17, -17), S(-5, -9), S(7, -17), S(-2, -74), S(-33, -14), S(-5, -2)},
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
