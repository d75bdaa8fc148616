// vantorel-referee: the legal-move referee of the self-play data generator (tools/fitting/datagen.py).
//
// Reads one position a line on standard input, in the form of a UCI position command without
// its first word,
//   startpos [moves m1 m2 ...]      or      fen <FEN> [moves m1 m2 ...]
// and answers each with one line:
//   <FEN of the position reached> ; <1 if the side to move is in check, else 0> ; <legal moves>
// or, when the line cannot be played through,
//   error ; <reason>
// The FEN's move number is always 1 (the script counts moves itself); its en-passant field
// names the square behind a pawn that has just advanced two squares.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "utils/console.h"

using namespace backend;

namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string writeFen(const Position& pos) {
    static constexpr char letters[2][6] = {{'p', 'n', 'b', 'r', 'q', 'k'}, {'P', 'N', 'B', 'R', 'Q', 'K'}};
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const Bitboard bit = Bitboard{1} << (8 * rank + file);
            const int type = TypeOnSquare(pos, bit);
            if (type == None) {
                ++empty;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += letters[(pos.Colours[White] & bit) ? White : Black][type];
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank) fen += '/';
    }
    fen += pos.SideToMove == White ? " w " : " b ";
    std::string castling;
    if (!(pos.Flags & WhiteKingSideLost)) castling += 'K';
    if (!(pos.Flags & WhiteQueenSideLost)) castling += 'Q';
    if (!(pos.Flags & BlackKingSideLost)) castling += 'k';
    if (!(pos.Flags & BlackQueenSideLost)) castling += 'q';
    fen += castling.empty() ? "-" : castling;
    if (pos.EpSquare) {
        // The pawn stands on rank 4 (White's) or 5 (Black's); the target is the square it crossed.
        const int target = pos.SideToMove == White ? static_cast<int>(pos.EpSquare) + 8 : static_cast<int>(pos.EpSquare) - 8;
        fen += ' ';
        fen += squareString(target);
    } else {
        fen += " -";
    }
    fen += ' ';
    fen += std::to_string(pos.FiftyMove);
    fen += " 1";
    return fen;
}

std::string answer(std::string_view line) {
    const auto w = words(line);
    if (w.empty()) return "error ; empty line";
    size_t i = 0;
    Position pos = InitialPosition;
    if (w[0] == "startpos") {
        i = 1;
    } else if (w[0] == "fen") {
        std::string fen;
        for (i = 1; i < w.size() && w[i] != "moves"; ++i) {
            if (!fen.empty()) fen += ' ';
            fen += w[i];
        }
        auto [parsed, reason] = ParseCheckedFen(fen);
        if (!reason.empty()) return "error ; invalid FEN: " + reason;
        pos = parsed;
    } else {
        return "error ; expected startpos or fen";
    }
    if (i < w.size()) {
        if (w[i] != "moves") return "error ; expected moves";
        for (++i; i < w.size(); ++i) {
            auto [next, ok] = MakeMoveLAN(pos, w[i]);
            if (!ok) return "error ; illegal move " + std::string(w[i]);
            pos = next;
        }
    }
    std::string out = writeFen(pos);
    out += IsInCheck(pos) ? " ; 1 ;" : " ; 0 ;";
    for (const EvaledMove& m : GenerateAllLegalMoves(pos)) {
        out += ' ';
        out += String(m.move);
    }
    return out;
}

}  // namespace

int main() {
    utils::InitConsole();
    Init();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::fputs((answer(line) + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
