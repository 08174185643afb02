#include "http_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t LISTEN_TAG = 0;
constexpr std::uint64_t WAKE_TAG = 1;
constexpr int LISTEN_BACKLOG = 128; // a room full of phones opening the page at once

// The status of the answer just written on this thread, seen through the server's logger.
thread_local int t_last_status = 0;

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof(text));
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

// One connection's bytes, buffered: the library reads request heads a byte at a time, and bytes of a
// pipelined next request stay here for it. Every wait is bounded by the read or write time-out and by the
// deadline of the current request, so a client that trickles or stalls is cut off.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, const HttpLimits& limits) : fd_(fd), limits_(limits) {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            address_of(addr, remote_ip_, remote_port_);
        length = sizeof(addr);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            address_of(addr, local_ip_, local_port_);
    }

    void start_request() { deadline_ = Clock::now() + limits_.request_timeout; }
    bool has_buffered() const { return begin_ < end_; }

    bool is_readable() const override { return has_buffered() || wait(POLLIN, limits_.read_timeout); }
    bool is_writable() const override { return wait(POLLOUT, limits_.write_timeout); }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            if (size >= buffer_.size())
                return receive(ptr, size);
            const ssize_t n = receive(buffer_.data(), buffer_.size());
            if (n <= 0)
                return n;
            begin_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
            if (errno != EINTR && !wait(POLLOUT, limits_.write_timeout))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_ip_;
        port = local_port_;
    }
    socket_t socket() const override { return fd_; }

private:
    ssize_t receive(char* ptr, size_t size) {
        for (;;) {
            const ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return n;
            if (errno != EINTR && !wait(POLLIN, limits_.read_timeout))
                return -1;
        }
    }

    bool wait(short events, std::chrono::milliseconds timeout) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            const auto limit = std::min(timeout, left);
            if (limit.count() <= 0)
                return false;
            pollfd p{fd_, events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(limit.count()));
            if (rc > 0)
                return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (rc == 0 || errno != EINTR)
                return false;
        }
    }

    int fd_;
    const HttpLimits& limits_;
    Clock::time_point deadline_ = Clock::now();
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
    std::string remote_ip_, local_ip_;
    int remote_port_ = -1, local_port_ = -1;
};

// Answers after which the rest of the connection's bytes cannot be trusted to start a new request.
bool ends_connection(int status) {
    return status == 400 || status == 408 || status == 413 || status == 414 || status == 431 || status >= 500;
}

} // namespace

struct HttpLoop::Connection {
    Connection(int f, const HttpLimits& limits) : fd(f), stream(f, limits) {}
    int fd;
    ConnectionStream stream;
    std::size_t served = 0;
    bool busy = false;
    Clock::time_point idle_since = Clock::now();
};

HttpLoop::HttpLoop(RequestServer& server, HttpLimits limits) : server_(server), limits_(limits) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = WAKE_TAG;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    server_.set_logger(
        [](const httplib::Request&, const httplib::Response& res) { t_last_status = res.status; });
    server_.set_payload_max_length(limits_.payload_max_bytes);
    // Only for the Keep-Alive header of the answers; the loop enforces both.
    server_.set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_timeout).count()));
    server_.set_keep_alive_max_count(limits_.keep_alive_max_requests);
}

HttpLoop::~HttpLoop() {
    stop();
    shut_down(); // in case run() never ran
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    ::close(epoll_fd_);
    ::close(wake_fd_);
}

int HttpLoop::bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found)
        return rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    int error = 0;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // SO_REUSEADDR lets the program start again over connections still closing. No SO_REUSEPORT:
        // a second program binding the port must fail instead of taking half of the requests.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        std::string ip;
        address_of(addr, ip, port_);
        listen_fd_ = fd;
        error = 0;
        break;
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0)
        return error ? error : EADDRNOTAVAIL;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = LISTEN_TAG;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    return 0;
}

void HttpLoop::stop() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof(one));
}

