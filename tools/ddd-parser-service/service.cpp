#include "service.h"

#include <dddhttp/accesslog.h>
#include <dddhttp/cappedserver.h>
#include <dddhttp/cors.h>

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QtDebug>

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;

ParserService::ParserService(const ServiceOptions& options, QObject* parent)
    : QObject(parent),
      m_options(options), m_endpoint{options.apiKey, options.extraRoots, dddhttp::kMaxBodyBytes}
{
    // Every request goes through the missing-route handler, so that one place decides and logs.
    // Qt 6.4: the handler writes through a responder.
    m_server.setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            QElapsedTimer timer;
            timer.start();
            const QHttpServerResponse response = answer(request);
            response.write(std::move(responder));
            qInfo().noquote() << dddhttp::accessLogLine(
                request.method(), request.url(), static_cast<int>(response.statusCode()),
                response.data().size(), timer.nsecsElapsed() / 1000);
        });
}

quint16 ParserService::listen()
{
    // Our own TLS listener instead of sslSetup() + listen(): the same QSslServer that listen()
    // would make, plus the input cap that Qt 6.4's HTTP server lacks.
    auto* listener = new dddhttp::CappedSslServer(&m_server);
    listener->setSslConfiguration(m_options.tls);
    if (!listener->listen(m_options.address, m_options.port)) {
        qCritical().noquote() << "Cannot listen on" << m_options.address.toString() << "port"
                              << m_options.port << ":" << listener->errorString();
        delete listener;
        return 0;
    }
    m_server.bind(listener);
    return listener->serverPort();
}

QHttpServerResponse ParserService::answer(const QHttpServerRequest& request) const
{
    const QString path = request.url().path();
    if (path == "/health" && (request.method() == Method::Get || request.method() == Method::Head))
        return QHttpServerResponse(Status::Ok);
    if (path != "/json")
        return dddhttp::errorResponse(Status::NotFound, "not_found", "Only /json is served here");
    if (request.method() == Method::Options)
        return dddhttp::preflightResponse(request);
    QHttpServerResponse response =
        request.method() == Method::Post
            ? dddhttp::answerJson(request, m_endpoint)
            : dddhttp::errorResponse(Status::MethodNotAllowed, "method_not_allowed",
                                     "Only POST is answered on /json");
    if (response.statusCode() == Status::MethodNotAllowed)
        response.addHeader("Allow", "POST, OPTIONS");
    dddhttp::addCorsHeaders(response, request);
    return response;
}
