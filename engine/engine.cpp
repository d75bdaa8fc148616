#include "engine/engine.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "backend/move_gen.h"
#include "engine/search.h"
#include "engine/time_manager.h"
#include "evaluation/eval.h"
#include "transposition/pawn_king_table.h"
#include "transposition/table_memory.h"
#include "transposition/transposition_table.h"
#include "utils/processors.h"

namespace engine {

void (*RefuseResource)(Resource what, size_t index) = nullptr;

namespace {

constexpr int64_t BytesPerMegabyte = 1048576;
constexpr int64_t TableEntryBytes = 16;

std::string reducedDiagnostic(const char* table, uint64_t got, uint64_t wanted) {
    return std::string(table) + " reduced to " + std::to_string(got * TableEntryBytes / BytesPerMegabyte) +
           " MB (could not allocate " + std::to_string(wanted * TableEntryBytes / BytesPerMegabyte) + " MB)";
}

}  // namespace

Engine::Engine()
    : Hash{"Hash", 4, transposition::MaxHashMegabytes, 256},
      Threads{"Threads", 1, utils::AvailableProcessors(), 1},
      MoveOverhead{"Move Overhead", 0, 10000, 50},
      PawnHash{"PawnHash", 0, 8, 2} {
    // One zeroed record without back-reference: usable only after NewGame.
    threads.push_back(std::make_unique<thread>());
}

Engine::~Engine() = default;

Engine::Engine(Engine&& other) noexcept
    : Hash(std::move(other.Hash)),
      Threads(std::move(other.Threads)),
      MoveOverhead(std::move(other.MoveOverhead)),
      PawnHash(std::move(other.PawnHash)),
      Update(std::move(other.Update)),
      PrepareTables(other.PrepareTables),
      Diagnostic(std::move(other.Diagnostic)),
      done(std::move(other.done)),
      RepeatedPositions(std::move(other.RepeatedPositions)),
      MovesCount(other.MovesCount),
      timeManager(std::move(other.timeManager)),
      threads(std::move(other.threads)),
      searchCopy(std::move(other.searchCopy)),
      ready(other.ready),
      tablesUsed(other.tablesUsed) {
    // The records point back at their engine, which has just moved.
    for (auto& t : threads)
        if (t->engine) t->engine = this;
    if (searchCopy && searchCopy->engine) searchCopy->engine = this;
}

Engine& Engine::operator=(Engine&& other) noexcept {
    if (this != &other) {
        Hash = std::move(other.Hash);
        Threads = std::move(other.Threads);
        MoveOverhead = std::move(other.MoveOverhead);
        PawnHash = std::move(other.PawnHash);
        Update = std::move(other.Update);
        Diagnostic = std::move(other.Diagnostic);
        done = std::move(other.done);
        RepeatedPositions = std::move(other.RepeatedPositions);
        MovesCount = other.MovesCount;
        timeManager = std::move(other.timeManager);
        threads = std::move(other.threads);
        searchCopy = std::move(other.searchCopy);
        PrepareTables = other.PrepareTables;
        ready = other.ready;
        tablesUsed = other.tablesUsed;
        for (auto& t : threads)
            if (t->engine) t->engine = this;
        if (searchCopy && searchCopy->engine) searchCopy->engine = this;
    }
    return *this;
}

Engine NewEngine() { return Engine(); }

void Init() { PawnValueMiddle = utils::Middle(evaluation::PawnValue); }

std::array<IntUciOption*, 4> Engine::GetOptions() { return {&Hash, &Threads, &PawnHash, &MoveOverhead}; }

std::vector<std::string> Engine::NewGame() {
    // Not ready until everything below is in place, so that a failure part way never leaves
    // a ready engine without its records.
    ready = false;
    try {
        std::vector<std::string> diagnostics = makeGame();
        ready = true;
        return diagnostics;
    } catch (const std::bad_alloc&) {
        releaseGame();
        return {"new game failed: out of memory (the next isready or go tries again)"};
    }
}

void Engine::releaseGame() {
    threads.clear();
    searchCopy.reset();
    transposition::GlobalTransTable = {};
    transposition::ReleasePawnKingTable();
}

bool Engine::gameIsFresh() const {
    if (!ready || tablesUsed || !PrepareTables || !searchCopy || transposition::GlobalTransTable.Written()) return false;
    const int64_t count = std::max<int64_t>(Threads.Val, 1);
    return threads.size() == static_cast<size_t>(count) &&
           transposition::GlobalTransTable.Size() == transposition::tableEntries(static_cast<uint64_t>(Hash.Val)) &&
           transposition::PawnKingTableSize() == transposition::tableEntries(static_cast<uint64_t>(PawnHash.Val));
}

std::vector<std::string> Engine::makeGame() {
    std::vector<std::string> diagnostics;
    // Nothing has run on the tables since they were made as the options still ask: they are
    // what new ones would be.
    if (gameIsFresh()) return diagnostics;
    tablesUsed = false;

    // A used table of the asked size is zeroed where it stands: its pages are already in
    // memory. Any other goes before its successor is allocated, so the largest settings never
    // hold two tables at once.
    const uint64_t wantedEntries = transposition::tableEntries(static_cast<uint64_t>(Hash.Val));
    const bool zeroedInPlace = PrepareTables && transposition::GlobalTransTable.Size() == wantedEntries;
    if (zeroedInPlace) {
        transposition::GlobalTransTable.Clear();
    } else {
        transposition::GlobalTransTable = {};
        transposition::GlobalTransTable = transposition::NewTransTable(static_cast<uint64_t>(Hash.Val));
        if (transposition::GlobalTransTable.Size() < wantedEntries)
            diagnostics.push_back(
                reducedDiagnostic("Hash table", transposition::GlobalTransTable.Size(), wantedEntries));
    }

    threads.clear();
    searchCopy.reset();
    const int64_t count = std::max<int64_t>(Threads.Val, 1);
    threads.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        if (RefuseResource) RefuseResource(Resource::ThreadRecord, static_cast<size_t>(i));
        threads.push_back(std::make_unique<thread>());  // value-initialised: zeroed, and so touched
        threads.back()->engine = this;
    }
    searchCopy = std::make_unique<thread>();
    searchCopy->engine = this;

