#pragma once
// The "trace-tune" mode: fits the Score weights with a linear model of traced evaluations.
// Each position is evaluated once with tracing on; its evaluation is then modelled as the
// tapered dot product of its use counts with the weights, plus a constant remainder.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluation/tuning.h"

namespace evaluation {

void TraceTune();

// Middle-game and end-game component of one Score weight.
using weight = std::array<double, 2>;

// The Score weights the trace covers, in the order of the Texel tuner's list.
constexpr size_t traceWeightCount = 556;

struct coefficient {
    int64_t value = 0;  // the trace count
    int64_t idx = 0;    // index into the weight vector
};

struct traceEntry {
    double result = 0;
    double eval = 0;                        // static evaluation of the quiet position, White's view
    int64_t phase = 0;                      // blend factor 0..256 towards the end game
    double factors[2] = {0, 0};             // (1 - phase / 24, phase / 24), unscaled phase
    std::vector<coefficient> coefficients;  // non-zero counts, in weight order
    double evalDiff = 0;                    // eval minus the linear model at the start weights
};

struct traceTuner {
    double k = 0;
    std::vector<weight> weights;
    std::vector<weight> bestWeights;
    std::vector<traceEntry> entries;
    double bestError = 0;
    std::atomic<bool> done{false};
    int batchSize = 32768;

    // Guards bestWeights and bestError against the signal thread.
    std::mutex bestMutex;
};

// The current Score weights as a vector (no output).
std::vector<weight> currentWeights();
// The same, printed once as "[[m e] [m e] ...]".
std::vector<weight> loadWeights();
// The counters of T in weight order.
std::vector<int64_t> loadTrace();

std::pair<traceEntry, bool> parseTraceEntry(traceTuner& tuner, thread& context, std::string_view line);
// parseTraceEntry from the line's quiet position onwards (trace, drop, phase, remainder).
std::pair<traceEntry, bool> traceQuietEntry(traceTuner& tuner, const tuneEntry& quiet);
double linearEvaluation(const traceTuner& tuner, const traceEntry& entry);
double singleLinearDerivative(const traceTuner& tuner, const traceEntry& entry);
std::vector<weight> calculateGradient(const traceTuner& tuner, std::span<const traceEntry> entries);
double computeEvalError(const traceTuner& tuner);
double computeLinearError(const traceTuner& tuner);
double regularization(const traceTuner& tuner);
void calculateOptimalK(traceTuner& tuner);
// "Score(m, e), " per weight, halves rounded away from zero, then a line break.
std::string weightsText(const std::vector<weight>& weights);
void printWeights(const std::vector<weight>& weights);

}  // namespace evaluation
