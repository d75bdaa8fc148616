#pragma once
// The "bench" mode: a fixed-depth search of every position of the suite file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"

namespace engine {

struct positionTest {
    backend::Position position;
    std::vector<std::string> bestMoves;  // words of the "bm" operation
    std::string id;                      // text between the first and second ";", unchanged
};

// One suite line: "<FEN> bm <moves>;<id>;...". nullopt for a line without a best-move
// operation ended by ";", or whose FEN the board cannot handle; skipReason, when given, then
// says which.
std::optional<positionTest> readEPDLine(std::string_view line, std::string* skipReason = nullptr);

// Reads an EPD file; on an open or read error prints the error (with date and time) to
// standard error and exits with status 1. Each line that gives no record (no " bm ", no ";"
// after it, or a FEN the board cannot hold) is skipped with one line on standard error:
// "<path>:<line number>: line skipped: <reason>".
std::vector<positionTest> loadEPD(const std::string& fileLocation);

// Searches every position of ./engine/test_positions/WinAtChess.epd to depth 5 with one
// thread and fresh 256 MB tables, and prints Time, Nodes and NPS.
void Benchmark();

}  // namespace engine
