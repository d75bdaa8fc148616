// The search's own rules: time managers, reductions and pruning limits, score reports, draw
// detection, move ordering and its learning, the engine object, and short real searches.
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "engine/move_evaluator.h"
#include "engine/search.h"
#include "engine/sort_network.h"
#include "engine/time_manager.h"
#include "evaluation/eval.h"
#include "transposition/transposition_table.h"
#include "process_util.h"

namespace {

using backend::EvaledMove;
using backend::Move;
using backend::Position;
using namespace std::chrono_literals;

void StartUp() {
    static std::once_flag once;
    std::call_once(once, [] {
        backend::Init();
        evaluation::Init();
        engine::Init();
    });
}

Position Fen(const std::string& fen) { return backend::ParseFen(fen); }

Position Play(const Position& pos, const std::string& lan) {
    auto [next, ok] = backend::MakeMoveLAN(pos, lan);
    EXPECT_TRUE(ok) << lan;
    return next;
}

// The generated move with this text (0 when there is none).
Move Find(const Position& pos, const std::string& lan) {
    backend::MoveBuffer buffer;
    for (const EvaledMove& m : backend::GenerateAllMoves(pos, buffer))
        if (backend::String(m.move) == lan) return m.move;
    return 0;
}

bool IsLegal(const Position& pos, Move move) {
    for (const EvaledMove& m : backend::GenerateAllLegalMoves(pos))
        if (m.move == move) return true;
    return false;
}

// ---- Time management ----

struct ClockCase {
    int64_t time, inc, movesToGo, idealMs, hardMs;
};

TEST(TimeManager, ClockWorkedValuesUseTheMoversClock) {
    const ClockCase cases[] = {
        {60000, 0, 0, 1200, 6000},   {60000, 1000, 0, 1700, 8500}, {300000, 2000, 0, 7000, 35000},
        {60000, 0, 40, 999, 4 * 1276}, {10000, 100, 1, 1324, 5400}, {1000, 0, 0, 20, 100},
        {100, 0, 0, 2, 10},          {40, 0, 0, -10, -10},
    };
    for (const ClockCase& c : cases) {
        for (int side : {backend::White, backend::Black}) {
            engine::LimitsType limits;
            // The other side's clock holds a decoy that would give different values.
            (side == backend::White ? limits.WhiteTime : limits.BlackTime) = c.time;
            (side == backend::White ? limits.WhiteIncrement : limits.BlackIncrement) = c.inc;
            (side == backend::White ? limits.BlackTime : limits.WhiteTime) = 777777;
            (side == backend::White ? limits.BlackIncrement : limits.WhiteIncrement) = 3333;
            limits.MovesToGo = c.movesToGo;
            auto tm = engine::newTournamentTimeManager(limits, 50, side);
            SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.inc) + " " + std::to_string(c.movesToGo));
            EXPECT_EQ(tm->ideal, c.idealMs * 1ms);
            EXPECT_EQ(tm->hard, c.hardMs * 1ms);
            EXPECT_EQ(tm->hardTimeout(), c.hardMs * 1ms);
            EXPECT_EQ(tm->lastScore, 0);
        }
    }
}

TEST(TimeManager, AbsurdClocksGiveLongFiniteLimitsWithoutOverflow) {
    constexpr int64_t huge = std::numeric_limits<int64_t>::max();
    for (int64_t movesToGo : {int64_t{0}, int64_t{30}, huge}) {
        engine::LimitsType limits;
        limits.WhiteTime = huge;
        limits.WhiteIncrement = huge;
        limits.MovesToGo = movesToGo;
        auto tm = engine::newTournamentTimeManager(limits, 10000, backend::White);
        EXPECT_GT(tm->hardTimeout(), 24h * 365) << movesToGo;
        EXPECT_GT(tm->ideal, 24h * 365) << movesToGo;
    }
    engine::LimitsType fixed;
    fixed.MoveTime = huge;
    EXPECT_GT(engine::newTimeManager(fixed, 50, backend::White)->hardTimeout(), 24h * 365);
}

TEST(TimeManager, LimitsChooseTheManager) {
    using engine::depthMoveTimeManager;
    using engine::tournamentTimeManager;
    engine::LimitsType clockAndMore;
    clockAndMore.WhiteTime = 60000;
    clockAndMore.BlackTime = 60000;
    clockAndMore.MoveTime = 500;
    clockAndMore.Depth = 3;
    EXPECT_NE(dynamic_cast<tournamentTimeManager*>(engine::newTimeManager(clockAndMore, 50, backend::White).get()),
              nullptr);

    // Only the side not to move has a clock: still the clock manager, with no time at all.
    engine::LimitsType otherClock;
    otherClock.BlackTime = 60000;
    auto noTime = engine::newTimeManager(otherClock, 50, backend::White);
    ASSERT_NE(dynamic_cast<tournamentTimeManager*>(noTime.get()), nullptr);
    EXPECT_LE(noTime->hardTimeout().count(), 0);
    EXPECT_TRUE(noTime->isSoftTimeout(1, 0));

    struct Case {
        int64_t moveTime, depth;
        bool infinite;
        int64_t duration, depthLimit;
    };
    const Case cases[] = {{500, 3, false, 500, 0}, {0, 5, false, 0, 5}, {0, 0, true, 0, 0}, {0, 0, false, 1000, 0}};
    for (const Case& c : cases) {
        engine::LimitsType limits;
        limits.MoveTime = c.moveTime;
        limits.Depth = c.depth;
        limits.Infinite = c.infinite;
        auto tm = engine::newTimeManager(limits, 50, backend::White);
        auto* fixed = dynamic_cast<depthMoveTimeManager*>(tm.get());
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->duration, c.duration);
        EXPECT_EQ(fixed->depth, c.depthLimit);
        EXPECT_EQ(tm->hardTimeout(), c.duration * 1ms);
    }
}

// A clock at or below zero, for the side to move or for both, is a clock with no time left:
// the clock manager, a deadline at the start itself, and no second iteration. A positive
// clock keeps its formulas; only "a deadline at all" is new where the hard limit is not positive.
TEST(TimeManager, EveryClockHasADeadlineAndAClockAtOrBelowZeroHasNoTime) {
    struct Case {
        int64_t white, black;
        bool given;  // a "wtime" or "btime" was read (parseLimits sets it)
        bool positiveHard;
    } cases[] = {
        {0, 0, true, false},         {-250, -250, true, false}, {0, 60000, true, false},
        {40, 40, true, false},       {60000, 0, true, true},    {60000, 60000, false, true},
        {-1, 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.white) + " " + std::to_string(c.black));
        engine::LimitsType limits;
        limits.WhiteTime = c.white;
        limits.BlackTime = c.black;
        limits.WhiteIncrement = limits.BlackIncrement = 100;
        limits.Depth = 30;  // a clock wins over a depth
        limits.ClockGiven = c.given;
        auto tm = engine::newTimeManager(limits, 50, backend::White);
        ASSERT_NE(dynamic_cast<engine::tournamentTimeManager*>(tm.get()), nullptr);
        EXPECT_TRUE(tm->hasDeadline());
        EXPECT_EQ(tm->hardTimeout() > 0ns, c.positiveHard);
        if (!c.positiveHard) {
            EXPECT_TRUE(tm->isSoftTimeout(1, 0));
        }
    }
    // No clock: the fixed managers, with a deadline only for a time.
    engine::LimitsType none;
    EXPECT_TRUE(engine::newTimeManager(none, 50, backend::White)->hasDeadline());  // the default second
    none.Depth = 5;
    EXPECT_FALSE(engine::newTimeManager(none, 50, backend::White)->hasDeadline());
    none.Depth = 0;
    none.Infinite = true;
    EXPECT_FALSE(engine::newTimeManager(none, 50, backend::White)->hasDeadline());
}

// The clock runs from the moment the "go" was read (StartTime), not from when the manager is
// made; an unset StartTime means now.
TEST(TimeManager, TheClockRunsFromTheStartTime) {
    engine::LimitsType limits;
    limits.WhiteTime = 600000;  // a target of 12 s
    auto fromNow = engine::newTournamentTimeManager(limits, 50, backend::White);
    EXPECT_FALSE(fromNow->isSoftTimeout(1, 0));
    limits.StartTime = utils::Clock::now() - 1h;
    auto fromLongAgo = engine::newTournamentTimeManager(limits, 50, backend::White);
    EXPECT_EQ(fromLongAgo->startedAt, limits.StartTime);
    EXPECT_EQ(fromLongAgo->ideal, fromNow->ideal);  // the formulas are untouched
    EXPECT_TRUE(fromLongAgo->isSoftTimeout(1, 0));
}

