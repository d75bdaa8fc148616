#include "backend/position.h"

#include <mutex>

#include "backend/fen.h"
#include "backend/magic_bitboard.h"
#include "backend/move_gen.h"
#include "backend/zobrist.h"

namespace backend {

Position InitialPosition;
uint8_t rookCastleFlags[64];

void initCastleFlags() {
    rookCastleFlags[0] = WhiteQueenSideLost;
    rookCastleFlags[7] = WhiteKingSideLost;
    rookCastleFlags[56] = BlackQueenSideLost;
    rookCastleFlags[63] = BlackKingSideLost;
}

void Init() {
    // Once per process: a second magic search would draw new numbers while others read the tables.
    static std::once_flag once;
    std::call_once(once, [] {
        initInitialPosition();
        initBitboards();
        initCastleFlags();
        initZobrist();
        hashInitialPosition();
    });
}

namespace {

// Per piece type: which keys and castling tables a change of that piece touches. Looked up
// rather than branched on, since the piece type of successive moves is unpredictable.
constexpr uint64_t inPawnKeyWhenToggled[7] = {~uint64_t{0}, 0, 0, 0, 0, 0, 0};  // kings are never toggled
constexpr uint64_t inPawnKeyWhenMoved[7] = {~uint64_t{0}, 0, 0, 0, 0, ~uint64_t{0}, 0};
constexpr uint8_t isRook[7] = {0, 0, 0, 0xFF, 0, 0, 0};
constexpr uint8_t isKing[7] = {0, 0, 0, 0, 0, 0xFF, 0};

// Inlined into move making, which calls them on every move.
[[gnu::always_inline]] inline void togglePiece(Position& p, int piece, int side, int square) {
    const Bitboard b = SquareMask[square];
    const uint64_t key = zobrist[piece][side][square];
    p.Colours[side] ^= b;
    p.Pieces[piece] ^= b;
    p.Key ^= key;
    p.PawnKey ^= key & inPawnKeyWhenToggled[piece];
    p.Flags |= rookCastleFlags[square] & isRook[piece];
}

[[gnu::always_inline]] inline void movePiece(Position& p, int piece, int side, int from, int to) {
    const Bitboard b = SquareMask[from] ^ SquareMask[to];
    const uint64_t key = zobrist[piece][side][from] ^ zobrist[piece][side][to];
    p.Colours[side] ^= b;
    p.Pieces[piece] ^= b;
    p.Key ^= key;
    p.PawnKey ^= key & inPawnKeyWhenMoved[piece];
    p.Flags |= (rookCastleFlags[from] & isRook[piece]) | (kingCastleFlags[side] & isKing[piece]);
}

}  // namespace

void TogglePiece(Position& p, int piece, int side, int square) { togglePiece(p, piece, side, square); }

void MovePiece(Position& p, int piece, int side, int from, int to) { movePiece(p, piece, side, from, to); }

int TypeOnSquare(const Position& pos, Bitboard squareBB) {
    for (int type = Pawn; type <= King; ++type)
        if (pos.Pieces[type] & squareBB) return type;
    return None;
}

void HashPosition(Position& pos) {
    pos.Key = pos.PawnKey = 0;
    for (int type = Pawn; type <= King; ++type) {
        for (int colour : {Black, White}) {
            for (Bitboard b = pos.Pieces[type] & pos.Colours[colour]; b; b &= b - 1) {
                const uint64_t key = zobrist[type][colour][BitScan(b)];
                pos.Key ^= key;
                if (type == Pawn || type == King) pos.PawnKey ^= key;
            }
        }
    }
    pos.Key ^= zobristFlags[pos.Flags & 15];
    if (pos.SideToMove == White) {
        pos.Key ^= zobristColor;
        pos.PawnKey ^= zobristColor;
    }
    pos.Key ^= zobristEpSquare[pos.EpSquare & 63];
}

namespace {

[[gnu::always_inline]] inline bool squareAttacked(const Position& pos, int square, int side) {
    const Bitboard theirs = pos.Colours[side];
    // The leapers in one test: pawns, knights and the king.
    if (((PawnAttacks[side ^ 1][square] & pos.Pieces[Pawn]) | (KnightAttacks[square] & pos.Pieces[Knight]) |
         (KingAttacks[square] & pos.Pieces[King])) &
        theirs)
        return true;
    // Entry 0 of a slider row is its empty-board attack set and stays in cache: when no slider
    // stands on those lines the scattered magic look-up is not needed.
    const Bitboard occupancy = pos.Colours[Black] | pos.Colours[White];
    const Bitboard diagonal = (pos.Pieces[Bishop] | pos.Pieces[Queen]) & theirs;
    if ((bishopMoveBoard[square][0] & diagonal) && (BishopAttacks(square, occupancy) & diagonal)) return true;
    const Bitboard straight = (pos.Pieces[Rook] | pos.Pieces[Queen]) & theirs;
    return (rookMoveBoard[square][0] & straight) && (RookAttacks(square, occupancy) & straight);
}

// Plain register copies: a loop here becomes a call to memmove, as pos and res might overlap.
[[gnu::always_inline]] inline void copyBoards(const Position& pos, Position& res) {
    const Bitboard c0 = pos.Colours[0], c1 = pos.Colours[1];
    const Bitboard p0 = pos.Pieces[0], p1 = pos.Pieces[1], p2 = pos.Pieces[2], p3 = pos.Pieces[3], p4 = pos.Pieces[4],
                   p5 = pos.Pieces[5];
    res.Colours[0] = c0, res.Colours[1] = c1;
    res.Pieces[0] = p0, res.Pieces[1] = p1, res.Pieces[2] = p2, res.Pieces[3] = p3, res.Pieces[4] = p4,
    res.Pieces[5] = p5;
}

// Copy-make; the king test is left out when the caller knows the move is legal.
template <bool TestLegality>
inline bool makeMove(const Position& pos, Move move, Position& res) {
    const int stm = static_cast<int>(pos.SideToMove), opp = stm ^ 1;
    const int from = From(move), to = To(move), moved = MovedPiece(move);

    copyBoards(pos, res);
    res.SideToMove = stm;
    res.Flags = pos.Flags;
    // The side, the old en-passant square and the old castling value come out of the key.
    res.Key = pos.Key ^ zobristColor ^ zobristEpSquare[pos.EpSquare] ^ zobristFlags[pos.Flags];
    res.PawnKey = pos.PawnKey ^ zobristColor;
    res.FiftyMove = (moved == Pawn || IsCapture(move)) ? 0 : pos.FiftyMove + 1;
    res.EpSquare = 0;

    if (IsPromotion(move)) {
        togglePiece(res, Pawn, stm, from);
        togglePiece(res, PromotedPiece(move), stm, to);
        if (IsCapture(move)) togglePiece(res, CapturedPiece(move), opp, to);
    } else {
        movePiece(res, moved, stm, from, to);
        switch (Type(move)) {
            case Capture:
                togglePiece(res, CapturedPiece(move), opp, to);
                break;
            case DoublePawnPush:
                // Set whether or not an enemy pawn could take it: keys stay a function of the moves.
                res.EpSquare = to;
                res.Key ^= zobristEpSquare[to];
                break;
            case EnPassantCapture:
                togglePiece(res, Pawn, opp, static_cast<int>(pos.EpSquare));
                break;
            case KingSideCastle:
                if (stm == White)
                    movePiece(res, Rook, stm, 7, 5);
                else
                    movePiece(res, Rook, stm, 63, 61);
                break;
            case QueenSideCastle:
                if (stm == White)
                    movePiece(res, Rook, stm, 0, 3);
                else
                    movePiece(res, Rook, stm, 56, 59);
                break;
            default:
                break;
        }
    }

    if constexpr (TestLegality) {
        // Known before the boards change, which keeps the test off their dependency chain.
        const int king = moved == King ? to : BitScan(pos.Colours[stm] & pos.Pieces[King]);
        if (squareAttacked(res, king, opp)) return false;
    }

    res.Key ^= zobristFlags[res.Flags];
    res.SideToMove = opp;
    res.LastMove = move;
    return true;
}

}  // namespace

bool MakeMove(const Position& pos, Move move, Position& res) { return makeMove<true>(pos, move, res); }

void MakeLegalMove(const Position& pos, Move move, Position& res) { makeMove<false>(pos, move, res); }

void MakeNullMove(const Position& pos, Position& res) {
    copyBoards(pos, res);
    res.SideToMove = pos.SideToMove ^ 1;
    res.Flags = pos.Flags;
    res.Key = KeyAfterNull(pos);
    res.PawnKey = pos.PawnKey ^ zobristColor;
    res.FiftyMove = pos.FiftyMove + 1;
    res.LastMove = 0;
    res.EpSquare = 0;
}

bool IsSquareAttacked(const Position& pos, int square, int side) { return squareAttacked(pos, square, side); }

bool IsInCheck(const Position& pos) {
    const int stm = static_cast<int>(pos.SideToMove);
    return squareAttacked(pos, BitScan(pos.Colours[stm] & pos.Pieces[King]), stm ^ 1);
}

Bitboard CheckAnswerSquares(const Position& pos) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard theirs = pos.Colours[stm ^ 1], occupancy = pos.Colours[Black] | pos.Colours[White];
    const int king = BitScan(pos.Colours[stm] & pos.Pieces[King]);
    const Bitboard checkers =
        ((PawnAttacks[stm][king] & pos.Pieces[Pawn]) | (KnightAttacks[king] & pos.Pieces[Knight]) |
         (BishopAttacks(king, occupancy) & (pos.Pieces[Bishop] | pos.Pieces[Queen])) |
         (RookAttacks(king, occupancy) & (pos.Pieces[Rook] | pos.Pieces[Queen]))) &
        theirs;
    if (checkers == 0 || MoreThanOne(checkers)) return 0;
    // Walk from the king toward a sliding checker; a leaper is not on a line with empty squares.
    const int checker = BitScan(checkers);
    const int df = File(checker) - File(king), dr = Rank(checker) - Rank(king);
    Bitboard answers = checkers;
    if (df == 0 || dr == 0 || df == dr || df == -dr) {
        const int step = (dr > 0 ? 8 : dr < 0 ? -8 : 0) + (df > 0 ? 1 : df < 0 ? -1 : 0);
        for (int sq = king + step; sq != checker; sq += step) answers |= SquareMask[sq];
    }
    return answers;
}

