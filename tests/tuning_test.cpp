// The tuning modes: the data set and its quiet positions, the weight list, the trace of the
// evaluation against the linear model, and whole "tune" / "trace-tune" runs of the binary on
// small data files written here.
#include <gtest/gtest.h>

#include <cctype>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backend/bitboard.h"
#include "backend/fen.h"
#include "backend/position.h"
#include "eval_fixtures.h"
#include "evaluation/eval.h"
#include "evaluation/trace_tune.h"
#include "evaluation/tuning.h"
#include "process_util.h"
#include "transposition/pawn_king_table.h"

namespace {

using namespace evaluation;

// Every weight of the Texel list (live), with copies of their values when the test began
// (saved), restored when it ends.
struct SavedWeights {
    SavedWeights() : live(loadScoresToSlice()) {
        for (const auto& w : live) saved.push_back(copyEvaluationValue(*w).first);
    }
    ~SavedWeights() { restore(); }
    void restore() {
        for (size_t i = 0; i < live.size(); ++i)
            for (int phase = 0; phase < live[i]->phaseCount(); ++phase) live[i]->set(phase, saved[i]->get(phase));
        loadScoresToPieceSquares();
    }
    WeightList live, saved;
};

// In-process tuning state: start-up done, the pawn-king table that stores nothing, the
// weights restored afterwards, one quiet-search context.
class TuningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
    void SetUp() override {
        transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    }
    SavedWeights startWeights;
    WeightList& live = startWeights.live;
    WeightList& saved = startWeights.saved;
    std::unique_ptr<evaluation::thread> context = std::make_unique<evaluation::thread>();
};

std::vector<std::string> dataLines(size_t count) {
    std::ifstream in(std::string(VANTOREL_SOURCE_DIR) + "/tests/data/eval_positions.fen");
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && std::getline(in, line))
        if (line.find(';') != std::string::npos) lines.push_back(line);
    return lines;
}

// ---- Results and the logistic curve ----

