// The exact order both generators emit moves in, move by move, on positions holding every kind of
// move. The search's ordering ties, the move-text matching and the root list all follow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/bitboard.h"
#include "backend/fen.h"
#include "backend/move.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "evaluation/eval.h"

using namespace backend;

namespace {

class MoveGenOrder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        backend::Init();
        evaluation::Init();
    }
};

std::vector<std::string> texts(std::span<const EvaledMove> moves) {
    std::vector<std::string> out;
    for (const auto& m : moves) out.push_back(String(m.move));
    return out;
}

// White to move: promotions by push and by capture (a8 rook, c8 knight), single and double
// pushes, en passant from both sides of d5, both castlings (g1 and c1 are attacked by the knight
// on e2, which neither castling tests), and captures by knight, bishop, rook, queen and king.
constexpr const char* WhiteFen = "r1n1k3/1P3p2/6n1/2PpP1N1/7p/1Q1B4/P3n1P1/R3K2R w KQ d6 0 1";
// The same position with colours exchanged and the board turned over: Black to move.
constexpr const char* BlackFen = "r3k2r/p3N1p1/1q1b4/7P/2pPp1n1/6N1/1p3P2/R1N1K3 b kq d3 0 1";

const std::vector<std::string> WhiteAll = {
    // pawns by square: a2, g2, c5, e5, b7
    "a2a3", "a2a4", "g2g3", "g2g4", "c5c6", "e5e6",
    "b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7c8q", "b7c8r", "b7c8b", "b7c8n",
    // en passant, then castling king side first
    "c5d6", "e5d6", "e1g1", "e1c1",
    // knight, king, rooks, bishop, queen; targets ascending
    "g5f3", "g5h3", "g5e4", "g5e6", "g5f7", "g5h7",
    "e1d1", "e1f1", "e1d2", "e1e2", "e1f2",
    "a1b1", "a1c1", "a1d1", "h1f1", "h1g1", "h1h2", "h1h3", "h1h4",
    "d3b1", "d3c2", "d3e2", "d3c4", "d3e4", "d3b5", "d3f5", "d3a6", "d3g6",
    "b3b1", "b3d1", "b3b2", "b3c2", "b3a3", "b3c3", "b3a4", "b3b4", "b3c4", "b3b5", "b3d5", "b3b6",
};
// En passant, pawns (queen promotions only), knight, bishop, rook, queen, king.
const std::vector<std::string> WhiteCaptures = {"c5d6", "e5d6", "b7b8q", "b7a8q", "b7c8q", "g5f7",
                                                "d3e2", "d3g6", "h1h4",  "b3d5",  "e1e2"};

const std::vector<std::string> BlackAll = {
    // pawns by square: b2, c4, e4, a7, g7
    "b2b1q", "b2b1r", "b2b1b", "b2b1n", "b2a1q", "b2a1r", "b2a1b", "b2a1n", "b2c1q", "b2c1r", "b2c1b", "b2c1n",
    "c4c3", "e4e3", "a7a6", "a7a5", "g7g6", "g7g5",
    "c4d3", "e4d3", "e8g8", "e8c8",
    "g4f2", "g4h2", "g4e3", "g4e5", "g4f6", "g4h6",
    "e8d7", "e8e7", "e8f7", "e8d8", "e8f8",
    "a8b8", "a8c8", "a8d8", "h8h5", "h8h6", "h8h7", "h8f8", "h8g8",
    "d6a3", "d6g3", "d6b4", "d6f4", "d6c5", "d6e5", "d6c7", "d6e7", "d6b8",
    "b6b3", "b6b4", "b6d4", "b6a5", "b6b5", "b6c5", "b6a6", "b6c6", "b6b7", "b6c7", "b6b8", "b6d8",
};
const std::vector<std::string> BlackCaptures = {"c4d3", "e4d3", "b2b1q", "b2a1q", "b2c1q", "g4f2",
                                                "d6g3", "d6e7", "h8h5",  "b6d4",  "e8e7"};

TEST_F(MoveGenOrder, EveryKindOfMoveInItsPlaceForBothColours) {
    struct Case {
        const char* fen;
        const std::vector<std::string>* all;
        const std::vector<std::string>* captures;
    };
    for (const Case& c : {Case{WhiteFen, &WhiteAll, &WhiteCaptures}, Case{BlackFen, &BlackAll, &BlackCaptures}}) {
        SCOPED_TRACE(c.fen);
        const Position pos = ParseFen(c.fen);
        MoveBuffer buffer;
        EXPECT_EQ(texts(GenerateAllMoves(pos, buffer)), *c.all);
        EXPECT_EQ(texts(GenerateAllCaptures(pos, buffer)), *c.captures);
    }
}