TEST(TimeManager, FixedManagerStopsOnlyAtItsDepth) {
    engine::depthMoveTimeManager depthOnly(0, 5);
    EXPECT_FALSE(depthOnly.isSoftTimeout(4, 1000000));
    EXPECT_TRUE(depthOnly.isSoftTimeout(5, 0));
    EXPECT_EQ(depthOnly.hardTimeout().count(), 0);
    engine::depthMoveTimeManager timeOnly(500, 0);
    EXPECT_FALSE(timeOnly.isSoftTimeout(60, 1000000));
}

TEST(TimeManager, UpdateTimeLengthensTheTargetOnScoreSwings) {
    struct Case {
        int64_t depth, score;
        std::chrono::nanoseconds ideal;
    };
    const Case cases[] = {
        {6, -40, 1389150000ns}, {6, 80, 1291500000ns}, {6, 10, 1260000000ns}, {6, 30, 1200000000ns},
        {3, -40, 1200000000ns},
    };
    for (const Case& c : cases) {
        engine::tournamentTimeManager tm;
        tm.ideal = 1200ms;
        tm.hard = 6000ms;
        tm.lastScore = 30;
        tm.updateTime(c.depth, c.score);
        EXPECT_EQ(tm.ideal, c.ideal) << c.depth << " " << c.score;
        EXPECT_EQ(tm.lastScore, c.score);
        EXPECT_EQ(tm.hard, 6000ms);
    }
    // Depths 1 to 3 record their score; depth 4 compares with the one just before it.
    engine::tournamentTimeManager tm;
    tm.ideal = 1200ms;
    tm.updateTime(3, 100);
    EXPECT_EQ(tm.ideal, 1200ms);
    tm.updateTime(4, 100);
    EXPECT_EQ(tm.ideal, 1200ms);
    tm.updateTime(5, 30);  // a fall of 70: three steps
    EXPECT_EQ(tm.ideal, 1389150000ns);
}

TEST(TimeManager, ClockSoftTimeoutComparesElapsedWithTheTarget) {
    engine::tournamentTimeManager tm;
    tm.startedAt = utils::Clock::now() - 2s;
    tm.ideal = 1s;
    EXPECT_TRUE(tm.isSoftTimeout(1, 0));
    tm.ideal = 1h;
    EXPECT_FALSE(tm.isSoftTimeout(1, 0));
}

// ---- Shared search rules ----

TEST(SearchRules, LateMoveReductions) {
    struct Case {
        int d, m, r;
    };
    const Case cases[] = {{4, 9, 2}, {4, 16, 2}, {5, 16, 3}, {3, 40, 1}, {8, 3, 0}, {5, 15, 2},
                          {4, 8, 1}, {1, 4, 1}, {2, 1, 0}, {20, 16, 3}};
    for (const Case& c : cases) EXPECT_EQ(engine::lmr(c.d, c.m), c.r) << c.d << " " << c.m;
}

TEST(SearchRules, MoveCountLimits) {
    const int notImproving[] = {2, 3, 6, 9, 14, 19, 26, 33};
    const int improving[] = {5, 8, 13, 20, 29, 40, 53, 68};
    for (int depth = 1; depth <= 8; ++depth) {
        EXPECT_EQ(engine::moveCountPruning(0, depth), notImproving[depth - 1]) << depth;
        EXPECT_EQ(engine::moveCountPruning(1, depth), improving[depth - 1]) << depth;
        // The root skips from move depth * depth + 4 on.
        EXPECT_EQ(engine::moveCountPruning(1, depth), depth * depth + 4);
    }
}

TEST(SearchRules, UciScoreFromSearchValues) {
    struct Case {
        int64_t value, mate, cp;
    };
    const Case cases[] = {{31999, 1, 0},       {32000 - 3, 2, 0},  {32000 - 4, 2, 0}, {31850, 75, 0},
                          {2 - 32000, -1, 0},  {4 - 32000, -2, 0}, {3 - 32000, -1, 0}, {-31850, -75, 0},
                          {31849, 0, 31849},   {-31849, 0, -31849}, {0, 0, 0},         {-35, 0, -35}};
    for (const Case& c : cases) {
        engine::UciScore s = engine::newUciScore(c.value);
        EXPECT_EQ(s.Mate, c.mate) << c.value;
        EXPECT_EQ(s.Centipawn, c.cp) << c.value;
        EXPECT_FALSE(s.Mated) << c.value;
    }
    // Mated at the root itself: no moves to mate, but no level score either.
    const engine::UciScore mated = engine::newUciScore(-32000);
    EXPECT_EQ(mated.Mate, 0);
    EXPECT_EQ(mated.Centipawn, 0);
    EXPECT_TRUE(mated.Mated);
    EXPECT_EQ(engine::lossIn(5), 5 - 32000);
    EXPECT_EQ(engine::winIn(4), 32000 - 4);
}

TEST(SearchRules, PrincipalVariationAssignKeepsAtMostTheStack) {
    auto child = std::make_unique<engine::PV>();
    child->size = 127;
    for (int i = 0; i < 127; ++i) child->items[i] = i + 1;
    auto pv = std::make_unique<engine::PV>();
    pv->assign(1000, *child);
    ASSERT_EQ(pv->size, 128);
    std::vector<Move> moves = pv->Moves();
    ASSERT_EQ(moves.size(), 128u);
    EXPECT_EQ(moves[0], 1000);
    EXPECT_EQ(moves[127], 127);
    child->clear();
    pv->assign(7, *child);
    EXPECT_EQ(pv->Moves(), std::vector<Move>{7});
}

// ---- Engine object ----

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartUp();
        e.Hash.Val = 4;  // small tables keep the tests fast
    }
    engine::thread& record(size_t i = 0) { return *e.threads[i]; }
    engine::Engine e;
};


TEST_F(EngineTest, OptionsInTheirOrderWithTheirRanges) {
    engine::Engine fresh = engine::NewEngine();
    auto options = fresh.GetOptions();
    struct Want {
        const char* name;
        int64_t min, max, val;
    };
    const auto processors = static_cast<int64_t>(testutil::AllowedCpus().size());
    const Want want[] = {{"Hash", 4, 2048, 256}, {"Threads", 1, processors, 1}, {"PawnHash", 0, 8, 2},
                         {"Move Overhead", 0, 10000, 50}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(options[i]->Name, want[i].name);
        EXPECT_EQ(options[i]->Min, want[i].min) << want[i].name;
        EXPECT_EQ(options[i]->Max, want[i].max) << want[i].name;
        EXPECT_EQ(options[i]->Val, want[i].val) << want[i].name;
    }
    EXPECT_EQ(options[0], &fresh.Hash);
    EXPECT_EQ(options[3], &fresh.MoveOverhead);
    // Before the first new game: one record, no back-reference, not ready.
    EXPECT_FALSE(fresh.Ready());
    ASSERT_EQ(fresh.threads.size(), 1u);
    EXPECT_EQ(fresh.threads[0]->engine, nullptr);

    // Made on a thread that may use one processor, the engine offers one search thread,
    // however many the machine has.
    std::optional<engine::Engine> pinned;
    testutil::RunPinned({testutil::AllowedCpus()[0]}, [&] { pinned.emplace(engine::NewEngine()); });
    EXPECT_EQ(pinned->Threads.Max, 1);
}

TEST_F(EngineTest, NewGameBuildsTablesAndRecordsFromTheOptions) {
    e.Threads.Val = 4;
    e.PawnHash.Val = 0;  // a pawn-king table that never stores must still be safe
    EXPECT_TRUE(e.NewGame().empty());
    EXPECT_TRUE(e.Ready());
    EXPECT_EQ(transposition::GlobalTransTable.Size(), 262144u);
    ASSERT_EQ(e.threads.size(), 4u);
    for (auto& t : e.threads) {
        EXPECT_EQ(t->engine, &e);
        EXPECT_EQ(t->MoveEvaluator.EvalHistory[1][12][28], 0);
        EXPECT_EQ(t->nodes.load(), 0);
    }
    // Learning is discarded by the next new game.
    record(0).MoveEvaluator.EvalHistory[1][12][28] = 99;
    e.Threads.Val = 1;
    e.PawnHash.Val = 1;
    e.NewGame();
    ASSERT_EQ(e.threads.size(), 1u);
    EXPECT_EQ(record(0).MoveEvaluator.EvalHistory[1][12][28], 0);

    // A moved engine keeps working: its records follow it.
    engine::Engine moved(std::move(e));
    EXPECT_EQ(moved.threads[0]->engine, &moved);
    e = std::move(moved);
    EXPECT_EQ(e.threads[0]->engine, &e);
}

