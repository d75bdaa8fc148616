/*
 * Fits the evaluation's weights to game results: positions from ./games.fen are replaced by the
 * quiet position their capture search ends in, and the weights are moved to shrink the squared gap
 * between result and predicted score. Tune drives it: load, fit k once, then coordinate descent,
 * with gradient descent when that finds nothing. The live weights are global and are read by the
 * threads of computeError, so they change only between its calls, and the derived square tables
 * must be rebuilt before the next one. The best weights and their error sit apart behind
 * bestMutex, because an interrupt may print them from the signal thread at any time.
 */
#include "evaluation/tuning.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "backend/bitboard.h"
#include "backend/fen.h"
#include "evaluation/eval.h"
#include "evaluation/see.h"
#include "transposition/pawn_king_table.h"
#include "utils/files.h"
#include "utils/interrupt.h"
#include "utils/line_reader.h"
#include "utils/processors.h"
#include "utils/random.h"

namespace evaluation {

using backend::Position;

// Turns a score into an expected result between 0 and 1, with 0.5 for a level score. With K = 1, a
// score of 400 gives 1 / (1 + 0.1), about 0.909, and -400 gives about 0.091.
double sigmoid(double K, double S) { return 1.0 / (1.0 + std::pow(10.0, -K * S / 400.0)); }

// One task per 256 entries, at least one and at most one per processor: 1000 entries make 3 tasks
// where the machine has that many processors. The count depends on n alone within a run, so equal
// passes split and round their sums the same way.
size_t passTasks(size_t n) {
    return std::clamp<size_t>(n / 256, 1, static_cast<size_t>(utils::AvailableProcessors()));
}

// ---- Output ----

namespace {
// Held for a whole text, because the tuner and the signal thread both print and their blocks must
// not mix.
std::mutex outputMutex;

void writeOut(const std::string& text) {
    std::lock_guard lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
}  // namespace

void printLine(const std::string& text) { writeOut(text + "\n"); }

// Seventeen significant digits are enough to read the same double back.
std::string format17g(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// The fewest digits that read back as the same double, in plain notation for exponents -4 to 5 and
// in scientific notation outside them: 0.00012 stays as it is, while 1234567 becomes 1.234567e+06.
// The scientific form is made first because its exponent decides.
std::string shortestFloat(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, sci.ptr);
    int exponent = std::atoi(text.c_str() + text.find('e') + 1);
    if (value == 0 || (exponent >= -4 && exponent < 6)) {
        auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        return std::string(buffer, fixed.ptr);
    }
    return text;
}

// ---- The data set ----

double parseResult(std::string_view text) {
    // The marks are searched for anywhere in the text, so quotes or spaces around them do no harm.
    // Whatever holds neither mark, such as 1/2-1/2, counts as a draw.
    if (text.find("1-0") != std::string_view::npos) return 1.0;
    if (text.find("0-1") != std::string_view::npos) return 0.0;
    return 0.5;
}

// Capture search that also records its best line in entry.pv, which quietEntry replays to reach
// the quiet position. Results stay within alpha and beta: a cutoff returns beta, and a node
// without improvement returns alpha with an empty line. Each height owns one stack slot holding
// position, moves and line, so a child overwrites only the slots below its parent.
int quiescence(thread& context, int alpha, int beta, int height, bool inCheck) {
    stackEntry& entry = context.stack[height];
    entry.pv.size = 0;
    const int v = Evaluate(entry.position);
    // The next level would run off the stack: a line of checks this long ends here.
    if (height >= quietStackSize - 1) return v;

    std::span<backend::EvaledMove> moves;
    if (inCheck) {
        // A side in check cannot be assumed to hold its static score, so v is ignored here and
        // quiet evasions are searched too.
        moves = backend::GenerateAllMoves(entry.position, entry.moves);
    } else {
        if (v >= beta) return beta;
        moves = backend::GenerateAllCaptures(entry.position, entry.moves);
        // The side to move may decline to capture, so its static score is a lower bound. If no
        // capture beats it, the line stays empty and this position is itself the quiet one.
        if (v > alpha) alpha = v;
    }

    int searched = 0;
    stackEntry& child = context.stack[height + 1];
    for (const auto& m : moves) {
        // Captures that lose material in the exchange are skipped, but in check a losing evasion
        // may be the only legal move and has to be tried.
        if (!inCheck && !SeeAbove(entry.position, m.move, 0)) continue;
        // A refused move leaves searched untouched, which is how mate is told apart below.
        if (!backend::MakeMove(entry.position, m.move, child.position)) continue;
        const int score = -quiescence(context, -beta, -alpha, height + 1, backend::IsInCheck(child.position));
        if (score > alpha) {
            if (score >= beta) return beta;
            entry.pv.items[0] = m.move;
            // The child's line is appended behind the move just found, and the copy is limited to
            // the room left after items[0].
            const int64_t copied = std::min<int64_t>(child.pv.size, quietStackSize - 1);
            std::copy_n(child.pv.items, copied, entry.pv.items + 1);
            entry.pv.size = child.pv.size + 1;
            alpha = score;
        }
        ++searched;
    }
    // No evasion could be made, so this is mate. Adding height makes a nearer mate worse for the
    // side mated: -31999 at height 1 against -31997 at height 3.
    if (inCheck && searched == 0) return height - 32000;
    return alpha;
}

// Turns one "position;result" line into the quiet position paired with the game's result. The
// result stays from White's view even if the replayed line changes the side to move; computeError
// allows for that.
std::optional<tuneEntry> quietEntry(thread& context, std::string_view line) {
    const size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const double result = parseResult(line.substr(semicolon + 1));
    // The same checks as a FEN from a GUI: the quiet search and the evaluation need a position
    // the board can hold (one king each, the side not to move not in check, no pawn on the
    // first or last rank, possible material). Anything else is dropped, never evaluated.
    const auto [p, refused] = backend::ParseCheckedFen(line.substr(0, semicolon));
    if (!refused.empty()) return std::nullopt;

    context.stack[0].position = p;
    quiescence(context, -32000, 32000, 0, backend::IsInCheck(p));

    Position q = p;
    const pv& line0 = context.stack[0].pv;
    // MakeMove's answer can be ignored, since the search has already made these same moves from
    // the same positions.
    for (int64_t i = 0; i < line0.size; ++i) {
        Position next;
        backend::MakeMove(q, line0.items[i], next);
        q = next;
    }
    return tuneEntry{q, result};
}

bool parseEntry(thread& context, std::string_view line, EntryBlock& results) {
    auto entry = quietEntry(context, line);
    if (entry) results.push_back(*entry);
    return entry.has_value();
}

// Runs on its own thread and hands lines over in blocks, so the queue is not locked for single
// lines. Closing the queue at the end is what lets the parsers leave their Receive loops.
void loadEntries(utils::Channel<LineBlock>& inputQueue) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute("./games.fen", ec).lexically_normal();
    std::FILE* file = utils::OpenForReading(path);
    if (file == nullptr) {
        // Saved at once, because the output calls that follow may overwrite errno.
        const int error = errno;
        std::fflush(stdout);
        std::fprintf(stderr, "open %s: %s\n", utils::PathText(path).c_str(), std::strerror(error));
        std::fflush(stderr);
        // The parser threads are still running, so the process ends without running destructors
        // under them. That skips the usual flushing as well, hence the explicit flushes before it.
        std::_Exit(1);
    }

