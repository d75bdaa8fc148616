#pragma once
// The board record (a plain value, copied freely), the piece operations move making is built
// from, copy-make with lazy legality, and the legality helpers the search and front end use.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/bitboard.h"
#include "backend/move.h"
#include "backend/zobrist.h"

namespace backend {

// Castling bits of Flags: a set bit means the right is gone (0 = all four rights, 15 = none).
constexpr uint8_t WhiteKingSideLost = 1;   // K
constexpr uint8_t WhiteQueenSideLost = 2;  // Q
constexpr uint8_t BlackKingSideLost = 4;   // k
constexpr uint8_t BlackQueenSideLost = 8;  // q

struct Position {
    Bitboard Colours[2] = {};  // [Black], [White]
    Bitboard Pieces[6] = {};   // [Pawn] .. [King], both colours
    uint64_t Key = 0;          // Zobrist key of the whole position
    uint64_t PawnKey = 0;      // Zobrist key of pawns, kings and side to move
    int64_t SideToMove = 0;    // White = 1, Black = 0
    int64_t EpSquare = 0;      // square of the pawn that just advanced two squares, 0 if none
    int64_t FiftyMove = 0;     // half-moves since the last capture or pawn move
    Move LastMove = 0;         // move that produced this position; 0 after a null move or FEN
    uint8_t Flags = 0;         // castling rights already lost
};

// Set by the entry point's start-up sequence; the position of a new game.
extern Position InitialPosition;

// OR-ed into Flags whenever a rook leaves, is removed from, or is placed on the square.
extern uint8_t rookCastleFlags[64];
// OR-ed into Flags whenever the king of that colour moves: Black 12, White 3.
constexpr uint8_t kingCastleFlags[2] = {12, 3};

void initCastleFlags();

// Builds every board table in start-up order: the initial position is parsed, then the
// leaper and magic tables, the castling-flag table and the Zobrist keys, and the initial
// position is hashed.
void Init();

// Adds the piece if absent, removes it if present (keys and castling flags follow).
void TogglePiece(Position& p, int piece, int side, int square);
void MovePiece(Position& p, int piece, int side, int from, int to);
// First piece type whose board meets squareBB, ignoring colour; None when empty.
int TypeOnSquare(const Position& pos, Bitboard squareBB);
// Recomputes Key and PawnKey from scratch.
void HashPosition(Position& pos);

// The Key of the position after move, as MakeMove would write it, without making the move: the
// search fetches the child's table entry with it early.
inline uint64_t KeyAfter(const Position& pos, Move move) {
    const int stm = static_cast<int>(pos.SideToMove), opp = stm ^ 1;
    const int from = From(move), to = To(move), moved = MovedPiece(move), captured = CapturedPiece(move);
    uint64_t key = pos.Key ^ zobristColor ^ zobristEpSquare[pos.EpSquare] ^ zobristFlags[pos.Flags];
    uint8_t flags = pos.Flags;
    if (IsPromotion(move)) {
        const int promoted = PromotedPiece(move);
        key ^= zobrist[Pawn][stm][from] ^ zobrist[promoted][stm][to];
        if (promoted == Rook) flags |= rookCastleFlags[to];
    } else {
        key ^= zobrist[moved][stm][from] ^ zobrist[moved][stm][to];
        if (moved == Rook) flags |= rookCastleFlags[from];
        if (moved == King) flags |= kingCastleFlags[stm];
        switch (Type(move)) {
            case DoublePawnPush:
                key ^= zobristEpSquare[to];
                break;
            case EnPassantCapture:
                key ^= zobrist[Pawn][opp][pos.EpSquare];
                break;
            case KingSideCastle:
                key ^= stm == White ? zobrist[Rook][stm][7] ^ zobrist[Rook][stm][5]
                                    : zobrist[Rook][stm][63] ^ zobrist[Rook][stm][61];
                break;
            case QueenSideCastle:
                key ^= stm == White ? zobrist[Rook][stm][0] ^ zobrist[Rook][stm][3]
                                    : zobrist[Rook][stm][56] ^ zobrist[Rook][stm][59];
                break;
            default:
                break;
        }
    }
    if (IsCapture(move) && Type(move) != EnPassantCapture) {
        key ^= zobrist[captured][opp][to];
        if (captured == Rook) flags |= rookCastleFlags[to];
    }
    return key ^ zobristFlags[flags];
}

// The Key of the position after a null move, as MakeNullMove writes it.
inline uint64_t KeyAfterNull(const Position& pos) { return pos.Key ^ zobristColor ^ zobristEpSquare[pos.EpSquare]; }

// Writes the child into res (a record other than pos); false when the mover's king is
// attacked (res is then garbage).
bool MakeMove(const Position& pos, Move move, Position& res);
// The same without the final king test, for moves known to be legal.
void MakeLegalMove(const Position& pos, Move move, Position& res);
void MakeNullMove(const Position& pos, Position& res);
bool IsSquareAttacked(const Position& pos, int square, int side);
bool IsInCheck(const Position& pos);
// For a side to move in check: the squares that a move other than a king move or an en-passant
// capture must reach to answer the check, the checking piece and the squares between it and the
// king (none under a double check). Such a move to any other square leaves the king attacked.
Bitboard CheckAnswerSquares(const Position& pos);
// Whether MakeMove would certainly refuse move, given answers = CheckAnswerSquares(pos) of a side
// in check; false says nothing.
inline bool IgnoresCheck(Move move, Bitboard answers) {
    return MovedPiece(move) != King && Type(move) != EnPassantCapture && !(answers & (Bitboard{1} << To(move)));
}
// Whether a move from elsewhere (the hash table) may be passed to MakeMove in this position.
bool IsMovePseudoLegal(const Position& pos, Move move);

// Legal moves in generation order, Value 0 (root and front end only: allocates).
std::vector<EvaledMove> GenerateAllLegalMoves(const Position& pos);
// Plays the move named by long-algebraic text (case-insensitive). On failure returns an
// all-zero position and false.
std::pair<Position, bool> MakeMoveLAN(const Position& p, std::string_view lan);

}  // namespace backend
