// The vantorel-eval developer tool, run as a child process on piped input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_fixtures.h"
#include "process_util.h"

namespace {

// Checks the tool against the evaluator linked into the test. The test builds two parallel lists,
// input lines and expected output lines, pipes the first through a child process and compares what
// comes back by index. Every input line must therefore have exactly one expected line.
class EvalTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
};

}  // namespace

TEST_F(EvalTool, PrintsOneValuePerLineInOrderAndFlagsBadLines) {
    std::vector<std::string> input;
    std::vector<std::string> expected;
    {
        evaltest::ScopedPawnKingTable table(false);
        const std::vector<std::string>& fens = evaltest::SampleFens();
        for (size_t i = 0; i < 200 && i < fens.size(); i++) {
            // Alternate bare FENs with data lines carrying a result after the fields.
            input.push_back(i % 2 == 0 ? fens[i] : fens[i] + ";1/2-1/2");
            expected.push_back(std::to_string(evaluation::Evaluate(backend::ParseFen(fens[i]))));
            // True for i = 7, 57, 107 and 157, so bad lines land between good ones and show that
            // the tool carries on after them. The empty string counts too: it must yield its own
            // "invalid", or every later answer would shift by one.
            if (i % 50 == 7) {
                for (const char* bad : {"not a fen", "", "8/8/8/8/8/8/8/8 w - - 0 1",
                                        "4k3/8/8/8/8/8/8/4K2P w - - 0 1", "4k3/8/8/8/8/8/8/4K3 x - - 0 1"}) {
                    input.push_back(bad);
                    expected.push_back("invalid");
                }
            }
        }
    }
    // A literal score, unlike the computed ones above, so a change in the evaluation itself also
    // shows up here.
    input.push_back(std::string(backend::StartFen) + ";1-0");
    expected.push_back("27");

    testutil::ChildProcess tool(testutil::BinaryPath("vantorel-eval"));
    for (const std::string& line : input) tool.Send(line);
    tool.CloseInput();
    const std::vector<std::string> output = tool.ReadAll();
    EXPECT_EQ(tool.Wait(), 0);
    // Stops the test on a length mismatch, since the loop below indexes both lists.
    ASSERT_EQ(output.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(output[i], expected[i]) << "line " << i << ": " << input[i];
}