    // A read error or an over-long line ends the data set there, silently.
    LineBlock block;
    bool open = true;
    std::string line;
    while (open && utils::ReadLine(file, line) == utils::ReadStatus::Line) {
        block.push_back(line);
        if (block.size() == loadBlockSize) {
            // A failed Send ends the reading. The moved-from block is replaced by a new one, as
            // its contents can no longer be relied on.
            open = inputQueue.Send(std::move(block));
            block = LineBlock();
        }
    }
    if (open && !block.empty()) inputQueue.Send(std::move(block));
    std::fclose(file);
    inputQueue.Close();
}

// One loader feeds a parser per processor, and this thread gathers their results. Blocks are
// appended as they arrive, so the order of the entries can differ from the file's and from run to
// run.
std::vector<tuneEntry> loadTuneEntries(size_t& skipped) {
    // Pawn-king scores go through one global table. A table that kept them would return values
    // from earlier weights once the tuner starts changing these.
    transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());

    utils::Channel<LineBlock> inputQueue(0);
    std::thread loader([&] { loadEntries(inputQueue); });

    utils::Channel<EntryBlock> resultQueue(0);
    const int workers = utils::AvailableProcessors();
    utils::WaitGroup parsing;
    // Counted before the first parser starts; otherwise the wait in closer could find a count of
    // zero and close the result queue too early.
    parsing.Add(workers);
    std::atomic<size_t> unreadable{0};
    std::vector<std::thread> parsers;
    for (int w = 0; w < workers; ++w) {
        parsers.emplace_back([&] {
            // The search writes into its stack, so each parser needs a context of its own.
            auto context = std::make_unique<thread>();
            while (auto lines = inputQueue.Receive()) {
                EntryBlock results;
                results.reserve(lines->size());
                size_t dropped = 0;
                for (const std::string& line : *lines)
                    if (!parseEntry(*context, line, results)) ++dropped;
                if (dropped > 0) unreadable.fetch_add(dropped, std::memory_order_relaxed);
                if (!results.empty()) resultQueue.Send(std::move(results));
            }
            parsing.Done();
        });
    }
    // The result queue may close only after the last parser has sent its results. This thread
    // cannot wait for that itself, because it has to keep receiving for the parsers to get on.
    std::thread closer([&] {
        parsing.Wait();
        resultQueue.Close();
    });

