// Every evaluation weight with its start value, in the order the tuners list them, and the
// per-square tables derived from them. Each table holds exactly the entries a tuner prints, in
// its order, so a tuner's output (its "Score(m, e)" items written as S(m, e)) pastes over them.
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
        {S(-30, -35), S(-15, -25), S(-5, -15), S(2, -8)},
        {S(-20, -30), S(0, -15), S(5, -5), S(12, 5)},
        {S(-10, -28), S(8, -12), S(15, 0), S(20, 8)},
        {S(-2, -34), S(7, -21), S(14, 2), S(32, 3)},
        {S(-20, -38), S(15, -22), S(30, -5), S(40, -2)},
        {S(-60, -50), S(-25, -35), S(20, -25), S(10, -20)},
        {S(-211, -70), S(-76, -78), S(-130, -34), S(1, -57)},
    },
    // Bishop
    {
        {S(-20, -30), S(5, -15), S(-10, -10), S(-15, -5)},
        {S(5, -20), S(15, -15), S(12, -8), S(2, -2)},
        {S(-5, -12), S(12, -5), S(8, 0), S(6, 5)},
        {S(-10, -10), S(2, -2), S(10, 3), S(14, 6)},
        {S(-12, -6), S(5, 0), S(8, 2), S(16, 5)},
        {S(-15, -5), S(0, -2), S(10, 0), S(8, 2)},
        {S(-30, -10), S(-15, -5), S(-10, -4), S(-12, -3)},
        {S(-40, -20), S(-30, -15), S(-45, -12), S(-40, -10)},
    },
    // Rook
    {
        {S(-15, -5), S(-10, 0), S(5, -2), S(15, -8)},
        {S(-35, -5), S(-15, -8), S(-10, -6), S(-5, -8)},
        {S(-30, -2), S(-10, -2), S(-15, -4), S(-10, -5)},
        {S(-25, 5), S(-15, 6), S(-10, 4), S(-5, 2)},
        {S(-15, 10), S(-5, 10), S(5, 8), S(5, 5)},
        {S(-5, 12), S(10, 10), S(15, 8), S(20, 5)},
        {S(7, 10), S(6, 15), S(48, 1), S(60, -7)},
        {S(15, 12), S(20, 10), S(5, 12), S(25, 8)},
    },
    // Queen
    {
        {S(0, -58), S(16, -72), S(15, -60), S(33, -68)},
        {S(5, -50), S(15, -48), S(25, -45), S(22, -30)},
        {S(0, -35), S(15, -25), S(10, -10), S(8, -5)},
        {S(-5, -20), S(0, -5), S(0, 5), S(-3, 15)},
        {S(-10, -10), S(-10, 5), S(-5, 15), S(-10, 30)},
        {S(-5, -10), S(-5, 5), S(5, 15), S(0, 25)},
        {S(-20, -5), S(-40, 10), S(-10, 15), S(-20, 30)},
        {S(-15, -15), S(0, -5), S(10, 0), S(5, 5)},
    },
    // King (no material value)
    {
        {S(192, -13), S(175, 21), S(99, 65), S(102, 53)},
        {S(180, 5), S(160, 35), S(100, 70), S(80, 75)},
        {S(90, 30), S(110, 45), S(60, 80), S(35, 90)},
        {S(14, 49), S(72, 58), S(30, 90), S(-3, 100)},
        {S(0, 55), S(40, 70), S(10, 95), S(-20, 105)},
        {S(-10, 50), S(30, 70), S(0, 90), S(-30, 100)},
        {S(-20, 30), S(10, 55), S(-10, 70), S(-40, 80)},
        {S(-30, -20), S(0, 20), S(-20, 40), S(-50, 50)},
    },
};

