#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QCryptographicHash;
class QTemporaryFile;

namespace tachyra::net {

class HttpClient;

// One GET request started by HttpClient. finished() is emitted exactly once, also after abort().
class HttpFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpFetch)

public:
    enum class Result
    {
        Pending,
        Ok,
        NetworkError, // connection, TLS or protocol failure, including a body cut off early
        HttpError,    // the server answered with a status other than 2xx
        TimedOut,     // nothing arrived for the inactivity limit
        TooLarge,     // the body exceeds the size limit
        Rejected,     // the file's digest was refused by the caller
        FileError,    // the temporary file or the move into place failed
        Aborted,
    };
    Q_ENUM(Result)

    ~HttpFetch() override;

    QUrl url() const { return m_url; }
    Result result() const { return m_result; }
    bool succeeded() const { return m_result == Result::Ok; }
    // For the log: what went wrong, in English.
    QString errorString() const { return m_errorString; }
    // The network error Qt reported, NoError when none.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    // The HTTP status code, 0 when no answer arrived.
    int httpStatus() const { return m_httpStatus; }
    // The body of a get(); empty for a download.
    QByteArray body() const { return m_body; }
    // SHA-256 of the received body as 64 lower-case hex digits, once the body is complete.
    QByteArray sha256Hex() const { return m_sha256Hex; }
    qint64 bytesReceived() const { return m_received; }
    // Where a download goes (also before it got there); empty for a get().
    QString targetPath() const { return m_targetPath; }

    // Stops the request; finished() follows with Aborted unless it already ended.
    void abort();

signals:
    void progress(qint64 received, qint64 total);
    void finished();

private:
    friend class HttpClient;
    HttpFetch(QNetworkReply* reply, qint64 maxBytes, std::chrono::milliseconds inactivity,
              QObject* parent);
    // Opens the temporary file beside targetPath; false (and errorString) when that fails.
    bool attachFile(const QString& targetPath, bool replace,
                    std::function<bool(const QByteArray&)> accept);

    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onReplyFinished();
    void onInactive();
    void fail(Result result, const QString& text);
    void finish(Result result, const QString& text);
    bool consume(const QByteArray& chunk);
    void commitFile();

    QNetworkReply* m_reply;
    QUrl m_url;
    qint64 m_maxBytes;
    QTimer m_inactivity;
    Result m_result = Result::Pending;
    QString m_errorString;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    int m_httpStatus = 0;
    qint64 m_received = 0;
    QByteArray m_body;
    QByteArray m_sha256Hex;
    QString m_targetPath;
    std::unique_ptr<QCryptographicHash> m_hash;
    struct FileSink;
    std::unique_ptr<FileSink> m_file;
};

} // namespace tachyra::net
