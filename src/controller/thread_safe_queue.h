/*
 * A single mutex guards the deque and everything else in the queue. push wakes one waiter, try_pop
 * returns at once, and pop_for waits at most the timeout for an item.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// Unbounded FIFO shared between a producer thread and the GUI thread.
template <typename T> class ThreadSafeQueue {
public:
    void push(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        // The notify comes after the lock is released, so the woken thread does not block straight
        // away on the mutex.
        ready_.notify_one();
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    template <typename Rep, typename Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        // The predicate rules out spurious wakeups. On timeout the queue is still empty and
        // pop_locked yields nullopt.
        ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
        return pop_locked();
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    std::optional<T> pop_locked() {
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Declared mutable so that the const empty() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};
