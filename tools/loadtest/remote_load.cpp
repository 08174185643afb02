// Simulated remote pages against the LAN remote's HTTP API, for latency and throughput measurements.
//
// Each simulated remote keeps one keep-alive connection and, like the page, reads /api/state at a fixed
// rate and sends a heartbeat once a second; requests that fall due while one is in flight wait their turn
// on that connection. Optionally one extra "performer" taps sections (POST /api/select/<i>) at a fixed
// interval and logs the CLOCK_MONOTONIC time of each tap, to be matched with the OSC datagram that reaches
// Live (the simulator's --log-commands lines use the same clock).
//
//   remote_load --port 8765 --remotes 100 --duration 30 [--host 127.0.0.1] [--state-hz 4] [--heartbeat-hz 1]
//               [--warmup 3] [--tap-interval-ms 250 --tap-sections 300 --tap-log taps.txt] [--label name]
//
// Prints one summary line per request kind (count, errors, rate, p50/p90/p99/max in microseconds).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Nanoseconds on CLOCK_MONOTONIC, the same clock that the tap log lines are stamped with.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Indexes both stats and KIND_NAMES; KINDS is the number of kinds.
enum Kind { STATE = 0, HEARTBEAT = 1, TAP = 2, KINDS = 3 };
const char* const KIND_NAMES[] = {"state", "heartbeat", "tap"};

// Per-kind results, filled only while measuring; bytes sums whole responses, headers included.
struct Stats {
    std::vector<int64_t> latencies_ns;
    long errors = 0;
    long bytes = 0;
};

// text is the complete HTTP request as sent; tap_index is set only for TAP requests.
struct Request {
    Kind kind;
    std::string text;
    int tap_index = -1;
};

// One simulated page: at most one request in flight on its single connection, with later requests
// queued in waiting; data.ptr in epoll points at this object, and the vector holding remotes is
// never resized after creation, so those pointers stay valid.
struct Remote {
    int id = 0;
    int fd = -1;
    // True while a non-blocking connect is pending; the main loop then waits for EPOLLOUT and
    // checks SO_ERROR.
    bool connecting = false;
    bool in_flight = false;
    // Meaningful only while in_flight is true.
    Request current;
    int64_t started_ns = 0;
    std::deque<Request> waiting;
    std::string buffer;
    // Absolute due times on the now_ns clock, advanced by exactly one period each time a request
    // is queued, so late handling does not shift later deadlines.
    int64_t next_state_ns = 0;
    int64_t next_heartbeat_ns = 0;
    int64_t next_tap_ns = 0;
    bool tapper = false;
    // Latency of the last answered heartbeat in milliseconds, -1 until one answers; sent as
    // ping_ms in the next heartbeat.
    int ping_ms = -1;
};

// tap_interval_ms of 0 means no performer remote is added.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8765;
    int remotes = 100;
    double duration_s = 30;
    double warmup_s = 3;
    double state_hz = 4;
    double heartbeat_hz = 1;
    int tap_interval_ms = 0;
    int tap_sections = 3;
    std::string tap_log;
    std::string label = "run";
};

Options opts;
int epfd = -1;
Stats stats[KINDS];
// False during warm-up, so nothing is counted until the measuring window starts.
bool measuring = false;
FILE* tap_log = nullptr;
// Shared across taps; taken modulo tap_sections, so with 3 sections taps select 0, 1, 2, 0, ...
int tap_counter = 0;

// Replaces the whole interest set, e.g. switching from EPOLLOUT to EPOLLIN once the request is
// sent.
void arm(Remote& r, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &r;
    epoll_ctl(epfd, EPOLL_CTL_MOD, r.fd, &ev);
}

// Leaves in_flight and waiting untouched; clearing the buffer keeps bytes from the old connection
// out of the next parse, and the next start_next opens a fresh socket.
void close_connection(Remote& r) {
    if (r.fd >= 0) {
        epoll_ctl(epfd, EPOLL_CTL_DEL, r.fd, nullptr);
        close(r.fd);
    }
    r.fd = -1;
    r.connecting = false;
    r.buffer.clear();
}

