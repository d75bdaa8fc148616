#include "utils/random.h"

#include <cstring>
#include <mutex>

#include "utils/pcg32.h"

namespace utils {

namespace {

// Multiplier and increment that step the generator n states at once.
struct Jump {
    uint64_t multiplier = 1, increment = 0;
};
constexpr Jump jumpAhead(uint64_t multiplier, uint64_t increment, int n) {
    Jump jump;
    for (int i = 0; i < n; ++i) jump = {jump.multiplier * multiplier, jump.increment * multiplier + increment};
    return jump;
}

}  // namespace

// Four interleaved chains, each stepping four states at once, keep the multiplications off
// one serial dependency.
template <typename Emit>
void Pcg32::fourChains(size_t steps, Emit emit) {
    if (steps == 0) return;
    constexpr Jump four = jumpAhead(multiplier, increment, 4);
    uint64_t s0 = state_, s1 = s0 * multiplier + increment, s2 = s1 * multiplier + increment,
             s3 = s2 * multiplier + increment;
    for (size_t step = 0; step < steps; ++step) {
        emit(step, output(s0), output(s1), output(s2), output(s3));
        s0 = s0 * four.multiplier + four.increment, s1 = s1 * four.multiplier + four.increment;
        s2 = s2 * four.multiplier + four.increment, s3 = s3 * four.multiplier + four.increment;
    }
    state_ = s0;
}

void Pcg32::Fill(std::span<uint32_t> out) {
    const size_t steps = out.size() / 4;
    fourChains(steps, [out](size_t step, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3) {
        out[4 * step] = v0, out[4 * step + 1] = v1, out[4 * step + 2] = v2, out[4 * step + 3] = v3;
    });
    for (size_t i = 4 * steps; i < out.size(); ++i) out[i] = (*this)();
}

void Pcg32::FillWords16Portable(std::span<uint64_t> out) {
    fourChains(out.size(), [out](size_t step, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3) {
        out[step] = uint64_t{v0 & 0xFFFF} << 48 | uint64_t{v1 & 0xFFFF} << 32 | uint64_t{v2 & 0xFFFF} << 16 |
                    uint64_t{v3 & 0xFFFF};
    });
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Sixteen chains in four vectors of four lanes: lane i of vector j holds the state of value
// 4i + j, so lane i of the four outputs makes word i, and every chain steps sixteen states.
__attribute__((target("avx2"))) static void fillWords16Avx2(uint64_t& state, uint64_t multiplier,
                                                            uint64_t increment, std::span<uint64_t> out) {
    using Lanes = uint64_t __attribute__((vector_size(32)));
    Jump ahead[17];
    for (int n = 1; n <= 16; ++n) ahead[n] = jumpAhead(multiplier, increment, n);
    Lanes chains[4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) chains[j][i] = state * ahead[4 * i + j].multiplier + ahead[4 * i + j].increment;
    const Lanes stepMultiplier = Lanes{} + ahead[16].multiplier, stepIncrement = Lanes{} + ahead[16].increment;
    for (size_t w = 0; w < out.size(); w += 4) {
        Lanes words{};
        for (Lanes& old : chains) {
            // The generator's output function, lane by lane, then its low 16 bits. Rotating
            // the low 32 bits is shifting the word that holds them twice.
            const Lanes xorshifted = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF, rot = old >> 59;
            words = words << 16 | (((xorshifted << 32 | xorshifted) >> rot) & 0xFFFF);
            old = old * stepMultiplier + stepIncrement;
        }
        std::memcpy(&out[w], &words, sizeof words);
    }
    state = chains[0][0];
}
#endif

bool Pcg32::FillWords16Vector(std::span<uint64_t> out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (!haveAvx2) return false;
    const size_t whole = out.size() / 4 * 4;  // whole vectors of words; the rest goes the portable way
    fillWords16Avx2(state_, multiplier, increment, out.first(whole));
    FillWords16Portable(out.subspan(whole));
    return true;
#else
    (void)out;
    return false;
#endif
}

void Pcg32::FillWords16(std::span<uint64_t> out) {
    if (!FillWords16Vector(out)) FillWords16Portable(out);
}

namespace {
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