void HttpLoop::run() {
    for (std::size_t i = 1; i < limits_.min_workers; ++i)
        add_thread();
    work(true);
    {
        // Requests still being served fail at their next read or write instead of running to their time-out.
        std::lock_guard lock(mutex_);
        for (const auto& [id, c] : connections_)
            if (c->busy)
                ::shutdown(c->fd, SHUT_RDWR);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
    shut_down();
}

void HttpLoop::work(bool keeper) {
    epoll_event event{};
    while (!stopping_) {
        // The keeper wakes regularly to expire idle connections and resume a paused accept. It cannot wait
        // only while there are connections: another thread may accept one while the keeper already waits.
        int timeout = -1;
        if (keeper) {
            std::lock_guard lock(mutex_);
            timeout = accept_paused_until_ != Clock::time_point{} ? 100 : 250;
        }
        ++waiting_;
        const int n = ::epoll_wait(epoll_fd_, &event, 1, timeout);
        --waiting_;
        if (stopping_)
            break;
        if (n < 0 && errno != EINTR) {
            std::cerr << "Web remote error: " << std::strerror(errno) << std::endl;
            stop();
            break;
        }
        try {
            if (n == 1) {
                const std::uint64_t tag = event.data.u64;
                if (tag == LISTEN_TAG) {
                    accept_all();
                } else if (tag != WAKE_TAG && claim(tag, event.events)) {
                    // Someone must keep waiting for the other connections while this thread serves.
                    if (waiting_ == 0)
                        add_thread();
                    serve(tag);
                }
            }
            if (keeper) {
                const auto now = Clock::now();
                resume_accepting(now);
                expire_idle(now);
            }
        } catch (const std::exception& e) {
            // Out of memory for one more connection, typically: that connection is lost, the server goes on.
            std::cerr << "Web remote warning: " << e.what() << std::endl;
        }
    }
}

void HttpLoop::add_thread() {
    std::lock_guard lock(threads_mutex_);
    if (stopping_ || threads_.size() + 1 >= std::max<std::size_t>(1, limits_.max_workers))
        return;
    try {
        threads_.emplace_back([this] { work(false); });
    } catch (const std::system_error& e) {
        // Out of threads: the connections wait for a busy thread instead.
        std::cerr << "Web remote warning: cannot start an HTTP thread (" << e.what() << ")" << std::endl;
    }
}

void HttpLoop::resume_accepting(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (accept_paused_until_ == Clock::time_point{} || now < accept_paused_until_)
        return;
    accept_paused_until_ = {};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = LISTEN_TAG;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
}

void HttpLoop::accept_all() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop listening for a moment rather than spin on the pending connection.
                std::lock_guard lock(mutex_);
                ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
                accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
                std::cerr << "Web remote warning: cannot accept connections (" << std::strerror(errno) << ")"
                          << std::endl;
            }
            return; // EAGAIN: all taken; anything else concerns that one connection only
        }
        std::lock_guard lock(mutex_);
        if (connections_.size() >= limits_.max_connections) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes)); // the answer goes out as it is written
        const std::uint64_t id = next_id_++;
        connections_.emplace(id, std::make_unique<Connection>(fd, limits_));
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = id;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
}

bool HttpLoop::claim(std::uint64_t id, std::uint32_t events) {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second->busy)
        return false;
    if (!(events & EPOLLIN) && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        // The browser went away between requests.
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
        ::close(it->second->fd);
        connections_.erase(it);
        return false;
    }
    it->second->busy = true; // one-shot: no more events until serve() hands it back
    return true;
}

void HttpLoop::serve(std::uint64_t id) {
    Connection* c = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(id);
        if (it == connections_.end())
            return;
        c = it->second.get(); // busy: nobody else touches it
    }
    do {
        if (stopping_) {
            close_connection(id);
            return;
        }
        c->stream.start_request();
        const bool last = c->served + 1 >= limits_.keep_alive_max_requests || stopping_;
        bool closed_by_client = false;
        t_last_status = 0;
        bool ok = false;
        try {
            ok = server_.serve_one(c->stream, last, closed_by_client);
        } catch (...) {
            ok = false; // handlers answer their own failures; this is the library's, and ends the connection
        }
        ++c->served;
        if (!ok || closed_by_client || last || ends_connection(t_last_status)) {
            close_connection(id);
            return;
        }
    } while (c->stream.has_buffered()); // a pipelined request is already here

    std::lock_guard lock(mutex_);
    c->busy = false;
    c->idle_since = Clock::now();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev);
}

void HttpLoop::close_connection(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    ::close(it->second->fd);
    connections_.erase(it);
}

void HttpLoop::expire_idle(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        const Connection& c = *it->second;
        if (!c.busy && now - c.idle_since > limits_.keep_alive_timeout) {
            ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpLoop::shut_down() {
    // Every serving thread has been joined: what is left are connections, whatever their state.
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_)
        ::close(c->fd);
    connections_.clear();
}
