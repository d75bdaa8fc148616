/*
 * Lists moves of the side to move into a caller's buffer, either the full set or only captures and
 * queen promotions. Both generators peel squares off each piece set, look up targets in the attack
 * tables and pass a write pointer through shared helpers, so the tables must be filled first.
 * Moves that leave the mover's own king attacked are not filtered out here. One castling table
 * serves both the full generator and the check of a single castling move.
 */
#include "backend/move_gen.h"

#include "backend/magic_bitboard.h"

namespace backend {

namespace {

struct Castling {
    Move move;
    Bitboard between;  // squares that must be empty
    uint8_t lost;      // the Flags bit of this right
    // The king's start and the square it passes over must not be attacked. On the queen side, b1
    // or b8 has to be empty but may be attacked, so it appears only in between.
    int kingSquare, crossedSquare;
};
// The first index is the colour, so Black's pair comes first.
constexpr Castling castlings[2][2] = {
    {{BlackKingSideCastle, (Bitboard{1} << 61) | (Bitboard{1} << 62), BlackKingSideLost, 60, 61},
     {BlackQueenSideCastle, (Bitboard{1} << 57) | (Bitboard{1} << 58) | (Bitboard{1} << 59), BlackQueenSideLost, 60,
      59}},
    {{WhiteKingSideCastle, (Bitboard{1} << 5) | (Bitboard{1} << 6), WhiteKingSideLost, 4, 5},
     {WhiteQueenSideCastle, (Bitboard{1} << 1) | (Bitboard{1} << 2) | (Bitboard{1} << 3), WhiteQueenSideLost, 4, 3}},
};

// The destination is left to move making, which tests the king where it lands.
bool allowed(const Position& pos, const Castling& c) {
    const int opp = static_cast<int>(pos.SideToMove) ^ 1;
    const Bitboard occupied = pos.Colours[Black] | pos.Colours[White];
    // The bit tests come first, so the attack lookups run only when the path is empty and the
    // right is still held.
    return !(occupied & c.between) && !(pos.Flags & c.lost) && !IsSquareAttacked(pos, c.kingSquare, opp) &&
           !IsSquareAttacked(pos, c.crossedSquare, opp);
}

// Targets ascending: a capture carries the type found on the square, an empty target is quiet.
inline EvaledMove* addTargets(EvaledMove* out, const Position& pos, int from, int piece, Bitboard targets,
                              Bitboard theirs) {
    // Clearing the lowest set bit each round ends the loop when no target is left; an empty set
    // writes nothing.
    for (; targets; targets &= targets - 1) {
        const int to = BitScan(targets);
        const Bitboard b = SquareMask[to];
        (out++)->move = (b & theirs) ? NewMove(from, to, piece, TypeOnSquare(pos, b), Capture)
                                     : NewMove(from, to, piece, None, Quiet);
    }
    return out;
}

inline EvaledMove* addEnPassant(EvaledMove* out, const Position& pos, int stm, Bitboard ourPawns) {
    // Zero can mean "none" because a1 never holds a pawn that has just advanced two squares.
    if (pos.EpSquare == 0) return out;
    const int ep = static_cast<int>(pos.EpSquare);
    // Same rank only: the shifts drop what would wrap round the board edge.
    Bitboard from = (West(SquareMask[ep]) | East(SquareMask[ep])) & ourPawns & RANKS[stm == White ? 4 : 3];
    // EpSquare holds the pawn to be taken, not the landing square. With White to move and a black
    // pawn on e5 (36), a pawn on d5 or f5 lands on e6 (44).
    const int to = stm == White ? ep + 8 : ep - 8;
    for (; from; from &= from - 1) (out++)->move = NewMove(BitScan(from), to, Pawn, Pawn, EnPassantCapture);
    return out;
}

// Appends either the queen promotion alone or all four; the choice is made at compile time.
template <bool QueensOnly>
inline EvaledMove* addPromotionsOf(EvaledMove* out, Move move) {
    if constexpr (QueensOnly) {
        (out++)->move = move | ((2 | 3 << 2) << 18);
        return out;
    } else {
        return out + addPromotions(move, out);
    }
}

}  // namespace

// Writes queen, rook, bishop, knight, in that order, and returns the count so that callers can
// advance their pointer. The type bits are ORed in, so the move passed must be Quiet or Capture:
// for a queen, 2 | 12 gives 14 on a quiet move and 15 on a capture.
int addPromotions(Move move, EvaledMove* buffer) {
    for (int special = 3; special >= 0; --special) (buffer++)->move = move | ((2 | special << 2) << 18);
    return 4;
}

// Compares the whole move word with the side to move's two castles, so the other colour's castle
// or any ordinary move gives false.
bool castlingAllowed(const Position& pos, Move castle) {
    for (const Castling& c : castlings[pos.SideToMove & 1])
        if (c.move == castle) return allowed(pos, c);
    return false;
}

// Only the move of each entry is written; Value keeps what the buffer held. The position needs a
// king for the side to move and no pawns on the first or last rank.
std::span<EvaledMove> GenerateAllMoves(const Position& pos, MoveBuffer& buffer) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard ours = pos.Colours[stm], theirs = pos.Colours[stm ^ 1], all = ours | theirs;
    const int up = stm == White ? 8 : -8;
    const int promotionRank = stm == White ? 6 : 1, startRank = stm == White ? 1 : 6;
    EvaledMove* out = buffer.data();

