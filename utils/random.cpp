#include "utils/random.h"

#include <mutex>
#include <random>

namespace utils {

namespace {
std::mutex randomMutex;
std::mt19937 randomSource;  // default seed, never reseeded: the same draws on every run
}  // namespace

uint32_t Random32() {
    std::lock_guard lock(randomMutex);
    return static_cast<uint32_t>(randomSource());
}

uint32_t RandomBelow(uint32_t bound) {
    // Rejection keeps every residue equally likely: drop the top partial block of 2^32.
    const uint32_t limit = static_cast<uint32_t>(-bound) % bound;  // 2^32 mod bound
    for (;;) {
        uint32_t r = Random32();
        if (r >= limit) return r % bound;
    }
}

}  // namespace utils
