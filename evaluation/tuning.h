#pragma once
// The "tune" mode (Texel tuning of the evaluation weights) and the data set both tuners read:
// "./games.fen", one "FEN;result" per line, each position reduced to its quiet successor.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/move_gen.h"
#include "backend/position.h"
#include "utils/channel.h"
#include "utils/score.h"

namespace evaluation {

// Reads ./games.fen, fits the weights and prints them; returns when done or interrupted.
void Tune();

// Expected result for White of an evaluation S (centipawns, White's view) with scale K.
double sigmoid(double K, double S);

// Compensated (Kahan) summation: the error passes add millions of tiny squares.
struct KahanSum {
    double sum = 0, c = 0;
    void add(double x) {
        const double y = x - c;
        const double t = sum + y;
        c = (t - sum) - y;
        sum = t;
    }
};

// Prints the "Number of entries:" lines, after one line on standard error with the number of
// data lines skipped for want of a valid position (none when nothing was skipped); with no
// entry at all, says so on standard error and ends the process with status 1.
void reportEntryCount(size_t count, size_t skipped);

// ---- The data set ----

struct tuneEntry {
    backend::Position position;  // the quiet position
    double result = 0;           // 1 White won, 0 Black won, 0.5 otherwise
};

constexpr int quietStackSize = 127;

struct pv {
    int64_t size = 0;
    backend::Move items[quietStackSize] = {};
};

struct stackEntry {
    backend::Position position;
    evaluation::pv pv;
    backend::MoveBuffer moves;
};

// The quiet search's own stack, one entry per height; large, so keep it on the heap.
struct thread {
    stackEntry stack[quietStackSize];
};

// The game result a line's text after ";" names: "1-0" anywhere wins for White, else "0-1"
// anywhere for Black, anything else is a draw.
double parseResult(std::string_view text);

// Fail-hard capture search (check evasions when in check) from stack[height].position;
// leaves its line in stack[height].pv.
int quiescence(thread& context, int alpha, int beta, int height, bool inCheck);

// Steps shared by both tuners: split, parse, quiet search, replay. nullopt for a line
// without ";" or whose FEN the board cannot hold (the checks of backend::ParseCheckedFen).
std::optional<tuneEntry> quietEntry(thread& context, std::string_view line);

// Lines and entries travel between the loading threads in blocks of this many: one hand-over
// per line would make the rendezvous itself the bottleneck.
constexpr size_t loadBlockSize = 512;
using LineBlock = std::vector<std::string>;
using EntryBlock = std::vector<tuneEntry>;

// One line into one entry appended to results; false (nothing appended) for a line that
// quietEntry cannot read.
bool parseEntry(thread& context, std::string_view line, EntryBlock& results);

// Loader thread: sends every line of ./games.fen into inputQueue, then closes it. Ends the
// process with the open error on standard error when the file cannot be opened.
void loadEntries(utils::Channel<LineBlock>& inputQueue);

// Installs the pawn-king table that stores nothing, then loads and parses the data set on
// every processor; the order of the result is the order of arrival. skipped receives the
// number of lines that gave no entry.
std::vector<tuneEntry> loadTuneEntries(size_t& skipped);

// Tasks for a pass over n entries: one per processor, but no more than one per 256 entries, so
// that tiny data sets are not dominated by starting threads.
size_t passTasks(size_t n);

// ---- The tuned weights ----

class EvaluationValue {
public:
    virtual ~EvaluationValue() = default;
    virtual int16_t get(int phase) const = 0;
    virtual int phaseCount() const = 0;
    virtual bool regularized() const = 0;
    virtual void set(int phase, int16_t value) = 0;
    virtual std::string String() const = 0;
};

// A Score weight: phase 0 is the middle-game half, 1 the end-game half.
class ScoreValue final : public EvaluationValue {
public:
    // Refers to a live weight (not owned) or to storage of its own.
    explicit ScoreValue(std::shared_ptr<utils::Score> ref) : ref_(std::move(ref)) {}
    static ScoreValue Live(utils::Score& weight) { return ScoreValue(std::shared_ptr<utils::Score>(std::shared_ptr<utils::Score>(), &weight)); }
    int16_t get(int phase) const override { return phase == 0 ? utils::Middle(*ref_) : utils::End(*ref_); }
    int phaseCount() const override { return 2; }
    bool regularized() const override { return true; }
    void set(int phase, int16_t value) override {
        *ref_ = phase == 0 ? utils::S(value, utils::End(*ref_)) : utils::S(utils::Middle(*ref_), value);
    }
    std::string String() const override { return utils::String(*ref_); }

private:
    std::shared_ptr<utils::Score> ref_;
};

// A 16-bit king-danger weight; phase is ignored.
class SingleValue final : public EvaluationValue {
public:
    explicit SingleValue(std::shared_ptr<int16_t> ref) : ref_(std::move(ref)) {}
    static SingleValue Live(int16_t& weight) { return SingleValue(std::shared_ptr<int16_t>(std::shared_ptr<int16_t>(), &weight)); }
    int16_t get(int) const override { return *ref_; }
    int phaseCount() const override { return 1; }
    bool regularized() const override { return false; }
    void set(int, int16_t value) override { *ref_ = value; }
    std::string String() const override { return std::to_string(*ref_); }

private:
    std::shared_ptr<int16_t> ref_;
};

using WeightList = std::vector<std::unique_ptr<EvaluationValue>>;

// A copy with its own storage; the error text is empty on success.
std::pair<std::unique_ptr<EvaluationValue>, std::string> copyEvaluationValue(const EvaluationValue& value);

// The 569 tuned weights, referring to the evaluation's live variables.
WeightList loadScoresToSlice();

// Weights whose list index is below this feed the combined per-square tables (and the first
// knight mobility entries): changing one requires loadScoresToPieceSquares.
constexpr size_t refreshBelow = 245;

// "[w0 w1 ... ]": the text forms separated by blanks.
std::string weightLine(const WeightList& weights);

// Shortest text that reads back to the same double, exponent form below 1e-4 or from 1e6.
std::string shortestFloat(double value);

// printf-style "%.17g".
std::string format17g(double value);

struct GradientVariable {
    std::vector<double> phases;
};

struct tuner {
    double k = 0;
    WeightList weights;
    std::vector<tuneEntry> entries;
    WeightList bestWeights;
    double bestError = 0;
    double bestErrorRegularization = 0;
    std::atomic<bool> done{false};

    // Guards bestWeights, bestError and bestErrorRegularization against the signal thread:
    // the three change together, under one hold of the lock, and are read the same way.
    mutable std::mutex bestMutex;

    double computeError(size_t n);
    double regularization() const;
    void calculateOptimalK();
    bool coordinateDescent();
    double symmetricDerivative(size_t batchSize, size_t idx, int phase, double h);
    std::vector<GradientVariable> calculateGradient(size_t batchSize);
    bool gradientDescent();
    void saveEvaluationValues();
    // bestError, bestErrorRegularization and a copy of weights, stored together.
    void recordBest(double error, double errorRegularization);
    void loadEvaluationValues();
    // "\nBest values; ..." and the weight line of bestWeights, from one consistent snapshot.
    std::string bestValuesBlock() const;
};

// One whole line on standard output in a single write, safe across the tuner's threads.
void printLine(const std::string& text);

// Holds interrupts and termination requests (SIGINT and SIGTERM; Ctrl+C on Windows) for
// this thread and every thread it starts, and starts the dedicated signal thread. Until
// armSignalHandler is called a request ends the process as usual; afterwards it runs the
// handler once instead.
void startSignalThread();
void armSignalHandler(std::function<void()> handler);

}  // namespace evaluation
