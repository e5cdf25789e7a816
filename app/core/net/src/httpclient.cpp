#include "httpclient.h"

#include "httpfetch.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

namespace tachyra::net {

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
{}

HttpClient::~HttpClient()
{
    // A reply that is aborted reports to its manager, so the fetches go first.
    qDeleteAll(findChildren<HttpFetch*>(Qt::FindDirectChildrenOnly));
}

void HttpClient::setSslConfiguration(const QSslConfiguration& configuration)
{
    m_sslConfiguration = configuration;
}

void HttpClient::setInactivityTimeout(std::chrono::milliseconds timeout)
{
    m_inactivityTimeout = timeout;
}

HttpFetch* HttpClient::start(const QUrl& url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    // Redirects are followed, but never from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    if (m_sslConfiguration)
        request.setSslConfiguration(*m_sslConfiguration);
    return new HttpFetch(m_manager->get(request), maxBytes, m_inactivityTimeout, this);
}

HttpFetch* HttpClient::get(const QUrl& url, qint64 maxBytes)
{
    return start(url, maxBytes);
}

HttpFetch* HttpClient::download(const QUrl& url, const QString& targetPath, FileCommit commit,
                                qint64 maxBytes, AcceptDigest accept)
{
    HttpFetch* fetch = start(url, maxBytes);
    if (!fetch->attachFile(targetPath, commit == FileCommit::Replace, std::move(accept))) {
        // Reported like every other failure: through finished(), after the caller connected.
        const QString text = fetch->errorString();
        QTimer::singleShot(0, fetch,
                           [fetch, text] { fetch->fail(HttpFetch::Result::FileError, text); });
    }
    return fetch;
}

} // namespace tachyra::net
