// Perft: leaf counts of the legal move tree against the published values, the keys of every
// node against a full re-hash, the hash-move test over whole trees, and the perft tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "process_util.h"

using namespace backend;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

uint64_t perft(const Position& pos, int depth) {
    MoveBuffer buffer;
    Position child;
    uint64_t nodes = 0;
    for (const EvaledMove& m : GenerateAllMoves(pos, buffer))
        if (MakeMove(pos, m.move, child)) nodes += depth == 1 ? 1 : perft(child, depth - 1);
    return nodes;
}

struct PerftCase {
    const char* name;
    const char* fen;
    std::vector<uint64_t> counts;  // depth 1, 2, ...
    int depth, sanitizedDepth;     // how deep to check in each build
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PerftCase& c, std::ostream* os) { *os << c.name; }

const PerftCase perftCases[] = {
    {"start",
     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     {20, 400, 8902, 197281, 4865609, 119060324},
     5,
     4},
    {"kiwipete",
     "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
     {48, 2039, 97862, 4085603, 193690690},
     4,
     3},
    {"endgame", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624, 11030083}, 5, 4},
    {"promotions",
     "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     {6, 264, 9467, 422333, 15833292},
     4,
     3},
    {"promotions mirrored",
     "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
     {6, 264, 9467, 422333, 15833292},
     4,
     3},
    {"talkchess",
     "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
     {44, 1486, 62379, 2103487, 89941194},
     4,
     3},
    {"middlegame",
     "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     {46, 2079, 89890, 3894594, 164075551},
     4,
     3},
    // Kiwipete without its h3 pawn: more castling and more room for the white pieces.
    {"kiwipete without h3",
     "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q2/PPPBBPPP/R3K2R w KQkq - 0 1",
     {49, 2125, 104208, 4394221},
     3,
     2},
    // En passant that would expose the king; two pawns that may take en passant, one pinned.
    {"en passant pins", "8/8/8/K2pP2r/8/8/8/4k3 w - d6 0 1", {6, 96, 656, 11689}, 4, 3},
    {"two en passant takers", "8/8/4k3/8/2pPp3/8/B7/7K b - d3 0 1", {9, 61, 503, 4754}, 4, 3},
};

class Perft : public ::testing::TestWithParam<PerftCase> {
protected:
    static void SetUpTestSuite() { Init(); }
};

}  // namespace

TEST_P(Perft, LeafCountsMatchKnownValues) {
    const PerftCase& c = GetParam();
    auto [pos, reason] = ParseCheckedFen(c.fen);
    ASSERT_EQ(reason, "");
    const int depth = sanitized ? c.sanitizedDepth : c.depth;
    for (int d = 1; d <= depth && d <= static_cast<int>(c.counts.size()); ++d)
        EXPECT_EQ(perft(pos, d), c.counts[d - 1]) << c.name << " depth " << d;
}

