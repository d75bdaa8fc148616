#pragma once
// Shared helpers of the evaluation tests: start-up, the committed sample positions, and the
// colour mirror of a FEN (board flipped top to bottom, colours and side to move swapped).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend/fen.h"
#include "backend/position.h"
#include "evaluation/eval.h"
#include "transposition/pawn_king_table.h"

namespace evaltest {

inline void StartUp() {
    backend::Init();
    static const bool evaluationReady = [] {
        evaluation::Init();
        return true;
    }();
    (void)evaluationReady;
}

// The FEN part of a data line ("FEN;result").
inline std::string FenPart(const std::string& line) {
    std::string fen = line.substr(0, line.find(';'));
    while (!fen.empty() && (fen.back() == '\r' || fen.back() == ' ')) fen.pop_back();
    return fen;
}

// A few thousand varied positions from real games, one "FEN;result" per line.
inline const std::vector<std::string>& SampleFens() {
    static const std::vector<std::string> fens = [] {
        std::vector<std::string> out;
        std::ifstream in(std::string(VANTOREL_SOURCE_DIR) + "/tests/data/eval_positions.fen");
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) out.push_back(FenPart(line));
        return out;
    }();
    return fens;
}

inline std::string MirrorFen(const std::string& fen) {
    std::istringstream in(fen);
    std::string placement, side, castling, ep, rest;
    in >> placement >> side >> castling >> ep;
    std::getline(in, rest);

    std::vector<std::string> ranks;
    std::string rank;
    for (char c : placement) {
        if (c == '/') {
            ranks.push_back(rank);
            rank.clear();
        } else {
            rank += std::isalpha(static_cast<unsigned char>(c))
                        ? static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c))
                        : c;
        }
    }
    ranks.push_back(rank);
    std::string flipped;
    for (size_t i = ranks.size(); i-- > 0;) flipped += ranks[i] + (i > 0 ? "/" : "");

    std::string rights;
    for (char c : std::string("KQkq")) {
        const char source = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        if (castling.find(source) != std::string::npos) rights += c;
    }
    if (ep.size() == 2) ep[1] = static_cast<char>('1' + ('8' - ep[1]));
    return flipped + " " + (side == "w" ? "b" : "w") + " " + (rights.empty() ? std::string(1, '-') : rights) + " " + ep +
           rest;
}

inline backend::Position MirrorPosition(const std::string& fen) { return backend::ParseFen(MirrorFen(fen)); }

// Installs a table for the life of the object and puts an empty one back afterwards.
struct ScopedPawnKingTable {
    explicit ScopedPawnKingTable(bool real) {
        if (real) transposition::InstallPawnKingTable(std::make_unique<transposition::PKTable>(2));
        else transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>());
    }
    ~ScopedPawnKingTable() { transposition::InstallPawnKingTable(std::make_unique<transposition::emptyPKTableType>()); }
    ScopedPawnKingTable(const ScopedPawnKingTable&) = delete;
    ScopedPawnKingTable& operator=(const ScopedPawnKingTable&) = delete;
};

}  // namespace evaltest
