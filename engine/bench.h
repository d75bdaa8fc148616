#pragma once
// The "bench" mode: a fixed-depth search of every position of the suite.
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

// Where bench looks for its suite, relative to the working directory.
inline constexpr const char* SuitePath = "./engine/test_positions/WinAtChess.epd";

// One suite line: "<FEN> bm <moves>;<id>;...". nullopt for a line without a best-move
// operation ended by ";", or whose FEN the board cannot handle; skipReason, when given, then
// says which.
std::optional<positionTest> readEPDLine(std::string_view line, std::string* skipReason = nullptr);

// Reads an EPD file; on an open or read error prints the error (with date and time) to
// standard error and exits with status 1. Each line that gives no record (no " bm ", no ";"
// after it, or a FEN the board cannot hold) is skipped with one line on standard error:
// "<path>:<line number>: line skipped: <reason>".
std::vector<positionTest> loadEPD(const std::string& fileLocation);

// The copy of engine/test_positions/WinAtChess.epd that the build puts into the program, read
// as loadEPD reads the file.
std::vector<positionTest> loadBuiltInSuite();

// The suite bench searches: the file at SuitePath when there is one (an entry of that name
// that cannot be read is loadEPD's error), else the built-in copy.
std::vector<positionTest> loadBenchSuite();

// Searches every position of the suite to depth 5 with one thread and fresh 256 MB tables,
// and prints Time, Nodes and NPS. Returns the exit status: 0, or 1 when a position could not
// be searched (its tables could not be had), said with date and time on standard error and
// with nothing on standard output, since the totals would be short.
int Benchmark(const std::vector<positionTest>& suite);

// Benchmark of loadBenchSuite().
int Benchmark();

}  // namespace engine
