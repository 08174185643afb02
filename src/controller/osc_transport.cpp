/*
 * Sends and receives OSC over UDP through Qt sockets. OscSender encodes each message with
 * encode_osc and writes it as one datagram to a fixed host and port, from a socket bound to
 * loopback on a port the system picks. OscReplyServer starts a ReceiveThread that binds its own
 * socket and reports the bound port, or the bind error, through a promise that the constructor
 * blocks on. The thread then runs an event loop that decodes each datagram and hands every
 * well-formed message to the handler on that thread. shutdown stops that loop and joins the
 * thread, and the destructor calls it.
 */
#include "osc_transport.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QVariant>

#include <future>

OscSender::OscSender(const std::string& host, int port)
    : socket_(std::make_unique<QUdpSocket>()), host_(QString::fromStdString(host)),
      port_(static_cast<quint16>(port)) {
    // Bind to loopback ourselves: left unbound, the first send would bind the socket on every interface.
    socket_->bind(QHostAddress::LocalHost, 0);
}

OscSender::~OscSender() = default;

std::string OscSender::send(const std::string& address, const OscArgs& args) {
    const auto bytes = encode_osc(address, args);
    if (bytes.empty())
        return "cannot encode OSC message " + address;
    const auto written = socket_->writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<qint64>(bytes.size()), host_, port_);
    // Only a full write counts as success; anything else falls through to the error checks below.
    if (written == static_cast<qint64>(bytes.size()))
        return {};
    // A refused datagram only means nobody listens yet (Live closed); polling carries on quietly.
    if (socket_->error() == QAbstractSocket::ConnectionRefusedError)
        return {};
    return socket_->errorString().toStdString();
}

namespace {

class ReceiveThread : public QThread {
public:
    ReceiveThread(QHostAddress host, quint16 port, OscReplyServer::Handler handler,
                  std::promise<std::pair<int, std::string>> bound)
        : host_(std::move(host)), port_(port), handler_(std::move(handler)), bound_(std::move(bound)) {}

protected:
    // The socket is created on this thread, so its readyRead signal is delivered by this thread's
    // exec() loop. Every early return must first set the promise, or the constructor's
    // result.get() would block forever.
    void run() override {
        QUdpSocket socket;
        if (!socket.bind(host_, port_, QAbstractSocket::DontShareAddress)) {
            bound_.set_value({0, socket.errorString().toStdString()});
            return;
        }
        // Large locator lists arrive as one big datagram, polls in bursts: give the kernel room.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(1 << 20));
        // The lambda holds the socket by reference; this is sound because the socket outlives
        // exec(). Each signal drains every pending datagram, and those decode_osc rejects are
        // dropped silently.
        QObject::connect(&socket, &QUdpSocket::readyRead, [&socket, this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                const QByteArray data = datagram.data();
                if (auto message = decode_osc(data.constData(), static_cast<std::size_t>(data.size())))
                    handler_(*message);
            }
        });
        // localPort reports the real port when port 0 was requested; zero here would read as
        // failure to the constructor.
        bound_.set_value({socket.localPort(), {}});
        exec();
        socket.close();
    }

private:
    QHostAddress host_;
    quint16 port_;
    OscReplyServer::Handler handler_;
    std::promise<std::pair<int, std::string>> bound_;
};

} // namespace

OscReplyServer::OscReplyServer(const std::string& host, int port, Handler handler) {
    std::promise<std::pair<int, std::string>> bound;
    auto result = bound.get_future();
    thread_ =
        std::make_unique<ReceiveThread>(QHostAddress(QString::fromStdString(host)),
                                        static_cast<quint16>(port), std::move(handler), std::move(bound));
    thread_->start();
    // Blocks until the thread has either bound its socket or given up, so listening() and port()
    // are settled once construction returns.
    auto [bound_port, error] = result.get();
    bound_port_ = bound_port;
    error_ = std::move(error);
    // On failure run() has already returned, so this wait only joins the finished thread.
    if (!bound_port_)
        thread_->wait();
}

OscReplyServer::~OscReplyServer() {
    shutdown();
}

void OscReplyServer::shutdown() {
    if (!thread_)
        return;
    // quit makes exec() return, and wait blocks until run() has closed the socket. Resetting
    // thread_ makes every later call return at once.
    thread_->quit();
    thread_->wait();
    thread_.reset();
    bound_port_ = 0;
}
