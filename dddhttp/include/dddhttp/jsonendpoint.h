#pragma once

#include <QByteArray>
#include <QHttpServerResponse>
#include <QString>

#include <vector>

class QHttpServerRequest;

namespace dddhttp {

// The largest DDD file accepted; a card download of either generation is a few hundred KiB.
inline constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

// What POST /json checks and decodes with.
struct JsonEndpoint
{
    // The API key the client must present as "Authorization: Bearer <key>".
    QByteArray apiKey;
    // Roots of 144 bytes trusted besides the European root (a test root, for example).
    std::vector<std::vector<unsigned char>> extraRoots;
    qsizetype maxBodyBytes = kMaxBodyBytes;
};

// An error answer: the status and the JSON object {"error": code, "message": message}.
QHttpServerResponse errorResponse(QHttpServerResponse::StatusCode status, const char* code,
                                  const QString& message);

// Answers a POST to /json (the caller has checked method and path): 401 without the right
// key, 413 for a body above the limit, 415 unless the body is application/octet-stream,
// 422 with the decoder's reason for undecodable bytes, otherwise 200 and the decoder's JSON.
// The key is checked first, so nothing about the body is told to a client without it.
QHttpServerResponse answerJson(const QHttpServerRequest& request, const JsonEndpoint& endpoint);

} // namespace dddhttp
