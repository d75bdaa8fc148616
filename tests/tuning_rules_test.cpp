// The tuners' search rules on data sets small enough to work out by hand: the k scans, the
// coordinate-descent steps and their acceptance, the refresh of the combined tables, the
// gradient update with its momentum and stop rule.
//
// The data sets hold one middle-game position (nothing is off the board, so the evaluation is
// the middle-game sum alone) in which one tuned weight enters the evaluation exactly once: the
// evaluation is then base + w for that weight's middle-game half w. With every result 0.5 the
// error (sigmoid(k, eval) - 0.5)^2 grows with |eval|, so each trial's fate follows from |eval|.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "eval_fixtures.h"
#include "evaluation/eval.h"
#include "evaluation/trace_tune.h"
#include "evaluation/tuning.h"
#include "transposition/pawn_king_table.h"
#include "utils/score.h"

namespace {

using namespace evaluation;
using utils::Score;

// The start position with a third white knight and a second black queen: every knight value
// change moves the evaluation by exactly one, only through the combined per-square tables, and
// the knight value that makes the evaluation small is large and positive (so a step up always
// raises the L1 term, which decides between two evaluations of equal size).
constexpr const char* ExtraKnight = "rnbqkbnr/pppppppp/3q4/8/8/2N5/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// The start position with a second white queen: about a queen ahead.
constexpr const char* ExtraQueen = "rnbqkbnr/pppppppp/8/8/8/3Q4/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

std::vector<std::string> startingWith(const std::vector<std::string>& all, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : all)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// The weight in the line after `line` (the weight line of a one-weight list), without brackets.
std::string weightAfter(const std::vector<std::string>& out, const std::string& line) {
    const auto at = std::find(out.begin(), out.end(), line);
    if (at == out.end() || at + 1 == out.end()) return "(no weight line)";
    const std::string& w = *(at + 1);
    const size_t open = w.find("Score("), close = w.find(')', open);
    return open == std::string::npos || close == std::string::npos ? w : w.substr(open, close - open + 1);
}

class TuningRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() { evaltest::StartUp(); }
    void SetUp() override {
        transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
        savedKnight = KnightValue;
        savedPawn = PawnValue;
        savedTempo = tempo;
    }
    void TearDown() override {
        KnightValue = savedKnight;
        PawnValue = savedPawn;
        tempo = savedTempo;
        loadScoresToPieceSquares();
    }

    // A tuner over one weight and `count` copies of pos with result 0.5.
    static void prepare(tuner& t, Score& weight, const char* fen, size_t count = 4) {
        t.k = 1;
        t.weights.clear();
        t.weights.push_back(std::make_unique<ScoreValue>(ScoreValue::Live(weight)));
        t.entries.assign(count, tuneEntry{backend::ParseFen(fen), 0.5});
        t.saveEvaluationValues();
    }

    // The middle-game half of weight that makes the evaluation of fen equal to eval; checks that
    // the evaluation follows the weight one for one.
    static int16_t halfForEval(Score& weight, const char* fen, int eval) {
        const backend::Position pos = backend::ParseFen(fen);
        const int16_t mg = utils::Middle(weight);
        const int base = Evaluate(pos) - mg;
        for (int w : {mg - 5, mg + 5, static_cast<int>(mg)}) {
            weight = utils::S(static_cast<int16_t>(w), utils::End(weight));
            loadScoresToPieceSquares();
            EXPECT_EQ(Evaluate(pos), base + w) << "the evaluation is not base + w";
        }
        return static_cast<int16_t>(eval - base);
    }

    Score savedKnight{}, savedPawn{}, savedTempo{};
};

// ---- The k scans ----

