// The board: squares and attack tables, magics, move words, FEN, keys, move generation order,
// move making and the legality helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/bitboard.h"
#include "backend/fen.h"
#include "backend/magic_bitboard.h"
#include "backend/move.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "backend/zobrist.h"
#include "utils/random.h"

using namespace backend;

namespace {

// Squares count from a1 = 0 along the ranks to h8 = 63, so "e4" gives 8 * 3 + 4 = 28. The name
// must be a lower-case file letter followed by a rank digit; nothing checks this.
int sq(std::string_view name) { return 8 * (name[1] - '1') + (name[0] - 'a'); }

// An empty list gives 0, and a square named twice still sets one bit.
Bitboard squares(std::initializer_list<std::string_view> names) {
    Bitboard b = 0;
    // The one must be a full Bitboard before the shift: a plain int could not be shifted as far as
    // the squares above bit 31.
    for (auto n : names) b |= Bitboard{1} << sq(n);
    return b;
}

// Keeps the order of the list, which the order tests depend on, and drops the Value of each entry.
std::vector<std::string> texts(std::span<const EvaledMove> moves) {
    std::vector<std::string> out;
    for (const auto& m : moves) out.push_back(String(m.move));
    return out;
}

// Gives the pseudo-legal moves: a move that leaves the own king in check is listed too, and it is
// MakeMove that refuses it. The strings are built while the local buffer is still alive.
std::vector<std::string> allMoves(const Position& pos) {
    MoveBuffer buffer;
    return texts(GenerateAllMoves(pos, buffer));
}

// As allMoves, but from the tactical generator, which lists captures, en passant and promotions to
// a queen, in a piece order of its own.
std::vector<std::string> captures(const Position& pos) {
    MoveBuffer buffer;
    return texts(GenerateAllCaptures(pos, buffer));
}

// Searches by text, which picks out one move in a position because a promotion carries its piece
// letter. The result is the full move word, with piece, capture and type as the generator set
// them.
Move findMove(const Position& pos, std::string_view text) {
    MoveBuffer buffer;
    for (const auto& m : GenerateAllMoves(pos, buffer))
        if (String(m.move) == text) return m.move;
    // 0 doubles as "no such move"; a test that goes on to make the move can check for it first.
    return 0;
}

// Every board the engine builds must satisfy these, and carry the keys a full re-hash gives.
void expectWellFormed(const Position& pos) {
    // No square may belong to both sides.
    EXPECT_EQ(pos.Colours[Black] & pos.Colours[White], 0u);
    Bitboard all = 0;
    for (int i = 0; i < 6; ++i) {
        // Compares each pair of piece types once, 15 pairs in total, so that no square holds two
        // types.
        for (int j = i + 1; j < 6; ++j) EXPECT_EQ(pos.Pieces[i] & pos.Pieces[j], 0u);
        all |= pos.Pieces[i];
    }
    // The type boards and the colour boards must cover the same squares: a piece without a colour,
    // or a colour bit without a piece, breaks this.
    EXPECT_EQ(all, pos.Colours[Black] | pos.Colours[White]);
    // HashPosition writes the keys into the position it is given, so it works on a copy; the keys
    // that pos carried along move by move stay as they were for the comparison.
    Position rehashed = pos;
    HashPosition(rehashed);
    EXPECT_EQ(rehashed.Key, pos.Key);
    EXPECT_EQ(rehashed.PawnKey, pos.PawnKey);
}

// For positions that must be legal: it goes through the checked parser, and a refusal marks the
// test as failed but does not stop it. Tests that want the text taken as it stands call ParseFen
// directly.
Position fen(std::string_view text) {
    auto [pos, reason] = ParseCheckedFen(text);
    EXPECT_EQ(reason, "") << text;
    return pos;
}

// The tests below read the tables and InitialPosition that Init fills. StartUp stands outside this
// fixture because it has to run Init itself, in a process of its own.
class Board : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first Board test, not before each one, so the tables
    // are built a single time and shared. A test must therefore leave them unchanged.
    static void SetUpTestSuite() { Init(); }
};

}  // namespace

// ---------------------------------------------------------------- squares and leapers

