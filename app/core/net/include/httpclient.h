#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tachyra::net {

class HttpFetch;

// How a finished download takes the place of its target file.
enum class FileCommit
{
    Replace,   // an existing file at the target is replaced atomically
    NoReplace, // the target must not exist; anything there (file or link) makes the commit fail
};

// Decides, from the SHA-256 of a complete download (64 lower-case hex digits), whether the file
// may take its place. A download that is refused leaves nothing behind.
using AcceptDigest = std::function<bool(const QByteArray& sha256Hex)>;

// HTTP(S) GET requests for the program's own downloads (update manifest, installer, support
// tool). Every request has an inactivity limit and a size limit; bodies go either to memory or
// to a file that appears under its name only when the download was complete and accepted.
class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    static constexpr std::chrono::milliseconds kDefaultInactivityTimeout{30000};

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // TLS settings for every later request (tests trust their own server's certificate here);
    // without a call the process-wide default configuration applies.
    void setSslConfiguration(const QSslConfiguration& configuration);
    // A request that receives nothing for this long fails as TimedOut.
    void setInactivityTimeout(std::chrono::milliseconds timeout);

    // The body in memory, at most maxBytes of it. The fetch belongs to this client; delete it
    // (deleteLater) once its result was read.
    HttpFetch* get(const QUrl& url, qint64 maxBytes);
    // The body into targetPath through a temporary file in the same folder, hashed on the way.
    HttpFetch* download(const QUrl& url, const QString& targetPath, FileCommit commit,
                        qint64 maxBytes, AcceptDigest accept = {});

private:
    HttpFetch* start(const QUrl& url, qint64 maxBytes);

    QNetworkAccessManager* m_manager;
    std::optional<QSslConfiguration> m_sslConfiguration;
    std::chrono::milliseconds m_inactivityTimeout = kDefaultInactivityTimeout;
};

} // namespace tachyra::net
