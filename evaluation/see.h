#pragma once
// Static exchange evaluation as a threshold test.
#include <utility>

#include "backend/position.h"

namespace evaluation {

// Exchange values by piece type (fixed, not tuned): pawn .. king, none.
constexpr int SEEValues[7] = {100, 450, 450, 675, 1300, 16000, 0};

// The exchange the move starts, played out on its target square once the piece that moved
// (lastPiece) has been taken: value is the balance of the side to move then, the threshold
// already counted (below 0). Whether the side to move ends at or above the threshold.
bool seeExchange(const backend::Position& pos, backend::Move move, int value, int lastPiece);

// Whether the exchange the move starts on its target square gains at least cutoff for the
// side to move. The moves that settle it at once are decided here, inline in the callers.
inline bool SeeAbove(const backend::Position& pos, backend::Move move, int cutoff) {
    if (backend::Type(move) == backend::EnPassantCapture || backend::IsCastling(move)) return cutoff <= 0;

    int capturedValue = SEEValues[backend::CapturedPiece(move)];
    int lastPiece;
    if (backend::IsPromotion(move)) {
        lastPiece = backend::PromotedPiece(move);
        capturedValue += SEEValues[lastPiece] - SEEValues[backend::Pawn];
    } else {
        lastPiece = backend::MovedPiece(move);
    }

    // Even an unanswered capture falls short of the threshold.
    int value = capturedValue - cutoff;
    if (value < 0) return false;
    // Even losing the piece that moved keeps the threshold.
    value -= SEEValues[lastPiece];
    if (value >= 0) return true;
    return seeExchange(pos, move, value, lastPiece);
}
inline bool SeeSign(const backend::Position& pos, backend::Move move) { return SeeAbove(pos, move, 0); }

// Cheapest piece of side attacking `to` within occupancy: (type, square), or (None, 64).
std::pair<int, int> getLeastValuableAttacker(const backend::Position& pos, int to, int side,
                                             backend::Bitboard occupancy);

}  // namespace evaluation
