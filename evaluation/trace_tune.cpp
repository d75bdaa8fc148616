/*
 * Fits the Score weights by mini-batch gradient descent on a linear model instead of the real
 * evaluation. Each position is evaluated once with tracing on; the counters left in T become the
 * entry's sparse coefficients, and whatever the model does not reproduce is kept as a constant.
 * From then on the descent moves the weight vector in the tuner, not the evaluator's own weights.
 * Weight i and counter i belong together through their place in one visiting order. The start
 * weights must be loaded before entries are traced, and k fitted before the descent begins.
 */
#include "evaluation/trace_tune.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "backend/bitboard.h"
#include "evaluation/eval.h"
#include "evaluation/trace.h"
#include "evaluation/tuning.h"
#include "transposition/pawn_king_table.h"
#include "utils/channel.h"
#include "utils/random.h"

namespace evaluation {

namespace {

// Visits the Score weights and the matching counters of T in the one shared order.
template <typename F>
void forEachTracedWeight(F&& visit) {
    // The place in this sequence is the weight's index: the piece values are 0 to 4, the piece
    // scores 5 to 164, the pawn scores 165 to 212, and the last king storm entry is 555, which
    // agrees with traceWeightCount. Adding or moving a visit shifts the indices after it.
    visit(PawnValue, T.PawnValue);
    visit(KnightValue, T.KnightValue);
    visit(BishopValue, T.BishopValue);
    visit(RookValue, T.RookValue);
    visit(QueenValue, T.QueenValue);
    for (int piece = 1; piece <= 5; ++piece)
        for (int rank = 0; rank < 8; ++rank)
            for (int file = 0; file < 4; ++file) visit(pieceScores[piece][rank][file], T.PieceScores[piece][rank][file]);
    for (int rank = 1; rank <= 6; ++rank)
        for (int file = 0; file < 8; ++file) visit(pawnScores[rank][file], T.PawnScores[rank][file]);
    for (int rank = 0; rank < 7; ++rank)
        for (int file = 0; file < 4; ++file) visit(pawnsConnected[rank][file], T.PawnsConnected[rank][file]);
    // T.MobilityBonus has 32 slots per kind, but only the first 9, 14, 15 and 28 are visited, 66
    // weights together.
    constexpr int mobilityCounts[4] = {9, 14, 15, 28};
    for (int kind = 0; kind < 4; ++kind)
        for (int count = 0; count < mobilityCounts[kind]; ++count)
            visit(mobilityBonus[kind][count], T.MobilityBonus[kind][count]);
    for (int i = 0; i < 8; ++i) visit(passedFriendlyDistance[i], T.PassedFriendlyDistance[i]);
    for (int i = 0; i < 8; ++i) visit(passedEnemyDistance[i], T.PassedEnemyDistance[i]);
    for (int i = 0; i < 7; ++i) visit(passedRank[i], T.PassedRank[i]);
    for (int i = 0; i < 8; ++i) visit(passedFile[i], T.PassedFile[i]);
    visit(isolated, T.Isolated);
    visit(doubled, T.Doubled);
    visit(backward, T.Backward);
    visit(backwardOpen, T.BackwardOpen);
    visit(bishopPair, T.BishopPair);
    visit(bishopRammedPawns, T.BishopRammedPawns);
    visit(bishopOutpostUndefendedBonus, T.BishopOutpostUndefendedBonus);
    visit(bishopOutpostDefendedBonus, T.BishopOutpostDefendedBonus);
    visit(knightOutpostUndefendedBonus, T.KnightOutpostUndefendedBonus);
    visit(knightOutpostDefendedBonus, T.KnightOutpostDefendedBonus);
    visit(minorBehindPawn, T.MinorBehindPawn);
    visit(tempo, T.Tempo);
    for (int i = 0; i < 2; ++i) visit(rookOnFile[i], T.RookOnFile[i]);
    for (int i = 0; i < 12; ++i) visit(kingDefenders[i], T.KingDefenders[i]);
    for (int own = 0; own < 2; ++own)
        for (int file = 0; file < 8; ++file)
            for (int d = 0; d < 8; ++d) visit(kingShelter[own][file][d], T.KingShelter[own][file][d]);
    for (int blocked = 0; blocked < 2; ++blocked)
        for (int file = 0; file < 4; ++file)
            for (int d = 0; d < 8; ++d) visit(kingStorm[blocked][file][d], T.KingStorm[blocked][file][d]);
}

double kahanTotal(const std::vector<double>& sums) {
    KahanSum total;
    for (double s : sums) total.add(s);
    return total.sum;
}

// Mean of (result - sigmoid(k, x(entry)))^2 over all entries, on every processor.
template <typename X>
double meanSquaredError(const traceTuner& tuner, X&& x) {
    const size_t n = tuner.entries.size();
    const size_t workers = passTasks(n);
    std::vector<double> sums(workers, 0.0);
    std::vector<std::thread> tasks;
    tasks.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        tasks.emplace_back([&, w] {
            KahanSum sum;
            // With 3 workers, worker 1 takes entries 1, 4, 7 and so on. No lock is needed, since
            // each worker writes only its own slot of sums.
            for (size_t i = w; i < n; i += workers) {
                const traceEntry& entry = tuner.entries[i];
                const double d = entry.result - sigmoid(tuner.k, x(entry));
                sum.add(d * d);
            }
            sums[w] = sum.sum;
        });
    }
    // The slots may be read only after the joins. An n of zero would divide 0 by 0; TraceTune has
    // already left through reportEntryCount in that case.
    for (auto& task : tasks) task.join();
    return kahanTotal(sums) / static_cast<double>(n);
}

}  // namespace

