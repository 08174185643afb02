#pragma once

#include "http_limits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The routes of an httplib::Server, served one request at a time by process_request, the library's own
// parser, router and writer.
class RequestServer : public httplib::Server {
public:
    bool serve_one(httplib::Stream& stream, bool close_connection, bool& connection_closed) {
        return process_request(stream, close_connection, connection_closed, [](httplib::Request&) {});
    }
};

// The connections side of the HTTP server. cpp-httplib 0.11 gives every connection a thread for its whole
// life and has that thread poll the socket every 10 ms (sleeping 1 ms in between) while the browser keeps
// it alive: with every page polling, the CPU went into those polls and a request arriving in the sleep
// waited for it. Here a few threads wait together on one epoll set holding the listening socket and every
// idle connection; the thread that is woken for a connection serves its request itself and hands the
// connection back. A thread is added (up to max_workers) whenever the last waiting thread starts serving,
// so a slow client never leaves the others unserved.
class HttpLoop {
public:
    HttpLoop(RequestServer& server, HttpLimits limits);
    ~HttpLoop();

    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // Binds and listens on host:port (0: any free port). Returns 0, or the errno of the failure.
    int bind(const std::string& host, int port);
    int port() const { return port_; }

    // Serves until stop(); on the thread that owns the loop.
    void run();
    // From any thread, also before run(): run() returns (or will return) promptly, closing every connection.
    void stop();

private:
    struct Connection;

    void work(bool keeper);
    void add_thread();
    void accept_all();
    bool claim(std::uint64_t id, std::uint32_t events);
    void serve(std::uint64_t id);
    void close_connection(std::uint64_t id);
    void expire_idle(std::chrono::steady_clock::time_point now);
    void resume_accepting(std::chrono::steady_clock::time_point now);
    void shut_down();

    RequestServer& server_;
    const HttpLimits limits_;
    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false}; // inside run(); the portable loop's stop() waits on it
    std::atomic<int> waiting_{0};      // threads inside epoll_wait

    std::mutex threads_mutex_;
    std::vector<std::thread> threads_; // besides the one that called run()

    std::mutex mutex_; // guards connections_ and each connection's state
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t next_id_ = 2; // 0 and 1 tag the listening socket and the wake-up
    std::chrono::steady_clock::time_point accept_paused_until_{};
};
