/*
 * Writes moves as long-algebraic text from a name table that start-up must fill first.
 */
#include "backend/move.h"

namespace backend {

std::string SquareString[64];

std::string squareString(int square) {
    return {static_cast<char>('a' + File(square)), static_cast<char>('1' + Rank(square))};
}

std::string String(Move m) {
    if (m == 0) return "0000";
    std::string text = SquareString[From(m)] + SquareString[To(m)];
    // QueenPromotion is 14, so Special is 3 and picks 'q'.
    if (IsPromotion(m)) text += "nbrq"[Special(m) & 3];
    return text;
}

}  // namespace backend