    std::vector<tuneEntry> entries;
    while (auto block = resultQueue.Receive()) entries.insert(entries.end(), block->begin(), block->end());

    loader.join();
    for (auto& parser : parsers) parser.join();
    closer.join();
    skipped = unreadable.load(std::memory_order_relaxed);
    return entries;
}

// ---- The tuned weights ----

std::pair<std::unique_ptr<EvaluationValue>, std::string> copyEvaluationValue(const EvaluationValue& value) {
    if (dynamic_cast<const ScoreValue*>(&value) != nullptr)
        return {std::make_unique<ScoreValue>(std::make_shared<utils::Score>(utils::S(value.get(0), value.get(1)))), ""};
    if (dynamic_cast<const SingleValue*>(&value) != nullptr)
        return {std::make_unique<SingleValue>(std::make_shared<int16_t>(value.get(0))), ""};
    return {nullptr, "Unknown type " + value.String()};
}

// The order is a contract: refresh compares the index with refreshBelow, and the trace tuner lists
// its 556 Score weights in the same sequence. The 13 int16 values therefore come last, making 569
// in all. A weight inserted or moved here shifts the indices of those behind it.
WeightList loadScoresToSlice() {
    WeightList list;
    auto score = [&](utils::Score& s) { list.push_back(std::make_unique<ScoreValue>(ScoreValue::Live(s))); };
    auto single = [&](int16_t& v) { list.push_back(std::make_unique<SingleValue>(SingleValue::Live(v))); };

    for (utils::Score* s : {&PawnValue, &KnightValue, &BishopValue, &RookValue, &QueenValue}) score(*s);
    for (int piece = 1; piece <= 5; ++piece)
        for (auto& rank : pieceScores[piece])
            for (auto& s : rank) score(s);
    for (int rank = 1; rank <= 6; ++rank)
        for (auto& s : pawnScores[rank]) score(s);
    for (auto& rank : pawnsConnected)
        for (auto& s : rank) score(s);
    // Only reachable counts are tuned: a knight attacks 0 to 8 squares, which makes 9 entries, and
    // a queen at most 27, which makes 28. The remaining columns of the 32 stay out of the list.
    constexpr int mobilityCounts[4] = {9, 14, 15, 28};
    for (int kind = 0; kind < 4; ++kind)
        for (int count = 0; count < mobilityCounts[kind]; ++count) score(mobilityBonus[kind][count]);
    for (auto& s : passedFriendlyDistance) score(s);
    for (auto& s : passedEnemyDistance) score(s);
    for (auto& s : passedRank) score(s);
    for (auto& s : passedFile) score(s);
    for (utils::Score* s : {&isolated, &doubled, &backward, &backwardOpen, &bishopPair, &bishopRammedPawns,
                            &bishopOutpostUndefendedBonus, &bishopOutpostDefendedBonus, &knightOutpostUndefendedBonus,
                            &knightOutpostDefendedBonus, &minorBehindPawn, &tempo})
        score(*s);
    for (auto& s : rookOnFile) score(s);
    for (auto& s : kingDefenders) score(s);
    for (auto& own : kingShelter)
        for (auto& file : own)
            for (auto& s : file) score(s);
    for (auto& blocked : kingStorm)
        for (auto& file : blocked)
            for (auto& s : file) score(s);
    for (int piece = 1; piece <= 4; ++piece) single(kingSafetyAttacksWeights[piece]);
    for (int16_t* v : {&kingSafetyAttackValue, &kingSafetyWeakSquares, &kingSafetyFriendlyPawns,
                       &kingSafetyNoEnemyQueens, &kingSafetySafeQueenCheck, &kingSafetySafeRookCheck,
                       &kingSafetySafeBishopCheck, &kingSafetySafeKnightCheck, &kingSafetyAdjustment})
        single(*v);
    return list;
}

