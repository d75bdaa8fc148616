#pragma once
// The 32-bit move word and its long-algebraic text.
//
//  31        22 21   18 17  15 14  12 11    6 5     0
// +------------+-------+------+------+-------+-------+
// |  always 0  | type  | capt | piece|  to   | from  |
// +------------+-------+------+------+-------+-------+
//
// type bit 0 = capture, bit 1 = promotion, bits 2-3 = Special (promoted piece - 1 for
// promotions). 0 is the null move, printed "0000".
#include <cstdint>
#include <string>

#include "backend/bitboard.h"

namespace backend {

using Move = int32_t;

constexpr int Quiet = 0;
constexpr int Capture = 1;
constexpr int KnightPromotion = 2;
constexpr int KnightCapturePromotion = 3;
constexpr int KingSideCastle = 4;
constexpr int BishopPromotion = 6;
constexpr int BishopCapturePromotion = 7;
constexpr int DoublePawnPush = 8;
constexpr int EnPassantCapture = 9;
constexpr int RookPromotion = 10;
constexpr int RookCapturePromotion = 11;
constexpr int QueenSideCastle = 12;
constexpr int QueenPromotion = 14;
constexpr int QueenCapturePromotion = 15;

constexpr Move NewMove(int from, int to, int pieceType, int capturedType, int moveType) {
    return from | to << 6 | pieceType << 12 | capturedType << 15 | moveType << 18;
}

constexpr int From(Move m) { return m & 63; }
constexpr int To(Move m) { return (m >> 6) & 63; }
constexpr int MovedPiece(Move m) { return (m >> 12) & 7; }
constexpr int CapturedPiece(Move m) { return (m >> 15) & 7; }
constexpr int Type(Move m) { return m >> 18; }
constexpr int Special(Move m) { return m >> 20; }
constexpr int PromotedPiece(Move m) { return Special(m) + 1; }
constexpr bool IsCapture(Move m) { return (m & (1 << 18)) != 0; }
constexpr bool IsPromotion(Move m) { return (m & (1 << 19)) != 0; }
constexpr bool IsCaptureOrPromotion(Move m) { return (m & (3 << 18)) != 0; }
constexpr bool IsCastling(Move m) { return (Type(m) & 3) == 0 && (Type(m) & 4) != 0; }
constexpr bool IsNormal(Move m) { return Type(m) < 2; }

constexpr Move WhiteKingSideCastle = NewMove(4, 6, King, None, KingSideCastle);
constexpr Move WhiteQueenSideCastle = NewMove(4, 2, King, None, QueenSideCastle);
constexpr Move BlackKingSideCastle = NewMove(60, 62, King, None, KingSideCastle);
constexpr Move BlackQueenSideCastle = NewMove(60, 58, King, None, QueenSideCastle);

// A move with its ordering value; the generators fill only the move.
struct EvaledMove {
    Move move = 0;
    int64_t Value = 0;
};

// Square names a1..h8, filled at start-up.
extern std::string SquareString[64];
std::string squareString(int square);

// Long algebraic text: from, to and, for a promotion, the piece letter; "0000" for 0.
std::string String(Move m);
inline std::string String(const EvaledMove& m) { return String(m.move); }

}  // namespace backend
