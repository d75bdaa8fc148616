#pragma once
// Sorting networks: fixed lists of compare-exchanges, built at compile time for the move sort.
#include <cstddef>

namespace engine {

constexpr size_t MaxComparators = 200;

// The compare-exchanges in the order they run; each puts the greater at pairs[c][0].
struct Network {
    size_t size = 0;
    size_t pairs[MaxComparators][2] = {};
};

// Batcher's odd-even merge sort of n places, without the comparators that reach past n (the
// places beyond the list, filled with the least keys, would never move). With firstBlock, only
// its merges of four sorted blocks of firstBlock places, the places of block b read at b + 4 * r
// (the chains of a list sorted with gap 4), the merged order read the same way.
constexpr Network batcher(size_t n, size_t firstBlock = 1) {
    Network net;
    for (size_t p = firstBlock; p < n; p <<= 1)
        for (size_t k = p; k >= 1; k >>= 1)
            for (size_t j = k % p; j + k < n; j += 2 * k)
                for (size_t i = 0; i < k && i + j + k < n; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        net.pairs[net.size][0] = i + j;
                        net.pairs[net.size][1] = i + j + k;
                        ++net.size;
                    }
    if (firstBlock > 1)
        for (size_t c = 0; c < net.size; ++c)
            for (size_t& place : net.pairs[c]) place = place / firstBlock + 4 * (place % firstBlock);
    return net;
}

}  // namespace engine