TEST(TuningResult, ResultTextNamesTheWinnerAnywhere) {
    struct Case {
        const char* text;
        double result;
    } cases[] = {
        {"1-0", 1.0},       {"0-1", 0.0},        {"1/2-1/2", 0.5},      {"[1-0]", 1.0},
        {" 0-1 ", 0.0},     {"", 0.5},           {"*", 0.5},            {"draw agreed", 0.5},
        {"White won 1-0 on time", 1.0},         {"0-1 {but 1-0 was claimed}", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseResult(c.text), c.result) << c.text;
}

TEST(TuningResult, SigmoidIsAHalfAtZeroAndLogisticInTenths) {
    for (double k : {-10.0, -1.0, 0.0, 0.5, 1.7, 10.0}) EXPECT_EQ(sigmoid(k, 0), 0.5);
    EXPECT_DOUBLE_EQ(sigmoid(1, 400), 1 / 1.1);
    EXPECT_DOUBLE_EQ(sigmoid(1, -400), 1 / 11.0);
    EXPECT_DOUBLE_EQ(sigmoid(2, 100) + sigmoid(2, -100), 1.0);
}

TEST(TuningFormat, FloatTextForms) {
    EXPECT_EQ(format17g(0.1), "0.10000000000000001");
    EXPECT_EQ(format17g(1e10), "10000000000");
    EXPECT_EQ(format17g(0.25), "0.25");
    EXPECT_EQ(format17g(1e-9), "1.0000000000000001e-09");
    EXPECT_EQ(shortestFloat(0.1), "0.1");
    EXPECT_EQ(shortestFloat(2e6), "2e+06");
    EXPECT_EQ(shortestFloat(123456), "123456");
    EXPECT_EQ(shortestFloat(1e-5), "1e-05");
    EXPECT_EQ(shortestFloat(0.0001), "0.0001");
    EXPECT_EQ(shortestFloat(-117), "-117");
    EXPECT_EQ(shortestFloat(1.0 / 0.0), "+Inf");
}

// ---- Quiet positions ----

TEST_F(TuningTest, QuietPositionsAreKeptAndCapturesResolved) {
    struct Case {
        const char* line;
        const char* quietFen;  // expected quiet position (placement and side to move)
        double result;
    } cases[] = {
        // Nothing to capture: the position itself.
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1;1/2-1/2",
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", 0.5},
        // A hanging queen is taken.
        {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1;1-0", "4k3/8/8/3R4/8/8/8/4K3 b", 1.0},
        // Pawn takes knight, the rook recaptures: the whole exchange is played out.
        {"3rk3/8/8/3n4/4P3/8/8/4K3 w - - 0 1;0-1", "4k3/8/8/3r4/8/8/8/4K3 w", 0.0},
        // The only capture loses the rook to a pawn: stand pat.
        {"4k3/8/2p5/3p4/8/8/8/3RK3 w - - 0 1;1-0", "4k3/8/2p5/3p4/8/8/8/3RK3 w", 1.0},
        // Checkmate stays as it is.
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3;0-1",
         "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w", 0.0},
    };
    for (const auto& c : cases) {
        auto entry = quietEntry(*context, c.line);
        ASSERT_TRUE(entry) << c.line;
        const backend::Position expected = backend::ParseFen(std::string(c.quietFen) + " - - 0 1");
        EXPECT_EQ(entry->position.Colours[0], expected.Colours[0]) << c.line;
        EXPECT_EQ(entry->position.Colours[1], expected.Colours[1]) << c.line;
        for (int piece = 0; piece < 6; ++piece) EXPECT_EQ(entry->position.Pieces[piece], expected.Pieces[piece]) << c.line;
        EXPECT_EQ(entry->position.SideToMove, expected.SideToMove) << c.line;
        EXPECT_EQ(entry->result, c.result) << c.line;
    }
}

TEST_F(TuningTest, QuiescenceScoresMateAndTheWonQueen) {
    context->stack[0].position = backend::ParseFen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
    EXPECT_EQ(quiescence(*context, -32000, 32000, 0, true), -32000);
    EXPECT_EQ(context->stack[0].pv.size, 0);

    context->stack[0].position = backend::ParseFen("4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1");
    const int score = quiescence(*context, -32000, 32000, 0, false);
    ASSERT_EQ(context->stack[0].pv.size, 1);
    backend::Position after;
    ASSERT_TRUE(backend::MakeMove(context->stack[0].position, context->stack[0].pv.items[0], after));
    EXPECT_EQ(score, -Evaluate(after));
    // Fail hard: a window above the result answers alpha, below it beta.
    EXPECT_EQ(quiescence(*context, score + 10, score + 20, 0, false), score + 10);
    EXPECT_EQ(quiescence(*context, score - 20, score - 10, 0, false), score - 10);
}

TEST_F(TuningTest, TheLastStackEntryAnswersTheStaticEvaluation) {
    // In check at the deepest height: no evasion is searched (there is no room), nothing is
    // written past the stack.
    const backend::Position inCheck = backend::ParseFen("4k3/8/8/8/8/8/4q3/4K3 w - - 0 1");
    context->stack[quietStackSize - 1].position = inCheck;
    EXPECT_EQ(quiescence(*context, -32000, 32000, quietStackSize - 1, true), Evaluate(inCheck));
    EXPECT_EQ(context->stack[quietStackSize - 1].pv.size, 0);
}

// Every kind of data line whose position the board cannot hold, each with a reason. The quiet
// search and the evaluation must never see one: a king can be captured, a kingless or
// over-full board indexes the evaluation's tables out of bounds.
struct BadLine {
    const char* line;
    const char* why;
};
const BadLine badLines[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 1-0", "no semicolon"},
    {"", "empty line"},
    {";1-0", "empty FEN"},
    {"4k3/8/8/8/8/8/8/4K3 w;1-0", "two fields"},
    {"4k3/8/8/8/8/8/4K3 w - - 0 1;1-0", "seven ranks"},
    {"4k3/8/8/8/8/8/8/8/4K3 w - - 0 1;1-0", "nine ranks"},
    {"4k3/8/8/8/8/8/8/4K4 w - - 0 1;0-1", "nine squares on a rank"},
    {"4k3/8/8/8/8/8/8/4K2 w - - 0 1;0-1", "seven squares on a rank"},
    {"4k3/8/8/8/8/8/8/4KX2 w - - 0 1;1-0", "unknown piece letter"},
    {"4k3/8/8/99/8/8/8/4K3 w - - 0 1;1-0", "digits past the rank"},
    {"4k3/8/8/8/8/8/8/4K3 W - - 0 1;1-0", "side to move W"},
    {"4k3/8/8/8/8/8/8/4K3 x - - 0 1;1-0", "side to move x"},
    {"8/8/8/8/8/8/8/8 w - - 0 1;1-0", "no kings"},
    {"8/8/8/8/8/8/8/4K3 w - - 0 1;1-0", "no black king"},
    {"4k3/8/8/8/8/8/8/8 b - - 0 1;0-1", "no white king"},
    {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1;1-0", "two white kings"},
    {"3kk3/8/8/8/8/8/8/4K3 b - - 0 1;1-0", "two black kings"},
    {"4k2P/8/8/8/8/8/8/4K3 w - - 0 1;1-0", "white pawn on the last rank"},
    {"4k3/8/8/8/8/8/8/p3K3 b - - 0 1;0-1", "black pawn on the first rank"},
    {"4k3/pppppppp/8/8/8/8/PPPPPPPP/QQQQKQQQ w - - 0 1;1-0", "seven queens beside eight pawns"},
    {"4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1;1-0", "nine white pawns"},
    {"rnbqkbnr/ppppp1pp/8/5p1Q/4P3/8/PPPP1PPP/RNB1KBNR w KQkq - 0 1;1-0", "side not to move in check"},
    {"8/8/8/8/8/8/3k4/3K4 w - - 0 1;1/2-1/2", "kings side by side"},
    {"\x01\x02\x7f;\xff", "control bytes"},
    {"4k3/8/8/8/8/8/8/4K3;1-0", "one field"},
    {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR b KQkq - 1 3;0-1", "white king in check, black to move"},
    // Letters of no piece type (found by the data-line fuzz target): the capture search once took
    // such a "piece" and ran past its tables.
    {"r1bqkb1r/pppp1\x89\x8f\x8f\xd0" "2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4;1-0", "bytes of no piece"},
};
// Lines the board can hold, some with fields that are cleaned rather than refused; every one
// stays an entry in both modes.
const char* const goodLines[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1;1/2-1/2",
    "4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1;1-0",
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3;0-1",  // checkmate
    "r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/4K3 w KQkq - 0 1;0-1",  // white rights without rooks
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq e3 0 1;1-0",  // en passant without the pawn
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1;1-0",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3;1-0",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2;0-1",  // five fields
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq;1/2-1/2",  // three fields
};

TEST_F(TuningTest, LinesWithoutAPositionTheBoardCanHoldAreSkipped) {
    for (const BadLine& bad : badLines) {
        EXPECT_FALSE(quietEntry(*context, bad.line)) << bad.why;
        EntryBlock results;
        EXPECT_FALSE(parseEntry(*context, bad.line, results)) << bad.why;
        EXPECT_TRUE(results.empty()) << bad.why;
    }
    traceTuner tuner;
    tuner.weights = currentWeights();
    for (const char* good : goodLines) {
        EntryBlock results;
        EXPECT_TRUE(parseEntry(*context, good, results)) << good;
        ASSERT_EQ(results.size(), 1u) << good;
        EXPECT_TRUE(parseTraceEntry(tuner, *context, good).second) << good;
    }
    // Cleaned fields do not reach the entry: no castling right is left without its rook.
    auto rights = quietEntry(*context, goodLines[3]);
    ASSERT_TRUE(rights);
    const auto clean = backend::ParseFen("r3k2r/pppq1ppp/8/8/8/8/PPPQ1PPP/4K3 w kq - 0 1");
    EXPECT_EQ(rights->position.Flags, clean.Flags);
    EXPECT_EQ(rights->position.Key, clean.Key);
}

// ---- The weight list ----

TEST_F(TuningTest, WeightListHasTheTunedVariablesInOrder) {
    ASSERT_EQ(live.size(), 569u);
    struct Slot {
        size_t index;
        utils::Score* score;
        int16_t* single;
    } slots[] = {
        {0, &PawnValue, nullptr},
        {4, &QueenValue, nullptr},
        {5, &pieceScores[1][0][0], nullptr},
        {8, &pieceScores[1][0][3], nullptr},
        {9, &pieceScores[1][1][0], nullptr},
        {164, &pieceScores[5][7][3], nullptr},
        {165, &pawnScores[1][0], nullptr},
        {212, &pawnScores[6][7], nullptr},
        {213, &pawnsConnected[0][0], nullptr},
        {240, &pawnsConnected[6][3], nullptr},
        {241, &mobilityBonus[0][0], nullptr},
        {249, &mobilityBonus[0][8], nullptr},
        {250, &mobilityBonus[1][0], nullptr},
        {264, &mobilityBonus[2][0], nullptr},
        {279, &mobilityBonus[3][0], nullptr},
        {306, &mobilityBonus[3][27], nullptr},
        {307, &passedFriendlyDistance[0], nullptr},
        {315, &passedEnemyDistance[0], nullptr},
        {323, &passedRank[0], nullptr},
        {330, &passedFile[0], nullptr},
        {338, &isolated, nullptr},
        {344, &bishopOutpostUndefendedBonus, nullptr},
        {349, &tempo, nullptr},
        {350, &rookOnFile[0], nullptr},
        {352, &kingDefenders[0], nullptr},
        {363, &kingDefenders[11], nullptr},
        {364, &kingShelter[0][0][0], nullptr},
        {372, &kingShelter[0][1][0], nullptr},
        {491, &kingShelter[1][7][7], nullptr},
        {492, &kingStorm[0][0][0], nullptr},
        {555, &kingStorm[1][3][7], nullptr},
        {556, nullptr, &kingSafetyAttacksWeights[1]},
        {559, nullptr, &kingSafetyAttacksWeights[4]},
        {560, nullptr, &kingSafetyAttackValue},
        {564, nullptr, &kingSafetySafeQueenCheck},
        {568, nullptr, &kingSafetyAdjustment},
    };
    for (const auto& slot : slots) {
        EvaluationValue& w = *live[slot.index];
        if (slot.score) {
            ASSERT_EQ(w.phaseCount(), 2) << slot.index;
            EXPECT_TRUE(w.regularized());
            w.set(0, -1234);
            w.set(1, 987);
            EXPECT_EQ(*slot.score, utils::S(-1234, 987)) << slot.index;
        } else {
            ASSERT_EQ(w.phaseCount(), 1) << slot.index;
            EXPECT_FALSE(w.regularized());
            w.set(0, -4321);
            EXPECT_EQ(*slot.single, -4321) << slot.index;
        }
    }
    for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i]->phaseCount(), i < 556 ? 2 : 1) << i;
}

TEST_F(TuningTest, WeightLineShowsStartValuesInTextForm) {
    const std::string line = weightLine(live);
    EXPECT_EQ(line.rfind("[Score(103, 117) Score(510, 420) Score(472, 416) Score(655, 681) Score(1435, 1322) ", 0), 0u);
    EXPECT_NE(line.find(" Score(-10, -11) Score(-12, -33) Score(3, -2) Score(-17, -5) Score(47, 60) "), std::string::npos);
    EXPECT_NE(line.find(" Score(12, 23) Score(58, -3) Score(-80, 0) Score(-65, 0) "), std::string::npos);
    const std::string ending = " -3 0 -1 15 105 17 -7 40 77 113 97 147 -72]";
    ASSERT_GE(line.size(), ending.size());
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
    EXPECT_EQ(std::count(line.begin(), line.end(), ' ') + 1, 569 + 556);  // "Score(m, e)" holds a blank
}

TEST_F(TuningTest, ScoreHalvesAreSetIndependentlyAndCopiesOwnTheirStorage) {
    EvaluationValue& pawn = *live[0];
    pawn.set(1, -5);
    EXPECT_EQ(pawn.get(0), 103);
    EXPECT_EQ(pawn.get(1), -5);
    pawn.set(0, -7);
    EXPECT_EQ(PawnValue, utils::S(-7, -5));
    EXPECT_EQ(pawn.String(), "Score(-7, -5)");

    auto [copy, error] = copyEvaluationValue(pawn);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(error.empty());
    copy->set(0, 50);
    EXPECT_EQ(PawnValue, utils::S(-7, -5));
    EXPECT_EQ(copy->String(), "Score(50, -5)");

    auto [single, singleError] = copyEvaluationValue(*live[568]);
    single->set(0, 1);
    EXPECT_EQ(kingSafetyAdjustment, -72);
    EXPECT_EQ(single->String(), "1");
}

// ---- The trace against the linear model ----

TEST_F(TuningTest, TraceVectorFollowsTheWeightList) {
    // Index i of the trace tuner's vector is index i of the Texel list.
    for (size_t i = 0; i < traceWeightCount; ++i) {
        live[i]->set(0, static_cast<int16_t>(i));
        live[i]->set(1, static_cast<int16_t>(-static_cast<int>(i) - 1));
    }
    const std::vector<weight> weights = currentWeights();
    ASSERT_EQ(weights.size(), traceWeightCount);
    for (size_t i = 0; i < traceWeightCount; ++i) {
        EXPECT_EQ(weights[i][0], static_cast<double>(i)) << i;
        EXPECT_EQ(weights[i][1], -static_cast<double>(i) - 1) << i;
    }
}

// The traced counts must describe the evaluation exactly: after changing every Score weight,
// the evaluation must move as the linear model of the counts says (up to the rounding of the
// final blend), on thousands of real positions.
TEST_F(TuningTest, TracedCountsPredictTheEvaluationUnderNewWeights) {
    traceTuner tuner;
    tuner.weights = currentWeights();
    std::vector<std::pair<backend::Position, traceEntry>> kept;
    for (const std::string& line : dataLines(4000)) {
        auto quiet = quietEntry(*context, line);
        auto [entry, ok] = parseTraceEntry(tuner, *context, line);
        if (!ok || !quiet) continue;
        const backend::Position& q = quiet->position;
        // A lone minor piece may switch the end-game scale when the weights change.
        bool loneMinor = false;
        for (int side : {backend::Black, backend::White})
            if (backend::PopCount(q.Colours[side]) == 2 &&
                (q.Colours[side] & (q.Pieces[backend::Knight] | q.Pieces[backend::Bishop])) != 0)
                loneMinor = true;
        if (!loneMinor) kept.emplace_back(q, std::move(entry));
    }
    ASSERT_GT(kept.size(), 3000u);

    size_t coefficientCount = 0;
    for (const auto& [q, entry] : kept) coefficientCount += entry.coefficients.size();
    EXPECT_GT(coefficientCount / kept.size(), 20u) << "the traced evaluation counts almost nothing";

    std::mt19937 random(7);
    std::uniform_int_distribution<int> change(-9, 9);
    for (size_t i = 0; i < traceWeightCount; ++i)
        for (int phase = 0; phase < 2; ++phase)
            live[i]->set(phase, static_cast<int16_t>(live[i]->get(phase) + change(random)));
    loadScoresToPieceSquares();
    tuner.weights = currentWeights();

    int mismatches = 0;
    for (const auto& [q, entry] : kept) {
        double eval = Evaluate(q);
        if (q.SideToMove == backend::Black) eval = -eval;
        const double predicted = entry.evalDiff + linearEvaluation(tuner, entry);
        if (std::abs(eval - predicted) >= 2 && ++mismatches <= 5)
            ADD_FAILURE() << "eval " << eval << " predicted " << predicted << " at "
                          << "a position of the sample (side to move " << q.SideToMove << ")";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TuningTest, LoneMinorPieceEntriesAreDropped) {
    traceTuner tuner;
    tuner.weights = currentWeights();
    struct Case {
        const char* line;
        bool kept;
    } cases[] = {
        {"8/8/4k3/8/8/8/2B5/4K3 w - - 0 1;1/2-1/2", false},  // White's lone bishop, White to move
        {"8/8/4k3/8/8/8/2B5/4K3 b - - 0 1;1/2-1/2", true},   // Black to move: Black's material decides
        {"8/8/4k3/8/2n5/8/8/4K3 w - - 0 1;1/2-1/2", false},  // Black's lone knight, White to move
        {"8/8/4k3/8/8/8/2BB4/4K3 w - - 0 1;1-0", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTraceEntry(tuner, *context, c.line).second, c.kept) << c.line;
}

TEST_F(TuningTest, TraceEntryTapersByPhase) {
    traceTuner tuner;
    tuner.weights = currentWeights();
    auto [start, ok] = parseTraceEntry(tuner, *context, std::string(backend::StartFen) + ";1-0");
    ASSERT_TRUE(ok);
    EXPECT_EQ(start.phase, 0);
    EXPECT_EQ(start.factors[0], 1.0);
    EXPECT_EQ(start.factors[1], 0.0);
    EXPECT_EQ(start.eval, Evaluate(backend::ParseFen(backend::StartFen)));
    EXPECT_DOUBLE_EQ(start.evalDiff + linearEvaluation(tuner, start), start.eval);

    auto [pawns, pawnsOk] = parseTraceEntry(tuner, *context, "4k3/4p3/8/8/8/8/3PP3/4K3 b - - 0 1;0-1");
    ASSERT_TRUE(pawnsOk);
    EXPECT_EQ(pawns.phase, 256);
    EXPECT_EQ(pawns.factors[1], 1.0);
    EXPECT_EQ(pawns.result, 0.0);
    // White's view: Black to move, so the sign is turned.
    EXPECT_EQ(pawns.eval, -Evaluate(backend::ParseFen("4k3/4p3/8/8/8/8/3PP3/4K3 b - - 0 1")));

    // Without coefficients the linear error is the evaluation's error.
    tuner.entries = {start, pawns};
    for (auto& e : tuner.entries) {
        e.coefficients.clear();
        e.evalDiff = e.eval;
    }
    tuner.k = 1.3;
    EXPECT_EQ(computeLinearError(tuner), computeEvalError(tuner));
}

TEST_F(TuningTest, TraceGradientSplitsAcrossPhasesAndAddsTheL1Term) {
    traceTuner tuner;
    tuner.k = 1;
    tuner.weights.assign(traceWeightCount, weight{0, 0});
    tuner.weights[3] = {5, -5};
    traceEntry entry;
    entry.result = 1;
    entry.phase = 64;
    entry.factors[0] = 0.75;
    entry.factors[1] = 0.25;
    entry.coefficients = {{2, 3}};
    entry.evalDiff = 0;
    const double d = singleLinearDerivative(tuner, entry);
    const double linear = ((256 - 64) * 10.0 + 64 * -10.0) / 256;
    const double sigma = sigmoid(1, linear);
    EXPECT_DOUBLE_EQ(d, -(1 - sigma) * (1 - sigma) * sigma);

    std::vector<traceEntry> batch(37, entry);
    const std::vector<weight> g = calculateGradient(tuner, batch);
    EXPECT_NEAR(g[3][0], 37 * 2 * 0.75 * d + 2e-8, 1e-12);
    EXPECT_NEAR(g[3][1], 37 * 2 * 0.25 * d - 2e-8, 1e-12);
    EXPECT_EQ(g[0][0], 0.0);
    EXPECT_EQ(weightsText({{1.5, -2.5}, {0.49, -0.5}}), "Score(2, -3), Score(0, -1), \n");
}

// ---- The k search ----

TEST_F(TuningTest, TexelKSearchFindsTheBestScale) {
    tuner t;
    for (const std::string& line : dataLines(300))
        if (auto entry = quietEntry(*context, line)) t.entries.push_back(*entry);
    ASSERT_GT(t.entries.size(), 250u);

    testing::internal::CaptureStdout();
    t.calculateOptimalK();
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 10u);
    for (int r = 1; r <= 10; ++r)
        EXPECT_EQ(lines[r - 1].rfind("Optimal k after " + std::to_string(r) + " steps: ", 0), 0u) << lines[r - 1];

    const double found = t.k;
    const double error = t.computeError(t.entries.size());
    for (double delta : {1e-3, -1e-3, 1e-2, -1e-2, 0.1, -0.1}) {
        t.k = found + delta;
        EXPECT_GE(t.computeError(t.entries.size()), error) << delta;
    }
    EXPECT_GT(found, 0.3);
    EXPECT_LT(found, 3.0);
}

TEST_F(TuningTest, TraceKSearchAgreesWithTheTexelOne) {
    traceTuner trace;
    trace.weights = currentWeights();
    tuner texel;
    for (const std::string& line : dataLines(300)) {
        auto [entry, ok] = parseTraceEntry(trace, *context, line);
        if (ok) trace.entries.push_back(std::move(entry));
    }
    for (const std::string& line : dataLines(300))
        if (auto entry = quietEntry(*context, line)) texel.entries.push_back(*entry);
    testing::internal::CaptureStdout();
    calculateOptimalK(trace);
    texel.calculateOptimalK();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Optimal k after 15 steps: "), std::string::npos);
    // Different entry sets (lone minors are dropped) and precision, the same curve.
    EXPECT_NEAR(trace.k, texel.k, 0.05);
}

// ---- Whole runs of the binary ----

class TuningRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vantorel-tune-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void writeData(const std::vector<std::string>& lines) {
        std::ofstream out(dir + "/games.fen");
        for (const auto& line : lines) out << line << "\n";
    }
    // The mode with standard error folded into the output it reads.
    std::unique_ptr<testutil::ChildProcess> run(const std::string& mode) {
        return std::make_unique<testutil::ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", "exec '" + testutil::BinaryPath("vantorel") + "' " + mode + " 2>&1"},
            dir);
    }
    static int count(const std::vector<std::string>& lines, const std::string& prefix) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::string dir;
};

