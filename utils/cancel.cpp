#include "utils/cancel.h"

#include "utils/event_loop.h"

namespace utils {

CancelToken CancelToken::Root() { return CancelToken(std::make_shared<State>()); }

CancelToken CancelToken::derive(Clock::time_point deadline) const {
    auto child = std::make_shared<State>();
    // A child can only tighten the limit: asking for 30 s under a parent with 10 s left gives 10
    // s.
    child->deadline = std::min(deadline, state_->deadline);
    bool cancelled;
    {
        // Checking and registering under one lock means a concurrent cancel either finds the child
        // in the list or is noticed here.
        std::lock_guard lock(state_->mutex);
        cancelled = state_->cancelled.load(std::memory_order_acquire);
        if (!cancelled) state_->children.push_back(child);
    }
    if (cancelled) child->cancelled.store(true, std::memory_order_release);
    return CancelToken(child);
}

CancelToken CancelToken::WithCancel() const { return derive(Clock::time_point::max()); }

CancelToken CancelToken::WithDeadline(Clock::time_point deadline) const { return derive(deadline); }

void CancelToken::cancelState(const std::shared_ptr<State>& s) {
    std::vector<std::weak_ptr<State>> children;
    {
        // Listeners run under the lock, so RemoveListener returning means the listener is not
        // running and never will: its owner may then be destroyed safely.
        std::lock_guard lock(s->mutex);
        if (s->cancelled.load(std::memory_order_relaxed)) return;
        s->cancelled.store(true, std::memory_order_release);
        s->cancelledSignal.notify_all();
        children.swap(s->children);
        for (auto& [id, fn] : s->listeners) fn();
        s->listeners.clear();
    }
    for (auto& weak : children)
        if (auto child = weak.lock()) cancelState(child);
}

void CancelToken::Cancel() const { cancelState(state_); }

bool CancelToken::Done() const {
    // Without threads, the "stop" that would cancel this token can only come in a turn of the
    // event loop; elsewhere this is nothing.
    TakeTurn();
    if (state_->cancelled.load(std::memory_order_acquire)) return true;
    return state_->deadline != Clock::time_point::max() && Clock::now() >= state_->deadline;
}

void CancelToken::Wait() const {
    if constexpr (!HasThreads) {
        // No other thread can cancel it: the cancel comes in a turn of the event loop.
        while (!Done()) WaitATurn();
        return;
    }
    std::unique_lock lock(state_->mutex);
    const auto cancelled = [&] { return state_->cancelled.load(std::memory_order_relaxed); };
    if (state_->deadline == Clock::time_point::max())
        state_->cancelledSignal.wait(lock, cancelled);
    else
        state_->cancelledSignal.wait_until(lock, state_->deadline, cancelled);
}

Clock::time_point CancelToken::Deadline() const { return state_->deadline; }

std::function<void()> CancelToken::CancelHandle() const {
    // The handle shares ownership of the state, so it works after the token is gone.
    auto s = state_;
    return [s] { cancelState(s); };
}

uint64_t CancelToken::AddListener(std::function<void()> fn) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_relaxed)) {
            uint64_t id = state_->nextListener++;
            state_->listeners.emplace_back(id, std::move(fn));
            return id;
        }
    }
    // Already cancelled: the callback runs at once on the calling thread, outside the lock.
    fn();
    return 0;
}

void CancelToken::RemoveListener(uint64_t id) const {
    std::lock_guard lock(state_->mutex);
    auto& ls = state_->listeners;
    // An id no longer listed, as after a cancel, is ignored.
    for (auto it = ls.begin(); it != ls.end(); ++it)
        if (it->first == id) {
            ls.erase(it);
            return;
        }
}

}  // namespace utils
