// Search sessions against the real engine binary, scripted over UCI as a GUI would drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_util.h"

namespace {

using testutil::BinaryPath;
using testutil::ChildProcess;
using Lines = std::vector<std::string>;

// Only guards against a hung engine; nothing here asserts on timing.
constexpr int HangGuardMs = 30000;

// Several search threads, but never more than the Threads option accepts on this machine.
std::string manyThreads() { return std::to_string(std::min<size_t>(testutil::ThreadsMaximum(), 4)); }

struct Report {
    int depth = 0;
    long long nodes = 0;
    std::string kind;  // "cp" or "mate"
    int value = 0;
    std::vector<std::string> pv;
};

bool isNumber(const std::string& w, bool sign) {
    size_t start = sign && !w.empty() && w[0] == '-' ? 1 : 0;
    if (w.size() == start || w.size() > start + 18) return false;
    for (size_t i = start; i < w.size(); ++i)
        if (w[i] < '0' || w[i] > '9') return false;
    return true;
}

bool isMoveText(const std::string& w) {
    if (w.size() != 4 && w.size() != 5) return false;
    auto file = [](char c) { return c >= 'a' && c <= 'h'; };
    auto rank = [](char c) { return c >= '1' && c <= '8'; };
    return file(w[0]) && rank(w[1]) && file(w[2]) && rank(w[3]) &&
           (w.size() == 4 || std::string("nbrq").find(w[4]) != std::string::npos);
}

// Exactly "info depth %d nodes %d score cp|mate %d pv " and every move followed by one blank.
std::optional<Report> parseReport(const std::string& line) {
    if (line.empty() || line.back() != ' ') return std::nullopt;
    std::vector<std::string> w;
    for (size_t at = 0; at < line.size();) {
        size_t blank = line.find(' ', at);
        w.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (w.size() < 9 || w[0] != "info" || w[1] != "depth" || !isNumber(w[2], false) || w[3] != "nodes" ||
        !isNumber(w[4], false) || w[5] != "score" || (w[6] != "cp" && w[6] != "mate") || !isNumber(w[7], true) ||
        w[8] != "pv")
        return std::nullopt;
    Report r;
    r.depth = std::stoi(w[2]);
    r.nodes = std::stoll(w[4]);
    r.kind = w[6];
    r.value = std::stoi(w[7]);
    for (size_t i = 9; i < w.size(); ++i) {
        if (!isMoveText(w[i])) return std::nullopt;
        r.pv.push_back(w[i]);
    }
    return r;
}

struct Search {
    std::vector<Report> reports;
    Lines other;           // every other line before the answer
    std::string bestMove;  // empty when none came
};

class Session {
public:
    Session() : engine_(BinaryPath("vantorel")) {}
    void Send(const std::string& line) { engine_.Send(line); }
    void Ready() {
        Send("isready");
        Lines lines = engine_.ReadUntil("readyok", HangGuardMs);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.back(), "readyok");
    }
    // Reads up to the "bestmove" line, checking the shape of every report on the way.
    Search Await() {
        Search s;
        for (const std::string& line : engine_.ReadUntil("bestmove", HangGuardMs)) {
            if (line.rfind("bestmove ", 0) == 0) {
                s.bestMove = line.substr(9);
            } else if (line.rfind("info depth", 0) == 0) {
                std::optional<Report> r = parseReport(line);
                EXPECT_TRUE(r.has_value()) << "malformed report: [" << line << "]";
                if (r) s.reports.push_back(*r);
            } else {
                s.other.push_back(line);
            }
        }
        EXPECT_FALSE(s.bestMove.empty()) << "no bestmove";
        return s;
    }
    Search Go(const std::string& position, const std::string& go) {
        Send(position);
        Send(go);
        return Await();
    }
    // "go infinite" in the position; once the search has done all it can (its report starting
    // with lastReport has come, when one is named) and the engine shows it is still thinking
    // (it refuses an "isready"), "stop", and the answer. No "bestmove" may come before "stop".
    Search GoInfiniteThenStop(const std::string& position, const std::string& lastReport = "") {
        Send(position);
        Send("go infinite");
        Lines before;
        if (!lastReport.empty()) {
            before = engine_.ReadUntil(lastReport, HangGuardMs);
            EXPECT_FALSE(before.empty());
            if (!before.empty()) {
                EXPECT_EQ(before.back().rfind(lastReport, 0), 0u) << before.back();
            }
        }
        Send("isready");
        const std::string refusal = "info string Unexpected command isready.";
        const Lines refused = engine_.ReadUntil(refusal, HangGuardMs);
        EXPECT_FALSE(refused.empty());
        if (!refused.empty()) {
            EXPECT_EQ(refused.back(), refusal);
        }
        before.insert(before.end(), refused.begin(), refused.end());
        Search s;
        for (const std::string& line : before) {
            EXPECT_EQ(line.rfind("bestmove", 0), std::string::npos) << "answered before stop: " << line;
            if (line.rfind("info depth", 0) == 0) {
                if (std::optional<Report> r = parseReport(line)) s.reports.push_back(*r);
            }
        }
        Send("stop");
        Search rest = Await();
        s.reports.insert(s.reports.end(), rest.reports.begin(), rest.reports.end());
        s.other = rest.other;
        s.bestMove = rest.bestMove;
        return s;
    }
    ChildProcess& process() { return engine_; }

private:
    ChildProcess engine_;
};

void ExpectConsistent(const Search& s) {
    for (size_t i = 1; i < s.reports.size(); ++i) {
        EXPECT_GT(s.reports[i].depth, s.reports[i - 1].depth);
        EXPECT_GE(s.reports[i].nodes, s.reports[i - 1].nodes);
    }
    if (!s.reports.empty() && !s.reports.back().pv.empty()) {
        EXPECT_EQ(s.bestMove, s.reports.back().pv[0]);
    }
}

TEST(SearchSession, DepthLimitReportsEveryIterationThenTheMove) {
    Session session;
    session.Ready();
    Search s = session.Go("position startpos moves e2e4 e7e5", "go depth 6");
    ASSERT_EQ(s.reports.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.reports[i].depth, i + 1);
    for (const Report& r : s.reports) {
        EXPECT_EQ(r.kind, "cp");
        EXPECT_FALSE(r.pv.empty());
    }
    ExpectConsistent(s);
    EXPECT_TRUE(s.other.empty());
}

TEST(SearchSession, MatesStopOnceTheirDistanceIsReached) {
    Session session;
    session.Ready();
    Search one = session.Go("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go depth 20");
    EXPECT_EQ(one.bestMove, "a1a8");
    ASSERT_EQ(one.reports.size(), 1u);
    EXPECT_EQ(one.reports[0].kind, "mate");
    EXPECT_EQ(one.reports[0].value, 1);

    // "go infinite" holds the move until "stop", however early the mate is found.
    Search two = session.GoInfiniteThenStop("position fen 2r3k1/3R1ppp/8/8/8/8/8/3R2K1 w - - 0 1", "info depth 3 ");
    EXPECT_EQ(two.bestMove, "d7d8");
    ASSERT_EQ(two.reports.size(), 3u);
    EXPECT_EQ(two.reports.back().kind, "mate");
    EXPECT_EQ(two.reports.back().value, 2);
    // The mating move itself reaches the clamped beta of its node, so the line may stop before it.
    ASSERT_FALSE(two.reports.back().pv.empty());
    EXPECT_EQ(two.reports.back().pv[0], "d7d8");
}

TEST(SearchSession, RootsThatNeedNoSearch) {
    Session session;
    // No "isready" first: the engine makes its tables for the first "go" itself.
    Search single = session.Go("position fen k7/8/8/8/8/8/8/1R5K b - - 0 1", "go depth 10");
    EXPECT_EQ(single.bestMove, "a8a7");
    EXPECT_TRUE(single.reports.empty());

    Search stalemate = session.GoInfiniteThenStop("position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 1 ");
    EXPECT_EQ(stalemate.bestMove, "0000");
    ASSERT_EQ(stalemate.reports.size(), 1u);
    EXPECT_EQ(stalemate.reports[0].kind, "cp");
    EXPECT_EQ(stalemate.reports[0].value, 0);
    EXPECT_TRUE(stalemate.reports[0].pv.empty());

    // Checkmated: answered at once under a limit, and at "stop" in an infinite search.
    for (const char* go : {"go infinite", "go depth 5", "go wtime 1000 btime 1000"}) {
        const std::string mate = "position fen R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1";
        Search mated =
            std::string(go) == "go infinite" ? session.GoInfiniteThenStop(mate, "info depth 1 ") : session.Go(mate, go);
        EXPECT_EQ(mated.bestMove, "0000") << go;
        EXPECT_EQ(mated.reports.size(), 1u) << go;
    }
    // The engine is still in good order afterwards.
    session.Ready();
}

TEST(SearchSession, TimeLimitsEndTheSearch) {
    Session session;
    session.Ready();
    const char* gos[] = {
        "go movetime 300",
        "go wtime 3000 btime 3000",
        "go wtime 3000 btime 3000 winc 100 binc 100",
        "go wtime 6000 btime 6000 movestogo 20",
        "go btime 2000 wtime 9000 binc 50 movetime 100000 depth 40",  // the clock wins
    };
    for (const char* go : gos) {
        Search s = session.Go("position startpos moves d2d4 g8f6", go);
        EXPECT_FALSE(s.reports.empty()) << go;
        EXPECT_NE(s.bestMove, "0000") << go;
        ExpectConsistent(s);
    }
    // Less time than the move overhead: the deadline is the start, and the search answers
    // with the one iteration that fits before its first look at the clock.
    Search hurry = session.Go("position startpos", "go wtime 40 btime 40");
    ASSERT_EQ(hurry.reports.size(), 1u);
    EXPECT_EQ(hurry.reports[0].depth, 1);
}

// A clock at or below zero (a manager with a time margin sends such) is still a clock: it asks
// for a move at once. Every answer must be a legal move, never "0000" and never a search of
// the default second. The engine itself judges the legality: "position ... moves" refuses an
// illegal move with "Wrong move".
TEST(SearchSession, ClockAtOrBelowZeroIsAnsweredAtOnceWithALegalMove) {
    const char* positions[] = {
        "startpos",
        "fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
        "fen r1bqk2r/pp3ppp/5n2/3pb3/3p4/3B4/PP1N1PPP/R1BQ1RK1 b kq - 0 1",
        "fen 8/2R3p1/3p1pkp/4b3/P1p1P1P1/4K2P/2PB4/1r6 b - - 0 1",
    };
    const char* gos[] = {
        "go wtime 0 btime 0 winc 100 binc 100",
        "go wtime -250 btime -250 winc 100 binc 100",
        "go wtime 0 btime 0",
        "go btime -1 wtime -1 movestogo 3",
        "go wtime 0 btime 0 depth 30 movetime 5000",  // the clock wins here too
    };
    for (const std::string& threads : {std::string("1"), manyThreads()}) {
        Session session;
        session.Send("setoption name Threads value " + threads);
        session.Ready();
        for (const char* position : positions) {
            for (const char* go : gos) {
                SCOPED_TRACE(threads + " threads, " + position + ", " + go);
                Search s = session.Go(std::string("position ") + position, go);
                EXPECT_LE(s.reports.size(), 1u);
                EXPECT_TRUE(s.other.empty());
                ASSERT_TRUE(isMoveText(s.bestMove)) << s.bestMove;
                session.Send(std::string("position ") + position + " moves " + s.bestMove);
                session.Send("isready");
                EXPECT_EQ(session.process().ReadUntil("readyok", HangGuardMs), Lines{"readyok"});
            }
        }
    }
}

// "go infinite" ends only by "stop", also when the search itself has nothing left to do: the
// depth cap reached in a moment (two bare kings), a mate in one, a single legal move, no legal
// move at all. Until "stop" the engine is thinking (it refuses "isready"); after it, exactly one
// "bestmove".
TEST(SearchSession, InfiniteHoldsItsAnswerUntilStopWhereverTheSearchEnds) {
    struct Case {
        const char* fen;
        const char* lastReport;  // the search's last report ("": it reports nothing)
        const char* bestMove;    // nullptr: any move
    } cases[] = {
        {"8/8/4k3/8/8/4K3/8/8 w - - 0 1", "info depth 127 ", nullptr},  // bare kings: the depth cap at once
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "info depth 1 ", "a1a8"},  // mate in one
        {"k7/8/8/8/8/8/8/1R5K b - - 0 1", "", "a8a7"},                   // one legal move
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 1 ", "0000"},     // stalemate
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "info depth 1 ", "0000"},  // checkmate
    };
    for (const std::string& threads : {std::string("1"), manyThreads()}) {
        Session session;
        session.Send("setoption name Threads value " + threads);
        session.Ready();
        for (const Case& c : cases) {
            SCOPED_TRACE(threads + " threads, " + c.fen);
            Search s = session.GoInfiniteThenStop(std::string("position fen ") + c.fen, c.lastReport);
            if (c.bestMove) {
                EXPECT_EQ(s.bestMove, c.bestMove);
            }
            // Exactly one answer: the next "isready" is answered at once, with nothing before it.
            session.Send("isready");
            EXPECT_EQ(session.process().ReadUntil("readyok", HangGuardMs), Lines{"readyok"});
        }
    }
}