TEST_F(TuningRun, MissingDataFileIsAnErrorInBothModes) {
    for (const std::string mode : {"tune", "trace-tune"}) {
        auto child = run(mode);
        const auto lines = child->ReadAll();
        EXPECT_NE(child->Wait(), 0) << mode;
        ASSERT_FALSE(lines.empty()) << mode;
        EXPECT_EQ(lines.back(), "open " + dir + "/games.fen: No such file or directory") << mode;
        EXPECT_EQ(count(lines, "Number of entries:"), 0) << mode;
    }
}

TEST_F(TuningRun, EmptyDataSetFailsWithAMessage) {
    writeData({"no semicolon on this line"});
    for (const std::string mode : {"tune", "trace-tune"}) {
        auto child = run(mode);
        const auto lines = child->ReadAll();
        EXPECT_EQ(child->Wait(), 1) << mode;
        const auto at = std::find(lines.begin(), lines.end(), "Number of entries:");
        ASSERT_NE(at, lines.end()) << mode;
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ(*(at + 1), "0");
        EXPECT_EQ(lines.back(), "No positions in ./games.fen: nothing to tune") << mode;
        EXPECT_EQ(count(lines, "Optimal k"), 0) << mode;
    }
}

TEST_F(TuningRun, LoaderSkipsBadLinesAndStopsAtAnOverlongOne) {
    const std::string good = "4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1;1-0";
    writeData({good, "garbage without separator", good + "\r", std::string(70000, 'x') + ";1-0", good});
    auto child = run("tune");
    ASSERT_FALSE(child->ReadUntil("Number of entries:").empty());
    EXPECT_EQ(child->ReadLine(), "2");
    ASSERT_FALSE(child->ReadUntil("Initial values; ").empty());
    // The terminate signal is handled like the interrupt once tuning has begun.
    child->Signal(SIGTERM);
    const auto rest = child->ReadAll();
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(count(rest, "Best values; error: "), 1);
}

