#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class QSslServer;
class QSslSocket;

// A real HTTPS server on 127.0.0.1 for the download tests. Its certificate is made by the
// openssl program for "localhost" and 127.0.0.1; clientConfiguration() trusts it (and only it).
// Each path answers as its Route says; unknown paths get 404.
class LocalHttpsServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocalHttpsServer)

public:
    struct Route
    {
        enum class Mode
        {
            Complete, // the whole body with its Content-Length
            CutOff,   // Content-Length of the whole body, then half of it and the connection closes
            Silent,   // reads the request and never answers
        };
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Complete;
    };

    explicit LocalHttpsServer(QObject* parent = nullptr);
    ~LocalHttpsServer() override;

    // Makes the certificate and listens; false with errorString() when either fails.
    bool start();
    QString errorString() const { return m_error; }

    void setRoute(const QString& path, const Route& route);
    void setFile(const QString& path, const QByteArray& body) { setRoute(path, {200, body}); }
    // https://localhost:port + path
    QUrl url(const QString& path) const;
    // Requests received for a path so far.
    int hits(const QString& path) const { return m_hits.value(path); }
    int totalHits() const;

    // A TLS configuration that trusts this server's certificate and nothing else.
    QSslConfiguration clientConfiguration() const;
    // The same made the process-wide default, for code that builds its own requests.
    void trustForWholeProcess() const;
    QString certificatePath() const { return m_dir.filePath("cert.pem"); }

private:
    void onConnection();
    void onReadable(QSslSocket* socket);
    void answer(QSslSocket* socket, const QString& path);

    QTemporaryDir m_dir;
    QSslServer* m_server = nullptr;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
    QHash<QSslSocket*, QByteArray> m_requests;
    QList<QPointer<QSslSocket>> m_silent; // kept open until the server goes
    QString m_error;
};