// If connect completes at once the socket is registered for reading; on EINPROGRESS it is
// registered for EPOLLOUT and the request is written later from the main loop.
bool open_connection(Remote& r) {
    r.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (r.fd < 0)
        return false;
    const int yes = 1;
    setsockopt(r.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes)); // browsers do the same
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(opts.port));
    inet_pton(AF_INET, opts.host.c_str(), &addr.sin_addr);
    const int rc = connect(r.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0 && errno != EINPROGRESS) {
        close(r.fd);
        r.fd = -1;
        return false;
    }
    r.connecting = rc != 0;
    epoll_event ev{};
    ev.events = r.connecting ? EPOLLOUT : EPOLLIN;
    ev.data.ptr = &r;
    epoll_ctl(epfd, EPOLL_CTL_ADD, r.fd, &ev);
    return true;
}

// The dropped request is counted as an error for its kind (only while measuring) and never
// retried; queued requests stay waiting for a new connection.
void fail(Remote& r) {
    if (r.in_flight && measuring)
        stats[r.current.kind].errors++;
    r.in_flight = false;
    close_connection(r);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a short
// send is treated as failure.
void write_request(Remote& r) {
    const std::string& text = r.current.text;
    // Requests are small: one send() puts the whole request into the socket buffer.
    const ssize_t n = send(r.fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(text.size())) {
        fail(r);
        return;
    }
    arm(r, EPOLLIN);
}

// Does nothing while a request is outstanding, which keeps one request per connection at a time.
void start_next(Remote& r) {
    if (r.in_flight || r.waiting.empty())
        return;
    r.current = r.waiting.front();
    r.waiting.pop_front();
    r.in_flight = true;
    r.buffer.clear();
    // Timing starts before any connect, so reconnection cost lands in this request's latency.
    r.started_ns = now_ns(); // a connection opened for this request counts towards its latency
    if (r.current.kind == TAP && tap_log)
        fprintf(tap_log, "TAP %" PRId64 " %d\n", r.started_ns, r.current.tap_index);
    if (r.fd < 0 && !open_connection(r)) {
        fail(r);
        return;
    }
    if (!r.connecting)
        write_request(r);
}

// A complete response in the buffer: returns its total length, 0 while incomplete, -1 when malformed.
long response_length(const std::string& b, bool& close_after, int& status) {
    // Needs the full header block first. Example: "HTTP/1.1 200 OK\r\nContent-Length:
    // 5\r\n\r\nhello" gives head_end 34 and total 34+4+5 = 43, its full length. Only HTTP/1.1
    // status lines are accepted, and a response without Content-Length counts as malformed.
    const size_t head_end = b.find("\r\n\r\n");
    if (head_end == std::string::npos)
        return 0;
    if (b.compare(0, 9, "HTTP/1.1 ") != 0)
        return -1;
    status = atoi(b.c_str() + 9);
    long length = -1;
    close_after = false;
    // Header parsing starts after the status line.
    size_t pos = b.find("\r\n") + 2;
    while (pos < head_end) {
        const size_t eol = b.find("\r\n", pos);
        std::string line = b.substr(pos, eol - pos);
        // Lowercased so header names match regardless of case; atol then skips the space after the
        // colon.
        std::transform(line.begin(), line.end(), line.begin(), ::tolower);
        if (line.rfind("content-length:", 0) == 0)
            length = atol(line.c_str() + 15);
        else if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos)
            close_after = true;
        pos = eol + 2;
    }
    if (length < 0)
        return -1;
    const long total = static_cast<long>(head_end + 4) + length;
    return static_cast<long>(b.size()) >= total ? total : 0;
}

