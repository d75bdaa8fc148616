// The start-up processor check. This file is compiled for the target's baseline processor
// (x86-64 with SSE2 and nothing more), not for the build's level: it must run, and say what is
// missing, on exactly the processors the rest of the program cannot run on.
//
// It runs from a constructor of the highest priority a program may take, so before every other
// initialiser of the program (the other files' static objects, compiled for the level, may
// already use its instructions) and before main(). It calls nothing that another file could
// also define: an inline function emitted by several files is linked once, from any of them,
// possibly one built for the level. Only the C library and this file's own functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOREL_CPU_CHECK 1
#include <cpuid.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef VANTOREL_ARCH_NAME
#define VANTOREL_ARCH_NAME ""
#endif

namespace utils::cpu {

namespace {

constexpr const char* featureNames[FeatureCount] = {
    "POPCNT", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "CMPXCHG16B", "AVX", "AVX2", "BMI1", "BMI2",
    "F16C", "FMA", "LZCNT", "MOVBE", "XSAVE", "AVX-512F", "AVX-512BW", "AVX-512CD", "AVX-512DQ",
    "AVX-512VL",
};

// The best of the release builds for a processor with these instruction sets.
const char* bestBuild(uint32_t present) {
    if ((present & V3Level) == V3Level) return "x86-64-v3";
    if ((present & PopcntLevel) == PopcntLevel) return "x86-64-popcnt";
    return "x86-64";
}

// Appends text at buffer[length], truncating at size as snprintf does; returns the new length.
size_t append(char* buffer, size_t size, size_t length, const char* text) {
    const size_t added = std::strlen(text);
    if (length < size) {
        const size_t room = size - length - 1;
        const size_t copied = added < room ? added : room;
        std::memcpy(buffer + length, text, copied);
        buffer[length + copied] = '\0';
    }
    return length + added;
}

}  // namespace

size_t DescribeMissing(char* buffer, size_t size, const char* level, uint32_t required, uint32_t present) {
    const uint32_t missing = required & ~present;
    if (size > 0) buffer[0] = '\0';
    if (missing == 0) return 0;
    size_t length = append(buffer, size, 0, "This Vantorel build");
    if (level[0] != '\0') {
        length = append(buffer, size, length, " (");
        length = append(buffer, size, length, level);
        length = append(buffer, size, length, ")");
    }
    length = append(buffer, size, length, " needs ");
    const char* separator = "";
    for (int i = 0; i < FeatureCount; ++i) {
        if (!(missing & (1u << i))) continue;
        length = append(buffer, size, length, separator);
        length = append(buffer, size, length, featureNames[i]);
        separator = ", ";
    }
    length = append(buffer, size, length, ", which this processor lacks: take the ");
    length = append(buffer, size, length, bestBuild(present));
    return append(buffer, size, length, " build instead.\n");
}

#ifdef VANTOREL_CPU_CHECK

namespace {

bool bit(unsigned word, int n) { return (word >> n) & 1u; }

// The register state the system saves for its threads (XCR0): vector instructions whose
// registers it does not save cannot be used, whatever the processor has.
uint64_t savedState() {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

}  // namespace

uint32_t ProcessorFeatures() {
    unsigned a, b, c, d;
    uint32_t found = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    const bool osSaves = bit(c, 27);  // OSXSAVE: the system uses XSAVE, and XGETBV works
    const uint64_t state = osSaves ? savedState() : 0;
    const bool avxState = (state & 0x6) == 0x6;       // SSE and AVX registers
#ifdef __APPLE__
    // macOS turns the AVX-512 registers on for a thread at its first AVX-512 instruction: until
    // then XCR0 leaves them out, on processors that have them.
    const bool avx512State = avxState;
#else
    const bool avx512State = (state & 0xE6) == 0xE6;  // and the AVX-512 ones
#endif
    if (bit(c, 0)) found |= Sse3;
    if (bit(c, 9)) found |= Ssse3;
    if (bit(c, 12) && avxState) found |= Fma;
    if (bit(c, 13)) found |= Cx16;
    if (bit(c, 19)) found |= Sse41;
    if (bit(c, 20)) found |= Sse42;
    if (bit(c, 22)) found |= Movbe;
    if (bit(c, 23)) found |= Popcnt;
    if (bit(c, 26)) found |= Xsave;
    if (bit(c, 28) && avxState) found |= Avx;
    if (bit(c, 29) && avxState) found |= F16c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (bit(b, 3)) found |= Bmi1;
        if (bit(b, 5) && avxState) found |= Avx2;
        if (bit(b, 8)) found |= Bmi2;
        if (avx512State) {
            if (bit(b, 16)) found |= Avx512f;
            if (bit(b, 17)) found |= Avx512dq;
            if (bit(b, 28)) found |= Avx512cd;
            if (bit(b, 30)) found |= Avx512bw;
            if (bit(b, 31)) found |= Avx512vl;
        }
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) && bit(c, 5)) found |= Lzcnt;
    return found;
}

namespace {

// Where the line goes: standard error, where a console user and a batch mode's errors look;
// and standard output too when that is not a terminal, because a chess GUI reads only the
// engine's standard output (its engine log shows the line), while most of them drop its
// standard error.
__attribute__((constructor(101))) void refuseMissingInstructions() {
    const uint32_t present = ProcessorFeatures();
    if ((BuildFeatures & ~present) == 0) return;
    char line[512];
    DescribeMissing(line, sizeof line, VANTOREL_ARCH_NAME, BuildFeatures, present);
    std::fputs(line, stderr);
    std::fflush(stderr);
#ifdef _WIN32
    const bool terminal = _isatty(_fileno(stdout));
#else
    const bool terminal = isatty(fileno(stdout));
#endif
    if (!terminal) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    std::_Exit(1);
}

}  // namespace

#else

uint32_t ProcessorFeatures() { return 0; }

#endif

}  // namespace utils::cpu