std::vector<weight> currentWeights() {
    std::vector<weight> weights;
    weights.reserve(traceWeightCount);
    forEachTracedWeight([&](const utils::Score& s, int64_t) {
        weights.push_back({static_cast<double>(utils::Middle(s)), static_cast<double>(utils::End(s))});
    });
    return weights;
}

std::vector<weight> loadWeights() {
    std::vector<weight> weights = currentWeights();
    std::string text = "[";
    for (size_t i = 0; i < weights.size(); ++i) {
        if (i > 0) text += ' ';
        text += '[';
        text += shortestFloat(weights[i][0]);
        text += ' ';
        text += shortestFloat(weights[i][1]);
        text += ']';
    }
    printLine(text + "]");
    return weights;
}

std::vector<int64_t> loadTrace() {
    std::vector<int64_t> trace;
    trace.reserve(traceWeightCount);
    forEachTracedWeight([&](const utils::Score&, int64_t count) { trace.push_back(count); });
    return trace;
}

// The flag is false both for an unusable line and for an entry dropped after tracing. TraceTune
// calls the two halves itself because it counts only the first kind as skipped.
std::pair<traceEntry, bool> parseTraceEntry(traceTuner& tuner, thread& context, std::string_view line) {
    const auto quiet = quietEntry(context, line);
    if (!quiet) return {traceEntry{}, false};
    return traceQuietEntry(tuner, *quiet);
}

std::pair<traceEntry, bool> traceQuietEntry(traceTuner& tuner, const tuneEntry& quiet) {
    traceEntry entry;
    const backend::Position& q = quiet.position;
    entry.result = quiet.result;

    // T is global and the evaluation adds to it, so counts of the previous position must be
    // cleared first. This is also why entries are traced on a single thread.
    T = Trace{};
    double eval = evaluate<true>(q);
    // This test precedes the sign flip, so scaleFactor gets the value just as evaluate returned
    // it.
    if (scaleFactor(q, static_cast<int16_t>(eval)) == 0) return {std::move(entry), false};
    if (q.SideToMove == backend::Black) eval = -eval;
    entry.eval = eval;

    // A feature that both sides have equally often counts 0 and is left out, as it cannot change
    // the model's value.
    const std::vector<int64_t> trace = loadTrace();
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i] != 0) entry.coefficients.push_back({trace[i], static_cast<int64_t>(i)});

    using backend::PopCount;
    // The full starting set gives 24 - 8 - 8 - 4 - 4 = 0, bare kings and pawns give 24. Promoted
    // pieces could push it below zero, hence the clamp.
    int phase = 24 - 4 * PopCount(q.Pieces[backend::Queen]) - 2 * PopCount(q.Pieces[backend::Rook]) -
                PopCount(q.Pieces[backend::Bishop]) - PopCount(q.Pieces[backend::Knight]);
    phase = std::max(phase, 0);
    entry.factors[0] = 1 - phase / 24.0;
    entry.factors[1] = phase / 24.0;
    // Rounds to the nearest step of 256: phase 12 gives (3072 + 12) / 24 = 128, phase 24 gives
    // 256.
    entry.phase = (phase * 256 + 12) / 24;

    // Has to come last, because linearEvaluation reads the coefficients and the phase set above.
    // Adding the remainder back makes the model agree with eval at the start weights.
    entry.evalDiff = eval - linearEvaluation(tuner, entry);
    return {std::move(entry), true};
}

