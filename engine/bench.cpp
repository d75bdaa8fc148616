#include "engine/bench.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "backend/fen.h"
#include "engine/engine.h"
#include "utils/failure.h"
#include "utils/files.h"
#include "utils/line_reader.h"

namespace engine {

namespace {

// "YYYY/MM/DD HH:MM:SS " (local time) and the message, on one line of standard error. The
// message comes in parts, so that saying memory has run out needs none.
void printDated(std::initializer_list<std::string_view> parts) {
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    if (std::tm* local = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", local);
    std::fputs(stamp, stderr);
    for (std::string_view part : parts) std::fwrite(part.data(), 1, part.size(), stderr);
    std::fputc('\n', stderr);
}

[[noreturn]] void fail(const std::string& message) {
    printDated({message});
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(1);
}

// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

std::optional<positionTest> readEPDLine(std::string_view line, std::string* skipReason) {
    auto skip = [&](std::string reason) -> std::optional<positionTest> {
        if (skipReason) *skipReason = std::move(reason);
        return std::nullopt;
    };
    auto halves = split(line, " bm ");
    // A line without a best-move operation ended by ";" has no record to give.
    if (halves.size() < 2) return skip("no \" bm \" operation");
    auto operations = split(halves[1], ";");
    if (operations.size() < 2) return skip("no \";\" after the best moves");
    // The suite is outside data: a FEN the board could not handle is skipped, not searched,
    // and the position searched is the one the checked reader built, never the raw text's.
    auto [position, reason] = backend::ParseCheckedFen(halves[0]);
    if (!reason.empty()) return skip(reason);
    positionTest test;
    test.position = position;
    for (std::string_view word : split(operations[0], " ")) test.bestMoves.emplace_back(word);
    test.id = std::string(operations[1]);
    return test;
}

namespace {

// Reads the records of a suite line by line with readLine (a utils::ReadLine on the suite's
// bytes); name stands for the suite in the messages. A read error ends the program.
template <typename ReadLine>
std::vector<positionTest> readEPD(ReadLine readLine, const std::string& name) {
    std::vector<positionTest> tests;
    std::string line;
    utils::ReadStatus status;
    int64_t lineNumber = 0;
    // A skipped line changes the node count: say which, so the signature never moves silently.
    auto skip = [&](const std::string& reason) {
        std::fprintf(stderr, "%s:%lld: line skipped: %s\n", name.c_str(), static_cast<long long>(lineNumber),
                     reason.c_str());
    };
    while ((status = readLine(line)) == utils::ReadStatus::Line) {
        ++lineNumber;
        std::string reason;
        if (auto test = readEPDLine(line, &reason)) tests.push_back(std::move(*test));
        else skip(reason);
    }
    const int readErrno = errno;
    if (status == utils::ReadStatus::TooLong)
        fail("read " + name + ": line longer than " + std::to_string(utils::MaxLineBytes) + " bytes");
    if (status == utils::ReadStatus::OutOfMemory) fail("read " + name + ": out of memory");
    if (status == utils::ReadStatus::Error) fail("read " + name + ": " + std::strerror(readErrno));
    return tests;
}

}  // namespace

// Made by the build from engine/test_positions/WinAtChess.epd (tools/embed/embed_file.cpp).
extern const char BuiltInSuiteText[];
extern const std::size_t BuiltInSuiteTextSize;

std::vector<positionTest> loadEPD(const std::string& fileLocation) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(fileLocation, ec).lexically_normal();
    if (ec) path = fileLocation;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(utils::OpenForReading(path), &std::fclose);
    if (!file) fail("open " + utils::PathText(path) + ": " + std::strerror(errno));
    return readEPD([&file](std::string& line) { return utils::ReadLine(file.get(), line); }, utils::PathText(path));
}

std::vector<positionTest> loadBuiltInSuite() {
    const std::string name = "built-in engine/test_positions/WinAtChess.epd";
    // Read from memory under the file's own line rules, so both read every line alike.
    std::string_view text(BuiltInSuiteText, BuiltInSuiteTextSize);
    return readEPD([&text](std::string& line) { return utils::ReadLine(text, line); }, name);
}

std::vector<positionTest> loadBenchSuite() {
    // Only an entry that is not there at all gives way to the built-in copy: one that is there
    // (a file, a directory, a dangling link) is read, and an error reading it is an error.
    std::error_code ec;
    if (std::filesystem::symlink_status(SuitePath, ec).type() == std::filesystem::file_type::not_found)
        return loadBuiltInSuite();
    return loadEPD(SuitePath);
}

namespace {

// The suite's position i (from 0) for the messages: "position 3 of 300 (id "WAC.003")".
struct PositionName {
    char number[64];
    std::string_view id;
    PositionName(const std::vector<positionTest>& suite, size_t i) {
        std::snprintf(number, sizeof number, "position %zu of %zu", i + 1, suite.size());
        const std::string& text = suite[i].id;
        id = std::string_view(text).substr(std::min(text.find_first_not_of(' '), text.size()));
    }
};

// One position: fresh tables, then the search to depth 5; its node count, or a failure (the
// tables not to be had, memory running out in the search) said on standard error.
std::optional<int64_t> benchPosition(Engine& e, const std::vector<positionTest>& suite, size_t i) {
    const positionTest& test = suite[i];
    const PositionName name(suite, i);
    const std::string_view open = name.id.empty() ? "" : " (", close = name.id.empty() ? "" : ")";
    try {
        const std::vector<std::string> diagnostics = e.NewGame();
        // Without its tables the position goes unsearched and every total would be short.
        if (!e.Ready()) {
            const std::string size = std::to_string(e.Hash.Val);
            printDated({"bench stopped: ", name.number, open, name.id, close,
                        " was not searched: out of memory for its ", size, " MB tables"});
            return std::nullopt;
        }
        // Smaller tables than asked for make the figures incomparable: say so, off the report.
        for (const std::string& diagnostic : diagnostics) std::fprintf(stderr, "%s\n", diagnostic.c_str());
        int64_t nodes = 0;
        // Each report overwrites the last: the count is that of the last completed iteration.
        e.Update = [&nodes](const SearchInfo& info) { nodes = info.Nodes; };
        SearchParams params;
        params.Positions = std::span<const backend::Position>(&test.position, 1);
        params.Limits.Depth = 5;
        e.Search(utils::CancelToken::Root(), params);
        return nodes;
    } catch (const std::exception& failure) {
        printDated({"bench stopped: ", name.number, open, name.id, close, " failed: ", utils::FailureReason(failure)});
        return std::nullopt;
    }
}

}  // namespace

int Benchmark(const std::vector<positionTest>& suite) {
    Engine e = NewEngine();
    e.Threads.Val = 1;
    e.Hash.Val = 256;
    // Each position gets fresh tables, of which its short search touches a small part: the
    // system zeroes those pages as they are used, as it always has for the bench's figures.
    e.PrepareTables = false;

    auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    for (size_t i = 0; i < suite.size(); ++i) {
        const std::optional<int64_t> nodes = benchPosition(e, suite, i);
        if (!nodes) {
            std::fflush(stderr);
            return 1;
        }
        total += *nodes;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // From the milliseconds: whole seconds would be off by up to half for a run of a few seconds.
    int64_t nps = ms > 0 ? total * 1000 / ms : total;

    std::printf("Time\t:\t%lld\n", static_cast<long long>(ms));
    std::printf("Nodes\t:\t%lld\n", static_cast<long long>(total));
    std::printf("NPS\t:\t%lld\n", static_cast<long long>(nps));
    std::fflush(stdout);
    return 0;
}

int Benchmark() {
    std::vector<positionTest> suite;
    try {
        suite = loadBenchSuite();
    } catch (const std::bad_alloc&) {
        printDated({"bench stopped: out of memory while reading the suite"});
        std::fflush(stderr);
        return 1;
    }
    return Benchmark(suite);
}

}  // namespace engine
