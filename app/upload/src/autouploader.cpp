#include "autouploader.h"

#include "appsettings.h"
#include "filecontent.h"

#include <QDir>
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

void AutoUploader::removeStaged(qsizetype index)
{
    m_stagedFiles.removeAt(index);
    m_stagedHashes.removeAt(index);
    m_stagedQueued.removeAt(index);
    m_stagedStamps.removeAt(index);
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
            removeStaged(i);
        }
    }

    // Staged entries by path: a scan of a thousand new files must not search the list per file.
    QHash<QString, qsizetype> stagedIndex;
    for (qsizetype i = 0; i < m_stagedFiles.size(); ++i) {
        stagedIndex.insert(m_stagedFiles[i].absoluteFilePath(), i);
    }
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
            const qsizetype index = *known;
            if (m_stagedQueued[index] ||
                (m_stagedHashes[index] == digest && m_stagedStamps[index] == *stamp)) {
                // On its way: whether what was sent is still the file is checked once it is
                // done.
                qCritical() << "File is already staged, not staging again";
                continue;
            }
            // Rewritten while waiting for another try: it has to settle again.
            qCritical() << "Staged file" << filePath << "changed, waiting for it to settle";
            removeStaged(index);
            stagedIndex.clear();
            for (qsizetype i = 0; i < m_stagedFiles.size(); ++i) {
                stagedIndex.insert(m_stagedFiles[i].absoluteFilePath(), i);
            }
        }
        if (!hasSettled(filePath, *stamp)) {
            ++stillWritten;
            continue;
        }
        qCritical() << "File is new, staging for upload";
        stagedIndex.insert(filePath, m_stagedFiles.size());
        m_stagedFiles.append(QFileInfo(filePath));
        m_stagedHashes.append(digest);
        m_stagedQueued.append(false);
        m_stagedStamps.append(*stamp);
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
    // The server has what the file held when the worker read it; that is the staged content
    // only when the file still has the stamp and content it had when it was staged.
    const auto stamp = fileStamp(path);
    const auto content = fileSha256(path);
    const bool unchanged =
        stamp && *stamp == m_stagedStamps[index] && content && *content == m_stagedHashes[index];
    removeStaged(index);
    if (!unchanged) {
        qCritical() << "File" << path
                    << "changed while it was uploaded, not recording it; it is sent again once "
                       "it has settled";
        m_settleTimer.start(0);
        return;
    }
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
    m_stagedQueued.fill(false);
}

} // namespace tachyra