TEST_F(TuningRun, InterruptDuringCoordinateDescentPrintsTheBestValuesOnce) {
    writeData(dataLines(200));
    auto child = run("tune");
    const auto head = child->ReadUntil("Initial values; error: ");
    ASSERT_FALSE(head.empty());
    ASSERT_EQ(head.back().rfind("Initial values; error: ", 0), 0u);
    EXPECT_EQ(count(head, "Optimal k after "), 10);
    EXPECT_EQ(count(head, "Optimal k: "), 1);
    child->Signal(SIGINT);
    const auto rest = child->ReadAll();
    EXPECT_EQ(child->Wait(), 0);
    ASSERT_EQ(count(rest, "Best values; error: "), 1);
    const auto block = std::find_if(rest.begin(), rest.end(), [](const std::string& l) { return l.rfind("Best values; ", 0) == 0; });
    ASSERT_NE(block, rest.begin());
    EXPECT_EQ(*(block - 1), "");
    ASSERT_NE(block + 1, rest.end());
    EXPECT_EQ((block + 1)->rfind("[Score(", 0), 0u);
    EXPECT_EQ((block + 1)->back(), ']');
    // The tuner stops at its next check. Until the signal thread has printed the block and
    // raised the flag, the tuner may still close the pass it was in (and, if that pass found
    // nothing, open a gradient descent): a few progress lines, never a second block.
    const auto after = rest.end() - (block + 2);
    EXPECT_LE(after, 8);
    for (auto line = block + 2; line != rest.end(); ++line) {
        const bool progress = line->rfind("Iteration ", 0) == 0 || line->rfind("Initial values; ", 0) == 0 ||
                              line->rfind("error: ", 0) == 0 || line->rfind("[", 0) == 0 ||
                              (!line->empty() && (std::isdigit(static_cast<unsigned char>((*line)[0])) || (*line)[0] == '-'));
        EXPECT_TRUE(progress) << *line;
    }
}

