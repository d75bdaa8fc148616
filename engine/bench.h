#pragma once
// The "bench" mode: a fixed-depth search of every position of the suite file.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/position.h"

namespace engine {

struct positionTest {
    backend::Position position;
    std::vector<std::string> bestMoves;  // words of the "bm" operation
    std::string id;                      // text between the first and second ";", unchanged
};

// Reads an EPD file; on an open or read error prints the error (with date and time) to
// standard error and exits with status 1.
std::vector<positionTest> loadEPD(const std::string& fileLocation);

// Searches every position of ./engine/test_positions/WinAtChess.epd to depth 5 with one
// thread and fresh 256 MB tables, and prints Time, Nodes and NPS.
void Benchmark();

// ---- Line reading, shared with the UCI reader ----
// A line with its line feed may hold at most this many bytes.
constexpr size_t MaxLineBytes = 65536;
enum class ReadStatus { Line, End, Error };
// Reads the next line into line, without its line feed and without one carriage return right
// before it; a last line without line feed still counts. A longer line is an Error, like a
// failed read.
ReadStatus readLine(std::FILE* in, std::string& line);

}  // namespace engine
