#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace tachyra {

// Decisions of the evaluation server about one request, as free functions for table tests.

// The value of the cookie `name` (compared case-sensitively) in the first "Cookie" header of
// `headers` (header names without regard to case; later Cookie headers are not read), or "".
// Qt 6.4 hands the headers over as a list of pairs instead of QHttpHeaders.
QString extractCookie(const QList<QPair<QByteArray, QByteArray>>& headers, const QString& name);

// A name the archive may serve: not empty, no "/" or "\", no "..", no control characters.
bool isBareFileName(const QString& name);

// The absolute path of the file a request for `name` may read, or "" (the answer is then 404):
// `name` must be bare and name a regular file, not a link, directly inside `archiveDir`; failing
// that, it may name one of `extraFiles` (bare name -> absolute path: the watched folders' DDD
// files offered by the evaluation dialog), again a regular file.
QString servedArchiveFile(const QString& name, const QString& archiveDir,
                          const QHash<QString, QString>& extraFiles);

} // namespace tachyra
