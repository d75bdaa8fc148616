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
        {S(-24, -47), S(-32, -32), S(-34, -14), S(-15, -10)},
        {S(-31, -28), S(-22, -11), S(-20, 1), S(11, 9)},
        {S(-22, -8), S(8, -7), S(21, 4), S(-1, 17)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-45, -14), S(44, -21), S(19, 5), S(36, 8)},
        {S(-16, -26), S(6, -23), S(34, -30), S(72, -19)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(12, -36), S(29, -39), S(-19, -17), S(-5, -5)},
        {S(19, -47), S(16, -38), S(18, -21), S(-16, -17)},
        {S(-7, -19), S(33, -12), S(6, -1), S(-5, 1)},
        {S(-4, -30), S(-13, -15), S(-1, -8), S(9, 0)},
        {S(-24, -19), S(-5, -6), S(-7, -6), S(2, 13)},
        {S(-31, -10), S(-9, -21), S(-9, 2), S(12, -8)},
        {S(-48, -1), S(-12, 6), S(-2, 5), S(-6, -4)},
        {S(-59, 9), S(-13, -6), S(-75, 6), S(-58, 9)},
    },
    // Rook
    {
        {S(-12, -26), S(1, -32), S(-3, -26), S(3, -27)},
        {S(-34, -22), S(-10, -40), S(-12, -29), S(2, -31)},
        {S(-37, -15), S(13, -24), S(-18, -16), S(-14, -19)},
        {S(-12, -10), S(-15, -6), S(-30, 13), S(3, -4)},
        {S(-18, 4), S(8, 6), S(23, 2), S(7, 0)},
        {S(23, -6), S(18, -3), S(58, -14), S(40, -8)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(21, 7), S(34, 13), S(80, -14), S(34, 7)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(-4, -25), S(44, -58), S(35, -51), S(35, -29)},
        {S(3, -15), S(19, -11), S(10, 32), S(12, 24)},
        {S(25, -11), S(2, 42), S(3, 55), S(-6, 75)},
        {S(10, 28), S(12, 50), S(-25, 107), S(-18, 120)},
        {S(28, 32), S(46, 21), S(-29, 112), S(28, 65)},
        {S(41, -20), S(-41, 80), S(1, 63), S(-3, 87)},
        {S(21, 8), S(31, 5), S(40, 18), S(63, 29)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(160, 31), S(122, 47), S(74, 76), S(61, 78)},
        {S(98, 40), S(121, 37), S(86, 67), S(51, 85)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(33, 57), S(111, 61), S(52, 88), S(18, 110)},
        {S(41, 87), S(102, 94), S(25, 101), S(-6, 117)},
        {S(10, 53), S(97, 106), S(30, 127), S(-12, 117)},
        {S(-19, -18), S(49, 85), S(42, 124), S(-5, 119)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-17, 7), S(-9, 10), S(-13, 6), S(-13, 19), S(1, 6), S(-12, 19), S(-8, 9), S(-17, 10)},
    {S(-5, 7), S(1, 8), S(14, 5), S(27, 7), S(19, 9), S(11, 14), S(28, 10), S(1, 4)},
    {S(2, 16), S(25, 13), S(13, 17), S(41, 2), S(45, 5), S(28, 14), S(39, 13), S(29, 11)},
    {S(68, 10), S(73, 9), S(61, 17), S(72, 3), S(95, -11), S(86, 5), S(121, 14), S(33, -9)},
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
    {S(-28, -73), S(6, -31), S(28, -13), S(36, 10), S(42, 19), S(52, 25), S(55, 31), S(62, 30),
     S(56, 42), S(70, 31), S(81, 18), S(81, 1), S(97, 5), S(66, 8)},
    {S(-28, -35), S(-37, 17), S(2, 48), S(15, 60), S(27, 67), S(28, 82), S(29, 86), S(35, 83),
     S(39, 85), S(36, 89), S(41, 88), S(45, 88), S(48, 87), S(72, 69), S(92, 58)},
    {S(-22, -20), S(-15, -81), S(-4, -141), S(34, -120), S(47, -88), S(47, -59), S(47, -41), S(39, 12),
     S(49, 24), S(55, 35), S(54, 47), S(52, 67), S(54, 67), S(52, 72), S(56, 70), S(60, 76),
     S(54, 77), S(60, 58), S(68, 43), S(70, 51), S(89, 4), S(90, 5), S(70, 3), S(38, -15),
     S(15, -23), S(21, -12), S(-2, -19), S(5, 3)},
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
        {S(6, 34), S(17, 13), S(27, -4), S(-6, 20), S(51, -6), S(-30, -18), S(-30, -25), S(-55, 18)},
        {S(38, 10), S(-11, 11), S(-32, 14), S(-18, 17), S(-11, -17), S(-25, -3), S(-11, -3), S(-48, 10)},
        {S(-15, 19), S(-6, -1), S(10, -15), S(20, -17), S(1, 2), S(-8, -6), S(-9, 10), S(-7, -9)},
        {S(-37, 22), S(10, 1), S(-12, 7), S(-1, 4), S(3, -11), S(-54, -40), S(-8, -3), S(-18, -4)},
        {S(14, 11), S(-3, 8), S(-14, 11), S(-10, -14), S(-29, 0), S(-10, -45), S(6, -11), S(-34, 14)},
        {S(19, 3), S(-4, -1), S(-14, -4), S(-5, -19), S(40, -61), S(2, -24), S(8, 1), S(-42, 21)},
        {S(4, -1), S(-12, 0), S(9, -2), S(13, -7), S(3, 4), S(24, 7), S(-16, -25), S(-52, 21)},
    },
    {
        {S(0, 0), S(-18, -13), S(-7, -11), S(-26, -17), S(4, 44), S(-3, -14), S(-2, -19), S(-46, 20)},
        {S(0, 0), S(15, 8), S(-17, -4), S(-19, -25), S(4, 10), S(-14, -25), S(-3, -17), S(-80, 28)},
        {S(0, 0), S(18, -1), S(-11, -6), S(-7, 1), S(-35, -1), S(47, -5), S(-1, -12), S(-34, -8)},
        {S(0, 0), S(13, 7), S(-35, 8), S(1, -10), S(-37, -10), S(8, -6), S(-1, -3), S(-54, -3)},
        {S(0, 0), S(-7, 5), S(9, -13), S(-5, -10), S(-4, 3), S(-27, -25), S(-13, -14), S(-38, -11)},
        {S(0, 0), S(5, -5), S(-31, 3), S(-11, -22), S(0, -23), S(1, -20), S(-7, -19), S(-59, 2)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(2, -25), S(8, -17), S(-7, -26), S(28, -22), S(25, 5), S(4, -9), S(-51, 18)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(33, 36), S(50, 36), S(15, 1), S(21, -4), S(21, -15), S(23, -24), S(23, -34), S(-4, 4)},
        {S(19, 34), S(36, 36), S(0, 7), S(-6, 9), S(4, -1), S(7, -12), S(0, -12), S(13, -3)},
        {S(66, 21), S(-16, 42), S(-15, 15), S(-10, 7), S(-1, -2), S(10, 0), S(-14, 2), S(-15, 6)},
    },
    {
        {S(0, 0), S(6, -22), S(-43, 16), S(-12, 8), S(-16, 13), S(-7, -4), S(46, -12), S(1, -18)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(0, -13), S(-26, 6), S(-4, 13), S(2, -36), S(-29, -4), S(11, -19)},
        {S(0, 0), S(5, -18), S(-20, -17), S(-2, -14), S(5, -17), S(7, -64), S(-23, -18), S(-9, -4)},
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