// "isready" makes the tables anew: the search after it finds what it would find in a fresh
// engine, whether the tables were used before (they are zeroed), are as they were made (they
// are kept), or change size (they are made again). Node counts of one thread are exact.
TEST(SearchSession, IsreadyGivesEverySearchFreshTables) {
    const std::string position = "position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    auto fresh = [&](const std::string& hash) {
        Session session;
        session.Send("setoption name Hash value " + hash);
        session.Ready();
        return session.Go(position, "go depth 9");
    };
    auto trace = [](const Search& s) {
        std::vector<std::pair<int, long long>> out;
        for (const Report& r : s.reports) out.emplace_back(r.depth, r.nodes);
        return out;
    };
    const auto wanted16 = trace(fresh("16"));
    const auto wanted4 = trace(fresh("4"));
    ASSERT_EQ(wanted16.size(), 9u);
    ASSERT_NE(wanted16, wanted4);  // otherwise the size changes below would prove nothing

    Session session;
    session.Send("setoption name Hash value 16");
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted16);
    // Used tables, one isready: as new.
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted16);
    // Several in a row (a tournament manager sends about three a move), and ucinewgame.
    session.Go("position startpos", "go depth 6");
    session.Send("ucinewgame");
    session.Ready();
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted16);
    // Another size, and back.
    session.Send("setoption name Hash value 4");
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted4);
    session.Send("setoption name Hash value 16");
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted16);
    // A search with one legal move uses no table; the next isready keeps them, still as new.
    session.Ready();
    session.Go("position fen k7/8/8/8/8/8/8/1R5K b - - 0 1", "go depth 5");
    session.Ready();
    EXPECT_EQ(trace(session.Go(position, "go depth 9")), wanted16);
}

