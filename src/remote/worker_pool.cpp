#include "worker_pool.h"

#include <iostream>

WorkerPool::WorkerPool(std::size_t min_workers, std::size_t max_workers,
                       std::chrono::milliseconds idle_retire)
    : min_workers_(min_workers), max_workers_(std::max<std::size_t>(max_workers, 1)),
      idle_retire_(idle_retire) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < std::min(min_workers_, max_workers_); ++i)
        spawn_locked();
}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::spawn_locked() {
    workers_.emplace_back();
    const auto self = std::prev(workers_.end());
    try {
        *self = std::thread([this, self] { work(self); });
        ++free_;
    } catch (const std::system_error& e) {
        // Out of threads: the queued connection waits for a busy worker instead.
        workers_.erase(self);
        std::cerr << "Web remote warning: cannot start an HTTP worker (" << e.what() << ")" << std::endl;
    }
}

void WorkerPool::reap_retired_locked() {
    for (auto& t : retired_)
        t.join(); // the worker has left its loop; this returns at once
    retired_.clear();
}

void WorkerPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (shutdown_)
            return;
        reap_retired_locked();
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > free_ && workers_.size() < max_workers_)
            spawn_locked();
    }
    ready_.notify_one();
}

void WorkerPool::shutdown() {
    std::list<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    ready_.notify_all();
    // Workers finish the queue first; each removes nothing from workers_ once shutdown_ is set.
    {
        std::unique_lock lock(mutex_);
        workers.splice(workers.end(), workers_);
    }
    for (auto& t : workers)
        if (t.joinable())
            t.join();
    std::lock_guard lock(mutex_);
    reap_retired_locked();
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool woken =
            ready_.wait_for(lock, idle_retire_, [this] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) {
            if (shutdown_)
                return;
            if (!woken && workers_.size() > min_workers_) {
                // Idle for a while and not needed: leave, and let the next caller join this thread.
                --free_;
                retired_.push_back(std::move(*self));
                workers_.erase(self);
                return;
            }
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        --free_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A connection's failure must not take the worker (or the program) with it.
        }
        lock.lock();
        ++free_;
    }
}
