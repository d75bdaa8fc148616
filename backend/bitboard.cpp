/*
 * Fills the tables for squares, leaper attacks and square names once at start-up. Each leaper
 * table comes from running a set-wise attack function on one-square boards.
 */
#include "backend/bitboard.h"

#include "backend/magic_bitboard.h"
#include "backend/move.h"

namespace backend {

Bitboard SquareMask[64];
Bitboard KingAttacks[64];
Bitboard KnightAttacks[64];
Bitboard PawnAttacks[2][64];

void initArray(Bitboard (&array)[64], Bitboard (*method)(Bitboard)) {
    // Bitboard{1} makes the shift 64 bits wide; an int could not reach square 63.
    for (int i = 0; i < 64; ++i) array[i] = method(Bitboard{1} << i);
}

void initBitboards() {
    for (int i = 0; i < 64; ++i) SquareMask[i] = Bitboard{1} << i;
    initArray(KingAttacks, KingsAttacks);
    initArray(KnightAttacks, KnightsAttacks);
    initArray(PawnAttacks[White], WhitePawnsAttacks);
    initArray(PawnAttacks[Black], BlackPawnsAttacks);
    for (int i = 0; i < 64; ++i) SquareString[i] = squareString(i);
    initMagics();
}

}  // namespace backend
