#pragma once

#include <QDate>
#include <QString>

namespace tachyra {

// Percent-encodes every byte of the UTF-8 text except ASCII letters, digits, "-", ".", "_" and
// "~" (upper-case hex digits). Throws std::runtime_error("Failed to init curl!").
QString urlEscape(const QString& text);

// "Fahrerdaten_" and the four-digit year of the date.
QString yearDirectoryName(const QDate& date);

// "ftp://user:password@server/[yearDirectory/]fileName", each part encoded on its own; an empty
// yearDirectory leaves the directory out.
QString composeUploadUrl(const QString& user, const QString& password, const QString& server,
                         const QString& yearDirectory, const QString& fileName);

// The upload URL from the stored server, user and password, read afresh; the year is taken at
// the moment of the call so a queue that crosses New Year uses the new directory.
QString buildUploadUrl(const QString& fileName, bool withYearDirectory);

} // namespace tachyra
