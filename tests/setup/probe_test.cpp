// The connection probe against the Live simulator and against a scripted peer, always on free ports.
#include "setup/abletonosc_check.h"
#include "setup_test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace setup_test;
using nlohmann::ordered_json;

namespace {

// Only the two ports are overridden; every other option keeps ProbeOptions' defaults.
ProbeOptions on_ports(int ableton_port, int listen_port) {
    ProbeOptions options;
    options.ableton_port = ableton_port;
    options.listen_port = listen_port;
    return options;
}

// Gives datagrams already sent time to reach the peer before its request count is read. It is a
// fixed 300 ms wait, not a synchronisation.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

} // namespace

// Against the simulator, the probe returns ok with the matching reply's address and args. It
// closes its listening socket before returning.
TEST(ProbeTest, LiveSimulatorResponds) {
    const auto [ableton_port, listen_port] = two_free_ports();
    LiveSimulatorProcess live(ableton_port, listen_port);
    ASSERT_TRUE(live.started()) << live.output();

    const ProbeResult result = check_abletonosc(3.0, on_ports(ableton_port, listen_port));

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "message"}));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["reason"], "abletonosc_responded");
    EXPECT_EQ(result["message"],
              (ordered_json{{"address", "/live/song/get/project_name"}, {"args", {"Demo Set"}}}));
    EXPECT_TRUE(port_is_free(listen_port)) << "the controller binds the port next";
}

// A silent peer gets one request every 0.35 s until the 3 s budget runs out. Requests go out at 0
// through 2.80 s, nine in all; a tenth would be due at 3.15 s, past the time-out.
TEST(ProbeTest, SilentPeerTimesOutAfterNineRequests) {
    const int listen_port = free_udp_port();
    FakePeer peer(listen_port);

    const ProbeResult result = check_abletonosc(3.0, on_ports(peer.port(), listen_port));

    EXPECT_EQ(result, (ordered_json{{"ok", false}, {"reason", "timeout_no_response"}}));
    EXPECT_TRUE(port_is_free(listen_port));
    settle();
    const auto requests = peer.requests();
    EXPECT_EQ(requests.size(), 9u) << "one request at 0, 0.35, 0.70 ... 2.80 s";
    for (const auto& request : requests) {
        EXPECT_EQ(request.address, "/live/song/get/project_name");
        EXPECT_TRUE(request.args.empty());
    }
}

// Binding with DontShareAddress makes the probe's own bind fail. It reports listen_port_busy with
// a non-empty error and sends nothing, since binding comes before the first request.
TEST(ProbeTest, HeldListenPortIsBusyAndNothingIsSent) {
    const int listen_port = free_udp_port();
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, static_cast<quint16>(listen_port),
                            QAbstractSocket::DontShareAddress));
    FakePeer peer(listen_port);

    const ProbeResult result = check_abletonosc(3.0, on_ports(peer.port(), listen_port));

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "error"}));
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["reason"], "listen_port_busy");
    EXPECT_FALSE(result["error"].get<std::string>().empty());
    settle();
    EXPECT_EQ(peer.count(), 0u);
    EXPECT_EQ(holder.state(), QAbstractSocket::BoundState) << "the other program keeps its port";
}

// Zero, negative and NaN budgets all end in timeout_no_response without a request. NaN compares
// false with every number, yet it must still count as no time left.
TEST(ProbeTest, NoTimeLeftSendsNothing) {
    for (const double timeout : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(timeout);
        const int listen_port = free_udp_port();
        FakePeer peer(listen_port);
        const ProbeResult result = check_abletonosc(timeout, on_ports(peer.port(), listen_port));
        EXPECT_EQ(result, (ordered_json{{"ok", false}, {"reason", "timeout_no_response"}}));
        EXPECT_TRUE(port_is_free(listen_port)) << "bound and released";
        settle();
        EXPECT_EQ(peer.count(), 0u);
    }
}

// A reply on the right address with no arguments still counts; args comes back as an empty array,
// not a missing key.
TEST(ProbeTest, ReplyWithoutArgumentsCounts) {
    const int listen_port = free_udp_port();
    FakePeer peer(listen_port, [](int) { return OscMessage{"/live/song/get/project_name", {}}; });

    const ProbeResult result = check_abletonosc(3.0, on_ports(peer.port(), listen_port));

    EXPECT_EQ(result["reason"], "abletonosc_responded");
    EXPECT_EQ(result["message"],
              (ordered_json{{"address", "/live/song/get/project_name"}, {"args", ordered_json::array()}}));
}

