// The process-wide pseudo-random source: shuffles are permutations, bounded draws stay in
// range and reach every value, and several threads may draw at once.
#include "utils/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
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
