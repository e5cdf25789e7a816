#include "filedigestcache.h"

#include "filecontent.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <ctime>

namespace tachyra {

std::optional<FileDigestCache::Stamp> FileDigestCache::stampOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Whole seconds are enough: a stamp is only trusted for files older than kRacySeconds.
    return Stamp{static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtime),
                 static_cast<quint64>(info.st_ino), static_cast<quint64>(info.st_dev)};
}

FileDigestCache::Digest FileDigestCache::digest(const QString& absolutePath)
{
    const auto before = stampOf(absolutePath);
    if (before) {
        const auto known = m_entries.constFind(absolutePath);
        if (known != m_entries.cend() && known->stamp == *before) {
            return {known->sha256, false};
        }
    }
    const qint64 hashedAt = static_cast<qint64>(std::time(nullptr));
    const auto sha256 = fileSha256(absolutePath);
    if (!sha256) {
        m_entries.remove(absolutePath);
        return {QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256), true};
    }
    // Remembered only when the file did not change while it was read and any later write
    // must change its stamp.
    const auto after = stampOf(absolutePath);
    if (before && after && *before == *after && before->modifiedSeconds + kRacySeconds < hashedAt) {
        m_entries.insert(absolutePath, {*before, *sha256});
    } else {
        m_entries.remove(absolutePath);
    }
    return {*sha256, true};
}

void FileDigestCache::keepOnly(const QString& folder, const QSet<QString>& present)
{
    const QString prefix = QFileInfo(folder).absoluteFilePath() + '/';
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const QString& path = it.key();
        const bool inFolder = path.startsWith(prefix) && path.indexOf('/', prefix.size()) < 0;
        if (inFolder && !present.contains(path)) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tachyra
