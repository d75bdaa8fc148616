#pragma once
// The generator behind the process-wide pseudo-random source (utils/random.h), a class of its
// own so the tests can check its block fills against one value at a time.
#include <cstddef>
#include <cstdint>
#include <span>

namespace utils {

// PCG32 (XSH-RR): several times faster than a Mersenne twister, which matters because the
// start-up magic search draws close to two million values on every launch.
class Pcg32 {
public:
    // A fixed seed, never reseeded: the same draws, and so the same magics, on every run.
    // The magic search's length depends only on this value; of the first few hundred
    // states tried, 227 asks it for the fewest candidates (about 150 000, against 380 000 on
    // average), which is paid at every launch.
    static constexpr uint64_t Seed = 227;

    explicit Pcg32(uint64_t state = Seed) : state_(state) {}

    // The next value.
    uint32_t operator()() {
        const uint64_t old = state_;
        state_ = old * multiplier + increment;
        return output(old);
    }

    // The next out.size() values, the same as that many calls.
    void Fill(std::span<uint32_t> out);

    // Words of four successive values, the low 16 bits of each, the first in the top bits:
    // the same values as 4 * out.size() calls. Uses the processor's vector unit where it has
    // one (FillWords16Vector), the portable code otherwise.
    void FillWords16(std::span<uint64_t> out);
    void FillWords16Portable(std::span<uint64_t> out);
    // False where the processor or compiler lacks the vector code; it then does nothing.
    bool FillWords16Vector(std::span<uint64_t> out);

private:
    static constexpr uint64_t multiplier = 6364136223846793005ULL;
    static constexpr uint64_t increment = 0xda3e39cb94b95bdbULL;

    static uint32_t output(uint64_t old) {
        const auto xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }

    // Hands the next 4 * steps values to emit, four at a time with the step's number.
    template <typename Emit>
    void fourChains(size_t steps, Emit emit);

    uint64_t state_;
};

}  // namespace utils
