// The bench mode: reading the EPD suite, its failures, and runs of the real binary.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "engine/bench.h"
#include "process_util.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// A fresh directory under the system's temporary one, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vantorel-bench-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path = made;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& name, const std::string& content) const {
        fs::path file = path / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    fs::path path;
};

bool samePosition(const backend::Position& a, const backend::Position& b) {
    for (int c = 0; c < 2; ++c)
        if (a.Colours[c] != b.Colours[c]) return false;
    for (int p = 0; p < 6; ++p)
        if (a.Pieces[p] != b.Pieces[p]) return false;
    return a.Key == b.Key && a.PawnKey == b.PawnKey && a.SideToMove == b.SideToMove && a.EpSquare == b.EpSquare &&
           a.FiftyMove == b.FiftyMove && a.Flags == b.Flags;
}

class BenchSuite : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] { backend::Init(); });
    }
};

TEST_F(BenchSuite, SuitePositionsKeepOnlyTheRightsAndTargetsTheBoardAllows) {
    // The raw FEN text once became the position: castling rights without the rook let the
    // generator castle a rook that was not there, and any en-passant field was taken.
    struct Case {
        const char* line;
        const char* same;  // the position it must give
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w KQkq - bm Kd1; id \"rights\";", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K2R w KQkq e3 bm Kd1; id \"ep\";", "4k3/8/8/8/8/8/8/4K2R w K - 0 1"},
        // Two blanks made the raw reader see an empty castling field and "d0" as the target
        // (found by the suite-line fuzz target).
        {"4k3/8/8/8/8/8/8/4K3 b  d0 bm Kd1; id \"blanks\";", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
    };
    for (const auto& c : cases) {
        auto test = engine::readEPDLine(c.line);
        ASSERT_TRUE(test) << c.line;
        EXPECT_TRUE(samePosition(test->position, backend::ParseFen(c.same))) << c.line;
    }
}

TEST_F(BenchSuite, SkippedLinesSayWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - id \"x\";", "no \" bm \" operation"},
        {"4k3/8/8/8/8/8/8/4K3 w - - bm Kd1", "no \";\" after the best moves"},
        {"4k3/8/8/8/8/8/8/4KK2 w - - bm Kd1; id \"x\";", "each side needs exactly one king"},
    };
    for (const auto& [line, why] : cases) {
        std::string reason;
        EXPECT_FALSE(engine::readEPDLine(line, &reason)) << line;
        EXPECT_EQ(reason, why) << line;
    }
}

