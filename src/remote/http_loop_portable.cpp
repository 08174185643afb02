// Systems without epoll (macOS, Windows): the same interface over cpp-httplib's own listen loop. It keeps
// a thread per keep-alive connection, which is fine for a room of phones; Linux gets the event loop.
#include "http_loop.h"

#include <cerrno>
#include <thread>

struct HttpLoop::Connection {};

HttpLoop::HttpLoop(RequestServer& server, HttpLimits limits) : server_(server), limits_(limits) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    server_.set_payload_max_length(limits_.payload_max_bytes);
    server_.set_keep_alive_timeout(
        std::max<time_t>(1, duration_cast<seconds>(limits_.keep_alive_timeout).count()));
    server_.set_keep_alive_max_count(limits_.keep_alive_max_requests);
    server_.set_read_timeout(duration_cast<seconds>(limits_.read_timeout).count());
    server_.set_write_timeout(duration_cast<seconds>(limits_.write_timeout).count());
    const std::size_t workers = std::max<std::size_t>(limits_.min_workers, limits_.max_workers);
    server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, which would let a second program share 8765.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
}

HttpLoop::~HttpLoop() {
    stop();
}

int HttpLoop::bind(const std::string& host, int port) {
    const int bound =
        port == 0 ? server_.bind_to_any_port(host) : (server_.bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        return errno ? errno : EADDRINUSE;
    port_ = bound;
    return 0;
}

void HttpLoop::run() {
    running_ = true;
    if (!stopping_)
        server_.listen_after_bind();
    running_ = false;
}

void HttpLoop::stop() {
    stopping_ = true;
    // The library's stop() does nothing until its loop has started: a stop() that falls between run()'s
    // check and that start would be lost and run() would never return. Keep asking until run() is over.
    // (run() sets running_ before it reads stopping_, and stop() the reverse, so one of them sees the other.)
    while (running_) {
        if (server_.is_running())
            server_.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
