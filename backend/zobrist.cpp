#include "backend/zobrist.h"

#include <random>

namespace backend {

uint64_t zobrist[6][2][64];
uint64_t zobristColor;
uint64_t zobristEpSquare[64];
uint64_t zobristFlags[16];

void initZobrist() {
    // A private generator with a fixed seed: keys are identical on every run and do not
    // depend on what else drew from the process-wide source.
    std::mt19937_64 rng(0);
    for (auto& byColour : zobrist)
        for (auto& bySquare : byColour)
            for (uint64_t& key : bySquare) key = rng();
    for (int sq = 24; sq < 40; ++sq) zobristEpSquare[sq] = rng();  // only ranks 4 and 5 hold a just-pushed pawn
    for (uint64_t& key : zobristFlags) key = rng();
    zobristColor = rng();
}

}  // namespace backend