// [rank from the owner's side][file a..h]; rows 0 and 7 cannot hold a pawn.
Score pawnScores[7][8] = {
    {},
    {S(-21, 7), S(13, -1), S(-11, 11), S(5, 4), S(0, 15), S(-2, 11), S(23, -1), S(-10, 0)},
    {S(-18, 2), S(5, -2), S(-5, -2), S(2, -5), S(8, 0), S(-1, 2), S(18, -4), S(-12, -4)},
    {S(-15, 8), S(0, 4), S(5, -4), S(20, -10), S(22, -8), S(8, -2), S(5, 2), S(-15, 4)},
    {S(-8, 20), S(5, 15), S(10, 6), S(25, 0), S(28, 2), S(15, 6), S(5, 14), S(-10, 18)},
    {S(0, 40), S(30, 32), S(25, 25), S(30, 20), S(40, 22), S(25, 26), S(0, 35), S(-30, 50)},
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
    {S(-28, -73), S(-15, -62), S(-4, -52), S(7, -43), S(18, -34), S(27, -26), S(35, -19), S(43, -12),
     S(49, -7), S(55, -2), S(59, 2), S(63, 5), S(65, 7), S(66, 8)},
    {S(-28, -35), S(-13, -23), S(1, -12), S(14, -2), S(27, 7), S(38, 16), S(48, 24), S(58, 31),
     S(66, 38), S(73, 43), S(79, 48), S(85, 52), S(88, 55), S(91, 57), S(92, 58)},
    {S(-22, -20), S(-13, -80), S(-4, -141), S(-3, -129), S(-2, -117), S(-2, -106), S(-1, -95), S(-1, -85),
     S(0, -76), S(1, -67), S(1, -59), S(2, -51), S(2, -44), S(2, -37), S(3, -31), S(3, -26),
     S(4, -21), S(4, -16), S(4, -12), S(4, -9), S(4, -6), S(5, -3), S(5, -1), S(5, 0),
     S(5, 2), S(5, 2), S(5, 3), S(5, 3)},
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
        {S(-15, 2), S(14, -7), S(6, 0), S(-4, -4), S(-10, -6), S(-8, -2), S(-6, -6), S(-30, 10)},
        {S(-12, 1), S(16, -6), S(5, 1), S(-8, -2), S(-12, -4), S(-10, -2), S(-8, -4), S(-26, 8)},
        {S(-8, 0), S(12, -4), S(4, 2), S(-8, 0), S(-10, -2), S(-8, 0), S(-6, -2), S(-20, 6)},
        {S(-8, 0), S(12, -4), S(4, 2), S(-8, 0), S(-10, -2), S(-8, 0), S(-6, -2), S(-20, 6)},
        {S(-12, 1), S(16, -6), S(5, 1), S(-8, -2), S(-12, -4), S(-10, -2), S(-8, -4), S(-26, 8)},
        {S(-15, 2), S(14, -7), S(6, 0), S(-4, -4), S(-10, -6), S(-8, -2), S(-6, -6), S(-30, 10)},
        {S(-25, 3), S(-6, -8), S(2, 5), S(25, -6), S(2, -14), S(2, 0), S(4, -8), S(-27, 12)},
    },
    {
        {S(0, 0), S(10, -10), S(4, -12), S(-16, -6), S(-14, -10), S(-4, -12), S(-2, -14), S(-55, 20)},
        {S(0, 0), S(8, -12), S(3, -14), S(-18, -7), S(-16, -11), S(-3, -14), S(-1, -16), S(-68, 22)},
        {S(0, 0), S(6, -10), S(2, -12), S(-14, -6), S(-12, -9), S(-3, -12), S(-2, -14), S(-50, 18)},
        {S(0, 0), S(4, -8), S(0, -10), S(-10, -4), S(-10, -8), S(-4, -10), S(-2, -12), S(-40, 14)},
        {S(0, 0), S(4, -8), S(0, -10), S(-10, -4), S(-10, -8), S(-4, -10), S(-2, -12), S(-40, 14)},
        {S(0, 0), S(6, -10), S(2, -12), S(-14, -6), S(-12, -9), S(-3, -12), S(-2, -14), S(-50, 18)},
        {S(1, 11), S(7, -13), S(3, -16), S(-20, -8), S(-17, -12), S(-3, -15), S(-1, -17), S(-73, 24)},
        {S(0, 0), S(10, -10), S(4, -12), S(-16, -6), S(-14, -10), S(-4, -12), S(-2, -14), S(-55, 20)},
    },
};

// [1 when the enemy pawn is stopped by the own pawn in front of it][folded file]
// [ranks from the king to the nearest enemy pawn, 7 = none]. A blocked pawn is never at 0.
Score kingStorm[2][4][8] = {
    {
        {S(19, 1), S(10, 1), S(17, 1), S(7, 7), S(-1, 12), S(6, 9), S(-8, 19), S(0, -8)},
        {S(15, 0), S(8, 0), S(12, 2), S(4, 6), S(-4, 10), S(2, 8), S(-6, 14), S(0, -6)},
        {S(12, 0), S(6, 0), S(10, 2), S(2, 5), S(-4, 8), S(0, 6), S(-5, 10), S(0, -4)},
        {S(10, 0), S(5, 0), S(8, 2), S(2, 4), S(-3, 6), S(0, 5), S(-4, 8), S(0, -3)},
    },
    {
        {S(0, 0), S(6, -22), S(-4, -6), S(45, -10), S(38, -12), S(-14, 0), S(2, 15), S(5, -16)},
        {S(0, 0), S(7, -28), S(-6, -6), S(58, -11), S(48, -15), S(-19, 1), S(2, 19), S(6, -20)},
        {S(0, 0), S(6, -22), S(-5, -5), S(46, -9), S(38, -12), S(-15, 1), S(2, 15), S(5, -16)},
        {S(0, 0), S(5, -18), S(-4, -4), S(36, -7), S(30, -10), S(-12, 1), S(1, 12), S(4, -12)},
    },
};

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