// Half the copies of one position won, half lost: the best k is 0, where no weight can change
// the error, so coordinate descent finds nothing and gradient descent takes over.
std::vector<std::string> balancedData() {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) {
        lines.push_back("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3;1-0");
        lines.push_back("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3;0-1");
    }
    return lines;
}

TEST_F(TuningRun, InterruptDuringGradientDescentStillClosesTheDescent) {
    writeData(balancedData());
    auto child = run("tune");
    ASSERT_FALSE(child->ReadUntil("Initial values; ").empty());
    const auto descent = child->ReadUntil("Initial values; ");
    ASSERT_FALSE(descent.empty());
    EXPECT_EQ(count(descent, "Iteration 1; error: 0.25; "), 1);
    child->Signal(SIGINT);
    const auto rest = child->ReadAll();
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(count(rest, "Best values; error: "), 1);
    // After the block, the descent's own closing lines.
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[rest.size() - 2].rfind("error: ", 0), 0u);
    EXPECT_EQ(rest.back().rfind("[Score(", 0), 0u);
}

TEST_F(TuningRun, TraceTuneInterruptPrintsTheBestValuesOnce) {
    writeData(dataLines(2000));
    auto child = run("trace-tune");
    const auto first = child->ReadLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("[[103 117] [510 420] [472 416] [655 681] [1435 1322] ", 0), 0u);
    const auto head = child->ReadUntil("Iteration 0 error: ");
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(count(head, "Optimal k after "), 15);
    child->Signal(SIGINT);
    const auto rest = child->ReadAll();
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_EQ(count(rest, "Best values; error: "), 1);
    for (const auto& line : rest) {
        if (line.rfind("Best values; error: ", 0) == 0) {
            EXPECT_NE(line.find("Score("), std::string::npos);
        }
    }
}