// The move words themselves: type, moved piece and captured piece of each kind of move.
TEST_F(MoveGenOrder, MoveWordsCarryTypeAndPieces) {
    struct Want {
        const char* text;
        int type, piece, captured;
    };
    const Want wants[] = {
        {"a2a3", Quiet, Pawn, None},
        {"a2a4", DoublePawnPush, Pawn, None},
        {"b7b8q", QueenPromotion, Pawn, None},
        {"b7b8r", RookPromotion, Pawn, None},
        {"b7b8b", BishopPromotion, Pawn, None},
        {"b7b8n", KnightPromotion, Pawn, None},
        {"b7a8q", QueenCapturePromotion, Pawn, Rook},
        {"b7a8r", RookCapturePromotion, Pawn, Rook},
        {"b7a8b", BishopCapturePromotion, Pawn, Rook},
        {"b7c8n", KnightCapturePromotion, Pawn, Knight},
        {"c5d6", EnPassantCapture, Pawn, Pawn},
        {"e5d6", EnPassantCapture, Pawn, Pawn},
        {"e1g1", KingSideCastle, King, None},
        {"e1c1", QueenSideCastle, King, None},
        {"g5f7", Capture, Knight, Pawn},
        {"g5e6", Quiet, Knight, None},
        {"e1e2", Capture, King, Knight},
        {"h1h4", Capture, Rook, Pawn},
        {"d3g6", Capture, Bishop, Knight},
        {"b3d5", Capture, Queen, Pawn},
        {"b3b6", Quiet, Queen, None},
    };
    const Position pos = ParseFen(WhiteFen);
    MoveBuffer buffer;
    const auto moves = GenerateAllMoves(pos, buffer);
    for (const Want& w : wants) {
        SCOPED_TRACE(w.text);
        Move found = 0;
        for (const auto& m : moves)
            if (String(m.move) == w.text) found = m.move;
        ASSERT_NE(found, 0);
        EXPECT_EQ(Type(found), w.type);
        EXPECT_EQ(MovedPiece(found), w.piece);
        EXPECT_EQ(CapturedPiece(found), w.captured);
    }
    EXPECT_EQ(WhiteKingSideCastle, NewMove(4, 6, King, None, KingSideCastle));
    // The capture generator's queen promotions carry the same words as the full generator's.
    const std::vector<EvaledMove> all(moves.begin(), moves.end());
    for (const auto& c : GenerateAllCaptures(pos, buffer)) {
        bool same = false;
        for (const auto& m : all) same = same || m.move == c.move;
        EXPECT_TRUE(same) << String(c.move);
    }
}

