// The packed middle-game / end-game pair.
#include <gtest/gtest.h>

#include "utils/score.h"

using utils::S;

TEST(Score, PackingBorrowsAndUnpackingUndoesIt) {
    EXPECT_EQ(S(0, -1).raw, -1);
    EXPECT_EQ(utils::Middle(S(0, -1)), 0);
    EXPECT_EQ(utils::End(S(0, -1)), -1);
    EXPECT_EQ(S(-1, -1).raw, -65536 - 1);
    EXPECT_EQ(utils::Middle(S(-1, -1)), -1);
    EXPECT_EQ(utils::End(S(-1, -1)), -1);
    for (int m : {-32768, -500, -1, 0, 1, 1435, 32767})
        for (int e : {-32768, -117, -1, 0, 1, 250, 32767}) {
            EXPECT_EQ(utils::Middle(S(m, e)), m);
            EXPECT_EQ(utils::End(S(m, e)), e);
        }
}

TEST(Score, ArithmeticActsOnBothHalves) {
    EXPECT_EQ(S(3, -5) + S(2, 7), S(5, 2));
    EXPECT_EQ(S(-12, -33) * 4, S(-48, -132));
    EXPECT_EQ(S(10, -20) - S(-5, 5), S(15, -25));
    EXPECT_EQ(-S(7, -9), S(-7, 9));
    // Contrived sums wrap instead of being undefined.
    utils::Score big = S(30000, 30000);
    utils::Score sum = big + big + big;
    (void)sum;
}

TEST(Score, TextForm) { EXPECT_EQ(utils::String(S(103, 117)), "Score(103, 117)"); }

// The tuners print weights as "Score(m, e)" items (the trace tuner as "Score(m, e), "): pasted
// among the S(m, e) items of a weight table they compile and build the same values.
namespace {
using utils::Score;
constexpr Score pasted[] = {
    Score(103, 117), S(-59, -40), Score(-59, -40), Score(-32768, 32767), Score(32767, -32768), Score(0, -1),
};
static_assert(pasted[0] == S(103, 117) && pasted[1] == pasted[2] && pasted[5] == S(0, -1));
static_assert(utils::Middle(pasted[3]) == -32768 && utils::End(pasted[3]) == 32767);
static_assert(utils::Middle(pasted[4]) == 32767 && utils::End(pasted[4]) == -32768);
}  // namespace

TEST(Score, PrintedTextReadsBackAsTheSameValue) {
    for (int m : {-32768, -211, -1, 0, 1, 1435, 32767})
        for (int e : {-32768, -117, -1, 0, 1, 250, 32767}) {
            EXPECT_EQ(Score(m, e), S(m, e));
            EXPECT_EQ(utils::String(Score(m, e)), "Score(" + std::to_string(m) + ", " + std::to_string(e) + ")");
        }
}
