#pragma once

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpServer;

namespace tachyra {

// What an evaluation server serves besides the page; the defaults are the build's settings.
struct EvaluationServerOptions
{
    // Folder of the archive files; empty: the program's archive, resolved on every request.
    QString archiveDir;
    // Answer "/json" in-process (the build names no external parsing service), checking this
    // key as the service does and, in addition, the token cookie.
    bool answerJson;
    QByteArray apiKey;
    // Roots trusted besides the European root when decoding in-process.
    std::vector<std::vector<unsigned char>> extraRoots;

    EvaluationServerOptions();
};

// A small HTTP server on 127.0.0.1 and a port the system picks, living for one evaluation: the
// embedded page below "/static/", archive files below "/archive/" to a client whose "token"
// cookie this server issued, and "/json" (see EvaluationServerOptions). Everything runs on the
// thread that owns it.
class EvaluationWebserver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EvaluationWebserver)

public:
    explicit EvaluationWebserver(QObject* parent = nullptr);
    EvaluationWebserver(const EvaluationServerOptions& options, QObject* parent = nullptr);
    ~EvaluationWebserver() override;

    // The listening port; 0 when listening failed.
    quint16 serverPort() const { return port; }

    // Watched-folder DDD files the evaluation dialog offers besides the archive: each may be
    // served by its bare name (an archive file of the same name wins).
    void setExtraFiles(const QList<QFileInfo>& files);

public slots:
    // Issues a token and opens the desktop's browser (urlOpener()) on the start page for the
    // file `filename` (a bare name). When no browser opens, browserNotOpened carries the URL.
    void openDDDInBrowser(QString filename);

signals:
    void browserNotOpened(QUrl url);

private:
    void dispatch(const QHttpServerRequest& request, QHttpServerResponse& response);
    QHttpServerResponse handleArchive(const QString& filename, const QHttpServerRequest& request);
    QHttpServerResponse handleJson(const QHttpServerRequest& request);
    bool isIssuedToken(const QString& token) const;
    QString archiveDir() const;

    QHttpServer* server;
    QTcpServer* listener;
    QSet<QString> savedTokens;
    quint16 port = 0;
    EvaluationServerOptions m_options;
    QHash<QString, QString> m_extraFiles;
};

} // namespace tachyra