// ---- Whole runs checked against this process's own evaluation ----

// A run of the binary whose output is then checked with the same code in this process.
class TuningRunChecked : public TuningRun {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
    void SetUp() override {
        TuningRun::SetUp();
        transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    }
    // The weight line an unchanged "tune" run prints first (its start weights).
    std::string startWeightLine() {
        writeData(dataLines(50));
        auto child = run("tune");
        EXPECT_FALSE(child->ReadUntil("Initial values; ").empty());
        const auto line = child->ReadLine();
        child->Signal(SIGINT);
        child->ReadAll();
        EXPECT_EQ(child->Wait(), 0);
        return line.value_or("");
    }
    SavedWeights weights;
    std::unique_ptr<evaluation::thread> context = std::make_unique<evaluation::thread>();
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The components of each item of a weight list, in text order: {m, e} for "Score(m, e)" or
// "S(m, e)", and, unless packedOnly, {v} for a plain integer standing alone ("[", "{", "," or
// a blank before it).
std::vector<std::vector<int>> weightItems(const std::string& text, bool packedOnly = false) {
    std::vector<std::vector<int>> items;
    const char* const base = text.c_str();
    auto follows = [&](size_t i, const char* word) { return text.compare(i, std::strlen(word), word) == 0; };
    for (size_t i = 0; i < text.size();) {
        const bool wordStart = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        const size_t open = !wordStart ? 0 : follows(i, "Score(") ? 6 : follows(i, "S(") ? 2 : 0;
        if (open > 0) {
            char* end = nullptr;
            const long m = std::strtol(base + i + open, &end, 10);
            const auto at = static_cast<size_t>(end - base);
            if (end != base + i + open && follows(at, ", ")) {
                char* last = nullptr;
                const long e = std::strtol(base + at + 2, &last, 10);
                if (last != base + at + 2 && *last == ')') {
                    items.push_back({static_cast<int>(m), static_cast<int>(e)});
                    i = static_cast<size_t>(last - base) + 1;
                    continue;
                }
            }
        }
        const bool alone = i == 0 || std::strchr("[{, ", text[i - 1]) != nullptr;
        if (!packedOnly && alone && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-')) {
            char* end = nullptr;
            const long v = std::strtol(base + i, &end, 10);
            if (end != base + i) {
                items.push_back({static_cast<int>(v)});
                i = static_cast<size_t>(end - base);
                continue;
            }
        }
        ++i;
    }
    return items;
}

// The value printed after label (a prefix of one of lines, text up to the next ';').
double printedValue(const std::vector<std::string>& lines, const std::string& prefix, const std::string& label) {
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t at = line.find(label);
        if (at == std::string::npos) break;
        return std::strtod(line.c_str() + at + label.size(), nullptr);
    }
    ADD_FAILURE() << "no line " << prefix << " with " << label;
    return std::nan("");
}

