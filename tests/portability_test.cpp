// What keeps the engine the same on every system and processor: the shortest float text where
// the library has no floating-point std::to_chars, and the start-up processor check's line.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <version>

#include "utils/cpu_features.h"
#include "utils/float_text.h"

namespace {

using utils::ShortestTextPortable;

TEST(FloatText, PortableTextOfKnownValues) {
    struct Case {
        double value;
        const char* scientific;
        const char* fixed;
    };
    const Case cases[] = {
        {0.0, "0e+00", "0"},
        {-0.0, "-0e+00", "-0"},
        {0.1, "1e-01", "0.1"},
        {-117, "-1.17e+02", "-117"},
        {123456, "1.23456e+05", "123456"},
        {2e6, "2e+06", "2000000"},
        {1e-5, "1e-05", "0.00001"},
        {0.30000000000000004, "3.0000000000000004e-01", "0.30000000000000004"},
        {1e23, "1e+23", "99999999999999991611392"},  // past 2^53 every text of this length reads back: the exact one
        {9007199254740993.0, "9.007199254740992e+15", "9007199254740992"},
        {5e-324, "5e-324", nullptr},
        {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
        // 2^-808: the nearest 16-digit decimal does not read back, the one above it does.
        {std::ldexp(1.0, -808), "5.858190679279809e-244", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scientific);
        EXPECT_EQ(ShortestTextPortable(c.value, std::chars_format::scientific), c.scientific);
        if (c.fixed) {
            EXPECT_EQ(ShortestTextPortable(c.value, std::chars_format::fixed), c.fixed);
        }
    }
}

// The portable text is as good as the C library's strtod, which must round correctly, as glibc's,
// macOS's and Android's do. MinGW's does not for some powers of two (2^-792 reads back from a
// 16-digit text one unit off): there the library's std::to_chars is the one used, and only it.
#if defined(__cpp_lib_to_chars) && !defined(_WIN32)
// Powers of two (whose rounding room is lopsided), random bit patterns and weights of the
// size the tuners print: the portable text is the library's, byte for byte.
TEST(FloatText, PortableTextIsTheLibrarys) {
    std::vector<double> values;
    for (int e = -1074; e < 1024; ++e) values.push_back(std::ldexp(1.0, e));
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    std::uniform_real_distribution<double> weight(-1000, 1000);
    for (int i = 0; i < 20000; ++i) values.push_back(weight(random));
    int differ = 0;
    for (double value : values) {
        for (auto format : {std::chars_format::scientific, std::chars_format::fixed}) {
            if (format == std::chars_format::fixed && std::fabs(value) > 1e30) continue;
            char buffer[400];
            const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, format);
            const std::string library(buffer, written.ptr);
            const std::string portable = ShortestTextPortable(value, format);
            if (portable != library && ++differ <= 10)
                ADD_FAILURE() << std::hexfloat << value << ": " << portable << " against " << library;
        }
    }
    EXPECT_EQ(differ, 0);
}
#endif

using namespace utils::cpu;

std::string describe(const char* level, uint32_t required, uint32_t present) {
    char line[512];
    const size_t length = DescribeMissing(line, sizeof line, level, required, present);
    EXPECT_EQ(length, std::strlen(line));
    return line;
}

TEST(ProcessorCheck, LineNamesWhatIsMissingAndTheBuildToTake) {
    // Processors as the emulator offers them: a Core 2 (no POPCNT), a Nehalem (POPCNT, no AVX).
    const uint32_t core2 = Sse3 | Ssse3 | Cx16;
    const uint32_t nehalem = core2 | Popcnt | Sse41 | Sse42;
    struct Case {
        const char* level;
        uint32_t required, present;
        const char* line;
    };
    const Case cases[] = {
        {"x86-64-popcnt", PopcntLevel, core2,
         "This Vantorel build (x86-64-popcnt) needs POPCNT, which this processor lacks: take the x86-64 build instead.\n"},
        {"x86-64-v3", V3Level, nehalem,
         "This Vantorel build (x86-64-v3) needs AVX, AVX2, BMI1, BMI2, F16C, FMA, LZCNT, MOVBE, XSAVE, which this "
         "processor lacks: take the x86-64-popcnt build instead.\n"},
        {"native", V3Level | Avx512f | Avx512bw, V3Level,
         "This Vantorel build (native) needs AVX-512F, AVX-512BW, which this processor lacks: take the x86-64-v3 build "
         "instead.\n"},
        {"", Popcnt, 0,
         "This Vantorel build needs POPCNT, which this processor lacks: take the x86-64 build instead.\n"},
        {"x86-64-v3", V3Level, V3Level | Avx512f, ""},
        {"x86-64", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(c.level, c.required, c.present), c.line);
    }
}

TEST(ProcessorCheck, LongLineIsCutLikeSnprintf) {
    char line[16];
    const size_t length = DescribeMissing(line, sizeof line, "x86-64-v3", V3Level, 0);
    EXPECT_GT(length, sizeof line);
    EXPECT_STREQ(line, "This Vantorel b");
}

TEST(ProcessorCheck, ThisProcessorRunsThisBuild) {
    // The tests run, so the check let them start: the processor has what the build needs.
    EXPECT_EQ(BuildFeatures & ~ProcessorFeatures(), 0u);
#if defined(__x86_64__) && defined(__POPCNT__)
    EXPECT_TRUE(BuildFeatures & Popcnt);
#endif
}

}  // namespace
