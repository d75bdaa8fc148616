// The UCI front end: its parsers on their own, then whole sessions against the real binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "engine/bench.h"
#include "engine/engine.h"
#include "evaluation/eval.h"
#include "process_util.h"
#include "uci/uci.h"
#include "utils/line_reader.h"

namespace {

using Words = std::vector<std::string>;

void initBoardOnce() {
    static std::once_flag once;
    std::call_once(once, [] { backend::Init(); });
}

// ---------------------------------------------------------------- parsers

TEST(UciParse, IntegersWithSignAndSaturation) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        std::optional<int64_t> want;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {"007", 7},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"123456789012345678901234567890", max},
        {"-9223372036854775808", min},
        {"-9223372036854775809", min},
        {"-99999999999999999999999", min},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"12a", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"--1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(uci::parseInt(c.text), c.want) << '"' << c.text << '"';
}

TEST(UciParse, LimitsKeywordsValuesAndJunk) {
    Words all = {"ponder",   "infinite", "wtime", "1", "btime", "2",     "winc", "3", "binc", "4",
                 "movetime", "5",        "movestogo", "6", "depth", "7", "nodes", "8", "mate", "9"};
    engine::LimitsType l = uci::parseLimits(all);
    EXPECT_TRUE(l.Ponder);
    EXPECT_TRUE(l.Infinite);
    EXPECT_EQ(l.WhiteTime, 1);
    EXPECT_EQ(l.BlackTime, 2);
    EXPECT_EQ(l.WhiteIncrement, 3);
    EXPECT_EQ(l.BlackIncrement, 4);
    EXPECT_EQ(l.MoveTime, 5);
    EXPECT_EQ(l.MovesToGo, 6);
    EXPECT_EQ(l.Depth, 7);
    EXPECT_EQ(l.Nodes, 8);
    EXPECT_EQ(l.Mate, 9);

    // Unknown words are skipped one at a time; searchmoves and its moves among them.
    l = uci::parseLimits(Words{"searchmoves", "e2e4", "depth", "5"});
    EXPECT_EQ(l.Depth, 5);
    // A value that is not a number reads 0; a huge one saturates.
    l = uci::parseLimits(Words{"wtime", "abc", "btime", "99999999999999999999999"});
    EXPECT_EQ(l.WhiteTime, 0);
    EXPECT_EQ(l.BlackTime, std::numeric_limits<int64_t>::max());
    // A value is never read as a keyword: "depth" here is wtime's value.
    l = uci::parseLimits(Words{"wtime", "depth", "5"});
    EXPECT_EQ(l.WhiteTime, 0);
    EXPECT_EQ(l.Depth, 0);
    // Keywords are case-sensitive, repeats overwrite, a keyword standing last is ignored.
    l = uci::parseLimits(Words{"Depth", "3", "movetime", "10", "movetime", "20", "depth"});
    EXPECT_EQ(l.Depth, 0);
    EXPECT_EQ(l.MoveTime, 20);
    // A value keyword standing last keeps what an earlier occurrence set.
    l = uci::parseLimits(Words{"depth", "7", "depth"});
    EXPECT_EQ(l.Depth, 7);
    l = uci::parseLimits(Words{});
    EXPECT_FALSE(l.Infinite);
    EXPECT_EQ(l.MoveTime, 0);
}

TEST(UciParse, WordsAndIndexes) {
    EXPECT_EQ(uci::splitWords("  go \t depth   3 \r"), (Words{"go", "depth", "3"}));
    EXPECT_TRUE(uci::splitWords(" \t ").empty());
    EXPECT_TRUE(uci::splitWords("").empty());
    Words w = {"name", "Move", "value", "x", "value"};
    EXPECT_EQ(uci::findIndexString(w, "value"), 2);
    EXPECT_EQ(uci::findIndexString(w, "name"), 0);
    EXPECT_EQ(uci::findIndexString(w, "Value"), -1);
    EXPECT_EQ(uci::findIndexString(Words{}, "moves"), -1);
}

TEST(UciParse, OptionNamesFoldCase) {
    EXPECT_TRUE(uci::equalFold("Hash", "hash"));
    EXPECT_TRUE(uci::equalFold("Move Overhead", "MOVE overhead"));
    EXPECT_TRUE(uci::equalFold("Hash", "Ha\xC5\xBFh"));  // LONG S folds to s
    EXPECT_FALSE(uci::equalFold("Hash", "Hash "));
    EXPECT_FALSE(uci::equalFold("Hash", "Has"));
    EXPECT_FALSE(uci::equalFold("Move Overhead", "MoveOverhead"));
    EXPECT_FALSE(uci::equalFold("Hash", "Ha\xC5h"));
}

TEST(UciParse, ReportLines) {
    initBoardOnce();
    engine::SearchInfo info;
    info.Depth = 9;
    info.Nodes = 812;
    info.Score.Centipawn = 35;
    info.Moves = {backend::NewMove(12, 28, backend::Pawn, backend::None, backend::DoublePawnPush),
                  backend::NewMove(52, 36, backend::Pawn, backend::None, backend::DoublePawnPush)};
    EXPECT_EQ(uci::formatInfo(info), "info depth 9 nodes 812 score cp 35 pv e2e4 e7e5 ");
    info.Score = {-3, 0};
    info.Moves = {backend::NewMove(52, 60, backend::Pawn, backend::None, backend::QueenPromotion), 0};
    EXPECT_EQ(uci::formatInfo(info), "info depth 9 nodes 812 score mate -3 pv e7e8q 0000 ");
    info.Score = {0, 0};
    info.Moves.clear();
    EXPECT_EQ(uci::formatInfo(info), "info depth 9 nodes 812 score cp 0 pv ");
    info.Score.Mated = true;
    EXPECT_EQ(uci::formatInfo(info), "info depth 9 nodes 812 score mate 0 pv ");
}

// ---------------------------------------------------------------- line reading

// What ReadLine gives for the data, call by call up to the end: each line, or its status.
std::vector<std::string> readAllLines(const std::string& data) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    std::vector<std::string> got;
    std::string line;
    while (true) {
        const utils::ReadStatus status = utils::ReadLine(f, line);
        if (status == utils::ReadStatus::Line) got.push_back(line);
        else if (status == utils::ReadStatus::TooLong) got.push_back("<too long>");
        else if (status == utils::ReadStatus::End) break;
        else {
            got.push_back("<failed>");
            break;
        }
    }
    std::fclose(f);
    return got;
}

