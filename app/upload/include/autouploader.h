#pragma once

#include "filedigestcache.h"
#include "uploadsession.h"

#include <QByteArray>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QString>

namespace tachyra {

// Watches the external folder and uploads every DDD file whose content has not been uploaded
// automatically before (SHA-256 of the whole file, remembered in the settings store). Files
// stay in the folder.
class AutoUploader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoUploader)

public:
    explicit AutoUploader(QObject* parent = nullptr);

    void refreshWatchedPaths();
    void forceRescan();
    // Hands the staged files that are not already on their way to the upload session, with two
    // workers for them.
    void upload();

    const QList<QFileInfo>& staged() const { return m_stagedFiles; }
    // For listeners to what it uploads (the download journal).
    UploadSession& session() { return m_session; }

public slots:
    void on_dirChanged(const QString& path);
    void on_FtpUploaded(QString path);
    void on_FtpFailed(QString message);

private:
    void onWorkerEnded();

    QFileSystemWatcher m_watcher;
    UploadSession m_session;
    QList<QFileInfo> m_stagedFiles;
    QList<QByteArray> m_stagedHashes;
    // Per staged entry: handed to the queue and not yet settled by its batch.
    QList<bool> m_stagedQueued;
    // Digests of the watched files as last read, so a scan hashes only what changed.
    FileDigestCache m_digests;
};

} // namespace tachyra
