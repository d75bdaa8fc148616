// Static exchange evaluation: the exchange cases that matter, the attacker order, and colour
// symmetry over every capture of the sample positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "eval_fixtures.h"
#include "evaluation/see.h"

using namespace evaluation;
using backend::ParseFen;

namespace {

// Shared fixture for the tests below. It holds no state of its own, so each test builds its own
// positions.
class See : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, not before each test, so
    // whatever StartUp prepares is shared by them all.
    static void SetUpTestSuite() { evaltest::StartUp(); }
};

// Ranks count in steps of eight from a1 = 0 to h8 = 63, so "e5" gives 8 * 4 + 4 = 36. The name is
// not checked: it must be a lower-case file letter followed by a rank digit.
int sq(const char* name) { return 8 * (name[1] - '1') + (name[0] - 'a'); }

// The generated move with this text (quiet moves included).
backend::Move findMove(const backend::Position& pos, const std::string& text) {
    backend::MoveBuffer buffer{};
    for (const backend::EvaledMove& m : backend::GenerateAllMoves(pos, buffer))
        if (backend::String(m.move) == text) return m.move;
    // ADD_FAILURE marks the test as failed but lets it run on, and unlike FAIL it may be used in a
    // function that returns a value. The caller then carries on with move 0.
    ADD_FAILURE() << "no move " << text;
    return 0;
}

}  // namespace