// Without a time, depth or infinite limit the search takes the default 1000 ms and ends by
// itself; a node limit and "ponder" do not change that (the test waits only as a hang guard).
TEST(SearchSession, LimitsWithoutATimeEndByThemselves) {
    Session session;
    // Small tables: on a loaded machine the first touches of fresh 256 MB tables could take most
    // of the second, and the node count below would then say nothing about the node "limit".
    session.Send("setoption name Hash value 16");
    session.Ready();
    for (const char* go : {"go nodes 100", "go ponder", "go", "go mate 2 nodes 1"}) {
        Search s = session.Go("position startpos moves e2e4", go);
        ASSERT_FALSE(s.reports.empty()) << go;
        EXPECT_NE(s.bestMove, "0000") << go;
        ExpectConsistent(s);
        EXPECT_TRUE(s.other.empty()) << go;
        // Far past the node "limit": it was not applied.
        EXPECT_GT(s.reports.back().nodes, 100) << go;
    }
}

TEST(SearchSession, InfiniteRunsUntilStopAndRefusesOtherCommands) {
    Session session;
    session.Ready();
    session.Send("position startpos");
    session.Send("go infinite");
    ASSERT_FALSE(session.process().ReadUntil("info depth 2", HangGuardMs).empty());
    session.Send("isready");
    session.Send("go depth 1");
    // Nothing but reports and the two refusals may come while the search runs.
    Lines early = session.process().ReadUntil("info string Unexpected command go.", HangGuardMs);
    ASSERT_FALSE(early.empty());
    int refusals = 0;
    for (const std::string& line : early) {
        EXPECT_NE(line, "readyok");
        EXPECT_EQ(line.rfind("bestmove", 0), std::string::npos) << line;
        if (line == "info string Unexpected command isready." || line == "info string Unexpected command go.")
            ++refusals;
    }
    EXPECT_EQ(refusals, 2);
    session.Send("stop");
    Search s = session.Await();
    EXPECT_NE(s.bestMove, "0000");
    // Idle again: isready is answered now.
    session.Ready();
}

