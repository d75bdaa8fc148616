// The static evaluation: pawn-king terms (cached), piece terms, king danger, end-game scale and
// the tapered blend. Both the plain and the traced evaluation come from one template; every
// trace counter update sits in an `if constexpr (Traced)` block, so the plain one pays nothing.
#include "evaluation/eval.h"

#include "backend/magic_bitboard.h"
#include "evaluation/trace.h"
#include "transposition/pawn_king_table.h"
#include "utils/math.h"

namespace evaluation {

using backend::Bitboard;
using backend::Black;
using backend::White;
using backend::Position;
using utils::S;

// Sums packed middle/end scores from White's view, blends them by the material left and flips the
// sign when Black is to move. evaluate seeds an EvalState with king and pawn attacks, pieceTerms
// extends those maps and counts attackers per kind and colour, and kingTerms comes after all of
// them because it reads the finished maps of both sides. The pawn and shelter terms depend on
// pawns and kings alone, so plain runs share them through a table keyed by PawnKey. Traced runs
// add into the single global T, so overlapping ones would mix their counts. Init must have filled
// the tables and masks first.
Trace T;

namespace {

// The lowest byte, 0xAA, sets b1, d1, f1 and h1. For b1 the parity is (1 + 0) & 1 = 1, which picks
// LightSquares from the table below; a1 has parity 0 and picks the complement.
constexpr Bitboard LightSquares = 0x55AA55AA55AA55AAULL;
// Squares of the same colour as a square of parity (file + rank) & 1.
constexpr Bitboard SquaresOfColour[2] = {~LightSquares, LightSquares};

// Adds a term for White, subtracts it for Black.
template <int Us>
inline void addFor(Score& score, Score v) {
    if constexpr (Us == White) score += v;
    else score -= v;
}

template <int Us>
constexpr int traceSign = Us == White ? 1 : -1;

// Flips Black's ranks so that both sides index the same weights: a black pawn at home on rank
// index 6 gives 7 - 6 = 1, like a white pawn on index 1.
template <int Us>
constexpr int relativeRank(int sq) {
    return Us == White ? backend::Rank(sq) : 7 - backend::Rank(sq);
}

// Scores the pawns of Us, and is called once per colour with the pawn sets and kings swapped. It
// relies on pawns standing on rank indices 1 to 6 only, which keeps front within 0..63 and s
// within the range the masks are built for.
template <bool Traced, int Us>
inline void pawnTerms(Score& score, Bitboard ours, Bitboard theirs, int ownKing, int enemyKing) {
    const Score* pawnsPos = Us == White ? whitePawnsPos : blackPawnsPos;
    const Score* connected = Us == White ? whitePawnsConnected : blackPawnsConnected;
    const Bitboard* passedMask = Us == White ? whitePassedMask : blackPassedMask;
    // What lies behind a white pawn is what lies ahead of a black one on the same square, so the
    // other side's passed mask is reused: the pawn's own file and its neighbours, strictly further
    // back.
    const Bitboard* behindMask = Us == White ? blackPassedMask : whitePassedMask;
    const Bitboard* connectedMask = Us == White ? whitePawnsConnectedMask : blackPawnsConnectedMask;

    // Every test is a mask and an AND; the terms are added multiplied by their 0/1 outcome
    // rather than behind branches the pawn structure would make unpredictable.
    for (Bitboard b = ours; b != 0; b &= b - 1) {
        const int s = backend::BitScan(b);
        const int f = backend::File(s);
        const int rr = relativeRank<Us>(s);
        const int front = Us == White ? s + 8 : s - 8;
        const int lonely = (adjacentFilesMask[f] & ours) == 0;
        // Backward needs two things: no own pawn further back on those files, and an enemy pawn
        // hitting the square ahead. PawnAttacks[Us][front] yields the squares from which an enemy
        // pawn attacks front, because pawn attacks of the two colours mirror each other. An
        // isolated pawn can be backward as well and then takes both terms.
        const int behind = (behindMask[s] & ours) == 0 && (backend::PawnAttacks[Us][front] & theirs) != 0;
        const int faced = (backend::FILES[f] & theirs) != 0;
        // A backward pawn gets no connected bonus.
        const int linked = !behind && (connectedMask[s] & ours) != 0;
        const Score backwardTerm = faced ? backward : backwardOpen;
        // pawnsPos already contains the pawn's material. The connected mask also covers neighbours
        // on the same rank, which the backward test ignores, so without !behind a backward pawn
        // beside another pawn would collect both terms.
        addFor<Us>(score, pawnsPos[s] + isolated * lonely + backwardTerm * behind + connected[s] * linked);
        // Passed pawns are rare enough for a branch to predict well.
        if ((passedMask[s] & theirs) == 0) {
            // Only enemy pawns are tested, so the rear pawn of a doubled pair can be passed too.
            // Both distances are king moves to the pawn's own square, not to its promotion square.
            const int fd = distanceBetween[ownKing][s], ed = distanceBetween[enemyKing][s];
            addFor<Us>(score, passedRank[rr] + passedFile[f] + passedFriendlyDistance[fd] + passedEnemyDistance[ed]);
            if constexpr (Traced) {
                T.PassedRank[rr] += traceSign<Us>;
                T.PassedFile[f] += traceSign<Us>;
                T.PassedFriendlyDistance[fd] += traceSign<Us>;
                T.PassedEnemyDistance[ed] += traceSign<Us>;
            }
        }
        if constexpr (Traced) {
            T.PawnValue += traceSign<Us>;
            T.PawnScores[rr][f] += traceSign<Us>;
            T.Isolated += traceSign<Us> * lonely;
            T.Backward += traceSign<Us> * behind * faced;
            T.BackwardOpen += traceSign<Us> * behind * (1 - faced);
            T.PawnsConnected[rr][backend::FileMirror[f]] += traceSign<Us> * linked;
        }
    }
    // Counts pawns with an own pawn directly next to them on the file: f2 and f3 give one, f2, f3
    // and f4 give two, while f2 and f4 give none.
    const int doubledCount = Us == White ? backend::PopCount(ours & (ours >> 8)) : backend::PopCount(ours & (ours << 8));
    addFor<Us>(score, doubled * doubledCount);
    if constexpr (Traced) T.Doubled += traceSign<Us> * doubledCount;
}

// Shelter of the own pawns in front of the king and the storm of the enemy pawns against it,
// on the king's file and its neighbours.
template <bool Traced, int Us>
inline void shelterTerms(Score& score, Bitboard ours, Bitboard theirs, int king) {
    const int kf = backend::File(king), kr = backend::Rank(king);
    // The mask includes the king's own rank, so a pawn standing beside the king has distance 0,
    // while pawns behind the king are ignored.
    const Bitboard forward = Us == White ? whiteForwardRanksMask[kr] : blackForwardRanksMasks[kr];
    // A king on the a- or h-file has only one neighbouring file, so two files are scored instead
    // of three.
    for (int x = utils::Max(kf - 1, 0); x <= utils::Min(kf + 1, 7); x++) {
        const Bitboard own = ours & backend::FILES[x] & forward;
        const Bitboard enemy = theirs & backend::FILES[x] & forward;
        // The pawn nearest to the king: lowest for White, highest for Black.
        const int ownSq = Us == White ? backend::BitScan(own) : backend::MostSignificantBit(own);
        const int enemySq = Us == White ? backend::BitScan(enemy) : backend::MostSignificantBit(enemy);
        // 7 stands for no pawn on this file, and the scanned square is then ignored. It cannot
        // clash with a real distance: a king on rank index 0 and a pawn on index 6 are only 6
        // apart.
        const int ourDist = own == 0 ? 7 : utils::Abs(kr - backend::Rank(ownSq));
        const int theirDist = enemy == 0 ? 7 : utils::Abs(kr - backend::Rank(enemySq));
        const int sameFile = x == kf ? 1 : 0;
        // Blocked means that the nearest enemy pawn stands directly in front of the nearest own
        // one. With a white king on g1, an own pawn on g2 and an enemy pawn on g3, the distances
        // are 1 and 2, so blocked is 1.
        const int blocked = (ourDist != 7 && theirDist == ourDist + 1) ? 1 : 0;
        const int folded = static_cast<int>(backend::FileMirror[x]);
        addFor<Us>(score, kingShelter[sameFile][x][ourDist] + kingStorm[blocked][folded][theirDist]);
        if constexpr (Traced) {
            T.KingShelter[sameFile][x][ourDist] += traceSign<Us>;
            T.KingStorm[blocked][folded][theirDist] += traceSign<Us>;
        }
    }
}

// Returns the pawn and shelter terms of both sides from White's view. A traced run has to compute
// them each time, since a table hit would skip the counters in T. A stored score embeds the
// weights in force when it was computed, so later weight changes do not alter it.
template <bool Traced>
Score kingPawns(const Position& pos) {
    if constexpr (!Traced) {
        const auto [ok, cached] = transposition::GlobalPawnKingTable().Get(pos.PawnKey);
        if (ok) return cached;
    }
    const Bitboard pawns = pos.Pieces[backend::Pawn];
    const Bitboard wp = pawns & pos.Colours[White], bp = pawns & pos.Colours[Black];
    const Bitboard kings = pos.Pieces[backend::King];
    const int wk = backend::BitScan(kings & pos.Colours[White]);
    const int bk = backend::BitScan(kings & pos.Colours[Black]);

    Score score = S(0, 0);
    pawnTerms<Traced, White>(score, wp, bp, wk, bk);
    pawnTerms<Traced, Black>(score, bp, wp, bk, wk);
    shelterTerms<Traced, White>(score, wp, bp, wk);
    shelterTerms<Traced, Black>(score, bp, wp, bk);

    if constexpr (!Traced) transposition::GlobalPawnKingTable().Set(pos.PawnKey, score);
    return score;
}

// Everything one pass over the pieces collects, per colour.
struct EvalState {
    Bitboard attacked[2];
    // Squares hit at least twice by one side. Each step that adds attacks must update this map
    // before it merges them into attacked.
    Bitboard attackedByTwo[2];
    // Filled for the king and the four kinds handled by pieceTerms. The pawn entry stays zero, as
    // pawn attacks go straight into attacked and attackedByTwo.
    Bitboard attackedBy[2][6];
    Bitboard mobilityArea[2];
    Bitboard kingArea[2];
    // Indexed by the attacking side: the number of its pieces that reach the enemy king's area,
    // with their summed weights in attackerWeight.
    int attackerCount[2];
    int attackerWeight[2];
    int phase;
    Score score;
};

// The full starting set costs 4 * 1 + 4 * 1 + 4 * 2 + 2 * 4 = 24, which is the value phase starts
// from. So phase is 0 with every piece on the board and 24 with only kings and pawns.
constexpr int PhaseCost[6] = {0, 1, 1, 2, 4, 0};

// [undefended, defended]; pointers, since the weights change while the tuners run.
const Score* const knightOutpostBonus[2] = {&knightOutpostUndefendedBonus, &knightOutpostDefendedBonus};
const Score* const bishopOutpostBonus[2] = {&bishopOutpostUndefendedBonus, &bishopOutpostDefendedBonus};

template <int Us, int Kind>
constexpr const Score* pieceTable() {
    if constexpr (Kind == backend::Knight) return Us == White ? whiteKnightsPos : blackKnightsPos;
    else if constexpr (Kind == backend::Bishop) return Us == White ? whiteBishopsPos : blackBishopsPos;
    else if constexpr (Kind == backend::Rook) return Us == White ? whiteRooksPos : blackRooksPos;
    else return Us == White ? whiteQueensPos : blackQueensPos;
}

template <int Kind>
inline int64_t& valueCounter() {
    if constexpr (Kind == backend::Knight) return T.KnightValue;
    else if constexpr (Kind == backend::Bishop) return T.BishopValue;
    else if constexpr (Kind == backend::Rook) return T.RookValue;
    else return T.QueenValue;
}

// Handles all pieces of one kind and colour. It writes only the maps and attacker totals of Us
// plus the shared score and phase, and reads just the areas of the other side, so the order of the
// eight calls does not matter as long as all precede kingTerms.
template <bool Traced, int Us, int Kind>
inline void pieceTerms(const Position& pos, EvalState& st, Bitboard occupancy) {
    constexpr int Them = Us ^ 1;
    const Bitboard own = pos.Colours[Us];
    const Bitboard pawns = pos.Pieces[backend::Pawn];
    const Bitboard ownPawns = pawns & own, enemyPawns = pawns & pos.Colours[Them];
    const Score* table = pieceTable<Us, Kind>();

    for (Bitboard b = pos.Pieces[Kind] & own; b != 0; b &= b - 1) {
        const int s = backend::BitScan(b);
        Bitboard attacks;
        if constexpr (Kind == backend::Knight) attacks = backend::KnightAttacks[s];
        else if constexpr (Kind == backend::Bishop) attacks = backend::BishopAttacks(s, occupancy);
        else if constexpr (Kind == backend::Rook) attacks = backend::RookAttacks(s, occupancy);
        else attacks = backend::QueenAttacks(s, occupancy);

        // Own knights, bishops, rooks and queens do not reduce mobility, because the area excludes
        // only own pawns and squares hit by enemy pawns.
        const int mobility = backend::PopCount(attacks & st.mobilityArea[Us]);
        addFor<Us>(st.score, mobilityBonus[Kind - 1][mobility] + table[s]);
        if constexpr (Traced) {
            T.MobilityBonus[Kind - 1][mobility] += traceSign<Us>;
            // The square table has material folded in, so one lookup counts as a use of both the
            // piece value and the square weight.
            valueCounter<Kind>() += traceSign<Us>;
            T.PieceScores[Kind][relativeRank<Us>(s)][backend::FileMirror[backend::File(s)]] += traceSign<Us>;
        }

        st.attackedBy[Us][Kind] |= attacks;
        // Must run before the next line: once attacks are merged into attacked, each of these
        // squares would look as if it were hit twice.
        st.attackedByTwo[Us] |= attacks & st.attacked[Us];
        st.attacked[Us] |= attacks;

        if constexpr (Kind == backend::Knight || Kind == backend::Bishop) {
            const Bitboard square = backend::SquareMask[s];
            const Bitboard front = Us == White ? backend::North(square) : backend::South(square);
            // A pawn of either colour directly in front qualifies.
            const int behindPawn = (front & pawns) != 0;
            const int rr = relativeRank<Us>(s);
            const Bitboard* outpostMask = Us == White ? whiteOutpostMask : blackOutpostMask;
            // An outpost lies on relative rank indices 3 to 5 with no enemy pawn on the
            // neighbouring files ahead that could attack it, now or after advancing. For a white
            // knight on e5 the tested squares are d6, d7, f6 and f7; an enemy pawn on the e-file
            // does not matter.
            const int outpost = rr >= 3 && rr <= 5 && (outpostMask[s] & enemyPawns) == 0;
            // The squares a pawn of Them would attack from s are those from which an own pawn
            // defends s.
            const int defended = (backend::PawnAttacks[Them][s] & ownPawns) != 0;
            const Score* const* outpostBonus = Kind == backend::Knight ? knightOutpostBonus : bishopOutpostBonus;
            addFor<Us>(st.score, minorBehindPawn * behindPawn + *outpostBonus[defended] * outpost);
            if constexpr (Traced) {
                T.MinorBehindPawn += traceSign<Us> * behindPawn;
                if constexpr (Kind == backend::Knight) {
                    T.KnightOutpostDefendedBonus += traceSign<Us> * outpost * defended;
                    T.KnightOutpostUndefendedBonus += traceSign<Us> * outpost * (1 - defended);
                } else {
                    T.BishopOutpostDefendedBonus += traceSign<Us> * outpost * defended;
                    T.BishopOutpostUndefendedBonus += traceSign<Us> * outpost * (1 - defended);
                }
            }
        }

        if constexpr (Kind == backend::Bishop) {
            // Finds own pawns with an enemy pawn directly ahead by shifting the enemy pawns one
            // rank towards Us. A black pawn on e5 shifts to e4 and meets a white pawn there; e4
            // has parity (4 + 3) & 1 = 1, so it counts for a bishop on light squares.
            const Bitboard blockedPawns =
                Us == White ? ownPawns & backend::South(enemyPawns) : ownPawns & backend::North(enemyPawns);
            const int rammed =
                backend::PopCount(blockedPawns & SquaresOfColour[(backend::File(s) + backend::Rank(s)) & 1]);
            addFor<Us>(st.score, bishopRammedPawns * rammed);
            if constexpr (Traced) T.BishopRammedPawns += traceSign<Us> * rammed;
        }

        if constexpr (Kind == backend::Rook) {
            const Bitboard file = backend::FILES[backend::File(s)];
            const int open = (file & pawns) == 0;
            // Open and semi-open exclude each other: a semi-open file has enemy pawns but no own
            // ones.
            const int semiOpen = !open && (file & ownPawns) == 0;
            addFor<Us>(st.score, rookOnFile[1] * open + rookOnFile[0] * semiOpen);
            if constexpr (Traced) {
                T.RookOnFile[1] += traceSign<Us> * open;
                T.RookOnFile[0] += traceSign<Us> * semiOpen;
            }
        }

        if ((attacks & st.kingArea[Them]) != 0) {
            // A piece counts once however many squares of the area it hits.
            st.attackerCount[Us]++;
            st.attackerWeight[Us] += kingSafetyAttacksWeights[Kind];
        }
        st.phase -= PhaseCost[Kind];
    }

    if constexpr (Kind == backend::Bishop) {
        // Only the number of bishops is tested, not the colours of their squares.
        if (backend::MoreThanOne(pos.Pieces[backend::Bishop] & own)) {
            addFor<Us>(st.score, bishopPair);
            if constexpr (Traced) T.BishopPair += traceSign<Us>;
        }
    }
}

// Beyond this the square of the count would not fit the middle half of the danger term.
constexpr int MaxKingDangerCount = 4857;

// King safety of Us's king: the king's square, its defenders and, when the enemy brings
// enough pieces, the danger from attackers, weak squares and safe checks.
template <bool Traced, int Us>
inline void kingTerms(const Position& pos, EvalState& st, int king, Bitboard occupancy) {
    // The tests below read the attack maps of both sides, so pieceTerms must be finished for both
    // colours.
    constexpr int Them = Us ^ 1;
    const Bitboard own = pos.Colours[Us];
    const Bitboard area = st.kingArea[Us];
    const Bitboard ownPawns = pos.Pieces[backend::Pawn] & own;
    // A king area of 20 squares could hold more defenders than the table has entries.
    const int defenders = utils::Min(
        backend::PopCount((pos.Pieces[backend::Pawn] | pos.Pieces[backend::Knight] | pos.Pieces[backend::Bishop]) &
                          own & area),
        11);
    const Score* kingPos = Us == White ? whiteKingPos : blackKingPos;
    addFor<Us>(st.score, kingPos[king] + kingDefenders[defenders]);
    if constexpr (Traced) {
        T.PieceScores[backend::King][relativeRank<Us>(king)][backend::FileMirror[backend::File(king)]] += traceSign<Us>;
        T.KingDefenders[defenders] += traceSign<Us>;
    }

    const Bitboard enemyQueens = pos.Pieces[backend::Queen] & pos.Colours[Them];
    // Without an enemy queen two attackers are needed; with one queen a single attacker is enough.
    // The danger computed below this point is not recorded in T.
    if (st.attackerCount[Them] + backend::PopCount(enemyQueens) < 2) return;

    // Weak squares are attacked by the enemy and defended either not at all or once, by nothing
    // but the king or queen.
    const Bitboard weak = st.attacked[Them] & ~st.attackedByTwo[Us] &
                          (~st.attacked[Us] | st.attackedBy[Us][backend::Queen] | st.attackedBy[Us][backend::King]);
    // A checking piece can settle on a square that holds none of its own side's pieces and is
    // either not attacked by Us, or weak and hit twice by the enemy. A square holding a piece of
    // Us qualifies too, as a capture.
    const Bitboard safe = ~pos.Colours[Them] & (~st.attacked[Us] | (weak & st.attackedByTwo[Them]));
    // Attacks are traced outward from the king: a knight a knight's move away gives check, and
    // likewise for sliders along open lines. Intersecting with the enemy's attack map leaves the
    // squares such a piece can reach, so squares are counted, not pieces.
    const Bitboard knightThreats = backend::KnightAttacks[king];
    const Bitboard bishopThreats = backend::BishopAttacks(king, occupancy);
    const Bitboard rookThreats = backend::RookAttacks(king, occupancy);
    const Bitboard queenThreats = bishopThreats | rookThreats;
    const Bitboard knightChecks = knightThreats & safe & st.attackedBy[Them][backend::Knight];
    const Bitboard bishopChecks = bishopThreats & safe & st.attackedBy[Them][backend::Bishop];
    const Bitboard rookChecks = rookThreats & safe & st.attackedBy[Them][backend::Rook];
    const Bitboard queenChecks = queenThreats & safe & st.attackedBy[Them][backend::Queen];

    const int n = st.attackerCount[Them], w = st.attackerWeight[Them];
    // The attack value is scaled to an area of nine squares. For a king on e1 the area has 15, so
    // two attackers contribute 2 * 9 / 15 = 1.2 times the value; multiplying first keeps the
    // integer division from losing this fraction. The area contains the king's square, so the
    // divisor is never zero.
    int count = n * w + (n * kingSafetyAttackValue * 9) / backend::PopCount(area) +
                backend::PopCount(weak & area) * kingSafetyWeakSquares +
                backend::PopCount(ownPawns & area & ~weak) * kingSafetyFriendlyPawns +
                (enemyQueens != 0 ? kingSafetyNoEnemyQueens : 0) +
                backend::PopCount(queenChecks) * kingSafetySafeQueenCheck +
                backend::PopCount(rookChecks) * kingSafetySafeRookCheck +
                backend::PopCount(bishopChecks) * kingSafetySafeBishopCheck +
                backend::PopCount(knightChecks) * kingSafetySafeKnightCheck + kingSafetyAdjustment;
    // Squaring would turn a negative count into a penalty, so such counts are dropped.
    if (count > 0) {
        // The cap is the largest count whose middle half fits 16 bits: 4857 * 4857 / 720 = 32764,
        // while 4858 would give 32778, above 32767.
        count = utils::Min(count, MaxKingDangerCount);
        // The danger grows with the square of the count in the middle game but linearly in the end
        // game: a count of 120 gives 20 and 6.
        const Score danger = S(static_cast<int16_t>(count * count / 720), static_cast<int16_t>(count / 20));
        // The danger counts against the king's owner.
        addFor<Them>(st.score, danger);
    }
}

}  // namespace

Score evaluateKingPawns(const Position& pos) { return kingPawns<false>(pos); }

// Requires one king per side, since both king squares are scanned without a check for an empty
// set.
template <bool Traced>
int evaluate(const Position& pos) {
    // The pawn-king entry is fetched while the pieces are evaluated; its term is added last
    // (the packed sum does not depend on the order of its terms).
    if constexpr (!Traced) transposition::GlobalPawnKingTable().Prefetch(pos.PawnKey);
    const Bitboard occupancy = pos.Colours[White] | pos.Colours[Black];
    const Bitboard pawns = pos.Pieces[backend::Pawn];
    const Bitboard kings = pos.Pieces[backend::King];
    const Bitboard wp = pawns & pos.Colours[White], bp = pawns & pos.Colours[Black];
    const int wk = backend::BitScan(kings & pos.Colours[White]);
    const int bk = backend::BitScan(kings & pos.Colours[Black]);
    const Bitboard whitePawnAttacks = backend::WhitePawnsAttacks(wp);
    const Bitboard blackPawnAttacks = backend::BlackPawnsAttacks(bp);

    EvalState st{};
    st.mobilityArea[White] = ~(wp | blackPawnAttacks);
    st.mobilityArea[Black] = ~(bp | whitePawnAttacks);
    st.kingArea[White] = whiteKingAreaMask[wk];
    st.kingArea[Black] = blackKingAreaMask[bk];
    st.attackedBy[White][backend::King] = backend::KingAttacks[wk];
    st.attackedBy[Black][backend::King] = backend::KingAttacks[bk];
    // Kings and pawns are entered first so that pieceTerms detects second attacks on their
    // squares.
    st.attacked[White] = backend::KingAttacks[wk] | whitePawnAttacks;
    st.attacked[Black] = backend::KingAttacks[bk] | blackPawnAttacks;
    st.attackedByTwo[White] = backend::KingAttacks[wk] & whitePawnAttacks;
    st.attackedByTwo[Black] = backend::KingAttacks[bk] & blackPawnAttacks;
    st.phase = 24;

    pieceTerms<Traced, White, backend::Knight>(pos, st, occupancy);
    pieceTerms<Traced, Black, backend::Knight>(pos, st, occupancy);
    pieceTerms<Traced, White, backend::Bishop>(pos, st, occupancy);
    pieceTerms<Traced, Black, backend::Bishop>(pos, st, occupancy);
    pieceTerms<Traced, White, backend::Rook>(pos, st, occupancy);
    pieceTerms<Traced, Black, backend::Rook>(pos, st, occupancy);
    pieceTerms<Traced, White, backend::Queen>(pos, st, occupancy);
    pieceTerms<Traced, Black, backend::Queen>(pos, st, occupancy);
    st.score += kingPawns<Traced>(pos);

    // Tempo is signed from White's view like every other term; the negation at the end turns it
    // into a bonus for whichever side moves.
    if (pos.SideToMove == White) st.score += tempo;
    else st.score -= tempo;
    if constexpr (Traced) T.Tempo += pos.SideToMove == White ? 1 : -1;

    // Promotions can push phase below zero: a full set plus one extra queen gives -4. Unclamped,
    // the middle weight would exceed 256 and the end weight would turn negative.
    const int phase = utils::Max(st.phase, 0);

    kingTerms<Traced, White>(pos, st, wk, occupancy);
    kingTerms<Traced, Black>(pos, st, bk, occupancy);

    const int16_t middle = utils::Middle(st.score), end = utils::End(st.score);
    // Taken from the complete end score, whose sign tells scaleFactor which side is favoured.
    const int scale = scaleFactor(pos, end);
    // Maps 0..24 onto 0..256 with rounding: phase 1 gives 268 / 24 = 11 and phase 24 gives exactly
    // 256.
    const int p = (phase * 256 + 12) / 24;
    // Only the end half is scaled. With middle 40, end 80 and phase 12, p is 128 and the result is
    // (5120 + 10240) / 256 = 60; a scale of 0 leaves 20.
    const int result = (middle * (256 - p) + end * p * scale) / 256;
    return pos.SideToMove == White ? result : -result;
}

// The template body is visible only in this source file, so both variants are instantiated here
// for callers that see just the declaration.
template int evaluate<false>(const Position& pos);
template int evaluate<true>(const Position& pos);

int scaleFactor(const Position& pos, int16_t endResult) {
    const Bitboard minors = pos.Pieces[backend::Knight] | pos.Pieces[backend::Bishop];
    const auto loneMinor = [&](int colour) {
        const Bitboard pieces = pos.Colours[colour];
        // Two pieces including a minor can only be king and minor, so this also rules out pawns.
        // What the other side has is not examined.
        return backend::PopCount(pieces) == 2 && (pieces & minors) != 0;
    };
    if (endResult > 0 && loneMinor(White)) return 0;
    if (endResult < 0 && loneMinor(Black)) return 0;
    return 1;
}

// Looks at the mover alone, so it can be true while the opponent still has a queen.
bool IsLateEndGame(const Position& pos) {
    const Bitboard pieces = pos.Pieces[backend::Knight] | pos.Pieces[backend::Bishop] | pos.Pieces[backend::Rook] |
                            pos.Pieces[backend::Queen];
    return (pieces & pos.Colours[pos.SideToMove]) == 0;
}

}  // namespace evaluation