TEST(UciLineReader, EndsCarriageReturnsAndLimit) {
    EXPECT_EQ(readAllLines("a\r\nb\n\nc d\r\r\nlast"), (Words{"a", "b", "", "c d\r", "last"}));
    EXPECT_EQ(readAllLines(std::string("x\0y\n", 4)), (Words{std::string("x\0y", 3)}));

    // 65535 bytes and the line feed fit; one byte more (a carriage return counts) does not. A
    // longer line is read to its end and dropped, and reading goes on after it.
    const std::string fits(utils::MaxLineBytes - 1, 'x');
    const std::string tooLong = "<too long>";
    EXPECT_EQ(readAllLines(fits + "\nok\n"), (Words{fits, "ok"}));
    EXPECT_EQ(readAllLines("first\n" + fits + "x\nnext\n"), (Words{"first", tooLong, "next"}));
    EXPECT_EQ(readAllLines(fits + "\r\n" + fits + "\n"), (Words{tooLong, fits}));
    EXPECT_EQ(readAllLines(std::string(5 * utils::MaxLineBytes, 'y') + "\n\nz"), (Words{tooLong, "", "z"}));
    EXPECT_EQ(readAllLines("a\n" + fits + "xy"), (Words{"a", tooLong}));  // the last line, without line feed
}

// ---------------------------------------------------------------- sessions with the binary

class UciSession : public ::testing::Test {
protected:
    void SetUp() override {
        initBoardOnce();
        // In sanitizer builds the engine itself is instrumented: let its first finding end the
        // session, so that the test fails instead of a report scrolling by.
        setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 0);
        setenv("TSAN_OPTIONS", "halt_on_error=1", 0);
    }

    // Starts the engine and checks its banner.
    void start(const testutil::ChildOptions& options = {}) {
        child = std::make_unique<testutil::ChildProcess>(testutil::BinaryPath("vantorel"), Words{}, options);
        auto banner = child->ReadLine();
        ASSERT_TRUE(banner.has_value());
        ASSERT_EQ(*banner, "Vantorel 1.0.0");
    }
    // Sends the lines, then "uci" as a marker, and returns every reply before the marker's
    // seven-line block. ("uci" makes no tables, which keeps sanitizer runs quick.)
    Words ask(const Words& lines) {
        for (const auto& l : lines) child->Send(l);
        child->Send("uci");
        Words replies = child->ReadUntil("uciok");
        const size_t block = 7;
        EXPECT_GE(replies.size(), block);
        if (replies.size() < block) return replies;
        EXPECT_EQ(replies[replies.size() - block], "id name Vantorel 1.0.0");
        EXPECT_EQ(replies.back(), "uciok");
        replies.resize(replies.size() - block);
        return replies;
    }
    // "isready" makes the tables from the current options and must answer "readyok" alone.
    void ready() {
        child->Send("isready");
        EXPECT_EQ(child->ReadLine(), "readyok");
    }
    Words ask(const std::string& line) { return ask(Words{line}); }
    // Searches the current position and returns the bestmove's move text; info lines go to infos.
    std::string search(const std::string& go, Words* infos = nullptr) {
        child->Send(go);
        Words lines = child->ReadUntil("bestmove ");
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) return "";
        std::string last = lines.back();
        EXPECT_EQ(last.rfind("bestmove ", 0), 0u) << last;
        lines.pop_back();
        for (const auto& l : lines) EXPECT_EQ(l.rfind("info ", 0), 0u) << l;
        if (infos) *infos = lines;
        return last.size() > 9 ? last.substr(9) : "";
    }

    static std::set<std::string> legalMoves(const backend::Position& pos) {
        std::set<std::string> moves;
        for (const auto& m : backend::GenerateAllLegalMoves(pos)) moves.insert(backend::String(m.move));
        return moves;
    }
    static backend::Position play(const std::string& fen, const Words& moves) {
        backend::Position pos = backend::ParseFen(fen);
        for (const auto& m : moves) {
            auto [next, ok] = backend::MakeMoveLAN(pos, m);
            EXPECT_TRUE(ok) << m;
            pos = next;
        }
        return pos;
    }

    std::unique_ptr<testutil::ChildProcess> child;
};

std::string optionLine(const std::string& name, int64_t def, int64_t min, int64_t max) {
    return "option name " + name + " type spin default " + std::to_string(def) + " min " + std::to_string(min) +
           " max " + std::to_string(max);
}

TEST_F(UciSession, UciIdentifiesAndListsOptions) {
    start();
    child->Send("uci");
    Words lines = child->ReadUntil("uciok");
    const int64_t cpus = static_cast<int64_t>(testutil::ThreadsMaximum());
    const int64_t hashMax = testutil::HashMaximum();
    EXPECT_EQ(lines, (Words{"id name Vantorel 1.0.0", "id author Orvendahl", optionLine("Hash", 256, 4, hashMax),
                            optionLine("Threads", 1, 1, cpus), optionLine("PawnHash", 2, 0, 8),
                            optionLine("Move Overhead", 50, 0, 10000), "uciok"}));
    ready();
}

// Tournament managers pin each engine to a few processors: the Threads maximum follows the
// pinning, not the machine.
TEST_F(UciSession, ThreadsMaximumIsWhatTheAffinityAllows) {
    const std::vector<int> allowed = testutil::AllowedCpus();
    for (size_t count : {size_t{1}, size_t{2}}) {
        if (allowed.size() < count) continue;
        SCOPED_TRACE(count);
        testutil::ChildOptions pinned;
        pinned.cpus.assign(allowed.begin(), allowed.begin() + static_cast<ptrdiff_t>(count));
        start(pinned);
        const auto n = static_cast<int64_t>(count);
        child->Send("uci");
        Words options = child->ReadUntil("uciok");
        ASSERT_EQ(options.size(), 7u);
        EXPECT_EQ(options[3], optionLine("Threads", 1, 1, n));
        EXPECT_EQ(ask(Words{"setoption name Threads value " + std::to_string(n + 1),
                            "setoption name Threads value " + std::to_string(n)}),
                  Words{"info string argument out of range"});
        ready();
        child->Send("position startpos moves e2e4");
        std::string best = search("go depth 5");
        EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {"e2e4"})).count(best)) << best;
    }
}

// A GUI may read a line in pieces, but lines of different threads must never interleave:
// each leaves in one write(), however long. On a packet socket every write() arrives as one
// record, so the records show it.
TEST_F(UciSession, EveryLineLeavesInOneWrite) {
    testutil::ChildOptions packets;
    packets.packetOutput = true;
    child = std::make_unique<testutil::ChildProcess>(testutil::BinaryPath("vantorel"), Words{}, packets);
    const std::string longWord(20000, 'x');  // longer than any stdio buffer
    for (const std::string& line : {std::string("uci"), std::string("isready"), std::string("go infinite"), longWord})
        child->Send(line);
    std::vector<std::string> records;
    bool stopped = false;
    while (auto record = child->ReadRecord()) {
        records.push_back(*record);
        if (record->rfind("info string Unexpected command ", 0) == 0 && !stopped) {
            child->Send("stop");
            stopped = true;
        }
        if (record->rfind("bestmove ", 0) == 0) break;
    }
    ASSERT_GE(records.size(), 11u);
    EXPECT_EQ(records[0], "Vantorel 1.0.0\n");
    EXPECT_EQ(records[7], "uciok\n");
    EXPECT_EQ(records[8], "readyok\n");
    EXPECT_EQ(std::count(records.begin(), records.end(), "info string Unexpected command " + longWord + ".\n"), 1);
    for (const std::string& record : records) {
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record.substr(0, 80);
        EXPECT_EQ(record.back(), '\n') << record.substr(0, 80);
    }
    EXPECT_EQ(records.back().rfind("bestmove ", 0), 0u);
}

