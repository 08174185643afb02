#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A free UDP (or TCP) port on 127.0.0.1, for tests that must not take the program's fixed ports.
int free_udp_port();
int free_tcp_port();

// Runs tools/live_simulator.py as a separate process: a real, independent OSC peer on loopback.
class LiveSimulatorProcess {
public:
    LiveSimulatorProcess(int port, int reply_port, std::vector<std::string> extra_args = {});
    ~LiveSimulatorProcess();

    bool started() const { return started_; }
    int port() const { return port_; }
    std::string output() const; // what the simulator printed so far

    // Test hooks of the simulator; they answer to the asking socket, not to the reply port.
    nlohmann::json state(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    void set_cue_points(const std::vector<std::pair<std::string, double>>& cues);
    void set_project_name(const std::string& name);
    void set_silent(bool silent);

private:
    void send_hook(const std::string& address, const std::vector<nlohmann::json>& args);

    QProcess process_;
    mutable std::string output_;
    int port_;
    bool started_ = false;
};

// Runs the Qt event loop until the condition holds or the time is up; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
