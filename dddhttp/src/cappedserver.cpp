#include "dddhttp/cappedserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <memory>

namespace dddhttp {

void limitConnection(QTcpSocket* socket, const ConnectionLimits& limits)
{
    if (!socket)
        return;
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(limits.idleTimeoutMs);
    QObject::connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start();

    auto unanswered = std::make_shared<qint64>(0);
    const qint64 maxBytes = limits.maxUnansweredBytes;
    // Connected before the HTTP server connects its own reader, so this runs first and can drop
    // the bytes before they are buffered.
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, idle, unanswered, maxBytes] {
        idle->start();
        *unanswered += socket->bytesAvailable();
        if (*unanswered <= maxBytes)
            return;
        qWarning().noquote() << "Closing a connection from" << socket->peerAddress().toString()
                             << "that sent more than" << maxBytes << "bytes without an answer";
        socket->readAll();
        socket->abort();
    });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [idle, unanswered] {
        idle->start();
        *unanswered = 0;
    });
}

CappedTcpServer::CappedTcpServer(QObject* parent, const ConnectionLimits& limits)
    : QTcpServer(parent), m_limits(limits)
{}

QTcpSocket* CappedTcpServer::nextPendingConnection()
{
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    limitConnection(socket, m_limits);
    return socket;
}

CappedSslServer::CappedSslServer(QObject* parent, const ConnectionLimits& limits)
    : QSslServer(parent), m_limits(limits)
{}

QTcpSocket* CappedSslServer::nextPendingConnection()
{
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    limitConnection(socket, m_limits);
    return socket;
}

} // namespace dddhttp
