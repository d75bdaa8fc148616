// The vantorel-referee developer tool (the self-play data generator's referee), run as a child
// process on piped input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "eval_fixtures.h"
#include "process_util.h"

namespace {

// Set-up runs once for the whole suite and prepares this process only. The tool is a separate
// child process started afresh by each Ask call, so no state passes between tests through it.
class RefereeTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }

    // Sends the whole batch, then closes the input before reading, so that the tool meets end of
    // input and can finish; ReadAll and Wait would otherwise risk waiting on a tool that still
    // expects lines.
    static std::vector<std::string> Ask(const std::vector<std::string>& input) {
        testutil::ChildProcess tool(testutil::BinaryPath("vantorel-referee"));
        for (const std::string& line : input) tool.Send(line);
        tool.CloseInput();
        std::vector<std::string> output = tool.ReadAll();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. Status 0 is required even when the batch holds bad lines.
        EXPECT_EQ(tool.Wait(), 0);
        return output;
    }
};

struct Answer {
    std::string fen, check;
    std::vector<std::string> moves;
};

// Needs an answer line with both separators; error lines are compared whole instead. For "F ; 0 ;
// a2a3", first is 1 and second is 5, so check is the 5 - 1 - 3 = 1 character at index 4.
Answer Split(const std::string& line) {
    Answer a;
    // The second separator is matched without a trailing space, so a line that ends right after
    // it, with no moves, still splits.
    const size_t first = line.find(" ; "), second = line.find(" ;", first + 3);
    a.fen = line.substr(0, first);
    a.check = line.substr(first + 3, second - first - 3);
    std::istringstream rest(line.substr(second + 2));
    for (std::string m; rest >> m;) a.moves.push_back(m);
    return a;
}

bool Has(const std::vector<std::string>& moves, const std::string& m) {
    for (const auto& x : moves)
        if (x == m) return true;
    return false;
}

}  // namespace

TEST_F(RefereeTool, AnswersGameEndsRightsAndErrors) {
    struct Case {
        std::string input, fen, check;
        int moveCount;            // -1: not checked
        std::vector<std::string> mustHave;
    };
    // The expected FENs end in full-move number 1 however many moves were played, and e3 is
    // written after e2e4 though no black pawn can capture there.
    const std::vector<Case> cases = {
        {"startpos moves e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "0", 20, {"g8f6"}},
        // Checkmate: in check with no legal move.
        {"startpos moves f2f3 e7e5 g2g4 d8h4", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 1", "1", 0,
         {}},
        // Stalemate: no legal move, not in check.
        {"fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "0", 0, {}},
        // A king move drops both of that side's rights; the fifty-move count goes on.
        {"startpos moves e2e4 e7e5 e1e2", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPPKPPP/RNBQ1BNR b kq - 1 1", "0", -1, {}},
        // A rook move drops one right; castling is offered when allowed (g8 is attacked).
        {"fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves h1g1", "r3k2r/8/8/8/8/8/8/R3K1R1 b Qkq - 1 1", "0", 25,
         {"e8c8"}},
        {"fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "0", 9, {"a7a8q", "a7a8n"}},
        // En passant is offered right after the double step.
        {"startpos moves e2e4 a7a6 e4e5 d7d5", "rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 1", "0", -1,
         {"e5d6"}},
    };
    std::vector<std::string> input;
    for (const Case& c : cases) input.push_back(c.input);
    // The bad lines follow the good ones, so their answers start at index cases.size().
    for (const char* bad : {"startpos moves e2e5", "fen 8/8/8/8/8/8/8/8 w - - 0 1", "position startpos", "",
                            "startpos e2e4"})
        input.push_back(bad);

    const std::vector<std::string> output = Ask(input);
    // Fatal, since the loops below pair output[i] with input[i]. It also shows that a bad line,
    // even an empty one, gets exactly one answer and doesn't stop the tool.
    ASSERT_EQ(output.size(), input.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Answer a = Split(output[i]);
        EXPECT_EQ(a.fen, cases[i].fen) << cases[i].input;
        EXPECT_EQ(a.check, cases[i].check) << cases[i].input;
        if (cases[i].moveCount >= 0) {
            EXPECT_EQ(static_cast<int>(a.moves.size()), cases[i].moveCount) << cases[i].input;
        }
        for (const std::string& m : cases[i].mustHave) EXPECT_TRUE(Has(a.moves, m)) << cases[i].input << ": " << m;
    }
    EXPECT_EQ(output[cases.size()], "error ; illegal move e2e5");
    // Only the error prefix is fixed for these; rfind from position 0 can match nowhere but at the
    // start.
    for (size_t i = cases.size() + 1; i < output.size(); i++)
        EXPECT_EQ(output[i].rfind("error ; ", 0), 0u) << input[i] << " -> " << output[i];
}

TEST_F(RefereeTool, WrittenFenReadsBackToTheSamePosition) {
    std::vector<std::string> input;
    std::vector<backend::Position> positions;
    for (const std::string& fen : evaltest::SampleFens()) {
        auto [pos, reason] = backend::ParseCheckedFen(fen);
        // Skipping before both pushes keeps input and positions in step by index.
        if (!reason.empty()) continue;
        input.push_back("fen " + fen);
        positions.push_back(pos);
        if (input.size() == 300) break;
    }
    // Without this, a sample set with every FEN rejected would pass unchecked.
    ASSERT_FALSE(input.empty());
    const std::vector<std::string> output = Ask(input);
    ASSERT_EQ(output.size(), input.size());
    for (size_t i = 0; i < input.size(); i++) {
        const Answer a = Split(output[i]);
        auto [back, reason] = backend::ParseCheckedFen(a.fen);
        ASSERT_TRUE(reason.empty()) << a.fen << ": " << reason;
        // The key covers placement, side to move, castling rights and the en-passant square.
        EXPECT_EQ(back.Key, positions[i].Key) << input[i] << " -> " << a.fen;
        // Compared separately because the key leaves this counter out.
        EXPECT_EQ(back.FiftyMove, positions[i].FiftyMove) << input[i];
        EXPECT_EQ(static_cast<int>(a.moves.size()), static_cast<int>(backend::GenerateAllLegalMoves(positions[i]).size()))
            << input[i];
    }
}