    transposition::ReleasePawnKingTable();
    const uint64_t wantedPawnEntries = transposition::tableEntries(static_cast<uint64_t>(PawnHash.Val));
    auto pawnTable = std::make_unique<transposition::PKTable>(static_cast<uint64_t>(PawnHash.Val));
    if (pawnTable->Size() < wantedPawnEntries)
        diagnostics.push_back(reducedDiagnostic("Pawn hash table", pawnTable->Size(), wantedPawnEntries));
    // Fresh table memory is zeroed lazily by the system, on first touch: inside a search that
    // would come out of its clock (a 2 MB page at a time under large pages), and several
    // threads faulting in the shared tables at once serialise in the kernel. So the tables are
    // touched here, once. Without PrepareTables (the bench) only a one-thread search leaves
    // them to be touched as used.
    if (PrepareTables || count > 1) {
        if (!zeroedInPlace) transposition::GlobalTransTable.Clear();
        pawnTable->Clear();
    }
    transposition::InstallPawnKingTable(std::move(pawnTable));
    return diagnostics;
}

bool Engine::Ready() const { return ready; }

void Engine::fillMoveHistory(std::span<const backend::Position> positions) {
    MovesCount = static_cast<int64_t>(positions.size()) - 1;
    std::unordered_map<uint64_t, int> seen;
    for (size_t i = positions.size(); i-- > 0;) {
        ++seen[positions[i].Key];
        if (positions[i].FiftyMove == 0) break;  // nothing before an irreversible move repeats
    }
    RepeatedPositions.clear();
    for (const auto& [key, n] : seen)
        if (n >= 2) RepeatedPositions.insert(key);
}

backend::Move UnsearchedMove(const backend::Position& pos) {
    backend::MoveBuffer buffer;
    for (const backend::EvaledMove& m : backend::GenerateAllMoves(pos, buffer)) {
        backend::Position child;
        if (backend::MakeMove(pos, m.move, child)) return m.move;
    }
    return 0;
}

backend::Move Engine::Search(const utils::CancelToken& token, const SearchParams& searchParams) {
    LimitsType limits = searchParams.Limits;
    // The clock runs from the moment the "go" was read; a caller that did not say runs it from now.
    if (limits.StartTime == utils::Clock::time_point{}) limits.StartTime = utils::Clock::now();
    const backend::Move move = searchOnce(token, searchParams.Positions, limits);
    // "go infinite" ends only by "stop" (or quit): a search that ends by itself (a mate found,
    // one legal move or none, a depth cap) keeps its answer until then. A time limit given
    // beside "infinite" wins, as it wins over every other limit.
    if (limits.Infinite && !timeManager->hasDeadline()) token.Wait();
    return move;
}

backend::Move Engine::searchOnce(const utils::CancelToken& token, std::span<const backend::Position> positions,
                                 const LimitsType& limits) {
    reportedMove = 0;
    const backend::Position& pos = positions.back();
    timeManager = newTimeManager(limits, MoveOverhead.Val, pos.SideToMove);
    // A "go" before the first "isready" or "ucinewgame", or after a new game that failed,
    // makes the tables and records first.
    if (!ready) {
        for (const std::string& diagnostic : NewGame()) Diagnostic(diagnostic);
        // Still none: a legal move is better than none at all.
        if (!ready) return UnsearchedMove(pos);
    }
    fillMoveHistory(positions);
    // From here the tables hold this search's results: the next new game must make them anew.
    tablesUsed = true;

    const utils::CancelToken child = token.WithCancel();
    // Under a clock there is always a deadline: with no time left beyond the move overhead (or
    // a clock at or below zero) it is the start itself, and the answer comes at once.
    const utils::CancelToken inner =
        timeManager->hasDeadline()
            ? child.WithDeadline(limits.StartTime + std::chrono::duration_cast<utils::Clock::duration>(
                                                        std::max(timeManager->hardTimeout(), Nanoseconds(0))))
            : child;
    done = std::make_unique<utils::CancelToken>(inner);

    // Ends the search's own tokens on every way out (the driver has joined its tasks).
    struct CancelOnExit {
        const utils::CancelToken& token;
        ~CancelOnExit() { token.Cancel(); }
    } cancelOnExit{child};
    return bestMove(*done, pos);
}

int64_t Engine::nodes() const {
    int64_t sum = 0;
    for (const auto& t : threads) sum += t->nodes.load(std::memory_order_relaxed);
    if (searchCopy) sum += searchCopy->nodes.load(std::memory_order_relaxed);
    return sum;
}

std::chrono::nanoseconds Engine::hardTimeout() const { return timeManager->hardTimeout(); }
bool Engine::isSoftTimeout(int64_t depth, int64_t n) const { return timeManager->isSoftTimeout(depth, n); }
void Engine::updateTime(int64_t depth, int64_t score) { timeManager->updateTime(depth, score); }

}  // namespace engine
