#include "dddhttp/cors.h"

#include "dddhttp/requestheaders.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>

namespace dddhttp {

namespace {

bool isPort(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 5 || digits.front() == '0')
        return false;
    int port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    return port <= 65535;
}

} // namespace

bool isLoopbackOrigin(QByteArrayView origin)
{
    for (const QByteArrayView host :
         {QByteArrayView("http://localhost"), QByteArrayView("http://127.0.0.1")}) {
        if (!origin.startsWith(host))
            continue;
        const QByteArrayView rest = origin.sliced(host.size());
        return rest.isEmpty() || (rest.front() == ':' && isPort(rest.sliced(1)));
    }
    return false;
}

QHttpServerResponse preflightResponse(const QHttpServerRequest& request)
{
    const QByteArray origin = firstHeader(request, "origin");
    if (!isLoopbackOrigin(origin))
        return QHttpServerResponse(QHttpServerResponse::StatusCode::Forbidden);
    QHttpServerResponse response(QHttpServerResponse::StatusCode::NoContent);
    response.addHeader("Access-Control-Allow-Origin", origin);
    response.addHeader("Access-Control-Allow-Methods", "POST");
    response.addHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.addHeader("Access-Control-Max-Age", "600");
    response.addHeader("Vary", "Origin");
    return response;
}

void addCorsHeaders(QHttpServerResponse& response, const QHttpServerRequest& request)
{
    const QByteArray origin = firstHeader(request, "origin");
    if (!isLoopbackOrigin(origin))
        return;
    response.addHeader("Access-Control-Allow-Origin", origin);
    response.addHeader("Vary", "Origin");
}

} // namespace dddhttp