// A GUI may give the engine a non-blocking pipe for its output and read it slowly: a full
// pipe must hold the engine's output up, never cut or drop a line (the "bestmove" among them).
TEST_F(UciSession, SlowReaderOfANonBlockingPipeGetsEveryLineWhole) {
    testutil::ChildOptions slowPipe;
    slowPipe.nonBlockingOutput = true;
    slowPipe.outputPipeBytes = 4096;  // the smallest pipe: each long line fills it many times over
    start(slowPipe);
    child->SetReadPause(std::chrono::microseconds(300));
    const std::string longWord(30000, 'x');
    Words sent;
    for (int i = 0; i < 8; ++i) sent.push_back(longWord + std::to_string(i));
    // Written meanwhile, as the engine takes them in while its output waits for the reader.
    std::thread writer([&] {
        child->Send("go infinite");
        for (const std::string& line : sent) child->Send(line);
        child->Send("stop");
        child->Send("uci");
        child->Send("isready");
    });
    Words lines = child->ReadUntil("readyok");
    writer.join();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "readyok");
    Words others;
    size_t bestmoves = 0;
    for (const std::string& line : lines) {
        if (line.rfind("info depth ", 0) == 0) EXPECT_EQ(line.back(), ' ') << line.substr(0, 80);
        else if (line.rfind("bestmove ", 0) == 0) ++bestmoves;
        else others.push_back(line);
    }
    EXPECT_EQ(bestmoves, 1u);
    ASSERT_EQ(others.size(), sent.size() + 8);  // the refusals, the seven lines of "uci", readyok
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(others[i] == "info string Unexpected command " + sent[i] + ".") << others[i].substr(0, 80);
    EXPECT_EQ(others[sent.size()], "id name Vantorel 1.0.0");
    EXPECT_EQ(others[sent.size() + 6], "uciok");
}

// Each case starts from the default values: a setoption line, its diagnostics, and the option
// values "uci" shows afterwards.
TEST_F(UciSession, SetOptionCases) {
    struct Case {
        std::string line;
        std::string diagnostic;  // empty: silent
        int64_t hash = 256, threads = 1, pawnHash = 2, overhead = 50;
    };
    const std::string invalid = "info string invalid setoption arguments";
    const std::string range = "info string argument out of range";
    const std::string unhandled = "info string unhandled option";
    const int64_t cpus = static_cast<int64_t>(testutil::ThreadsMaximum());
    std::vector<Case> cases = {
        {"setoption name hash value 128", "", 128},
        {"setoption name Move Overhead value 100", "", 256, 1, 2, 100},
        {"setoption name move   overhead value 0", "", 256, 1, 2, 0},
        {"setoption foo Threads value " + std::to_string(cpus), "", 256, cpus},
        {"setoption name PawnHash value 0", "", 256, 1, 0},
        {"setoption name Hash value +64 and more", "", 64},
        {"setoption name Threads value 0", range},
        {"setoption name Threads value " + std::to_string(cpus + 1), range},
        {"setoption name Hash value 3", range},
        {"setoption name Hash value 2049", range},
        {"setoption name Hash value -99999999999999999999999", range},
        {"setoption name Hash value 12a", invalid},
        {"setoption name Hash", invalid},
        {"setoption", invalid},
        {"setoption name Hash 64", invalid},       // no value word
        {"setoption value Hash 64 x", invalid},    // value as the first word
        {"setoption name Hash x value", invalid},  // value as the last word
        {"setoption name Nonsense value 3", unhandled},
        {"setoption name value 64 x", unhandled},  // empty name
        {"setoption name Hash extra value 64", unhandled},
        {"setoption name MoveOverhead value 10", unhandled},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const char* reset : {"Hash value 256", "Threads value 1", "PawnHash value 2", "Move Overhead value 50"})
            child->Send(std::string("setoption name ") + reset);
        child->Send(c.line);
        child->Send("uci");
        Words lines = child->ReadUntil("uciok");
        ASSERT_GE(lines.size(), 7u);
        Words diagnostics(lines.begin(), lines.end() - 7);
        EXPECT_EQ(diagnostics, c.diagnostic.empty() ? Words{} : Words{c.diagnostic});
        Words options(lines.end() - 5, lines.end() - 1);
        EXPECT_EQ(options, (Words{optionLine("Hash", c.hash, 4, testutil::HashMaximum()),
                                  optionLine("Threads", c.threads, 1, cpus),
                                  optionLine("PawnHash", c.pawnHash, 0, 8),
                                  optionLine("Move Overhead", c.overhead, 0, 10000)}));
        // Accepted values take effect at the next new game, which must then work.
        if (c.diagnostic.empty()) ready();
    }
}

TEST_F(UciSession, DiagnosticsAndSilentLines) {
    start();
    EXPECT_EQ(ask(Words{"", "   ", "\t \t", "stop", "ucinewgame", "position startpos"}), Words{});
    EXPECT_EQ(ask("ponderhit"), Words{"info string Not implemented"});
    EXPECT_EQ(ask(Words{"quitx", "Quit", "UCI", "foo bar", "go\x01"}), Words(5, "info string Command not found."));
    // Carriage return before the line feed is dropped; other surrounding blanks are ignored.
    for (const char* line : {"  isready \t", "isready\r", "\tisready\r"}) {
        child->Send(line);
        EXPECT_EQ(child->ReadLine(), "readyok") << line;
    }
}

TEST_F(UciSession, OddInputNeverHurts) {
    start();
    std::string junk;
    for (int i = 1; i < 256; ++i) junk.push_back(static_cast<char>(i == '\n' ? 'x' : i));
    Words lines = {
        junk,
        std::string("\0\0\0", 3),
        std::string(60000, 'w'),
        "position " + std::string(60000, 'p'),
        "position fen " + junk,
        "setoption name " + std::string(60000, 'h') + " value 1",
        "setoption name Hash value " + std::string(60000, '9'),
        "setoption name Hash value " + junk,
    };
    Words replies = ask(lines);
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_EQ(replies[0], "info string Command not found.");
    EXPECT_EQ(replies[1], "info string Command not found.");
    EXPECT_EQ(replies[2], "info string Command not found.");
    EXPECT_EQ(replies[3], "info string Wrong position command");
    EXPECT_EQ(replies[4].rfind("info string Wrong fen: ", 0), 0u) << replies[4];
    EXPECT_EQ(replies[5], "info string unhandled option");
    EXPECT_EQ(replies[6], "info string argument out of range");
    EXPECT_EQ(replies[7], "info string invalid setoption arguments");
    // Junk among the limits is skipped; the search still runs.
    std::string best = search("go " + junk + " " + std::string(30000, '9') + " depth 1 " + junk + " depth");
    EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {})).count(best)) << best;
    child->Send("uci");
    Words uci = child->ReadUntil("uciok");
    EXPECT_TRUE(std::find(uci.begin(), uci.end(), optionLine("Hash", 256, 4, testutil::HashMaximum())) != uci.end());
}

