#pragma once
// How long one search may run: a clock-based manager for games with time controls, and a
// fixed one for a time per move, a depth or an infinite search.
#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "utils/cancel.h"

namespace engine {

using Nanoseconds = std::chrono::nanoseconds;

class timeManager {
public:
    virtual ~timeManager() = default;
    // The deadline of the search, measured from its start; 0 or less means none, except under
    // a clock (see hasDeadline).
    virtual Nanoseconds hardTimeout() const = 0;
    // Whether the search gets a deadline: a positive hard timeout always; a clock always, at
    // the start itself when no time is left beyond the move overhead.
    virtual bool hasDeadline() const { return hardTimeout() > Nanoseconds(0); }
    // Whether no further iteration should start after the one just completed.
    virtual bool isSoftTimeout(int64_t depth, int64_t nodes) const = 0;
    // The completed iteration's depth and root score (side to move's view, centipawns).
    virtual void updateTime(int64_t depth, int64_t score) = 0;
};

// "movetime", "depth", "infinite" or no limit at all.
class depthMoveTimeManager final : public timeManager {
public:
    depthMoveTimeManager(int64_t durationMs, int64_t depthLimit) : duration(durationMs), depth(depthLimit) {}
    Nanoseconds hardTimeout() const override;
    bool isSoftTimeout(int64_t completedDepth, int64_t nodes) const override;
    void updateTime(int64_t, int64_t) override {}

    int64_t duration;  // milliseconds; 0 = no time limit
    int64_t depth;     // 0 = no depth limit
};

// A game clock: a soft target that a falling or jumping score lengthens, and a hard limit.
class tournamentTimeManager final : public timeManager {
public:
    Nanoseconds hardTimeout() const override { return hard; }
    bool hasDeadline() const override { return true; }
    bool isSoftTimeout(int64_t depth, int64_t nodes) const override;
    void updateTime(int64_t depth, int64_t score) override;

    Nanoseconds hard{0};
    Nanoseconds ideal{0};
    utils::Clock::time_point startedAt{};
    int64_t lastScore = 0;
};

// Picks the manager for the limits of a "go": a clock wins over "movetime", which wins over
// "depth"; with no limit at all the search gets one second. A clock at or below zero is a
// clock with no time left. The clock manager measures from limits.StartTime (now when unset).
std::unique_ptr<timeManager> newTimeManager(const LimitsType& limits, int64_t overhead, int64_t sideToMove);
std::unique_ptr<tournamentTimeManager> newTournamentTimeManager(const LimitsType& limits, int64_t overhead,
                                                                int64_t sideToMove);

}  // namespace engine
