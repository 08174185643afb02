#pragma once

#include "client_record.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// The registry of remote browsers, as plain functions over a ClientMap; the caller holds state_lock and
// passes the wall clock in, so ageing is tested without waiting.

inline constexpr double CLIENT_EXPIRE_SECONDS = 15.0; // older records are forgotten
inline constexpr double CLIENT_ONLINE_SECONDS = 3.0;  // up to this age a client counts as online
inline constexpr std::size_t DEVICES_LABEL_ROWS = 4;  // the desktop box has room for four clients
inline constexpr std::size_t DEVICES_LABEL_NAME_WIDTH = 14;
inline constexpr std::size_t DEVICES_LABEL_PING_WIDTH = 6;

// The round-trip time a page reported: none for negative values and values that are not a whole
// number of milliseconds after truncation (NaN, infinities, beyond the integer range).
std::optional<long long> ping_from_value(double ping_ms);

// Stores the heartbeat under its id: a known id keeps its place, a new one goes to the end.
void register_client(ClientMap& clients, const std::string& client_id, ClientRecord record);

// Forgets every record older than CLIENT_EXPIRE_SECONDS (one exactly that old stays).
void expire_clients(ClientMap& clients, double now);

// DeviceListing: {"clients": [{"name", "ping_ms", "status"}, ...]} in registry order, after expiry.
nlohmann::ordered_json device_listing(ClientMap& clients, double now);

// The desktop box text for a DeviceListing: the first four clients, name and ping, or "> —".
std::string devices_label_text(const nlohmann::ordered_json& listing);