// Replies on other addresses are ignored and left out of the result. Within a 1 s budget three
// requests fit, and the fourth would be due at 1.05 s.
TEST(ProbeTest, OtherAddressesNeitherEndTheWaitNorShow) {
    const int listen_port = free_udp_port();
    FakePeer peer(listen_port, [](int) { return OscMessage{"/live/error", {std::string("boom")}}; });

    const ProbeResult result = check_abletonosc(1.0, on_ports(peer.port(), listen_port));

    EXPECT_EQ(result, (ordered_json{{"ok", false}, {"reason", "timeout_no_response"}}));
    settle();
    EXPECT_EQ(peer.count(), 3u) << "requests at 0, 0.35 and 0.70 s";
}

// The peer answers only its third request. The probe returns as soon as that reply arrives,
// without sending again, and arguments of mixed types come through as a JSON array.
TEST(ProbeTest, ReplyDuringTheThirdWaitEndsTheCallAtOnce) {
    const int listen_port = free_udp_port();
    FakePeer peer(listen_port, [](int request) -> std::optional<OscMessage> {
        if (request != 3)
            return std::nullopt;
        return OscMessage{"/live/song/get/project_name", {std::string("Gira 2025"), std::int32_t(7)}};
    });

    const ProbeResult result = check_abletonosc(3.0, on_ports(peer.port(), listen_port));

    EXPECT_EQ(result["reason"], "abletonosc_responded");
    EXPECT_EQ(result["message"]["args"], (ordered_json{"Gira 2025", 7}));
    settle();
    EXPECT_EQ(peer.count(), 3u) << "no request after the answer";
}

TEST(ProbeTest, SendFailureIsAnOscError) {
    const int listen_port = free_udp_port();
    // No datagram can go to port 0: the first send fails.
    const ProbeResult result = check_abletonosc(1.0, on_ports(0, listen_port));

    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"ok", "reason", "error"}));
    EXPECT_EQ(result["reason"], "osc_error");
    EXPECT_FALSE(result["error"].get<std::string>().empty());
    // The listening socket is released on the send-error path too.
    EXPECT_TRUE(port_is_free(listen_port));
}

// A stop requested 100 ms in ends the probe with the same timeout_no_response reason. The port is
// freed, and the request count shows it did not run its full 3 s.
TEST(ProbeTest, StopRequestEndsTheProbeEarlyAndFreesThePort) {
    const int listen_port = free_udp_port();
    FakePeer peer(listen_port);
    std::stop_source stop;
    ProbeResult result;
    std::thread worker(
        [&] { result = check_abletonosc(3.0, on_ports(peer.port(), listen_port), stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    worker.join();

    EXPECT_EQ(result["reason"], "timeout_no_response");
    EXPECT_TRUE(port_is_free(listen_port));
    settle();
    EXPECT_LE(peer.count(), 2u) << "stopped well before its time-out";
}

// format_probe_result prints on one line with ", " and ": " separators in insertion order. It
// escapes a newline inside a string as \n and leaves non-ASCII text raw, unlike
// format_install_result.
TEST(ProbeTest, ResultPrintsOnOneReadableLine) {
    EXPECT_EQ(format_probe_result({{"ok", false}, {"reason", "timeout_no_response"}}),
              R"({"ok": false, "reason": "timeout_no_response"})");
    EXPECT_EQ(
        format_probe_result({{"ok", false}, {"reason", "listen_port_busy"}, {"error", "in use,\nreally"}}),
        R"({"ok": false, "reason": "listen_port_busy", "error": "in use,\nreally"})");
    const ProbeResult responded = {
        {"ok", true},
        {"reason", "abletonosc_responded"},
        {"message", {{"address", "/live/song/get/project_name"}, {"args", {"Canción", 1.5}}}}};
    EXPECT_EQ(format_probe_result(responded),
              R"({"ok": true, "reason": "abletonosc_responded", "message": )"
              R"({"address": "/live/song/get/project_name", "args": ["Canción", 1.5]}})");
}

// The command-line run uses the program's own ports (CTest holds their locks).
TEST(FixedPortsTest, CommandLineProbePrintsOneLine) {
    // The binary starts with no arguments, so it uses its default ports; the simulator is started
    // on ABLETON_PORT and LISTEN_PORT to match. Its output is the one-line form plus a trailing
    // newline.
    LiveSimulatorProcess live(ABLETON_PORT, LISTEN_PORT);
    ASSERT_TRUE(live.started()) << live.output();
    QProcess process;
    process.start(QString(MAVRIN_BIN_DIR) + "/abletonosc_check");
    ASSERT_TRUE(process.waitForFinished(15000));
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(out, "{\"ok\": true, \"reason\": \"abletonosc_responded\", \"message\": {\"address\": "
                   "\"/live/song/get/project_name\", \"args\": [\"Demo Set\"]}}\n");
}
