/*
 * Holds the request checks of the evaluation server as plain functions: reading a cookie,
 * accepting a file name, and resolving which file a name may serve.
 */
#include "evaluationrequest.h"

#include "log.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkCookie>

namespace tachyra {

QString extractCookie(const QList<QPair<QByteArray, QByteArray>>& headers, const QString& name)
{
    // Only the first Cookie header is read; the return inside the loop ends the search there.
    for (const auto& [key, value] : headers) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        qCDebug(evaluationWebserver) << "Cookies from client:" << value;
        // Split by hand and parse piece by piece: parseCookies reads one Set-Cookie style line,
        // whose attributes would otherwise swallow the cookies after the first.
        const QStringList pieces = QString::fromLocal8Bit(value).split(';');
        for (const QString& piece : pieces) {
            for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(piece.toLocal8Bit())) {
                qCDebug(evaluationWebserver) << "Cookie:" << cookie.name() << cookie.value();
                if (cookie.name() == name.toUtf8())
                    return QString::fromUtf8(cookie.value());
            }
        }
        return {};
    }
    return {};
}

bool isBareFileName(const QString& name)
{
    // Any "..", even inside "a..b.ddd", is refused.
    if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.contains(".."))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

namespace {

bool isRegularFile(const QFileInfo& info)
{
    // Links are excluded even when they point to a regular file.
    return info.exists() && info.isFile() && !info.isSymLink();
}

} // namespace

QString servedArchiveFile(const QString& name, const QString& archiveDir,
                          const QHash<QString, QString>& extraFiles)
{
    if (!isBareFileName(name))
        return {};
    const QFileInfo inArchive(QDir(archiveDir).filePath(name));
    // The canonical folder must equal the canonical archive folder, so the file lies directly
    // inside the archive and not in some folder reached through a link.
    if (isRegularFile(inArchive) && QFileInfo(inArchive.absolutePath()).canonicalFilePath() ==
                                        QFileInfo(archiveDir).canonicalFilePath())
        return inArchive.absoluteFilePath();
    // The extra files are consulted only after the archive, so an archive file of the same name
    // wins.
    const auto extra = extraFiles.constFind(name);
    if (extra != extraFiles.constEnd() && isRegularFile(QFileInfo(*extra)))
        return QFileInfo(*extra).absoluteFilePath();
    return {};
}

} // namespace tachyra
