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

// The piece type on each square as three bit planes: bit k of the type standing on a square is
// that square's bit in plane k, an empty square reading None. A capture's word is then built
// without a search over the piece boards, and without a branch on whether the target is taken.
class TypePlanes {
public:
    explicit TypePlanes(const Position& pos) {
        const Bitboard empty = ~(pos.Colours[Black] | pos.Colours[White]);
        plane0 = pos.Pieces[Knight] | pos.Pieces[Rook] | pos.Pieces[King];  // 1, 3, 5
        plane1 = pos.Pieces[Bishop] | pos.Pieces[Rook] | empty;             // 2, 3, None
        plane2 = pos.Pieces[Queen] | pos.Pieces[King] | empty;              // 4, 5, None
        static_assert(Knight == 1 && Bishop == 2 && Rook == 3 && Queen == 4 && King == 5 && None == 6);
    }
    // The captured-piece field and the capture bit of a move word to square, theirs being the
    // opponent's men: None and quiet on an empty square.
    Move CaptureBits(int square, Bitboard theirs) const {
        const auto bit = [square](Bitboard b) { return static_cast<Move>((b >> square) & 1); };
        return bit(plane0) << 15 | bit(plane1) << 16 | bit(plane2) << 17 | bit(theirs) << 18;
    }

private:
    Bitboard plane0, plane1, plane2;
};

// Targets ascending: a capture carries the type found on the square, an empty target is quiet.
// Every target is first written as a quiet move; then the captures among them, few, are rewritten
// in their places (a place is the count of the targets below).
inline EvaledMove* addTargets(EvaledMove* out, const TypePlanes& types, int from, int piece, Bitboard targets,
                              Bitboard theirs) {
    const Move quiet = NewMove(from, 0, piece, None, Quiet), base = NewMove(from, 0, piece, 0, 0);
    EvaledMove* end = out;
    for (Bitboard t = targets; t; t &= t - 1) (end++)->move = quiet | BitScan(t) << 6;
    for (Bitboard c = targets & theirs; c; c &= c - 1) {
        const int to = BitScan(c);
        out[PopCount(targets & (c ^ (c - 1))) - 1].move = base | to << 6 | types.CaptureBits(to, theirs);
    }
    return end;
}

// The same for targets that are all taken.
inline EvaledMove* addCaptures(EvaledMove* out, const TypePlanes& types, int from, int piece, Bitboard targets) {
    const Move base = NewMove(from, 0, piece, 0, Capture);
    for (; targets; targets &= targets - 1) {
        const int to = BitScan(targets);
        (out++)->move = base | to << 6 | types.CaptureBits(to, 0);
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

std::span<EvaledMove> GenerateAllMoves(const Position& pos, MoveBuffer& buffer) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard ours = pos.Colours[stm], theirs = pos.Colours[stm ^ 1], all = ours | theirs;
    const int up = stm == White ? 8 : -8;
    const int promotionRank = stm == White ? 6 : 1, startRank = stm == White ? 1 : 6;
    const TypePlanes types(pos);
    EvaledMove* out = buffer.data();

    const Bitboard ourPawns = pos.Pieces[Pawn] & ours;
    for (Bitboard pawns = ourPawns; pawns; pawns &= pawns - 1) {
        const int from = BitScan(pawns);
        const int ahead = from + up;
        const bool aheadEmpty = !(all & SquareMask[ahead]);
        Bitboard captures = PawnAttacks[stm][from] & theirs;
        if (Rank(from) == promotionRank) {
            if (aheadEmpty) out = addPromotionsOf<false>(out, NewMove(from, ahead, Pawn, None, Quiet));
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                out = addPromotionsOf<false>(out, NewMove(from, to, Pawn, 0, 0) | types.CaptureBits(to, theirs));
            }
        } else {
            if (aheadEmpty) {
                (out++)->move = NewMove(from, ahead, Pawn, None, Quiet);
                if (Rank(from) == startRank && !(all & SquareMask[ahead + up]))
                    (out++)->move = NewMove(from, ahead + up, Pawn, None, DoublePawnPush);
            }
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                (out++)->move = NewMove(from, to, Pawn, 0, 0) | types.CaptureBits(to, theirs);
            }
        }
    }

    out = addEnPassant(out, pos, stm, ourPawns);

    // The king's square is looked at once for both sides of the board.
    int kingSafe = -1;
    for (const Castling& c : castlings[stm]) {
        if ((all & c.between) || (pos.Flags & c.lost)) continue;
        if (kingSafe < 0) kingSafe = !IsSquareAttacked(pos, c.kingSquare, stm ^ 1);
        if (kingSafe && !IsSquareAttacked(pos, c.crossedSquare, stm ^ 1)) (out++)->move = c.move;
    }

    for (Bitboard knights = pos.Pieces[Knight] & ours; knights; knights &= knights - 1) {
        const int from = BitScan(knights);
        out = addTargets(out, types, from, Knight, KnightAttacks[from] & ~ours, theirs);
    }
    const int king = BitScan(pos.Pieces[King] & ours);
    out = addTargets(out, types, king, King, KingAttacks[king] & ~ours, theirs);
    for (Bitboard rooks = pos.Pieces[Rook] & ours; rooks; rooks &= rooks - 1) {
        const int from = BitScan(rooks);
        out = addTargets(out, types, from, Rook, RookAttacks(from, all) & ~ours, theirs);
    }
    for (Bitboard bishops = pos.Pieces[Bishop] & ours; bishops; bishops &= bishops - 1) {
        const int from = BitScan(bishops);
        out = addTargets(out, types, from, Bishop, BishopAttacks(from, all) & ~ours, theirs);
    }
    for (Bitboard queens = pos.Pieces[Queen] & ours; queens; queens &= queens - 1) {
        const int from = BitScan(queens);
        out = addTargets(out, types, from, Queen, QueenAttacks(from, all) & ~ours, theirs);
    }
    return {buffer.data(), out};
}

