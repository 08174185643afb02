/*
 * Gives each remote test a fresh controller built on a bare QWidget, with UDP and TCP ports picked
 * free, files rooted in a temporary directory and a wall clock that returns the fixture's own now
 * field. start_controller first stops any earlier controller, and TearDown stops it again, so a
 * test may restart the controller with other settings at any point. Tests reach the HTTP side
 * through http() and set the song directly with set_song.
 */
#pragma once

#include "controller/controller.h"
#include "support/live_simulator_process.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// A controller on a plain window with free ports and a clock the test sets. The HTTP server listens on
// loopback only; APP_INSTANCE is published by publish() and always cleared before the controller goes.
class RemoteFixture : public ::testing::Test {
protected:
    void TearDown() override { stop_controller(); }

    // web_port: -1 without HTTP server, 0 for a free port.
    void start_controller(int web_port = 0, bool start_timers = false) {
        // Stopping first keeps only one controller, with its ports and server, alive at a time.
        stop_controller();
        root = std::make_unique<QWidget>();
        ControllerConfig config;
        config.ableton_port = free_udp_port();
        config.listen_port = free_udp_port();
        config.web_host = "127.0.0.1";
        config.web_port = web_port == 0 ? free_tcp_port() : web_port;
        config.base_dir = base_dir();
        // Captures this, so a test moves the clock just by assigning now.
        config.wall_clock = [this] { return now; };
        config.start_timers = start_timers;
        controller = std::make_unique<AbletonLANController>(root.get(), config);
    }

    void publish() { APP_INSTANCE = controller.get(); }

    void stop_controller() {
        APP_INSTANCE = nullptr;
        controller.reset();
        // root is reset last, after the controller that was constructed with it.
        root.reset();
    }

    std::filesystem::path base_dir() const { return std::filesystem::path(temp.path().toStdString()); }

    void write_file(const std::filesystem::path& relative, const std::string& bytes) const {
        const auto path = base_dir() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    int web_port() const { return controller->config.web_port; }

    std::unique_ptr<httplib::Client> http() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", web_port());
        client->set_connection_timeout(2);
        client->set_read_timeout(5);
        return client;
    }

    // Takes state_lock so the five fields change together for any thread that reads them under the
    // same lock.
    void set_song(const CueList& cues, std::optional<int> current, std::optional<int> selected,
                  double position = 0.0, bool playing = false) {
        std::lock_guard lock(controller->state_lock);
        controller->cues = cues;
        controller->current_index = current;
        controller->selected_index = selected;
        controller->current_time = position;
        controller->is_playing = playing;
    }

    QTemporaryDir temp;
    double now = 1'700'000'000.0;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<AbletonLANController> controller;
};