// Castling's conditions one at a time, starting from a position where both sides are allowed;
// the destination squares and b1 / b8 may be attacked.
TEST_F(MoveGenOrder, CastlingTestsEmptinessRightsAndTheTwoKingSquares) {
    struct Case {
        const char* fen;
        std::vector<std::string> castles;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},
        {"4k3/8/8/8/8/8/8/R3K2R w Q - 0 1", {"e1c1"}},              // K lost
        {"4k3/8/8/8/8/8/8/R3K2R w K - 0 1", {"e1g1"}},              // Q lost
        {"4k3/8/8/8/8/8/8/R3KN1R w KQ - 0 1", {"e1c1"}},            // f1 occupied
        {"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", {"e1g1"}},            // b1 occupied
        {"4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1", {"e1c1"}},            // g1 occupied
        {"4k3/8/8/8/8/8/8/R2NK2R w KQ - 0 1", {"e1g1"}},            // d1 occupied
        {"4k3/8/8/8/8/8/5r2/R3K2R w KQ - 0 1", {"e1c1"}},           // f1 attacked
        {"4k3/8/8/8/8/8/6r1/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},   // g1 attacked: still produced
        {"4k3/8/8/8/8/8/1r6/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},   // b1 attacked: still produced
        {"4k3/8/8/8/8/8/2r5/R3K2R w KQ - 0 1", {"e1g1", "e1c1"}},   // c1 attacked: still produced
        {"4k3/8/8/8/8/8/3r4/R3K2R w KQ - 0 1", {"e1g1"}},           // d1 attacked
        {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", {}},
        {"4k3/8/8/8/8/8/8/R3K2R w kq - 0 1", {}},                   // Black's rights are not White's
        {"4k3/8/8/8/7b/8/8/R3K2R w KQ - 0 1", {}},                  // e1 in check
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", {"e8g8", "e8c8"}},
        {"r3k2r/8/8/8/8/8/8/4K3 b KQ - 0 1", {}},
        {"r3k2r/8/8/8/8/8/8/4K3 b q - 0 1", {"e8c8"}},
        {"r3k2r/5R2/8/8/8/8/8/4K3 b kq - 0 1", {"e8c8"}},           // f8 attacked
        {"r3k2r/3R4/8/8/8/8/8/4K3 b kq - 0 1", {"e8g8"}},           // d8 attacked
        {"r3k2r/1R4R1/8/8/8/8/8/4K3 b kq - 0 1", {"e8g8", "e8c8"}}, // b8 and g8 attacked
        {"rn2k1nr/8/8/8/8/8/8/4K3 b kq - 0 1", {}},                 // b8 and g8 occupied
        {"r3k2r/8/8/8/B7/8/8/4K3 b kq - 0 1", {}},                  // e8 in check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const Position pos = ParseFen(c.fen);
        MoveBuffer buffer;
        std::vector<std::string> castles;
        for (const auto& m : GenerateAllMoves(pos, buffer))
            if (IsCastling(m.move)) castles.push_back(String(m.move));
        EXPECT_EQ(castles, c.castles);
    }
}

// A double push needs both squares ahead empty; a seventh-rank pawn with its square ahead taken
// only captures; en passant takes pawns beside the double-pushed one only on the same rank.
TEST_F(MoveGenOrder, PawnPushesAndEnPassantNeighbours) {
    struct Case {
        const char* fen;
        std::vector<std::string> pawnMoves;  // the full generator's pawn moves, in order
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", {}},                       // blocked: no double push either
        {"4k3/8/8/8/4n3/8/4P3/4K3 w - - 0 1", {"e2e3"}},                 // two ahead taken
        {"4k3/8/8/8/8/3p1p2/4P3/4K3 w - - 0 1", {"e2e3", "e2e4", "e2d3", "e2f3"}},
        {"1nbk4/1P6/8/8/8/8/8/4K3 w - - 0 1", {"b7c8q", "b7c8r", "b7c8b", "b7c8n"}},
        {"4k3/8/8/pP6/8/8/8/4K3 w - a6 0 1", {"b5b6", "b5a6"}},
        {"4k3/8/8/6Pp/8/8/8/4K3 w - h6 0 1", {"g5g6", "g5h6"}},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", {"e5e6", "e5d6"}},
        {"4k3/8/8/8/6pP/8/8/4K3 b - h3 0 1", {"g4g3", "g4h3"}},
        {"4k3/8/8/8/Pp6/8/8/4K3 b - a3 0 1", {"b4b3", "b4a3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        const Position pos = ParseFen(c.fen);
        MoveBuffer buffer;
        std::vector<std::string> pawnMoves;
        for (const auto& m : GenerateAllMoves(pos, buffer))
            if (MovedPiece(m.move) == Pawn) pawnMoves.push_back(String(m.move));
        EXPECT_EQ(pawnMoves, c.pawnMoves);
    }

    // En passant squares whose neighbour square number wraps round the board edge.
    Position wrap = ParseFen("4k3/8/P7/8/7P/8/8/4K3 w - - 0 1");
    for (int ep : {32 /* a5 */, 39 /* h5 */}) {
        wrap.EpSquare = ep;
        MoveBuffer buffer;
        for (const auto& m : GenerateAllMoves(wrap, buffer)) EXPECT_NE(Type(m.move), EnPassantCapture) << ep;
        for (const auto& m : GenerateAllCaptures(wrap, buffer)) EXPECT_NE(Type(m.move), EnPassantCapture) << ep;
    }
}

// The capture generator visits a pawn only when it has something to take or stands on the last
// rank but one; captures towards either board edge, for both colours.
TEST_F(MoveGenOrder, CaptureGeneratorFindsPawnCapturesTowardsBothEdges) {
    struct Case {
        const char* fen;
        std::vector<std::string> captures;
    };
    const Case cases[] = {
        {"4k3/8/n6n/1P4P1/8/8/8/4K3 w - - 0 1", {"b5a6", "g5h6"}},
        {"4k3/8/1n4n1/P6P/8/8/8/4K3 w - - 0 1", {"a5b6", "h5g6"}},
        {"4k3/8/8/8/1p4p1/N6N/8/4K3 b - - 0 1", {"b4a3", "g4h3"}},
        {"4k3/8/8/8/p6p/1N4N1/8/4K3 b - - 0 1", {"a4b3", "h4g3"}},
        {"4k3/8/8/8/8/8/4p3/3QKR2 b - - 0 1", {"e2d1q", "e2f1q"}},  // blocked ahead: captures only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        MoveBuffer buffer;
        EXPECT_EQ(texts(GenerateAllCaptures(ParseFen(c.fen), buffer)), c.captures);
    }
}

// Only the move part of each entry is written; the ordering value stays what the buffer held.
TEST_F(MoveGenOrder, GeneratorsLeaveTheOrderingValues) {
    const Position pos = ParseFen(WhiteFen);
    MoveBuffer buffer;
    for (auto& m : buffer) m.Value = 4242;
    for (const auto& m : GenerateAllMoves(pos, buffer)) EXPECT_EQ(m.Value, 4242);
    for (auto& m : buffer) m.Value = -17;
    for (const auto& m : GenerateAllCaptures(pos, buffer)) EXPECT_EQ(m.Value, -17);
}

}  // namespace
