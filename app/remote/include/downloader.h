#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace tachyra::net {
class HttpClient;
class HttpFetch;
} // namespace tachyra::net

namespace tachyra::remote {

// Downloads the support tool into a file. The file appears under its name only when the server
// answered 2xx with a complete, non-empty body; anything else leaves no file and reports why.
class Downloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Downloader)

public:
    // The tool is a few megabytes; far more than that is no tool of ours.
    static constexpr qint64 kMaxBytes = 512LL * 1024 * 1024;

    explicit Downloader(QObject* parent = nullptr);
    ~Downloader() override;

    // Sends the GET for url; exactly one of fileWritten and downloadFailed follows. A download
    // still running is dropped (its partial file with it).
    void startDownload(const QUrl& url, QString path);
    bool isBusy() const { return m_reply != nullptr; }

signals:
    // The absolute path of the complete file.
    void fileWritten(QString path);
    // What went wrong, in English, for the log.
    void downloadFailed(QString error);

private slots:
    void onDownloadFinished();

private:
    net::HttpClient* m_network; // its own network access manager
    net::HttpFetch* m_reply = nullptr;
    QString m_file;
};

} // namespace tachyra::remote