    const Bitboard ourPawns = pos.Pieces[Pawn] & ours;
    for (Bitboard pawns = ourPawns; pawns; pawns &= pawns - 1) {
        const int from = BitScan(pawns);
        const int ahead = from + up;
        // A pawn on its last rank would put ahead outside 0..63 and index past the table.
        const bool aheadEmpty = !(all & SquareMask[ahead]);
        Bitboard captures = PawnAttacks[stm][from] & theirs;
        if (Rank(from) == promotionRank) {
            if (aheadEmpty) out = addPromotionsOf<false>(out, NewMove(from, ahead, Pawn, None, Quiet));
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                out = addPromotionsOf<false>(out, NewMove(from, to, Pawn, TypeOnSquare(pos, SquareMask[to]), Capture));
            }
        } else {
            if (aheadEmpty) {
                (out++)->move = NewMove(from, ahead, Pawn, None, Quiet);
                // Nested under aheadEmpty because a double push needs both squares free: from e2
                // (12), both 20 and 28.
                if (Rank(from) == startRank && !(all & SquareMask[ahead + up]))
                    (out++)->move = NewMove(from, ahead + up, Pawn, None, DoublePawnPush);
            }
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                (out++)->move = NewMove(from, to, Pawn, TypeOnSquare(pos, SquareMask[to]), Capture);
            }
        }
    }

    out = addEnPassant(out, pos, stm, ourPawns);

    // The king's square is looked at once for both sides of the board.
    int kingSafe = -1;
    for (const Castling& c : castlings[stm]) {
        if ((all & c.between) || (pos.Flags & c.lost)) continue;
        // -1 means not yet tested, so the attack lookup is skipped when neither castle gets this
        // far and is done once when both do.
        if (kingSafe < 0) kingSafe = !IsSquareAttacked(pos, c.kingSquare, stm ^ 1);
        if (kingSafe && !IsSquareAttacked(pos, c.crossedSquare, stm ^ 1)) (out++)->move = c.move;
    }

    for (Bitboard knights = pos.Pieces[Knight] & ours; knights; knights &= knights - 1) {
        const int from = BitScan(knights);
        out = addTargets(out, pos, from, Knight, KnightAttacks[from] & ~ours, theirs);
    }
    // Without a king BitScan would return 64, one past the end of KingAttacks.
    const int king = BitScan(pos.Pieces[King] & ours);
    out = addTargets(out, pos, king, King, KingAttacks[king] & ~ours, theirs);
    for (Bitboard rooks = pos.Pieces[Rook] & ours; rooks; rooks &= rooks - 1) {
        const int from = BitScan(rooks);
        // Slider attacks include the first occupied square of either colour, so own pieces are
        // masked off here.
        out = addTargets(out, pos, from, Rook, RookAttacks(from, all) & ~ours, theirs);
    }
    for (Bitboard bishops = pos.Pieces[Bishop] & ours; bishops; bishops &= bishops - 1) {
        const int from = BitScan(bishops);
        out = addTargets(out, pos, from, Bishop, BishopAttacks(from, all) & ~ours, theirs);
    }
    for (Bitboard queens = pos.Pieces[Queen] & ours; queens; queens &= queens - 1) {
        const int from = BitScan(queens);
        out = addTargets(out, pos, from, Queen, QueenAttacks(from, all) & ~ours, theirs);
    }
    // The span points into buffer, so refilling the buffer overwrites these moves.
    return {buffer.data(), out};
}

