#pragma once

#include <QDate>
#include <QString>

#include <stdexcept>

namespace tachyra {

// Percent-encodes every byte of the UTF-8 text except ASCII letters, digits, "-", ".", "_" and
// "~" (upper-case hex digits). Throws std::runtime_error("Failed to init curl!").
QString urlEscape(const QString& text);

// "Fahrerdaten_" and the four-digit year of the date.
QString yearDirectoryName(const QDate& date);

// The stored server address cannot be parsed (see parseServerAddress): a settings error, never
// the fault of a file.
class InvalidServerAddress : public std::runtime_error
{
public:
    explicit InvalidServerAddress(const QString& server);
};

// "ftp://user:password@host[:port]", user and password encoded, the host as parseServerAddress
// reads the server. Throws InvalidServerAddress.
QString composeServerUrl(const QString& user, const QString& password, const QString& server);

// "ftp://user:password@host[:port]/[yearDirectory/]fileName", each part encoded on its own; an
// empty yearDirectory leaves the directory out. Throws InvalidServerAddress.
QString composeUploadUrl(const QString& user, const QString& password, const QString& server,
                         const QString& yearDirectory, const QString& fileName);

// The upload URL from the stored server, user and password, read afresh; the year is taken at
// the moment of the call so a queue that crosses New Year uses the new directory.
QString buildUploadUrl(const QString& fileName, bool withYearDirectory);

} // namespace tachyra
