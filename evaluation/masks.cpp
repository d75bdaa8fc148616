// Fixed square sets the pawn, outpost and king terms test against, built once at start-up so
// each test during search is one load and one AND.
#include "evaluation/eval.h"
#include "utils/math.h"

namespace evaluation {

using backend::Bitboard;

// Fills the lookup tables that evaluation indexes by square, file or rank. Init loads the
// piece-square tables, then derives each mask from the backend's square, file and attack tables,
// which must be ready by then. Outpost masks are cut from the passed masks and so follow them.
// Nothing here locks, so Init has to finish before any thread evaluates.
Bitboard whitePassedMask[64], blackPassedMask[64];
Bitboard whiteOutpostMask[64], blackOutpostMask[64];
Bitboard whitePawnsConnectedMask[64], blackPawnsConnectedMask[64];
Bitboard adjacentFilesMask[8];
int16_t distanceBetween[64][64];
Bitboard whiteKingAreaMask[64], blackKingAreaMask[64];
Bitboard whiteForwardRanksMask[8];
Bitboard blackForwardRanksMasks[8];

namespace {

// Squares on files f-1..f+1 and ranks lo..hi (inclusive).
Bitboard filesAround(int f, int lo, int hi) {
    // An inverted range gives an empty set: a white pawn on rank index 6 asks for ranks 7..6 and
    // is thus always passed.
    Bitboard b = 0;
    for (int x = utils::Max(f - 1, 0); x <= utils::Min(f + 1, 7); x++)
        for (int y = lo; y <= hi; y++) b |= backend::SquareMask[y * 8 + x];
    return b;
}

// Takes the king's square and neighbours, adds one more rank towards the enemy, then widens by a
// file on each side. A white king on e4 gets c3 to g6, 20 squares; on a1 it gets a1 to c3, nine.
Bitboard kingArea(int sq, bool white) {
    Bitboard around = backend::KingAttacks[sq];
    Bitboard zone = backend::SquareMask[sq] | around | (white ? backend::North(around) : backend::South(around));
    if (backend::File(sq) != 0) zone |= backend::West(zone);
    if (backend::File(sq) != 7) zone |= backend::East(zone);
    return zone;
}

}  // namespace

void Init() {
    loadScoresToPieceSquares();

    // Entries for the first and last rank stay zero, as pawns never stand there.
    for (int i = 8; i <= 55; i++)
        whitePassedMask[i] = filesAround(backend::File(i), backend::Rank(i) + 1, 6);
    for (int i = 8; i <= 55; i++) whiteOutpostMask[i] = whitePassedMask[i] & ~backend::FILES[backend::File(i)];
    for (int i = 55; i >= 8; i--)
        blackPassedMask[i] = filesAround(backend::File(i), 1, backend::Rank(i) - 1);
    for (int i = 55; i >= 8; i--) blackOutpostMask[i] = blackPassedMask[i] & ~backend::FILES[backend::File(i)];

    for (int i = 8; i <= 55; i++) {
        // Black pawn attacks from i are the squares of white defenders; from i + 8 they are the
        // neighbours on i's own rank.
        whitePawnsConnectedMask[i] = backend::PawnAttacks[backend::Black][i] | backend::PawnAttacks[backend::Black][i + 8];
        blackPawnsConnectedMask[i] = backend::PawnAttacks[backend::White][i] | backend::PawnAttacks[backend::White][i - 8];
    }

    for (int f = 0; f < 8; f++) {
        adjacentFilesMask[f] = 0;
        if (f > 0) adjacentFilesMask[f] |= backend::FILES[f - 1];
        if (f < 7) adjacentFilesMask[f] |= backend::FILES[f + 1];
    }

    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            distanceBetween[y][x] = static_cast<int16_t>(utils::Max(utils::Abs(backend::File(y) - backend::File(x)),
                                                                    utils::Abs(backend::Rank(y) - backend::Rank(x))));

    for (int y = 0; y < 64; y++) {
        whiteKingAreaMask[y] = kingArea(y, true);
        blackKingAreaMask[y] = kingArea(y, false);
    }

    for (int r = 0; r < 8; r++) {
        whiteForwardRanksMask[r] = 0;
        for (int y = r; y < 8; y++) whiteForwardRanksMask[r] |= backend::RANKS[y];
        // Both masks include rank r itself.
        blackForwardRanksMasks[r] = ~whiteForwardRanksMask[r] | backend::RANKS[r];
    }
}

}  // namespace evaluation
