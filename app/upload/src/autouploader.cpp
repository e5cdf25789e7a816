#include "autouploader.h"

#include "appsettings.h"
#include "filecontent.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QtDebug>

#include <algorithm>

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
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &AutoUploader::onSettleTimeout);
    m_clock.start();
    refreshWatchedPaths();
}

void AutoUploader::setSettleInterval(std::chrono::milliseconds interval)
{
    m_settleInterval = interval;
}

void AutoUploader::onSettleTimeout()
{
    for (const QString& path : watchedPaths()) {
        on_dirChanged(path);
    }
}

bool AutoUploader::hasSettled(const QString& filePath, const FileStamp& stamp)
{
    const qint64 now = m_clock.elapsed();
    auto entry = m_settling.find(filePath);
    if (entry == m_settling.end() || entry->stamp != stamp) {
        entry = m_settling.insert(filePath, {stamp, now});
    }
    const qint64 remaining = m_settleInterval.count() - (now - entry->sinceMs);
    if (remaining <= 0) {
        m_settling.erase(entry);
        return true;
    }
    if (!m_settleTimer.isActive() || m_settleTimer.remainingTime() > remaining) {
        m_settleTimer.start(static_cast<int>(remaining));
    }
    return false;
}

QList<QFileInfo> AutoUploader::staged() const
{
    QList<QFileInfo> files;
    files.reserve(m_staged.size());
    for (const Staged& entry : m_staged) {
        files.append(entry.file);
    }
    return files;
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
    m_staged.removeIf([&dir](const Staged& entry) {
        return entry.file.absolutePath() == dir.absolutePath() &&
               !QFileInfo::exists(entry.file.absoluteFilePath());
    });

    // Staged entries by path: a scan of a thousand new files must not search the list per file.
    QHash<QString, qsizetype> stagedIndex;
    const auto indexStaged = [&] {
        stagedIndex.clear();
        for (qsizetype i = 0; i < m_staged.size(); ++i) {
            stagedIndex.insert(m_staged[i].file.absoluteFilePath(), i);
        }
    };
    indexStaged();
    QSet<QString> listed;
    qsizetype unchangedOld = 0;
    qsizetype stillWritten = 0;
    for (const QString& fileName : files) {
        if (!fileName.endsWith(".ddd", Qt::CaseInsensitive)) {
            continue;
        }
        const QString filePath = folderPrefix + fileName;
        listed.insert(filePath);
        // Hashed only when size, modification time or inode changed since the last read; an
        // unreadable file counts as empty.
        const auto [digest, hashed, stamp] = m_digests.digest(filePath);
        if (hashed) {
            qCritical() << "Hashed file" << filePath << "hash" << digest;
        }
        if (uploaded.contains(QString::fromLatin1(digest.toHex()))) {
            m_settling.remove(filePath);
            if (hashed) {
                qCritical() << "File is old, not uploading";
            } else {
                ++unchangedOld;
            }
            continue;
        }
        if (!stamp) {
            continue; // gone since the listing
        }
        if (const auto known = stagedIndex.constFind(filePath); known != stagedIndex.cend()) {
            const Staged& entry = m_staged[*known];
            if (entry.queued || (entry.sha256 == digest && entry.stamp == *stamp)) {
                // On its way: whether what was sent is still the file is checked once it is
                // done.
                qCritical() << "File is already staged, not staging again";
                continue;
            }
            // Rewritten while waiting for another try: it has to settle again.
            qCritical() << "Staged file" << filePath << "changed, waiting for it to settle";
            m_staged.removeAt(*known);
            indexStaged();
        }
        if (!hasSettled(filePath, *stamp)) {
            ++stillWritten;
            continue;
        }
        qCritical() << "File is new, staging for upload";
        stagedIndex.insert(filePath, m_staged.size());
        m_staged.append({QFileInfo(filePath), digest, *stamp});
    }
    for (auto it = m_settling.begin(); it != m_settling.end();) {
        if (QFileInfo(it.key()).absolutePath() == dir.absolutePath() &&
            !listed.contains(it.key())) {
            it = m_settling.erase(it);
        } else {
            ++it;
        }
    }
    if (stillWritten > 0) {
        qCritical() << "Waiting for" << stillWritten
                    << "new or changed files to stay unchanged before uploading them";
    }
    m_digests.keepOnly(dir.absolutePath(), listed);
    if (unchangedOld > 0) {
        // One line, not one per file: a folder of a thousand uploaded files changes often.
        qCritical() << "Unchanged and uploaded before, not uploading:" << unchangedOld << "files";
    }
    if (!m_staged.isEmpty()) {
        upload();
    }
}

void AutoUploader::upload()
{
    QList<QFileInfo> handedOver;
    for (Staged& entry : m_staged) {
        if (!entry.queued) {
            handedOver.append(entry.file);
            entry.queued = true;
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
    const auto entry =
        std::find_if(m_staged.cbegin(), m_staged.cend(), [&path](const Staged& staged) {
            return staged.file.absoluteFilePath() == path;
        });
    if (entry == m_staged.cend()) {
        return;
    }
    // The server has what the file held when the worker read it; that is the staged content
    // only when the file still has the stamp and content it had when it was staged.
    const auto stamp = fileStamp(path);
    const auto content = fileSha256(path);
    const bool unchanged = stamp && *stamp == entry->stamp && content && *content == entry->sha256;
    m_staged.erase(entry);
    if (!unchanged) {
        qCritical() << "File" << path
                    << "changed while it was uploaded, not recording it; it is sent again once "
                       "it has settled";
        m_settleTimer.start(0);
        return;
    }
    QVariantMap uploaded = settingValue(settingskeys::kBgUploadedHashes).toMap();
    uploaded.insert(QString::fromLatin1(content->toHex()), true);
    writeSettings({{settingskeys::kBgUploadedHashes, uploaded}});
}

void AutoUploader::on_FtpFailed(QString message)
{
    qCritical() << "FTP upload failed:" << message;
}

// Once every worker has ended, whatever is still staged was not sent (an error, or a manual
// upload took it): the next scan hands it over again.
void AutoUploader::onWorkerEnded()
{
    for (Staged& entry : m_staged) {
        entry.queued = false;
    }
}

} // namespace tachyra
