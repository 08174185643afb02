/*
 * Starts a Python simulator script as a child process and talks to it over loopback UDP with OSC
 * messages, for tests that need a separate peer. The constructor launches the script and waits,
 * through wait_until, for its listening banner, and output() accumulates everything the process
 * has printed. The hook setters turn their arguments into OSC through send_hook and send them
 * without waiting for a reply. state() instead sends its query from its own bound socket and waits
 * there for a JSON reply.
 */
#include "live_simulator_process.h"

#include "controller/osc_message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

int free_udp_port() {
    QUdpSocket socket;
    // Port 0 lets the system pick an unused port; the socket closes on return, so the number is
    // handed back rather than held.
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

int free_tcp_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Returns true at once if the condition already holds. Otherwise it alternates up to 10 ms of
// event processing with a 2 ms sleep, so socket and process signals keep being delivered. The
// clock is checked only after a failed check, so it can run a few milliseconds past the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

LiveSimulatorProcess::LiveSimulatorProcess(int port, int reply_port, std::vector<std::string> extra_args)
    : port_(port) {
    QStringList args{QString(MAVRIN_SOURCE_DIR) + "/tools/live_simulator.py", "--port", QString::number(port),
                     "--reply-port", QString::number(reply_port)};
    for (const auto& a : extra_args)
        args << QString::fromStdString(a);
    // Merged channels put the script's error output into the same stream that output() reads.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(MAVRIN_PYTHON, args);
    // The wait ends on the banner or on the process exiting. started_ is true only if the process
    // started within 5 s, the wait did not time out, and the process is still running.
    started_ = process_.waitForStarted(5000) && wait_until([this] {
                   // Reading in 10 ms slices fills the buffer that output() drains on each poll.
                   process_.waitForReadyRead(10);
                   return output().find("Live simulator listening") != std::string::npos ||
                          process_.state() == QProcess::NotRunning;
               }) &&
               process_.state() == QProcess::Running;
}

// Asks the process to end, then kills it if it has not finished within 2 s, so the simulator does
// not outlive the test object.
LiveSimulatorProcess::~LiveSimulatorProcess() {
    process_.terminate();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

std::string LiveSimulatorProcess::output() const {
    // readAll consumes what it returns, so the text is appended to output_ and the whole history
    // comes back on every call; the const_cast and the mutable member let this const accessor do
    // that.
    output_ += const_cast<QProcess&>(process_).readAll().toStdString();
    return output_;
}

namespace {
// JSON strings become OSC strings and JSON integers become 32-bit integers; every other value is
// read as a double and sent as a float, so a cue time of 16.0 goes out as a float.
OscArg to_osc(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return static_cast<std::int32_t>(value.get<long long>());
    return static_cast<float>(value.get<double>());
}
} // namespace

void LiveSimulatorProcess::send_hook(const std::string& address, const std::vector<nlohmann::json>& args) {
    OscArgs osc;
    for (const auto& a : args)
        osc.push_back(to_osc(a));
    const auto bytes = encode_osc(address, osc);
    // A fresh unbound socket each time: hooks expect no reply, so nothing reads from it.
    QUdpSocket socket;
    socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                         QHostAddress::LocalHost, static_cast<quint16>(port_));
}

nlohmann::json LiveSimulatorProcess::state(std::chrono::milliseconds timeout) {
    QUdpSocket socket;
    // Binding first gives the socket a port of its own, which the simulator answers to instead of
    // the reply port.
    socket.bind(QHostAddress::LocalHost, 0);
    const auto bytes = encode_osc("/sim/get/state", {});
    socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                         QHostAddress::LocalHost, static_cast<quint16>(port_));
    // On timeout the result is a JSON null.
    if (!socket.waitForReadyRead(static_cast<int>(timeout.count())))
        return nullptr;
    const QByteArray data = socket.receiveDatagram().data();
    const auto message = decode_osc(data.constData(), static_cast<std::size_t>(data.size()));
    // A reply counts only if it decodes and its first argument is a string holding the JSON text;
    // anything else also yields null.
    if (!message || message->args.empty() || !std::holds_alternative<std::string>(message->args[0]))
        return nullptr;
    // With exceptions off, malformed JSON gives a discarded value instead of throwing.
    return nlohmann::json::parse(std::get<std::string>(message->args[0]), nullptr, false);
}

void LiveSimulatorProcess::set_cue_points(const std::vector<std::pair<std::string, double>>& cues) {
    std::vector<nlohmann::json> args;
    // Flattens the pairs into name, time, name, time…; a single pair of Intro and 0.0 goes out as
    // one string and one float.
    for (const auto& [name, time] : cues) {
        args.emplace_back(name);
        args.emplace_back(time);
    }
    send_hook("/sim/set/cue_points", args);
}

void LiveSimulatorProcess::set_project_name(const std::string& name) {
    send_hook("/sim/set/project_name", {name});
}

void LiveSimulatorProcess::set_silent(bool silent) {
    // Sent as integer 1 or 0, which to_osc turns into an int32.
    send_hook("/sim/set/silent", {silent ? 1 : 0});
}
