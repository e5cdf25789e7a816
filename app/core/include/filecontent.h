#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tachyra {

// SHA-256 digest of the file's whole content, or nothing when it cannot be read.
std::optional<QByteArray> fileSha256(const QString& path);

// True only when both files can be read and hold the same bytes: on doubt they differ, so a
// caller that deletes on "same" never deletes the only copy of something.
bool sameFileContent(const QString& a, const QString& b);

} // namespace tachyra
