#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>

namespace tachyra {

// One update manifest as the update server publishes it: four lines separated by line feeds,
// "Tachyra update manifest version ...", the version offered, the installer's URL and its
// SHA-256. Nothing is trimmed: a carriage return before a line feed stays in the line.
class Update final
{
public:
    // Parses and logs the manifest; throws std::runtime_error when it is malformed.
    explicit Update(const QByteArray& manifest);

    // Whether version names a release after the running one. Only major and minor count, each
    // read the way C's atoi reads a number (4.20.1 is 4.20, "5" is 5.5, unreadable is 0).
    bool isUpdateNewer() const;

    QByteArray version;
    QUrl url;
    QByteArray sha256; // lower case
};

// C's atoi over a byte string: leading blanks, an optional sign, then digits up to the first
// other byte; 0 without digits. Unlike atoi it saturates instead of overflowing.
int atoiValue(QByteArrayView text);

} // namespace tachyra
