#include "journalrow.h"

#include <QCryptographicHash>

namespace tachyra {

DownloadRecord journalRowFor(const StoredDownload& stored, const Verification& verification)
{
    const QByteArrayView bytes(stored.data.data(), static_cast<qsizetype>(stored.data.size()));
    DownloadRecord row;
    row.time = stored.downloadedAt.toUTC();
    row.cardNumber = stored.cardNumber;
    row.surname = stored.surnames;
    row.firstNames = stored.firstNames;
    row.fileName = stored.fileName;
    row.sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    row.size = static_cast<qint64>(stored.data.size());
    row.verdict = verdictCode(verification);
    row.cardPreviousDownload = stored.cardPreviousDownload;
    return row;
}

} // namespace tachyra
