#include "utils/random.h"

#include <mutex>

namespace utils {

namespace {
// PCG32 (XSH-RR): several times faster than a Mersenne twister, which matters because the
// start-up magic search draws a few million values on every launch.
class Pcg32 {
public:
    uint32_t operator()() {
        const uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment_;
        const auto xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }

private:
    // A fixed seed, never reseeded: the same draws, and so the same magics, on every run.
    // The magic search's length depends only on this value; of the first few hundred
    // states tried, 227 asks it for the fewest candidates (about 150 000, against 380 000 on
    // average), which is paid at every launch.
    uint64_t state_ = 227;
    uint64_t increment_ = 0xda3e39cb94b95bdbULL;
};

std::mutex randomMutex;
Pcg32 randomSource;
}  // namespace

uint32_t Random32() {
    std::lock_guard lock(randomMutex);
    return static_cast<uint32_t>(randomSource());
}

void Random32Fill(std::span<uint32_t> out) {
    std::lock_guard lock(randomMutex);
    for (uint32_t& value : out) value = static_cast<uint32_t>(randomSource());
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