TEST_F(EngineTest, RepetitionSetCountsBackToTheLastIrreversibleMove) {
    auto list = [](std::vector<std::pair<uint64_t, int64_t>> keysAndFifty) {
        std::vector<Position> out;
        for (auto [key, fifty] : keysAndFifty) {
            Position p;
            p.Key = key;
            p.FiftyMove = fifty;
            out.push_back(p);
        }
        return out;
    };
    using Set = std::unordered_set<uint64_t>;
    // A, B, C, B, C with every counter above 0: B and C repeat.
    auto game = list({{1, 3}, {2, 4}, {3, 5}, {2, 6}, {3, 7}});
    e.fillMoveHistory(game);
    EXPECT_EQ(e.RepeatedPositions, (Set{2, 3}));
    EXPECT_EQ(e.MovesCount, 4);
    // The third position reset the counter: the walk stops after counting it.
    game = list({{1, 3}, {2, 4}, {3, 0}, {2, 1}, {3, 2}});
    e.fillMoveHistory(game);
    EXPECT_EQ(e.RepeatedPositions, (Set{3}));
    // The last position alone.
    game = list({{9, 0}});
    e.fillMoveHistory(game);
    EXPECT_TRUE(e.RepeatedPositions.empty());
    EXPECT_EQ(e.MovesCount, 0);
}

// ---- Draw detection and the draw score ----

class DrawTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        e.NewGame();
    }
    bool drawAt(const std::vector<Position>& path) {
        for (size_t i = 0; i < path.size(); ++i) record().stack[i].position = path[i];
        return record().isDraw(static_cast<int>(path.size()) - 1);
    }
};

TEST_F(DrawTest, FiftyMovesAndInsufficientMaterial) {
    struct Case {
        const char* fen;
        bool draw;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/4P3/R3K3 w - - 100 80", false},
        {"4k3/8/8/8/8/8/4P3/R3K3 w - - 101 80", true},
        {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", true},     // king and bishop
        {"4k3/8/8/8/8/8/8/4K1N1 b - - 0 1", true},     // king and knight
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},       // bare kings
        {"4k3/8/8/8/8/8/8/1N2K1N1 w - - 0 1", false},  // two knights
        {"4k1b1/8/8/8/8/8/8/4K1N1 w - - 0 1", false},  // knight against bishop
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", false},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(drawAt({Fen(c.fen)}), c.draw) << c.fen;
}

TEST_F(DrawTest, RepetitionOnThePathAndBarriers) {
    const Position start = Play(Fen(std::string(backend::StartFen)), "g1f3");  // a root with a last move
    const Position b = Play(start, "g8f6");
    const Position c = Play(b, "f3g1");
    const Position d = Play(c, "f6g8");
    const Position again = Play(d, "g1f3");  // the root position, four plies later
    ASSERT_EQ(again.Key, start.Key);
    EXPECT_TRUE(drawAt({start, b, c, d, again}));
    EXPECT_FALSE(drawAt({start, b, c, d}));

    // An irreversible move between ends the walk (counter 0), as does a null move (no last move).
    Position irreversible = c;
    irreversible.FiftyMove = 0;
    EXPECT_FALSE(drawAt({start, b, irreversible, d, again}));
    Position afterNull = c;
    afterNull.LastMove = 0;
    EXPECT_FALSE(drawAt({start, b, afterNull, d, again}));
    // The null-move position itself still counts as a repetition target.
    EXPECT_TRUE(drawAt({b, afterNull, c, afterNull}));
}

TEST_F(DrawTest, RepetitionOfTheGameNeedsTheWalkToPassTheRoot) {
    const Position root = Play(Play(Fen(std::string(backend::StartFen)), "g1f3"), "g8f6");
    const Position child = Play(root, "f3g1");
    e.RepeatedPositions = {child.Key};
    EXPECT_TRUE(drawAt({root, child}));
    Position fenRoot = root;  // a root read from FEN has no last move: the walk ends there
    fenRoot.LastMove = 0;
    EXPECT_FALSE(drawAt({fenRoot, child}));
    e.RepeatedPositions.clear();
    EXPECT_FALSE(drawAt({root, child}));
}

TEST_F(DrawTest, ContemptByDepthAndNodeParity) {
    const Position pos = Fen(std::string(backend::StartFen));
    record().nodes = 1001;
    EXPECT_EQ(record().contempt(pos, 3), 0);
    EXPECT_EQ(record().contempt(pos, 4), 1);
    record().nodes = 1000;
    EXPECT_EQ(record().contempt(pos, 4), -1);
    EXPECT_EQ(record().contempt(pos, -1), 0);
}

// ---- Move ordering ----

TEST(MoveOrdering, MvvLvaExamples) {
    using backend::NewMove;
    EXPECT_EQ(engine::mvvlva(NewMove(12, 21, backend::Pawn, backend::Queen, backend::Capture)), 1150);
    EXPECT_EQ(engine::mvvlva(NewMove(3, 35, backend::Queen, backend::Pawn, backend::Capture)), -65);
    EXPECT_EQ(engine::mvvlva(NewMove(52, 60, backend::Pawn, backend::None, backend::QueenPromotion)), 1070);
    EXPECT_EQ(engine::mvvlva(NewMove(52, 61, backend::Pawn, backend::Rook, backend::KnightCapturePromotion)),
              8 * (68 + 40 - 10) - 10);
}

std::vector<EvaledMove> Values(std::initializer_list<int64_t> values) {
    std::vector<EvaledMove> out;
    int id = 1;
    for (int64_t v : values) out.push_back({id++, v});
    return out;
}

// The order of the move list, ties included, is part of the search: the fast sort and pick must
// leave exactly what a plain shell sort over the records (gaps 23, 10, 4, 1) and a plain scan
// for the first greatest value leave.
void referenceSort(std::vector<EvaledMove>& moves) {
    for (size_t g : {23, 10, 4, 1})
        for (size_t i = g; i < moves.size(); ++i) {
            const EvaledMove carried = moves[i];
            size_t j = i;
            for (; j >= g && moves[j - g].Value < carried.Value; j -= g) moves[j] = moves[j - g];
            moves[j] = carried;
        }
}

// sortMoves must leave the list as the plain passes do, move for move and value for value.
void expectThePlainSortOrder(const std::vector<EvaledMove>& list) {
    auto fast = list, plain = list;
    engine::sortMoves(fast);
    referenceSort(plain);
    for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(fast[i].move, plain[i].move) << "at " << i;
        ASSERT_EQ(fast[i].Value, plain[i].Value) << "at " << i;
    }
}

void referencePick(std::vector<EvaledMove>& moves, size_t from) {
    size_t best = from;
    for (size_t i = from + 1; i < moves.size(); ++i)
        if (moves[i].Value > moves[best].Value) best = i;
    std::swap(moves[from], moves[best]);
}

TEST(MoveOrdering, SortAndPickLeaveThePlainOrderWithManyTies) {
    struct Case {
        const char* name;
        std::vector<int64_t> values;  // drawn from these, so most values repeat
    };
    const std::vector<Case> cases = {
        {"all equal", {0}},
        {"two values", {0, 1}},
        {"history band", {-300, -32, 0, 0, 0, 32, 64, 400}},
        {"every ordering band", {100000, 50000 + 1150, 50000 - 65, 20000, 15000, 14999, 77, 0, -5,
                                 -100000 - 65, -100000 + 1150}},
        {"negative only", {-100000, -99000, -3, -2}},
        {"beyond 32 bits", {int64_t{1} << 40, -(int64_t{1} << 40), 0, 7}},
    };
    std::mt19937 rng(38);
    for (const Case& c : cases) {
        for (size_t n : {0, 1, 2, 3, 4, 5, 9, 11, 23, 24, 25, 31, 47, 64, 100, 218, 256}) {
            for (int trial = 0; trial < 20; ++trial) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " moves, trial " + std::to_string(trial));
                std::vector<EvaledMove> list;
                for (size_t i = 0; i < n; ++i)
                    list.push_back({static_cast<Move>(rng() & 0x3FFFFF), c.values[rng() % c.values.size()]});
                ASSERT_NO_FATAL_FAILURE(expectThePlainSortOrder(list));
                if (n == 0) continue;
                // Picks from every start, as the searches make them.
                auto fast = list, plain = list;
                for (size_t from = 0; from < n; ++from) {
                    engine::maxMoveToFirst(std::span<EvaledMove>(fast).subspan(from));
                    referencePick(plain, from);
                    ASSERT_EQ(fast[from].move, plain[from].move) << "pick " << from;
                }
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(fast[i].move, plain[i].move) << "after the picks, at " << i;
            }
        }
    }
}

