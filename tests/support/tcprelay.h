#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stands in front of a real server and passes every byte through unchanged, in both
// directions, from its own threads. Routes marked "hold" play a server that keeps the
// connection open after the transfer and confirms it only then: once the client has closed its
// side of such a connection, whatever the server sends on any route, and its closes, reach the
// client only after the hold time. Used with FTP over TLS, which it cannot read: the routes
// are the control port and each passive data port (marked "hold") of the server, so the
// server's data close and its "226" on the control connection both come late.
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
    // Connections whose server side sent or closed during a hold (counted at once), and how
    // often such withheld traffic has been passed on since (counted when the hold ends).
    int held() const { return m_held; }
    int released() const { return m_released; }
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
    bool holdActive() const;
    void acceptLoop();
    void relay(int client, const Route& route);
    void fail(const QString& error);

    const std::chrono::milliseconds m_hold;
    std::vector<Route> m_routes;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_held = 0;
    std::atomic<int> m_released = 0;
    // End of the current hold, in steady-clock ticks; in the past when none lasts.
    std::atomic<std::chrono::steady_clock::rep> m_holdUntil = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex; // guards m_connections and m_error
    std::vector<std::thread> m_connections;
    QString m_error;
};
