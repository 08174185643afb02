#pragma once

#include "http_limits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class AbletonLANController;

class HttpLoop;
class RequestServer;

using WebServerLimits = HttpLimits;

// The HTTP server of the LAN remote: the page, its images and fonts, and the JSON API. It binds and serves
// on a thread of its own; handlers run on a worker pool and reach the controller only through the
// thread-safe operations (get_state, get_devices, register_client, enqueue_action).
class WebServer {
public:
    // The controller the handlers talk to; empty (nullptr) until the program has finished starting.
    using ControllerSource = std::function<AbletonLANController*()>;
    // Called once on the server thread when the bind has succeeded (empty message) or failed (the message
    // says why, ready for the status line).
    using BindReport = std::function<void(bool ok, const std::string& message)>;

    enum class Status { starting, listening, failed, stopped };

    // An empty `controller` reads APP_INSTANCE; port 0 takes any free port.
    WebServer(std::string host, int port, std::filesystem::path base_dir, ControllerSource controller = {},
              BindReport on_bind = {}, WebServerLimits limits = {});
    ~WebServer(); // stops the server and joins its thread

    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    Status status() const;
    int port() const;          // the bound port; 0 before the bind and after a failure
    std::string error() const; // the failure message, empty otherwise
    // Waits until the bind has succeeded or failed; false when it did not settle in time.
    bool wait_until_settled(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    void install_routes();
    void run();
    void settle(Status status, int port, const std::string& message);

    std::string host_;
    int requested_port_;
    std::filesystem::path base_dir_;
    ControllerSource controller_;
    BindReport on_bind_;
    WebServerLimits limits_;
    std::unique_ptr<RequestServer> server_;
    std::unique_ptr<HttpLoop> loop_;

    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    Status status_ = Status::starting;
    int port_ = 0;
    std::string error_;
    std::thread thread_;
};

// The status-line text for a port the server could not bind, from the bind's errno (0: unknown).
std::string web_bind_error_message(const std::string& host, int port, int error_number);
