// vantorel-perft: counts the leaf nodes of the legal move tree from a position.
//
// The board's correctness check and speed yardstick, and (with --divide at depth 1) a referee
// for which moves are legal.
//   vantorel-perft [--divide] "<FEN>|startpos" <depth> [moves m1 m2 ...]
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "backend/fen.h"
#include "backend/magic_bitboard.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "utils/console.h"

using namespace backend;

namespace {

// Bulk count of the last ply: a move that cannot uncover an attack on our king is counted
// without being made. That is any move but a king move or an en-passant capture, made while
// not in check, from a square off every line between our king and an enemy slider that sees
// it on an empty board. Everything else goes through MakeMove.
uint64_t countLegal(const Position& pos, std::span<const EvaledMove> moves) {
    const int stm = static_cast<int>(pos.SideToMove), opp = stm ^ 1;
    const Bitboard theirs = pos.Colours[opp];
    const int king = BitScan(pos.Colours[stm] & pos.Pieces[King]);
    const bool inCheck = IsSquareAttacked(pos, king, opp);
    Bitboard risky = 0;
    for (Bitboard s = RookAttacks(king, 0) & (pos.Pieces[Rook] | pos.Pieces[Queen]) & theirs; s; s &= s - 1) {
        const int slider = BitScan(s);
        risky |= RookAttacks(king, SquareMask[slider]) & RookAttacks(slider, SquareMask[king]);
    }
    for (Bitboard s = BishopAttacks(king, 0) & (pos.Pieces[Bishop] | pos.Pieces[Queen]) & theirs; s; s &= s - 1) {
        const int slider = BitScan(s);
        risky |= BishopAttacks(king, SquareMask[slider]) & BishopAttacks(slider, SquareMask[king]);
    }
    uint64_t nodes = 0;
    Position child;
    for (const EvaledMove& m : moves) {
        const bool safe = !inCheck && MovedPiece(m.move) != King && Type(m.move) != EnPassantCapture &&
                          !(SquareMask[From(m.move)] & risky);
        nodes += safe || MakeMove(pos, m.move, child);
    }
    return nodes;
}

uint64_t perft(const Position& pos, int depth) {
    MoveBuffer buffer;
    const auto moves = GenerateAllMoves(pos, buffer);
    if (depth == 1) return countLegal(pos, moves);
    Position child;
    uint64_t nodes = 0;
    for (const EvaledMove& m : moves)
        if (MakeMove(pos, m.move, child)) nodes += perft(child, depth - 1);
    return nodes;
}

int usage() {
    std::fputs("usage: vantorel-perft [--divide] \"<FEN>|startpos\" <depth> [moves m1 m2 ...]\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    utils::InitConsole();
    Init();
    int arg = 1;
    bool divide = false;
    if (arg < argc && std::string_view(argv[arg]) == "--divide") {
        divide = true;
        ++arg;
    }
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
    if (ec != std::errc() || end != depthText.data() + depthText.size() || depth < 0) {
        std::fprintf(stderr, "invalid depth: %s\n", argv[arg - 1]);
        return 1;
    }

    if (arg < argc) {
        if (std::string_view(argv[arg]) != "moves") return usage();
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
