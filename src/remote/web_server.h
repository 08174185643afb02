#pragma once

// HTTP server of the LAN remote (placeholder until the remote lands).
class WebServer {
public:
    ~WebServer() = default;
};