// The sort takes another route for each list length (a network per chain length, merges of the
// last pass by the list's length): every length, with values that repeat or that all differ.
TEST(MoveOrdering, SortLeavesThePlainOrderAtEveryLength) {
    std::mt19937 rng(4);
    for (size_t n = 0; n <= 70; ++n) {
        for (int64_t spread : {1, 2, 3, 5, 40, 1000000}) {
            for (int trial = 0; trial < 8; ++trial) {
                SCOPED_TRACE(std::to_string(n) + " moves, " + std::to_string(spread) + " values, trial " +
                             std::to_string(trial));
                std::vector<EvaledMove> list;
                for (size_t i = 0; i < n; ++i)
                    list.push_back({static_cast<Move>(i + 1), static_cast<int64_t>(rng() % spread) - spread / 2});
                ASSERT_NO_FATAL_FAILURE(expectThePlainSortOrder(list));
            }
        }
    }
}

// A network sorts every list when it sorts every list of 0s and 1s: each network the sort uses, on
// every such list (the merges on every list of four blocks in order, as the chains of gap 4 are).
TEST(MoveOrdering, SortNetworksSortEveryList) {
    auto sorts = [](const engine::Network& net, size_t n, size_t block) {
        // The place of the v-th entry: a block's entries are 4 apart.
        auto place = [&](size_t v) { return block == 0 ? v : v / block + 4 * (v % block); };
        for (uint32_t bits = 0; bits < (uint32_t{1} << n); ++bits) {
            std::vector<bool> list(n);
            for (size_t p = 0; p < n; ++p) list[p] = (bits >> p & 1) != 0;
            bool blocksInOrder = true;
            for (size_t v = 0; block != 0 && v + 1 < n; ++v)
                if ((v + 1) % block != 0 && list[place(v + 1)] && !list[place(v)]) blocksInOrder = false;
            if (!blocksInOrder) continue;
            for (size_t c = 0; c < net.size; ++c) {
                const size_t i = net.pairs[c][0], j = net.pairs[c][1];
                if (i >= n || j >= n) return false;
                if (list[j] && !list[i]) list[i] = true, list[j] = false;
            }
            for (size_t v = 0; v + 1 < n; ++v)
                if (list[place(v + 1)] && !list[place(v)]) return false;
        }
        return true;
    };
    for (size_t n = 1; n <= 16; ++n) EXPECT_TRUE(sorts(engine::batcher(n), n, 0)) << n << " places";
    for (size_t n : {8, 16}) EXPECT_TRUE(sorts(engine::batcher(n, n / 4), n, n / 4)) << "merges of " << n;
    // And the check itself fails a network short of its last compare-exchange.
    engine::Network shortOne = engine::batcher(13);
    --shortOne.size;
    EXPECT_FALSE(sorts(shortOne, 13, 0));
}

// The searches keep only some moves of a list (those that may answer a check, those not pruned as
// low quiet moves) and sort them alone when their values are distinct: picks one by one over the
// whole list, or its sort, must hand those moves out in that same order, whatever the values of
// the others, repeated ones included.
TEST(MoveOrdering, MovesOfDistinctValuesComeInTheirOrderAmongOthers) {
    struct Case {
        const char* name;
        std::vector<int64_t> others;  // the other moves' values, drawn from these
    };
    const std::vector<Case> cases = {
        {"others all equal", {0}},
        {"others in the history band", {-300, -32, 0, 0, 32, 400}},
        {"others above and below", {100000, 50000, 20000, 0, -100000}},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        for (size_t n : {1, 2, 5, 9, 17, 31, 40, 64}) {
            for (int trial = 0; trial < 30; ++trial) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " moves, trial " + std::to_string(trial));
                // Moves 1 .. n; the kept ones (odd moves, some of them) get distinct values.
                std::vector<EvaledMove> list;
                std::vector<Move> kept;
                std::vector<int64_t> distinct = {99999, 50300, 50040, 19999, 1500, 77, 0, -1, -99900};
                for (size_t i = 0; i < n; ++i) {
                    const Move move = static_cast<Move>(i + 1);
                    if (!distinct.empty() && rng() % 3 == 0) {
                        const size_t k = rng() % distinct.size();
                        list.push_back({move, distinct[k]});
                        distinct.erase(distinct.begin() + static_cast<long>(k));
                        kept.push_back(move);
                    } else {
                        list.push_back({move, c.others[rng() % c.others.size()]});
                    }
                }
                auto isKept = [&](Move m) { return std::find(kept.begin(), kept.end(), m) != kept.end(); };
                std::vector<EvaledMove> alone;
                for (const EvaledMove& em : list)
                    if (isKept(em.move)) alone.push_back(em);
                engine::sortMoves(alone);
                auto keptInOrder = [&](const std::vector<EvaledMove>& walked) {
                    std::vector<Move> order;
                    for (const EvaledMove& em : walked)
                        if (isKept(em.move)) order.push_back(em.move);
                    return order;
                };
                std::vector<Move> expected;
                for (const EvaledMove& em : alone) expected.push_back(em.move);
                auto picked = list;
                for (size_t from = 0; from < n; ++from)
                    engine::maxMoveToFirst(std::span<EvaledMove>(picked).subspan(from));
                EXPECT_EQ(keptInOrder(picked), expected) << "by picks";
                auto sorted = list;
                engine::sortMoves(sorted);
                EXPECT_EQ(keptInOrder(sorted), expected) << "by the sort";
            }
        }
    }
}

TEST(MoveOrdering, SortAndSelection) {
    auto moves = Values({5, 9, 9, 1});
    engine::sortMoves(moves);
    EXPECT_EQ(moves[0].Value, 9);
    EXPECT_EQ(moves[1].Value, 9);
    EXPECT_EQ(moves[2].Value, 5);
    EXPECT_EQ(moves[3].Value, 1);

    // Long lists (every gap in play) come out descending, as a permutation of the input.
    std::mt19937 rng(7);
    for (int n : {2, 24, 60, 218}) {
        std::vector<EvaledMove> list;
        for (int i = 0; i < n; ++i) list.push_back({i + 1, static_cast<int64_t>(rng() % 50) - 25});
        auto sorted = list;
        engine::sortMoves(sorted);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                   [](const EvaledMove& a, const EvaledMove& b) { return a.Value > b.Value; }));
        std::sort(sorted.begin(), sorted.end(), [](const EvaledMove& a, const EvaledMove& b) { return a.move < b.move; });
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(sorted[i].move, list[i].move);
            ASSERT_EQ(sorted[i].Value, list[i].Value);
        }
    }

    auto tie = Values({3, 8, 2, 8});
    engine::maxMoveToFirst(tie);
    EXPECT_EQ(tie[0].move, 2);  // the earliest of the two greatest
    EXPECT_EQ(tie[1].move, 1);

    auto list = Values({1, 2, 3});
    engine::moveToFirst(list, 99);
    EXPECT_EQ(list[0].move, 1);
    EXPECT_EQ(list[2].move, 3);
    engine::moveToFirst(list, 3);
    EXPECT_EQ(list[0].move, 3);
    EXPECT_EQ(list[2].move, 1);
}

class MoveEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartUp();
        ev = std::make_unique<engine::MoveEvaluator>();
        std::memset(static_cast<void*>(ev.get()), 0, sizeof(engine::MoveEvaluator));
    }
    std::unique_ptr<engine::MoveEvaluator> ev;
};

