#pragma once
// Squares, colours, piece codes and 64-bit square sets, with the leaper attack tables.
// Square = 8 * rank + file: a1 = 0, h1 = 7, a8 = 56, h8 = 63; bit n of a bitboard is square n.
#include <bit>
#include <cstdint>

namespace backend {

using Bitboard = uint64_t;

// Colours index every per-colour array; the opponent of c is c ^ 1.
constexpr int Black = 0;
constexpr int White = 1;

// Piece types index the piece boards and every seven-entry value table.
constexpr int Pawn = 0;
constexpr int Knight = 1;
constexpr int Bishop = 2;
constexpr int Rook = 3;
constexpr int Queen = 4;
constexpr int King = 5;
constexpr int None = 6;  // empty square, no capture

constexpr Bitboard FileA = 0x0101010101010101ULL;
constexpr Bitboard FileH = FileA << 7;
constexpr Bitboard Rank1 = 0xFFULL;
constexpr Bitboard Rank8 = Rank1 << 56;

constexpr Bitboard FILES[8] = {FileA,      FileA << 1, FileA << 2, FileA << 3,
                               FileA << 4, FileA << 5, FileA << 6, FileA << 7};
constexpr Bitboard RANKS[8] = {Rank1,       Rank1 << 8,  Rank1 << 16, Rank1 << 24,
                               Rank1 << 32, Rank1 << 40, Rank1 << 48, Rank1 << 56};
// The file folded onto the a..d half: a/h = 0, b/g = 1, c/f = 2, d/e = 3.
constexpr int64_t FileMirror[8] = {0, 1, 2, 3, 3, 2, 1, 0};

extern Bitboard SquareMask[64];
extern Bitboard KingAttacks[64];
extern Bitboard KnightAttacks[64];
extern Bitboard PawnAttacks[2][64];  // [colour][square]: squares a pawn of that colour attacks

constexpr int File(int id) { return id & 7; }
constexpr int Rank(int id) { return id >> 3; }

// Direction shifts; squares that would leave the board are dropped, never wrapped.
constexpr Bitboard North(Bitboard b) { return b << 8; }
constexpr Bitboard South(Bitboard b) { return b >> 8; }
constexpr Bitboard East(Bitboard b) { return (b & ~FileH) << 1; }
constexpr Bitboard West(Bitboard b) { return (b & ~FileA) >> 1; }
constexpr Bitboard NorthEast(Bitboard b) { return (b & ~FileH) << 9; }
constexpr Bitboard NorthWest(Bitboard b) { return (b & ~FileA) << 7; }
constexpr Bitboard SouthEast(Bitboard b) { return (b & ~FileH) >> 7; }
constexpr Bitboard SouthWest(Bitboard b) { return (b & ~FileA) >> 9; }

// Set-wise attacks: the union of the attacks of every square in the set.
constexpr Bitboard KingsAttacks(Bitboard b) {
    return North(b) | South(b) | East(b) | West(b) | NorthEast(b) | NorthWest(b) | SouthEast(b) | SouthWest(b);
}
constexpr Bitboard KnightsAttacks(Bitboard b) {
    Bitboard l1 = West(b), l2 = (b & ~(FileA | FILES[1])) >> 2;
    Bitboard r1 = East(b), r2 = (b & ~(FileH | FILES[6])) << 2;
    Bitboard h1 = l1 | r1, h2 = l2 | r2;
    return (h1 << 16) | (h1 >> 16) | (h2 << 8) | (h2 >> 8);
}
constexpr Bitboard WhitePawnsAttacks(Bitboard b) { return NorthWest(b) | NorthEast(b); }
constexpr Bitboard BlackPawnsAttacks(Bitboard b) { return SouthWest(b) | SouthEast(b); }

constexpr int PopCount(Bitboard b) { return std::popcount(b); }
// Index of the lowest set bit; 64 for an empty board.
constexpr int BitScan(Bitboard b) { return std::countr_zero(b); }
// Index of the highest set bit; -1 for an empty board.
constexpr int MostSignificantBit(Bitboard b) { return 63 - std::countl_zero(b); }
constexpr bool MoreThanOne(Bitboard b) { return (b & (b - 1)) != 0; }

// Fills a 64-entry table with method(1 << i).
void initArray(Bitboard (&array)[64], Bitboard (*method)(Bitboard));

// Fills the leaper tables and square names, then the magic slider tables (start-up only).
void initBitboards();

}  // namespace backend
