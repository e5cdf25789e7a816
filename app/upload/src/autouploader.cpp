#include "autouploader.h"

#include "appsettings.h"
#include "filecontent.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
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

    for (const QFileInfo& file : files) {
        if (!file.fileName().endsWith(".ddd", Qt::CaseInsensitive)) {
            continue;
        }
        // An unreadable file counts as empty.
        const QByteArray digest =
            fileSha256(file.absoluteFilePath())
                .value_or(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256));
        qCritical() << "Hashed file" << file.absoluteFilePath() << "hash" << digest;
        if (uploaded.contains(QString::fromLatin1(digest.toHex()))) {
            qCritical() << "File is old, not uploading";
            continue;
        }
        const auto known = std::find_if(
            m_stagedFiles.cbegin(), m_stagedFiles.cend(), [&file](const QFileInfo& entry) {
                return entry.absoluteFilePath() == file.absoluteFilePath();
            });
        if (known != m_stagedFiles.cend()) {
            const auto index = std::distance(m_stagedFiles.cbegin(), known);
            if (m_stagedHashes[index] != digest) {
                // Rewritten while staged: what counts is the content that will be sent next.
                m_stagedHashes[index] = digest;
                m_stagedQueued[index] = false;
            }
            qCritical() << "File is already staged, not staging again";
            continue;
        }
        qCritical() << "File is new, staging for upload";
        m_stagedFiles.append(file);
        m_stagedHashes.append(digest);
        m_stagedQueued.append(false);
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
