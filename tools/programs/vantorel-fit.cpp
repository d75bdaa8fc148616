// vantorel-fit: fits the free entries of the long evaluation tables and measures the fit's error.
//
// It fits the free entries of the long weight tables (piece-square, pawn-square, mobility, king
// shelter and king storm values that have no fixed start value) with the trace tuner's linear
// model, holding every other weight at its start value, and measures the real evaluation's
// error on a training and a held-out validation file before and after.
//
//   vantorel-fit measure TRAIN VALID
//       k fitted on TRAIN, then the mean squared error of sigmoid(k, eval) on both files.
//   vantorel-fit fit TRAIN VALID [passes [rate [minutes [rounds [blend [scoreK]]]]]]
//       measures, fits on TRAIN (at most `passes` passes, default 400, and at most `minutes`;
//       step `rate` / batch, default 10 as in trace-tune, halved from the best weights whenever
//       a pass does not improve, until it falls below a sixteenth of the first), measures again with
//       the fitted values and prints the five tables ready to paste over the weight tables.
//       With `rounds` above 1 (default 1) the fit is repeated from fresh traces under the weights
//       of the round before; the round with the lowest real validation error is printed.
//       With `blend` below 1 (default 1), training lines "FEN;result;score" (tools/fitting/label.py)
//       are fitted to blend * result + (1 - blend) * sigmoid(k, score), k the one measured on
//       the training results before the fit; measurements always use the results alone, so
//       the last round is printed then (the validation results do not measure that target).
//       `scoreK` sets that k in place of the evaluation's: a number, or "fit" for the k that
//       best maps the scores themselves onto the training results (for scores of another
//       program, whose centipawns are not this evaluation's).
//
//   vantorel-fit speed
//       times loading, one error pass and one trace-tune pass on ./games.fen.
//
// Both files hold "FEN;result" lines (see tools/fitting/split_games.py), optionally ";score" after them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "evaluation/eval.h"
#include "evaluation/trace_tune.h"
#include "evaluation/tuning.h"
#include "transposition/pawn_king_table.h"
#include "utils/console.h"
#include "utils/processors.h"
#include "utils/random.h"

