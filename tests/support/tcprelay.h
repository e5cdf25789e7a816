#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stands in front of a real server and passes every byte through unchanged, in both
// directions, from its own threads. A route marked "hold" plays a server that keeps the
// connection open after the transfer: once the client has closed its side, whatever the server
// still sends, and its close, reach the client only after the hold time.
// Used with FTP over TLS, which it cannot read: the routes list the control port and each
// passive data port of the server.
class TcpRelay final
{
public:
    explicit TcpRelay(std::chrono::milliseconds hold);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Listens on listenHost:listenPort (0: a free port) and passes connections on to
    // targetHost:targetPort. Returns the port listened on, 0 when that failed.
    quint16 forward(const QString& listenHost, quint16 listenPort, const QString& targetHost,
                    quint16 targetPort, bool hold);
    // Starts accepting on every route added so far.
    void start();
    // Connections of "hold" routes whose server side sent or closed during a hold (counted at
    // once, not when the hold ends).
    int heldCloses() const { return m_held; }
    // What went wrong in a connection (empty when nothing did).
    QString lastError() const;

private:
    struct Route
    {
        int listener = -1;
        QString targetHost;
        quint16 targetPort = 0;
        bool hold = false;
    };
    void acceptLoop();
    void relay(int client, const Route& route);
    void fail(const QString& error);

    const std::chrono::milliseconds m_hold;
    std::vector<Route> m_routes;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_held = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex; // guards m_connections and m_error
    std::vector<std::thread> m_connections;
    QString m_error;
};