bool clean(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (line.find("runtime error") != std::string::npos || line.find("Sanitizer") != std::string::npos) {
            ADD_FAILURE() << line;
            return false;
        }
    return true;
}

// A data file mixing every kind of unreadable line with good ones: both modes skip the bad
// ones with one line on standard error, keep every good one, and tune on. Under the sanitizer
// build this also shows that nothing reads out of bounds.
TEST_F(TuningRunChecked, EveryUnreadableLineIsSkippedAndCounted) {
    traceTuner trace;
    trace.weights = currentWeights();
    std::vector<std::string> good;
    for (const std::string& line : dataLines(120))
        if (parseTraceEntry(trace, *context, line).second && good.size() < 60) good.push_back(line);
    good.insert(good.end(), std::begin(goodLines), std::end(goodLines));
    std::vector<std::string> lines;
    for (size_t i = 0; i < good.size(); ++i) {
        if (i < std::size(badLines)) lines.push_back(badLines[i].line);
        lines.push_back(good[i]);
    }
    ASSERT_GT(good.size(), std::size(badLines));
    writeData(lines);

    const std::string skipped = "Skipped " + std::to_string(std::size(badLines)) + " lines of ./games.fen without a valid position";
    for (const std::string mode : {"tune", "trace-tune"}) {
        auto child = run(mode);
        auto out = child->ReadUntil("Number of entries:");
        ASSERT_FALSE(out.empty()) << mode;
        EXPECT_EQ(out.back(), "Number of entries:") << mode;
        EXPECT_EQ(std::count(out.begin(), out.end(), skipped), 1) << mode;
        EXPECT_EQ(count(out, "Skipped "), 1) << mode;
        EXPECT_EQ(child->ReadLine(), std::to_string(good.size())) << mode;
        const auto tuning = child->ReadUntil(mode == "tune" ? "Initial values; " : "Iteration 0 error: ");
        ASSERT_FALSE(tuning.empty()) << mode;
        child->Signal(SIGINT);
        const auto rest = child->ReadAll();
        EXPECT_EQ(child->Wait(), 0) << mode;
        EXPECT_EQ(count(rest, "Best values; error: "), 1) << mode;
        EXPECT_TRUE(clean(out) && clean(tuning) && clean(rest)) << mode;
    }
}

// The best-values block printed on an interrupt belongs together: its weights, loaded here,
// give exactly its regularization and (up to the order of summation) its error on the same
// data at the printed k. Interrupts at three places: before any descent has measured
// anything, during coordinate descent, and inside a gradient descent.
TEST_F(TuningRunChecked, InterruptedBestValuesBelongTogether) {
    struct Case {
        const char* name;
        std::vector<std::string> data;
        std::vector<std::string> before;  // prefixes of the lines to read before the interrupt
    } cases[] = {
        {"after the k search", dataLines(200), {}},
        {"in coordinate descent", dataLines(200), {"Initial values; ", "Iteration 1; "}},
        // k is 0 here: coordinate descent finds nothing, gradient descent only shrinks weights.
        {"in gradient descent", balancedData(), {"Initial values; ", "Initial values; ", "Iteration 3; "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeData(c.data);
        auto child = run("tune");
        std::vector<std::string> out = child->ReadUntil("Optimal k: ");
        ASSERT_FALSE(out.empty());
        const double k = printedValue(out, "Optimal k: ", "Optimal k: ");
        for (const std::string& prefix : c.before) {
            const auto more = child->ReadUntil(prefix);
            ASSERT_FALSE(more.empty());
            ASSERT_EQ(more.back().rfind(prefix, 0), 0u);
        }
        child->Signal(SIGINT);
        out = child->ReadAll();
        EXPECT_EQ(child->Wait(), 0);
        const auto block = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("Best values; ", 0) == 0; });
        ASSERT_NE(block, out.end());
        ASSERT_NE(block + 1, out.end());
        const double error = printedValue({*block}, "Best values; ", "error: ");
        const double regularization = printedValue({*block}, "Best values; ", "regularization: ");

        // The quiet positions, like the child's, come from the start weights.
        weights.restore();
        tuner t;
        t.k = k;
        for (const std::string& line : c.data)
            if (auto entry = quietEntry(*context, line)) t.entries.push_back(*entry);

        const auto items = weightItems(*(block + 1));
        ASSERT_EQ(items.size(), weights.live.size());
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_EQ(items[i].size(), static_cast<size_t>(weights.live[i]->phaseCount())) << i;
            for (int phase = 0; phase < weights.live[i]->phaseCount(); ++phase)
                weights.live[i]->set(phase, static_cast<int16_t>(items[i][phase]));
        }
        loadScoresToPieceSquares();
        t.weights = loadScoresToSlice();
        EXPECT_EQ(t.regularization(), regularization);
        EXPECT_NEAR(t.computeError(t.entries.size()), error, 1e-13 * error);
    }
}

