#pragma once
// A cancellation token: a tree of cancellable scopes, each optionally with a deadline.
// Search threads poll Done() without waiting; waiters block on a channel and the token at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace utils {

using Clock = std::chrono::steady_clock;

class CancelToken {
public:
    // A root token that only an explicit Cancel() ends.
    static CancelToken Root();

    // A child that is cancelled with this token, or on its own Cancel().
    CancelToken WithCancel() const;
    // A child that is also done once the deadline has passed.
    CancelToken WithDeadline(Clock::time_point deadline) const;

    // Cancels this token and every token derived from it. Safe from any thread, idempotent.
    void Cancel() const;
    // Whether the token is cancelled or past its deadline. Never blocks.
    bool Done() const;
    // Blocks until Done(): until the token is cancelled, or its deadline has passed. Allocates
    // nothing, so it serves when memory has run out.
    void Wait() const;
    // The earliest deadline along the chain; time_point::max() when there is none.
    Clock::time_point Deadline() const;

    // A callable that cancels this token (the front end keeps one per search).
    std::function<void()> CancelHandle() const;

    // Calls fn (once) when the token is cancelled; returns an id for RemoveListener.
    // If the token is already cancelled, fn runs at once. Deadlines do not call listeners:
    // waiters wait with the deadline as their timeout instead.
    uint64_t AddListener(std::function<void()> fn) const;
    void RemoveListener(uint64_t id) const;

private:
    struct State {
        std::atomic<bool> cancelled{false};
        Clock::time_point deadline = Clock::time_point::max();
        std::mutex mutex;
        std::condition_variable cancelledSignal;  // notified (under mutex) when cancelled
        std::vector<std::weak_ptr<State>> children;
        std::vector<std::pair<uint64_t, std::function<void()>>> listeners;
        uint64_t nextListener = 1;
    };
    explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
    static void cancelState(const std::shared_ptr<State>& s);
    CancelToken derive(Clock::time_point deadline) const;

    std::shared_ptr<State> state_;
};

}  // namespace utils
