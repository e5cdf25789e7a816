#pragma once

#include "certificatefetcher.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>

namespace tachyra {

// One upload worker: moved into a thread of its own, it drains fileQueue and sends each file
// with curl into the year directory on the server, pinned to the saved certificate.
class FtpConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FtpConnection)

public:
    explicit FtpConnection(QObject* parent = nullptr);

    // Whether a file is deleted locally once the server has it. Call before the thread starts.
    void setup(bool deleteAfterUpload);
    // Thread-safe: the file being sent is finished, then the loop ends.
    void stopUpload();

    // An empty url means: into the year directory.
    void sendFile(const QString& localPath, const QString& fileName, const QString& url);
    void tryConnectWithSavedCertificate(const QString& url, const QString& localPath,
                                        CertificateFetcher& fetcher);

signals:
    void error(QString message);
    void done(QString path);
    // The server has the file: its name, its SHA-256 (hex) as sent, the server and the folder
    // on it ("" for the top). Never the credentials.
    void uploadConfirmed(QString fileName, QString sha256, QString host, QString directory);
    // The pinned certificate no longer verified, so the file goes over plain FTP: login and
    // data unencrypted. Sent before that attempt, once per file.
    void plainFtpFallback();
    // The year directory was missing and curl created it for this send.
    void directoryCreated(QString directory);
    void unuploadedFiles(int count, QString path);
    void finished();
    // Always the last signal of process(), whatever the outcome. By then the worker belongs to
    // the application's main thread again, so it can be deleted there while the main thread
    // may still hold a guarded pointer to it.
    void loopEnded();

public slots:
    void process();
    void uploadProcessDone();
    void uploadProcessFailed(QString message);

private:
    struct Send
    {
        CertificateFetcher& fetcher;
        QString url;
        QString localPath;
        QString fileName;
        QString certificatePath;
        QString user;
        QString password;
        // Into the year directory: a refusal may be retried once into the login directory.
        bool yearDirectory;
    };
    void onCertificateError(const QString& message, CertificateFetcher::Failure failure,
                            const Send& send);
    void quarantineAndContinue(const Send& send);

    std::optional<QString> m_currentFile;
    // What the file held when its upload began: a download of the same card in the same minute
    // replaces the archive file under the same name, and that newer file must not be deleted.
    std::optional<QByteArray> m_currentFileDigest;
    QString m_currentDirectory;
    bool m_deleteAfterUpload = false;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_stopRequested = false;
};

} // namespace tachyra
