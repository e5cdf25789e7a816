#include "tcprelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

bool toAddress(const QString& host, quint16 port, sockaddr_in& address)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) == 1;
}

QString systemError(const char* what)
{
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Sends everything; false when the peer is gone.
bool sendAll(int socket, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

TcpRelay::TcpRelay(std::chrono::milliseconds hold) : m_hold(hold) {}

TcpRelay::~TcpRelay()
{
    m_stop = true;
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
    for (const Route& route : m_routes) {
        ::close(route.listener);
    }
}

quint16 TcpRelay::forward(const QString& listenHost, quint16 listenPort, const QString& targetHost,
                          quint16 targetPort, bool hold)
{
    sockaddr_in address{};
    if (!toAddress(listenHost, listenPort, address)) {
        fail("not an IPv4 address: " + listenHost);
        return 0;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 16)) {
        fail(systemError(qPrintable(QString("listen on %1:%2").arg(listenHost).arg(listenPort))));
        ::close(listener);
        return 0;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_routes.push_back({listener, targetHost, targetPort, hold});
    return ntohs(address.sin_port);
}

bool TcpRelay::holdActive() const
{
    return Clock::now().time_since_epoch().count() < m_holdUntil;
}

void TcpRelay::start()
{
    m_acceptor = std::thread([this] { acceptLoop(); });
}

QString TcpRelay::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void TcpRelay::fail(const QString& error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
}

void TcpRelay::acceptLoop()
{
    std::vector<pollfd> listeners;
    for (const Route& route : m_routes) {
        listeners.push_back({route.listener, POLLIN, 0});
    }
    while (!m_stop) {
        if (::poll(listeners.data(), listeners.size(), 50) <= 0) {
            continue;
        }
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (!(listeners[i].revents & POLLIN)) {
                continue;
            }
            const int client = ::accept4(listeners[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back(
                [this, client, route = m_routes[i]] { relay(client, route); });
        }
    }
}

// One connection: bytes pass at once both ways, except what a server sends (and its close)
// while a hold lasts; that reaches the client when the hold ends.
void TcpRelay::relay(int client, const Route& route)
{
    sockaddr_in address{};
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!toAddress(route.targetHost, route.targetPort, address) ||
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail(systemError(
            qPrintable(QString("connect to %1:%2").arg(route.targetHost).arg(route.targetPort))));
        ::close(server);
        ::close(client);
        return;
    }
    bool clientOpen = true;
    bool serverOpen = true;
    bool withholding = false; // since the last release
    bool serverClosedDuringHold = false;
    QByteArray withheld;
    char buffer[16384];
    const auto withhold = [&] {
        if (!withholding) {
            withholding = true;
            ++m_held;
        }
    };
    while (!m_stop) {
        if (withholding && !holdActive()) {
            sendAll(client, withheld.constData(), static_cast<size_t>(withheld.size()));
            withheld.clear();
            if (serverClosedDuringHold) {
                ::shutdown(client, SHUT_WR);
                serverClosedDuringHold = false;
            }
            withholding = false;
            ++m_released;
        }
        if (!clientOpen && !serverOpen && !withholding) {
            break;
        }
        pollfd fds[2] = {{clientOpen ? client : -1, POLLIN, 0},
                         {serverOpen ? server : -1, POLLIN, 0}};
        if (::poll(fds, 2, 20) <= 0) {
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got > 0) {
                if (!sendAll(server, buffer, static_cast<size_t>(got))) {
                    break;
                }
            } else if (got == 0) {
                clientOpen = false;
                ::shutdown(server, SHUT_WR);
                if (route.hold) {
                    m_holdUntil = (Clock::now() + m_hold).time_since_epoch().count();
                }
            } else if (errno != EINTR) {
                break;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got > 0) {
                if (withholding || holdActive()) {
                    withheld.append(buffer, got);
                    withhold();
                } else if (!sendAll(client, buffer, static_cast<size_t>(got))) {
                    break;
                }
            } else if (got == 0) {
                serverOpen = false;
                if (withholding || holdActive()) {
                    serverClosedDuringHold = true;
                    withhold();
                } else {
                    ::shutdown(client, SHUT_WR);
                }
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(server);
    ::close(client);
}
