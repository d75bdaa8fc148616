#pragma once
// A tapered evaluation term: a middle-game and an end-game value packed in one 32-bit word,
// so that terms add, subtract and scale as single integers and both halves follow.
#include <cstdint>
#include <string>

namespace utils {

// Packed pair: raw = middle * 65536 + end. A negative end value borrows one from the upper
// half; Middle() undoes the borrow. All arithmetic wraps (done on unsigned words), so even
// contrived sums are well-defined; the evaluation keeps both halves inside 16 bits.
struct Score {
    int32_t raw = 0;

    constexpr Score() = default;
    constexpr explicit Score(int32_t r) : raw(r) {}
    // Score(m, e) is S(m, e): the tuners print weights in this form, and it reads back as is
    // wherever the weight tables write S(m, e).
    constexpr Score(int middle, int end)
        : raw(static_cast<int32_t>((static_cast<uint32_t>(middle) << 16) + static_cast<uint32_t>(end))) {}

    friend constexpr Score operator+(Score a, Score b) {
        return Score(static_cast<int32_t>(static_cast<uint32_t>(a.raw) + static_cast<uint32_t>(b.raw)));
    }
    friend constexpr Score operator-(Score a, Score b) {
        return Score(static_cast<int32_t>(static_cast<uint32_t>(a.raw) - static_cast<uint32_t>(b.raw)));
    }
    friend constexpr Score operator-(Score a) { return Score(static_cast<int32_t>(0u - static_cast<uint32_t>(a.raw))); }
    friend constexpr Score operator*(Score a, int n) {
        return Score(static_cast<int32_t>(static_cast<uint32_t>(a.raw) * static_cast<uint32_t>(n)));
    }
    friend constexpr Score operator*(int n, Score a) { return a * n; }
    constexpr Score& operator+=(Score o) { return *this = *this + o; }
    constexpr Score& operator-=(Score o) { return *this = *this - o; }
    friend constexpr bool operator==(Score a, Score b) = default;
};

// S(m, e) = m * 65536 + e in 32-bit two's complement.
constexpr Score S(int middle, int end) { return Score(middle, end); }

constexpr int16_t Middle(Score s) {
    return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(s.raw) + 32768u) >> 16));
}

constexpr int16_t End(Score s) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(s.raw) & 0xFFFFu)); }

// "Score(m, e)", the form the tuners print and the weight tables are written in.
std::string String(Score s);

}  // namespace utils
