#pragma once
// Per-weight use counts of one traced evaluation, for the trace tuner: each counter holds how
// often the evaluation added that weight component for White minus how often for Black.
#include <cstdint>

namespace evaluation {

struct Trace {
    int64_t PawnValue, KnightValue, BishopValue, RookValue, QueenValue;
    int64_t PieceScores[6][8][4];
    int64_t PawnScores[7][8];
    int64_t PawnsConnected[8][4];
    int64_t MobilityBonus[4][32];
    int64_t PassedFriendlyDistance[8];
    int64_t PassedEnemyDistance[8];
    int64_t PassedRank[7];
    int64_t PassedFile[8];
    int64_t Isolated, Doubled, Backward, BackwardOpen;
    int64_t BishopPair, BishopRammedPawns;
    int64_t BishopOutpostUndefendedBonus, BishopOutpostDefendedBonus;
    int64_t KnightOutpostUndefendedBonus, KnightOutpostDefendedBonus;
    int64_t MinorBehindPawn, Tempo;
    int64_t RookOnFile[2];
    int64_t KingDefenders[12];
    int64_t KingShelter[2][8][8];
    int64_t KingStorm[2][4][8];
};

// The one trace record; written only by a traced evaluation on the trace tuner's thread.
extern Trace T;

}  // namespace evaluation
