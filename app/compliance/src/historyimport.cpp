#include "historyimport.h"

#include "journal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>

namespace tachyra {

namespace {

// No archive file comes near this; anything larger is not a card download.
constexpr qint64 kMaxDddSize = 4 * 1024 * 1024;

QStringList dddFilesIn(const QString& folder)
{
    QStringList files;
    if (folder.isEmpty()) {
        return files;
    }
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        if (info.suffix().compare(QLatin1String("ddd"), Qt::CaseInsensitive) == 0) {
            files.append(info.absoluteFilePath());
        }
    }
    return files;
}

} // namespace

std::optional<QDateTime> timeFromArchiveName(const QString& fileName)
{
    static const QRegularExpression kPattern(QStringLiteral("^C_(\\d{8}_\\d{4})_"));
    const QRegularExpressionMatch match = kPattern.match(fileName);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The archive names its files in local time.
    QDateTime time = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmm"));
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toUTC();
}

HistoryImport collectHistory(const QStringList& files, const DownloadDecoder& decode)
{
    HistoryImport result;
    std::set<QString> seen;
    for (const QString& path : files) {
        const QFileInfo info(path);
        QFile file(path);
        if (info.size() > kMaxDddSize) {
            result.skipped.append(info.fileName() + ": too large for a card download");
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            result.skipped.append(info.fileName() + ": " + file.errorString());
            continue;
        }
        const QByteArray content = file.read(kMaxDddSize + 1);
        const QString sha256 = QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        if (!seen.insert(sha256).second) {
            continue;
        }
        QString reason;
        std::optional<DecodedDownload> decoded = decode(content, &reason);
        if (!decoded) {
            result.skipped.append(
                info.fileName() + ": " +
                (reason.isEmpty() ? QStringLiteral("cannot be decoded") : reason));
            continue;
        }
        DownloadRecord row;
        row.time = timeFromArchiveName(info.fileName()).value_or(info.lastModified().toUTC());
        row.cardNumber = decoded->cardNumber;
        row.surname = decoded->surname;
        row.firstNames = decoded->firstNames;
        row.fileName = info.fileName();
        row.sha256 = sha256;
        row.size = content.size();
        row.verdict = decoded->verdict;
        result.rows.push_back(std::move(row));
    }
    return result;
}

std::optional<HistoryImport> importHistoryIfPending(Journal& journal, const QStringList& folders,
                                                    const DownloadDecoder& decode)
{
    if (!journal.historyImportPending()) {
        return std::nullopt;
    }
    QStringList files;
    for (const QString& folder : folders) {
        files += dddFilesIn(folder);
    }
    qCritical().noquote() << "Journal: importing the history of" << files.size() << "DDD files from"
                          << folders.join(", ");
    HistoryImport history = collectHistory(files, decode);
    for (const QString& skipped : history.skipped) {
        qWarning().noquote() << "Journal: history import skips" << skipped;
    }
    if (!journal.importHistory(history.rows)) {
        return std::nullopt;
    }
    qCritical().noquote() << "Journal: imported" << history.rows.size() << "downloads,"
                          << history.skipped.size() << "files skipped";
    return history;
}

} // namespace tachyra