std::string weightLine(const WeightList& weights) {
    std::string line = "[";
    for (size_t i = 0; i < weights.size(); ++i) {
        if (i > 0) line += ' ';
        line += weights[i]->String();
    }
    return line + "]";
}

namespace {
// Weights below the limit feed the derived square tables, which would otherwise still hold the old
// value when computeError runs. The others skip the rebuild.
void refresh(size_t idx) {
    if (idx < refreshBelow) loadScoresToPieceSquares();
}

std::string errorText(double error, double regularization) {
    return "error: " + format17g(error) + "; regularization: " + format17g(regularization);
}
}  // namespace

// Mean squared gap between result and prediction over the first n entries. Task w takes entries w,
// w + workers and so on, so with 3 tasks the second one handles 1, 4, 7. Each task writes only its
// own slot of sums, which needs no lock because the slots are read after the joins.
double tuner::computeError(size_t n) {
    const size_t workers = passTasks(n);
    std::vector<double> sums(workers, 0.0);
    std::vector<std::thread> tasks;
    tasks.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
        tasks.emplace_back([this, w, n, workers, &sums] {
            KahanSum sum;
            for (size_t i = w; i < n; i += workers) {
                const tuneEntry& entry = entries[i];
                int e = Evaluate(entry.position);
                // Evaluate answers for the side to move, while the result is from White's view.
                if (entry.position.SideToMove == backend::Black) e = -e;
                const double d = entry.result - sigmoid(k, e);
                sum.add(d * d);
            }
            sums[w] = sum.sum;
        });
    }
    for (auto& task : tasks) task.join();
    KahanSum total;
    for (double s : sums) total.add(s);
    return total.sum / static_cast<double>(n);
}

// A small penalty on the size of the weights, which favours values near zero when the error hardly
// differs. Magnitudes that add up to 10000 cost 0.00002.
double tuner::regularization() const {
    int64_t sum = 0;
    for (const auto& w : weights) {
        if (!w->regularized()) continue;
        for (int phase = 0; phase < w->phaseCount(); ++phase) sum += std::abs(static_cast<int64_t>(w->get(phase)));
    }
    return 2e-9 * static_cast<double>(sum);
}

// Finds the k that fits the unchanged start weights best, by ten ever finer scans. The first
// visits -10 to 10 in steps of 1; if 1 wins, the next visits 0 to 2 in steps of 0.1, and the last
// steps by about 1e-9. The k kept is the lower end of the final range, one last step below the
// best one found.
void tuner::calculateOptimalK() {
    k = -10;
    double best = computeError(entries.size());
    double start = -10, end = 10, delta = 1;
    // The best k so far. A scan that finds nothing at least as good keeps it: its own visit of
    // that k comes out a rounding step off, and a little worse when the minimum lies beyond it.
    double bestK = start;
    for (int scan = 1; scan <= 10; ++scan) {
        // The loop adds delta before measuring, so starting one step early makes start the first k
        // visited.
        k = start - delta;
        while (k < end) {
            k += delta;
            const double e = computeError(entries.size());
            if (e <= best) {
                best = e;
                bestK = k;
            }
        }
        printLine("Optimal k after " + std::to_string(scan) + " steps: " + format17g(bestK - delta));
        end = bestK + delta;
        start = bestK - delta;
        delta /= 10;
    }
    k = start;
}

namespace {
WeightList copyWeights(const WeightList& weights) {
    WeightList copies;
    copies.reserve(weights.size());
    for (const auto& w : weights) copies.push_back(copyEvaluationValue(*w).first);
    return copies;
}
}  // namespace