// One entry at evaluation 400 whose result is sigmoid(1, 400) = 1 / 1.1: the error is 0 at k = 1
// and grows on both sides. Each scan prints its best k minus its step, the next scan covers that
// best plus and minus the step in tenths, and k ends at the last scan's best minus its step.
TEST_F(TuningRules, TexelKScansNarrowTenfoldAroundTheBest) {
    tuner t;
    const int16_t mg = halfForEval(tempo, Start, 400);
    tempo = utils::S(mg, utils::End(tempo));
    t.weights.clear();
    t.entries.assign(1, tuneEntry{backend::InitialPosition, 1.0 / (1.0 + 0.1)});
    ASSERT_EQ(Evaluate(backend::InitialPosition), 400);
    testing::internal::CaptureStdout();
    t.calculateOptimalK();
    const auto out = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 10u);
    for (int r = 1; r <= 10; ++r) {
        SCOPED_TRACE(out[r - 1]);
        const std::string prefix = "Optimal k after " + std::to_string(r) + " steps: ";
        ASSERT_EQ(out[r - 1].rfind(prefix, 0), 0u);
        // best 1 (up to the steps' rounding) minus the scan's step 10^(1 - r)
        EXPECT_NEAR(std::stod(out[r - 1].substr(prefix.size())), 1 - std::pow(10.0, 1 - r), 1e-12);
    }
    EXPECT_EQ(out[0], "Optimal k after 1 steps: 0");
    EXPECT_NEAR(t.k, 1 - 1e-9, 1e-13);
    EXPECT_LT(t.k, 1 - 0.5e-9);
}

// A flat error (every evaluation 0): each k ties, and ties go to the larger k, so the first scan
// ends on its last value, 10.
TEST_F(TuningRules, TexelKScanTiesFavourTheLargerK) {
    tuner t;
    const int16_t mg = halfForEval(tempo, Start, 0);
    tempo = utils::S(mg, utils::End(tempo));
    t.entries.assign(3, tuneEntry{backend::InitialPosition, 0.5});
    ASSERT_EQ(Evaluate(backend::InitialPosition), 0);
    testing::internal::CaptureStdout();
    t.calculateOptimalK();
    const auto out = lines(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "Optimal k after 1 steps: 9");
}

TEST_F(TuningRules, TraceKStagesNarrowTenfoldFifteenTimes) {
    traceTuner t;
    traceEntry entry;
    entry.result = 1.0 / (1.0 + 0.1);
    entry.eval = 400;
    t.entries.assign(2, entry);
    testing::internal::CaptureStdout();
    calculateOptimalK(t);
    const auto out = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 15u);
    for (int r = 1; r <= 15; ++r) {
        SCOPED_TRACE(out[r - 1]);
        const std::string prefix = "Optimal k after " + std::to_string(r) + " steps: ";
        ASSERT_EQ(out[r - 1].rfind(prefix, 0), 0u);
        if (r <= 10) {
            EXPECT_NEAR(std::stod(out[r - 1].substr(prefix.size())), 1 - std::pow(10.0, 1 - r), 1e-12);
        }
    }
    EXPECT_EQ(out[0], "Optimal k after 1 steps: 0");
    EXPECT_NEAR(t.k, 1, 1e-12);

    // A flat error: ties go to the larger k, so the first stage ends on 10.
    entry.result = 0.5;
    entry.eval = 0;
    t.entries.assign(2, entry);
    testing::internal::CaptureStdout();
    calculateOptimalK(t);
    const auto flat = lines(testing::internal::GetCapturedStdout());
    ASSERT_FALSE(flat.empty());
    EXPECT_EQ(flat[0], "Optimal k after 1 steps: 9");
}

// The minimum just beyond a scan's best (k = 1.02, error 0 there): the next scan's own visit of
// 1 comes out at 0.9999999999999999, a little worse than 1 itself, and every other k of that
// scan is worse still. The scans must keep the best k they had and narrow in on 1.02, not fall
// back to the start of the scan and drift away below it.
TEST_F(TuningRules, KScansKeepTheirBestWhenAScanFindsNothingAsGood) {
    const double result = sigmoid(1.02, 400);

    tuner texel;
    const int16_t mg = halfForEval(tempo, Start, 400);
    tempo = utils::S(mg, utils::End(tempo));
    texel.weights.clear();
    texel.entries.assign(1, tuneEntry{backend::InitialPosition, result});
    ASSERT_EQ(Evaluate(backend::InitialPosition), 400);
    testing::internal::CaptureStdout();
    texel.calculateOptimalK();
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(texel.k, 1.02, 1e-8);

    traceTuner trace;
    traceEntry entry;
    entry.result = result;
    entry.eval = 400;
    trace.entries.assign(2, entry);
    testing::internal::CaptureStdout();
    calculateOptimalK(trace);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(trace.k, 1.02, 1e-12);
}

// ---- Coordinate descent ----

