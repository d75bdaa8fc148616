#pragma once
// Pseudo-legal move generation into a caller-owned buffer of 256 entries, in a fixed order
// (the search's move ordering ties and the text matching of moves rely on it).
#include <array>
#include <span>

#include "backend/move.h"
#include "backend/position.h"

namespace backend {

using MoveBuffer = std::array<EvaledMove, 256>;

// Every pseudo-legal move; only the move part of each entry is written.
std::span<EvaledMove> GenerateAllMoves(const Position& pos, MoveBuffer& buffer);
// Captures, en-passant captures and queen promotions only.
std::span<EvaledMove> GenerateAllCaptures(const Position& pos, MoveBuffer& buffer);
// Writes the queen, rook, bishop and knight promotion of a last-rank pawn move; returns 4.
int addPromotions(Move move, EvaledMove* buffer);
// Whether castle (one of the four castling constants, of the side to move) may be generated:
// the squares between empty, the right kept, the king's square and the crossed square safe.
bool castlingAllowed(const Position& pos, Move castle);

}  // namespace backend
