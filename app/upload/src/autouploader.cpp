#include "autouploader.h"

#include "appsettings.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <iterator>

namespace tachyra {

namespace {

constexpr int kWorkers = 2;

// The watcher takes a list; the setting holds one folder.
QStringList watchedPaths()
{
    const QString folder = watchedDirectory();
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

} // namespace

AutoUploader::AutoUploader(QObject* parent) : QObject(parent)
{
    if (!settingValue(settingskeys::kExtAutoUpload).toBool()) {
        qCritical() << "Attempt to construct AutoUploader despite setting not being set! This "
                       "is a bug.";
    }
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &AutoUploader::on_dirChanged);
    connect(&m_session, &UploadSession::fileUploaded, this, &AutoUploader::on_FtpUploaded);
    connect(&m_session, &UploadSession::uploadFailed, this, &AutoUploader::on_FtpFailed);
    connect(&m_session, &UploadSession::allWorkersEnded, this, &AutoUploader::onWorkerEnded);
    refreshWatchedPaths();
}

void AutoUploader::refreshWatchedPaths()
{
    qCritical() << "Refreshing list of watched paths";
    if (const QStringList current = m_watcher.directories(); !current.isEmpty()) {
        m_watcher.removePaths(current);
    }
    for (const QString& path : watchedPaths()) {
        qCritical() << "Watching directory" << path;
        if (!m_watcher.addPath(path)) {
            qCritical() << "Watching directory" << path << "failed!";
        }
    }
}

void AutoUploader::forceRescan()
{
    qCritical() << "Force-rescanning all watched paths";
    for (const QString& path : watchedPaths()) {
        qCritical() << "Force-rescanning" << path;
        on_dirChanged(path);
    }
}

void AutoUploader::on_dirChanged(const QString& path)
{
    const QVariantMap uploaded = settingValue(settingskeys::kBgUploadedHashes).toMap();
    const QDir dir(path);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    const QString folderPrefix = dir.absolutePath() + '/';
    qCritical() << "Checking newness of" << files.size() << "files";

    // A staged file that is gone (sent and deleted by a manual upload, or removed by the user)
    // has nothing left to send.
    for (qsizetype i = m_stagedFiles.size() - 1; i >= 0; --i) {
        if (m_stagedFiles[i].absolutePath() == dir.absolutePath() &&
            !QFileInfo::exists(m_stagedFiles[i].absoluteFilePath())) {
            m_stagedFiles.removeAt(i);
            m_stagedHashes.removeAt(i);
            m_stagedQueued.removeAt(i);
        }
    }

    // Staged entries by path: a scan of a thousand new files must not search the list per file.
    QHash<QString, qsizetype> stagedIndex;
    for (qsizetype i = 0; i < m_stagedFiles.size(); ++i) {
        stagedIndex.insert(m_stagedFiles[i].absoluteFilePath(), i);
    }
    QSet<QString> listed;
    qsizetype unchangedOld = 0;
    for (const QString& fileName : files) {
        if (!fileName.endsWith(".ddd", Qt::CaseInsensitive)) {
            continue;
        }
        const QString filePath = folderPrefix + fileName;
        listed.insert(filePath);
        // Hashed only when size, modification time or inode changed since the last read; an
        // unreadable file counts as empty.
        const auto [digest, hashed] = m_digests.digest(filePath);
        if (hashed) {
            qCritical() << "Hashed file" << filePath << "hash" << digest;
        }
        if (uploaded.contains(QString::fromLatin1(digest.toHex()))) {
            if (hashed) {
                qCritical() << "File is old, not uploading";
            } else {
                ++unchangedOld;
            }
            continue;
        }
        if (const auto known = stagedIndex.constFind(filePath); known != stagedIndex.cend()) {
            const qsizetype index = *known;
            if (m_stagedHashes[index] != digest) {
                // Rewritten while staged: what counts is the content that will be sent next.
                m_stagedHashes[index] = digest;
                m_stagedQueued[index] = false;
            }
            qCritical() << "File is already staged, not staging again";
            continue;
        }
        qCritical() << "File is new, staging for upload";
        stagedIndex.insert(filePath, m_stagedFiles.size());
        m_stagedFiles.append(QFileInfo(filePath));
        m_stagedHashes.append(digest);
        m_stagedQueued.append(false);
    }
    m_digests.keepOnly(dir.absolutePath(), listed);
    if (unchangedOld > 0) {
        // One line, not one per file: a folder of a thousand uploaded files changes often.
        qCritical() << "Unchanged and uploaded before, not uploading:" << unchangedOld << "files";
    }
    if (!m_stagedFiles.isEmpty()) {
        upload();
    }
}

void AutoUploader::upload()
{
    QList<QFileInfo> handedOver;
    for (qsizetype i = 0; i < m_stagedFiles.size(); ++i) {
        if (!m_stagedQueued[i]) {
            handedOver.append(m_stagedFiles[i]);
            m_stagedQueued[i] = true;
        }
    }
    if (handedOver.isEmpty()) {
        return;
    }
    m_session.start(handedOver, kWorkers, false);
}

void AutoUploader::on_FtpUploaded(QString path)
{
    qCritical() << "FTP upload of" << path << "succeeded!";
    QVariantMap uploaded = settingValue(settingskeys::kBgUploadedHashes).toMap();
    const auto index = std::distance(
        m_stagedFiles.cbegin(),
        std::find_if(m_stagedFiles.cbegin(), m_stagedFiles.cend(),
                     [&path](const QFileInfo& entry) { return entry.absoluteFilePath() == path; }));
    if (index == m_stagedFiles.size()) {
        return;
    }
    uploaded.insert(QString::fromLatin1(m_stagedHashes[index].toHex()), true);
    writeSettings({{settingskeys::kBgUploadedHashes, uploaded}});
    m_stagedFiles.removeAt(index);
    m_stagedHashes.removeAt(index);
    m_stagedQueued.removeAt(index);
}

void AutoUploader::on_FtpFailed(QString message)
{
    qCritical() << "FTP upload failed:" << message;
}

// Once every worker has ended, whatever is still staged was not sent (an error, or a manual
// upload took it): the next scan hands it over again.
void AutoUploader::onWorkerEnded()
{
    m_stagedQueued.fill(false);
}

} // namespace tachyra
