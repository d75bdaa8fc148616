#include "utils/float_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <version>

namespace utils {

namespace {

// Correctly rounded to `digits` significant digits, in printf's %e form: "-1.25e-07".
std::string scientific(double value, int digits) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    return buffer;
}

bool readsBackAs(const std::string& text, double value) { return std::strtod(text.c_str(), nullptr) == value; }

// The %e text of the next decimal of the same length away from zero ("1.25e-07" ->
// "1.26e-07"; none past "9.99...", which carries into a shorter text), and the next one nearer
// to zero ("1.25e-07" -> "1.24e-07", "1.00e+03" -> "9.99e+02"): where the nearest decimal of a
// length does not read back, the one beyond it can (a power of two has more room above).
std::string neighbour(std::string text, bool up) {
    const size_t start = text[0] == '-' ? 1 : 0, end = text.find('e');
    for (size_t i = end; i-- > start;) {
        if (text[i] == '.') continue;
        if (up ? text[i] < '9' : text[i] > '0') {
            text[i] = static_cast<char>(text[i] + (up ? 1 : -1));
            if (text[start] != '0') return text;
            // 1.00...e+N went down to 9.99...e+(N-1).
            char exponent[16];
            std::snprintf(exponent, sizeof exponent, "e%+03d", std::atoi(text.c_str() + end + 1) - 1);
            text[start] = '9';
            return text.substr(0, end) + exponent;
        }
        text[i] = up ? '0' : '9';
    }
    return "";
}

// The shortest %e text that reads back as value, and among those the nearest to it.
std::string shortestScientific(double value) {
    for (int digits = 1; digits < 17; ++digits) {
        const std::string nearest = scientific(value, digits);
        if (readsBackAs(nearest, value)) return nearest;
        for (bool up : {true, false}) {
            const std::string other = neighbour(nearest, up);
            if (!other.empty() && readsBackAs(other, value)) return other;
        }
    }
    return scientific(value, 17);  // 17 digits always read back
}

}  // namespace

std::string ShortestTextPortable(double value, std::chars_format format) {
    std::string text = shortestScientific(value);
    if (format != std::chars_format::fixed) return text;
    // Integers beyond 2^53: every text of their length reads back, and the exact one is the
    // nearest.
    if (std::fabs(value) >= 9007199254740992.0) {
        char buffer[320];
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    const bool negative = text[0] == '-';
    const size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    std::string fixed = negative ? "-" : "";
    if (exponent < 0) {
        fixed += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            fixed += digits + std::string(whole - digits.size(), '0');
        } else {
            fixed += digits.substr(0, whole) + "." + digits.substr(whole);
        }
    }
    return fixed;
}

std::string ShortestText(double value, std::chars_format format) {
#if defined(__cpp_lib_to_chars)
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string(buffer, written.ptr);
#else
    return ShortestTextPortable(value, format);
#endif
}

}  // namespace utils