// "quit" stops a running search as "stop" would: it answers, once, and the engine ends.
TEST(SearchSession, QuitWhileThinkingStopsTheSearchWhichAnswersOnce) {
    for (const std::string& threads : {std::string("1"), manyThreads()}) {
        SCOPED_TRACE("Threads " + threads);
        Session session;
        session.Send("setoption name Threads value " + threads);
        session.Ready();
        session.Send("position startpos");
        session.Send("go infinite");
        // Several threads may skip reporting a depth: wait for any report.
        Lines first = session.process().ReadUntil("info depth ", HangGuardMs);
        ASSERT_FALSE(first.empty());
        session.Send("quit");
        Lines rest = session.process().ReadAll(HangGuardMs);
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back().rfind("bestmove ", 0), 0u) << rest.back();
        EXPECT_NE(rest.back(), "bestmove 0000");
        rest.pop_back();
        for (const std::string& line : rest) EXPECT_EQ(line.rfind("info depth ", 0), 0u) << line;
        EXPECT_EQ(session.process().Wait(HangGuardMs), 0);
    }
}

TEST(SearchSession, RepetitionOfTheGameIsTakenAsADraw) {
    Session session;
    session.Ready();
    // A queen down, white repeats: the position after a1a2 has occurred twice.
    Search s = session.Go("position fen 7k/8/8/7q/8/8/8/K7 w - - 4 40 moves a1a2 h5h6 a2a1 h6h5 a1a2 h5h6 a2a1 h6h5",
                          "go depth 5");
    EXPECT_EQ(s.bestMove, "a1a2");
    ASSERT_FALSE(s.reports.empty());
    EXPECT_EQ(s.reports.back().kind, "cp");
    EXPECT_LE(std::abs(s.reports.back().value), 1);
}

