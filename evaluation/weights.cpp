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
        {S(-34, -46), S(-21, -36), S(-7, -39), S(0, -25)},
        {S(-28, -39), S(-3, -17), S(-6, -10), S(19, -6)},
        {S(-11, -14), S(7, -15), S(21, -6), S(7, 7)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-22, -22), S(31, -21), S(24, 6), S(49, 0)},
        {S(-7, -34), S(-9, -14), S(73, -37), S(55, -34)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(14, -33), S(46, -57), S(6, -32), S(8, -17)},
        {S(26, -52), S(40, -54), S(37, -44), S(2, -19)},
        {S(30, -38), S(49, -26), S(24, -15), S(14, -6)},
        {S(18, -49), S(7, -24), S(12, -15), S(34, -14)},
        {S(-20, -22), S(20, -23), S(19, -25), S(34, -11)},
        {S(-10, -19), S(2, -16), S(6, -13), S(2, -11)},
        {S(-45, -4), S(21, -11), S(16, -15), S(6, -10)},
        {S(-22, -5), S(-17, -4), S(-83, 6), S(-62, -10)},
    },
    // Rook
    {
        {S(0, -43), S(-3, -40), S(10, -38), S(18, -45)},
        {S(-28, -44), S(-18, -41), S(-9, -38), S(0, -42)},
        {S(-19, -36), S(10, -38), S(-14, -34), S(-1, -40)},
        {S(-8, -21), S(-6, -17), S(0, -18), S(-6, -18)},
        {S(3, -10), S(18, -17), S(20, -15), S(19, -17)},
        {S(3, -1), S(41, -12), S(37, -11), S(53, -26)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(67, -31), S(81, -22), S(101, -29), S(57, -18)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(-7, -35), S(30, -64), S(34, -83), S(34, -51)},
        {S(1, -31), S(17, -11), S(4, 21), S(4, 15)},
        {S(7, -18), S(0, 34), S(6, 25), S(-11, 64)},
        {S(12, 11), S(-6, 64), S(-16, 78), S(-28, 110)},
        {S(30, 7), S(44, 14), S(2, 79), S(13, 68)},
        {S(21, -10), S(-31, 48), S(-11, 62), S(-26, 84)},
        {S(0, 4), S(48, -4), S(37, 10), S(57, 17)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(152, 39), S(120, 58), S(79, 81), S(38, 98)},
        {S(63, 49), S(126, 45), S(84, 77), S(65, 94)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(43, 46), S(131, 42), S(78, 72), S(26, 101)},
        {S(50, 51), S(132, 66), S(51, 83), S(25, 91)},
        {S(19, 40), S(114, 38), S(61, 64), S(33, 87)},
        {S(-38, -91), S(81, 67), S(78, 73), S(23, 75)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-16, 6), S(-17, 8), S(-9, 9), S(4, 2), S(5, -1), S(-18, 17), S(-7, 3), S(-6, 1)},
    {S(-13, 11), S(2, 7), S(19, -1), S(31, -4), S(25, -3), S(7, 12), S(7, 13), S(-13, 8)},
    {S(-2, 21), S(34, 7), S(26, 4), S(41, -8), S(43, -4), S(20, 15), S(31, 11), S(19, 3)},
    {S(13, 34), S(44, 14), S(54, 5), S(94, -20), S(96, -7), S(75, 10), S(72, 27), S(66, -2)},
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
    {S(-28, -73), S(-5, -37), S(18, -25), S(27, -1), S(40, 11), S(50, 20), S(57, 24), S(60, 27),
     S(63, 31), S(75, 23), S(86, 20), S(93, 13), S(108, -2), S(66, 8)},
    {S(-28, -35), S(-9, -5), S(18, 29), S(30, 45), S(41, 49), S(46, 58), S(46, 65), S(56, 58),
     S(59, 64), S(61, 70), S(61, 71), S(63, 73), S(73, 70), S(86, 63), S(92, 58)},
    {S(-22, -20), S(-19, -81), S(-4, -141), S(13, -117), S(22, -85), S(23, -52), S(23, -17), S(23, 15),
     S(29, 22), S(34, 31), S(35, 46), S(37, 52), S(38, 51), S(43, 48), S(46, 46), S(48, 50),
     S(48, 54), S(49, 41), S(66, 26), S(65, 20), S(90, -14), S(103, -23), S(89, -34), S(63, -32),
     S(26, -41), S(22, -39), S(-3, -28), S(5, 3)},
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
        {S(-26, 16), S(34, -11), S(4, 10), S(8, 24), S(18, 7), S(-29, 1), S(-35, -27), S(-41, 15)},
        {S(30, 9), S(6, -5), S(-19, 13), S(-27, 24), S(-22, 10), S(-29, -14), S(-9, 4), S(-31, 6)},
        {S(-43, 45), S(1, 6), S(21, -7), S(23, -21), S(19, -16), S(-28, -20), S(0, 17), S(-6, -5)},
        {S(2, 15), S(0, -1), S(-23, 5), S(6, -4), S(-21, -14), S(-52, -36), S(-19, -10), S(-37, 5)},
        {S(25, -2), S(13, -9), S(-6, -3), S(-2, -16), S(-12, -9), S(18, -20), S(-6, 1), S(-41, 10)},
        {S(44, -12), S(3, -15), S(-23, -9), S(-27, -6), S(13, -6), S(-10, -18), S(-2, -16), S(-31, 15)},
        {S(-4, -7), S(12, -14), S(27, -18), S(13, -1), S(2, 10), S(9, 11), S(-20, -29), S(-34, 21)},
    },
    {
        {S(0, 0), S(-19, -36), S(-13, -33), S(-16, 18), S(-1, 43), S(-3, -14), S(-2, -21), S(-52, 14)},
        {S(0, 0), S(35, -30), S(-27, -5), S(-19, 14), S(0, 23), S(-6, -8), S(-4, -13), S(-96, 23)},
        {S(0, 0), S(27, -9), S(-20, -7), S(-18, -4), S(-26, 20), S(44, -3), S(-1, -13), S(-64, 3)},
        {S(0, 0), S(-8, 17), S(7, -11), S(-10, 11), S(-39, -23), S(3, -14), S(-1, -8), S(-37, -9)},
        {S(0, 0), S(1, 9), S(16, -14), S(5, -6), S(5, 0), S(-22, -32), S(-18, -18), S(-35, -6)},
        {S(0, 0), S(1, -6), S(-16, -18), S(-38, -7), S(-22, -19), S(-7, -19), S(-1, -12), S(-61, 9)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(13, -44), S(15, -30), S(10, -11), S(1, 7), S(7, 4), S(6, -7), S(-41, 13)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(24, 47), S(118, 39), S(2, 10), S(27, -3), S(25, -3), S(29, -13), S(30, -15), S(7, 0)},
        {S(32, 37), S(50, 35), S(8, 10), S(3, 4), S(2, 3), S(10, -10), S(10, -17), S(3, -6)},
        {S(47, 24), S(-3, 29), S(-16, 3), S(-6, 4), S(3, 7), S(13, -10), S(-9, 4), S(-12, 2)},
    },
    {
        {S(0, 0), S(6, -22), S(-8, 3), S(29, -18), S(24, -11), S(-7, -5), S(17, -3), S(6, -14)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(-28, -3), S(3, 3), S(8, -22), S(-34, -13), S(-41, -8), S(4, 2)},
        {S(0, 0), S(5, -18), S(-15, -16), S(-3, -4), S(5, -23), S(20, -58), S(-9, -15), S(-17, -15)},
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