TEST_F(MoveEvaluatorTest, UpdateRewardsTheBestAndPunishesTheMovesBeforeIt) {
    const Position pos = Play(Fen(std::string(backend::StartFen)), "e2e4");  // black to move
    const Move a = Find(pos, "a7a6"), b = Find(pos, "b7b6"), best = Find(pos, "g8f6"), after = Find(pos, "h7h6");
    const Move tried[] = {a, b, best, after};
    ev->Update(pos, tried, best, 3, 4);
    auto h = [&](Move m) { return ev->EvalHistory[backend::Black][backend::From(m)][backend::To(m)]; };
    EXPECT_EQ(h(best), 288);
    EXPECT_EQ(h(a), -288);
    EXPECT_EQ(h(b), -288);
    EXPECT_EQ(h(after), 0);  // after the best move: untouched
    EXPECT_EQ(ev->KillerMoves[4][0], best);
    EXPECT_EQ(ev->KillerMoves[4][1], 0);
    EXPECT_EQ(ev->CounterMoves[backend::Black][backend::From(pos.LastMove)][backend::To(pos.LastMove)], best);

    // A second update: decay by h * bonus / 512, truncated toward zero; slot 0 moves to slot 1.
    const Move second[] = {best, a};
    ev->Update(pos, std::span<const Move>(second), a, 3, 4);
    EXPECT_EQ(h(best), 288 - 288 - (288 * 9) / 512);
    EXPECT_EQ(h(a), -288 + 288 - (-288 * 9) / 512);
    EXPECT_EQ(ev->KillerMoves[4][0], a);
    EXPECT_EQ(ev->KillerMoves[4][1], best);
    // The best move already in slot 0 leaves both slots as they are.
    ev->Update(pos, std::span<const Move>(&a, 1), a, 3, 4);
    EXPECT_EQ(ev->KillerMoves[4][0], a);
    EXPECT_EQ(ev->KillerMoves[4][1], best);
}

TEST_F(MoveEvaluatorTest, UpdateBonusIsCappedAndNullMoveNodesOnlyLearnHistory) {
    Position pos = Play(Fen(std::string(backend::StartFen)), "e2e4");
    const Move m = Find(pos, "g8f6");
    auto h = [&] { return ev->EvalHistory[backend::Black][backend::From(m)][backend::To(m)]; };
    ev->Update(pos, std::span<const Move>(&m, 1), m, 25, 2);
    EXPECT_EQ(h(), 32 * 400);
    ev->EvalHistory[backend::Black][backend::From(m)][backend::To(m)] = 0;
    ev->Update(pos, std::span<const Move>(&m, 1), m, 20, 2);
    EXPECT_EQ(h(), 32 * 400);
    // Saturation: repeated rewards never pass the limit.
    for (int i = 0; i < 200; ++i) ev->Update(pos, std::span<const Move>(&m, 1), m, 30, 2);
    EXPECT_EQ(h(), engine::MaxHistory);

    std::memset(static_cast<void*>(ev.get()), 0, sizeof(engine::MoveEvaluator));
    pos.LastMove = 0;  // reached by a null move
    ev->Update(pos, std::span<const Move>(&m, 1), m, 3, 2);
    EXPECT_EQ(h(), 288);
    EXPECT_EQ(ev->KillerMoves[2][0], 0);
    for (auto& from : ev->CounterMoves[backend::Black])
        for (Move c : from) ASSERT_EQ(c, 0);

    ev->KillerMoves[5][0] = m;
    ev->KillerMoves[5][1] = m;
    ev->ResetKillers(5);
    EXPECT_EQ(ev->KillerMoves[5][0], 0);
    EXPECT_EQ(ev->KillerMoves[5][1], 0);
}

TEST_F(MoveEvaluatorTest, EvaluateMovesBands) {
    // White: queen d1 can take the undefended a4 pawn or the d5 pawn that c6 defends.
    const Position before = Fen("4k3/8/2p5/3p4/p7/8/1P3P2/3QK1NR b K - 1 1");
    const Position pos = Play(before, "e8e7");  // gives the position a last move
    const Move hash = Find(pos, "g1f3"), killer0 = Find(pos, "h1h2"), killer1 = Find(pos, "b2b3"),
               counter = Find(pos, "f2f3"), history = Find(pos, "b2b4"), plain = Find(pos, "e1e2"),
               goodCapture = Find(pos, "d1a4"), badCapture = Find(pos, "d1d5");
    ASSERT_NE(goodCapture, 0);
    ASSERT_NE(badCapture, 0);
    ev->KillerMoves[3][0] = killer0;
    ev->KillerMoves[3][1] = killer1;
    ev->CounterMoves[backend::White][backend::From(pos.LastMove)][backend::To(pos.LastMove)] = counter;
    ev->EvalHistory[backend::White][backend::From(history)][backend::To(history)] = 16000;

    backend::MoveBuffer buffer;
    auto moves = backend::GenerateAllMoves(pos, buffer);
    ev->EvaluateMoves(pos, moves, hash, 3, 7);
    auto value = [&](Move m) {
        for (const EvaledMove& em : moves)
            if (em.move == m) return em.Value;
        ADD_FAILURE() << "missing move";
        return int64_t{0};
    };
    EXPECT_EQ(value(hash), 100000);
    EXPECT_EQ(value(goodCapture), 50000 - 65);
    EXPECT_EQ(value(killer0), 20000);
    EXPECT_EQ(value(killer1), 15000);
    EXPECT_EQ(value(counter), 14999);
    EXPECT_EQ(value(history), 16000);  // a good history passes the counter move and second killer
    EXPECT_EQ(value(plain), 0);
    EXPECT_EQ(value(badCapture), -65 - 100000);
    EXPECT_LT(value(badCapture), engine::LosingCaptureBand);

    // Killers belong to their height; without a last move there is no counter move.
    ev->EvaluateMoves(pos, moves, 0, 4, 7);
    EXPECT_EQ(value(killer0), 0);
    EXPECT_EQ(value(counter), 14999);
    Position noLast = pos;
    noLast.LastMove = 0;
    ev->EvaluateMoves(noLast, moves, 0, 4, 7);
    EXPECT_EQ(value(counter), 0);
    EXPECT_EQ(value(hash), 0);

    // Quiescence ordering: plain mvvlva out of check, no exchange test.
    auto captures = backend::GenerateAllCaptures(pos, buffer);
    ev->EvaluateQsMoves(pos, captures, badCapture, false);
    for (const EvaledMove& em : captures)
        EXPECT_EQ(em.Value, em.move == badCapture ? 100000 : engine::mvvlva(em.move));
}