TEST_F(BenchSuite, LoadEpdReadsRecordsAndSkipsOddLines) {
    TempDir dir;
    fs::path file = dir.write("suite.epd",
                              "8/2R3p1/3p1pkp/4b3/P1p1P1P1/4K2P/2PB4/1r6 b - - bm d5; id \"VT.001\";\n"
                              "no best move here; id \"x\";\n"
                              "\n"
                              "r1bqk2r/pp3ppp/5n2/3pb3/3p4/3B4/PP1N1PPP/R1BQ1RK1 w kq - bm Re1 Nf3; id \"VT.003\";\r\n"
                              "8/8/8/8/8/8/8/K6k w - - bm Kb2\n"
                              "garbage fen bm e4; id \"bad\";\n"
                              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 bm e5; id \"last\"");
    auto tests = engine::loadEPD(file.string());
    ASSERT_EQ(tests.size(), 3u);

    EXPECT_EQ(tests[0].bestMoves, Words{"d5"});
    EXPECT_EQ(tests[0].id, " id \"VT.001\"");
    EXPECT_TRUE(samePosition(tests[0].position,
                             backend::ParseFen("8/2R3p1/3p1pkp/4b3/P1p1P1P1/4K2P/2PB4/1r6 b - - 0 1")));
    EXPECT_EQ(tests[0].position.FiftyMove, 0);
    EXPECT_EQ(tests[0].position.SideToMove, backend::Black);

    EXPECT_EQ(tests[1].bestMoves, (Words{"Re1", "Nf3"}));
    EXPECT_EQ(tests[1].id, " id \"VT.003\"");
    EXPECT_EQ(tests[1].position.SideToMove, backend::White);

    // A last line without line feed counts; the id is whatever stands after the first ";".
    EXPECT_EQ(tests[2].bestMoves, Words{"e5"});
    EXPECT_EQ(tests[2].id, " id \"last\"");
    EXPECT_TRUE(samePosition(tests[2].position,
                             backend::ParseFen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1")));
}

TEST_F(BenchSuite, ShippedSuiteLoadsWhole) {
    // The test runs from the source tree; every line of the shipped suite is a record.
    auto tests = engine::loadEPD("./engine/test_positions/WinAtChess.epd");
    std::ifstream in("./engine/test_positions/WinAtChess.epd");
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    EXPECT_EQ(tests.size(), lines);
    EXPECT_GT(tests.size(), 100u);
    for (const auto& t : tests) {
        EXPECT_EQ(t.id.rfind(" id \"", 0), 0u) << t.id;
        EXPECT_FALSE(t.bestMoves.empty());
    }
}

// Runs "vantorel bench" in dir, standard error folded into the output.
struct BenchRun {
    int status;
    Words lines;
};
BenchRun runBench(const fs::path& dir) {
    testutil::ChildProcess child("/bin/sh", {"-c", "exec \"$0\" bench 2>&1", testutil::BinaryPath("vantorel")},
                                 dir.string());
    BenchRun run;
    run.lines = child.ReadAll();
    run.status = child.Wait();
    return run;
}

// "YYYY/MM/DD HH:MM:SS " and a message.
bool isDatedError(const std::string& line) {
    const std::string form = "dddd/dd/dd dd:dd:dd ";
    if (line.size() <= form.size() || line[form.size()] == ' ') return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
    return true;
}

TEST_F(BenchSuite, UnreadableSuiteFailsWithDatedError) {
    TempDir empty;
    BenchRun run = runBench(empty.path);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(isDatedError(run.lines[0])) << run.lines[0];
    EXPECT_NE(run.lines[0].find("WinAtChess.epd"), std::string::npos) << run.lines[0];

    // A directory where the file should be, and a line over the limit, are read errors.
    TempDir withDir;
    fs::create_directories(withDir.path / "engine/test_positions/WinAtChess.epd");
    run = runBench(withDir.path);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(isDatedError(run.lines[0])) << run.lines[0];

    TempDir longLine;
    longLine.write("engine/test_positions/WinAtChess.epd",
                   "8/8/8/8/8/8/8/K6k w - - bm Kb2; id \"" + std::string(70000, 'x') + "\";\n");
    run = runBench(longLine.path);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(isDatedError(run.lines[0])) << run.lines[0];
}

TEST_F(BenchSuite, RunsAreRepeatable) {
    // A few positions of the shipped suite, to keep the run short.
    std::ifstream in("./engine/test_positions/WinAtChess.epd");
    std::string suite, line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) suite += line + "\n";
    suite += "7k/8/8/8/8/8/8/K5R1 b - - bm Kh7; id \"single reply\";\n";
    TempDir dir;
    dir.write("engine/test_positions/WinAtChess.epd", suite);

    std::string nodes[2];
    for (auto& n : nodes) {
        BenchRun run = runBench(dir.path);
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 3u);
        const char* labels[] = {"Time", "Nodes", "NPS"};
        for (int i = 0; i < 3; ++i) {
            std::string prefix = std::string(labels[i]) + "\t:\t";
            ASSERT_EQ(run.lines[i].rfind(prefix, 0), 0u) << run.lines[i];
            std::string number = run.lines[i].substr(prefix.size());
            EXPECT_FALSE(number.empty());
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << run.lines[i];
        }
        n = run.lines[1];
        EXPECT_NE(n, "Nodes\t:\t0");
    }
    // Fresh tables for every position and one thread: the count depends on nothing else.
    EXPECT_EQ(nodes[0], nodes[1]);
}

TEST_F(BenchSuite, EverySkippedSuiteLineIsNamedOnStandardError) {
    TempDir dir;
    const fs::path suite = dir.write("engine/test_positions/WinAtChess.epd",
                                     "8/8/8/8/8/8/8/K6k w - - bm Kb2; id \"good\";\n"
                                     "8/8/8/8/8/8/8/K6k w - - id \"no best move\";\n"
                                     "\n"
                                     "8/8/8/8/8/8/8/K6k w - - bm Kb2\n"
                                     "8/8/8/8/8/8/8/K7 w - - bm Kb2; id \"one king\";\n"
                                     "4k3/8/8/8/8/8/8/r3K3 b - - bm Kd7; id \"white in check, black to move\";\n"
                                     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 bm e5; id \"good\";\n");
    BenchRun run = runBench(dir.path);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 5u + 3u);
    const std::string where = fs::absolute(suite).string() + ":";
    EXPECT_EQ(run.lines[0], where + "2: line skipped: no \" bm \" operation");
    EXPECT_EQ(run.lines[1], where + "3: line skipped: no \" bm \" operation");
    EXPECT_EQ(run.lines[2], where + "4: line skipped: no \";\" after the best moves");
    EXPECT_EQ(run.lines[3], where + "5: line skipped: each side needs exactly one king");
    EXPECT_EQ(run.lines[4], where + "6: line skipped: side not to move is in check");
    EXPECT_EQ(run.lines[5].rfind("Time\t:\t", 0), 0u) << run.lines[5];
    EXPECT_NE(run.lines[6], "Nodes\t:\t0");
}

// The README quotes the whole suite's node count as the engine's search signature: a change
// that alters the search must say so there, and one that should not (a refactor, a speed-up)
// must keep it. Release builds only; under the sanitizers the same count takes minutes.
TEST_F(BenchSuite, WholeSuiteMatchesTheSignatureInTheReadme) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the whole suite is too slow under sanitizers";
#endif
    std::ifstream readme(std::string(VANTOREL_SOURCE_DIR) + "/README.md");
    std::string line, signature;
    while (std::getline(readme, line))
        if (line.rfind("Nodes\t:\t", 0) == 0 && line.find_first_of("0123456789") != std::string::npos)
            signature = line;
    ASSERT_FALSE(signature.empty()) << "README.md quotes no bench node count";

    BenchRun run = runBench(VANTOREL_SOURCE_DIR);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[1], signature);
}

}  // namespace