TEST(SearchSession, SmallAndEmptyPawnTables) {
    Session session;
    session.Send("setoption name Hash value 4");
    session.Send("setoption name PawnHash value 0");
    session.Ready();
    Search s = session.Go("position startpos moves e2e4", "go depth 7");
    EXPECT_EQ(s.reports.size(), 7u);
    ExpectConsistent(s);
}

// Sanitizer runtimes reserve far more address space than any limit this test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

TEST(SearchSession, HashTableShrinksUnderAMemoryLimitAndTheOldOneGoesFirst) {
    if (SanitizerBuild) GTEST_SKIP() << "address-space limits do not work under sanitizers";
    // 1.75 GB of address space: one 1024 MB table fits, two do not, nor does one of 2048 MB.
    ChildProcess engine("/bin/sh", {"-c", "ulimit -v 1835008 && exec " + BinaryPath("vantorel")});
    auto readyAnswer = [&] {
        engine.Send("isready");
        Lines lines = engine.ReadUntil("readyok", HangGuardMs);
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), "readyok");
        }
        Lines diagnostics;
        for (const std::string& line : lines)
            if (line.rfind("info string", 0) == 0) diagnostics.push_back(line);
        return diagnostics;
    };
    engine.Send("setoption name Hash value 1024");
    EXPECT_TRUE(readyAnswer().empty());
    // A second new game would not fit if the old table were still held while allocating.
    EXPECT_TRUE(readyAnswer().empty());
    engine.Send("setoption name Hash value 2048");
    EXPECT_EQ(readyAnswer(), Lines{"info string Hash table reduced to 1024 MB (could not allocate 2048 MB)"});
    engine.Send("position startpos");
    engine.Send("go depth 5");
    Lines lines = engine.ReadUntil("bestmove", HangGuardMs);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bestmove ", 0), 0u);
    engine.Send("quit");
    EXPECT_EQ(engine.Wait(HangGuardMs), 0);
}

TEST(SearchSession, SearchThreadsMoveTime) {
    Session session;
    session.Send("setoption name Threads value " + manyThreads());
    session.Ready();
    Search s = session.Go("position fen r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
                          "go movetime 2000");
    ASSERT_FALSE(s.reports.empty());
    EXPECT_GE(s.reports.back().depth, 5);
    ExpectConsistent(s);
    // The next searches reuse the same records: a clock search and a stopped infinite one.
    Search clock = session.Go("position startpos moves e2e4 e7e5 g1f3", "go wtime 3000 btime 3000 binc 50");
    ExpectConsistent(clock);
    session.Send("go infinite");
    session.process().ReadUntil("info depth ", HangGuardMs);
    session.Send("stop");
    Search stopped = session.Await();
    ExpectConsistent(stopped);
    Search mate = session.GoInfiniteThenStop("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "info depth 1 ");
    EXPECT_EQ(mate.bestMove, "a1a8");
    EXPECT_EQ(mate.reports.back().kind, "mate");
    session.Ready();
}

}  // namespace