void tuner::saveEvaluationValues() {
    // Copied before the lock is taken, so the signal thread waits only for a swap. The replaced
    // weights now in copies are freed after the unlock, as copies is declared before the lock.
    WeightList copies = copyWeights(weights);
    std::lock_guard lock(bestMutex);
    bestWeights.swap(copies);
}

// Weights and error change under one lock, so an interrupt cannot print one set of weights beside
// the error of another.
void tuner::recordBest(double error, double errorRegularization) {
    WeightList copies = copyWeights(weights);
    std::lock_guard lock(bestMutex);
    bestError = error;
    bestErrorRegularization = errorRegularization;
    bestWeights.swap(copies);
}

// Puts the best weights back into the live ones. Gradient descent needs this, since it ends on its
// last iteration's weights, not on its best.
void tuner::loadEvaluationValues() {
    {
        std::lock_guard lock(bestMutex);
        for (size_t i = 0; i < weights.size() && i < bestWeights.size(); ++i)
            for (int phase = 0; phase < weights[i]->phaseCount(); ++phase)
                weights[i]->set(phase, bestWeights[i]->get(phase));
    }
    loadScoresToPieceSquares();
}

std::string tuner::bestValuesBlock() const {
    std::lock_guard lock(bestMutex);
    return "\nBest values; " + errorText(bestError, bestErrorRegularization) + "\n" + weightLine(bestWeights) + "\n";
}