namespace {

// The move the generator makes for this step: the capture type is read from the board.
inline Move stepMove(const Position& pos, int from, int to, int piece, Bitboard them) {
    return (them & SquareMask[to]) ? NewMove(from, to, piece, TypeOnSquare(pos, SquareMask[to]), Capture)
                                   : NewMove(from, to, piece, None, Quiet);
}

}  // namespace

// Beyond the reachability of the step, the move must be exactly the word the generator
// would write here (type and captured piece included): then a move from another position,
// say after a hash collision, can never make MakeMove corrupt the board.
bool IsMovePseudoLegal(const Position& pos, Move move) {
    const int stm = static_cast<int>(pos.SideToMove);
    const Bitboard we = pos.Colours[stm], them = pos.Colours[stm ^ 1], occupancy = we | them;
    if (move <= 0 || move >= (1 << 22)) return false;
    const int from = From(move), to = To(move);
    const Bitboard fromBB = SquareMask[from], toBB = SquareMask[to];
    if (!(we & fromBB)) return false;

    switch (MovedPiece(move)) {
        case Pawn: {
            if (!(pos.Pieces[Pawn] & fromBB)) return false;
            const int up = stm == White ? 8 : -8;
            if (Type(move) == EnPassantCapture) {
                if (pos.EpSquare == 0) return false;
                const int ep = static_cast<int>(pos.EpSquare);
                return (from == ep - 1 || from == ep + 1) && Rank(from) == (stm == White ? 4 : 3) &&
                       move == NewMove(from, ep + up, Pawn, Pawn, EnPassantCapture);
            }
            const int ahead = from + up;
            if (ahead < 0 || ahead >= 64) return false;  // a pawn on its last rank is outside the board model
            Bitboard forward = (occupancy & SquareMask[ahead]) ? 0 : SquareMask[ahead];
            const bool doubleStep = forward && Rank(from) == (stm == White ? 1 : 6) &&
                                    !(occupancy & SquareMask[ahead + up]) && to == ahead + up;
            if (doubleStep) return move == NewMove(from, to, Pawn, None, DoublePawnPush);
            if (!((forward | (PawnAttacks[stm][from] & them)) & toBB)) return false;
            const Move plain = stepMove(pos, from, to, Pawn, them);
            if (toBB & (Rank1 | Rank8))  // any of the four promotions of that step
                return IsPromotion(move) && (move & ~(0xC << 18)) == (plain | (2 << 18));
            return move == plain;
        }
        case Knight:
        case Bishop:
        case Rook:
        case Queen: {
            const int piece = MovedPiece(move);
            if (!(pos.Pieces[piece] & fromBB)) return false;
            Bitboard attacks = 0;
            switch (piece) {
                case Knight:
                    attacks = KnightAttacks[from];
                    break;
                case Bishop:
                    attacks = BishopAttacks(from, occupancy);
                    break;
                case Rook:
                    attacks = RookAttacks(from, occupancy);
                    break;
                default:
                    attacks = QueenAttacks(from, occupancy);
                    break;
            }
            return (attacks & ~we & toBB) && move == stepMove(pos, from, to, piece, them);
        }
        case King: {
            if (!(pos.Pieces[King] & fromBB)) return false;
            if (IsNormal(move)) return (KingAttacks[from] & ~we & toBB) && move == stepMove(pos, from, to, King, them);
            return castlingAllowed(pos, move);
        }
        default:
            return false;
    }
}

std::vector<EvaledMove> GenerateAllLegalMoves(const Position& pos) {
    MoveBuffer buffer{};
    std::vector<EvaledMove> legal;
    for (const EvaledMove& m : GenerateAllMoves(pos, buffer)) {
        Position child;
        if (MakeMove(pos, m.move, child)) legal.push_back({m.move, 0});
    }
    return legal;
}

std::pair<Position, bool> MakeMoveLAN(const Position& p, std::string_view lan) {
    // Move text is ASCII (squares and n, b, r, q), and no other character case-folds onto
    // those letters, so folding ASCII alone is the full case-insensitive comparison.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lan.size() != 4 && lan.size() != 5) return {Position{}, false};
    MoveBuffer buffer{};
    for (const EvaledMove& m : GenerateAllMoves(p, buffer)) {
        const std::string text = String(m.move);
        if (text.size() != lan.size()) continue;
        bool same = true;
        for (size_t i = 0; i < text.size() && same; ++i) same = fold(lan[i]) == text[i];
        if (!same) continue;
        Position child{};
        if (MakeMove(p, m.move, child)) return {child, true};
        return {Position{}, false};
    }
    return {Position{}, false};
}

}  // namespace backend