// The knight value enters only through the combined tables, so each trial also shows the
// refresh. From an evaluation e0 the trials go to e0 + 1, + 2, + 4, ... while |eval| falls.
TEST_F(TuningRules, CoordinateDescentDoublesItsStepFromTheTrialsStartAndStopsAtTheFirstRejection) {
    struct Case {
        int e0;
        std::vector<int> evalAfterPass;  // the evaluation after each pass; the last pass changes nothing
        bool improved;
    };
    const Case cases[] = {
        // -3 -> -2 -> -1, then +1 ties |−1|: rejected. Next pass -1 -> 0, +1 rejected. Old + 3 takes two passes.
        {-3, {-1, 0, 0}, true},
        // Up rejected at once; down: 4, 3, 1, then -3 is worse than 1. Next pass 1 -> 0.
        {5, {1, 0, 0}, true},
        // Up all the way: -99 ... -36 (old + 64 at most); then -4, then 0.
        {-100, {-36, -4, 0, 0}, true},
        {0, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e0);
        tuner t;
        const int16_t mg = halfForEval(KnightValue, ExtraKnight, c.e0);
        KnightValue = utils::S(mg, utils::End(KnightValue));
        loadScoresToPieceSquares();
        prepare(t, KnightValue, ExtraKnight);
        const int16_t end = utils::End(KnightValue);
        testing::internal::CaptureStdout();
        const bool improved = t.coordinateDescent();
        const auto out = lines(testing::internal::GetCapturedStdout());
        EXPECT_EQ(improved, c.improved);
        const auto passes = startingWith(out, "Iteration ");
        ASSERT_EQ(passes.size(), c.evalAfterPass.size());
        // Each pass is followed by the weight line.
        for (size_t p = 0; p < passes.size(); ++p) {
            EXPECT_EQ(passes[p].rfind("Iteration " + std::to_string(p + 1) + "; error: ", 0), 0u) << passes[p];
            const int w = mg + c.evalAfterPass[p] - c.e0;
            EXPECT_EQ(weightAfter(out, passes[p]), utils::String(utils::S(static_cast<int16_t>(w), end))) << p + 1;
        }
        EXPECT_EQ(utils::Middle(KnightValue), mg + c.evalAfterPass.back() - c.e0);
        EXPECT_EQ(utils::End(KnightValue), end);  // no effect in the middle game: never accepted
        EXPECT_EQ(Evaluate(backend::ParseFen(ExtraKnight)), c.evalAfterPass.back());  // tables refreshed
        EXPECT_EQ(t.bestError, t.computeError(t.entries.size()));
    }
}

// About a queen ahead and a steep k, the error falls by far less per step than the L1 term
// 2e-9 x |w| changes: a step must lower both the error and the error plus regularization, so
// the tempo weight walks to 0 and no further.
TEST_F(TuningRules, CoordinateDescentNeedsTheRegularizedErrorToFallToo) {
    struct Case {
        int w0;
        std::vector<int> afterPass;
        bool improved;
    };
    const Case cases[] = {
        // 40 -> 39, 38, 36, 32, 24, 8 (then -24 raises |w| by 16); 8 -> 7, 6, 4, 0; 0 stays.
        {40, {8, 0, 0}, true},
        // Upward the error rises; downward |w| rises: nothing is taken.
        {-40, {-40}, false},
    };
    const backend::Position pos = backend::ParseFen(ExtraQueen);
    halfForEval(tempo, ExtraQueen, 0);  // the evaluation follows the tempo one for one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w0);
        tuner t;
        tempo = utils::S(static_cast<int16_t>(c.w0), 0);
        prepare(t, tempo, ExtraQueen);
        const int base = Evaluate(pos) - c.w0;
        ASSERT_GT(base, 600);
        t.k = 3600.0 / base;  // sigmoid within about 1e-9 of 1 around the start
        testing::internal::CaptureStdout();
        const bool improved = t.coordinateDescent();
        const auto out = lines(testing::internal::GetCapturedStdout());
        EXPECT_EQ(improved, c.improved);
        const auto passes = startingWith(out, "Iteration ");
        ASSERT_EQ(passes.size(), c.afterPass.size());
        for (size_t p = 0; p < passes.size(); ++p)
            EXPECT_EQ(weightAfter(out, passes[p]), utils::String(utils::S(static_cast<int16_t>(c.afterPass[p]), 0)))
                << p + 1;
        EXPECT_EQ(utils::Middle(tempo), c.afterPass.back());
        EXPECT_DOUBLE_EQ(t.bestErrorRegularization, 2e-9 * std::abs(c.afterPass.back()));
    }
}

