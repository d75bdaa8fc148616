#pragma once
// Static exchange evaluation as a threshold test.
#include <utility>

#include "backend/position.h"

namespace evaluation {

// Exchange values by piece type (fixed, not tuned): pawn .. king, none.
constexpr int SEEValues[7] = {100, 450, 450, 675, 1300, 16000, 0};

// Whether the exchange the move starts on its target square gains at least cutoff for the
// side to move.
bool SeeAbove(const backend::Position& pos, backend::Move move, int cutoff);
inline bool SeeSign(const backend::Position& pos, backend::Move move) { return SeeAbove(pos, move, 0); }

// Cheapest piece of side attacking `to` within occupancy: (type, square), or (None, 64).
std::pair<int, int> getLeastValuableAttacker(const backend::Position& pos, int to, int side,
                                             backend::Bitboard occupancy);

}  // namespace evaluation
