#pragma once
// Checks that feed any text to one of the engine's readers and test what must hold afterwards,
// whatever the text was. The libFuzzer targets beside this file call them on generated inputs;
// the unit tests call them on the saved corpus, so every input that once broke a rule stays a
// regression test. Each returns an empty text when every rule held, else what broke.
#include <string>
#include <string_view>

#include "backend/position.h"

namespace fuzzcheck {

// Builds the process-wide tables (once) and sends standard output into a memory file that the
// checks read back; call before any check.
void StartUp();

// Input lines fed to the UCI command handling, with the real binary's state rules; a search's
// move comes only after "stop" (the lines between are held back and answered after the move):
// right after the next empty line, or once the input has run out, when searches are stopped.
std::string UciSession(std::string_view input);
// The words of one "position" command (without the command word).
std::string PositionCommand(std::string_view input);
// One line of the tuning data set.
std::string DataLine(std::string_view input);
// One line of the benchmark suite.
std::string SuiteLine(std::string_view input);

// What is wrong with a board the engine built: overlapping or missing pieces, not one king a
// side, pawns on the first or last rank, keys that differ from a fresh hash, castling rights
// without king and rook at home, an en-passant square with no pawn that can just have
// advanced, or the side not to move in check. Empty when nothing is.
std::string BoardProblem(const backend::Position& pos);
// BoardProblem, and the move generators agreeing with legality and with the move reader.
std::string MovesProblem(const backend::Position& pos);

}  // namespace fuzzcheck
