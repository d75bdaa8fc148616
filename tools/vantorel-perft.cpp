// Counts the leaf nodes of the legal move tree: the board's correctness check and speed
// yardstick, and (with --divide at depth 1) a referee for which moves are legal.
//   vantorel-perft [--divide] "<FEN>|startpos" <depth> [moves m1 m2 ...]
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"

using namespace backend;

namespace {

// Depth must be at least 1: the recursion stops only at 1, so main answers depth 0 itself. Each
// call owns its buffer and child, since the caller is still walking its own move list while deeper
// calls run.
uint64_t perft(const Position& pos, int depth) {
    MoveBuffer buffer;
    Position child;
    uint64_t nodes = 0;
    if (depth == 1) {  // bulk count: the legal moves are the leaves
        // The result of MakeMove is added as 0 or 1, so a refused move counts for nothing: 30
        // generated moves with 2 refused add 28.
        for (const EvaledMove& m : GenerateAllMoves(pos, buffer)) nodes += MakeMove(pos, m.move, child);
        return nodes;
    }
    for (const EvaledMove& m : GenerateAllMoves(pos, buffer))
        if (MakeMove(pos, m.move, child)) nodes += perft(child, depth - 1);
    return nodes;
}

int usage() {
    std::fputs("usage: vantorel-perft [--divide] \"<FEN>|startpos\" <depth> [moves m1 m2 ...]\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Init();
    int arg = 1;
    bool divide = false;
    if (arg < argc && std::string_view(argv[arg]) == "--divide") {
        divide = true;
        ++arg;
    }
    // The position and depth are both required; "--divide startpos 3" has argc 4 and arg 2 here,
    // which leaves exactly 2.
    if (argc - arg < 2) return usage();

    Position pos = InitialPosition;
    const std::string_view fen = argv[arg++];
    if (fen != "startpos") {
        auto [parsed, reason] = ParseCheckedFen(fen);
        if (!reason.empty()) {
            std::fprintf(stderr, "invalid FEN: %s\n", reason.c_str());
            return 1;
        }
        pos = parsed;
    }

    const std::string_view depthText = argv[arg++];
    int depth = 0;
    auto [end, ec] = std::from_chars(depthText.data(), depthText.data() + depthText.size(), depth);
    // Parsing stops at the first character that is not a digit, so the end check turns away "5x",
    // while ec covers empty or overflowing text.
    if (ec != std::errc() || end != depthText.data() + depthText.size() || depth < 0) {
        std::fprintf(stderr, "invalid depth: %s\n", argv[arg - 1]);
        return 1;
    }

    if (arg < argc) {
        if (std::string_view(argv[arg]) != "moves") return usage();
        // Each move is played on the position the previous one left, and the first that fails ends
        // the run without a count.
        for (++arg; arg < argc; ++arg) {
            auto [next, ok] = MakeMoveLAN(pos, argv[arg]);
            if (!ok) {
                std::fprintf(stderr, "illegal move: %s\n", argv[arg]);
                return 1;
            }
            pos = next;
        }
    }

    uint64_t total = 0;
    if (depth == 0) {
        total = 1;
    } else if (divide) {
        for (const EvaledMove& m : GenerateAllLegalMoves(pos)) {
            Position child;
            MakeMove(pos, m.move, child);
            // Depth 1 is answered here because perft(child, 0) would step past its stopping depth.
            const uint64_t count = depth == 1 ? 1 : perft(child, depth - 1);
            std::printf("%s %llu\n", String(m.move).c_str(), static_cast<unsigned long long>(count));
            total += count;
        }
    } else {
        total = perft(pos, depth);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return 0;
}
