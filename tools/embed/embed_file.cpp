// Build step: writes a C++ source that holds a file's bytes as an array, so that the program
// carries a copy of a data file from the tree and needs nothing at run time.
//
//     embed_file INPUT OUTPUT NAMESPACE NAME
//
// OUTPUT defines `const char NAME[]` (the bytes of INPUT and a final NUL, which is not
// counted) and `const std::size_t NAMESize` in NAMESPACE. Exit status 0, or 1 with a message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT NAMESPACE NAME\n", argv[0]);
        return 1;
    }
    const std::string input = argv[1], output = argv[2], space = argv[3], name = argv[4];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], input.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
        return 1;
    }

    std::ostringstream out;
    const size_t slash = input.find_last_of('/');
    out << "// Generated at build time from " << (slash == std::string::npos ? input : input.substr(slash + 1))
        << " by tools/embed/embed_file.cpp: do not edit.\n"
        << "#include <cstddef>\n\n"
        << "namespace " << space << " {\n\n"
        << "extern const char " << name << "[];\n"
        << "extern const std::size_t " << name << "Size;\n\n"
        << "const char " << name << "[] = {";
    // Character literals with hexadecimal escapes: the same bytes whether char is signed or not.
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out << (i % 12 == 0 ? "\n    " : " ") << "'\\x" << digits[byte >> 4] << digits[byte & 15] << "',";
    }
    out << "\n    '\\0'};\n"
        << "const std::size_t " << name << "Size = " << bytes.size() << ";\n\n"
        << "}  // namespace " << space << "\n";

    // Written whole under a temporary name, then renamed: an interrupted build never leaves a
    // truncated source that looks up to date.
    const std::string temporary = output + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot rename %s to %s: %s\n", argv[0], temporary.c_str(), output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
