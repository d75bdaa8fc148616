// The bench mode: reading the EPD suite (a file, or the copy built into the program), its
// failures, and runs of the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "engine/bench.h"
#include "engine/engine.h"
#include "evaluation/eval.h"
#include "utils/line_reader.h"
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
        std::call_once(once, [] {
            backend::Init();
            evaluation::Init();
            engine::Init();
        });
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

TEST_F(BenchSuite, BuiltInSuiteIsTheShippedFileRecordForRecord) {
    // Run from the source tree, where the file is: the copy in the program must be that file.
    const auto fromFile = engine::loadEPD(engine::SuitePath);
    const auto builtIn = engine::loadBuiltInSuite();
    ASSERT_EQ(builtIn.size(), fromFile.size());
    for (size_t i = 0; i < builtIn.size(); ++i) {
        EXPECT_TRUE(samePosition(builtIn[i].position, fromFile[i].position)) << i;
        EXPECT_EQ(builtIn[i].bestMoves, fromFile[i].bestMoves) << i;
        EXPECT_EQ(builtIn[i].id, fromFile[i].id) << i;
    }
}

// The built-in suite is read from memory, the file through stdio: the same bytes must give
// the same lines and the same end under either reader.
TEST(SuiteLines, MemoryAndFileReadersKeepTheSameLineRules) {
    using utils::ReadStatus;
    const std::string limit(utils::MaxLineBytes - 1, 'x');  // with its line feed, just fits
    const std::vector<std::string> inputs = {
        "",
        "one\ntwo\n",
        "last line without a line feed",
        "crlf\r\nends\r\n",
        "one cr only is dropped\r\r\nlone\rcr\n",
        "\r\n\n\r",
        std::string("nul\0inside\n", 12),
        "\xff\x80 bytes as they are\n",
        limit + "\nnext\n",
        limit + "x\nover the limit\n",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        std::vector<std::pair<ReadStatus, std::string>> fromFile, fromMemory;
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
        std::rewind(file);
        std::string line;
        ReadStatus status;
        do {
            status = utils::ReadLine(file, line);
            fromFile.emplace_back(status, status == ReadStatus::Line ? line : "");
        } while (status == ReadStatus::Line);
        std::fclose(file);
        std::string_view text = input;
        do {
            status = utils::ReadLine(text, line);
            fromMemory.emplace_back(status, status == ReadStatus::Line ? line : "");
        } while (status == ReadStatus::Line);
        EXPECT_EQ(fromMemory, fromFile);
    }
    // The ends themselves, not only their agreement.
    const std::string overLimit = limit + "x\n";
    std::string_view over = overLimit;
    std::string line;
    EXPECT_EQ(utils::ReadLine(over, line), ReadStatus::TooLong);
    std::string_view crlf = "a\r\n";
    EXPECT_EQ(utils::ReadLine(crlf, line), ReadStatus::Line);
    EXPECT_EQ(line, "a");
    EXPECT_EQ(utils::ReadLine(crlf, line), ReadStatus::End);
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

// The numbers of a report's three lines, each "<label>\t:\t<digits>"; nullopt (and a failure)
// when the lines are not of that form.
struct Figures {
    int64_t time = 0, nodes = 0, nps = 0;
};
std::optional<Figures> figuresOf(const Words& lines) {
    if (lines.size() < 3) {
        ADD_FAILURE() << "fewer than three lines";
        return std::nullopt;
    }
    const std::string labels[] = {"Time", "Nodes", "NPS"};
    int64_t values[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::string& line = lines[lines.size() - 3 + i];
        const std::string prefix = labels[i] + "\t:\t";
        const std::string number = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "";
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            ADD_FAILURE() << "not a " << labels[i] << " line: " << line;
            return std::nullopt;
        }
        values[i] = std::stoll(number);
    }
    return Figures{values[0], values[1], values[2]};
}

// The speed is the node count per millisecond times 1000, from the printed Time and Nodes (the
// node count itself for a run of 0 ms). Testing frameworks scale their clocks by it, so whole
// seconds, which are off by up to half for a run of a few seconds, will not do.
void expectSpeedFromMilliseconds(const Figures& f) {
    const int64_t expected = f.time > 0 ? f.nodes * 1000 / f.time : f.nodes;
    EXPECT_LE(std::abs(f.nps - expected), 1) << "Time " << f.time << " Nodes " << f.nodes << " NPS " << f.nps;
}