// ---- The derivative and its refresh ----

TEST_F(TuningRules, SymmetricDerivativeRefreshesTheCombinedTablesAndRestoresTheWeight) {
    tuner t;
    const int16_t mg = halfForEval(KnightValue, ExtraKnight, 30);
    KnightValue = utils::S(mg, 7);
    loadScoresToPieceSquares();
    prepare(t, KnightValue, ExtraKnight);
    // The whole weight list: the knight value is entry 1, read only through the combined tables.
    t.weights = loadScoresToSlice();
    auto err = [](double eval) {
        const double s = 1 / (1 + std::pow(10.0, -eval / 400));
        return (0.5 - s) * (0.5 - s);
    };
    // The L1 term: 2e-9 x (|mg + 1| + 7 + the rest) against 2e-9 x (|mg - 1| + 7 + the rest).
    const double l1 = 2e-9 * (std::abs(mg + 1) - std::abs(mg - 1));
    EXPECT_NEAR(t.symmetricDerivative(4, 1, 0, 1), (err(31) - err(29) + l1) / 2, 1e-15);
    EXPECT_EQ(KnightValue, utils::S(mg, 7));
    EXPECT_EQ(Evaluate(backend::ParseFen(ExtraKnight)), 30);
    // The end-game half changes nothing here but the L1 term: (8 - 6) x 2e-9 / 2.
    EXPECT_NEAR(t.symmetricDerivative(4, 1, 1, 1), 2e-9, 1e-18);

    // Only the first batchSize entries count: one entry of result 1 after them changes nothing.
    t.entries[3].result = 1;
    EXPECT_NEAR(t.symmetricDerivative(3, 1, 0, 1), (err(31) - err(29) + l1) / 2, 1e-15);
}

// ---- Gradient descent ----

// From eval 8 (the tempo's middle-game half in the start position): every gradient points the
// same way, the largest component is scaled to 2, and momentum keeps a tenth of the last step:
// 0.9 x 2 = 1.8, then 1.98, 1.998, 1.9998, all rounding to 2: 6, 4, 2, 0. At 0 the error is flat
// and the largest component is the end-game half's L1 term (2e-9): it moves that half by 2,
// 3 -> 1 (improving the error plus regularization), then -1, 1, -1, ... with the same sum, so
// after 50 more iterations without improvement the descent stops: 5 + 51 = 56 iterations.
TEST_F(TuningRules, GradientDescentStepsOfTwoWithMomentumUntilFiftyIterationsWithoutImprovement) {
    tuner t;
    ASSERT_EQ(halfForEval(tempo, Start, 8), 8) << "the start position evaluates to the tempo";
    tempo = utils::S(8, 3);
    prepare(t, tempo, Start, 20);
    testing::internal::CaptureStdout();
    const bool improved = t.gradientDescent();
    const auto out = lines(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(improved);
    const auto iterations = startingWith(out, "Iteration ");
    ASSERT_EQ(iterations.size(), 56u);
    EXPECT_EQ(iterations.back().rfind("Iteration 56; ", 0), 0u);
    const std::vector<std::pair<int, int>> expected = {{6, 3}, {4, 3}, {2, 3}, {0, 3}, {0, 1}, {0, -1}, {0, 1}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto [mg, eg] = expected[i];
        EXPECT_EQ(weightAfter(out, iterations[i]), utils::String(utils::S(static_cast<int16_t>(mg), static_cast<int16_t>(eg))))
            << i + 1;
    }
    // Left at the last iteration's values; the best are those of iteration 5.
    EXPECT_EQ(tempo, utils::S(0, -1));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2].rfind("error: 0; regularization: ", 0), 0u) << out[out.size() - 2];
    EXPECT_NE(out.back().find(utils::String(utils::S(0, 1))), std::string::npos) << out.back();
    t.loadEvaluationValues();
    EXPECT_EQ(tempo, utils::S(0, 1));
}