// The engine's whole output for input given at once, as a script pipes it, and its exit status.
Words pipedSession(const std::string& input, int& status) {
    testutil::ChildProcess child(testutil::BinaryPath("vantorel"));
    std::thread writer([&] {
        child.Send(input);
        child.CloseInput();
    });
    Words lines = child.ReadAll();
    writer.join();
    status = child.Wait();
    return lines;
}

const std::string overlong(utils::MaxLineBytes, 'x');  // one byte too many with its line feed
const std::string skippedLine = "info string line skipped: longer than 65535 bytes";

// Every line before "quit" or the end of input is answered, in order, the lines held behind a
// "stop" included; a search still running then is stopped and answers; then the engine ends.
// Whether the engine meets the end before or after it has carried out a line depends on thread
// timing, so each session runs many times (the sessions side by side).
TEST_F(UciSession, PipedInputIsAnsweredToTheEnd) {
    const std::string cpus = std::to_string(testutil::ThreadsMaximum());
    const Words uciBlock = {"id name Vantorel 1.0.0",
                            "id author Orvendahl",
                            optionLine("Hash", 256, 4, testutil::HashMaximum()),
                            "option name Threads type spin default 1 min 1 max " + cpus,
                            "option name PawnHash type spin default 2 min 0 max 8",
                            "option name Move Overhead type spin default 50 min 0 max 10000",
                            "uciok"};
    const std::string unexpected = "info string Unexpected command isready.";
    const std::string two = std::to_string(std::min<size_t>(2, testutil::ThreadsMaximum()));
    // "bestmove" stands for any legal move of the start position; reports are left out.
    struct Case {
        std::string input;
        Words want;
    };
    const std::vector<Case> cases = {
        {"isready\n", {"readyok"}},
        {"position startpos\ngo depth 5\n", {"bestmove"}},
        {"uci\n", uciBlock},
        {"uci", uciBlock},  // a last line without line feed
        {"go infinite\n", {"bestmove"}},
        {"go infinite\nisready\n", {unexpected, "bestmove"}},
        {"go infinite\nstop\nisready\n", {"bestmove", "readyok"}},
        {"go infinite\nstop\ngo infinite\nisready\n", {"bestmove", unexpected, "bestmove"}},
        {"isready\nquit\nisready\n", {"readyok"}},
        {"go infinite\nstop\nisready\nquit\nisready\n", {"bestmove", "readyok"}},
        {"setoption name Threads value " + two + "\ngo infinite\nquit\n", {"bestmove"}},
        {"isready\n" + overlong + "\nisready\n", {"readyok", skippedLine, "readyok"}},
        {"go infinite\nstop\n" + overlong + "\nisready\n", {"bestmove", skippedLine, "readyok"}},
    };
    const auto legal = legalMoves(backend::ParseFen(backend::StartFen));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int runs = 10;  // each start of an instrumented engine takes a good part of a second
#else
    const int runs = 50;
#endif
    std::vector<std::thread> sessions;
    for (const Case& c : cases) {
        sessions.emplace_back([&c, &legal] {
            for (int run = 0; run < runs; ++run) {
                int status = -1;
                Words lines = pipedSession(c.input, status);
                Words got;
                for (const std::string& line : lines) {
                    if (line.rfind("info depth ", 0) == 0) continue;
                    if (line.rfind("bestmove ", 0) == 0) {
                        EXPECT_TRUE(legal.count(line.substr(9))) << line;
                        got.push_back("bestmove");
                    } else {
                        got.push_back(line);
                    }
                }
                ASSERT_FALSE(got.empty()) << c.input.substr(0, 60) << ", run " << run << ", status " << status;
                EXPECT_EQ(got.front(), "Vantorel 1.0.0");
                got.erase(got.begin());
                EXPECT_EQ(got, c.want) << c.input.substr(0, 60) << ", run " << run;
                EXPECT_EQ(status, 0) << c.input.substr(0, 60);
                if (got != c.want || status != 0) return;
            }
        });
    }
    for (std::thread& t : sessions) t.join();
}

// "quit" is read by its first word, as every command is: blanks around it, carriage returns,
// words after it. The lines before it are answered, those after it are not.
TEST_F(UciSession, QuitIsReadByItsFirstWord) {
    for (const std::string quit : {"quit", "quit ", " quit", "\tquit", "quit\t", "quit\r\r", "quit now", "  quit \r"}) {
        SCOPED_TRACE(testing::PrintToString(quit));
        int status = -1;
        EXPECT_EQ(pipedSession("isready\n" + quit + "\nisready\n", status), (Words{"Vantorel 1.0.0", "readyok"}));
        EXPECT_EQ(status, 0);
    }
    start();
    EXPECT_EQ(ask(Words{"quitx", "Quit", "QUIT"}), Words(3, "info string Command not found."));
}

// A line over the limit is skipped with a diagnostic in its turn, in every state, and reading
// goes on: idle, while a search runs, and held behind "stop" until the search has answered.
TEST_F(UciSession, OverlongLinesAreSkippedInTheirTurn) {
    start();
    EXPECT_EQ(ask(Words{"isready", overlong, "uci " + overlong, "isready"}),
              (Words{"readyok", skippedLine, skippedLine, "readyok"}));

    child->Send("go infinite");
    EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    child->Send(overlong);
    Words lines = child->ReadUntil("info string");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), skippedLine);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Whether the dispatcher takes the long line before or after the move, it comes after it.
        child->Send("stop\n" + overlong + "\nisready\n" + overlong + "\ngo infinite");
        lines = child->ReadUntil("bestmove ");
        ASSERT_FALSE(lines.empty());
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("info depth ", 0), 0u) << lines[i];
        EXPECT_EQ(child->ReadLine(), skippedLine);
        EXPECT_EQ(child->ReadLine(), "readyok");
        EXPECT_EQ(child->ReadLine(), skippedLine);
        EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    }
    child->Send("stop");
    EXPECT_TRUE(legalMoves(backend::ParseFen(backend::StartFen)).count(search("stop")));
    EXPECT_EQ(ask(Words{}), Words{});
}

