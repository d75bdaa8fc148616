#include "engine/time_manager.h"

#include <algorithm>

#include "backend/bitboard.h"

namespace engine {

namespace {

// Without any limit a "go" searches for this long.
constexpr int64_t DefaultMoveTimeMs = 1000;
// Sudden death: the target is a fiftieth of the clock (with 25 increments), the hard limit ten times that.
constexpr int64_t SuddenDeathDivisor = 50;
constexpr int64_t SuddenDeathIncrements = 25;
constexpr int64_t SuddenDeathHardFactor = 5;
// With moves to go: spread over a few more moves than announced.
constexpr int64_t IdealExtraMoves = 5;
constexpr int64_t HardExtraMoves = 7;
constexpr int64_t HardFactor = 4;
// Iterations below this depth are too noisy to change the target.
constexpr int64_t MinAdjustDepth = 4;

struct Extension {
    int64_t margin;   // centipawns the score must move by
    int64_t divisor;  // the target grows by target / divisor
};
constexpr Extension FallExtensions[] = {{16, 20}, {21, 20}, {61, 20}};
constexpr Extension RiseExtensions[] = {{23, 40}, {46, 20}};

// Clock values from the GUI are clamped to about 31 years before any arithmetic, so that even
// absurd ones ("go wtime 99999999999999999999" reads as the largest integer) cannot overflow
// the sums below or the conversion to nanoseconds; every real clock is far inside the bound.
constexpr int64_t MaxClockMs = 1'000'000'000'000;
int64_t clampMs(int64_t ms) { return std::clamp(ms, -MaxClockMs, MaxClockMs); }

Nanoseconds fromMs(int64_t ms) { return Nanoseconds(clampMs(ms) * 1000000); }

}  // namespace

Nanoseconds depthMoveTimeManager::hardTimeout() const { return duration <= 0 ? Nanoseconds(0) : fromMs(duration); }

bool depthMoveTimeManager::isSoftTimeout(int64_t completedDepth, int64_t) const {
    return depth > 0 && completedDepth >= depth;
}

bool tournamentTimeManager::isSoftTimeout(int64_t, int64_t) const {
    return utils::Clock::now() - startedAt >= ideal;
}

void tournamentTimeManager::updateTime(int64_t depth, int64_t score) {
    int64_t old = lastScore;
    lastScore = score;
    if (depth < MinAdjustDepth) return;
    // A falling score earns up to three steps of 5 %, a jump 2.5 % and then 5 %; each rule
    // that holds extends the target as lengthened by the rules before it.
    for (const auto& rule : FallExtensions)
        if (old > score + rule.margin) ideal += ideal / rule.divisor;
    for (const auto& rule : RiseExtensions)
        if (score > old + rule.margin) ideal += ideal / rule.divisor;
}

std::unique_ptr<tournamentTimeManager> newTournamentTimeManager(const LimitsType& limits, int64_t overhead,
                                                                int64_t sideToMove) {
    auto tm = std::make_unique<tournamentTimeManager>();
    tm->startedAt = limits.StartTime == utils::Clock::time_point{} ? utils::Clock::now() : limits.StartTime;
    const bool white = sideToMove == backend::White;
    const int64_t time = clampMs(white ? limits.WhiteTime : limits.BlackTime);
    const int64_t inc = clampMs(white ? limits.WhiteIncrement : limits.BlackIncrement);
    const int64_t movesToGo = clampMs(limits.MovesToGo);
    int64_t ideal, hard;
    if (movesToGo <= 0) {
        ideal = (time + SuddenDeathIncrements * inc) / SuddenDeathDivisor;
        hard = (SuddenDeathHardFactor * (time + SuddenDeathIncrements * inc)) / SuddenDeathDivisor;
    } else {
        ideal = (3 * (inc + time / (movesToGo + IdealExtraMoves))) / 4;
        hard = HardFactor * (inc + time / (movesToGo + HardExtraMoves));
    }
    ideal = std::min(ideal, time - clampMs(overhead));
    hard = std::min(hard, time - clampMs(overhead));
    tm->ideal = fromMs(ideal);
    tm->hard = fromMs(hard);
    tm->lastScore = 0;
    return tm;
}

std::unique_ptr<timeManager> newTimeManager(const LimitsType& limits, int64_t overhead, int64_t sideToMove) {
    // A clock of zero or less leaves both limits at or below zero: the search answers at once.
    if (limits.WhiteTime > 0 || limits.BlackTime > 0 || limits.ClockGiven)
        return newTournamentTimeManager(limits, overhead, sideToMove);
    if (limits.MoveTime > 0) return std::make_unique<depthMoveTimeManager>(limits.MoveTime, 0);
    if (limits.Depth > 0) return std::make_unique<depthMoveTimeManager>(0, limits.Depth);
    if (limits.Infinite) return std::make_unique<depthMoveTimeManager>(0, 0);
    return std::make_unique<depthMoveTimeManager>(DefaultMoveTimeMs, 0);
}

}  // namespace engine
