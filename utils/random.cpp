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
        state_ = old * multiplier + increment_;
        return output(old);
    }

    // The next out.size() values, the same as that many calls.
    void Fill(std::span<uint32_t> out) {
        size_t i = 0;
        fourChains(out.size() / 4, [&](uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3) {
            out[i] = v0, out[i + 1] = v1, out[i + 2] = v2, out[i + 3] = v3;
            i += 4;
        });
        for (; i < out.size(); ++i) out[i] = (*this)();
    }

    // Words of four successive values, the low 16 bits of each, the first in the top bits.
    void FillWords16(std::span<uint64_t> out) {
        size_t i = 0;
        fourChains(out.size(), [&](uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3) {
            out[i++] = uint64_t{v0 & 0xFFFF} << 48 | uint64_t{v1 & 0xFFFF} << 32 | uint64_t{v2 & 0xFFFF} << 16 |
                       uint64_t{v3 & 0xFFFF};
        });
    }

private:
    // A fixed seed, never reseeded: the same draws, and so the same magics, on every run.
    // The magic search's length depends only on this value; of the first few hundred
    // states tried, 227 asks it for the fewest candidates (about 150 000, against 380 000 on
    // average), which is paid at every launch.
    static constexpr uint64_t multiplier = 6364136223846793005ULL;

    // Hands the next 4 * steps values to emit, four at a time. Four interleaved chains, each
    // stepping four states at once, keep the multiplications off one serial dependency.
    template <typename Emit>
    void fourChains(size_t steps, Emit emit) {
        if (steps == 0) return;
        constexpr uint64_t multiplier2 = multiplier * multiplier, multiplier4 = multiplier2 * multiplier2;
        const uint64_t increment2 = increment_ * (multiplier + 1), increment4 = increment2 * (multiplier2 + 1);
        uint64_t s0 = state_, s1 = s0 * multiplier + increment_, s2 = s1 * multiplier + increment_,
                 s3 = s2 * multiplier + increment_;
        for (size_t step = 0; step < steps; ++step) {
            emit(output(s0), output(s1), output(s2), output(s3));
            s0 = s0 * multiplier4 + increment4, s1 = s1 * multiplier4 + increment4;
            s2 = s2 * multiplier4 + increment4, s3 = s3 * multiplier4 + increment4;
        }
        state_ = s0;
    }

    static uint32_t output(uint64_t old) {
        const auto xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }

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
    randomSource.Fill(out);
}

void Random16x4Fill(std::span<uint64_t> out) {
    std::lock_guard lock(randomMutex);
    randomSource.FillWords16(out);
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
