#include "dddhttp/accesslog.h"

#include <QUrl>

namespace dddhttp {

QByteArray methodName(QHttpServerRequest::Method method)
{
    using Method = QHttpServerRequest::Method;
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Put:
        return "PUT";
    case Method::Delete:
        return "DELETE";
    case Method::Post:
        return "POST";
    case Method::Head:
        return "HEAD";
    case Method::Options:
        return "OPTIONS";
    case Method::Patch:
        return "PATCH";
    case Method::Connect:
        return "CONNECT";
    case Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

QString accessLogLine(QHttpServerRequest::Method method, const QUrl& url, int status,
                      qint64 bodyBytes, qint64 elapsedMicroseconds)
{
    constexpr qsizetype kMaxPath = 200;
    QString path = url.path(QUrl::FullyEncoded);
    if (path.size() > kMaxPath)
        path = path.first(kMaxPath) + "...";
    // Concatenated, not arg()-ed: a path may hold "%1" itself.
    return QString::fromLatin1(methodName(method)) + ' ' + path + ' ' + QString::number(status) +
           ' ' + QString::number(bodyBytes) + " bytes " +
           QString::number(static_cast<double>(elapsedMicroseconds) / 1000.0, 'f', 1) + " ms";
}

} // namespace dddhttp
