#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QString>

namespace dddhttp {

// "GET", "POST", ... for a request method; "UNKNOWN" for anything else.
QByteArray methodName(QHttpServerRequest::Method method);

// One access-log line: method, path, status, body size and handling time, for example
// "POST /json 200 24817 bytes 3.2 ms". The path is percent-encoded (no control characters can
// reach the log) and cut at 200 characters; query, headers and body never appear, so neither a
// key nor a driver's data does.
QString accessLogLine(QHttpServerRequest::Method method, const QUrl& url, int status,
                      qint64 bodyBytes, qint64 elapsedMicroseconds);

} // namespace dddhttp