// Five knights and four pawns ahead: the evaluation moves by 5 per unit of the knight value and
// by 4 per unit of the pawn value, so the pawn value's derivative is 0.8 of the knight value's.
constexpr const char* KnightsAndPawnsAhead = "rnbqkbnr/pppp4/8/8/8/NNNNN3/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Every Score item of a weight line, in order.
std::vector<std::string> scoresIn(const std::string& line) {
    std::vector<std::string> out;
    for (size_t open = line.find("Score("); open != std::string::npos; open = line.find("Score(", open + 1))
        out.push_back(line.substr(open, line.find(')', open) - open + 1));
    return out;
}

// Scaled so that the knight value moves by 0.9 x 2 = 1.8, rounded to 2, the pawn value's step
// alone is 0.8 x 1.8 = 1.44, rounded to 1. Momentum carries a tenth of the last step into the
// next: 0.144 + 1.44 = 1.584 rounds to 2 from the second iteration on (and the knight value's
// 0.18 + 1.8 still to 2). Without it the pawn value would fall by 1 an iteration, not 1, 2, 2.
TEST_F(TuningRules, GradientDescentMomentumCarriesIntoTheNextIteration) {
    const backend::Position pos = backend::ParseFen(KnightsAndPawnsAhead);
    PawnValue = utils::S(0, utils::End(PawnValue));
    KnightValue = utils::S(0, utils::End(KnightValue));
    loadScoresToPieceSquares();
    const int base = Evaluate(pos);
    // The evaluation follows the two values five and four for one.
    KnightValue = utils::S(10, utils::End(KnightValue));
    PawnValue = utils::S(10, utils::End(PawnValue));
    loadScoresToPieceSquares();
    ASSERT_EQ(Evaluate(pos), base + 5 * 10 + 4 * 10);
    // Start about 300 ahead, where the error falls steeply towards 0.
    const int16_t knight = static_cast<int16_t>((300 - base) / 5), pawn = 0;
    KnightValue = utils::S(knight, utils::End(KnightValue));
    PawnValue = utils::S(pawn, utils::End(PawnValue));
    loadScoresToPieceSquares();
    ASSERT_GT(Evaluate(pos), 250);
    // The end-game halves count only in the L1 term, whose derivative is far too small to move them.
    const int16_t knightEnd = utils::End(KnightValue), pawnEnd = utils::End(PawnValue);

    tuner t;
    t.k = 1;
    t.weights.clear();
    t.weights.push_back(std::make_unique<ScoreValue>(ScoreValue::Live(KnightValue)));
    t.weights.push_back(std::make_unique<ScoreValue>(ScoreValue::Live(PawnValue)));
    t.entries.assign(20, tuneEntry{pos, 0.5});
    t.saveEvaluationValues();
    testing::internal::CaptureStdout();
    t.gradientDescent();
    const auto out = lines(testing::internal::GetCapturedStdout());
    const auto iterations = startingWith(out, "Iteration ");
    ASSERT_GE(iterations.size(), 4u);
    const int knightSteps[] = {2, 4, 6, 8}, pawnSteps[] = {1, 3, 5, 7};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(iterations[i]);
        const auto at = std::find(out.begin(), out.end(), iterations[i]);
        ASSERT_TRUE(at != out.end() && at + 1 != out.end());
        const auto scores = scoresIn(*(at + 1));
        ASSERT_EQ(scores.size(), 2u);
        EXPECT_EQ(scores[0], utils::String(utils::S(static_cast<int16_t>(knight - knightSteps[i]), knightEnd)));
        EXPECT_EQ(scores[1], utils::String(utils::S(static_cast<int16_t>(pawn - pawnSteps[i]), pawnEnd)));
    }
}

// A weight the evaluation does not read, at 0 where the L1 term is flat too: every component of
// the gradient is exactly 0, nothing moves, and the descent ends after its first iteration.
TEST_F(TuningRules, GradientDescentStopsWhenNothingMoves) {
    tuner t;
    prepare(t, tempo, Start, 20);
    auto unused = std::make_shared<Score>(utils::S(0, 0));
    t.weights.clear();
    t.weights.push_back(std::make_unique<ScoreValue>(unused));
    testing::internal::CaptureStdout();
    const bool improved = t.gradientDescent();
    const auto out = lines(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(improved);
    EXPECT_EQ(startingWith(out, "Iteration ").size(), 1u);
    EXPECT_EQ(*unused, utils::S(0, 0));
}

}  // namespace
