#pragma once
// Rook, bishop and queen attacks by magic multiplication. The magics are searched for at
// every start-up (initMagics), with fixed 12-bit (rook) and 9-bit (bishop) indices.
#include <vector>

#include "backend/bitboard.h"

namespace backend {

extern Bitboard rookBlockerMask[64];
extern Bitboard bishopBlockerMask[64];
extern Bitboard rookMagicIndex[64];
extern Bitboard bishopMagicIndex[64];
extern Bitboard rookMoveBoard[64][4096];
extern Bitboard bishopMoveBoard[64][512];

// Attack sets reach up to and including the first occupied square on each ray.
inline Bitboard RookAttacks(int square, Bitboard occupancy) {
    return rookMoveBoard[square][((occupancy & rookBlockerMask[square]) * rookMagicIndex[square]) >> 52];
}
inline Bitboard BishopAttacks(int square, Bitboard occupancy) {
    return bishopMoveBoard[square][((occupancy & bishopBlockerMask[square]) * bishopMagicIndex[square]) >> 55];
}
inline Bitboard QueenAttacks(int square, Bitboard occupancy) {
    return RookAttacks(square, occupancy) | BishopAttacks(square, occupancy);
}

// Builds the rook tables, then the bishop tables (start-up only, once per process: the rows
// are filled into the zeroed static tables).
void initMagics();

// Start-up building blocks, visible for the tests.
// Relevant occupancy of a slider on the square of the one-square board b (edges dropped).
Bitboard generateRookBlockerMask(Bitboard b);
Bitboard generateBishopBlockerMask(Bitboard b);
// Every subset of x: those without its lowest bit, then the same again with it; starts at 0.
std::vector<Bitboard> combinations(Bitboard x);
// The same list written into result, whose memory is reused.
void combinationsInto(Bitboard x, std::vector<Bitboard>& result);
// Attacks by walking the rays from idx over board (needs the blocker masks): the plain
// definition of the attack sets, which the start-up search computes ray by ray instead.
Bitboard generateRookMoveBoard(int idx, Bitboard board);
Bitboard generateBishopMoveBoard(int idx, Bitboard board);

}  // namespace backend
