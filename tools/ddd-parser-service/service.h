#pragma once

#include "options.h"

#include <dddhttp/jsonendpoint.h>

#include <QHttpServer>
#include <QObject>

// The parsing service: POST /json decodes, OPTIONS /json answers the CORS preflight, GET
// /health is an empty 200 for load balancers; other methods on /json get 405, other paths 404.
// It keeps no state between requests, so any number of instances can serve behind a balancer.
class ParserService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParserService)

public:
    explicit ParserService(const ServiceOptions& options, QObject* parent = nullptr);

    // Listens on the options' address and port; 0 when that failed.
    quint16 listen();

private:
    QHttpServerResponse answer(const QHttpServerRequest& request) const;

    ServiceOptions m_options;
    dddhttp::JsonEndpoint m_endpoint;
    QHttpServer m_server;
};
