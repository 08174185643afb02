#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// Task queue for the HTTP server that grows with the number of open connections.
//
// The server gives each connection to one worker for as long as the browser keeps it alive, so a fixed pool
// smaller than the number of polling browsers would make the rest wait a whole keep-alive period. This pool
// starts a worker whenever a connection arrives and none is free (up to `max_workers`), and lets workers
// beyond `min_workers` retire after `idle_retire` without work, so an idle program holds few threads.
class WorkerPool : public httplib::TaskQueue {
public:
    WorkerPool(std::size_t min_workers, std::size_t max_workers,
               std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
    ~WorkerPool() override;

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override; // runs what is queued, then joins every worker

    std::size_t worker_count() const;

private:
    void spawn_locked();
    void reap_retired_locked();
    void work(std::list<std::thread>::iterator self);

    const std::size_t min_workers_;
    const std::size_t max_workers_;
    const std::chrono::milliseconds idle_retire_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> workers_;
    std::vector<std::thread> retired_; // finished workers, joined by the next enqueue or by shutdown
    std::size_t free_ = 0;             // workers not running a job (waiting, or about to)
    bool shutdown_ = false;
};
