#pragma once
// The process-wide pseudo-random source: one generator with a fixed seed, so a run is
// reproducible (the magic search draws from it at start-up, the helper search threads and
// the tuners shuffle with it later). Guarded by a lock: it is never on a hot path.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace utils {

// The next 32-bit value of the process-wide generator (thread-safe).
uint32_t Random32();

// Fills out with successive values of the process-wide generator under one lock: the same
// values as that many Random32 calls, for callers that draw in bulk.
void Random32Fill(std::span<uint32_t> out);

// Fills out with words made of four successive values each (their low 16 bits, the first in
// the top bits), under one lock: the same values as 4 * out.size() Random32 calls.
void Random16x4Fill(std::span<uint64_t> out);

// A uniform value in [0, bound) from Random32, without modulo bias; bound must be > 0.
uint32_t RandomBelow(uint32_t bound);

// Uniform Fisher-Yates shuffle driven by the process-wide generator.
template <typename T>
void Shuffle(std::span<T> items) {
    for (size_t i = items.size(); i > 1; --i) {
        size_t j = RandomBelow(static_cast<uint32_t>(i));
        using std::swap;
        swap(items[i - 1], items[j]);
    }
}

}  // namespace utils