INSTANTIATE_TEST_SUITE_P(Positions, Perft, ::testing::ValuesIn(perftCases), [](const auto& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

namespace {

struct TreeStats {
    uint64_t nodes = 0;
    int keyMismatches = 0, pawnKeyMismatches = 0, rejectedGenerated = 0, badBoards = 0, keyAfterMismatches = 0;
};

// Visits every node to the depth: incremental keys against a re-hash, the board invariants,
// the hash-move test on every generated move, MakeLegalMove against MakeMove, and the key
// foretold before a move is made against the key of the position it makes.
void walkTree(const Position& pos, int depth, TreeStats& stats) {
    ++stats.nodes;
    Position rehashed = pos;
    HashPosition(rehashed);
    stats.keyMismatches += rehashed.Key != pos.Key;
    stats.pawnKeyMismatches += rehashed.PawnKey != pos.PawnKey;
    Bitboard all = 0, overlap = pos.Colours[0] & pos.Colours[1];
    for (Bitboard b : pos.Pieces) {
        overlap |= all & b;
        all |= b;
    }
    stats.badBoards += overlap != 0 || all != (pos.Colours[0] | pos.Colours[1]) ||
                       PopCount(pos.Pieces[King] & pos.Colours[White]) != 1 ||
                       PopCount(pos.Pieces[King] & pos.Colours[Black]) != 1;
    if (depth == 0) return;
    MoveBuffer buffer;
    for (const EvaledMove& m : GenerateAllMoves(pos, buffer)) {
        stats.rejectedGenerated += !IsMovePseudoLegal(pos, m.move);
        Position child, legal;
        if (!MakeMove(pos, m.move, child)) continue;
        MakeLegalMove(pos, m.move, legal);
        stats.keyMismatches += legal.Key != child.Key || legal.SideToMove != child.SideToMove;
        stats.keyAfterMismatches += KeyAfter(pos, m.move) != child.Key;
        walkTree(child, depth - 1, stats);
    }
}

}  // namespace

TEST(PerftTree, KeysAndBoardsStayConsistentAtEveryNode) {
    Init();
    const int depth = sanitized ? 2 : 3;
    for (const PerftCase& c : perftCases) {
        TreeStats stats;
        walkTree(ParseCheckedFen(c.fen).first, depth, stats);
        EXPECT_GT(stats.nodes, 1u) << c.name;
        EXPECT_EQ(stats.keyMismatches, 0) << c.name;
        EXPECT_EQ(stats.pawnKeyMismatches, 0) << c.name;
        EXPECT_EQ(stats.rejectedGenerated, 0) << c.name;
        EXPECT_EQ(stats.badBoards, 0) << c.name;
        EXPECT_EQ(stats.keyAfterMismatches, 0) << c.name;
    }
}

namespace {

// Counts the nodes whose capture list is not, word for word and ignoring order, the captures and
// queen promotions of the full list, whose words the tree walk above holds to the hash-move test.
void walkCaptures(const Position& pos, int depth, int& mismatches) {
    MoveBuffer all, captures;
    std::vector<Move> expected, got;
    for (const EvaledMove& m : GenerateAllMoves(pos, all))
        if (IsPromotion(m.move) ? PromotedPiece(m.move) == Queen : IsCapture(m.move)) expected.push_back(m.move);
    for (const EvaledMove& m : GenerateAllCaptures(pos, captures)) got.push_back(m.move);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    mismatches += expected != got;
    if (depth == 0) return;
    for (const EvaledMove& m : GenerateAllMoves(pos, all)) {
        Position child;
        if (MakeMove(pos, m.move, child)) walkCaptures(child, depth - 1, mismatches);
    }
}

}  // namespace

TEST(PerftTree, CaptureListsMatchTheFullListsCaptures) {
    Init();
    for (const PerftCase& c : perftCases) {
        int mismatches = 0;
        walkCaptures(ParseCheckedFen(c.fen).first, sanitized ? 2 : 3, mismatches);
        EXPECT_EQ(mismatches, 0) << c.name;
    }
}

// ---------------------------------------------------------------- the perft tool

namespace {

struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

ToolRun runPerftTool(const std::vector<std::string>& args) {
    testutil::ChildProcess child(testutil::BinaryPath("vantorel-perft"), args);
    child.CloseInput();
    ToolRun run;
    run.lines = child.ReadAll();
    run.status = child.Wait();
    return run;
}

}  // namespace

TEST(PerftTool, CountsAndDivides) {
    auto run = runPerftTool({"startpos", "3"});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "8902");

    run = runPerftTool({"--divide", "startpos", "1"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 21u);
    EXPECT_EQ(run.lines.front(), "a2a3 1");
    EXPECT_EQ(run.lines[19], "g1h3 1");
    EXPECT_EQ(run.lines.back(), "20");

    // Moves are applied first; only legal moves are listed, in generation order.
    run = runPerftTool({"--divide", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "2", "moves", "E1G1", "a8a1"});
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i)
        sum += std::stoull(run.lines[i].substr(run.lines[i].find(' ') + 1));
    EXPECT_EQ(std::to_string(sum), run.lines.back());
    EXPECT_EQ(run.lines, (std::vector<std::string>{"g1f2 27", "g1g2 24", "f1a1 15", "f1b1 23", "f1c1 24", "f1d1 23",
                                                   "f1e1 5", "141"}));
}

// The tool counts the last ply in bulk, with its own shortcut past MakeMove: same counts.
TEST(PerftTool, BulkCountsMatchKnownValues) {
    // Each launch pays the start-up, which is slow under the sanitizers.
    const size_t cases = sanitized ? 4 : std::size(perftCases);
    for (size_t i = 0; i < cases; ++i) {
        const PerftCase& c = perftCases[i];
        const int depth = sanitized ? 2 : 3;
        auto run = runPerftTool({c.fen, std::to_string(depth)});
        EXPECT_EQ(run.status, 0) << c.name;
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines.back(), std::to_string(c.counts[depth - 1])) << c.name;
    }
}

TEST(PerftTool, RefusesBadInput) {
    EXPECT_EQ(runPerftTool({"startpos", "2", "moves", "e2e5"}).status, 1);
    EXPECT_EQ(runPerftTool({"8/8/8/8/8/8/8/8 w - - 0 1", "1"}).status, 1);
    EXPECT_EQ(runPerftTool({"startpos", "x"}).status, 1);
    EXPECT_EQ(runPerftTool({"startpos"}).status, 1);
    EXPECT_EQ(runPerftTool({"startpos", "0"}).lines, std::vector<std::string>{"1"});
}
