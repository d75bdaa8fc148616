/*
 * Turns a packed score into readable text.
 */
#include "utils/score.h"

namespace utils {

std::string String(Score s) {
    // Raw 65535 gives "Score(1, -1)": Middle undoes the borrow.
    return "Score(" + std::to_string(Middle(s)) + ", " + std::to_string(End(s)) + ")";
}

}  // namespace utils
