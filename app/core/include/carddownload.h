#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace tvxcard {
class DriverCard;
}

namespace tachyra {

// What one card download left behind. `error` is empty on success; otherwise it says what went
// wrong, and `fileName` is set only if the file was stored before the failure (a stamp that
// could not be written leaves a complete file behind).
struct CardDownloadResult
{
    QString fileName; // bare name inside the archive
    qint64 bytesWritten = 0;
    QDateTime downloadedAt; // the time in the name and on the card
    // What the card's EF Card_Download held before this download stamped it; nothing when it
    // held no time or could not be read.
    std::optional<QDateTime> cardPreviousDownload;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Called after each step of the card download with the number of steps done so far (1, 2, ...,
// up to the card's DriverCard::downloadSteps()).
using CardDownloadProgress = std::function<void(int stepsDone)>;

// The download as it lies in the archive, for what must happen between the write and the
// stamp (checking the signatures, the journal).
struct StoredDownload
{
    QString fileName;
    std::span<const unsigned char> data;
    QDateTime downloadedAt;
    QString cardNumber; // A-Z and 0-9 only
    QString surnames;   // decoded by the card's code page
    QString firstNames;
    std::optional<QDateTime> cardPreviousDownload;
};
// Whatever it throws is logged and ignored: the card is stamped and the file kept regardless.
using AfterArchiveWrite = std::function<void(const StoredDownload&)>;

// Downloads the card's complete image, writes it into the archive and only then stamps the
// card's last-download time (in both applications of a second-generation card), so a card never
// forgets it is due without a stored file. Between the two it reads the card's previous
// last-download time and calls afterWrite.
// Never throws: every failure ends up in the result's error.
CardDownloadResult downloadCardToArchive(tvxcard::DriverCard& card,
                                         const CardDownloadProgress& progress = {},
                                         const AfterArchiveWrite& afterWrite = {});

// The card time as a QDateTime (UTC).
QDateTime cardTimeToDateTime(std::chrono::system_clock::time_point when);

} // namespace tachyra