double linearEvaluation(const traceTuner& tuner, const traceEntry& entry) {
    double middle = 0, end = 0;
    for (const coefficient& c : entry.coefficients) {
        const weight& w = tuner.weights[static_cast<size_t>(c.idx)];
        middle += w[0] * static_cast<double>(c.value);
        end += w[1] * static_cast<double>(c.value);
    }
    const double p = static_cast<double>(entry.phase);
    // The factor is 1 / 256. With middle 40, end 80 and phase 128 the result is (128 * 40 + 128 *
    // 80) / 256 = 60.
    return ((256 - p) * middle + p * end) * 0.00390625;
}

// Slope of the squared error in the evaluation, without the constant factors, which for a fixed
// positive k only scale the step. A won game (result 1) at sigma 0.5 gives -0.5 * 0.25 = -0.125,
// so the descent raises the weights that speak for White.
double singleLinearDerivative(const traceTuner& tuner, const traceEntry& entry) {
    const double sigma = sigmoid(tuner.k, entry.evalDiff + linearEvaluation(tuner, entry));
    return -(entry.result - sigma) * ((1 - sigma) * sigma);
}

// Returns the sum over the entries, not the mean; TraceTune divides by the batch size. Each worker
// fills a private vector, and the calling thread adds them up as they arrive, so the last digits
// may depend on the order of arrival.
std::vector<weight> calculateGradient(const traceTuner& tuner, std::span<const traceEntry> entries) {
    const size_t workers = passTasks(entries.size());
    const size_t size = tuner.weights.size();
    utils::Channel<std::vector<weight>> results(0);
    utils::WaitGroup running;
    running.Add(static_cast<int>(workers));
    std::vector<std::thread> tasks;
    tasks.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        tasks.emplace_back([&, w] {
            std::vector<weight> local(size, weight{0, 0});
            for (size_t i = w; i < entries.size(); i += workers) {
                const traceEntry& entry = entries[i];
                const double d = singleLinearDerivative(tuner, entry);
                // Count times factor is the model's derivative in that component: count 2, factors
                // 0.75 and 0.25 and d = -0.125 add -0.1875 and -0.0625.
                for (const coefficient& c : entry.coefficients)
                    for (int j = 0; j < 2; ++j)
                        local[static_cast<size_t>(c.idx)][j] += static_cast<double>(c.value) * (entry.factors[j] * d);
            }
            results.Send(std::move(local));
            running.Done();
        });
    }
    // Closing needs its own thread: the caller must already be receiving while the workers send,
    // and its loop ends only when the channel is closed.
    std::thread closer([&] {
        running.Wait();
        results.Close();
    });

    std::vector<weight> gradient(size, weight{0, 0});
    while (auto part = results.Receive())
        for (size_t i = 0; i < size; ++i)
            for (int j = 0; j < 2; ++j) gradient[i][j] += (*part)[i][j];
    for (auto& task : tasks) task.join();
    closer.join();

    for (size_t i = 0; i < size; ++i)
        for (int j = 0; j < 2; ++j) {
            const double v = tuner.weights[i][j];
            // Slope of the penalty in regularization(): a constant pull towards zero by sign, and
            // none for a weight that is exactly zero.
            gradient[i][j] += 2e-8 * (v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0);
        }
    return gradient;
}

// Uses the stored evaluations, so the result depends on k but not on tuner.weights.
double computeEvalError(const traceTuner& tuner) {
    return meanSquaredError(tuner, [](const traceEntry& e) { return e.eval; });
}

double computeLinearError(const traceTuner& tuner) {
    return meanSquaredError(tuner, [&](const traceEntry& e) { return e.evalDiff + linearEvaluation(tuner, e); });
}

double regularization(const traceTuner& tuner) {
    double sum = 0;
    for (const weight& w : tuner.weights) sum += std::abs(w[0]) + std::abs(w[1]);
    return 2e-8 * sum;
}

