// The process-wide pseudo-random source: shuffles are permutations, bounded draws stay in
// range and reach every value, and several threads may draw at once.
#include "utils/random.h"

#include "utils/pcg32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <thread>
#include <vector>

TEST(Random, ShuffleIsAPermutationThatMovesThings) {
    std::vector<int> items(100);
    std::iota(items.begin(), items.end(), 0);
    std::vector<int> shuffled = items;
    utils::Shuffle(std::span<int>(shuffled));
    EXPECT_NE(shuffled, items);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, items);

    std::vector<int> empty, one{7};
    utils::Shuffle(std::span<int>(empty));
    utils::Shuffle(std::span<int>(one));
    EXPECT_EQ(one, std::vector<int>{7});
}

TEST(Random, BoundedDrawsCoverTheRange) {
    std::vector<int> seen(6);
    for (int i = 0; i < 6000; ++i) {
        const uint32_t r = utils::RandomBelow(6);
        ASSERT_LT(r, 6u);
        ++seen[r];
    }
    for (int count : seen) EXPECT_GT(count, 700);  // about 1000 each
    EXPECT_EQ(utils::RandomBelow(1), 0u);
}

TEST(Random, ThreadsDrawWithoutRaces) {
    std::vector<std::thread> threads;
    std::vector<uint64_t> sums(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&sums, t] {
            for (int i = 0; i < 2000; ++i) sums[t] += utils::Random32();
            uint32_t block[16];
            utils::Random32Fill(block);
            sums[t] += block[15];
        });
    for (auto& th : threads) th.join();
    for (uint64_t s : sums) EXPECT_NE(s, 0u);
}

// The block fills step several chains at once (and vector lanes where the processor has
// them): every length, including the odd tails, must give the values one call at a time
// would, and leave the generator where those calls would.
TEST(Random, BlockFillsEqualOneValueAtATime) {
    for (const size_t length : {0, 1, 3, 4, 5, 7, 8, 255, 256}) {
        utils::Pcg32 single, fill, portable, vector;
        std::vector<uint32_t> expected(4 * length);
        for (auto& value : expected) value = single();

        std::vector<uint32_t> values(4 * length);
        fill.Fill(values);
        EXPECT_EQ(values, expected) << length;

        std::vector<uint64_t> expectedWords(length), words(length), vectorWords(length);
        for (size_t w = 0; w < length; ++w)
            for (int k = 0; k < 4; ++k) expectedWords[w] = expectedWords[w] << 16 | (expected[4 * w + k] & 0xFFFF);
        portable.FillWords16Portable(words);
        EXPECT_EQ(words, expectedWords) << length;
        vector.FillWords16(vectorWords);  // the vector code where the processor has it
        EXPECT_EQ(vectorWords, expectedWords) << length;

        const uint32_t next = single();
        EXPECT_EQ(fill(), next) << length;
        EXPECT_EQ(portable(), next) << length;
        EXPECT_EQ(vector(), next) << length;
    }
}
