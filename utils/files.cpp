/*
 * Opens native paths through the C library and spells them as UTF-8.
 */
#include "utils/files.h"

namespace utils {

std::FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    // No conversion exists from char8_t strings to std::string, so each unit is copied.
    return std::string(text.begin(), text.end());
}

}  // namespace utils
