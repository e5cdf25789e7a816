#pragma once

#include <QByteArrayView>

class QHttpServerRequest;
class QHttpServerResponse;

namespace dddhttp {

// Pages of the program's evaluation server come from http://localhost:PORT or
// http://127.0.0.1:PORT, on whichever port the system gave it; those origins, and no others,
// may call the service from a browser. A port, when present, is 1 to 65535 without a leading 0.
bool isLoopbackOrigin(QByteArrayView origin);

// Answers a CORS preflight (OPTIONS): 204 with the origin echoed, POST, and the headers
// Authorization and Content-Type for a loopback origin; 403 without any CORS header otherwise.
QHttpServerResponse preflightResponse(const QHttpServerRequest& request);

// Adds the echoed origin to an actual answer when the request came from a loopback origin;
// never a wildcard. "Vary: Origin" keeps caches from handing it to another origin.
void addCorsHeaders(QHttpServerResponse& response, const QHttpServerRequest& request);

} // namespace dddhttp
