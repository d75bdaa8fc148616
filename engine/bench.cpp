#include "engine/bench.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "backend/fen.h"
#include "engine/engine.h"
#include "utils/line_reader.h"

namespace engine {

namespace {

[[noreturn]] void fail(const std::string& message) {
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    if (std::tm* local = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", local);
    std::fprintf(stderr, "%s%s\n", stamp, message.c_str());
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

std::vector<positionTest> loadEPD(const std::string& fileLocation) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(fileLocation, ec).lexically_normal();
    if (ec) path = fileLocation;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) fail("open " + path.string() + ": " + std::strerror(errno));

    std::vector<positionTest> tests;
    std::string line;
    utils::ReadStatus status;
    int64_t lineNumber = 0;
    // A skipped line changes the node count: say which, so the signature never moves silently.
    auto skip = [&](const std::string& reason) {
        std::fprintf(stderr, "%s:%lld: line skipped: %s\n", path.c_str(), static_cast<long long>(lineNumber),
                     reason.c_str());
    };
    while ((status = utils::ReadLine(file, line)) == utils::ReadStatus::Line) {
        ++lineNumber;
        std::string reason;
        if (auto test = readEPDLine(line, &reason)) tests.push_back(std::move(*test));
        else skip(reason);
    }
    bool readError = status == utils::ReadStatus::Error;
    int readErrno = errno;
    std::fclose(file);
    if (readError) {
        if (line.size() + 1 >= utils::MaxLineBytes)
            fail("read " + path.string() + ": line longer than " + std::to_string(utils::MaxLineBytes) + " bytes");
        fail("read " + path.string() + ": " + std::strerror(readErrno));
    }
    return tests;
}

void Benchmark() {
    Engine e = NewEngine();
    e.Threads.Val = 1;
    e.Hash.Val = 256;
    std::vector<positionTest> tests = loadEPD("./engine/test_positions/WinAtChess.epd");

    auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    for (const positionTest& test : tests) {
        // Smaller tables than asked for make the figures incomparable: say so, off the report.
        for (const std::string& diagnostic : e.NewGame()) std::fprintf(stderr, "%s\n", diagnostic.c_str());
        int64_t nodes = 0;
        // Each report overwrites the last: the count is that of the last completed iteration.
        e.Update = [&nodes](const SearchInfo& info) { nodes = info.Nodes; };
        SearchParams params;
        params.Positions = std::span<const backend::Position>(&test.position, 1);
        params.Limits.Depth = 5;
        e.Search(utils::CancelToken::Root(), params);
        total += nodes;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Under a second the whole seconds are 0: the speed then comes from the milliseconds.
    int64_t nps = seconds > 0 ? total / seconds : total * 1000 / std::max<int64_t>(ms, 1);

    std::printf("Time\t:\t%lld\n", static_cast<long long>(ms));
    std::printf("Nodes\t:\t%lld\n", static_cast<long long>(total));
    std::printf("NPS\t:\t%lld\n", static_cast<long long>(nps));
    std::fflush(stdout);
}

}  // namespace engine
