// One allocation failure at a time, walked through every allocation that a UCI session and a
// bench run make, on every thread: whatever fails, the engine never aborts, every "go" gets a
// legal move, and bench either names the position it could not search and exits 1 or gives
// its usual total. The failures come from tests/failalloc (an LD_PRELOAD library, glibc only),
// so the walk runs in the plain build only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/fen.h"
#include "backend/move_gen.h"
#include "backend/position.h"
#include "failalloc/failalloc.h"
#include "process_util.h"

namespace {

using Words = std::vector<std::string>;

#if defined(VANTOREL_FAILALLOC) && defined(__GLIBC__)

// Guards against a run that hangs (which is itself a failure); nothing asserts on timing.
constexpr int GuardMs = 20000;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// "YYYY/MM/DD HH:MM:SS " and a message: bench's errors.
bool isDated(const std::string& line) {
    const std::string form = "dddd/dd/dd dd:dd:dd ";
    if (line.size() <= form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != form[i]) return false;
    return true;
}

// The file the failing library writes its counts into, shared with this test.
class CountsFile {
public:
    CountsFile() {
        char name[] = "/tmp/vantorel-failalloc-XXXXXX";
        fd_ = mkstemp(name);
        if (fd_ < 0 || ftruncate(fd_, sizeof(FailallocCounts)) != 0) throw std::runtime_error("counts file");
        path_ = name;
    }
    ~CountsFile() {
        close(fd_);
        unlink(path_.c_str());
    }
    CountsFile(const CountsFile&) = delete;
    CountsFile& operator=(const CountsFile&) = delete;
    const std::string& path() const { return path_; }
    FailallocCounts read() const {
        FailallocCounts counts{};
        if (pread(fd_, &counts, sizeof counts, 0) != static_cast<ssize_t>(sizeof counts))
            throw std::runtime_error("counts file");
        return counts;
    }

private:
    int fd_ = -1;
    std::string path_;
};

struct Failure {
    int thread = -1;  // none
    uint64_t index = 0;
};

struct Outcome {
    std::string problem;  // empty when every rule held
    FailallocCounts counts{};
};

// Runs the engine under the library, failing the chosen allocation; session drives it and
// returns what went wrong, if anything.
using Session = std::function<std::string(testutil::ChildProcess&)>;

Outcome runUnder(Failure failure, const std::vector<std::string>& args, const std::string& cwd, const Session& session) {
    CountsFile counts;
    testutil::ChildOptions options;
    options.cwd = cwd;
    options.errorToOutput = true;
    options.environment = {std::string("LD_PRELOAD=") + VANTOREL_FAILALLOC, "FAILALLOC_COUNTS=" + counts.path()};
    if (failure.thread >= 0) {
        options.environment.push_back("FAILALLOC_THREAD=" + std::to_string(failure.thread));
        options.environment.push_back("FAILALLOC_INDEX=" + std::to_string(failure.index));
    }
    Outcome outcome;
    {
        testutil::ChildProcess child(testutil::BinaryPath("vantorel"), args, options);
        outcome.problem = session(child);
    }
    outcome.counts = counts.read();
    return outcome;
}

// The exit status, as ChildProcess gives it, is an abort or a crash.
std::string badStatus(int status) {
    if (status < 0) return "did not end";
    if (status >= 128) return "ended by signal " + std::to_string(status - 128);
    return "";
}

// Walks one failure through every allocation the failure-free run made, runs side by side;
// returns the runs that broke a rule, with their failure.
Words walk(const std::vector<std::string>& args, const std::string& cwd, const Session& session, size_t& runs) {
    const Outcome clean = runUnder({}, args, cwd, session);
    if (!clean.problem.empty()) return {"without a failure: " + clean.problem};
    std::vector<Failure> failures;
    for (int thread = 0; thread < FailallocMaxThreads; ++thread)
        for (uint64_t index = 0; index < clean.counts.allocations[thread]; ++index) failures.push_back({thread, index});
    runs = failures.size();

    std::atomic<size_t> next{0};
    std::mutex mutex;
    Words broken;
    const size_t workers = std::clamp<size_t>(testutil::AllowedCpus().size(), 2, 8);
    std::vector<std::thread> pool;
    for (size_t w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < failures.size();) {
                const Failure f = failures[i];
                const Outcome outcome = runUnder(f, args, cwd, session);
                if (outcome.problem.empty()) continue;
                std::lock_guard lock(mutex);
                broken.push_back("thread " + std::to_string(f.thread) + ", allocation " + std::to_string(f.index) +
                                 (outcome.counts.failed ? "" : " (not reached)") + ": " + outcome.problem);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    std::sort(broken.begin(), broken.end());
    return broken;
}

std::set<std::string> legalMoves(const std::string& fen, const Words& moves) {
    backend::Position pos = backend::ParseFen(fen);
    for (const std::string& m : moves) pos = backend::MakeMoveLAN(pos, m).first;
    std::set<std::string> legal;
    for (const auto& m : backend::GenerateAllLegalMoves(pos)) legal.insert(backend::String(m.move));
    return legal;
}

// A GUI's session, step by step: each command waits for its answer, so that every run makes
// the same allocations up to its failure. Every "go" must be answered with a legal move, and
// "uci" and "isready" with their last lines, failure or not.
std::string goSession(testutil::ChildProcess& child, const std::string& threads) {
    const std::string start(backend::StartFen);
    std::optional<std::string> banner = child.ReadLine(GuardMs);
    if (banner && startsWith(*banner, "vantorel: ")) {
        // Start-up could not be finished: it says so and fails, before reading a word.
        const int status = child.Wait(GuardMs);
        return status == 1 ? "" : "start-up ended with status " + std::to_string(status);
    }
    if (banner != "Vantorel 1.0.0") return "banner " + banner.value_or("missing");
    // Reads until a line starting with one of the prefixes; empty at the end of output. A
    // "position" that failed says so, and leaves the position as it was.
    bool positionKept = false;
    auto await = [&](const Words& prefixes) -> std::string {
        while (std::optional<std::string> line = child.ReadLine(GuardMs)) {
            if (startsWith(*line, "info string position failed: ")) positionKept = true;
            for (const std::string& prefix : prefixes)
                if (startsWith(*line, prefix)) return *line;
        }
        return "";
    };
    Words moves;  // of the position the engine holds
    auto answered = [&](const std::string& line, const Words& sent, const std::string& go) {
        if (!positionKept) moves = sent;
        positionKept = false;
        if (line.empty()) return "no bestmove for " + go;
        if (!startsWith(line, "bestmove ") || !legalMoves(start, moves).count(line.substr(9)))
            return go + " answered " + line;
        return std::string();
    };

    child.Send("uci");
    if (await({"uciok"}).empty()) return "no uciok";
    child.Send("setoption name Threads value " + threads);
    child.Send("setoption name Hash value 16");
    child.Send("isready");
    if (await({"readyok"}).empty()) return "no readyok";

    child.Send("position startpos moves e2e4");
    child.Send("go depth 4");
    if (std::string p = answered(await({"bestmove "}), {"e2e4"}, "go depth 4"); !p.empty()) return p;

    // Stopped once it has reported; or answered already, when it failed first.
    child.Send("position startpos");
    child.Send("go infinite");
    std::string line = await({"info depth ", "bestmove "});
    if (startsWith(line, "info depth ")) {
        child.Send("stop");
        line = await({"bestmove "});
    }
    if (std::string p = answered(line, {}, "go infinite"); !p.empty()) return p;

    // "quit" right behind a "go": the search is stopped and answers, then the engine ends.
    child.Send("go depth 3\nquit");
    if (std::string p = answered(await({"bestmove "}), moves, "go depth 3"); !p.empty()) return p;
    child.CloseInput();
    child.ReadAll(GuardMs);
    const int status = child.Wait(GuardMs);
    if (status != 0) return badStatus(status).empty() ? "exit status " + std::to_string(status) : badStatus(status);
    return "";
}

class FailureWalk : public ::testing::Test {
protected:
    void SetUp() override {
        // The cross checks drive other systems' engines through launch scripts: the library
        // would be loaded into the emulator, not into the engine.
        if (const char* dir = std::getenv("VANTOREL_TEST_BINARY_DIR"); dir && *dir)
            GTEST_SKIP() << "the walk runs against this build's own engine only";
        static std::once_flag once;
        std::call_once(once, [] { backend::Init(); });
    }
};

TEST_F(FailureWalk, EveryGoIsAnsweredWhateverAllocationFails) {
    for (const std::string threads : {"1", "3"}) {
        SCOPED_TRACE("Threads " + threads);
        size_t runs = 0;
        const Words broken =
            walk({}, "", [&](testutil::ChildProcess& child) { return goSession(child, threads); }, runs);
        EXPECT_GT(runs, 0u);
        EXPECT_EQ(broken, Words{}) << runs << " runs";
    }
}

// A suite of three positions, found in the working directory in place of the built-in one.
TEST_F(FailureWalk, BenchNamesThePositionItCouldNotSearch) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vantorel-walk-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "engine" / "test_positions");
    {
        std::ofstream suite(dir / "engine" / "test_positions" / "WinAtChess.epd");
        suite << "2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - bm Qg6; id \"WAC.001\";\n"
                 "8/7p/5k2/5p2/p1p2P2/Pr1pPK2/1P1R3P/8 b - - bm Rxb2; id \"WAC.002\";\n"
                 "5rk1/1ppb3p/p1pb4/6q1/3P1p1r/2P1R2P/PP1BQ1P1/5RKN w - - bm Rg3; id \"WAC.003\";\n";
    }
    std::string total;
    const Session bench = [&total](testutil::ChildProcess& child) -> std::string {
        const Words lines = child.ReadAll(GuardMs);
        const int status = child.Wait(GuardMs);
        if (std::string bad = badStatus(status); !bad.empty()) return bad;
        if (status == 0) {
            // Succeeded: with the same count as ever (the first run sets it).
            auto nodes = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return startsWith(l, "Nodes"); });
            if (nodes == lines.end()) return "exit status 0 without totals";
            if (total.empty()) total = *nodes;
            return *nodes == total ? "" : "a total of " + *nodes + " instead of " + total;
        }
        // Failed: naming the position, or (before any was searched) with the dated line of a
        // suite that cannot be read, or the line of a start-up that could not be finished.
        if (status == 1 && lines.size() == 1 && (isDated(lines[0]) || startsWith(lines[0], "vantorel: "))) return "";
        return "exit status " + std::to_string(status) + (lines.empty() ? "" : ": " + lines.back());
    };
    size_t runs = 0;
    const Words broken = walk({"bench"}, dir.string(), bench, runs);
    std::filesystem::remove_all(dir);
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(broken, Words{}) << runs << " runs";
}

#else

TEST(FailureWalk, NeedsTheFailingAllocator) {
    GTEST_SKIP() << "the failing allocator is built only for glibc, without sanitizers";
}

#endif

}  // namespace
