#pragma once

#include "osc_message.h"

#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QUdpSocket;
class QThread;

// Sends OSC messages to one fixed loopback peer. Lives on the thread that created it.
class OscSender {
public:
    OscSender(const std::string& host, int port);
    ~OscSender();

    // Empty on success, else the reason the datagram could not be sent.
    std::string send(const std::string& address, const OscArgs& args);

private:
    std::unique_ptr<QUdpSocket> socket_;
    QHostAddress host_;
    quint16 port_;
};

// Receives OSC datagrams on a loopback UDP port and hands each decoded message to a callback on the
// server's own thread. The port is bound exclusively, so a second copy of the program sees it busy.
class OscReplyServer {
public:
    using Handler = std::function<void(const OscMessage&)>;

    OscReplyServer(const std::string& host, int port, Handler handler);
    ~OscReplyServer();

    bool listening() const { return bound_port_ != 0; }
    int port() const { return bound_port_; }
    const std::string& error() const { return error_; }

    // Stops receiving and closes the socket; safe to call more than once.
    void shutdown();

private:
    std::unique_ptr<QThread> thread_;
    int bound_port_ = 0;
    std::string error_;
};