namespace {

using namespace evaluation;

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The "FEN;result" part of a line, and the search score after it when there is one.
std::pair<std::string_view, std::optional<double>> splitScore(std::string_view line) {
    const size_t first = line.find(';');
    const size_t second = first == std::string_view::npos ? first : line.find(';', first + 1);
    if (second == std::string_view::npos) return {line, std::nullopt};
    const std::string score(line.substr(second + 1));
    char* end = nullptr;
    const double value = std::strtod(score.c_str(), &end);
    if (end == score.c_str()) return {line.substr(0, second), std::nullopt};
    return {line.substr(0, second), value};
}

// Quiet positions of all lines with the current weights, on every processor.
std::vector<tuneEntry> quietEntries(const std::vector<std::string>& lines) {
    const size_t workers = static_cast<size_t>(utils::AvailableProcessors());
    std::vector<std::vector<tuneEntry>> parts(workers);
    std::vector<std::thread> tasks;
    for (size_t w = 0; w < workers; ++w) {
        tasks.emplace_back([&, w] {
            auto context = std::make_unique<evaluation::thread>();
            for (size_t i = w; i < lines.size(); i += workers)
                if (auto entry = quietEntry(*context, splitScore(lines[i]).first)) parts[w].push_back(*entry);
        });
    }
    for (auto& task : tasks) task.join();
    std::vector<tuneEntry> entries;
    for (auto& part : parts) entries.insert(entries.end(), part.begin(), part.end());
    return entries;
}

// The k at which sigmoid(k, score) best matches the results of the lines that carry a score:
// a scan of [0.01, 4] by 0.01, then by 0.0001 around the best.
double fitScoreK(const std::vector<std::string>& lines) {
    std::vector<std::pair<double, double>> scored;  // score, result
    for (const std::string& line : lines) {
        const auto [data, score] = splitScore(line);
        const size_t semicolon = data.find(';');
        if (score && semicolon != std::string_view::npos) scored.emplace_back(*score, parseResult(data.substr(semicolon + 1)));
    }
    auto error = [&](double k) {
        double sum = 0;
        for (const auto& [score, result] : scored) {
            const double miss = result - sigmoid(k, score);
            sum += miss * miss;
        }
        return sum / static_cast<double>(std::max<size_t>(1, scored.size()));
    };
    double bestK = 1, bestError = error(bestK);
    auto scan = [&](double from, double to, double step) {
        for (int i = 0; from + i * step <= to; ++i) {
            const double k = from + i * step, e = error(k);
            if (e < bestError) bestK = k, bestError = e;
        }
    };
    scan(0.01, 4, 0.01);
    scan(std::max(0.0001, bestK - 0.01), bestK + 0.01, 0.0001);
    std::printf("# score k %.17g (error %.17g over %zu scored lines)\n", bestK, bestError, scored.size());
    return bestK;
}

struct Measurement {
    double k, trainError, validError;
};

Measurement measure(const std::vector<std::string>& train, const std::vector<std::string>& valid) {
    tuner t;
    t.entries = quietEntries(train);
    t.calculateOptimalK();
    Measurement m{t.k, t.computeError(t.entries.size()), 0};
    t.entries = quietEntries(valid);
    m.validError = t.computeError(t.entries.size());
    std::printf("# k %.17g  training error %.17g (%zu lines)  validation error %.17g (%zu lines)\n", m.k,
                m.trainError, train.size(), m.validError, valid.size());
    std::fflush(stdout);
    return m;
}

// Whether component i of the trace vector is a long-table entry without a fixed value.
bool isFree(size_t i) {
    if (i >= 5 && i < 165) {  // pieceScores[1..5][rank][file]
        const size_t piece = 1 + (i - 5) / 32, rank = (i - 5) % 32 / 4;
        switch (piece) {
            case 1: return rank != 0 && rank != 4 && rank != 7;
            case 3: return rank != 6;
            case 4: return rank != 0;
            case 5: return rank != 0 && rank != 3;
            default: return true;
        }
    }
    if (i >= 165 && i < 213) {  // pawnScores[1..6][file]: ranks 2 and 7 are fixed
        const size_t row = 1 + (i - 165) / 8;
        return row != 1 && row != 6;
    }
    if (i >= 241 && i < 307) {  // mobility: knight fixed; the ends (and queen count 2) fixed
        const size_t j = i - 241;
        if (j < 9) return false;
        if (j < 23) return j - 9 != 0 && j - 9 != 13;
        if (j < 38) return j - 23 != 0 && j - 23 != 14;
        const size_t count = j - 38;
        return count != 0 && count != 2 && count != 27;
    }
    if (i >= 364 && i < 492) {  // kingShelter[own][file][distance]: [0][0] and [1][6] fixed
        const size_t own = (i - 364) / 64, file = (i - 364) % 64 / 8;
        return !(own == 0 && file == 0) && !(own == 1 && file == 6);
    }
    if (i >= 492 && i < 556) {  // kingStorm[blocked][file][distance]: [0][0], [1][1], [1][*][0] fixed
        const size_t blocked = (i - 492) / 32, file = (i - 492) % 32 / 8, distance = (i - 492) % 8;
        if (blocked == 0) return file != 0;
        return file != 1 && distance != 0;
    }
    return false;
}

long roundAway(double v) { return static_cast<long>(std::round(v)); }

void printTables(const std::vector<weight>& w) {
    auto item = [&](size_t i) {
        return "S(" + std::to_string(roundAway(w[i][0])) + ", " + std::to_string(roundAway(w[i][1])) + ")";
    };
    auto row = [&](size_t first, size_t count) {
        std::string text = "{";
        for (size_t i = 0; i < count; ++i) text += (i ? ", " : "") + item(first + i);
        return text + "},";
    };
    std::printf("pieceScores (knight..king, ranks 1..8):\n");
    for (size_t p = 0; p < 5; ++p)
        for (size_t r = 0; r < 8; ++r) std::printf("%s\n", row(5 + p * 32 + r * 4, 4).c_str());
    std::printf("pawnScores (ranks 2..7):\n");
    for (size_t r = 0; r < 6; ++r) std::printf("%s\n", row(165 + r * 8, 8).c_str());
    std::printf("mobilityBonus:\n%s\n%s\n%s\n%s\n", row(241, 9).c_str(), row(250, 14).c_str(), row(264, 15).c_str(),
                row(279, 28).c_str());
    std::printf("kingShelter:\n");
    for (size_t r = 0; r < 16; ++r) std::printf("%s\n", row(364 + r * 8, 8).c_str());
    std::printf("kingStorm:\n");
    for (size_t r = 0; r < 8; ++r) std::printf("%s\n", row(492 + r * 8, 8).c_str());
}

void setLiveWeights(const std::vector<weight>& w) {
    WeightList live = loadScoresToSlice();
    for (size_t i = 0; i < traceWeightCount; ++i) {
        live[i]->set(0, static_cast<int16_t>(roundAway(w[i][0])));
        live[i]->set(1, static_cast<int16_t>(roundAway(w[i][1])));
    }
    loadScoresToPieceSquares();
}

// Traces of the training lines under the live weights (one thread: the trace is global),
// each aimed at its result blended with its search score's verdict (see the header).
void traceLines(traceTuner& t, const std::vector<std::string>& lines, double blend, double scoreK) {
    t.entries.clear();
    auto context = std::make_unique<evaluation::thread>();
    size_t blended = 0;
    for (const std::string& line : lines) {
        const auto [data, score] = splitScore(line);
        auto [entry, ok] = parseTraceEntry(t, *context, data);
        if (!ok) continue;
        if (score && blend < 1) {
            entry.result = blend * entry.result + (1 - blend) * sigmoid(scoreK, *score);
            ++blended;
        }
        t.entries.push_back(std::move(entry));
    }
    if (blend < 1) std::printf("# %zu of %zu entries blended with their search score\n", blended, t.entries.size());
}

// One round: traces under the live weights, then passes of the linear model over the free
// entries. Returns the best weights of the round.
std::vector<weight> fitRound(const std::vector<std::string>& train, int passes, double rate,
                             std::chrono::steady_clock::time_point deadline, double blend, double scoreK) {
    traceTuner t;
    t.weights = currentWeights();
    traceLines(t, train, blend, scoreK);
    calculateOptimalK(t);
    std::printf("# trace entries %zu, k %.17g, linear error %.17g\n", t.entries.size(), t.k, computeLinearError(t));

    std::vector<std::array<bool, 2>> freeMask(traceWeightCount);
    size_t freeCount = 0;
    for (size_t i = 0; i < traceWeightCount; ++i) {
        freeMask[i] = {isFree(i), isFree(i)};
        freeCount += isFree(i);
    }
    std::printf("# free weights: %zu of %zu\n", freeCount, traceWeightCount);

    double bestError = computeLinearError(t);
    std::vector<weight> best = t.weights;
    const size_t batchSize = static_cast<size_t>(t.batchSize);
    const double firstRate = rate;
    for (int pass = 0; pass < passes && std::chrono::steady_clock::now() < deadline; ++pass) {
        utils::Shuffle(std::span<traceEntry>(t.entries));
        for (size_t start = 0; start < t.entries.size(); start += batchSize) {
            const size_t end = std::min(start + batchSize, t.entries.size());
            const auto gradient = calculateGradient(t, std::span<const traceEntry>(t.entries.data() + start, end - start));
            for (size_t i = 0; i < traceWeightCount; ++i)
                for (int j = 0; j < 2; ++j)
                    if (freeMask[i][j]) t.weights[i][j] -= rate / static_cast<double>(batchSize) * gradient[i][j];
        }
        const double error = computeLinearError(t);
        if (pass % 10 == 0) std::printf("# pass %d linear error %.17g rate %g\n", pass, error, rate);
        std::fflush(stdout);
        if (!(error < bestError)) {
            // Overshot: go back to the best weights with half the step, until the step is small.
            t.weights = best;
            rate /= 2;
            std::printf("# pass %d no improvement (%.17g), rate now %g\n", pass, error, rate);
            if (rate < firstRate / 16) break;
            continue;
        }
        bestError = error;
        best = t.weights;
    }
    std::printf("# fitted linear error %.17g\n", bestError);
    return best;
}

// Rounds of fitting; each round after the first traces the positions again under the weights
// the previous round left, so that the linear model follows the real evaluation (the quiet
// positions and the terms the linear model cannot express move with the weights). The round
// whose weights give the real evaluation the lowest validation error wins.
int fit(const std::vector<std::string>& train, const std::vector<std::string>& valid, int passes, double rate,
        int minutes, int rounds, double blend, const std::string& scoreKArgument) {
    const Measurement before = measure(train, valid);
    double scoreK = before.k;
    if (scoreKArgument == "fit") scoreK = fitScoreK(train);
    else if (!scoreKArgument.empty()) scoreK = std::atof(scoreKArgument.c_str());
    if (blend < 1) std::printf("# search scores read at k %.17g\n", scoreK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
    std::vector<weight> best = currentWeights();
    Measurement bestMeasurement = before;
    for (int round = 1; round <= rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        std::printf("# round %d\n", round);
        const std::vector<weight> fitted = fitRound(train, passes, rate, deadline, blend, scoreK);
        setLiveWeights(fitted);
        const Measurement m = measure(train, valid);
        std::printf("# round %d: k %.17g training %.17g validation %.17g\n", round, m.k, m.trainError, m.validError);
        if (m.validError < bestMeasurement.validError || blend < 1) {
            bestMeasurement = m;
            best = fitted;
        }
    }
    setLiveWeights(best);
    std::printf("# before: k %.17g training %.17g validation %.17g\n", before.k, before.trainError, before.validError);
    std::printf("# after:  k %.17g training %.17g validation %.17g\n", bestMeasurement.k, bestMeasurement.trainError,
                bestMeasurement.validError);
    printTables(best);
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Timings of the tuning modes' building blocks on ./games.fen, with as many tasks as this
// process may use processors (run it under taskset to see the scaling).
int speed() {
    std::printf("processors: %d\n", utils::AvailableProcessors());
    auto start = std::chrono::steady_clock::now();
    tuner texel;
    size_t skipped = 0;
    texel.entries = loadTuneEntries(skipped);
    std::printf("tune loading: %zu entries (%zu lines skipped) in %.2f s\n", texel.entries.size(), skipped,
                secondsSince(start));
    texel.k = 0.86;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) texel.computeError(texel.entries.size());
    std::printf("computeError pass: %.3f s\n", secondsSince(start) / 3);
    std::fflush(stdout);

    traceTuner trace;
    trace.weights = currentWeights();
    const auto lines = readLines("games.fen");
    start = std::chrono::steady_clock::now();
    {
        auto context = std::make_unique<evaluation::thread>();
        for (const std::string& line : lines) {
            auto [entry, ok] = parseTraceEntry(trace, *context, line);
            if (ok) trace.entries.push_back(std::move(entry));
        }
    }
    std::printf("trace parsing (one thread): %zu entries in %.2f s\n", trace.entries.size(), secondsSince(start));
    trace.k = 0.86;
    start = std::chrono::steady_clock::now();
    computeEvalError(trace);
    std::printf("computeEvalError: %.3f s\n", secondsSince(start));
    start = std::chrono::steady_clock::now();
    utils::Shuffle(std::span<traceEntry>(trace.entries));
    const size_t batchSize = static_cast<size_t>(trace.batchSize);
    for (size_t first = 0; first < trace.entries.size(); first += batchSize) {
        const size_t end = std::min(first + batchSize, trace.entries.size());
        const auto gradient = calculateGradient(trace, std::span<const traceEntry>(trace.entries.data() + first, end - first));
        for (size_t i = 0; i < traceWeightCount; ++i)
            for (int j = 0; j < 2; ++j) trace.weights[i][j] -= 10.0 / static_cast<double>(batchSize) * gradient[i][j];
    }
    computeLinearError(trace);
    std::printf("trace-tune pass (shuffle, gradients, linear error): %.2f s\n", secondsSince(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    utils::InitConsole();
    backend::Init();
    evaluation::Init();
    transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "speed") return speed();
    if ((mode != "measure" && mode != "fit") || argc < 4) {
        std::fprintf(stderr, "usage: vantorel-fit measure TRAIN VALID | fit TRAIN VALID [passes [rate [minutes [rounds [blend [scoreK|fit]]]]]] | speed\n");
        return 2;
    }
    const auto train = readLines(argv[2]);
    const auto valid = readLines(argv[3]);
    if (mode == "measure") {
        measure(train, valid);
        return 0;
    }
    const int passes = argc > 4 ? std::atoi(argv[4]) : 400;
    const double rate = argc > 5 ? std::atof(argv[5]) : 10;
    const int minutes = argc > 6 ? std::atoi(argv[6]) : 1000000;
    const int rounds = argc > 7 ? std::atoi(argv[7]) : 1;
    const double blend = argc > 8 ? std::atof(argv[8]) : 1;
    const std::string scoreK = argc > 9 ? argv[9] : "";
    return fit(train, valid, passes, rate, minutes, rounds, blend, scoreK);
}
