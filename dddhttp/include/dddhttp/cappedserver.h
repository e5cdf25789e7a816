#pragma once

#include <QSslServer>
#include <QTcpServer>

namespace dddhttp {

// Qt 6.4's HTTP server holds a whole request in memory before any handler sees it, with no
// limit. These listeners cut a connection as soon as it has sent more than kMaxUnansweredBytes
// since its last answer, so a request a little above the body limit still gets its 413, and a
// client streaming gigabytes costs a few MiB. Bind them with QAbstractHttpServer::bind().
inline constexpr qint64 kMaxUnansweredBytes = 4 * 1024 * 1024;

// Counts what the socket delivers and aborts it past maxBytes; every answer written resets the
// count, so keep-alive connections live as long as their requests stay small.
void capUnansweredInput(QTcpSocket* socket, qint64 maxBytes = kMaxUnansweredBytes);

// Plain TCP, for the program's loopback evaluation server.
class CappedTcpServer final : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;
    QTcpSocket* nextPendingConnection() override;
};

// TLS, for the parsing service; configured like QAbstractHttpServer::sslSetup() would.
class CappedSslServer final : public QSslServer
{
public:
    using QSslServer::QSslServer;
    QTcpSocket* nextPendingConnection() override;
};

} // namespace dddhttp
