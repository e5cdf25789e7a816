#pragma once

#include "filecontent.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace tachyra {

// SHA-256 digests of whole files, each remembered with the file's size, modification time and
// inode (and device), so a folder scan hashes again only files whose stamp changed. The digest
// stays what decides; the stamp only says when it has to be computed again.
class FileDigestCache final
{
public:
    struct Digest
    {
        QByteArray sha256;   // 32 raw bytes
        bool hashed = false; // read and hashed now, not taken from the cache
        // The file's stamp once its content was read; absent when it is gone.
        std::optional<FileStamp> stamp;
    };

    // The digest of the file's content. An unreadable file counts as empty and is not
    // remembered, so it is read again once it can be.
    Digest digest(const QString& absolutePath);

    // Forgets the files of folder that are not in present (absolute paths).
    void keepOnly(const QString& folder, const QSet<QString>& present);

    qsizetype size() const { return m_entries.size(); }

    // A file modified this many seconds before its hash or later is hashed again next time: a
    // write in the same timestamp tick (two seconds on FAT) would leave its stamp unchanged.
    static constexpr qint64 kRacySeconds = 2;

private:
    struct Entry
    {
        FileStamp stamp;
        QByteArray sha256;
    };

    QHash<QString, Entry> m_entries;
};

} // namespace tachyra
