#include "dddhttp/jsonendpoint.h"

#include "dddhttp/requestheaders.h"

#include <ddd/ddd.h>

#include <QHttpServerRequest>
#include <QJsonObject>

#include <span>

namespace dddhttp {

using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse errorResponse(Status status, const char* code, const QString& message)
{
    return QHttpServerResponse(
        QJsonObject{{"error", QString::fromLatin1(code)}, {"message", message}}, status);
}

QHttpServerResponse answerJson(const QHttpServerRequest& request, const JsonEndpoint& endpoint)
{
    const QByteArray credential = bearerCredential(firstHeader(request, "authorization"));
    if (credential.isNull() || endpoint.apiKey.isEmpty() ||
        !constantTimeEquals(credential, endpoint.apiKey)) {
        QHttpServerResponse response =
            errorResponse(Status::Unauthorized, "unauthorized",
                          "Authorization: Bearer with the service's API key is required");
        response.addHeader("WWW-Authenticate", "Bearer");
        return response;
    }
    const QByteArray body = request.body();
    if (body.size() > endpoint.maxBodyBytes)
        return errorResponse(Status::PayloadTooLarge, "too_large",
                             QString("The body has %1 bytes; at most %2 are accepted")
                                 .arg(body.size())
                                 .arg(endpoint.maxBodyBytes));
    if (mediaType(firstHeader(request, "content-type")) != "application/octet-stream")
        return errorResponse(Status::UnsupportedMediaType, "unsupported_media_type",
                             "The body must be sent as application/octet-stream");

    ddd::JsonOptions options;
    options.extraRoots = endpoint.extraRoots;
    try {
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(body.constData()),
                                     static_cast<std::size_t>(body.size()));
        std::string json = ddd::decodeToJson(bytes, options);
        return QHttpServerResponse("application/json",
                                   QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    } catch (const ddd::DecodeError& error) {
        return errorResponse(Status::UnprocessableEntity, "undecodable",
                             QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        // Not the client's fault (memory, for example); the decoder promises no other throw.
        return errorResponse(Status::InternalServerError, "internal",
                             QString::fromUtf8(error.what()));
    }
}

} // namespace dddhttp