TEST_F(UciSession, QuitAndEndOfInputExitCleanly) {
    start();
    child->Send("quit");
    child->Send("isready");
    EXPECT_EQ(child->ReadAll(), Words{});
    EXPECT_EQ(child->Wait(), 0);

    start();
    EXPECT_EQ(ask(Words{}), Words{});
    child->CloseInput();
    EXPECT_EQ(child->ReadAll(), Words{});
    EXPECT_EQ(child->Wait(), 0);
}

// A terminal or socket shared with a non-blocking standard output is non-blocking for input
// too: the engine waits for what comes, as it waits for room to write.
TEST_F(UciSession, NonBlockingInputIsWaitedFor) {
    testutil::ChildOptions options;
    options.nonBlockingInput = true;
    start(options);
    // Nothing to read yet: the engine's first read finds none and must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child->Send("position startpos");
    EXPECT_TRUE(legalMoves(backend::ParseFen(backend::StartFen)).count(search("go depth 3")));
    child->CloseInput();
    EXPECT_EQ(child->ReadAll(), Words{});
    EXPECT_EQ(child->Wait(), 0);
}

TEST(UciEntry, OtherArgumentsExitSilently) {
    for (const char* arg : {"Bench", "--help", "uci", ""}) {
        testutil::ChildProcess child(testutil::BinaryPath("vantorel"), {arg, "bench"});
        EXPECT_EQ(child.ReadAll(), Words{}) << arg;
        EXPECT_EQ(child.Wait(), 0) << arg;
    }
}

// With too little memory for the table asked for, the new game says so before "readyok", and
// a "go" before any "isready" does the same before searching.
TEST_F(UciSession, NewGameDiagnosticsAreReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer runtimes need more address space than the limit leaves";
#endif
    const std::string limited = "ulimit -v 700000; exec \"$0\"";
    for (bool viaGo : {false, true}) {
        SCOPED_TRACE(viaGo ? "go" : "isready");
        child = std::make_unique<testutil::ChildProcess>("/bin/sh",
                                                         Words{"-c", limited, testutil::BinaryPath("vantorel")});
        ASSERT_EQ(child->ReadLine(), "Vantorel 1.0.0");
        child->Send("setoption name Hash value 2048");
        Words lines;
        if (viaGo) {
            child->Send("go depth 2");
            lines = child->ReadUntil("bestmove ");
        } else {
            child->Send("isready");
            lines = child->ReadUntil("readyok");
        }
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("info string Hash table reduced to ", 0), 0u) << lines[0];
        if (viaGo)
            EXPECT_EQ(lines[1].rfind("info depth 1 ", 0), 0u) << lines[1];
        else
            EXPECT_EQ(lines[1], "readyok");
    }
}

// ---------------------------------------------------------------- position and go

const std::string kingsFen = "8/8/8/4k3/8/8/8/K7 w - - 0 1";  // legal moves: a2, b1, b2

TEST_F(UciSession, PositionBuildsTheSearchedPosition) {
    start();
    auto startMoves = legalMoves(play(std::string(backend::StartFen), {}));
    EXPECT_EQ(ask("position startpos moves e2e4 e7e5"), Words{});
    auto afterE4E5 = legalMoves(play(std::string(backend::StartFen), {"e2e4", "e7e5"}));
    EXPECT_TRUE(afterE4E5.count(search("go depth 2")));

    // The move list works on top of a FEN, also with "moves" and nothing after it.
    EXPECT_EQ(ask("position fen " + kingsFen + " moves a1b1 e5d4"), Words{});
    EXPECT_TRUE(legalMoves(play(kingsFen, {"a1b1", "e5d4"})).count(search("go depth 2")));
    EXPECT_EQ(ask("position fen " + kingsFen + " moves"), Words{});
    EXPECT_TRUE(legalMoves(play(kingsFen, {})).count(search("go depth 2")));

    // startpos ignores words before "moves"; "moves" with nothing after it adds nothing.
    for (const char* line : {"position startpos junk more", "position startpos moves", "position startpos x moves"}) {
        EXPECT_EQ(ask(line), Words{});
        EXPECT_TRUE(startMoves.count(search("go depth 1"))) << line;
    }
}

TEST_F(UciSession, RefusedPositionKeepsThePreviousOne) {
    start();
    // Only king moves are legal here, none of which exists in any other position below.
    ASSERT_EQ(ask("position fen " + kingsFen), Words{});
    auto kept = legalMoves(play(kingsFen, {}));
    const std::string fen = "info string Wrong fen: ";
    struct Case {
        std::string line;
        std::string reply;
    } cases[] = {
        {"position startpos moves e2e4 e2e4", "info string Wrong move"},
        {"position startpos moves e2e4 e7e5 g1f3 zz", "info string Wrong move"},
        {"position startpos moves e2e5 e7e5", "info string Wrong move"},
        {"position startpos moves e1g1", "info string Wrong move"},
        {"position fen " + kingsFen + " moves a1a3", "info string Wrong move"},
        {"position startfen", "info string Wrong position command"},
        {"position moves e2e4", "info string Wrong position command"},
        {"position", "info string Wrong position command"},
        {"position   ", "info string Wrong position command"},
        {"position Startpos", "info string Wrong position command"},
        // Every refusal of a FEN, with the reason docs/uci.md lists for it.
        {"position fen", fen + "too few fields"},
        {"position fen moves e2e4", fen + "too few fields"},
        {"position fen garbage", fen + "too few fields"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", fen + "too few fields"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1", fen + "bad piece placement"},
        {"position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", fen + "bad piece placement"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1", fen + "bad piece placement"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1", fen + "bad piece placement"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", fen + "bad side to move"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq - 0 1", fen + "bad side to move"},
        {"position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR B KQkq - 0 1", fen + "bad side to move"},
        {"position fen 8/8/8/8/8/8/8/8 w - - 0 1", fen + "each side needs exactly one king"},
        {"position fen 4k3/8/8/8/8/8/8/KK6 w - - 0 1", fen + "each side needs exactly one king"},
        {"position fen kP6/8/8/8/8/8/8/K7 w - - 0 1", fen + "pawn on the first or last rank"},
        {"position fen 4k3/8/8/8/8/8/8/K3p3 b - - 0 1", fen + "pawn on the first or last rank"},
        {"position fen 4k3/8/8/8/8/8/PPPPPPPP/QQQK4 w - - 0 1", fen + "impossible material"},
        {"position fen 4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", fen + "impossible material"},
        {"position fen 4k3/8/8/8/8/8/8/K3R3 w - - 0 1", fen + "side not to move is in check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ask(c.line), Words{c.reply});
        // Still the king position: the search can only answer with one of its moves.
        EXPECT_TRUE(kept.count(search("go depth 1")));
    }
}

struct Report {
    int64_t depth = 0, nodes = 0;
    Words pv;
};
bool isMoveText(const std::string& w) {
    auto in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
    return (w.size() == 4 || (w.size() == 5 && std::string("nbrq").find(w[4]) != std::string::npos)) &&
           in(w[0], 'a', 'h') && in(w[1], '1', '8') && in(w[2], 'a', 'h') && in(w[3], '1', '8');
}
// A report reads "info depth D nodes N score cp|mate V pv " and the moves, each followed by a
// blank; anything else is nullopt.
std::optional<Report> parseReport(const std::string& line) {
    Words w = uci::splitWords(line);
    std::string rebuilt;
    for (const auto& word : w) rebuilt += word + " ";
    if (rebuilt != line || w.size() < 9 || w[0] != "info" || w[1] != "depth" || w[3] != "nodes" ||
        w[5] != "score" || (w[6] != "cp" && w[6] != "mate") || w[8] != "pv")
        return std::nullopt;
    auto depth = uci::parseInt(w[2]), nodes = uci::parseInt(w[4]), value = uci::parseInt(w[7]);
    if (!depth || !nodes || !value || w[2][0] == '+' || w[4][0] == '-' || w[4][0] == '+') return std::nullopt;
    Report r{*depth, *nodes, Words(w.begin() + 9, w.end())};
    for (const auto& m : r.pv)
        if (!isMoveText(m)) return std::nullopt;
    return r;
}

TEST_F(UciSession, GoBeforeIsReadyReportsEveryIteration) {
    start();
    child->Send("position startpos moves d2d4 d7d5");
    Words infos;
    std::string best = search("go depth 4", &infos);
    EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {"d2d4", "d7d5"})).count(best)) << best;
    ASSERT_FALSE(infos.empty());
    int64_t depth = 0, nodes = 0;
    for (const auto& line : infos) {
        auto report = parseReport(line);
        ASSERT_TRUE(report.has_value()) << '"' << line << '"';
        EXPECT_EQ(report->depth, depth + 1) << line;
        EXPECT_GE(report->nodes, nodes) << line;
        EXPECT_FALSE(report->pv.empty()) << line;
        depth = report->depth;
        nodes = report->nodes;
    }
    EXPECT_EQ(depth, 4);
    // The reported principal variation starts with the move played.
    EXPECT_EQ(parseReport(infos.back())->pv.at(0), best) << infos.back();
}

