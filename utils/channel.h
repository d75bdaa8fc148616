#pragma once
// Blocking queues between threads: capacity 0 (a rendezvous: a send waits until a receiver
// has taken the value) or a bounded buffer (capacity 1 and up). Receives and sends can also
// give up when a cancellation token is done, which is how a waiter watches two sources.
// The values wait in slots made with the channel: sends and receives allocate nothing, so a
// thread short of memory can still hand over what it has.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "utils/cancel.h"

namespace utils {

template <typename T>
class Channel {
public:
    explicit Channel(size_t capacity = 0) : capacity_(capacity), slots_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Blocks until the value is taken (capacity 0) or buffered. False when the channel is closed.
    bool Send(T value) { return send(std::move(value), nullptr); }
    // As Send, but also gives up (returning false) once the token is done.
    bool SendUntilDone(T value, const CancelToken& token) { return send(std::move(value), &token); }

    // The next value; nullopt once the channel is closed and drained.
    std::optional<T> Receive() { return receive(nullptr); }
    // As Receive, but nullopt as soon as the token is done (values may still be pending).
    std::optional<T> ReceiveUntilDone(const CancelToken& token) { return receive(&token); }

    // After Close, sends fail and receivers drain what is left, then get nullopt.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    // Wakes this channel's waiters when the token is cancelled.
    struct Watch {
        const CancelToken* token;
        uint64_t id = 0;
        Watch(const CancelToken* t, Channel* ch) : token(t) {
            if (token) id = token->AddListener([ch] {
                std::lock_guard lock(ch->mutex_);
                ch->cv_.notify_all();
            });
        }
        ~Watch() {
            if (token && id) token->RemoveListener(id);
        }
    };

    template <typename Pred>
    bool waitFor(std::unique_lock<std::mutex>& lock, const CancelToken* token, Pred pred) {
        while (!pred()) {
            if (token && token->Done()) return false;
            if (token && token->Deadline() != Clock::time_point::max())
                cv_.wait_until(lock, token->Deadline());
            else
                cv_.wait(lock);
        }
        return true;
    }

    bool send(T value, const CancelToken* token) {
        Watch watch(token, this);
        std::unique_lock lock(mutex_);
        if (!waitFor(lock, token, [&] { return closed_ || count_ < slots_.size(); })) return false;
        if (closed_) return false;
        slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
        ++count_;
        uint64_t ticket = ++sent_;
        cv_.notify_all();
        if (capacity_ > 0) return true;
        // Rendezvous: wait until a receiver has taken this value.
        if (waitFor(lock, token, [&] { return taken_ >= ticket; })) return true;
        if (taken_ >= ticket) return true;
        // Given up: withdraw the value if it is still waiting (it is the last one queued).
        if (count_ > 0 && sent_ == ticket) {
            --count_;
            slots_[(head_ + count_) % slots_.size()].reset();
            --sent_;
            cv_.notify_all();
        }
        return false;
    }

    std::optional<T> receive(const CancelToken* token) {
        Watch watch(token, this);
        std::unique_lock lock(mutex_);
        if (!waitFor(lock, token, [&] { return closed_ || count_ > 0; })) return std::nullopt;
        if (count_ == 0) return std::nullopt;
        std::optional<T> value = std::move(slots_[head_]);
        slots_[head_].reset();
        head_ = (head_ + 1) % slots_.size();
        --count_;
        ++taken_;
        cv_.notify_all();
        return value;
    }

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // A ring of capacity slots (one for a rendezvous): count_ values from head_ on.
    std::vector<std::optional<T>> slots_;
    size_t head_ = 0, count_ = 0;
    uint64_t sent_ = 0, taken_ = 0;
    bool closed_ = false;
};

// A completion counter: Add before starting a task, Done when it ends, Wait for zero.
class WaitGroup {
public:
    void Add(int n = 1) {
        std::lock_guard lock(mutex_);
        count_ += n;
    }
    // True for the call that brings the count to zero.
    bool Done() {
        std::lock_guard lock(mutex_);
        if (--count_ > 0) return false;
        cv_.notify_all();
        return count_ == 0;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace utils
