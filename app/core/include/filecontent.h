#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tachyra {

// What tells, short of reading a file, that it was written or replaced: size, modification time
// in nanoseconds, inode and device.
struct FileStamp
{
    qint64 size = -1;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's stamp (a symbolic link followed), or nothing when it cannot be looked at.
std::optional<FileStamp> fileStamp(const QString& path);

// SHA-256 digest of the file's whole content, or nothing when it cannot be read.
std::optional<QByteArray> fileSha256(const QString& path);

// True only when both files can be read and hold the same bytes: on doubt they differ, so a
// caller that deletes on "same" never deletes the only copy of something.
bool sameFileContent(const QString& a, const QString& b);

} // namespace tachyra