TEST_F(Board, LeaperTables) {
    struct Case {
        const char* what;
        Bitboard table, expected;
    };
    // The corner and edge rows matter most, since there a step past the h-file would otherwise
    // come out on the a-file. Pawns on their last rank attack nothing, so e8 for White and d1 for
    // Black give 0.
    const Case cases[] = {
        {"king a1", KingAttacks[sq("a1")], squares({"b1", "a2", "b2"})},
        {"king h8", KingAttacks[sq("h8")], squares({"g7", "h7", "g8"})},
        {"king e4", KingAttacks[sq("e4")], squares({"d3", "e3", "f3", "d4", "f4", "d5", "e5", "f5"})},
        {"knight a1", KnightAttacks[sq("a1")], squares({"c2", "b3"})},
        {"knight g1", KnightAttacks[sq("g1")], squares({"e2", "f3", "h3"})},
        {"knight e4", KnightAttacks[sq("e4")], squares({"d2", "f2", "c3", "g3", "c5", "g5", "d6", "f6"})},
        {"white pawn a2", PawnAttacks[White][sq("a2")], squares({"b3"})},
        {"white pawn h7", PawnAttacks[White][sq("h7")], squares({"g8"})},
        {"white pawn e8", PawnAttacks[White][sq("e8")], 0},
        {"black pawn e4", PawnAttacks[Black][sq("e4")], squares({"d3", "f3"})},
        {"black pawn d1", PawnAttacks[Black][sq("d1")], 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table, c.expected) << c.what;
    for (int s = 0; s < 64; ++s) EXPECT_EQ(SquareMask[s], Bitboard{1} << s);
}

// Covers the empty board and the board edges, where bit tricks most easily go wrong.
TEST_F(Board, BitOperationsAndShiftsAtTheEdges) {
    // An empty board has no square to report, so the two scans answer just outside 0 to 63, each
    // at its own end: 64 from below and -1 from above.
    EXPECT_EQ(BitScan(0), 64);
    EXPECT_EQ(MostSignificantBit(0), -1);
    // With c3 (18) and h8 (63) both set, the scan from below must find 18 and the one from above
    // 63.
    EXPECT_EQ(BitScan(squares({"c3", "h8"})), sq("c3"));
    EXPECT_EQ(MostSignificantBit(squares({"c3", "h8"})), 63);
    EXPECT_FALSE(MoreThanOne(0));
    for (int s = 0; s < 64; ++s) EXPECT_FALSE(MoreThanOne(SquareMask[s]));
    EXPECT_TRUE(MoreThanOne(squares({"a1", "h8"})));
    // Rank 4 and the c-file have 8 squares each and share c4, so the union counts 8 + 8 - 1 = 15.
    EXPECT_EQ(PopCount(RANKS[3] | FILES[2]), 15);
    // The king-side files fold onto the queen side: e is file 4 and gives 3, h is file 7 and gives
    // 0.
    EXPECT_EQ(FileMirror[File(sq("e4"))], 3);
    EXPECT_EQ(FileMirror[File(sq("h2"))], 0);
    // Pieces that step off the board must vanish. Without masking the edge file, a step east from
    // h1 (7) would land on a2 (8).
    EXPECT_EQ(East(FILES[7]), 0u);
    EXPECT_EQ(West(FILES[0]), 0u);
    EXPECT_EQ(North(RANKS[7]), 0u);
    EXPECT_EQ(South(RANKS[0]), 0u);
    // A step north-east adds 9: c4 (26) goes to d5 (35), while h4 (31) would wrap to a6 (40) and
    // has to be dropped.
    EXPECT_EQ(NorthEast(squares({"h4", "c4"})), squares({"d5"}));
    // The mirror case subtracts 9: c4 (26) goes to b3 (17), while a4 (24) would wrap to h2 (15).
    EXPECT_EQ(SouthWest(squares({"a4", "c4"})), squares({"b3"}));
}

// ---------------------------------------------------------------- sliders

namespace {

// An independent ray walk: step by file and rank deltas until the board edge or a blocker.
Bitboard walk(int origin, Bitboard occupancy, const int (&deltas)[4][2]) {
    Bitboard result = 0;
    for (const auto& d : deltas) {
        // The first step is taken before the loop, so the origin is never part of the result and a
        // piece standing on it blocks nothing.
        int f = File(origin) + d[0], r = Rank(origin) + d[1];
        while (f >= 0 && f < 8 && r >= 0 && r < 8) {
            const Bitboard b = Bitboard{1} << (8 * r + f);
            // The square is added before the blocker test: a ray includes the first piece it
            // meets, whichever side owns it. Leaving out one's own pieces is not the business of
            // an attack board.
            result |= b;
            if (occupancy & b) break;
            f += d[0];
            r += d[1];
        }
    }
    return result;
}
// Each pair is a file step and a rank step.
constexpr int straight[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int diagonal[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

}  // namespace

// By the mask sizes checked further down this makes 102400 rook subsets (36 * 1024 + 24 * 2048 + 4
// * 4096) and 5248 bishop subsets. ASSERT stops at the first mismatch, where EXPECT could print
// one message for each of them.
TEST_F(Board, SliderLookupsMatchRayWalksForEverySubsetOfEveryMask) {
    for (int s = 0; s < 64; ++s) {
        const Bitboard rookMask = rookBlockerMask[s], bishopMask = bishopBlockerMask[s];
        // Walk all subsets of the mask (carry-rippler) and add noise outside the mask and on
        // the origin, which must change nothing.
        const Bitboard noiseRook = ~rookMask, noiseBishop = ~bishopMask;
        // The empty set is both the first subset and the value that ends the walk, which is why
        // the loop tests at the bottom.
        Bitboard sub = 0;
        do {
            const Bitboard expected = walk(s, sub, straight);
            // The table lookup and the generate function are each held against the ray walk, so
            // the two cannot agree on a shared mistake unnoticed.
            ASSERT_EQ(RookAttacks(s, sub), expected) << "rook " << s << " subset " << sub;
            ASSERT_EQ(generateRookMoveBoard(s, sub), expected) << "rook " << s << " subset " << sub;
            ASSERT_EQ(RookAttacks(s, sub | noiseRook), expected) << "rook " << s;
            // A second, sparser noise pattern: here some of the squares outside the mask are
            // filled instead of all of them.
            ASSERT_EQ(RookAttacks(s, sub | (noiseRook & 0x8142241818244281ULL)), expected);
            // Steps to the next subset in rising order. For a mask of binary 1010 the values run
            // 0000, 0010, 1000, 1010 and back to 0000, so each subset comes exactly once.
            sub = (sub - rookMask) & rookMask;
        } while (sub);
        // The rook walk has left sub at 0, so the bishop walk starts from the empty set again
        // without a reset.
        do {
            const Bitboard expected = walk(s, sub, diagonal);
            ASSERT_EQ(BishopAttacks(s, sub), expected) << "bishop " << s << " subset " << sub;
            ASSERT_EQ(generateBishopMoveBoard(s, sub), expected) << "bishop " << s << " subset " << sub;
            ASSERT_EQ(BishopAttacks(s, sub | noiseBishop), expected) << "bishop " << s;
            // The squares of a bishop mask never lie on the origin's rank or file, so the straight
            // half of the queen's attack runs to the board edge here while the diagonal half meets
            // the blockers.
            ASSERT_EQ(QueenAttacks(s, sub), expected | walk(s, sub, straight));
            sub = (sub - bishopMask) & bishopMask;
        } while (sub);
    }
}

// The magics come from a fixed draw order of the process-wide generator, and the helper
// search threads and the tuners draw from it after start-up: a faster search must find the
// same numbers and leave the generator where it was. The check runs in a fresh process (the
// death-test machinery re-runs this test alone), so no earlier test has drawn.
TEST(StartUp, SameMagicsAndGeneratorStateOnEveryRun) {
    // The default style only forks, and the child would inherit tables and a generator that
    // earlier tests had already used. "threadsafe" starts the program afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, and the pattern is matched against its standard error,
    // hence the fprintf to stderr. The hash takes rook magics before bishop magics, so a changed
    // value or a changed order shows. The next draw shows something the magics alone would not: a
    // search that finds the same numbers but uses more or fewer draws.
    EXPECT_EXIT(
        {
            Init();
            uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the bytes of the magics
            for (const Bitboard* magics : {rookMagicIndex, bishopMagicIndex})
                for (const Bitboard magic : std::span(magics, 64))
                    for (int byte = 0; byte < 8; ++byte) hash = (hash ^ ((magic >> (8 * byte)) & 0xFF)) * 1099511628211ULL;
            std::fprintf(stderr, "magics %016llx, next draw %08x\n", static_cast<unsigned long long>(hash),
                         utils::Random32());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "magics bbb0103721d04d7c, next draw 9e10f648");
}

TEST_F(Board, SliderExamples) {
    // Seven squares up the file and seven along the rank; on an empty board a rook reaches 14
    // squares from anywhere.
    EXPECT_EQ(PopCount(RookAttacks(sq("a1"), 0)), 14);
    // The piece on a4 ends the file ray and is itself attacked; c6 lies on neither ray and changes
    // nothing.
    EXPECT_EQ(RookAttacks(sq("a1"), squares({"a4", "c6"})),
              squares({"a2", "a3", "a4", "b1", "c1", "d1", "e1", "f1", "g1", "h1"}));
    // Pieces on the last square of a ray or on the rook's own square make no difference, since the
    // ray ends there anyway. This is why the blocker masks can leave those squares out.
    EXPECT_EQ(RookAttacks(sq("a1"), squares({"a8", "h1", "a1"})), RookAttacks(sq("a1"), 0));
    // From d4 the four diagonals have 3, 3, 3 and 4 squares, the longest being the one towards h8.
    EXPECT_EQ(PopCount(BishopAttacks(sq("d4"), 0)), 13);
    EXPECT_TRUE(BishopAttacks(sq("d4"), 0) & squares({"a1"}));
    EXPECT_TRUE(BishopAttacks(sq("d4"), 0) & squares({"h8"}));
    EXPECT_EQ(BishopAttacks(sq("c1"), squares({"d2"})), squares({"b2", "d2", "a3"}));
}

TEST_F(Board, BlockerMasksAndSubsetEnumeration) {
    // The far ends a8 and h1 are missing: a blocker there could not shorten the ray. That leaves 6
    // + 6 = 12 squares and halves the number of subsets for each end left out.
    EXPECT_EQ(rookBlockerMask[sq("a1")],
              squares({"b1", "c1", "d1", "e1", "f1", "g1", "a2", "a3", "a4", "a5", "a6", "a7"}));
    EXPECT_EQ(rookBlockerMask[sq("e4")], squares({"e2", "e3", "e5", "e6", "e7", "b4", "c4", "d4", "f4", "g4"}));
    EXPECT_EQ(bishopBlockerMask[sq("a1")], squares({"b2", "c3", "d4", "e5", "f6", "g7"}));
    // The diagonals from e4 have 2, 2, 2 and 3 squares once b1, h1, h7 and a8 at their ends are
    // left out.
    EXPECT_EQ(PopCount(bishopBlockerMask[sq("e4")]), 9);

    // How many squares have masks of each size: a check on the edge rules of both walks.
    std::map<int, int> rookSizes, bishopSizes;
    for (int s = 0; s < 64; ++s) {
        ++rookSizes[PopCount(rookBlockerMask[s])];
        ++bishopSizes[PopCount(bishopBlockerMask[s])];
    }
    // The 4 corners have 12 squares, the 24 other edge squares 11 and the 36 inner ones 10. An
    // inner rook has an edge square cut off at both ends of both lines.
    EXPECT_EQ(rookSizes, (std::map<int, int>{{10, 36}, {11, 24}, {12, 4}}));
    // The 6-square masks are the corners and the 9-square ones the four centre squares; the counts
    // add up to 64 again.
    EXPECT_EQ(bishopSizes, (std::map<int, int>{{5, 44}, {6, 4}, {7, 12}, {9, 4}}));

    // An empty mask still has one subset, the empty one, so the list is never empty.
    EXPECT_EQ(combinations(0), std::vector<Bitboard>{0});
    const Bitboard b0 = squares({"c3"}), b1 = squares({"f6"});
    // Pins the order as well as the content: the lower square, c3, acts as the high digit, so the
    // subset holding just f6 comes before the one holding just c3.
    EXPECT_EQ(combinations(b0 | b1), (std::vector<Bitboard>{0, b1, b0, b0 | b1}));
    const auto all = combinations(rookBlockerMask[sq("h8")]);
    // A mask of 12 squares has 2^12 = 4096 subsets. The set at the end drops duplicates, so an
    // equal size proves that each subset occurs once.
    ASSERT_EQ(all.size(), 4096u);
    EXPECT_EQ(all.front(), 0u);
    EXPECT_EQ(all.back(), rookBlockerMask[sq("h8")]);
    EXPECT_EQ(std::set<Bitboard>(all.begin(), all.end()).size(), 4096u);
}

// ---------------------------------------------------------------- move words

TEST_F(Board, MoveWordsAndText) {
    struct Case {
        Move move;
        const char* text;
        bool castling, normal, capture, promotion;
    };
    // "Normal" covers plain moves and plain captures; castling, double pawn pushes, en passant and
    // promotions have types of their own and are not normal. The last row is the empty move word
    // 0, which reads as a normal move and prints as "0000".
    const Case cases[] = {
        {WhiteKingSideCastle, "e1g1", true, false, false, false},
        {BlackQueenSideCastle, "e8c8", true, false, false, false},
        {NewMove(12, 28, Pawn, None, DoublePawnPush), "e2e4", false, false, false, false},
        {NewMove(52, 60, Pawn, None, QueenPromotion), "e7e8q", false, false, false, true},
        {NewMove(52, 60, Pawn, None, KnightPromotion), "e7e8n", false, false, false, true},
        {NewMove(51, 58, Pawn, Rook, RookCapturePromotion), "d7c8r", false, false, true, true},
        {NewMove(51, 58, Pawn, Rook, BishopCapturePromotion), "d7c8b", false, false, true, true},
        {NewMove(36, 43, Pawn, Pawn, EnPassantCapture), "e5d6", false, false, true, false},
        {NewMove(6, 21, Knight, None, Quiet), "g1f3", false, true, false, false},
        {NewMove(6, 21, Knight, Bishop, Capture), "g1f3", false, true, true, false},
        {0, "0000", false, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(String(c.move), c.text);
        EXPECT_EQ(IsCastling(c.move), c.castling) << c.text;
        EXPECT_EQ(IsNormal(c.move), c.normal) << c.text;
        EXPECT_EQ(IsCapture(c.move), c.capture) << c.text;
        EXPECT_EQ(IsPromotion(c.move), c.promotion) << c.text;
        // The expected value comes from the two columns before it, so the combined test cannot
        // drift away from the separate ones.
        EXPECT_EQ(IsCaptureOrPromotion(c.move), c.capture || c.promotion) << c.text;
    }
    // Fixes the layout of the word: origin from bit 0, target from bit 6, moved piece from bit 12
    // and captured piece from bit 15. Knight is 1 and None is 6, and Quiet adds no bits, so the
    // sum is 6 + 1344 + 4096 + 196608 = 202054.
    EXPECT_EQ(NewMove(6, 21, Knight, None, Quiet), 6 | 21 << 6 | 1 << 12 | 6 << 15);
    EXPECT_EQ(PromotedPiece(NewMove(52, 60, Pawn, None, QueenPromotion)), Queen);
    // The captured piece of an en-passant move is a pawn although the target square is empty.
    EXPECT_EQ(CapturedPiece(NewMove(36, 43, Pawn, Pawn, EnPassantCapture)), Pawn);
    EXPECT_EQ(From(BlackQueenSideCastle), 60);
    EXPECT_EQ(To(BlackQueenSideCastle), 58);
    EXPECT_EQ(SquareString[0], "a1");
    EXPECT_EQ(SquareString[63], "h8");
    // The text of an evaluated move is that of its move; the value 7 leaves no trace in it.
    EXPECT_EQ(String(EvaledMove{WhiteQueenSideCastle, 7}), "e1c1");
}

// ---------------------------------------------------------------- FEN and keys

TEST_F(Board, StartPositionFromFen) {
    const Position pos = ParseFen(StartFen);
    EXPECT_EQ(PopCount(pos.Colours[White] | pos.Colours[Black]), 32);
    EXPECT_EQ(pos.SideToMove, White);
    // Flags records the castling rights that are lost, so 0 means that all four are still there.
    EXPECT_EQ(pos.Flags, 0);
    // 0 stands for "no en passant". It is also the number of a1, but no pawn can have arrived
    // there by a double push.
    EXPECT_EQ(pos.EpSquare, 0);
    EXPECT_EQ(pos.FiftyMove, 0);
    EXPECT_EQ(pos.LastMove, 0);
    EXPECT_EQ(pos.Key, InitialPosition.Key);
    EXPECT_EQ(pos.PawnKey, InitialPosition.PawnKey);
    EXPECT_NE(pos.Key, 0u);
    EXPECT_EQ(pos.Pieces[King] & pos.Colours[White], squares({"e1"}));
    EXPECT_EQ(pos.Pieces[Queen] & pos.Colours[Black], squares({"d8"}));
    expectWellFormed(pos);
}

TEST_F(Board, FenFields) {
    const std::string placement = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR";
    const Position withEp = ParseFen(placement + " b KQkq e3 0 1");
    const Position withoutEp = ParseFen(placement + " b KQkq - 0 1");
    // The FEN names the square passed over, e3, but EpSquare holds the square where the pushed
    // pawn stands, e4 (28). That is also the index of its hash key below.
    EXPECT_EQ(withEp.EpSquare, sq("e4"));
    EXPECT_EQ(withoutEp.EpSquare, 0);
    EXPECT_EQ(withEp.Key ^ withoutEp.Key, zobristEpSquare[28]);
    // The en-passant square enters Key but not PawnKey.
    EXPECT_EQ(withEp.PawnKey, withoutEp.PawnKey);
    EXPECT_EQ(ParseFen("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2").EpSquare, sq("d5"));

    struct Case {
        const char* castling;
        int flags;
    };
    // The bits for lost rights are 1 and 2 for White's king and queen side, 4 and 8 for Black's.
    // The raw parser starts from 15 and flips a bit per letter: "Kq" leaves 2 + 4 = 6, "Qx"
    // ignores the x and leaves 13, and "KK" flips the same bit twice and ends at 15 again.
    for (const Case& c : {Case{"-", 15}, Case{"Kq", 6}, Case{"KQkq", 0}, Case{"KK", 15}, Case{"Qx", 13}})
        EXPECT_EQ(ParseFen(placement + " w " + c.castling + " -").Flags, c.flags) << c.castling;

    // The raw parser takes just the lower-case "w" for White and reads "W" as Black; the checked
    // parser refuses such a field.
    EXPECT_EQ(ParseFen(placement + " W KQkq -").SideToMove, Black);
    // The fifty-move field is a number or reads 0; the full-move field is never read.
    struct Fifty {
        const char* tail;
        int64_t fifty;
    };
    // Two blanks make an empty field for the raw parser, so "  37" reads 0, while " 3 7" gives 3
    // with the 7 falling into the next field. Trailing letters and a number too large for the type
    // also give 0.
    for (const Fifty& c : {Fifty{"", 0}, Fifty{" 37", 37}, Fifty{" 37 99", 37}, Fifty{" 37 abc", 37}, Fifty{" x7", 0},
                           Fifty{" 37abc", 0}, Fifty{" 3 7", 3}, Fifty{"  37", 0}, Fifty{" 99999999999999999999", 0}})
        EXPECT_EQ(ParseFen(placement + " w KQkq -" + c.tail).FiftyMove, c.fifty) << '"' << c.tail << '"';

    const Position white = ParseFen(placement + " w KQkq -"), black = ParseFen(placement + " b KQkq -");
    // The side to move is hashed into both keys, with the same number.
    EXPECT_EQ(white.Key ^ black.Key, zobristColor);
    EXPECT_EQ(white.PawnKey ^ black.PawnKey, zobristColor);
    const Position knightMoved = ParseFen("rnbqkbnr/pppppppp/8/8/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
    // Knights are not part of PawnKey, so their moves leave it alone.
    EXPECT_EQ(knightMoved.PawnKey, white.PawnKey);
    EXPECT_NE(knightMoved.Key, white.Key);
}

TEST_F(Board, PieceOperations) {
    const Position pos = ParseFen("4k3/8/8/3q4/8/8/8/R3K2R w KQ - 0 1");
    // Takes a one-square board, not a square number.
    EXPECT_EQ(TypeOnSquare(pos, squares({"d5"})), Queen);
    EXPECT_EQ(TypeOnSquare(pos, squares({"d4"})), None);
    EXPECT_EQ(TypeOnSquare(pos, squares({"a1"})), Rook);

    Position p = pos;
    TogglePiece(p, Knight, White, sq("c3"));
    EXPECT_EQ(TypeOnSquare(p, squares({"c3"})), Knight);
    expectWellFormed(p);
    // Toggling is its own inverse: the same call removes the piece again and restores boards and
    // keys.
    TogglePiece(p, Knight, White, sq("c3"));
    EXPECT_EQ(std::vector<Bitboard>(p.Pieces, p.Pieces + 6), std::vector<Bitboard>(pos.Pieces, pos.Pieces + 6));
    EXPECT_EQ(p.Colours[White], pos.Colours[White]);
    EXPECT_EQ(p.Key, pos.Key);
    EXPECT_EQ(p.PawnKey, pos.PawnKey);

    // Taking a rook off its corner and putting it back still costs that corner's right.
    TogglePiece(p, Rook, White, sq("h1"));
    TogglePiece(p, Rook, White, sq("h1"));
    // The position starts with both black rights lost (4 + 8 = 12) and ends at 13. A lost right
    // never comes back, even when the rook does.
    EXPECT_EQ(p.Flags, pos.Flags | WhiteKingSideLost);
    // Key is back to its old value although Flags is not: TogglePiece puts no castling right into
    // the key.
    EXPECT_EQ(p.Key, pos.Key);
    Position k = pos;
    MovePiece(k, King, White, sq("e1"), sq("e2"));
    EXPECT_EQ(k.Flags, 15);  // both white rights, plus the black ones already missing
    // The king does count in PawnKey, unlike the knight above: its old square is taken out and its
    // new one put in.
    EXPECT_EQ(k.PawnKey, pos.PawnKey ^ zobrist[King][White][sq("e1")] ^ zobrist[King][White][sq("e2")]);
}

// ---------------------------------------------------------------- generation order

TEST_F(Board, StartPositionOrder) {
    // Search results depend on this order, so it is fixed exactly. Pawns go from the a-file to the
    // h-file, the single step before the double one, and the knights follow by origin and then by
    // target.
    const std::vector<std::string> expected = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                               "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                               "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
    EXPECT_EQ(allMoves(InitialPosition), expected);
    EXPECT_TRUE(captures(InitialPosition).empty());
    // Nothing here is refused for leaving the king in check, so filtering must neither drop nor
    // reorder a move.
    EXPECT_EQ(texts(GenerateAllLegalMoves(InitialPosition)), expected);
    for (const auto& m : GenerateAllLegalMoves(InitialPosition)) EXPECT_EQ(m.Value, 0);
}

TEST_F(Board, PromotionOrderAndCapturedPieces) {
    const Position pos = ParseFen("r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    const std::vector<std::string> pawn = {"b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q", "b7a8r",
                                           "b7a8b", "b7a8n", "b7c8q", "b7c8r", "b7c8b", "b7c8n"};
    // The push comes first, then the captures from the lower target square to the higher, each
    // with queen, rook, bishop and knight in turn.
    auto moves = allMoves(pos);
    // Must stop the test when it fails: the next line reads 12 entries and would run past the end
    // of a shorter list.
    ASSERT_GE(moves.size(), pawn.size());
    EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + 12), pawn);
    EXPECT_EQ(CapturedPiece(findMove(pos, "b7a8r")), Rook);
    EXPECT_EQ(CapturedPiece(findMove(pos, "b7c8n")), Knight);
    EXPECT_EQ(CapturedPiece(findMove(pos, "b7b8q")), None);
    EXPECT_EQ(Type(findMove(pos, "b7c8b")), BishopCapturePromotion);
    auto caps = captures(pos);
    // The tactical generator keeps the three queen promotions and leaves out the other nine, even
    // those that capture.
    EXPECT_EQ(std::vector<std::string>(caps.begin(), caps.begin() + 3),
              (std::vector<std::string>{"b7b8q", "b7a8q", "b7c8q"}));

    // A blocked seventh-rank pawn with nothing to take gives nothing in either generator.
    const Position blocked = ParseFen("1n2k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    for (const auto& m : allMoves(blocked)) EXPECT_NE(m.substr(0, 2), "b7");
    EXPECT_TRUE(captures(blocked).empty());
}

TEST_F(Board, EnPassantGeneration) {
    const Position both = fen("4k3/8/8/3PpP2/8/8/8/4K3 w - e6 0 1");
    EXPECT_EQ(both.EpSquare, sq("e5"));
    auto moves = allMoves(both);
    const auto d = std::find(moves.begin(), moves.end(), "d5e6"), f = std::find(moves.begin(), moves.end(), "f5e6");
    // Both moves must be present before their places are compared; a missing one would be the end
    // iterator and make the order meaningless.
    ASSERT_NE(d, moves.end());
    ASSERT_NE(f, moves.end());
    EXPECT_LT(d, f);
    EXPECT_EQ(captures(both), (std::vector<std::string>{"d5e6", "f5e6"}));
    EXPECT_EQ(Type(findMove(both, "d5e6")), EnPassantCapture);

    // EpSquare set by hand: the square numbered next to it on another rank is no neighbour.
    auto enPassants = [](const Position& p) {
        // Counts by move type, so an ordinary pawn move to the same square cannot be taken for an
        // en-passant capture.
        MoveBuffer buffer;
        auto list = GenerateAllMoves(p, buffer);
        return std::count_if(list.begin(), list.end(), [](auto& m) { return Type(m.move) == EnPassantCapture; });
    };
    Position wrapLeft = ParseFen("4k3/8/8/p7/7P/8/8/4K3 w - - 0 1");
    // a5 is square 32, and 31, one less, is h4 on the other side of the board, where the white
    // pawn stands. The file has to be checked as well as the number.
    wrapLeft.EpSquare = sq("a5");
    EXPECT_EQ(enPassants(wrapLeft), 0);
    Position wrapRight = ParseFen("4k3/8/P7/7p/8/8/8/4K3 w - - 0 1");
    // The same at the other edge: h5 is 39, and the white pawn's a6 is 40.
    wrapRight.EpSquare = sq("h5");
    EXPECT_EQ(enPassants(wrapRight), 0);
    EXPECT_EQ(captures(wrapRight), std::vector<std::string>{});

    const Position black = fen("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1");
    EXPECT_EQ(captures(black), std::vector<std::string>{"d4e3"});
}

TEST_F(Board, CastlingConditions) {
    // Looks in the pseudo-legal list, so a hit means that the move is generated, not that it is
    // legal.
    auto has = [](const Position& p, const std::string& m) {
        auto moves = allMoves(p);
        return std::find(moves.begin(), moves.end(), m) != moves.end();
    };
    // g1 attacked (black rook on g8): still generated; making it fails.
    const Position g1Attacked = ParseFen("4k1r1/8/8/8/8/8/8/4K2R w K - 0 1");
    EXPECT_TRUE(has(g1Attacked, "e1g1"));
    Position child;
    EXPECT_FALSE(MakeMove(g1Attacked, WhiteKingSideCastle, child));
    EXPECT_FALSE(has(ParseFen("4kr2/8/8/8/8/8/8/4K2R w K - 0 1"), "e1g1"));  // f1 attacked
    EXPECT_FALSE(has(ParseFen("4k3/8/8/8/8/8/8/4K1NR w K - 0 1"), "e1g1"));  // g1 occupied
    // King and rook stand at home and the path is free: the right itself has to be there, and just
    // the queen-side one was given.
    EXPECT_FALSE(has(ParseFen("4k3/8/8/8/8/8/8/4K2R w Q - 0 1"), "e1g1"));   // right gone
    EXPECT_FALSE(has(ParseFen("4k3/8/8/8/8/8/8/4K2R w - - 0 1"), "e1g1"));
    EXPECT_FALSE(has(ParseFen("4k3/8/8/8/7b/8/8/4K2R w K - 0 1"), "e1g1"));  // in check
    // Queen side: b1 only has to be empty.
    EXPECT_TRUE(has(ParseFen("1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1"), "e1c1"));
    EXPECT_FALSE(has(ParseFen("3rk3/8/8/8/8/8/8/R3K3 w Q - 0 1"), "e1c1"));  // d1 attacked
    EXPECT_FALSE(has(ParseFen("4k3/8/8/8/8/8/8/RN2K3 w Q - 0 1"), "e1c1"));  // b1 occupied
    EXPECT_TRUE(has(ParseFen("r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1"), "e8g8"));
    EXPECT_TRUE(has(ParseFen("r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1"), "e8c8"));
    // King side comes first, straight after the pawn moves and en passant, before the knights.
    EXPECT_EQ(allMoves(ParseFen("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"))[0], "e1g1");
    EXPECT_EQ(allMoves(ParseFen("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1"))[1], "e1c1");
}

TEST_F(Board, PushesAndKingSteps) {
    auto moves = allMoves(ParseFen("4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1"));
    // A piece right in front of the pawn stops both the single and the double step.
    EXPECT_EQ(std::count_if(moves.begin(), moves.end(), [](auto& m) { return m.substr(0, 2) == "e2"; }), 0);
    moves = allMoves(ParseFen("4k3/8/8/8/4n3/8/4P3/4K3 w - - 0 1"));
    EXPECT_NE(std::find(moves.begin(), moves.end(), "e2e3"), moves.end());
    // With the blocker one square further on, the single step remains and the double step goes.
    EXPECT_EQ(std::find(moves.begin(), moves.end(), "e2e4"), moves.end());
    // A king step onto an attacked square is generated, and refused when made.
    const Position pos = ParseFen("4k3/8/8/8/8/8/3r4/4K3 w - - 0 1");
    moves = allMoves(pos);
    EXPECT_NE(std::find(moves.begin(), moves.end(), "e1e2"), moves.end());
    Position child;
    EXPECT_FALSE(MakeMove(pos, findMove(pos, "e1e2"), child));
    // The rook on d2 has no protector, so the king may take it.
    EXPECT_TRUE(MakeMove(pos, findMove(pos, "e1d2"), child));
    // Piece order: pawns, knights, king, rooks, bishops, queens.
    moves = allMoves(ParseFen("k7/8/8/8/8/8/P7/QBRNK3 w - - 0 1"));
    std::vector<std::string> fromSquares;
    // Folds runs of equal origin squares into one entry. A piece type that came up in two separate
    // places would leave its square in the list twice.
    for (const auto& m : moves)
        if (fromSquares.empty() || fromSquares.back() != m.substr(0, 2)) fromSquares.push_back(m.substr(0, 2));
    EXPECT_EQ(fromSquares, (std::vector<std::string>{"a2", "d1", "e1", "c1", "b1", "a1"}));
}

TEST_F(Board, CapturesAreTheTacticalSubsetOfAllMoves) {
    const char* fens[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    };
    for (const char* f : fens) {
        const Position pos = fen(f);
        MoveBuffer a, b;
        // Multisets ignore the order but count repeats, so a capture generated twice fails as
        // surely as one left out.
        std::multiset<Move> expected, got;
        // States the rule in terms of the full generator: a promotion belongs when it is to a
        // queen, capturing or not; other moves belong when they capture.
        for (const auto& m : GenerateAllMoves(pos, a))
            if (IsPromotion(m.move) ? PromotedPiece(m.move) == Queen : IsCapture(m.move)) expected.insert(m.move);
        for (const auto& m : GenerateAllCaptures(pos, b)) got.insert(m.move);
        EXPECT_EQ(got, expected) << f;
    }
    // Capture order: en passant, pawns, knights, bishops, rooks, queens, king.
    const Position pos = fen("4k3/8/8/2pPp2R/1n1Kn3/2P5/2B5/b1Q1r3 w - c6 0 1");
    // Bishops come before rooks and the king last, unlike the full generator, which puts the king
    // straight after the knights and rooks before bishops. The king's own captures follow the
    // square numbers: e4 (28), c5 (34), e5 (36).
    EXPECT_EQ(captures(pos),
              (std::vector<std::string>{"d5c6", "c3b4", "c2e4", "h5e5", "c1a1", "c1e1", "d4e4", "d4c5", "d4e5"}));
}

// ---------------------------------------------------------------- making moves

TEST_F(Board, MakeMoveUpdatesEveryField) {
    Position child;
    ASSERT_TRUE(MakeMove(InitialPosition, findMove(InitialPosition, "e2e4"), child));
    EXPECT_EQ(child.SideToMove, Black);
    EXPECT_EQ(child.EpSquare, sq("e4"));
    EXPECT_EQ(child.FiftyMove, 0);
    EXPECT_EQ(child.LastMove, findMove(InitialPosition, "e2e4"));
    expectWellFormed(child);
    // The keys updated by the move must equal those of the resulting position read from text.
    EXPECT_EQ(child.Key, ParseFen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1").Key);

    ASSERT_TRUE(MakeMove(InitialPosition, findMove(InitialPosition, "g1f3"), child));
    // child still holds the position after e2e4, so a field MakeMove failed to write would show
    // the old value here, such as e4 for EpSquare.
    EXPECT_EQ(child.FiftyMove, 1);
    EXPECT_EQ(child.EpSquare, 0);

    struct Case {
        const char* fen;
        const char* move;
        int flags;
        int fifty;
    };
    // The flags column lists what the move itself costs. A king move loses both rights (1 + 2 =
    // 3), and a1a8 loses one on each side: 2 for the rook that leaves a1 and 8 for the one taken
    // on a8. The fifty-move count goes from 5 to 6, or to 0 for a capture or a pawn move.
    const Case cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 5 1", "e1e2", 3, 6},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 5 1", "h1h5", 1, 6},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 5 1", "a1a8", 2 | 8, 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 5 1", "e1g1", 1 | 2, 6},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 5 1", "e8c8", 4 | 8, 6},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 5 1", "h8h1", 1 | 4, 0},
        {"r3k2r/1P6/8/8/8/8/8/4K3 w kq - 5 1", "b7a8q", 8, 0},
        {"r3k3/1P6/8/8/8/8/8/R3K3 w Qq - 5 1", "b7b8r", 0, 0},  // no corner: no right
    };
    for (const auto& c : cases) {
        const Position pos = ParseFen(c.fen);
        const Move m = findMove(pos, c.move);
        ASSERT_NE(m, 0) << c.move;
        ASSERT_TRUE(MakeMove(pos, m, child)) << c.move;
        // Rights already gone in the parent stay gone: for b7a8q the parent has lost White's two
        // (3), the move adds 8, and the child has 11.
        EXPECT_EQ(child.Flags, c.flags | pos.Flags) << c.fen << " " << c.move;
        EXPECT_EQ(child.FiftyMove, c.fifty) << c.move;
        expectWellFormed(child);
    }

    const Position castle = ParseFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    ASSERT_TRUE(MakeMove(castle, WhiteKingSideCastle, child));
    EXPECT_EQ(child.Pieces[King] & child.Colours[White], squares({"g1"}));
    // The rook has to jump with the king: h1 to f1 here, and a1 to d1 on the other side.
    EXPECT_EQ(child.Pieces[Rook] & child.Colours[White], squares({"a1", "f1"}));
    ASSERT_TRUE(MakeMove(castle, WhiteQueenSideCastle, child));
    EXPECT_EQ(child.Pieces[King] & child.Colours[White], squares({"c1"}));
    EXPECT_EQ(child.Pieces[Rook] & child.Colours[White], squares({"d1", "h1"}));
}

TEST_F(Board, EnPassantAndPromotionChildren) {
    const Position pos = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    Position child;
    ASSERT_TRUE(MakeMove(pos, findMove(pos, "e5d6"), child));
    // The captured pawn stands on d5, beside the origin and not on the target, so it must be
    // cleared from its own square; what is left is the white pawn on d6.
    EXPECT_EQ(child.Pieces[Pawn], squares({"d6"}));
    EXPECT_EQ(child.Colours[Black], squares({"e8"}));
    EXPECT_NE(child.PawnKey, pos.PawnKey);
    expectWellFormed(child);

    const Position promo = ParseFen("3qk3/4P3/8/8/8/8/8/4K3 w - - 0 1");
    ASSERT_TRUE(MakeMove(promo, findMove(promo, "e7d8q"), child));
    // The black queen leaves and the white one arrives on the same square. The queen board looks
    // as it did before, so the colour board is what shows the change.
    EXPECT_EQ(child.Pieces[Queen], squares({"d8"}));
    EXPECT_EQ(child.Colours[White] & squares({"d8"}), squares({"d8"}));
    EXPECT_EQ(child.Pieces[Pawn], 0u);
    expectWellFormed(child);
    EXPECT_EQ(findMove(promo, "e7e8n"), 0);  // e8 is occupied
}

TEST_F(Board, IllegalMovesAreRefused) {
    Position child;
    const Position pinned = ParseFen("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1");
    // The knight shields its king from the rook on e7, so it may not move at all. The king itself
    // may step out of the line.
    EXPECT_FALSE(MakeMove(pinned, findMove(pinned, "e2c3"), child));
    EXPECT_TRUE(MakeMove(pinned, findMove(pinned, "e1d1"), child));
    const Position check = ParseFen("4k3/8/8/8/8/8/3q4/R3K2R w KQ - 0 1");
    EXPECT_FALSE(MakeMove(check, findMove(check, "e1e2"), child));
    EXPECT_FALSE(MakeMove(check, findMove(check, "h1h2"), child));  // does nothing about the check
    EXPECT_TRUE(MakeMove(check, findMove(check, "e1d2"), child));
    // The en-passant capture that uncovers a rank attack on the king.
    const Position epPin = fen("8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1");
    // The capture takes both pawns off the fifth rank at once and opens it between the rook on h5
    // and the king on a5. Neither pawn counts as pinned alone, so the attack test has to see the
    // board after the move.
    EXPECT_FALSE(MakeMove(epPin, findMove(epPin, "e5d6"), child));

    const Position mate = ParseFen("R5k1/5ppp/8/8/8/8/8/4K3 b - - 0 1");
    EXPECT_TRUE(GenerateAllLegalMoves(mate).empty());
    // Mate and stalemate both give an empty list of legal moves; the check test tells them apart.
    EXPECT_TRUE(IsInCheck(mate));
    const Position stalemate = ParseFen("7k/5Q2/8/8/8/8/8/4K3 b - - 0 1");
    EXPECT_TRUE(GenerateAllLegalMoves(stalemate).empty());
    EXPECT_FALSE(IsInCheck(stalemate));
}

// The answer squares are those where another piece can capture the checker or step in between. The
// result is 0 both in a double check and when there is no check, so a caller must know first that
// the king is in check.
TEST_F(Board, CheckAnswerSquares) {
    struct Case { const char* fen; Bitboard answers; };
    const Case cases[] = {
        {"4k3/8/8/8/4r3/8/8/4K3 w - - 0 1", squares({"e4", "e3", "e2"})},        // rook down the file
        {"4k3/8/8/8/8/8/3q4/R3K2R w KQ - 0 1", squares({"d2"})},                 // queen next to the king
        {"4k3/8/8/b7/8/8/8/4K3 w - - 0 1", squares({"a5", "b4", "c3", "d2"})},   // bishop on the diagonal
        {"4k3/8/8/8/8/3n4/8/4K3 w - - 0 1", squares({"d3"})},                    // knight: no square between
        {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", squares({"d2"})},                    // pawn
        {"4k3/8/8/8/4r3/3n4/8/4K3 w - - 0 1", 0},                                // double check: king moves only
        {"r3k3/8/8/8/8/8/8/R3K3 b - - 0 1", 0},                                  // not in check
    };
    for (const Case& c : cases) EXPECT_EQ(CheckAnswerSquares(fen(c.fen)), c.answers) << c.fen;

    // Every move the answers rule out is one MakeMove refuses, in many positions in check
    // (en passant and king moves are never ruled out).
    const char* roots[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "8/8/8/2k5/3pP3/8/8/4K2B b - e3 0 1",
    };
    // Guard against a test that passes because it met nothing to test.
    int checks = 0, ruledOut = 0;
    for (const char* f : roots) {
        std::vector<Position> level{fen(f)};
        for (int ply = 0; ply < 2; ++ply) {
            std::vector<Position> next;
            for (const Position& pos : level) {
                MoveBuffer buffer;
                for (const auto& m : GenerateAllMoves(pos, buffer)) {
                    Position child;
                    if (MakeMove(pos, m.move, child)) next.push_back(child);
                }
            }
            // Children become the level to inspect, so the roots are never examined themselves:
            // the two rounds cover the positions one and two moves on.
            level.swap(next);
            for (const Position& pos : level) {
                // Outside check the answer set is 0 and would seem to rule out nearly every move.
                if (!IsInCheck(pos)) continue;
                ++checks;
                const Bitboard answers = CheckAnswerSquares(pos);
                MoveBuffer buffer;
                for (const auto& m : GenerateAllMoves(pos, buffer)) {
                    // Only moves that are ruled out matter here. A move that passes this filter
                    // may still be illegal, for instance when its piece is pinned.
                    if (!IgnoresCheck(m.move, answers)) continue;
                    ++ruledOut;
                    Position child;
                    ASSERT_FALSE(MakeMove(pos, m.move, child)) << String(m.move) << " in a child of " << f;
                }
            }
        }
    }
    EXPECT_GT(checks, 100);
    EXPECT_GT(ruledOut, 1000);
}

TEST_F(Board, AttackTest) {
    // The last argument of IsSquareAttacked is the attacking side. Whose turn it is plays no part:
    // Black's attacks are asked for with White to move.
    const Position pos = ParseFen("4k3/8/8/3p4/8/7n/8/R3K2B w - - 0 1");
    EXPECT_TRUE(IsSquareAttacked(pos, sq("e4"), Black));  // pawn d5
    EXPECT_TRUE(IsSquareAttacked(pos, sq("g1"), Black));  // knight h3
    EXPECT_TRUE(IsSquareAttacked(pos, sq("d7"), Black));  // king
    EXPECT_FALSE(IsSquareAttacked(pos, sq("d4"), Black));
    EXPECT_FALSE(IsSquareAttacked(pos, sq("d6"), Black));  // a pawn attacks forward only
    EXPECT_TRUE(IsSquareAttacked(pos, sq("a8"), White));   // rook up the file
    EXPECT_TRUE(IsSquareAttacked(pos, sq("d5"), White));   // bishop h1 along the long diagonal
    EXPECT_FALSE(IsSquareAttacked(pos, sq("c6"), White));  // behind the d5 pawn
    EXPECT_TRUE(IsInCheck(ParseFen("4k3/8/8/8/8/8/8/R3K2r w - - 0 1")));
}

TEST_F(Board, NullMove) {
    Position moved, passed;
    ASSERT_TRUE(MakeMove(InitialPosition, findMove(InitialPosition, "d2d4"), moved));
    MakeNullMove(moved, passed);
    EXPECT_EQ(passed.SideToMove, White);
    // Passing changes the side and takes the en-passant square out of the key, since the chance to
    // capture is gone after one move. Starting from a position after d2d4 makes sure there is such
    // a square to remove.
    EXPECT_EQ(passed.Key, moved.Key ^ zobristColor ^ zobristEpSquare[sq("d4")]);
    EXPECT_EQ(passed.PawnKey, moved.PawnKey ^ zobristColor);
    EXPECT_EQ(passed.Flags, moved.Flags);
    EXPECT_EQ(passed.LastMove, 0);
    EXPECT_EQ(passed.EpSquare, 0);
    // A pass counts as a reversible move: 0 after the pawn move becomes 1.
    EXPECT_EQ(passed.FiftyMove, moved.FiftyMove + 1);
    EXPECT_EQ(passed.Colours[White], moved.Colours[White]);
    expectWellFormed(passed);
}

TEST_F(Board, MoveText) {
    auto [child, ok] = MakeMoveLAN(InitialPosition, "e2e4");
    EXPECT_TRUE(ok);
    EXPECT_EQ(child.EpSquare, sq("e4"));
    auto [upper, okUpper] = MakeMoveLAN(InitialPosition, "E2E4");
    EXPECT_TRUE(okUpper);
    EXPECT_EQ(upper.Key, child.Key);

    // On failure the caller must get an empty position and not a copy of the parent or a half-made
    // child; this looks at every field.
    auto isZero = [](const Position& p) {
        Bitboard any = p.Colours[0] | p.Colours[1];
        for (Bitboard b : p.Pieces) any |= b;
        return any == 0 && p.Key == 0 && p.PawnKey == 0 && p.SideToMove == 0 && p.EpSquare == 0 && p.FiftyMove == 0 &&
               p.LastMove == 0 && p.Flags == 0;
    };
    // Texts of the wrong length, with blanks, non-ASCII letters or a zero byte, and well-formed
    // moves that are not available here. Two literals are split after a hex escape, because the
    // digits that follow would be read as part of it. The last one gives its length, or the string
    // would end before the zero byte and be a valid "e2e4".
    const std::string odd[] = {"e2e5",
                               "",
                               "e",
                               "e2",
                               "e2e",
                               "e2e4 ",
                               " e2e4",
                               "e2e4q",
                               "e2e4e2e4",
                               std::string(70000, 'e'),
                               "e2\xc3\xa9"
                               "4",
                               "\xef\xbd\x85"
                               "2e4",
                               "0000",
                               "e1g1",
                               std::string("e2e4\0", 5)};
    for (const auto& text : odd) {
        auto [p, good] = MakeMoveLAN(InitialPosition, text);
        // The message shows ten characters at most, since one entry has 70000.
        EXPECT_FALSE(good) << text.substr(0, 10);
        EXPECT_TRUE(isZero(p)) << text.substr(0, 10);
    }

    const Position castle = ParseFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    auto [castled, okCastle] = MakeMoveLAN(castle, "E1G1");
    ASSERT_TRUE(okCastle);
    EXPECT_EQ(castled.Pieces[Rook] & castled.Colours[White], squares({"a1", "f1"}));
    // The rook's own move to f1 must not be mistaken for castling.
    EXPECT_TRUE(MakeMoveLAN(castle, "h1f1").second);
    EXPECT_FALSE(MakeMoveLAN(castle, "e1h1").second);  // castling only as the king's move

    const Position promo = ParseFen("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    auto [queened, okQ] = MakeMoveLAN(promo, "b7b8Q");
    ASSERT_TRUE(okQ);
    EXPECT_EQ(queened.Pieces[Queen], squares({"b8"}));
    // A promotion has to name its piece: there is no default to a queen, and no king to promote
    // to.
    EXPECT_FALSE(MakeMoveLAN(promo, "b7b8").second);
    EXPECT_FALSE(MakeMoveLAN(promo, "b7b8k").second);

    // A matching but illegal move stops the search: false, all-zero position.
    const Position pinned = ParseFen("4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1");
    auto [p, good] = MakeMoveLAN(pinned, "e2c3");
    EXPECT_FALSE(good);
    EXPECT_TRUE(isZero(p));
}

// ---------------------------------------------------------------- hash-move test

TEST_F(Board, PseudoLegalityExamples) {
    const Position start = InitialPosition;
    EXPECT_FALSE(IsMovePseudoLegal(start, 0));
    EXPECT_FALSE(IsMovePseudoLegal(start, NewMove(sq("e7"), sq("e5"), Pawn, None, DoublePawnPush)));  // enemy piece
    EXPECT_FALSE(IsMovePseudoLegal(start, NewMove(sq("g1"), sq("e2"), Knight, None, Quiet)));         // own piece there
    EXPECT_TRUE(IsMovePseudoLegal(start, NewMove(sq("g1"), sq("f3"), Knight, None, Quiet)));
    EXPECT_FALSE(IsMovePseudoLegal(start, NewMove(sq("g1"), sq("f3"), Knight, Pawn, Capture)));  // nothing to take
    EXPECT_FALSE(IsMovePseudoLegal(start, NewMove(sq("e2"), sq("e4"), Pawn, None, Quiet)));      // wrong type
    EXPECT_FALSE(IsMovePseudoLegal(start, NewMove(sq("f1"), sq("c4"), Bishop, None, Quiet)));    // blocked
    EXPECT_FALSE(IsMovePseudoLegal(start, WhiteKingSideCastle));

    const Position black = ParseFen("r3k3/8/8/8/8/8/8/4K3 b q - 0 1");
    EXPECT_TRUE(IsMovePseudoLegal(black, BlackQueenSideCastle));
    EXPECT_FALSE(IsMovePseudoLegal(black, BlackKingSideCastle));
    EXPECT_FALSE(IsMovePseudoLegal(ParseFen("r3k3/8/8/8/8/8/8/4K3 b - - 0 1"), BlackQueenSideCastle));
    EXPECT_FALSE(IsMovePseudoLegal(ParseFen("rn2k3/8/8/8/8/8/8/4K3 b q - 0 1"), BlackQueenSideCastle));
    // The white rook on d1 attacks d8, which the king has to cross. In the next line the rook
    // attacks b8, which the king does not touch.
    EXPECT_FALSE(IsMovePseudoLegal(ParseFen("r3k3/8/8/8/8/8/8/3RK3 b q - 0 1"), BlackQueenSideCastle));
    EXPECT_TRUE(IsMovePseudoLegal(ParseFen("r3k3/8/8/8/8/8/8/1R2K3 b q - 0 1"), BlackQueenSideCastle));
    // The squares are those of castling on the king side but the type says queen side; a word
    // whose parts disagree must be refused.
    EXPECT_FALSE(IsMovePseudoLegal(black, NewMove(sq("e8"), sq("g8"), King, None, QueenSideCastle)));

    const Position ep = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
    EXPECT_TRUE(IsMovePseudoLegal(ep, NewMove(sq("e5"), sq("d6"), Pawn, Pawn, EnPassantCapture)));
    Position noEp = ep;
    // Nothing else differs, so the refusal comes from the en-passant square alone: the pawn still
    // stands on d5.
    noEp.EpSquare = 0;
    EXPECT_FALSE(IsMovePseudoLegal(noEp, NewMove(sq("e5"), sq("d6"), Pawn, Pawn, EnPassantCapture)));

    const Position promo = ParseFen("1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_TRUE(IsMovePseudoLegal(promo, NewMove(sq("a7"), sq("a8"), Pawn, None, RookPromotion)));
    EXPECT_TRUE(IsMovePseudoLegal(promo, NewMove(sq("a7"), sq("b8"), Pawn, Knight, KnightCapturePromotion)));
    // A pawn that reaches the last rank must promote; the quiet form of the same step never comes
    // from the generator.
    EXPECT_FALSE(IsMovePseudoLegal(promo, NewMove(sq("a7"), sq("a8"), Pawn, None, Quiet)));
}

// A hash move can come from any position with a colliding key: accepting it must mean that
// the generator produces exactly that move here, so making it can never break the board.
TEST_F(Board, PseudoLegalityAgreesWithTheGenerator) {
    const char* fens[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "4k3/8/8/2pPp3/8/8/8/4K3 w - e6 0 1",
        "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1",
        "r1n1k2r/1P4P1/8/8/8/8/1p4p1/R1N1K2R w KQkq - 0 1",
        "r1n1k2r/1P4P1/8/8/8/8/1p4p1/R1N1K2R b KQkq - 0 1",
    };
    // The positions are the roots and their legal children; the pool holds the moves of the roots.
    // Trying each pool move in each position imitates a move word that belongs to another
    // position.
    std::vector<Position> positions;
    std::vector<Move> pool;
    for (const char* f : fens) {
        const Position root = fen(f);
        positions.push_back(root);
        MoveBuffer buffer;
        for (const auto& m : GenerateAllMoves(root, buffer)) {
            // Added before the move is tried, so moves that leave the king in check are in the
            // pool as well: pseudo-legality does not judge them.
            pool.push_back(m.move);
            Position child;
            if (MakeMove(root, m.move, child)) positions.push_back(child);
        }
    }
    for (const Position& pos : positions) {
        MoveBuffer buffer;
        std::set<Move> generated;
        for (const auto& m : GenerateAllMoves(pos, buffer)) generated.insert(m.move);
        for (Move m : generated) ASSERT_TRUE(IsMovePseudoLegal(pos, m)) << String(m);
        for (Move m : pool) {
            // Compares whole words: a move with the right squares but another captured piece or
            // type counts as not generated and must be refused.
            ASSERT_EQ(IsMovePseudoLegal(pos, m), generated.count(m) == 1) << String(m);
            Position child;
            // An accepted move is also made, to show that boards and keys stay consistent.
            if (IsMovePseudoLegal(pos, m) && MakeMove(pos, m, child)) expectWellFormed(child);
        }
    }
}

// ---------------------------------------------------------------- checked FEN

TEST_F(Board, CheckedFenRefusals) {
    // The row with QQQK4 keeps eight pawns beside three queens; two of these would have to be
    // promoted pawns, and none is missing.
    const char* refused[] = {
        "",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",             // seven ranks
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1",  // nine ranks
        "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",     // a short rank
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1",  // not a piece letter
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ1BNR w kq - 0 1",    // no white king
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKKNR w kq - 0 1",    // two white kings
        "4k3/8/8/8/8/8/8/4K2p w - - 0 1",                            // pawn on rank 1
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                            // pawn on rank 8
        "4k3/8/8/8/8/8/8/r3K3 b - - 0 1",                            // white, not to move, in check
        "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                           // the king not to move in check
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1",
        "4k3/8/8/8/8/8/PPPPPPPP/QQQK4 w - - 0 1",  // more pieces than promotions allow
        "4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1",   // nine pawns
    };
    for (const char* text : refused) {
        auto [pos, reason] = ParseCheckedFen(text);
        // Checks that some reason is given, not its wording.
        EXPECT_FALSE(reason.empty()) << text;
    }
}

TEST_F(Board, CheckedFenDropsWhatCannotBeTrue) {
    struct Case {
        const char* input;
        const char* same;  // what ParseFen must give the same position for
    };
    // This parser is more lenient about layout than the raw one: runs of blanks count as one, and
    // missing fields take their defaults. Repeated castling letters do not cancel out here, so
    // "KQkqKQ" keeps all four rights. A right or en-passant square that the board contradicts is
    // dropped without refusing the line.
    const Case cases[] = {
        {StartFen.data(), StartFen.data()},
        {"  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR   w KQkq -  0 1 ", StartFen.data()},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", StartFen.data()},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqKQ - x y", StartFen.data()},
        // Rights without king or rook at home.
        {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"},
        {"r3k2r/8/8/8/8/8/8/3K3R w KQkq - 0 1", "r3k2r/8/8/8/8/8/8/3K3R w kq - 0 1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1"},
        // En passant: kept only behind a pawn that can just have advanced two squares.
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - e6 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/3n4/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/3n4/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/3n4/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - z9 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6xx 0 1", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1"},
        // A fifty-move field that is no number reads 0.
        {"4k3/8/8/8/8/8/8/4K3 w - - -3 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 12 1", "4k3/8/8/8/8/8/8/4K3 w - - 12 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 37abc 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 12 moves", "4k3/8/8/8/8/8/8/4K3 w - - 12 1"},
    };
    for (const auto& c : cases) {
        auto [pos, reason] = ParseCheckedFen(c.input);
        ASSERT_EQ(reason, "") << c.input;
        // The raw parser takes its text as it stands, so the second column has to be written with
        // just the rights and squares that hold.
        const Position expected = ParseFen(c.same);
        // Compares field by field, so that a failure names the field; equal keys would not show a
        // difference in the fifty-move count.
        EXPECT_EQ(pos.Flags, expected.Flags) << c.input;
        EXPECT_EQ(pos.EpSquare, expected.EpSquare) << c.input;
        EXPECT_EQ(pos.FiftyMove, expected.FiftyMove) << c.input;
        EXPECT_EQ(pos.Key, expected.Key) << c.input;
        EXPECT_EQ(pos.PawnKey, expected.PawnKey) << c.input;
        EXPECT_EQ(pos.SideToMove, expected.SideToMove) << c.input;
    }
}
