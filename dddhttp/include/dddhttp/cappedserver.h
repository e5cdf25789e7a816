#pragma once

#include <QSslServer>
#include <QTcpServer>

namespace dddhttp {

// Qt 6.4's HTTP server holds a whole request in memory before any handler sees it, with no
// limit. These listeners cut a connection as soon as it has sent more than kMaxUnansweredBytes
// since its last answer, so a request a little above the body limit still gets its 413, and a
// client streaming gigabytes costs a few MiB. Bind them with QAbstractHttpServer::bind().
inline constexpr qint64 kMaxUnansweredBytes = 4 * 1024 * 1024;

// The module has no idle timeout either: a connection that neither sends nor receives for this
// long is closed, so idle or stalled clients cannot hold sockets open forever.
inline constexpr int kIdleTimeoutMs = 60 * 1000;

struct ConnectionLimits
{
    qint64 maxUnansweredBytes = kMaxUnansweredBytes;
    int idleTimeoutMs = kIdleTimeoutMs;
};

// Counts what the socket delivers and aborts it past the byte limit; every answer written resets
// the count, so keep-alive connections live as long as their requests stay small. Aborts it too
// after the idle time without traffic in either direction.
void limitConnection(QTcpSocket* socket, const ConnectionLimits& limits = {});

// Plain TCP, for the program's loopback evaluation server.
class CappedTcpServer final : public QTcpServer
{
public:
    explicit CappedTcpServer(QObject* parent = nullptr, const ConnectionLimits& limits = {});
    QTcpSocket* nextPendingConnection() override;

private:
    ConnectionLimits m_limits;
};

// TLS, for the parsing service; configured like QAbstractHttpServer::sslSetup() would.
class CappedSslServer final : public QSslServer
{
public:
    explicit CappedSslServer(QObject* parent = nullptr, const ConnectionLimits& limits = {});
    QTcpSocket* nextPendingConnection() override;

private:
    ConnectionLimits m_limits;
};

} // namespace dddhttp
