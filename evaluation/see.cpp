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

bool SeeAbove(const backend::Position& pos, backend::Move move, int cutoff) {
    if (backend::Type(move) == backend::EnPassantCapture || backend::IsCastling(move)) return cutoff <= 0;

    int capturedValue = SEEValues[backend::CapturedPiece(move)];
    int lastPiece;
    if (backend::IsPromotion(move)) {
        lastPiece = backend::PromotedPiece(move);
        capturedValue += SEEValues[lastPiece] - SEEValues[backend::Pawn];
    } else {
        lastPiece = backend::MovedPiece(move);
    }

    // Even an unanswered capture falls short of the threshold.
    int value = capturedValue - cutoff;
    if (value < 0) return false;
    // Even losing the piece that moved keeps the threshold.
    value -= SEEValues[lastPiece];
    if (value >= 0) return true;

    const int to = backend::To(move);
    const int us = static_cast<int>(pos.SideToMove);
    Bitboard occupancy =
        ((pos.Colours[backend::White] | pos.Colours[backend::Black]) & ~backend::SquareMask[backend::From(move)]) |
        backend::SquareMask[to];
    int side = us ^ 1;
    for (;;) {
        const auto [nextVictim, from] = getLeastValuableAttacker(pos, to, side, occupancy);
        if (nextVictim == backend::None) break;
        side ^= 1;
        // The king that took last would be taken: its capture was not legal.
        if (lastPiece == backend::King) break;
        occupancy &= ~backend::SquareMask[from];
        // value is the balance of the side that has just captured, its capturing piece counted lost.
        value = -value - 1 - SEEValues[nextVictim];
        lastPiece = nextVictim;
        if (value >= 0) break;
    }
    return side != us;
}

}  // namespace evaluation