std::span<EvaledMove> GenerateAllCaptures(const Position& pos, MoveBuffer& buffer) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard ours = pos.Colours[stm], theirs = pos.Colours[stm ^ 1], all = ours | theirs;
    const int up = stm == White ? 8 : -8;
    const int promotionRank = stm == White ? 6 : 1;
    const TypePlanes types(pos);
    // Every target here is taken: a full board as the opponent's men keeps the capture bit constant.
    const Bitboard taken = ~Bitboard{0};
    EvaledMove* out = buffer.data();

    const Bitboard ourPawns = pos.Pieces[Pawn] & ours;
    out = addEnPassant(out, pos, stm, ourPawns);

    // Only pawns with something to take or standing one step from promotion.
    const Bitboard candidates = stm == White ? ((theirs & ~FileA) >> 9) | ((theirs & ~FileH) >> 7) | RANKS[6]
                                             : ((theirs & ~FileA) << 7) | ((theirs & ~FileH) << 9) | RANKS[1];
    for (Bitboard pawns = ourPawns & candidates; pawns; pawns &= pawns - 1) {
        const int from = BitScan(pawns);
        Bitboard captures = PawnAttacks[stm][from] & theirs;
        if (Rank(from) == promotionRank) {
            const int ahead = from + up;
            if (!(all & SquareMask[ahead])) out = addPromotionsOf<true>(out, NewMove(from, ahead, Pawn, None, Quiet));
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                out = addPromotionsOf<true>(out, NewMove(from, to, Pawn, 0, 0) | types.CaptureBits(to, taken));
            }
        } else {
            for (; captures; captures &= captures - 1) {
                const int to = BitScan(captures);
                (out++)->move = NewMove(from, to, Pawn, 0, 0) | types.CaptureBits(to, taken);
            }
        }
    }

    for (Bitboard knights = pos.Pieces[Knight] & ours; knights; knights &= knights - 1) {
        const int from = BitScan(knights);
        out = addCaptures(out, types, from, Knight, KnightAttacks[from] & theirs);
    }
    for (Bitboard bishops = pos.Pieces[Bishop] & ours; bishops; bishops &= bishops - 1) {
        const int from = BitScan(bishops);
        out = addCaptures(out, types, from, Bishop, BishopAttacks(from, all) & theirs);
    }
    for (Bitboard rooks = pos.Pieces[Rook] & ours; rooks; rooks &= rooks - 1) {
        const int from = BitScan(rooks);
        out = addCaptures(out, types, from, Rook, RookAttacks(from, all) & theirs);
    }
    for (Bitboard queens = pos.Pieces[Queen] & ours; queens; queens &= queens - 1) {
        const int from = BitScan(queens);
        out = addCaptures(out, types, from, Queen, QueenAttacks(from, all) & theirs);
    }
    const int king = BitScan(pos.Pieces[King] & ours);
    out = addCaptures(out, types, king, King, KingAttacks[king] & theirs);
    return {buffer.data(), out};
}

}  // namespace backend