TEST_F(UciSession, GoUnusualRoots) {
    start();
    // No legal move: one report with an empty variation, and the move 0000. Stalemate is
    // level; a checkmated side reads "mate 0", as analysis clients take a lost root.
    Words infos;
    for (const auto& [fen, score] : {std::pair{"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "cp 0"},
                                     std::pair{"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "mate 0"}}) {
        child->Send(std::string("position fen ") + fen);
        EXPECT_EQ(search("go depth 2", &infos), "0000") << fen;
        EXPECT_EQ(infos, Words{std::string("info depth 1 nodes 0 score ") + score + " pv "}) << fen;
    }
    // A single legal move is played at once, without a report.
    child->Send("position fen 7k/8/8/8/8/8/8/K5R1 b - - 0 1");
    EXPECT_EQ(search("go depth 5", &infos), "h8h7");
    EXPECT_EQ(infos, Words{});
    // Mate in one is found.
    child->Send("position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
    EXPECT_EQ(search("go depth 3", &infos), "a1a8");
    EXPECT_NE(infos.back().find("score mate 1 "), std::string::npos) << infos.back();
}

TEST_F(UciSession, ThinkingRefusesAllButStop) {
    start();
    ASSERT_EQ(ask(Words{}), Words{});
    child->Send("go infinite");
    EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    for (const char* line : {"isready", "go depth 1", "position startpos moves e2e4", "setoption name Hash value 8",
                             "ucinewgame", "uci", "ponderhit", "foo", "quitx"}) {
        child->Send(line);
        Words lines = child->ReadUntil("info string");
        ASSERT_FALSE(lines.empty());
        std::string word = uci::splitWords(line)[0];
        EXPECT_EQ(lines.back(), "info string Unexpected command " + word + ".");
        for (const auto& l : lines) EXPECT_NE(l, "readyok");
    }
    child->Send("");
    child->Send("stop");
    std::string best = search("stop");
    EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {})).count(best)) << best;
    // Nothing of the refused commands happened: the position and the Hash value are unchanged.
    child->Send("uci");
    Words uci = child->ReadUntil("uciok");
    EXPECT_TRUE(std::find(uci.begin(), uci.end(), optionLine("Hash", 256, 4, testutil::HashMaximum())) != uci.end());
    EXPECT_EQ(ask("stop"), Words{});
    best = search("go depth 1");
    EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {})).count(best)) << best;
}

TEST_F(UciSession, SearchLimitsEndTheSearch) {
    start();
    for (const char* go : {"go movetime 50", "go wtime 300 btime 300", "go btime 200 wtime abc movestogo 1",
                           "go searchmoves e2e4 depth 2", "go ponder movetime 50", "go movetime 50 depth"}) {
        SCOPED_TRACE(go);
        std::string best = search(go);
        EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {})).count(best)) << best;
    }
    // Huge limits saturate and stop only at "stop".
    child->Send("go movetime 99999999999999999999 wtime 99999999999999999999");
    EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    std::string best = search("stop");
    EXPECT_TRUE(legalMoves(play(std::string(backend::StartFen), {})).count(best)) << best;
}

TEST_F(UciSession, SeveralThreadsAndNewGames) {
    start();
    std::string threads = std::to_string(std::min<size_t>(4, testutil::ThreadsMaximum()));
    EXPECT_EQ(ask(Words{"setoption name Threads value " + threads, "setoption name Hash value 8",
                        "setoption name PawnHash value 0", "ucinewgame"}),
              Words{});
    child->Send("position startpos moves e2e4");
    auto legal = legalMoves(play(std::string(backend::StartFen), {"e2e4"}));
    for (int i = 0; i < 3; ++i) {
        Words infos;
        std::string best = search("go depth 5", &infos);
        EXPECT_TRUE(legal.count(best)) << best;
        EXPECT_FALSE(infos.empty());
        for (const auto& line : infos) EXPECT_TRUE(parseReport(line).has_value()) << line;
    }
    // Once an iteration is complete, "stop" returns its move.
    child->Send("go infinite");
    EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    EXPECT_TRUE(legal.count(search("stop")));
}

// A search still running at "quit" or at the end of input is stopped, and answers once.
TEST_F(UciSession, QuitOrEndOfInputWhileThinkingStopsTheSearch) {
    const auto legal = legalMoves(backend::ParseFen(backend::StartFen));
    const std::string two = std::to_string(std::min<size_t>(2, testutil::ThreadsMaximum()));
    for (const bool quit : {true, false}) {
        for (const std::string& threads : {std::string("1"), two}) {
            SCOPED_TRACE(std::string(quit ? "quit" : "end of input") + ", Threads " + threads);
            start();
            child->Send(std::string("setoption name Threads value ") + threads);
            child->Send("go infinite");
            EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
            if (quit) child->Send("quit");
            else child->CloseInput();
            Words lines = child->ReadAll();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u) << lines.back();
            EXPECT_TRUE(legal.count(lines.back().substr(9))) << lines.back();
            lines.pop_back();
            for (const auto& line : lines) EXPECT_EQ(line.rfind("info depth ", 0), 0u) << line;
            EXPECT_EQ(child->Wait(), 0);
        }
    }
}

