#pragma once

// Shared by the setup tests: a throwaway home for each test, files and folders made in one line, and a
// UDP peer that plays Live for the probe.

#include "controller/osc_message.h"
#include "support/live_simulator_process.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace setup_test {

namespace fs = std::filesystem;

// Member names in order: the files and results this code writes promise an order, not only a content.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets HOME to a fresh temporary directory (and clears APPDATA and USERPROFILE) for one test; puts the old
// values back afterwards, so no test ever writes the real home.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"HOME", "APPDATA", "USERPROFILE"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        home_ = fs::path(dir_.path().toStdString()) / "home";
        fs::create_directories(home_);
        set_home(home_);
        unsetenv("APPDATA");
        unsetenv("USERPROFILE");
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set_home(const fs::path& home) {
        home_ = home;
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }

    fs::path scratch() const { return fs::path(dir_.path().toStdString()); }
    const fs::path& home() const { return home_; }
    fs::path state_file() const { return home_ / ".mavrin" / "setup_state.json"; }
    fs::path scripts_dir() const { return home_ / "Music" / "Ableton" / "User Library" / "Remote Scripts"; }
    fs::path target() const { return scripts_dir() / "AbletonOSC"; }

    // A resource folder with a small script folder in it, one subfolder deep.
    fs::path make_base(const std::string& name = "base") const {
        const fs::path base = scratch() / name;
        write_file(base / "vendor" / "AbletonOSC" / "__init__.py", "from .surface import create_instance\n");
        write_file(base / "vendor" / "AbletonOSC" / "surface.py", "# the surface\n");
        write_file(base / "vendor" / "AbletonOSC" / "lib" / "osc.py", "# the codec\n");
        return base;
    }

private:
    QTemporaryDir dir_;
    fs::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Plays Live on a loopback port for the probe: records every request and answers as told, on a thread of
// its own so the probe under test can block the test's thread.
class FakePeer {
public:
    // Given the request's number (1-based), the reply to send to the reply port, if any.
    using Responder = std::function<std::optional<OscMessage>(int request)>;

    explicit FakePeer(int reply_port, Responder responder = {})
        : reply_port_(reply_port), responder_(std::move(responder)) {
        std::promise<int> bound;
        auto port = bound.get_future();
        thread_ = std::thread([this, &bound] { serve(bound); });
        port_ = port.get();
    }

    ~FakePeer() {
        stop_ = true;
        thread_.join();
    }

    int port() const { return port_; }

    std::vector<OscMessage> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    void serve(std::promise<int>& bound) {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress);
        bound.set_value(socket.localPort());
        while (!stop_) {
            if (!socket.waitForReadyRead(20))
                continue;
            while (socket.hasPendingDatagrams()) {
                const QByteArray data = socket.receiveDatagram().data();
                const auto message = decode_osc(data.constData(), static_cast<std::size_t>(data.size()));
                if (!message)
                    continue;
                int number = 0;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(*message);
                    number = static_cast<int>(requests_.size());
                }
                if (!responder_)
                    continue;
                if (const auto reply = responder_(number)) {
                    const auto bytes = encode_osc(reply->address, reply->args);
                    socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                                         static_cast<quint16>(reply_port_));
                }
            }
        }
    }

    int reply_port_;
    Responder responder_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<OscMessage> requests_;
};

// True when a socket can bind the port exclusively right now.
inline bool port_is_free(int port) {
    QUdpSocket socket;
    return socket.bind(QHostAddress::LocalHost, static_cast<quint16>(port),
                       QAbstractSocket::DontShareAddress);
}

// Two different free UDP ports.
inline std::pair<int, int> two_free_ports() {
    const int first = free_udp_port();
    int second = free_udp_port();
    while (second == first)
        second = free_udp_port();
    return {first, second};
}

} // namespace setup_test
