#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The latest heartbeat of one remote browser.
struct ClientRecord {
    std::string name;
    std::optional<long long> ping_ms;
    double last_seen = 0.0; // wall clock, seconds
};

// Client id -> record, iterated in order of first insertion.
using ClientMap = std::vector<std::pair<std::string, ClientRecord>>;