TEST_F(MoveEvaluatorTest, ExchangesThatComeOutEvenAreGoodCaptures) {
    // A capture that does not lose material is valued with the winning ones, above every quiet
    // move; only one that loses material falls below them.
    struct Case {
        const char* fen;
        const char* move;
        int64_t value;
    };
    const Case cases[] = {
        {"4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 50000 + 8 * 10 - 10},    // pawn for pawn
        {"4k3/8/2p5/3n4/8/4N3/8/4K3 w - - 0 1", "e3d5", 50000 + 8 * 40 - 40},    // knight for knight
        {"3rk3/8/8/3r4/8/8/8/3RK3 w - - 0 1", "d1d5", 50000 + 8 * 68 - 68},      // rook for rook
        {"3rk3/8/8/3r4/8/8/8/3QK3 w - - 0 1", "d1d5", 8 * 68 - 145 - 100000},    // queen for rook
        {"3qk3/8/8/3q4/8/8/8/3QK3 w - - 0 1", "d1d5", 50000 + 8 * 145 - 145},    // queen for queen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.move);
        const Position pos = Fen(c.fen);
        backend::MoveBuffer buffer;
        auto moves = backend::GenerateAllMoves(pos, buffer);
        ev->EvaluateMoves(pos, moves, 0, 2, 5);
        const Move capture = Find(pos, c.move);
        ASSERT_NE(capture, 0);
        for (const EvaledMove& em : moves) {
            if (em.move == capture) {
                EXPECT_EQ(em.Value, c.value);
            }
        }
    }
}

TEST_F(MoveEvaluatorTest, ValuingWithTheFirstPickLeavesWhatValuingThenPickingDoes) {
    // Positions with many captures of equal value, a check, and quiet moves whose history
    // values repeat; each with its children, for breadth.
    const char* fens[] = {
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "4k3/8/8/3p1p2/2P1P1P1/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/3q4/4K2R w K - 0 1",
    };
    std::mt19937 rng(38);
    const int64_t histories[] = {-64, 0, 0, 0, 32, 400};
    for (auto& side : ev->EvalHistory)
        for (auto& from : side)
            for (int64_t& h : from) h = histories[rng() % std::size(histories)];
    int compared = 0;
    for (const char* fen : fens) {
        const Position root = Fen(fen);
        std::vector<Position> positions{root};
        backend::MoveBuffer rootBuffer;
        for (const EvaledMove& em : backend::GenerateAllMoves(root, rootBuffer)) {
            Position child;
            if (backend::MakeMove(root, em.move, child)) positions.push_back(child);
        }
        for (const Position& pos : positions) {
            SCOPED_TRACE(std::string(fen) + " then " + backend::String(pos.LastMove));
            backend::MoveBuffer buffer, other;
            auto all = backend::GenerateAllMoves(pos, buffer);
            if (all.size() < 3) continue;
            ev->KillerMoves[3][0] = all[1].move;
            ev->KillerMoves[3][1] = all[all.size() / 2].move;
            if (pos.LastMove != 0)
                ev->CounterMoves[pos.SideToMove][backend::From(pos.LastMove)][backend::To(pos.LastMove)] =
                    all[all.size() - 1].move;
            auto same = [&](std::span<const EvaledMove> plain, std::span<const EvaledMove> fused) {
                ASSERT_EQ(plain.size(), fused.size());
                for (size_t i = 0; i < plain.size(); ++i) {
                    ASSERT_EQ(fused[i].move, plain[i].move) << "at " << i;
                    ASSERT_EQ(fused[i].Value, plain[i].Value) << "at " << i;
                }
                compared++;
            };
            for (const Move hash : {Move{0}, all[all.size() - 2].move}) {
                all = backend::GenerateAllMoves(pos, buffer);
                auto fused = backend::GenerateAllMoves(pos, other);
                ev->EvaluateMoves(pos, all, hash, 3, 7);
                engine::maxMoveToFirst(all);
                ev->EvaluateMovesAndPick(pos, fused, hash, 3);
                same(all, fused);

                const bool inCheck = backend::IsInCheck(pos);
                auto plainQs = inCheck ? backend::GenerateAllMoves(pos, buffer) : backend::GenerateAllCaptures(pos, buffer);
                auto fusedQs = inCheck ? backend::GenerateAllMoves(pos, other) : backend::GenerateAllCaptures(pos, other);
                if (plainQs.empty()) continue;
                ev->EvaluateQsMoves(pos, plainQs, hash, inCheck);
                engine::maxMoveToFirst(plainQs);
                ev->EvaluateQsMovesAndPick(pos, fusedQs, hash, inCheck);
                same(plainQs, fusedQs);
            }
        }
    }
    EXPECT_GT(compared, 150);
}

TEST_F(MoveEvaluatorTest, QuiescenceEvasionOrdering) {
    const Position pos = Fen("4k3/8/8/8/8/8/3q4/4K2R w K - 0 1");  // the queen checks, the king may take it
    ev->EvalHistory[backend::White][backend::From(Find(pos, "e1f1"))][backend::To(Find(pos, "e1f1"))] = 77;
    backend::MoveBuffer buffer;
    auto moves = backend::GenerateAllMoves(pos, buffer);
    ev->EvaluateQsMoves(pos, moves, 0, true);
    for (const EvaledMove& em : moves) {
        if (backend::IsCaptureOrPromotion(em.move)) EXPECT_EQ(em.Value, 50000 + engine::mvvlva(em.move));
        else if (backend::String(em.move) == "e1f1") EXPECT_EQ(em.Value, 77);
        else EXPECT_EQ(em.Value, 0);
    }
}

// ---- Quiescence search on a prepared record ----

class QuiescenceTest : public DrawTest {
protected:
    int qsearch(const Position& pos, int alpha, int beta, int height = 5) {
        record().stack[height].position = pos;
        return record().quiescence(0, alpha, beta, height, backend::IsInCheck(pos));
    }
};

TEST_F(QuiescenceTest, MatedInCheckAndStandPat) {
    const Position mated = Fen("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
    EXPECT_EQ(qsearch(mated, -32000, 32000), 5 - 32000);
    EXPECT_FALSE(transposition::GlobalTransTable.Get(mated.Key).ok);

    // No capture at all: the greater of alpha and the stand-pat score, exact when that beat alpha.
    const Position quiet = Fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const int standPat = evaluation::Evaluate(quiet);
    EXPECT_EQ(qsearch(quiet, standPat - 50, standPat + 50), standPat);
    auto stored = transposition::GlobalTransTable.Get(quiet.Key);
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.flag, transposition::BoundExact);
    EXPECT_EQ(stored.depth, 0);

    e.NewGame();
    EXPECT_EQ(qsearch(quiet, standPat + 10, standPat + 50), standPat + 10);
    EXPECT_EQ(transposition::GlobalTransTable.Get(quiet.Key).flag, transposition::BoundUpper);

    // Stand-pat at beta: beta, and nothing stored.
    e.NewGame();
    EXPECT_EQ(qsearch(quiet, standPat - 50, standPat), standPat);
    EXPECT_FALSE(transposition::GlobalTransTable.Get(quiet.Key).ok);
}

TEST_F(QuiescenceTest, LosingCapturesOnlyAsEvasions) {
    // Out of check the queen does not take the defended pawn: the score is the stand-pat score.
    const Position pos = Fen("4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1");
    EXPECT_EQ(qsearch(pos, -32000, 32000), evaluation::Evaluate(pos));
    // In check by a defended pawn, the same losing capture is the only evasion: it is searched.
    const Position check = Fen("1k4r1/8/8/3Q4/8/8/6pP/6NK w - - 0 1");
    ASSERT_EQ(backend::GenerateAllLegalMoves(check).size(), 1u);
    EXPECT_GT(qsearch(check, -32000, 32000), -31000);
}

TEST_F(QuiescenceTest, TableEntriesOfTheirDepth) {
    const Position pos = Fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    // A stored exact value of depth -1 decides a node of depth -1, not one of depth 0.
    transposition::GlobalTransTable.Set(pos.Key, 1234, -1, 0, transposition::BoundExact);
    record().stack[5].position = pos;
    EXPECT_EQ(record().quiescence(-1, -32000, 32000, 5, false), 1234);
    EXPECT_NE(record().quiescence(0, -32000, 32000, 5, false), 1234);
}

// ---- Whole searches ----

struct Reports {
    std::vector<engine::SearchInfo> infos;
};

class SearchTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        e.Update = [this](const engine::SearchInfo& info) { reports.push_back(info); };
    }
    Move search(const std::vector<Position>& game, engine::LimitsType limits,
                utils::CancelToken token = utils::CancelToken::Root()) {
        reports.clear();
        engine::SearchParams params{game, limits};
        return e.Search(token, params);
    }
    static engine::LimitsType depth(int d) {
        engine::LimitsType l;
        l.Depth = d;
        return l;
    }
    std::vector<engine::SearchInfo> reports;
};

TEST_F(SearchTest, MateInOneStopsAfterTheFirstIteration) {
    // Unready engine: Search makes its own tables first.
    const Position pos = Fen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    EXPECT_EQ(backend::String(search({pos}, depth(10))), "a1a8");
    EXPECT_TRUE(e.Ready());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Depth, 1);
    EXPECT_EQ(reports[0].Score.Mate, 1);
    ASSERT_FALSE(reports[0].Moves.empty());
    EXPECT_EQ(backend::String(reports[0].Moves[0]), "a1a8");
}

// Deeper than the bench's depth 5: the node counts of whole searches to depth 13, where the
// pruning of the quiet moves of low value and the order of moves of equal value both come
// into play. A change meant to keep the search keeps them exactly.
TEST_F(SearchTest, NodeCountsOfDeepSearchesStayTheSame) {
    struct Case {
        const char* fen;
        int64_t nodes;
    };
    const Case cases[] = {
        {"r1b1r1k1/ppp2p1p/3p2nQ/3nq2N/6p1/3B4/PPP3PP/R1BK3R w - - 0 1", 503057},
        {"rn1q1rk1/p2p1ppp/1pbN4/2ppP3/2P2n2/P4N2/1PQ2PPP/R3KB1R w KQ - 0 1", 362519},
        {"1r3rk1/p1pq1p2/1p3npp/3P2N1/5P2/3QP3/P4P1P/1R1R2K1 w - - 0 1", 577685},
    };
    e.Hash.Val = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        e.NewGame();
        search({Fen(c.fen)}, depth(13));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().Depth, 13);
        EXPECT_EQ(reports.back().Nodes, c.nodes);
    }
}

