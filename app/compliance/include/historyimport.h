#pragma once

#include "journalrecords.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tachyra {

class Journal;

// What the history import needs to know from a DDD file's content.
struct DecodedDownload
{
    QString cardNumber;
    QString surname;
    QString firstNames;
    QString verdict; // the verification code (verification.h)
};

// Decodes one file's content; nothing (with a reason) when the file is damaged.
using DownloadDecoder =
    std::function<std::optional<DecodedDownload>(const QByteArray& content, QString* reason)>;

struct HistoryImport
{
    std::vector<DownloadRecord> rows;
    // "file: reason" for every file that was skipped.
    QStringList skipped;
};

// Journal rows for the given DDD files. Names and card numbers come from each file's content;
// the download time from an archive name ("C_yyyyMMdd_hhmm_…") or else the file's modification
// time. A file met twice (the same content in archive and watched folder) gives one row.
HistoryImport collectHistory(const QStringList& files, const DownloadDecoder& decode);

// The download time an archive file name carries, in UTC; nothing for other names.
std::optional<QDateTime> timeFromArchiveName(const QString& fileName);

// Fills a freshly created journal from the DDD files in the folders (not recursing into the
// quarantine), once; logs each skipped file. Returns the collected import, or nothing when the
// journal needed none or could not take it.
std::optional<HistoryImport> importHistoryIfPending(Journal& journal, const QStringList& folders,
                                                    const DownloadDecoder& decode);

} // namespace tachyra
