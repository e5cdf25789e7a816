#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tachyra {

// One card download as the journal keeps it. Times are UTC.
struct DownloadRecord
{
    QDateTime time;
    QString cardNumber;
    QString surname;
    QString firstNames;
    QString fileName;
    QString sha256; // lower-case hex
    qint64 size = 0;
    // The verification verdict as stored text (see verification.h for its form).
    QString verdict;
    // What the card's EF Card_Download held before this download stamped it.
    std::optional<QDateTime> cardPreviousDownload;
};

// One upload the server confirmed. The journal never holds credentials, only where it went.
struct UploadRecord
{
    QDateTime time;
    QString fileName;
    QString sha256;
    QString host;
    QString directory;
};

// Everything the overview shows about one card number, taken from the newest download of it.
struct DriverSummary
{
    QString cardNumber;
    QString surname;
    QString firstNames;
    QDateTime lastDownload;
    int downloads = 0;
    QString lastVerdict;
    QString lastFileName;
    std::optional<QDateTime> lastUpload;
};

} // namespace tachyra