TEST_F(BenchSuite, SuiteThatIsThereButCannotBeReadFailsWithDatedError) {
    // Only a suite that is not there at all gives way to the built-in copy. A directory where
    // the file should be, a link to nothing, a line over the limit, a file without read
    // permission: each is an error, never a quiet switch to the copy.
    TempDir withDir;
    fs::create_directories(withDir.path / "engine/test_positions/WinAtChess.epd");
    TempDir danglingLink;
    fs::create_directories(danglingLink.path / "engine/test_positions");
    fs::create_symlink(danglingLink.path / "nowhere.epd", danglingLink.path / "engine/test_positions/WinAtChess.epd");
    TempDir longLine;
    longLine.write("engine/test_positions/WinAtChess.epd",
                   "8/8/8/8/8/8/8/K6k w - - bm Kb2; id \"" + std::string(70000, 'x') + "\";\n");
    TempDir noPermission;
    const fs::path locked = noPermission.write("engine/test_positions/WinAtChess.epd", "");
    fs::permissions(locked, fs::perms::none);

    struct Case {
        const char* what;
        const TempDir& dir;
        const char* says;  // in the message
    };
    std::vector<Case> cases = {{"directory", withDir, "WinAtChess.epd"},
                               {"dangling link", danglingLink, "No such file or directory"},
                               {"long line", longLine, "line longer than 65536 bytes"}};
    // Permissions do not bind the superuser.
    if (geteuid() != 0) cases.push_back({"no read permission", noPermission, "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchRun run = runBench(c.dir.path);
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_TRUE(isDatedError(run.lines[0])) << run.lines[0];
        EXPECT_NE(run.lines[0].find(c.says), std::string::npos) << run.lines[0];
    }
}

TEST_F(BenchSuite, RunsAreRepeatable) {
    // A few positions of the shipped suite, to keep the run short.
    std::ifstream in("./engine/test_positions/WinAtChess.epd");
    std::string suite, line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) suite += line + "\n";
    suite += "7k/8/8/8/8/8/8/K5R1 b - - bm Kh7; id \"single reply\";\n";
    TempDir dir;
    dir.write("engine/test_positions/WinAtChess.epd", suite);

    int64_t nodes[2] = {0, 0};
    for (int64_t& n : nodes) {
        BenchRun run = runBench(dir.path);
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 3u);
        const auto figures = figuresOf(run.lines);
        ASSERT_TRUE(figures);
        n = figures->nodes;
        EXPECT_GT(n, 0);
        expectSpeedFromMilliseconds(*figures);
    }
    // Fresh tables for every position and one thread: the count depends on nothing else.
    EXPECT_EQ(nodes[0], nodes[1]);
}

// The node count and the number of reports of "go depth 5" in a UCI session of the real
// binary, on a new game with bench's settings (one thread, 256 MB).
std::pair<int64_t, int> lastReportOfDepthFive(const std::string& fen) {
    testutil::ChildProcess engine(testutil::BinaryPath("vantorel"));
    engine.Send("setoption name Hash value 256");
    engine.Send("ucinewgame");
    engine.Send("position fen " + fen);
    engine.Send("go depth 5");
    const Words lines = engine.ReadUntil("bestmove");
    engine.Send("quit");
    const std::regex nodes(R"(^info depth \d+ .*\bnodes (\d+)\b)");
    int64_t last = -1;
    int reports = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, nodes)) {
            last = std::stoll(m[1]);
            ++reports;
        }
    }
    return {last, reports};
}

TEST_F(BenchSuite, ASuiteFileIsReadAndEachPositionCountsTheNodesOfItsLastReport) {
    // Each report's Nodes is the count since the search began, so a position's count is the
    // last report's, not the sum of its reports, and the total is the sum over the positions.
    const char* fens[] = {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -",
                          "8/2R3p1/3p1pkp/4b3/P1p1P1P1/4K2P/2PB4/1r6 b -"};
    std::string suite;
    int64_t expected = 0;
    for (const char* fen : fens) {
        suite += std::string(fen) + " bm Nc3; id \"test\";\n";
        const auto [nodes, reports] = lastReportOfDepthFive(std::string(fen) + " 0 1");
        EXPECT_EQ(reports, 5) << fen;
        ASSERT_GT(nodes, 0) << fen;
        expected += nodes;
    }
    TempDir dir;
    dir.write("engine/test_positions/WinAtChess.epd", suite);
    BenchRun run = runBench(dir.path);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    const auto figures = figuresOf(run.lines);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->nodes, expected);
}

// Refuses the search record of the n-th new game, as a system out of memory would.
struct RefuseNthGame {
    static inline int refused = 0, games = 0;
    static void hook(engine::Resource what, size_t) {
        if (what == engine::Resource::ThreadRecord && ++games == refused) throw std::bad_alloc();
    }
    explicit RefuseNthGame(int n) {
        refused = n;
        games = 0;
        engine::RefuseResource = hook;
    }
    ~RefuseNthGame() { engine::RefuseResource = nullptr; }
};

TEST_F(BenchSuite, PositionLeftUnsearchedForWantOfMemoryIsNamedAndFailsTheRun) {
    TempDir dir;
    const fs::path file = dir.write("suite.epd",
                                    "8/8/8/8/8/8/2k5/K7 w - - bm Kb1; id \"first\";\n"
                                    "8/8/8/8/8/2k5/8/K7 w - - bm Kb1; id \"second\";\n"
                                    "8/8/8/8/2k5/8/8/K7 w - - bm Kb1; id \"third\";\n");
    const auto suite = engine::loadEPD(file.string());
    ASSERT_EQ(suite.size(), 3u);
    for (int refused : {1, 3}) {
        SCOPED_TRACE(refused);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status;
        {
            RefuseNthGame refusal(refused);
            status = engine::Benchmark(suite);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        // No totals at all: a short count would pass for the signature of another search.
        EXPECT_EQ(out, "");
        const std::string names[] = {"first", "second", "third"};
        const std::string which = "position " + std::to_string(refused) + " of 3 (id \"" + names[refused - 1] + "\")";
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
        EXPECT_TRUE(isDatedError(err)) << err;
        EXPECT_NE(err.find(which + " was not searched: out of memory"), std::string::npos) << err;
        // Nothing here reads isready or go: the message of the UCI front end would mislead.
        EXPECT_EQ(err.find("isready"), std::string::npos) << err;
    }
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

    // From the source tree the file is read; from an empty folder the copy built into the
    // program. A run of about two seconds also shows the speed taken from the milliseconds.
    TempDir empty;
    for (const fs::path& dir : {fs::path(VANTOREL_SOURCE_DIR), empty.path}) {
        SCOPED_TRACE(dir.string());
        BenchRun run = runBench(dir);
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 3u);
        EXPECT_EQ(run.lines[1], signature);
        if (const auto figures = figuresOf(run.lines)) expectSpeedFromMilliseconds(*figures);
    }
}

}  // namespace