TEST_F(SearchTest, MateInTwoStopsAtDepthThree) {
    e.NewGame();
    // Rd8+ Rxd8 Rxd8 mate: already seen at depth 2, but only depth 3 reaches its distance.
    const Position pos = Fen("2r3k1/3R1ppp/8/8/8/8/8/3R2K1 w - - 0 1");
    Move m = search({pos}, depth(12));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].Score.Mate, 2);
    EXPECT_EQ(reports.back().Score.Mate, 2);
    EXPECT_EQ(backend::String(m), "d7d8");
}

TEST_F(SearchTest, RootsWithoutSearch) {
    e.NewGame();
    // One legal move: played at once, no report.
    const Position single = Fen("k7/8/8/8/8/8/8/1R5K b - - 0 1");
    ASSERT_EQ(backend::GenerateAllLegalMoves(single).size(), 1u);
    EXPECT_EQ(backend::String(search({single}, depth(5))), "a8a7");
    EXPECT_TRUE(reports.empty());

    // Stalemate: one report of 0 with an empty line, and no move.
    const Position stale = Fen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");
    EXPECT_EQ(search({stale}, depth(5)), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Score.Mate, 0);
    EXPECT_EQ(reports[0].Score.Centipawn, 0);
    EXPECT_FALSE(reports[0].Score.Mated);
    EXPECT_TRUE(reports[0].Moves.empty());

    // Checkmated: the search ends after one report instead of widening its window forever.
    const Position mated = Fen("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1");
    for (int64_t threads : {1, 3}) {
        e.Threads.Val = threads;
        e.NewGame();
        EXPECT_EQ(search({mated}, depth(5)), 0);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Depth, 1);
        EXPECT_TRUE(reports[0].Score.Mated);
        EXPECT_EQ(reports[0].Score.Mate, 0);
        EXPECT_TRUE(reports[0].Moves.empty());
    }
}

TEST_F(SearchTest, DepthLimitReportsEveryIterationInOrder) {
    e.NewGame();
    const Position start = Fen(std::string(backend::StartFen));
    const Position pos = Play(Play(start, "e2e4"), "c7c5");
    Move m = search({start, Play(start, "e2e4"), pos}, depth(6));
    EXPECT_TRUE(IsLegal(pos, m));
    ASSERT_EQ(reports.size(), 6u);
    int64_t lastNodes = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].Depth, static_cast<int64_t>(i + 1));
        EXPECT_GE(reports[i].Nodes, lastNodes);
        lastNodes = reports[i].Nodes;
        ASSERT_FALSE(reports[i].Moves.empty());
        // Every line is playable from the root.
        Position p = pos;
        for (Move pv : reports[i].Moves) {
            ASSERT_TRUE(IsLegal(p, pv)) << backend::String(pv);
            Position next;
            backend::MakeLegalMove(p, pv, next);
            p = next;
        }
    }
    EXPECT_EQ(reports.back().Moves[0], m);
    EXPECT_EQ(e.MovesCount, 2);
}

TEST_F(SearchTest, SingleThreadSearchLeavesRecordZeroAsTheGameLeftIt) {
    e.NewGame();
    const Position pos = Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    auto before = std::make_unique<engine::MoveEvaluator>(record().MoveEvaluator);
    search({pos}, depth(6));
    EXPECT_EQ(0, std::memcmp(static_cast<const void*>(before.get()), static_cast<const void*>(&record().MoveEvaluator),
                             sizeof(engine::MoveEvaluator)));
    EXPECT_GT(reports.back().Nodes, 0);
}

TEST_F(SearchTest, CancelledSearchAnswersFromTheLastCompletedIteration) {
    e.NewGame();
    const Position pos = Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    // Cancelled before it starts: no iteration completes, yet the answer is a legal move (the
    // first of the ordered root list), never "0000" while legal moves exist.
    utils::CancelToken cancelled = utils::CancelToken::Root();
    cancelled.Cancel();
    engine::LimitsType infinite;
    infinite.Infinite = true;
    for (int64_t threads : {1, 4}) {
        e.Threads.Val = threads;
        e.NewGame();
        EXPECT_TRUE(IsLegal(pos, search({pos}, infinite, cancelled))) << threads;
    }
    e.Threads.Val = 1;
    e.NewGame();

    // Cancelled from the report callback of iteration 3: the answer is that iteration's move.
    utils::CancelToken token = utils::CancelToken::Root();
    e.Update = [&](const engine::SearchInfo& info) {
        reports.push_back(info);
        if (info.Depth == 3) token.Cancel();
    };
    const Move m = search({pos}, infinite, token);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[2].Depth, 3);
    // Iteration 4 may have been delivered before the cancellation was seen; never a later one.
    EXPECT_LE(reports.size(), 4u);
    EXPECT_EQ(m, reports.size() == 3 ? reports[2].Moves[0] : reports[3].Moves[0]);
}

TEST_F(SearchTest, SearchThreadsReportRisingDepthsAndAgree) {
    e.Threads.Val = 4;
    e.NewGame();
    const Position pos = Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    for (int round = 0; round < 2; ++round) {  // the second search reuses the records
        const Move m = search({pos}, depth(7));
        ASSERT_FALSE(reports.empty());
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].Depth, reports[i - 1].Depth);
        // A helper may deliver a deeper result first: the first report at or past the limit ends it.
        EXPECT_GE(reports.back().Depth, 7);
        for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LT(reports[i].Depth, 7);
        EXPECT_TRUE(IsLegal(pos, m));
        EXPECT_EQ(m, reports.back().Moves[0]);
        EXPECT_GE(e.nodes(), reports.back().Nodes);
    }
    // A mate found by the threads stops them too.
    const Position mateInOne = Fen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    EXPECT_EQ(backend::String(search({mateInOne}, depth(20))), "a1a8");
    EXPECT_EQ(reports.back().Score.Mate, 1);
}

// A search whose clock has already run out (its "go" was read long ago, or the clock is at or
// below zero) answers at once with a legal move: the first iteration when it fits before the
// first look at the deadline, else the first move of the ordered root list.
TEST_F(SearchTest, ASearchWithNoTimeLeftAnswersAtOnceWithALegalMove) {
    const Position positions[] = {
        Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"),
        Fen("r1bqk2r/pp3ppp/5n2/3pb3/3p4/3B4/PP1N1PPP/R1BQ1RK1 b kq - 0 1"),
    };
    for (int64_t threads : {1, 4}) {
        e.Threads.Val = threads;
        e.NewGame();
        for (const Position& pos : positions) {
            for (int way = 0; way < 3; ++way) {
                SCOPED_TRACE(testing::Message() << threads << " threads, way " << way);
                engine::LimitsType limits;
                limits.Infinite = true;  // a clock wins over it: no wait for a "stop"
                if (way == 0) {
                    limits.WhiteTime = limits.BlackTime = 60000;
                    limits.StartTime = utils::Clock::now() - 1h;
                } else {
                    limits.WhiteTime = limits.BlackTime = way == 1 ? 0 : -500;
                    limits.WhiteIncrement = limits.BlackIncrement = 100;
                    limits.ClockGiven = true;
                }
                const Move m = search({pos}, limits);
                EXPECT_TRUE(IsLegal(pos, m));
                EXPECT_LE(reports.size(), 1u);
                if (!reports.empty()) {
                    EXPECT_EQ(reports[0].Depth, 1);
                    EXPECT_EQ(m, reports[0].Moves.at(0));
                }
            }
        }
    }
}

TEST_F(SearchTest, SearchThreadsStopOnCancellation) {
    e.Threads.Val = 4;
    e.NewGame();
    const Position pos = Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    utils::CancelToken token = utils::CancelToken::Root();
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        token.Cancel();
    });
    engine::LimitsType infinite;
    infinite.Infinite = true;
    const Move m = search({pos}, infinite, token);
    stopper.join();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(IsLegal(pos, m));
}

