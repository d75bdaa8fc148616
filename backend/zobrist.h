#pragma once
// Zobrist keys: fixed seed, so the keys are the same on every run.
#include <cstdint>

namespace backend {

extern uint64_t zobrist[6][2][64];    // [piece type][colour][square]
extern uint64_t zobristColor;         // in Key and PawnKey when White is to move
extern uint64_t zobristEpSquare[64];  // random on ranks 4 and 5 only, 0 elsewhere
extern uint64_t zobristFlags[16];     // one per complete castling-flags value

void initZobrist();

}  // namespace backend
