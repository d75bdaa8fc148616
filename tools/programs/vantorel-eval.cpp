// vantorel-eval: prints the static evaluation of each FEN read from standard input.
//
// The side to move's view, one line per input line in order; "invalid" for a line that is not
// a usable FEN. Anything after the FEN's fields (such as ";1-0" in the tuning data) is ignored.
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "backend/fen.h"
#include "backend/position.h"
#include "evaluation/eval.h"
#include "transposition/pawn_king_table.h"
#include "utils/console.h"

namespace {

// The FEN part of a line: up to ';', at most its first six fields.
std::string fenOf(std::string_view line) {
    line = line.substr(0, line.find(';'));
    std::string fen;
    int fields = 0;
    size_t i = 0;
    while (fields < 6) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
        if (fields++ > 0) fen += ' ';
        fen.append(line.substr(start, i - start));
    }
    return fen;
}

}  // namespace

int main() {
    utils::InitConsole();
    std::ios::sync_with_stdio(false);
    backend::Init();
    evaluation::Init();
    transposition::InstallPawnKingTable(std::make_unique<transposition::PKTable>(2));

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto [pos, reason] = backend::ParseCheckedFen(fenOf(line));
        if (!reason.empty()) {
            std::cout << "invalid\n";
        } else {
            std::cout << evaluation::Evaluate(pos) << '\n';
        }
    }
    std::cout.flush();
    return 0;
}