TEST_F(See, ExchangesAgainstThresholds) {
    struct Case {
        const char* fen;
        // Must equal the text backend::String gives, so castling is the king's own step (e1g1) and
        // a promotion ends in its piece letter.
        const char* move;
        // The threshold is inclusive: winning the free pawn passes at 100 and fails at 101.
        int cutoff;
        bool expected;
        const char* what;
    };
    // Pairs of rows on one position pin the exact value of an exchange. With doubled rooks, the
    // knight brings 450 and the rooks then cancel out, so 450 holds and 451 does not. Castling and
    // en passant are both expected to count as exactly 0, even though the latter removes a pawn.
    // The king taking a defended rook is not a legal move, so that row relies on GenerateAllMoves
    // listing it anyway.
    const Case cases[] = {
        {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true, "pawn takes pawn"},
        {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 101, false, "pawn takes pawn, more than a pawn asked"},
        {"4k3/4p3/3p4/8/8/8/8/3QK3 w - - 0 1", "d1d6", 0, false, "queen takes a defended pawn"},
        {"4k3/8/3p4/8/8/8/8/3QK3 w - - 0 1", "d1d6", 100, true, "queen takes a free pawn"},
        {"4k3/8/3p4/8/8/8/8/3QK3 w - - 0 1", "d1d6", 101, false, "a free pawn is only a pawn"},
        {"4k3/8/3p4/8/8/8/8/1N2K3 w - - 0 1", "b1c3", 0, true, "quiet knight move to a safe square"},
        {"4k3/8/8/3p4/8/8/8/1N2K3 w - - 0 1", "b1c3", 0, true, "c3 is safe from d5"},
        {"4k3/8/8/8/3p4/8/8/1N2K3 w - - 0 1", "b1c3", 0, false, "quiet knight move onto a pawn-guarded square"},
        {"4k3/8/8/8/8/4p3/3r4/4K3 w - - 0 1", "e1d2", 0, false, "king takes a defended rook"},
        {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", "e1d2", 0, true, "king takes a free rook"},
        {"r3k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true, "castling, threshold 0"},
        {"r3k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false, "castling, threshold 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, true, "en passant, threshold 0"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 1, false, "en passant, threshold 1"},
        // Rook d2 takes the knight, d8 takes back, and the d1 rook behind joins in.
        {"3rk3/8/3n4/8/8/8/3R4/3RK3 w - - 0 1", "d2d6", 0, true, "doubled rooks win the knight"},
        {"3rk3/8/3n4/8/8/8/3R4/3RK3 w - - 0 1", "d2d6", 450, true, "a whole knight"},
        {"3rk3/8/3n4/8/8/8/3R4/3RK3 w - - 0 1", "d2d6", 451, false, "no more than the knight"},
        {"3rk3/8/3n4/8/8/8/3R4/4K3 w - - 0 1", "d2d6", 0, false, "a lone rook loses itself for the knight"},
        {"4k3/8/8/8/8/8/1P6/4K3 w - - 0 1", "b2b4", 0, true, "quiet pawn push"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1000, true, "quiet queen promotion on a safe square"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1201, false, "a promotion gains at most its difference"},
        {"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 0, false, "promotion onto a rook-guarded square"},
        {"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", 0, true, "capture promotion settles at once"},
    };
    for (const Case& c : cases) {
        const backend::Position pos = ParseFen(c.fen);
        EXPECT_EQ(SeeAbove(pos, findMove(pos, c.move), c.cutoff), c.expected) << c.what;
        // SeeSign takes no cutoff and has to agree with SeeAbove at 0, so only the rows with that
        // threshold can check it.
        if (c.cutoff == 0) { EXPECT_EQ(SeeSign(pos, findMove(pos, c.move)), c.expected) << c.what; }
    }
}

TEST_F(See, LeastValuableAttackerComesFirstAndXraysAppear) {
    // Every kind of White piece attacks e5: pawn d4, knight f3, bishop b2 (behind d4), rook e1,
    // queen h5 and king f4.
    const backend::Position pos = ParseFen("4k3/8/8/7Q/3P1K2/5N2/1B6/4R3 w - - 0 1");
    const backend::Bitboard all = pos.Colours[backend::White] | pos.Colours[backend::Black];
    const int e5 = sq("e5");
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, all), std::make_pair(backend::Pawn, sq("d4")));

    // Only the mask changes; pos still has the pawn on d4. The lookup must therefore ignore
    // attackers missing from the occupancy, as well as see through their squares.
    backend::Bitboard occupancy = all & ~backend::SquareMask[sq("d4")];
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::Knight, sq("f3")));
    occupancy &= ~backend::SquareMask[sq("f3")];
    // The b2 bishop sees e5 only now that d4 has left.
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::Bishop, sq("b2")));
    occupancy &= ~backend::SquareMask[sq("b2")];
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::Rook, sq("e1")));
    occupancy &= ~backend::SquareMask[sq("e1")];
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::Queen, sq("h5")));
    occupancy &= ~backend::SquareMask[sq("h5")];
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::King, sq("f4")));
    occupancy &= ~backend::SquareMask[sq("f4")];
    // With no attacker left the result is None with square 64, one past the last real square.
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::White, occupancy), std::make_pair(backend::None, 64));
    EXPECT_EQ(getLeastValuableAttacker(pos, e5, backend::Black, all), std::make_pair(backend::None, 64));
}

TEST_F(See, MirroredCapturesAgree) {
    // SeeAbove only answers yes or no, so several thresholds are needed to compare the values
    // behind it. The run -1, 0, 1 catches an error of one point around an even exchange.
    const int cutoffs[] = {-1000, -300, -1, 0, 1, 100, 350, 451, 700, 1300};
    int compared = 0;
    for (const std::string& fen : evaltest::SampleFens()) {
        const backend::Position pos = ParseFen(fen);
        const backend::Position mirror = evaltest::MirrorPosition(fen);
        backend::MoveBuffer buffer{};
        for (const backend::EvaledMove& m : backend::GenerateAllCaptures(pos, buffer)) {
            const backend::Move move = m.move;
            // The low six bits hold the origin and the next six the target; higher bits are kept
            // as they are. XOR with 56 flips the rank and keeps the file, so e4d5 (28 to 35)
            // becomes e5d4 (36 to 27).
            const backend::Move mirrored = (move & ~0xFFF) | (backend::From(move) ^ 56) | (backend::To(move) ^ 56) << 6;
            for (int cutoff : cutoffs) {
                // ASSERT leaves the test at the first mismatch, so the message names the one
                // position, move and cutoff to look at.
                ASSERT_EQ(SeeAbove(pos, move, cutoff), SeeAbove(mirror, mirrored, cutoff))
                    << fen << " " << backend::String(move) << " cutoff " << cutoff;
                compared++;
            }
        }
    }
    // Guards against passing with little or nothing compared. Each capture adds ten comparisons,
    // so the samples must supply more than 1000 captures.
    EXPECT_GT(compared, 10000);
}

