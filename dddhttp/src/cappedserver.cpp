#include "dddhttp/cappedserver.h"

#include <QLoggingCategory>
#include <QTcpSocket>

#include <memory>

namespace dddhttp {

void capUnansweredInput(QTcpSocket* socket, qint64 maxBytes)
{
    if (!socket)
        return;
    auto unanswered = std::make_shared<qint64>(0);
    // Connected before the HTTP server connects its own reader, so this runs first and can drop
    // the bytes before they are buffered.
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, unanswered, maxBytes] {
        *unanswered += socket->bytesAvailable();
        if (*unanswered <= maxBytes)
            return;
        qWarning().noquote() << "Closing a connection from" << socket->peerAddress().toString()
                             << "that sent more than" << maxBytes << "bytes without an answer";
        socket->readAll();
        socket->abort();
    });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [unanswered] { *unanswered = 0; });
}

QTcpSocket* CappedTcpServer::nextPendingConnection()
{
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    capUnansweredInput(socket);
    return socket;
}

QTcpSocket* CappedSslServer::nextPendingConnection()
{
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    capUnansweredInput(socket);
    return socket;
}

} // namespace dddhttp
