/*
 * Serves one evaluation session over HTTP on the loopback address at a port the system picks.
 * Every request except the favicon reaches dispatch through the missing-route handler. dispatch
 * sends "/static/" to the embedded page resources, "/archive/" to handleArchive and "/json" to
 * handleJson when enabled. Everything else gets 404. Archive and JSON answers require a "token"
 * cookie that openDDDInBrowser issued; tokens accumulate in savedTokens for the server's lifetime.
 */
#include "evaluationwebserver.h"

#include "archive.h"
#include "evaluationrequest.h"
#include "log.h"
#include "parsersettings.h"
#include "urlopener.h"

#include <dddhttp/cappedserver.h>
#include <dddhttp/jsonendpoint.h>
#include <dddhttp/requestheaders.h>

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QUrlQuery>
#include <QUuid>

#include <stdexcept>

namespace tachyra {

using Status = QHttpServerResponse::StatusCode;

// JSON is answered in-process only when no external parsing service URL is configured.
EvaluationServerOptions::EvaluationServerOptions()
    : answerJson(dddParserUrl().isEmpty()), apiKey(dddParserApiKey())
{}

namespace {

// The start page's URL for the log: token and key left out, they open the archive.
QUrl withoutSecrets(QUrl url)
{
    QUrlQuery query(url);
    // Each secret value is replaced by "...", so the logged URL still shows which parameters were
    // present.
    for (const char* item : {"token", "ddd-parser-api-key"}) {
        if (query.hasQueryItem(item)) {
            query.removeAllQueryItems(item);
            query.addQueryItem(item, "...");
        }
    }
    url.setQuery(query);
    return url;
}

// Request headers for the info log, with the values that grant access left out.
QByteArray headersForLog(const QHttpServerRequest& request)
{
    QByteArray text;
    // Qt 6.4: headers() is a list of pairs.
    for (const auto& [name, value] : request.headers()) {
        // Header names are compared without regard to case, since clients differ in spelling.
        const bool secret = name.compare("cookie", Qt::CaseInsensitive) == 0 ||
                            name.compare("authorization", Qt::CaseInsensitive) == 0;
        text += name + ": " + (secret ? QByteArray("(not logged)") : value) + "; ";
    }
    return text;
}

QHttpServerResponse notFound()
{
    return QHttpServerResponse("text/html", "<title>404</title>", Status::NotFound);
}

} // namespace

EvaluationWebserver::EvaluationWebserver(QObject* parent)
    : EvaluationWebserver(EvaluationServerOptions(), parent)
{}

EvaluationWebserver::EvaluationWebserver(const EvaluationServerOptions& options, QObject* parent)
    : QObject(parent), server(new QHttpServer(this)), listener(new dddhttp::CappedTcpServer(this)),
      m_options(options)
{
    // Qt 6.4: the missing-route handler answers through a responder.
    server->setMissingHandler(
        [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            // 404 is the starting status that dispatch overwrites.
            QHttpServerResponse response(Status::NotFound);
            dispatch(request, response);
            response.write(std::move(responder));
        });
    server->route("/favicon.ico", QHttpServerRequest::Method::AnyKnown, [] {
        qCDebug(evaluationWebserver) << "Serving favicon";
        return QHttpServerResponse::fromFile(":/static/favicon.ico");
    });
    // Explicitly the loopback address: Qt 6.4's HTTP server listens on every interface unless
    // told otherwise, and the archive must not be reachable from the network.
    if (!listener->listen(QHostAddress::LocalHost, 0)) {
        qCritical() << "Could not start webserver";
        // On failure the server stays unbound and serverPort() reports 0.
        return;
    }
    port = listener->serverPort();
    server->bind(listener);
}

EvaluationWebserver::~EvaluationWebserver()
{
    savedTokens.clear();
    delete server; // owns the listener since bind(): the port closes here
}

void EvaluationWebserver::setExtraFiles(const QList<QFileInfo>& files)
{
    // Each call replaces the previous set; of two files with the same bare name, the later one
    // wins.
    m_extraFiles.clear();
    for (const QFileInfo& file : files)
        m_extraFiles.insert(file.fileName(), file.absoluteFilePath());
}

void EvaluationWebserver::dispatch(const QHttpServerRequest& request, QHttpServerResponse& response)
{
    const QString path = request.url().path(QUrl::FullyDecoded);
    if (path.startsWith("/static/")) {
        // mid(7) keeps the leading slash, so "/static/index.html" becomes "/index.html" and then
        // ":/static/index.html".
        const QString rest = path.mid(7);
        qCDebug(evaluationWebserver) << "Serving static asset" << rest;
        // The resources hold only the page; ".." could only reach the program's other
        // resources, which the page never asks for.
        response = rest.contains("/../") || rest.endsWith("/..")
                       ? QHttpServerResponse(Status::NotFound)
                       : QHttpServerResponse::fromFile(":/static" + rest);
        // nosniff makes browsers keep the declared content type instead of guessing one.
        response.addHeader("X-Content-Type-Options", "nosniff");
    } else if (path.startsWith("/archive/")) {
        // "/archive/a.ddd" becomes "a.ddd". The path was fully decoded, so "%2F" has already
        // turned into "/" and fails the bare-name check.
        response = handleArchive(path.mid(9), request);
    } else if (m_options.answerJson && path == "/json") {
        response = handleJson(request);
    } else {
        qCWarning(evaluationWebserver) << "Received request for missing route" << request.url();
        response = notFound();
    }
}

QHttpServerResponse EvaluationWebserver::handleArchive(const QString& filename,
                                                       const QHttpServerRequest& request)
{
    qCDebug(evaluationWebserver) << "Request for file from archive:" << filename;
    qInfo() << "headers: " << headersForLog(request);
    const QString token = extractCookie(request.headers(), "token");
    qCDebug(evaluationWebserver) << "Token from client:" << token;
    // The token is checked before the name, so a request without a valid token gets 403 whatever
    // file it asks for.
    if (!isIssuedToken(token)) {
        qInfo() << "saved tokens: " << savedTokens.size();
        qCWarning(evaluationWebserver)
            << "Request for file from archive without valid token:" << filename;
        return QHttpServerResponse(Status::Forbidden);
    }
    QString file;
    if (!isBareFileName(filename)) {
        qCWarning(evaluationWebserver) << "Refused archive request for a name that is not a bare "
                                          "file name:"
                                       << filename;
    } else {
        // Resolving the archive folder may throw; the error is logged and the request ends in 404.
        try {
            file = servedArchiveFile(filename, archiveDir(), m_extraFiles);
        } catch (const std::exception& error) {
            qCCritical(evaluationWebserver) << "Archive not available:" << error.what();
        }
    }
    QHttpServerResponse response = file.isEmpty() ? QHttpServerResponse(Status::NotFound)
                                                  : QHttpServerResponse::fromFile(file);
    // setHeaders replaces the headers of the response, so found files and 404s alike are sent as a
    // plain download type.
    response.setHeaders({{"Content-Type", "application/octet-stream"}});
    return response;
}

QHttpServerResponse EvaluationWebserver::handleJson(const QHttpServerRequest& request)
{
    if (request.method() != QHttpServerRequest::Method::Post) {
        // Other methods get 405 with an Allow header naming POST.
        QHttpServerResponse response = dddhttp::errorResponse(
            Status::MethodNotAllowed, "method_not_allowed", "Only POST is answered on /json");
        response.addHeader("Allow", "POST");
        return response;
    }
    if (!isIssuedToken(extractCookie(request.headers(), "token"))) {
        qCWarning(evaluationWebserver) << "Request for /json without valid token";
        return dddhttp::errorResponse(Status::Forbidden, "forbidden",
                                      "The page's token cookie is missing or not valid");
    }
    // The body limit is passed to the endpoint, which applies it to each request.
    dddhttp::JsonEndpoint endpoint{m_options.apiKey, m_options.extraRoots, dddhttp::kMaxBodyBytes};
    QHttpServerResponse response = dddhttp::answerJson(request, endpoint);
    qCDebug(evaluationWebserver) << "Answered /json with"
                                 << static_cast<int>(response.statusCode());
    return response;
}

bool EvaluationWebserver::isIssuedToken(const QString& token) const
{
    // Every issued token is compared, each in constant time, so the answer's timing tells
    // nothing about how close a guess came.
    const QByteArray presented = token.toUtf8();
    bool issued = false;
    for (const QString& saved : savedTokens)
        issued |= dddhttp::constantTimeEquals(presented, saved.toUtf8());
    // An empty cookie value is refused even though the loop compares it against every token.
    return issued && !presented.isEmpty();
}

QString EvaluationWebserver::archiveDir() const
{
    // An empty option means the program's archive folder, looked up again on each request.
    return m_options.archiveDir.isEmpty() ? archiveGetDirectory() : m_options.archiveDir;
}

void EvaluationWebserver::openDDDInBrowser(QString filename)
{
    QUrl url("http://localhost/static/index.html");
    url.setPort(port);
    // A new token is issued for every call and stays valid until the server is destroyed.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    savedTokens.insert(token);
    qInfo() << "saving token (" << savedTokens.size() << "issued by this server)";
    qCDebug(evaluationWebserver) << "saving token: " << token;

    // Every value fully percent-encoded: a "+" or "&" in a file name must reach the page as is.
    const QByteArray query = "token=" + QUrl::toPercentEncoding(token) +
                             "&ddd=" + QUrl::toPercentEncoding(filename) +
                             "&ddd-parser-api-key=" + QUrl::toPercentEncoding(m_options.apiKey);
    // StrictMode keeps the encoded query as is, so a "+" in a file name reaches the page as "%2B"
    // and not as a space.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    qCDebug(evaluationWebserver) << "Opening" << withoutSecrets(url) << "in browser";
    if (!urlOpener()(url)) {
        qCWarning(evaluationWebserver)
            << "Failed to open URL" << withoutSecrets(url) << "in browser!";
        // The full URL, token included, goes to the signal so the user can open it by hand.
        emit browserNotOpened(url);
    }
}

} // namespace tachyra
