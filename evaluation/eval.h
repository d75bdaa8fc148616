#pragma once
// The tapered static evaluation, its weights (with their start values) and the derived
// per-square tables. Weights are read by every search thread; only the tuners write them.
#include <cstdint>

#include "backend/position.h"
#include "transposition/prefetch_amd64.h"
#include "utils/score.h"

namespace evaluation {

using utils::Score;

// ---- Weights, in the order the tuners list them ----
extern Score PawnValue, KnightValue, BishopValue, RookValue, QueenValue;
extern Score pieceScores[6][8][4];  // [type][relative rank][folded file]; the pawn plane is unused
extern Score pawnScores[7][8];      // [relative rank][file]; rows 1..6 used
extern Score pawnsConnected[7][4];  // [relative rank][folded file]
extern Score mobilityBonus[4][32];  // [knight, bishop, rook, queen][attacked squares]
extern Score passedFriendlyDistance[8];
extern Score passedEnemyDistance[8];
extern Score passedRank[7];
extern Score passedFile[8];
extern Score isolated, doubled, backward, backwardOpen;
extern Score bishopPair, bishopRammedPawns, bishopOutpostUndefendedBonus, bishopOutpostDefendedBonus,
    knightOutpostUndefendedBonus, knightOutpostDefendedBonus, minorBehindPawn, tempo;
extern Score rookOnFile[2];        // [semi-open, open]
extern Score kingDefenders[12];    // [own pawns, knights and bishops in the king area]
extern Score kingShelter[2][8][8]; // [king's own file][file][distance to own pawn]
extern Score kingStorm[2][4][8];   // [blocked][folded file][distance to enemy pawn]
extern int16_t kingSafetyAttacksWeights[6];
extern int16_t kingSafetyAttackValue, kingSafetyWeakSquares, kingSafetyFriendlyPawns, kingSafetyNoEnemyQueens,
    kingSafetySafeQueenCheck, kingSafetySafeRookCheck, kingSafetySafeBishopCheck, kingSafetySafeKnightCheck,
    kingSafetyAdjustment;

// ---- Derived per-square tables (material included), rebuilt by loadScoresToPieceSquares ----
extern Score whitePawnsPos[64], blackPawnsPos[64], whiteKnightsPos[64], blackKnightsPos[64], whiteBishopsPos[64],
    blackBishopsPos[64], whiteRooksPos[64], blackRooksPos[64], whiteQueensPos[64], blackQueensPos[64],
    whiteKingPos[64], blackKingPos[64], whitePawnsConnected[64], blackPawnsConnected[64];

void loadScoresToPieceSquares();

// ---- Masks the pawn, outpost and king terms test against (built by Init) ----
extern backend::Bitboard whitePassedMask[64], blackPassedMask[64];    // squares a pawn must get past
extern backend::Bitboard whiteOutpostMask[64], blackOutpostMask[64];  // where enemy pawns could attack it
extern backend::Bitboard whitePawnsConnectedMask[64], blackPawnsConnectedMask[64];  // defenders and neighbours
extern backend::Bitboard adjacentFilesMask[8];
extern int16_t distanceBetween[64][64];  // king distance
extern backend::Bitboard whiteKingAreaMask[64], blackKingAreaMask[64];
extern backend::Bitboard whiteForwardRanksMask[8];   // ranks r..7
extern backend::Bitboard blackForwardRanksMasks[8];  // ranks 0..r

// Pawn structure, passed pawns and king shelter/storm from White's view, through the global
// pawn-king table.
Score evaluateKingPawns(const backend::Position& pos);

// Start-up step of the evaluation: derived tables, then the masks.
void Init();

// Static evaluation from the side to move's view. With Traced, every Score weight use is also
// added into T (White's uses minus Black's; the caller zeroes T first) and the pawn-king cache
// is bypassed; the value returned is the same.
template <bool Traced>
int evaluate(const backend::Position& pos);

inline int Evaluate(const backend::Position& pos) { return evaluate<false>(pos); }

// One search thread's cache of Evaluate, direct-mapped on the position's key: the same
// positions come back in re-searches, in the next iteration and by transposition. Each entry
// holds the whole key and the value, so a hit returns exactly what Evaluate would. Only the
// search reads it: the tuners change the weights and evaluate directly. A new game makes its
// thread records, and with them empty caches.
class EvalCache {
public:
    static constexpr uint64_t Entries = uint64_t(1) << 16;  // 1 MB

    EvalCache() { Clear(); }

    int Evaluate(const backend::Position& pos) {
        Entry& e = entries_[pos.Key & (Entries - 1)];
        if (e.key == pos.Key) return e.value;
        const int value = evaluate<false>(pos);
        e = {pos.Key, value};
        return value;
    }

    // Asks for the key's slot ahead of an Evaluate (the search does when it makes a move, so
    // that the slot is there when the child evaluates); changes nothing.
    void Prefetch(uint64_t key) const { transposition::prefetchKept(&entries_[key & (Entries - 1)]); }

    // Empties every slot: each gets a key that cannot map to it.
    void Clear() {
        for (uint64_t i = 0; i < Entries; ++i) entries_[i] = {i + 1, 0};
    }

private:
    struct Entry {
        uint64_t key;
        int32_t value;
    };
    Entry entries_[Entries];
};

// 0 when the side that endResult favours (read from White's view) has only its king and one
// knight or bishop; otherwise 1.
int scaleFactor(const backend::Position& pos, int16_t endResult);

// The side to move has only king and pawns.
bool IsLateEndGame(const backend::Position& pos);

}  // namespace evaluation
