// Static exchange evaluation as a threshold test: the exchange on the target square is played
// out cheapest attacker first, and stops as soon as its outcome against the threshold is settled.
#include "evaluation/see.h"

#include "backend/magic_bitboard.h"

namespace evaluation {

using backend::Bitboard;

std::pair<int, int> getLeastValuableAttacker(const backend::Position& pos, int to, int side, Bitboard occupancy) {
    const Bitboard own = pos.Colours[side] & occupancy;
    Bitboard attackers = backend::PawnAttacks[side ^ 1][to] & pos.Pieces[backend::Pawn] & own;
    if (attackers != 0) return {backend::Pawn, backend::BitScan(attackers)};
    attackers = backend::KnightAttacks[to] & pos.Pieces[backend::Knight] & own;
    if (attackers != 0) return {backend::Knight, backend::BitScan(attackers)};
    const Bitboard diagonal = backend::BishopAttacks(to, occupancy);
    attackers = diagonal & pos.Pieces[backend::Bishop] & own;
    if (attackers != 0) return {backend::Bishop, backend::BitScan(attackers)};
    const Bitboard straight = backend::RookAttacks(to, occupancy);
    attackers = straight & pos.Pieces[backend::Rook] & own;
    if (attackers != 0) return {backend::Rook, backend::BitScan(attackers)};
    attackers = (diagonal | straight) & pos.Pieces[backend::Queen] & own;
    if (attackers != 0) return {backend::Queen, backend::BitScan(attackers)};
    attackers = backend::KingAttacks[to] & pos.Pieces[backend::King] & own;
    if (attackers != 0) return {backend::King, backend::BitScan(attackers)};
    return {backend::None, 64};
}

bool seeExchange(const backend::Position& pos, backend::Move move, int value, int lastPiece) {
    const int to = backend::To(move);
    const int us = static_cast<int>(pos.SideToMove);
    Bitboard occupancy =
        ((pos.Colours[backend::White] | pos.Colours[backend::Black]) & ~backend::SquareMask[backend::From(move)]) |
        backend::SquareMask[to];
    // The attackers of the target, found as getLeastValuableAttacker would at every step. The
    // pawns, knights and kings never change; the slider sets are looked up when first needed and
    // again only after a capture from their lines: a knight or a rook leaving its square opens no
    // diagonal of the target, a knight or a bishop no line of it, so the set looked up before is
    // the one a look-up now would give.
    const Bitboard pawns = ((backend::PawnAttacks[backend::Black][to] & pos.Colours[backend::White]) |
                            (backend::PawnAttacks[backend::White][to] & pos.Colours[backend::Black])) &
                           pos.Pieces[backend::Pawn];
    const Bitboard knights = backend::KnightAttacks[to] & pos.Pieces[backend::Knight];
    const Bitboard kings = backend::KingAttacks[to] & pos.Pieces[backend::King];
    Bitboard diagonal = 0, straight = 0;
    bool diagonalKnown = false, straightKnown = false;
    int side = us ^ 1;
    for (;;) {
        const Bitboard own = pos.Colours[side] & occupancy;
        int nextVictim;
        Bitboard attackers;
        if ((attackers = pawns & own) != 0) {
            nextVictim = backend::Pawn;
        } else if ((attackers = knights & own) != 0) {
            nextVictim = backend::Knight;
        } else {
            if (!diagonalKnown) {
                diagonal = backend::BishopAttacks(to, occupancy);
                diagonalKnown = true;
            }
            if ((attackers = diagonal & pos.Pieces[backend::Bishop] & own) != 0) {
                nextVictim = backend::Bishop;
            } else {
                if (!straightKnown) {
                    straight = backend::RookAttacks(to, occupancy);
                    straightKnown = true;
                }
                if ((attackers = straight & pos.Pieces[backend::Rook] & own) != 0) nextVictim = backend::Rook;
                else if ((attackers = (diagonal | straight) & pos.Pieces[backend::Queen] & own) != 0)
                    nextVictim = backend::Queen;
                else if ((attackers = kings & own) != 0) nextVictim = backend::King;
                else break;
            }
        }
        side ^= 1;
        // The king that took last would be taken: its capture was not legal.
        if (lastPiece == backend::King) break;
        occupancy &= ~backend::SquareMask[backend::BitScan(attackers)];
        // A pawn stands on a diagonal of the target, a king or a queen on either kind of line.
        if (nextVictim != backend::Knight && nextVictim != backend::Rook) diagonalKnown = false;
        if (nextVictim >= backend::Rook) straightKnown = false;
        // value is the balance of the side that has just captured, its capturing piece counted lost.
        value = -value - 1 - SEEValues[nextVictim];
        lastPiece = nextVictim;
        if (value >= 0) break;
    }
    return side != us;
}

}  // namespace evaluation
