#pragma once

#include "filedigestcache.h"
#include "uploadsession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace tachyra {

// Watches the external folder and uploads every DDD file whose content has not been uploaded
// automatically before (SHA-256 of the whole file, remembered in the settings store). Files
// stay in the folder. A new or changed file is only sent once it has settled (size and
// modification time unchanged for the settle interval): a program that writes a file in pieces
// must not get its first piece uploaded and remembered as done.
class AutoUploader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoUploader)

public:
    explicit AutoUploader(QObject* parent = nullptr);

    // How long a file's size and modification time must stay unchanged before it is sent.
    static constexpr std::chrono::milliseconds kDefaultSettleInterval{2000};
    void setSettleInterval(std::chrono::milliseconds interval);

    void refreshWatchedPaths();
    void forceRescan();
    // Hands the staged files that are not already on their way to the upload session, with two
    // workers for them.
    void upload();

    QList<QFileInfo> staged() const;
    // For listeners to what it uploads (the download journal).
    UploadSession& session() { return m_session; }

public slots:
    void on_dirChanged(const QString& path);
    void on_FtpUploaded(QString path);
    void on_FtpFailed(QString message);

private:
    struct Settling
    {
        FileStamp stamp;
        qint64 sinceMs = 0; // on m_clock
    };

    void onWorkerEnded();
    void onSettleTimeout();
    // True when the file has kept its stamp for the settle interval; otherwise it is (still)
    // watched and the settle timer runs.
    bool hasSettled(const QString& filePath, const FileStamp& stamp);

    QFileSystemWatcher m_watcher;
    UploadSession m_session;
    struct Staged
    {
        QFileInfo file;
        QByteArray sha256;
        // The stamp the file had when it was staged; its digest is only recorded as uploaded
        // when the file still has this stamp and content after the upload.
        FileStamp stamp;
        // Handed to the queue and not yet settled by its batch.
        bool queued = false;
    };
    QList<Staged> m_staged;
    // New or changed files waiting to settle, by absolute path.
    QHash<QString, Settling> m_settling;
    std::chrono::milliseconds m_settleInterval = kDefaultSettleInterval;
    // Scans again while a file is settling, as the watcher may not report a file's last write.
    QTimer m_settleTimer;
    QElapsedTimer m_clock;
    // Digests of the watched files as last read, so a scan hashes only what changed.
    FileDigestCache m_digests;
};

} // namespace tachyra
