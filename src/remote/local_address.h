#pragma once

#include <optional>
#include <string>

// Address a phone on the LAN can reach this computer at.

inline constexpr const char* LOCAL_IP_PLACEHOLDER = "TU_IP_DEL_MAC";
// Any globally routable address serves: the socket is only connected, never written to.
inline constexpr const char* ROUTE_PROBE_HOST = "8.8.8.8";
inline constexpr int ROUTE_PROBE_PORT = 80;

// The local IPv4 address of the interface that carries the route to `target`. Connecting a UDP socket
// selects the route and the source address; no datagram is sent.
std::optional<std::string> route_local_address(const std::string& target, int port);

// The first IPv4 address the computer's own host name resolves to.
std::optional<std::string> host_name_address();

// The LAN address: by route to the internet, else by host name, else "TU_IP_DEL_MAC".
std::string get_local_ip();