// Tries each weight component alone and keeps what helps, pass after pass, until one whole pass
// changes nothing. Returns whether anything improved; false is also the answer to an interrupt, so
// the caller checks done first.
bool tuner::coordinateDescent() {
    // From here on bestWeights equals weights but for the component on trial, whose accepted
    // values are copied together with their error.
    recordBest(computeError(entries.size()), regularization());
    printLine("Initial values; " + errorText(bestError, bestErrorRegularization));
    printLine(weightLine(weights));

    std::vector<size_t> order(weights.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    bool anyImprovements = false;

    for (int pass = 1;; ++pass) {
        // Only the order of visits is shuffled. idx still addresses the same weight in weights,
        // bestWeights and refresh.
        utils::Shuffle(std::span<size_t>(order));
        bool improved = false;
        for (const size_t idx : order) {
            EvaluationValue& w = *weights[idx];
            for (int phase = 0; phase < w.phaseCount(); ++phase) {
                if (done) return false;
                const int16_t old = w.get(phase);
                int16_t bestValue = old;
                // Steps of 1, 2, 4 ... 64 from old, first upward, then (if nothing took) downward.
                for (const int direction : {1, -1}) {
                    if (direction < 0 && bestValue != old) break;
                    // Steps are measured from old and stop at the first failure. From 50, if 51
                    // and 52 are accepted and 54 is not, the value returns to 52 and the downward
                    // direction is left out.
                    for (int step = 1; step <= 64; step *= 2) {
                        const auto candidate = static_cast<int16_t>(old + direction * step);
                        w.set(phase, candidate);
                        refresh(idx);
                        const double e = computeError(entries.size());
                        const double r = regularization();
                        // The error itself has to fall as well as the sum, so a change that merely
                        // shrinks the weights is refused.
                        if (e < bestError && e + r < bestError + bestErrorRegularization) {
                            std::lock_guard lock(bestMutex);
                            bestError = e;
                            bestErrorRegularization = r;
                            bestWeights[idx]->set(phase, candidate);
                            bestValue = candidate;
                            improved = anyImprovements = true;
                        } else {
                            // Goes back to the last accepted value, which need not be old, and the
                            // tables must follow it.
                            w.set(phase, bestValue);
                            refresh(idx);
                            break;
                        }
                    }
                }
            }
        }
        saveEvaluationValues();
        printLine("Iteration " + std::to_string(pass) + "; " + errorText(bestError, bestErrorRegularization));
        printLine(weightLine(weights));
        if (!improved) return anyImprovements;
    }
}

// Central difference of error plus penalty. Weights are integers, so they are always moved by 1
// each way, and h only scales the result: with h = 1, errors of 0.0602 and 0.0600 give 0.0001. The
// weight and its tables are restored before returning.
double tuner::symmetricDerivative(size_t batchSize, size_t idx, int phase, double h) {
    EvaluationValue& w = *weights[idx];
    const int16_t old = w.get(phase);
    w.set(phase, static_cast<int16_t>(old + 1));
    refresh(idx);
    const double a = computeError(batchSize) + regularization();
    w.set(phase, static_cast<int16_t>(old - 1));
    refresh(idx);
    const double b = computeError(batchSize) + regularization();
    w.set(phase, old);
    refresh(idx);
    return (a - b) / (2 * h);
}

// An interrupt cuts the gradient short, leaving fewer elements than weights, so the caller must
// look at done before using it.
std::vector<GradientVariable> tuner::calculateGradient(size_t batchSize) {
    std::vector<GradientVariable> gradient;
    for (size_t idx = 0; idx < weights.size(); ++idx) {
        if (done) break;
        GradientVariable g;
        for (int phase = 0; phase < weights[idx]->phaseCount(); ++phase)
            g.phases.push_back(symmetricDerivative(batchSize, idx, phase, 1));
        gradient.push_back(std::move(g));
    }
    return gradient;
}

// Moves the weights together against the gradient of a random tenth of the entries, then judges
// the result on the full set. A worse iteration is not undone: the descent goes on from there, and
// bestWeights keeps the best point for loadEvaluationValues.
bool tuner::gradientDescent() {
    std::vector<std::vector<double>> prev;
    for (const auto& w : weights) prev.emplace_back(static_cast<size_t>(w->phaseCount()), 0.0);

    recordBest(computeError(entries.size()), regularization());
    printLine("Initial values; " + errorText(bestError, bestErrorRegularization));
    printLine(weightLine(weights));

    const size_t batch = entries.size() / 10;
    int since = 0;
    bool anyImprovements = false;
    for (int iteration = 1; iteration <= 20000; ++iteration) {
        // After the shuffle, the first batch entries serve as a new random sample. No task is
        // reading entries at this point, as computeError joins its own.
        utils::Shuffle(std::span<tuneEntry>(entries));
        const std::vector<GradientVariable> g = calculateGradient(batch);
        if (done) break;

        double max = 0;
        for (const auto& v : g)
            for (double d : v.phases) max = std::max(max, std::abs(d));
        // Scales the steepest component to 2, so the step size does not depend on how small the
        // error differences are.
        const double scale = 2 / max;
        printLine(shortestFloat(max) + " " + shortestFloat(scale));

        bool changed = false;
        // A flat gradient gives no direction: nothing moves, and the descent ends below.
        if (max > 0 && std::isfinite(scale)) {
            for (size_t idx = 0; idx < g.size(); ++idx) {
                EvaluationValue& w = *weights[idx];
                for (int phase = 0; phase < w.phaseCount(); ++phase) {
                    // A tenth of the previous step is carried over. On the first iteration the
                    // steepest component gets 0.9 * 2 = 1.8 and moves by 2, one a third as steep
                    // gets 0.6 and moves by 1, and one a tenth as steep gets 0.18 and stays.
                    const double v = 0.1 * prev[idx][phase] + 0.9 * scale * g[idx].phases[phase];
                    const int16_t old = w.get(phase);
                    const auto n = static_cast<int>(std::nearbyint(v));
                    w.set(phase, static_cast<int16_t>(old - n));
                    // The unrounded step is remembered, so part of a move too small to take now
                    // still counts next time.
                    prev[idx][phase] = v;
                    changed = changed || w.get(phase) != old;
                }
            }
        }
        loadScoresToPieceSquares();
        if (done) break;

        const double e = computeError(entries.size());
        const double r = regularization();
        printLine("Iteration " + std::to_string(iteration) + "; " + errorText(e, r));
        printLine(weightLine(weights));

        // Unlike in coordinateDescent, a lower sum is enough here.
        if (e + r < bestError + bestErrorRegularization) {
            recordBest(e, r);
            since = 0;
            anyImprovements = true;
        } else {
            ++since;
        }
        // Ends when no weight moved after rounding, or at the 51st iteration in a row without a
        // new best.
        if (!changed || since > 50) break;
    }
    std::string closing;
    {
        // The text is built under the lock but printed after it, so bestMutex is not held while
        // waiting for output.
        std::lock_guard lock(bestMutex);
        closing = errorText(bestError, bestErrorRegularization) + "\n" + weightLine(bestWeights);
    }
    printLine(closing);
    return anyImprovements;
}

// ---- Signals ----

namespace {
// Unarmed until the tuner has weights worth printing, Armed while a handler is set, and Finished
// once it has run or been withdrawn.
enum class SignalState { Unarmed, Armed, Finished };

std::mutex signalMutex;
SignalState signalState = SignalState::Unarmed;
std::function<void()> signalHandler;

void signalLoop() {
    for (;;) {
        const utils::InterruptRequest request = utils::WaitForInterrupt();
        // Kept while the handler runs, so that armSignalHandler(nullptr) cannot return in the
        // middle of it.
        std::unique_lock lock(signalMutex);
        // Not tuning yet: the request ends the process as it would without this thread.
        if (signalState == SignalState::Unarmed) utils::EndByRequest(request);
        if (signalState == SignalState::Armed) {
            signalState = SignalState::Finished;
            signalHandler();
            signalHandler = nullptr;
            return;
        }
        // Finished: the tuner is done or already interrupted; later signals are dropped.
    }
}
}  // namespace

// Tune calls this before loading, so a request during the load already reaches signalLoop. The
// thread is detached because it may block in WaitForInterrupt until the process ends.
void startSignalThread() {
    static std::once_flag started;
    std::call_once(started, [] {
        utils::HoldInterrupts();
        std::thread(signalLoop).detach();
    });
}

// The handler runs on the signal thread with signalMutex held, so it must not call this function
// itself: the mutex is not recursive and would deadlock.
void armSignalHandler(std::function<void()> handler) {
    std::lock_guard lock(signalMutex);
    if (handler) {
        signalHandler = std::move(handler);
        signalState = SignalState::Armed;
    } else {
        // Waits for a running handler (it holds the lock) before the tuner it refers to goes.
        signalHandler = nullptr;
        signalState = SignalState::Finished;
    }
}

void reportEntryCount(size_t count, size_t skipped) {
    if (skipped > 0) {
        // A damaged data set must be visible, though it is tuned on without those lines.
        std::fflush(stdout);
        std::fprintf(stderr, "Skipped %zu line%s of ./games.fen without a valid position\n", skipped,
                     skipped == 1 ? "" : "s");
        std::fflush(stderr);
    }
    printLine("Number of entries:");
    printLine(std::to_string(count));
    if (count == 0) {
        // Nothing to fit is a failure of the run, not a result: say so and exit non-zero.
        std::fprintf(stderr, "No positions in ./games.fen: nothing to tune\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// Evaluate reads the global weights directly, so k can be fitted before the weight list exists. It
// then stays fixed, which keeps errors comparable throughout the run.
void Tune() {
    startSignalThread();
    tuner t;
    size_t skipped = 0;
    t.entries = loadTuneEntries(skipped);
    reportEntryCount(t.entries.size(), skipped);

    t.calculateOptimalK();

    // The start weights with their measured error, so that an interrupt at any time prints
    // weights next to the error and regularization they have. From the "Optimal k" line on,
    // an interrupt prints them.
    t.weights = loadScoresToSlice();
    // Must come before arming, as the handler prints bestWeights.
    t.recordBest(t.computeError(t.entries.size()), t.regularization());
    armSignalHandler([&t] {
        writeOut(t.bestValuesBlock());
        t.done = true;
    });
    printLine("Optimal k: " + format17g(t.k));

    for (;;) {
        bool improved = t.coordinateDescent();
        if (t.done) break;
        // Gradient descent, which moves many weights at once, is used only when single changes no
        // longer help. The run ends when neither finds anything.
        if (!improved) {
            improved = t.gradientDescent();
            if (t.done) break;
            if (!improved) {
                // Once the handler is withdrawn, done can no longer change, so the best values are
                // printed here only if the handler has not done so already.
                armSignalHandler(nullptr);
                if (!t.done) writeOut(t.bestValuesBlock());
                return;
            }
        }
        t.loadEvaluationValues();
    }
    // The handler sets done before it releases its lock. Waiting for it here keeps t alive until
    // it has finished.
    armSignalHandler(nullptr);
}

}  // namespace evaluation
