// Evaluations per second over positions from real games, with the pawn-king cache on and off.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "evaluation/eval.h"
#include "evaluation/see.h"
#include "backend/move_gen.h"
#include "transposition/pawn_king_table.h"

namespace {

// Loads the sample positions on the first call and hands back the same vector afterwards, so file
// reading and parsing stay out of the timed loops.
const std::vector<backend::Position>& positions() {
    static const std::vector<backend::Position> all = [] {
        // Both initialisers run before the first FEN is parsed, and only once, because they sit
        // inside the static's initialiser.
        backend::Init();
        evaluation::Init();
        std::vector<backend::Position> out;
        std::ifstream in(std::string(VANTOREL_SOURCE_DIR) + "/tests/data/eval_positions.fen");
        std::string line;
        while (std::getline(in, line)) {
            // Cuts the line at the first semicolon, so "FEN;result" yields "FEN"; without one,
            // find returns npos and the whole line is kept.
            auto [pos, reason] = backend::ParseCheckedFen(line.substr(0, line.find(';')));
            // A non-empty reason means the parser rejected the line, which is then skipped.
            if (reason.empty()) out.push_back(pos);
        }
        return out;
    }();
    return all;
}

void runEvaluations(benchmark::State& state) {
    const auto& all = positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluation::Evaluate(all[i]));
        // Wraps by comparison rather than a division inside the timed loop: with three positions,
        // i runs 0, 1, 2, 0.
        if (++i == all.size()) i = 0;
    }
    // One evaluation per iteration, so the reported item rate is evaluations per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EvaluateWithPawnKingCache(benchmark::State& state) {
    // Forces the one-time start-up and loading before the table is installed.
    positions();
    transposition::InstallPawnKingTable(std::make_unique<transposition::PKTable>(16));
    runEvaluations(state);
}
BENCHMARK(BM_EvaluateWithPawnKingCache);

void BM_EvaluateWithoutPawnKingCache(benchmark::State& state) {
    positions();
    transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    runEvaluations(state);
}
BENCHMARK(BM_EvaluateWithoutPawnKingCache);

// Unlike the two benchmarks above, this leaves the installed pawn-king table as it finds it.
void BM_EvaluateTraced(benchmark::State& state) {
    const auto& all = positions();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluation::evaluate<true>(all[i]));
        if (++i == all.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluateTraced);

void BM_SeeAboveOnCaptures(benchmark::State& state) {
    struct Capture {
        // Points into the static vector from positions(), which is not changed after loading, so
        // the pointer stays valid.
        const backend::Position* pos;
        backend::Move move;
    };
    static const std::vector<Capture> captures = [] {
        std::vector<Capture> out;
        // One buffer serves all positions, as each move is copied into out before the next
        // generation call.
        backend::MoveBuffer buffer{};
        for (const auto& pos : positions())
            for (const auto& m : backend::GenerateAllCaptures(pos, buffer)) out.push_back({&pos, m.move});
        return out;
    }();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(evaluation::SeeSign(*captures[i].pos, captures[i].move));
        if (++i == captures.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SeeAboveOnCaptures);

}  // namespace