// Quiet moves are left out except pushes that promote, and promotions yield a queen only. The same
// needs as for GenerateAllMoves apply to the king and pawns.
std::span<EvaledMove> GenerateAllCaptures(const Position& pos, MoveBuffer& buffer) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard ours = pos.Colours[stm], theirs = pos.Colours[stm ^ 1], all = ours | theirs;
    const int up = stm == White ? 8 : -8;
    const int promotionRank = stm == White ? 6 : 1;
    EvaledMove* out = buffer.data();

    const Bitboard ourPawns = pos.Pieces[Pawn] & ours;
    out = addEnPassant(out, pos, stm, ourPawns);

    // Only pawns with something to take or standing one step from promotion.
    const Bitboard candidates = stm == White ? ((theirs & ~FileA) >> 9) | ((theirs & ~FileH) >> 7) | RANKS[6]
                                             : ((theirs & ~FileA) << 7) | ((theirs & ~FileH) << 9) | RANKS[1];
    // The shifts run pawn attacks backwards from the enemy pieces: for one on d5 (35), White's
    // candidates are c4 (26) and e4 (28). The promotion rank is added whole, since a pawn there
    // may promote without capturing.
    for (Bitboard pawns = ourPawns & candidates; pawns; pawns &= pawns - 1) {
        const int from = BitScan(pawns);
        Bitboard captures = PawnAttacks[stm][from] & theirs;
        if (Rank(from) == promotionRank) {
            const int ahead = from + up;
            if (!(all & SquareMask[ahead])) out = addPromotionsOf<true>(out, NewMove(from, ahead, Pawn, None, Quiet));
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                out = addPromotionsOf<true>(out, NewMove(from, to, Pawn, TypeOnSquare(pos, SquareMask[to]), Capture));
            }
        } else {
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                (out++)->move = NewMove(from, to, Pawn, TypeOnSquare(pos, SquareMask[to]), Capture);
            }
        }
    }

    for (Bitboard knights = pos.Pieces[Knight] & ours; knights; knights &= knights - 1) {
        const int from = BitScan(knights);
        // Masking with theirs leaves only occupied targets, so addTargets never takes its quiet
        // branch here.
        out = addTargets(out, pos, from, Knight, KnightAttacks[from] & theirs, theirs);
    }
    for (Bitboard bishops = pos.Pieces[Bishop] & ours; bishops; bishops &= bishops - 1) {
        const int from = BitScan(bishops);
        out = addTargets(out, pos, from, Bishop, BishopAttacks(from, all) & theirs, theirs);
    }
    for (Bitboard rooks = pos.Pieces[Rook] & ours; rooks; rooks &= rooks - 1) {
        const int from = BitScan(rooks);
        out = addTargets(out, pos, from, Rook, RookAttacks(from, all) & theirs, theirs);
    }
    for (Bitboard queens = pos.Pieces[Queen] & ours; queens; queens &= queens - 1) {
        const int from = BitScan(queens);
        out = addTargets(out, pos, from, Queen, QueenAttacks(from, all) & theirs, theirs);
    }
    const int king = BitScan(pos.Pieces[King] & ours);
    out = addTargets(out, pos, king, King, KingAttacks[king] & theirs, theirs);
    return {buffer.data(), out};
}

}  // namespace backend
