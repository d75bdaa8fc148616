#pragma once
// The engine object: the four options, the per-thread search records, the hash tables of a
// game, and one search at a time. The front end and the benchmark drive it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "backend/position.h"
#include "utils/cancel.h"

namespace engine {

struct IntUciOption {
    std::string Name;
    int64_t Min = 0;
    int64_t Max = 0;
    int64_t Val = 0;
};

// Limits of one "go"; zero means not given. Ponder, Nodes and Mate are carried, not used.
struct LimitsType {
    bool Ponder = false;
    bool Infinite = false;
    int64_t WhiteTime = 0;
    int64_t BlackTime = 0;
    int64_t WhiteIncrement = 0;
    int64_t BlackIncrement = 0;
    int64_t MoveTime = 0;
    int64_t MovesToGo = 0;
    int64_t Depth = 0;
    int64_t Nodes = 0;
    int64_t Mate = 0;
    // A "wtime" or "btime" was given, whatever its value: a clock at or below zero is still a
    // clock (it asks for a move at once), not the absence of one.
    bool ClockGiven = false;
    // When the "go" was read: the clock and the time limits run from here. The default (the
    // clock's epoch) means the moment the search starts.
    utils::Clock::time_point StartTime{};
};

struct SearchParams {
    // The game from its first position to the one to search (the last); not empty.
    std::span<const backend::Position> Positions;
    LimitsType Limits;
};

// Mate: moves to mate (> 0 when the side to move mates, < 0 when mated), 0 for no mate score
// and for a root that is checkmated already, which Mated tells apart ("mate 0").
struct UciScore {
    int64_t Mate = 0;
    int64_t Centipawn = 0;
    bool Mated = false;
};

struct SearchInfo {
    UciScore Score;
    int64_t Depth = 0;
    int64_t Nodes = 0;
    std::vector<backend::Move> Moves;  // principal variation
};

class timeManager;
struct thread;

// ---- Refused resources, for tests ----
// The requests the engine makes that the system may refuse for want of memory or threads.
enum class Resource {
    ThreadRecord,     // NewGame: one search record (index: the record)
    WorkerThread,     // a search with several threads: one worker (index: its record)
    GoThread,         // the front end: the thread that runs the search of a "go" (index 0)
    RootResult,       // a root search, on its task's thread: the copy of its line (index: the depth)
};
// When set, called right before each such request; it may throw what the refused request
// throws (std::bad_alloc, std::system_error) so that tests reach the recovery. Set only by
// tests, and only while no search runs.
extern void (*RefuseResource)(Resource what, size_t index);

class Engine {
public:
    Engine();
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    IntUciOption Hash;          // transposition table, megabytes
    IntUciOption Threads;       // search threads
    IntUciOption MoveOverhead;  // milliseconds kept in reserve per move
    IntUciOption PawnHash;      // pawn-king table, megabytes

    // Called on the search thread after each completed iteration.
    std::function<void(const SearchInfo&)> Update = [](const SearchInfo&) {};
    // Whether NewGame makes the tables resident (zeroed, preferring large pages) before it
    // returns. The benchmark, whose short fixed-depth searches on fresh tables touch a small
    // part of them, turns it off and lets the system zero pages as they are first used.
    bool PrepareTables = true;

    // Called with a one-line note about a search that cannot run as asked (the front end
    // prints it as "info string"); does nothing by default.
    std::function<void(const std::string&)> Diagnostic = [](const std::string&) {};

    // Hash, Threads, PawnHash, MoveOverhead: the order the front end lists and matches them.
    std::array<IntUciOption*, 4> GetOptions();

    // Re-creates both hash tables and the thread records from the current options. The old
    // tables are released before the new ones are allocated. Returns diagnostics for the
    // front end to print (for example a table that had to be made smaller than asked). When
    // memory runs out part way, everything is released and the engine is left not ready,
    // with one diagnostic; the next NewGame (or Search) starts again.
    //
    // The tables are ready to use on return (see PrepareTables): no search pays for faulting
    // in and zeroing fresh memory. Tables and records that no search has used since they were
    // made, at the sizes the options ask for, already are what new ones would be: they are
    // kept as they are (a tournament manager sends several "isready" a move). A table of the
    // asked size that a search has used is zeroed where it stands.
    std::vector<std::string> NewGame();
    // Whether the last NewGame completed.
    bool Ready() const;

    // Searches the last position of the list; returns the move to play (0 when none). An
    // engine that is not ready first runs NewGame, reporting through Diagnostic; if that
    // fails too, the answer is a legal move chosen without search. A failure part way (on
    // any of the search's threads) leaves as an exception once every task has ended; the
    // move to answer is then BestMoveSoFar, or an unsearched one when it is 0.
    backend::Move Search(const utils::CancelToken& token, const SearchParams& searchParams);
    // The move of the last search's last report (0 when it reported none).
    backend::Move BestMoveSoFar() const { return reportedMove; }

    // Sum of the node counters of all thread records, the single-thread search's copy included
    // (may be slightly stale during a search).
    int64_t nodes() const;

    // ---- Search state; the search package reads and writes these ----
    std::unique_ptr<utils::CancelToken> done;           // the current search's innermost token
    std::unordered_set<uint64_t> RepeatedPositions;      // keys seen twice since the last irreversible move
    int64_t MovesCount = 0;
    std::unique_ptr<engine::timeManager> timeManager;    // of the current search
    std::vector<std::unique_ptr<thread>> threads;        // one record per search thread
    std::unique_ptr<thread> searchCopy;                   // the single-thread search's copy of record 0
    bool ready = false;
    bool tablesUsed = false;  // a search has run on the tables and records since NewGame made them
    backend::Move reportedMove = 0;  // see BestMoveSoFar; written by the driver only
    // The driver calls this after each report of a search with the result's move.
    void noteReported(backend::Move m) {
        if (m != 0) reportedMove = m;
    }

    // NewGame's work, which may throw std::bad_alloc part way; and what it drops on failure.
    std::vector<std::string> makeGame();
    // Whether the tables and records are as NewGame would make them now: made at the sizes
    // the options ask for, ready to use, and used by no search since.
    bool gameIsFresh() const;
    void releaseGame();

    // Search's work up to the answer; Search adds the wait of "go infinite".
    backend::Move searchOnce(const utils::CancelToken& token, std::span<const backend::Position> positions,
                             const LimitsType& limits);
    void fillMoveHistory(std::span<const backend::Position> positions);
    // The driver: orders the root moves and runs one or several search threads. Every task it
    // starts has ended when it returns.
    backend::Move bestMove(const utils::CancelToken& token, const backend::Position& pos);
    backend::Move singleThreadBestMove(const utils::CancelToken& token, std::span<backend::EvaledMove> rootMoves);

    // The current time manager's operations.
    std::chrono::nanoseconds hardTimeout() const;
    bool isSoftTimeout(int64_t depth, int64_t nodes) const;
    void updateTime(int64_t depth, int64_t score);
};

Engine NewEngine();

// The first legal move of the position, unsearched (0 when there is none): the answer when
// no search can be made, since any legal move beats losing the game on time. It allocates
// nothing, so it serves when memory has run out.
backend::Move UnsearchedMove(const backend::Position& pos);

// Start-up step of the engine package (the middle-game pawn value the search uses).
void Init();

}  // namespace engine