// A GUI may send its next commands right behind "stop", in the same write, without waiting
// for the stopped search's move (polyglot does so on every move in analysis mode). Whether the
// dispatcher takes them before the move or after depends on thread timing; either way every
// command must be answered exactly once, in order, after that move.
TEST_F(UciSession, CommandsRightBehindStopAreAnsweredOnceInOrderAfterTheMove) {
    const std::string cpus = std::to_string(std::min<size_t>(4, testutil::ThreadsMaximum()));
    const Words positions = {"position startpos", "position startpos moves e2e4"};
    const std::set<std::string> legal[2] = {legalMoves(play(std::string(backend::StartFen), {})),
                                            legalMoves(play(std::string(backend::StartFen), {"e2e4"}))};
    // The first move of a report's line: which position the search is on (White's moves from
    // the start and Black's after e2e4 have nothing in common).
    auto firstPvMove = [](const std::string& report) {
        const size_t pv = report.find(" pv ");
        return pv == std::string::npos ? std::string() : uci::splitWords(report.substr(pv + 4)).at(0);
    };
    for (const auto& [threads, rounds] : {std::pair{std::string("1"), 150}, std::pair{cpus, 60}}) {
        SCOPED_TRACE("Threads " + threads);
        start();
        EXPECT_EQ(ask(Words{"setoption name Threads value " + threads, "setoption name Hash value 8"}), Words{});
        ready();
        int current = 0;  // the position the running search is on
        int hash = 8;
        child->Send(positions[current] + "\ngo infinite");
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            // The running search has reported at least once; nothing else came before.
            Words lines = child->ReadUntil("info depth ");
            ASSERT_EQ(lines.size(), 1u) << lines.front();
            EXPECT_TRUE(legal[current].count(firstPvMove(lines[0]))) << lines[0];
            const int kind = round % 4;
            const int next = 1 - current;
            if (kind == 0) {
                child->Send("stop\n" + positions[next] + "\ngo infinite");
            } else if (kind == 1) {
                child->Send("stop\nisready");
            } else if (kind == 2) {
                hash = hash == 8 ? 16 : 8;
                child->Send("stop\nsetoption name Hash value " + std::to_string(hash) + "\nisready");
            } else {
                // Before "stop" the search still refuses; after it, the same command waits.
                child->Send("isready\nstop\nisready");
            }
            lines = child->ReadUntil("bestmove ");
            ASSERT_FALSE(lines.empty());
            const std::string best = lines.back();
            lines.pop_back();
            Words other;
            for (const auto& l : lines)
                if (l.rfind("info depth ", 0) != 0) other.push_back(l);
            EXPECT_EQ(other, kind == 3 ? Words{"info string Unexpected command isready."} : Words{});
            EXPECT_TRUE(legal[current].count(best.substr(9))) << best;
            if (kind == 0) {
                current = next;  // the next report, read at the top of the loop, is the new search's
                continue;
            }
            EXPECT_EQ(child->ReadLine(), "readyok");
            child->Send("go infinite");
        }
        child->Send("stop");
        std::string best = search("stop");  // a second "stop" waits, then does nothing
        EXPECT_TRUE(legal[current].count(best)) << best;
        // Nothing was left over, and the last Hash value set is in force.
        child->Send("uci");
        Words uci = child->ReadUntil("uciok");
        EXPECT_EQ(uci.size(), 7u);
        const std::string hashLine = optionLine("Hash", hash, 4, testutil::HashMaximum());
        EXPECT_TRUE(std::find(uci.begin(), uci.end(), hashLine) != uci.end());
        ready();
    }

    // "quit" behind "stop" waits its turn too: the lines between are carried out, and the
    // search they start is stopped in its turn and answers.
    start();
    child->Send("go infinite");
    EXPECT_EQ(child->ReadLine().value_or("").rfind("info depth 1 ", 0), 0u);
    child->Send("stop\nposition startpos moves e2e4\ngo infinite\nquit\nisready");
    Words bestmoves;
    for (const auto& line : child->ReadAll()) {
        if (line.rfind("bestmove ", 0) == 0) bestmoves.push_back(line.substr(9));
        else EXPECT_EQ(line.rfind("info depth ", 0), 0u) << line;
    }
    ASSERT_EQ(bestmoves.size(), 2u);
    EXPECT_TRUE(legal[0].count(bestmoves[0])) << bestmoves[0];
    EXPECT_TRUE(legal[1].count(bestmoves[1])) << bestmoves[1];
    EXPECT_EQ(child->Wait(), 0);
}

// ---------------------------------------------------------------- refused memory and threads

// The front end in this process, its standard output captured, so that the engine's requests
// for memory and threads can be refused (engine::RefuseResource); the test plays dispatcher.
class UciRefused : public ::testing::Test {
protected:
    void SetUp() override {
        initBoardOnce();
        static std::once_flag once;
        std::call_once(once, [] {
            evaluation::Init();
            engine::Init();
        });
        engine::Engine e = engine::NewEngine();
        e.Hash.Val = 4;
        protocol = uci::NewUciProtocol(std::move(e));
    }
    void TearDown() override {
        engine::RefuseResource = nullptr;
        // A search whose move a failed test never took is still waiting in the queue's send. In
        // the program the front end lives as long as the process: so here, where not even the
        // exit handlers destroy it under that thread's feet.
        static auto* keptAlive = new std::vector<std::unique_ptr<uci::UciProtocol>>;
        keptAlive->push_back(std::move(protocol));
    }

