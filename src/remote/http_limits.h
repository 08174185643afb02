#pragma once

#include <chrono>
#include <cstddef>

// Limits that keep oversized requests and slow, silent or numerous clients from holding the server.
struct HttpLimits {
    std::size_t payload_max_bytes = 16 * 1024;    // the API takes no bodies; this leaves room for odd clients
    std::chrono::milliseconds read_timeout{5000}; // longest wait for the next bytes of a request
    std::chrono::milliseconds write_timeout{5000};    // longest wait for room to write an answer
    std::chrono::milliseconds request_timeout{10000}; // a whole request and its answer, however it trickles
    // Pages poll every 250 ms, so a connection idle this long belongs to a sleeping phone.
    std::chrono::milliseconds keep_alive_timeout{2000};
    std::size_t keep_alive_max_requests = 100;
    std::size_t max_connections = 512; // further connections are closed at once (browsers retry)
    std::size_t min_workers = 2;       // workers only run requests; idle connections hold none
    std::size_t max_workers = 32;
};