// Drains the socket until it would block, appending everything to buffer.
void on_readable(Remote& r) {
    char chunk[65536];
    bool eof = false;
    for (;;) {
        const ssize_t n = recv(r.fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            r.buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) { // the server closed the connection (after an answer, or at its keep-alive limit)
            eof = true;
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        fail(r);
        return;
    }
    // Bytes or EOF with nothing in flight: an idle keep-alive connection closed by the server is
    // simply dropped.
    if (!r.in_flight) {
        if (eof)
            close_connection(r);
        return;
    }
    bool close_after = false;
    int status = 0;
    const long total = response_length(r.buffer, close_after, status);
    // Incomplete; if the server already closed, the answer can never complete, so it is a failure.
    if (total == 0) {
        if (eof)
            fail(r);
        return;
    }
    // Any status other than 200 counts as an error.
    if (total < 0 || status != 200) {
        fail(r);
        return;
    }
    const int64_t latency = now_ns() - r.started_ns;
    if (measuring) {
        stats[r.current.kind].latencies_ns.push_back(latency);
        stats[r.current.kind].bytes += total;
    }
    // Integer division truncates, e.g. 2.7 ms is reported as 2.
    if (r.current.kind == HEARTBEAT)
        r.ping_ms = static_cast<int>(latency / 1'000'000);
    r.in_flight = false;
    r.buffer.erase(0, static_cast<size_t>(total));
    // After Connection: close or EOF the socket is closed, and start_next reopens one if more
    // requests are queued.
    if (close_after || eof)
        close_connection(r);
    start_next(r);
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + opts.host +
           "\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n";
}

// Queues at most one request per kind per call; if the loop fell behind by several periods, later
// calls catch up one period at a time because t stays past the due time. The tapper sends only
// taps, others only state and heartbeats.
void schedule(Remote& r, int64_t t) {
    if (r.tapper) {
        if (t >= r.next_tap_ns) {
            // std::max guards the modulo against a non-positive tap_sections.
            const int index = tap_counter++ % std::max(1, opts.tap_sections);
            r.waiting.push_back({TAP,
                                 "POST /api/select/" + std::to_string(index) + " HTTP/1.1\r\nHost: " +
                                     opts.host + "\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
                                 index});
            r.next_tap_ns += int64_t(opts.tap_interval_ms) * 1'000'000;
        }
    } else {
        if (t >= r.next_state_ns) {
            r.waiting.push_back({STATE, get("/api/state")});
            // For example state_hz 4 gives a 250 ms period.
            r.next_state_ns += static_cast<int64_t>(1e9 / opts.state_hz);
        }
        if (opts.heartbeat_hz > 0 && t >= r.next_heartbeat_ns) {
            r.waiting.push_back(
                {HEARTBEAT,
                 get("/api/heartbeat?client_id=client_load" + std::to_string(r.id) + "&name=Load%20" +
                     std::to_string(r.id) + "&ping_ms=" + std::to_string(r.ping_ms))});
            r.next_heartbeat_ns += static_cast<int64_t>(1e9 / opts.heartbeat_hz);
        }
    }
    start_next(r);
}

// Nearest rank: k = floor(p/100 * n) clamped to n-1; with n = 200, p99 picks index 198 and p100
// clamps to 199, the maximum. nth_element reorders v in place. Result in microseconds.
double percentile(std::vector<int64_t>& v, double p) {
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    // Options come in key/value pairs; a trailing key without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--host")
            opts.host = v;
        else if (k == "--port")
            opts.port = atoi(v.c_str());
        else if (k == "--remotes")
            opts.remotes = atoi(v.c_str());
        else if (k == "--duration")
            opts.duration_s = atof(v.c_str());
        else if (k == "--warmup")
            opts.warmup_s = atof(v.c_str());
        else if (k == "--state-hz")
            opts.state_hz = atof(v.c_str());
        else if (k == "--heartbeat-hz")
            opts.heartbeat_hz = atof(v.c_str());
        else if (k == "--tap-interval-ms")
            opts.tap_interval_ms = atoi(v.c_str());
        else if (k == "--tap-sections")
            opts.tap_sections = atoi(v.c_str());
        else if (k == "--tap-log")
            opts.tap_log = v;
        else if (k == "--label")
            opts.label = v;
        else {
            fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (!opts.tap_log.empty())
        tap_log = fopen(opts.tap_log.c_str(), "w");

    // Fixed seed, so the phase spread is the same on every run.
    std::mt19937 rng(12345);
    // The performer is one extra remote appended after the simulated pages.
    std::vector<Remote> remotes(static_cast<size_t>(opts.remotes + (opts.tap_interval_ms > 0 ? 1 : 0)));
    const int64_t t0 = now_ns();
    for (size_t i = 0; i < remotes.size(); ++i) {
        Remote& r = remotes[i];
        r.id = static_cast<int>(i);
        // Pages open at different moments: spread their phases over one period.
        r.next_state_ns =
            t0 + std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(1e9 / opts.state_hz))(rng);
        r.next_heartbeat_ns = t0 + std::uniform_int_distribution<int64_t>(0, 1'000'000'000)(rng);
        // The tapper starts at the beginning of the measuring window, so every logged tap is
        // measured.
        if (opts.tap_interval_ms > 0 && i == remotes.size() - 1) {
            r.tapper = true;
            r.next_tap_ns = t0 + static_cast<int64_t>(opts.warmup_s * 1e9);
        }
    }

    // The run lasts warmup plus duration; only the second part is counted.
    const int64_t measure_from = t0 + static_cast<int64_t>(opts.warmup_s * 1e9);
    const int64_t end = measure_from + static_cast<int64_t>(opts.duration_s * 1e9);
    epoll_event events[256];
    for (;;) {
        const int64_t t = now_ns();
        if (t >= end)
            break;
        if (!measuring && t >= measure_from)
            measuring = true;
        // Earliest due time over all remotes bounds the epoll wait.
        int64_t next = end;
        for (auto& r : remotes) {
            schedule(r, t);
            next = std::min(next, r.tapper ? r.next_tap_ns : std::min(r.next_state_ns, r.next_heartbeat_ns));
        }
        // Rounded up to whole milliseconds so the loop does not wake before anything is due, e.g.
        // 1.2 ms becomes 2 ms.
        const int wait_ms = static_cast<int>(std::max<int64_t>(0, (next - now_ns() + 999'999) / 1'000'000));
        const int n = epoll_wait(epfd, events, 256, wait_ms);
        for (int i = 0; i < n; ++i) {
            Remote& r = *static_cast<Remote*>(events[i].data.ptr);
            // A remote may have been closed by an earlier event in the same batch.
            if (r.fd < 0)
                continue;
            if (r.connecting) {
                int err = 0;
                socklen_t len = sizeof(err);
                // SO_ERROR reports the outcome of the non-blocking connect.
                getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    fail(r);
                    continue;
                }
                r.connecting = false;
                if (r.in_flight)
                    write_request(r);
                continue;
            }
            // Hang-ups and errors go through on_readable too, where recv reports EOF or the error.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                on_readable(r);
        }
    }
    if (tap_log)
        fclose(tap_log);

    for (int k = 0; k < KINDS; ++k) {
        auto& s = stats[k];
        if (s.latencies_ns.empty() && s.errors == 0)
            continue;
        // Rate is over the measuring duration only, warm-up excluded; bytes_per_answer averages
        // over successful answers.
        const double rate = static_cast<double>(s.latencies_ns.size()) / opts.duration_s;
        const double p50 = percentile(s.latencies_ns, 50), p90 = percentile(s.latencies_ns, 90),
                     p99 = percentile(s.latencies_ns, 99), max = percentile(s.latencies_ns, 100);
        printf(
            "%s %s count=%zu errors=%ld rate=%.1f/s bytes_per_answer=%ld p50_us=%.0f p90_us=%.0f p99_us=%.0f "
            "max_us=%.0f\n",
            opts.label.c_str(), KIND_NAMES[k], s.latencies_ns.size(), s.errors, rate,
            s.latencies_ns.empty() ? 0 : s.bytes / static_cast<long>(s.latencies_ns.size()), p50, p90, p99,
            max);
    }
    return 0;
}