TEST_F(SearchTest, RepetitionInTheGameIsADraw) {
    e.NewGame();
    // A queen down, white can only hope for a repetition: the shuffle has been played twice, so
    // going back to a2 draws, and every other move loses.
    const Position start = Fen("7k/8/8/7q/8/8/8/K7 w - - 4 40");
    std::vector<Position> game{start};
    for (const char* m : {"a1a2", "h5h6", "a2a1", "h6h5", "a1a2", "h5h6", "a2a1", "h6h5"})
        game.push_back(Play(game.back(), m));
    ASSERT_EQ(game.back().Key, start.Key);
    EXPECT_EQ(backend::String(search(game, depth(4))), "a1a2");
    EXPECT_TRUE(e.RepeatedPositions.contains(game[1].Key));
    EXPECT_EQ(reports.back().Score.Mate, 0);
    EXPECT_LE(std::abs(reports.back().Score.Centipawn), 1);

    // Without the history the same position is simply lost.
    search({start}, depth(4));
    EXPECT_LT(reports.back().Score.Centipawn, -500);
}

// ---- Refused memory and threads ----

// Refuses every request of one kind from an index on, the way a system short of memory or
// threads would.
struct Refusal {
    static inline engine::Resource what = engine::Resource::ThreadRecord;
    static inline size_t from = 0;
    static inline std::atomic<int> count{0};
    static void hook(engine::Resource w, size_t index) {
        if (w != what || index < from) return;
        ++count;
        if (w == engine::Resource::ThreadRecord || w == engine::Resource::RootResult) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

class RefusedResourceTest : public SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        e.Diagnostic = [this](const std::string& text) { notes.push_back(text); };
    }
    void TearDown() override { engine::RefuseResource = nullptr; }
    void refuse(engine::Resource what, size_t from) {
        Refusal::what = what;
        Refusal::from = from;
        Refusal::count = 0;
        engine::RefuseResource = Refusal::hook;
    }
    // Depth, nodes, score and line of every report: equal lists mean the same search.
    static std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, std::vector<Move>>> trace(
        const std::vector<engine::SearchInfo>& infos) {
        std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, std::vector<Move>>> out;
        for (const auto& i : infos) out.emplace_back(i.Depth, i.Nodes, i.Score.Centipawn, i.Score.Mate, i.Moves);
        return out;
    }
    std::vector<std::string> notes;
    const Position pos = Fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
};

const std::string NewGameFailed = "new game failed: out of memory (the next isready or go tries again)";

TEST_F(RefusedResourceTest, NewGameOutOfMemoryLeavesTheEngineNotReadyUntilARetrySucceeds) {
    struct Case {
        bool readyBefore;
        int64_t threads;
        size_t failingRecord;
    } cases[] = {{false, 1, 0}, {false, 4, 0}, {true, 4, 3}, {true, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.readyBefore << " " << c.threads << " " << c.failingRecord);
        e.Threads.Val = 1;
        engine::RefuseResource = nullptr;
        if (c.readyBefore) {
            ASSERT_TRUE(e.NewGame().empty());
        }
        e.Threads.Val = c.threads;
        refuse(engine::Resource::ThreadRecord, c.failingRecord);
        EXPECT_EQ(e.NewGame(), std::vector<std::string>{NewGameFailed});
        EXPECT_FALSE(e.Ready());
        EXPECT_TRUE(e.threads.empty());
        EXPECT_EQ(transposition::GlobalTransTable.Size(), 0u);

        // A search tries again, says why it cannot, and still answers with a legal move.
        notes.clear();
        const Move unsearched = search({pos}, depth(6));
        EXPECT_TRUE(IsLegal(pos, unsearched));
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(notes, std::vector<std::string>{NewGameFailed});
        EXPECT_FALSE(e.Ready());

        // Memory back: the next search makes everything and searches normally.
        engine::RefuseResource = nullptr;
        notes.clear();
        EXPECT_TRUE(IsLegal(pos, search({pos}, depth(6))));
        EXPECT_TRUE(notes.empty());
        EXPECT_TRUE(e.Ready());
        EXPECT_EQ(e.threads.size(), static_cast<size_t>(c.threads));
        ASSERT_FALSE(reports.empty());
        EXPECT_GE(reports.back().Depth, 6);
    }
}

TEST_F(RefusedResourceTest, WorkersThatCannotStartLeaveTheSearchToThoseThatDid) {
    for (size_t started : {1, 3}) {
        SCOPED_TRACE(started);
        e.Threads.Val = 4;
        e.NewGame();
        notes.clear();
        refuse(engine::Resource::WorkerThread, started);
        const Move m = search({pos}, depth(7));
        EXPECT_EQ(notes, std::vector<std::string>{"searching with " + std::to_string(started) +
                                                  " of 4 threads: no more could be started"});
        EXPECT_EQ(Refusal::count, 1);  // no more tries after the first refusal
        ASSERT_FALSE(reports.empty());
        EXPECT_GE(reports.back().Depth, 7);
        EXPECT_TRUE(IsLegal(pos, m));
        EXPECT_EQ(m, reports.back().Moves[0]);
    }

    // Not one worker: the search runs alone on the driver's thread, exactly as with one thread.
    e.Threads.Val = 1;
    e.NewGame();
    engine::RefuseResource = nullptr;
    const Move alone = search({pos}, depth(7));
    const auto wanted = trace(reports);
    e.Threads.Val = 4;
    e.NewGame();
    notes.clear();
    refuse(engine::Resource::WorkerThread, 0);
    EXPECT_EQ(search({pos}, depth(7)), alone);
    EXPECT_EQ(trace(reports), wanted);
    EXPECT_EQ(notes, std::vector<std::string>{"searching with 1 of 4 threads: no more could be started"});
}

// A one-thread search starts no thread: every iteration runs on the caller's own thread (a
// thread start per iteration cost up to 28 ms of the clock under load, and an iteration on a
// thread of its own held the driver's locals). It still ends on cancellation, with the last
// completed iteration's move.
TEST_F(RefusedResourceTest, OneThreadIterationsRunOnTheCallersThreadAndEndOnCancellation) {
    static std::vector<std::thread::id> iterationThreads;
    iterationThreads.clear();
    engine::RefuseResource = [](engine::Resource w, size_t) {
        if (w == engine::Resource::RootResult) iterationThreads.push_back(std::this_thread::get_id());
    };
    e.NewGame();
    utils::CancelToken token = utils::CancelToken::Root();
    e.Update = [&](const engine::SearchInfo& info) {
        reports.push_back(info);
        if (info.Depth == 3) token.Cancel();
    };
    engine::LimitsType infinite;
    infinite.Infinite = true;
    const Move m = search({pos}, infinite, token);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(m, reports[2].Moves[0]);
    ASSERT_FALSE(iterationThreads.empty());
    for (const std::thread::id& id : iterationThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Memory running out on one of the search's own threads (an iteration's task, or a worker)
// must not take the process down: the search ends on every thread, then fails on the caller's
// with the reason, and the move it reported last is still at hand.
TEST_F(RefusedResourceTest, FailureOnASearchThreadEndsTheSearchWithItsReason) {
    struct Case {
        int64_t threads;
        size_t failingDepth;  // from this depth on every root search runs out of memory
    } cases[] = {{1, 4}, {3, 4}, {1, 1}, {3, 1}};
    engine::LimitsType infinite;
    infinite.Infinite = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, from depth " << c.failingDepth);
        engine::RefuseResource = nullptr;
        e.Threads.Val = c.threads;
        e.NewGame();
        refuse(engine::Resource::RootResult, c.failingDepth);
        // Nothing else could end this search.
        EXPECT_THROW(search({pos}, infinite), std::bad_alloc);
        EXPECT_GE(Refusal::count, 1);
        if (c.failingDepth == 1) {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(e.BestMoveSoFar(), 0);
        } else {
            ASSERT_FALSE(reports.empty());
            EXPECT_LT(reports.back().Depth, static_cast<int64_t>(c.failingDepth));
            EXPECT_EQ(e.BestMoveSoFar(), reports.back().Moves.at(0));
        }

        // Memory back: the next search runs as usual.
        engine::RefuseResource = nullptr;
        const Move m = search({pos}, depth(5));
        EXPECT_TRUE(IsLegal(pos, m));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(e.BestMoveSoFar(), reports.back().Moves.at(0));
    }
    EXPECT_TRUE(notes.empty());
}

}  // namespace