// Scans k on a grid and narrows it around the best point. Stage 1 visits -10 to 10 in steps of 1;
// if 1 is best, stage 2 scans 0 to 2 in steps of 0.1. On a tie the later k wins.
void calculateOptimalK(traceTuner& tuner) {
    tuner.k = -10;
    double best = computeEvalError(tuner);
    double start = -10, end = 10, delta = 1;
    // The best k so far. A stage that finds nothing at least as good keeps it: its own visit of
    // that k comes out a rounding step off, and a little worse when the minimum lies beyond it.
    double bestK = start;
    for (int stage = 1; stage <= 15; ++stage) {
        tuner.k = start - delta;
        while (tuner.k < end) {
            tuner.k += delta;
            const double e = computeEvalError(tuner);
            if (e <= best) {
                best = e;
                bestK = tuner.k;
            }
        }
        printLine("Optimal k after " + std::to_string(stage) + " steps: " + format17g(bestK - delta));
        end = bestK + delta;
        start = bestK - delta;
        delta /= 10;
    }
    // This is the value printed for the last stage, one step of that stage below bestK.
    tuner.k = start;
}

std::string weightsText(const std::vector<weight>& weights) {
    std::string text;
    for (const weight& w : weights)
        text += "Score(" + std::to_string(static_cast<int64_t>(std::round(w[0]))) + ", " +
                std::to_string(static_cast<int64_t>(std::round(w[1]))) + "), ";
    return text + "\n";
}

void printWeights(const std::vector<weight>& weights) {
    std::string text = weightsText(weights);
    // printLine adds its own line break, so the one from weightsText is removed.
    text.pop_back();
    printLine(text);
}

void TraceTune() {
    // Has to run before any other thread is created, because the blocked signals are inherited at
    // creation.
    startSignalThread();
    traceTuner tuner;
    tuner.batchSize = 32768;
    // Must precede the loading of entries: their remainders are measured against these weights.
    tuner.weights = loadWeights();
    tuner.bestWeights = tuner.weights;

    // A cached pawn and king score would bypass the counting into T, hence the empty table before
    // the first evaluation.
    transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    utils::Channel<LineBlock> inputQueue(0);
    std::thread loader([&] { loadEntries(inputQueue); });
    size_t skipped = 0;
    {
        auto context = std::make_unique<thread>();
        while (auto lines = inputQueue.Receive()) {
            for (const std::string& line : *lines) {
                // A line without a valid position is damage; a dropped lone-minor entry is not.
                const auto quiet = quietEntry(*context, line);
                if (!quiet) {
                    ++skipped;
                    continue;
                }
                auto [entry, ok] = traceQuietEntry(tuner, *quiet);
                if (ok) tuner.entries.push_back(std::move(entry));
            }
        }
    }
    loader.join();

    reportEntryCount(tuner.entries.size(), skipped);

    calculateOptimalK(tuner);

    // Set before the handler can print it: no error has been measured for the start weights.
    tuner.bestError = 1e10;
    armSignalHandler([&tuner] {
        std::string text;
        {
            std::lock_guard lock(tuner.bestMutex);
            text = "\nBest values; error: " + format17g(tuner.bestError) + weightsText(tuner.bestWeights);
        }
        text.pop_back();
        printLine(text);
        tuner.done = true;
    });

    const size_t count = tuner.entries.size();
    const auto batchSize = static_cast<size_t>(tuner.batchSize);
    // An interrupt is noticed only here, so the iteration in progress still runs to its end.
    for (int iteration = 0; !tuner.done; ++iteration) {
        utils::Shuffle(std::span<traceEntry>(tuner.entries));
        for (size_t batchStart = 0; batchStart < count; batchStart += batchSize) {
            const size_t batchEnd = std::min(batchStart + batchSize, count);
            const std::vector<weight> gradient = calculateGradient(
                tuner, std::span<const traceEntry>(tuner.entries.data() + batchStart, batchEnd - batchStart));
            // The divisor is the full batch size even for a shorter last batch, which therefore
            // takes a proportionally smaller step.
            for (size_t i = 0; i < tuner.weights.size(); ++i)
                for (int j = 0; j < 2; ++j) tuner.weights[i][j] -= (10.0 / static_cast<double>(batchSize)) * gradient[i][j];
        }
        const double error = computeLinearError(tuner);
        // Ends the descent at the first iteration that does not lower the error, and also on NaN.
        // The regularization is printed but not part of this test.
        if (!(error < tuner.bestError)) break;
        {
            std::lock_guard lock(tuner.bestMutex);
            tuner.bestError = error;
            tuner.bestWeights = tuner.weights;
        }
        printLine("Iteration " + std::to_string(iteration) + " error: " + format17g(error) +
                  " regularization: " + format17g(regularization(tuner)));
        printWeights(tuner.bestWeights);
    }
    // The handler refers to the local tuner, so it must be gone before this function returns.
    armSignalHandler(nullptr);
}

}  // namespace evaluation