// What the tuners print pastes back: an unchanged run's weight line, item by item, is the
// weight tables' values and the items of evaluation/weights.cpp in the order written there.
TEST_F(TuningRunChecked, PrintedWeightsPasteBackInOrder) {
    const std::string line = startWeightLine();
    ASSERT_EQ(line.rfind("[Score(", 0), 0u);
    const auto items = weightItems(line);
    ASSERT_EQ(items.size(), weights.saved.size());
    for (size_t i = 0; i < items.size(); ++i)
        for (int phase = 0; phase < weights.saved[i]->phaseCount(); ++phase)
            EXPECT_EQ(items[i].at(static_cast<size_t>(phase)), weights.saved[i]->get(phase)) << i;

    // The source: every packed item before the king-danger weights, in file order, then those.
    const std::string source = readFile(std::string(VANTOREL_SOURCE_DIR) + "/evaluation/weights.cpp");
    const size_t singles = source.find("int16_t kingSafetyAttacksWeights[6] = {");
    ASSERT_NE(singles, std::string::npos);
    std::vector<std::vector<int>> written = weightItems(source.substr(0, singles), true);
    ASSERT_EQ(written.size(), traceWeightCount);
    const std::string rest = source.substr(singles);
    const size_t open = rest.find('{');
    const auto attacks = weightItems(rest.substr(open, rest.find('}') - open));
    ASSERT_EQ(attacks.size(), 6u);
    written.insert(written.end(), attacks.begin() + 1, attacks.begin() + 5);
    for (const std::string name : {"kingSafetyAttackValue", "kingSafetyWeakSquares", "kingSafetyFriendlyPawns",
                                   "kingSafetyNoEnemyQueens", "kingSafetySafeQueenCheck", "kingSafetySafeRookCheck",
                                   "kingSafetySafeBishopCheck", "kingSafetySafeKnightCheck", "kingSafetyAdjustment"}) {
        const size_t at = rest.find("int16_t " + name + " = ");
        ASSERT_NE(at, std::string::npos) << name;
        written.push_back({std::stoi(rest.substr(at + name.size() + 11))});
    }
    EXPECT_EQ(items, written);

    // The trace tuner's "Score(m, e), " list is the packed part in the same order.
    const auto traced = weightItems(weightsText(currentWeights()));
    EXPECT_EQ(traced, std::vector<std::vector<int>>(written.begin(), written.begin() + traceWeightCount));
}

// tools/fitting/paste_tables.py takes a tuner's weight line back into the weight tables: the
// start weights leave the file as it is, a changed item changes that item's line only.
TEST_F(TuningRunChecked, PasteScriptWritesPrintedWeightsBack) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const std::string line = startWeightLine();
    ASSERT_EQ(line.rfind("[Score(", 0), 0u);

    const std::string source = readFile(std::string(VANTOREL_SOURCE_DIR) + "/evaluation/weights.cpp");
    // Pastes text (a tuner's output) into a fresh copy of the tables; returns the new copy.
    auto paste = [&](const std::string& text) {
        std::ofstream(dir + "/out.txt") << text;
        std::ofstream(dir + "/weights.cpp") << source;
        const std::string command = "python3 '" + std::string(VANTOREL_SOURCE_DIR) +
                                    "/tools/fitting/paste_tables.py' '" + dir + "/out.txt' '" + dir +
                                    "/weights.cpp' > '" + dir + "/paste.log' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readFile(dir + "/paste.log");
        return readFile(dir + "/weights.cpp");
    };
    const std::string texelLine = "Initial values; error: 0.1; regularization: 0.01\n" + line + "\n";
    EXPECT_EQ(paste(texelLine), source);
    EXPECT_NE(readFile(dir + "/paste.log").find("Score weights: 0 of 556 entries changed"), std::string::npos);
    EXPECT_EQ(paste(weightsText(currentWeights())), source);

    std::string changed = line;
    changed.replace(0, std::string("[Score(103, 117)").size(), "[Score(-7, 1234)");
    changed.replace(changed.rfind(" -72]"), 5, " 5]");
    std::string expected = source;
    expected.replace(expected.find("PawnValue = S(103, 117);"), 24, "PawnValue = S(-7, 1234);");
    expected.replace(expected.find("kingSafetyAdjustment = -72;"), 27, "kingSafetyAdjustment = 5;");
    EXPECT_EQ(paste(changed), expected);
}

}  // namespace