namespace {

// The exchange played out plainly: every step looks for the cheapest attacker afresh.
bool plainSeeAbove(const backend::Position& pos, backend::Move move, int cutoff) {
    if (backend::Type(move) == backend::EnPassantCapture || backend::IsCastling(move)) return cutoff <= 0;
    int lastPiece = backend::IsPromotion(move) ? backend::PromotedPiece(move) : backend::MovedPiece(move);
    int value = SEEValues[backend::CapturedPiece(move)] - cutoff;
    if (backend::IsPromotion(move)) value += SEEValues[lastPiece] - SEEValues[backend::Pawn];
    if (value < 0) return false;
    value -= SEEValues[lastPiece];
    if (value >= 0) return true;
    const int to = backend::To(move);
    const int us = static_cast<int>(pos.SideToMove);
    backend::Bitboard occupancy = ((pos.Colours[backend::White] | pos.Colours[backend::Black]) &
                                   ~backend::SquareMask[backend::From(move)]) |
                                  backend::SquareMask[to];
    int side = us ^ 1;
    for (;;) {
        const auto [piece, from] = getLeastValuableAttacker(pos, to, side, occupancy);
        if (piece == backend::None) break;
        side ^= 1;
        if (lastPiece == backend::King) break;
        occupancy &= ~backend::SquareMask[from];
        value = -value - 1 - SEEValues[piece];
        lastPiece = piece;
        if (value >= 0) break;
    }
    return side != us;
}

}  // namespace

// The exchange keeps the slider attackers it has looked up until a capture opens one of their
// lines; it must answer exactly as the plain play-out does, over every move (quiet ones too) of
// the sample positions and of the positions one move later, at thresholds on both sides of 0.
TEST_F(See, AgreesWithThePlainPlayOut) {
    const int cutoffs[] = {-2000, -640, -360, -80, -18, 0, 1, 100, 451, 1300};
    std::vector<std::string> fens = evaltest::SampleFens();
    // Lines opened behind each kind of capturer: pawns and a queen before bishops, a rook
    // before a rook, and a king whose capture uncovers a bishop behind it (d4 after e3xd4 c5xd4).
    fens.insert(fens.end(), {"3q2k1/2b5/8/4p3/3P4/2B5/1Q6/3RK3 w - - 0 1",
                             "1k1r4/3r4/3q4/3p4/8/3R4/3R4/3QK3 w - - 0 1",
                             "6kb/8/8/2p1K3/3n4/4P3/8/8 w - - 0 1"});
    int compared = 0;
    for (const std::string& fen : fens) {
        const backend::Position root = ParseFen(fen);
        std::vector<backend::Position> positions{root};
        backend::MoveBuffer rootBuffer{};
        for (const backend::EvaledMove& m : backend::GenerateAllMoves(root, rootBuffer)) {
            backend::Position child;
            if (backend::MakeMove(root, m.move, child)) positions.push_back(child);
        }
        for (const backend::Position& pos : positions) {
            backend::MoveBuffer buffer{};
            for (const backend::EvaledMove& m : backend::GenerateAllMoves(pos, buffer))
                for (int cutoff : cutoffs) {
                    ASSERT_EQ(SeeAbove(pos, m.move, cutoff), plainSeeAbove(pos, m.move, cutoff))
                        << fen << " then " << backend::String(pos.LastMove) << ": " << backend::String(m.move)
                        << " cutoff " << cutoff;
                    compared++;
                }
        }
    }
    EXPECT_GT(compared, 1000000);
}
