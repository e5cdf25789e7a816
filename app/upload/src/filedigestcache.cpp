#include "filedigestcache.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <ctime>

namespace tachyra {

FileDigestCache::Digest FileDigestCache::digest(const QString& absolutePath)
{
    const auto before = fileStamp(absolutePath);
    if (before) {
        const auto known = m_entries.constFind(absolutePath);
        if (known != m_entries.cend() && known->stamp == *before) {
            return {known->sha256, false, before};
        }
    }
    const qint64 hashedAt = static_cast<qint64>(std::time(nullptr));
    const auto sha256 = fileSha256(absolutePath);
    if (!sha256) {
        m_entries.remove(absolutePath);
        return {QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256), true,
                fileStamp(absolutePath)};
    }
    // Remembered only when the file did not change while it was read and any later write
    // must change its stamp.
    const auto after = fileStamp(absolutePath);
    constexpr qint64 kNsPerSecond = 1000000000;
    if (before && after && *before == *after &&
        before->modifiedNs / kNsPerSecond + kRacySeconds < hashedAt) {
        m_entries.insert(absolutePath, {*before, *sha256});
    } else {
        m_entries.remove(absolutePath);
    }
    return {*sha256, true, after};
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
