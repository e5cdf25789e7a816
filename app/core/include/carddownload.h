#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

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
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Called after each step of the card download with the number of steps done so far (1, 2, ...).
using CardDownloadProgress = std::function<void(int stepsDone)>;

// Downloads the card's complete image, writes it into the archive and only then stamps the
// card's last-download time, so a card never forgets it is due without a stored file.
// Never throws: every failure ends up in the result's error.
CardDownloadResult downloadCardToArchive(tvxcard::DriverCard& card,
                                         const CardDownloadProgress& progress = {});

} // namespace tachyra
