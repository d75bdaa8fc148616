// Every saved input of the fuzz targets, replayed through the same checks: the seeds and the
// inputs that once broke a rule stay regression tests in every build, fuzzer or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "tests/fuzz/input_checks.h"

namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(std::string_view);

// Ties a corpus directory to the check that replays it. Each entry of the table becomes one
// parameterized test, which reads the files of its directory and passes their raw bytes to the
// check; an empty string back means that every rule held. A separate test feeds BoardProblem
// deliberately broken boards.
struct Target {
    const char* name;  // the directory under tests/fuzz/corpus
    Check check;
};

const Target targets[] = {
    {"uci_session", fuzzcheck::UciSession},
    {"position_command", fuzzcheck::PositionCommand},
    {"data_line", fuzzcheck::DataLine},
    {"suite_line", fuzzcheck::SuiteLine},
};

class FuzzCorpus : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() { fuzzcheck::StartUp(); }
};

TEST_P(FuzzCorpus, EveryInputKeepsTheRules) {
    const fs::path dir = fs::path(VANTOREL_SOURCE_DIR) / "tests/fuzz/corpus" / GetParam().name;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    // Directory iteration order is unspecified; sorting keeps runs and their failure output
    // comparable.
    std::sort(files.begin(), files.end());
    // Without this, an empty directory would pass with nothing checked.
    ASSERT_FALSE(files.empty()) << dir;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(GetParam().check(input), "") << file.filename();
    }
}

INSTANTIATE_TEST_SUITE_P(, FuzzCorpus, ::testing::ValuesIn(targets),
                         [](const auto& param) { return std::string(param.param.name); });

// The rules themselves catch broken boards, so a passing corpus means something.
TEST(FuzzChecks, BoardRulesRefuseBrokenBoards) {
    fuzzcheck::StartUp();
    using namespace backend;
    struct Case {
        const char* fen;
        const char* problem;
    };
    // BoardProblem returns the first rule broken, so each board has to satisfy the rules tested
    // before the one it names. In the last case the board stores the square of the advanced pawn,
    // not the FEN's target: e6 becomes e5, 4 * 8 + 4 = 36.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", "a castling right without king and rook at home"},
        {"4k3/8/8/8/8/8/8/r3K3 b - - 0 1", "side not to move in check"},
        {"4k3/8/8/8/8/8/8/4K2p w - - 0 1", "a pawn on the first or last rank"},
        {"4k3/8/8/8/8/8/8/8 w - - 0 1", "not one king a side"},
        {"4k3/8/8/8/8/8/8/4K3 w - e6 0 1", "en-passant square 36 without a pawn just advanced"},
    };
    for (const auto& c : cases) EXPECT_EQ(fuzzcheck::BoardProblem(ParseFen(c.fen)), c.problem) << c.fen;
    EXPECT_EQ(fuzzcheck::MovesProblem(ParseFen(StartFen)), "");
    Position stale = ParseFen(StartFen);
    // One flipped bit leaves the pieces intact, so only the comparison with a fresh hash can
    // object.
    stale.Key ^= 1;
    EXPECT_EQ(fuzzcheck::BoardProblem(stale), "keys differ from a fresh hash");
}

}  // namespace
