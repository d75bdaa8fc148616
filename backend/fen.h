#pragma once
// FEN reading. ParseFen never fails and validates nothing; callers that take user text check
// it first (see ParseCheckedFen).
#include <string>
#include <string_view>
#include <utility>

#include "backend/position.h"

namespace backend {

constexpr std::string_view StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

Position ParseFen(std::string_view input);
// Places one FEN piece character on the square given as a one-square bitboard.
void insertPiece(Position& pos, char piece, Bitboard bit);

// Reads FEN text from outside (a GUI or a user) safely. Refuses, with a short reason in the
// second element, anything the board cannot handle: fewer than three fields, a placement that
// is not exactly 8 ranks of 8 squares of piece letters, digits and "/", other than one king
// per side, a pawn on the first or last rank, or the side not to move in check. Castling
// rights whose king and rook are not on their home squares, and an en-passant field that
// does not match a pawn that has just advanced two squares, are dropped, not refused.
// On success the reason is empty.
std::pair<Position, std::string> ParseCheckedFen(std::string_view input);

// Parses InitialPosition (step 1 of start-up) and hashes it once the Zobrist tables exist.
void initInitialPosition();
void hashInitialPosition();

}  // namespace backend