    // Runs the lines through the idle state, then, if a search started, takes its move as the
    // dispatcher would; returns every line printed meanwhile.
    // The lines count as read at readAt (unset: the handlers' own default, now).
    Words run(const Words& lines, utils::Clock::time_point readAt = {}) {
        std::fflush(stdout);
        std::FILE* capture = std::tmpfile();
        const int saved = dup(1);
        dup2(fileno(capture), 1);
        for (const std::string& line : lines) {
            protocol->handle(uci::Message{false, 0, line, readAt});
            if (protocol->Thinking()) protocol->handle(*protocol->messages.Receive());
        }
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::rewind(capture);
        Words out;
        std::string line;
        while (utils::ReadLine(capture, line) == utils::ReadStatus::Line) out.push_back(line);
        std::fclose(capture);
        return out;
    }
    static void refuse(engine::Resource what, size_t from) {
        refusedWhat = what;
        refusedFrom = from;
        engine::RefuseResource = [](engine::Resource w, size_t index) {
            if (w != refusedWhat || index < refusedFrom) return;
            if (w == engine::Resource::ThreadRecord || w == engine::Resource::RootResult) throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    }
    static inline engine::Resource refusedWhat;
    static inline size_t refusedFrom = 0;
    std::unique_ptr<uci::UciProtocol> protocol;
};

bool isLegalStartMove(const std::string& bestmoveLine) {
    for (const auto& m : backend::GenerateAllLegalMoves(backend::ParseFen(backend::StartFen)))
        if (bestmoveLine == "bestmove " + backend::String(m.move)) return true;
    return false;
}

TEST_F(UciRefused, FailedNewGameSaysSoOnceAndTheNextIsreadyOrGoTriesAgain) {
    const std::string failed = "info string new game failed: out of memory (the next isready or go tries again)";
    for (size_t record : {0, 2}) {
        SCOPED_TRACE(record);
        EXPECT_EQ(run({"setoption name Threads value 1", "isready"}), Words{"readyok"});
        protocol->engine.Threads.Val = 3;  // past the options' check: the machine may have fewer
        refuse(engine::Resource::ThreadRecord, record);
        EXPECT_EQ(run({"isready"}), (Words{failed, "readyok"}));
        EXPECT_EQ(run({"ucinewgame"}), Words{failed});
        EXPECT_FALSE(protocol->engine.Ready());
        // "go" tries again, fails again, and still answers with a legal move at once.
        Words answer = run({"position startpos", "go depth 3"});
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_EQ(answer[0], failed);
        EXPECT_TRUE(isLegalStartMove(answer[1])) << answer[1];

        engine::RefuseResource = nullptr;
        answer = run({"go depth 3"});
        // Reports (the threads may skip a depth) and the move: the search made its tables.
        ASSERT_GE(answer.size(), 2u);
        for (size_t i = 0; i + 1 < answer.size(); ++i) EXPECT_EQ(answer[i].rfind("info depth ", 0), 0u) << answer[i];
        EXPECT_TRUE(isLegalStartMove(answer.back())) << answer.back();
        EXPECT_TRUE(protocol->engine.Ready());
        EXPECT_EQ(protocol->engine.threads.size(), 3u);
    }
}

TEST_F(UciRefused, ThreadsThatCannotStartAreReportedAndTheSearchGoesOn) {
    protocol->engine.Threads.Val = 4;
    EXPECT_EQ(run({"isready", "position startpos"}), Words{"readyok"});
    refuse(engine::Resource::WorkerThread, 2);
    Words answer = run({"go depth 4"});
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer[0], "info string searching with 2 of 4 threads: no more could be started");
    EXPECT_EQ(answer[1].rfind("info depth ", 0), 0u) << answer[1];
    EXPECT_TRUE(isLegalStartMove(answer.back())) << answer.back();

    // No thread for the search of a "go" at all: an unsearched legal move, and still usable.
    refuse(engine::Resource::GoThread, 0);
    answer = run({"go infinite"});
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0], "info string could not start the search: answering without one");
    EXPECT_TRUE(isLegalStartMove(answer[1])) << answer[1];
    EXPECT_FALSE(protocol->Thinking());
    engine::RefuseResource = nullptr;
    EXPECT_EQ(run({"isready"}), Words{"readyok"});
}

// The clock of a "go" runs from the moment its line was read: one read an hour before its
// handling has no time left and is answered at once, with one iteration at most.
TEST_F(UciRefused, TheClockRunsFromTheMomentTheGoLineWasRead) {
    EXPECT_EQ(run({"isready", "position startpos moves e2e4"}), Words{"readyok"});
    for (const char* go : {"go wtime 600000 btime 600000", "go movetime 600000"}) {
        SCOPED_TRACE(go);
        const Words answer = run({go}, utils::Clock::now() - std::chrono::hours(1));
        ASSERT_FALSE(answer.empty());
        ASSERT_LE(answer.size(), 2u);
        EXPECT_EQ(answer.back().rfind("bestmove ", 0), 0u);
        EXPECT_NE(answer.back(), "bestmove 0000");
    }
}

// A search that fails part way, on whichever of its threads, says why in one line and answers
// with the move it reported last (a legal move when it reported none): never with nothing,
// and never with a move it did not choose.
TEST_F(UciRefused, SearchThatFailsPartWayAnswersWithTheBestMoveSoFar) {
    // Black's queen stands en prise: every report plays e4d5, which the first legal move is not.
    const std::string fen = "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1";
    const std::string unsearched = "bestmove " + backend::String(engine::UnsearchedMove(backend::ParseFen(fen)));
    ASSERT_NE(unsearched, "bestmove e4d5");
    const std::string outOfMemory = "info string search failed: out of memory";
    struct Case {
        int64_t threads;
        engine::Resource what;
        size_t from;
        std::string diagnostic;
        bool reported;  // whether an iteration was reported before the failure
    } cases[] = {
        {1, engine::Resource::RootResult, 3, "info string search failed: out of luck", true},  // not memory
        {1, engine::Resource::RootResult, 3, outOfMemory, true},                               // an iteration
        {3, engine::Resource::RootResult, 3, outOfMemory, true},                                   // a worker
        {1, engine::Resource::RootResult, 1, outOfMemory, false},
        {3, engine::Resource::RootResult, 1, outOfMemory, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.diagnostic << " from " << c.from);
        engine::RefuseResource = nullptr;
        protocol->engine.Threads.Val = c.threads;  // past the options' check: the machine may have fewer
        EXPECT_EQ(run({"isready", "position fen " + fen}), Words{"readyok"});
        if (c.diagnostic == outOfMemory) {
            refuse(c.what, c.from);
        } else {
            engine::RefuseResource = [](engine::Resource w, size_t index) {
                if (w == engine::Resource::RootResult && index == 3) throw std::runtime_error("out of luck");
            };
        }
        // Only the failure ends this search.
        Words answer = run({"go infinite"});
        ASSERT_GE(answer.size(), 2u);
        EXPECT_EQ(answer.back(), c.reported ? "bestmove e4d5" : unsearched);
        EXPECT_EQ(answer[answer.size() - 2], c.diagnostic);
        answer.resize(answer.size() - 2);
        EXPECT_EQ(answer.empty(), !c.reported);
        for (const std::string& report : answer) {
            EXPECT_EQ(report.rfind("info depth ", 0), 0u) << report;
            EXPECT_NE(report.find(" pv e4d5 "), std::string::npos) << report;
        }
        EXPECT_FALSE(protocol->Thinking());
    }
    // Memory back: the front end searches as before.
    engine::RefuseResource = nullptr;
    const Words answer = run({"go depth 3"});
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "bestmove e4d5");
}

}  // namespace
