#include "carddownload.h"

#include "archive.h"
#include "clock.h"
#include "drivernames.h"

#include <tvxcard/drivercard.h>

#include <QtDebug>

#include <chrono>
#include <exception>

namespace tachyra {

namespace {

std::chrono::system_clock::time_point toTimePoint(const QDateTime& when)
{
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

std::optional<QDateTime> readPreviousDownload(tvxcard::DriverCard& card)
{
    try {
        const auto previous = card.readLastDownloadTime();
        if (previous) {
            return cardTimeToDateTime(*previous);
        }
    } catch (const std::exception& error) {
        // Only the journal wants it; the download itself is complete.
        qWarning() << "Could not read the card's last download time:" << error.what();
    }
    return std::nullopt;
}

// Stamps EF Card_Download of DF Tachograph and, on a second-generation card, that of DF
// Tachograph_G2 too: each application tells its own readers when the card was downloaded, so
// one refusing does not keep the other from its stamp. Throws the first failure.
void stampCard(tvxcard::DriverCard& card, std::chrono::system_clock::time_point when)
{
    std::exception_ptr firstFailure;
    try {
        card.updateLastDownloadTime(when);
    } catch (const std::exception& error) {
        qCritical() << "Could not stamp EF Card_Download of DF Tachograph:" << error.what();
        firstFailure = std::current_exception();
    }
    try {
        if (card.isSecondGeneration()) {
            card.updateSecondGenerationLastDownloadTime(when);
        }
    } catch (const std::exception& error) {
        qCritical() << "Could not stamp EF Card_Download of DF Tachograph_G2:" << error.what();
        if (!firstFailure) {
            firstFailure = std::current_exception();
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

} // namespace

QDateTime cardTimeToDateTime(std::chrono::system_clock::time_point when)
{
    return QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count(), Qt::UTC);
}

CardDownloadResult downloadCardToArchive(tvxcard::DriverCard& card,
                                         const CardDownloadProgress& progress,
                                         const AfterArchiveWrite& afterWrite)
{
    CardDownloadResult result;
    try {
        qCritical() << "Downloading and writing driver data to file...";
        const tvxcard::DriverID id = card.downloadDriverID();
        int stepsDone = 0;
        const auto data = card.downloadESMData([&progress, &stepsDone] {
            ++stepsDone;
            if (progress) {
                progress(stepsDone);
            }
        });
        qCritical() << "Download OK, writing to archive...";
        result.downloadedAt = Clock::now();
        result.fileName = archiveWriteData(id, data, result.downloadedAt);
        result.bytesWritten = static_cast<qint64>(data.size());
        qCritical() << "Write to archive OK as " << result.fileName;
        result.cardPreviousDownload = readPreviousDownload(card);
        if (afterWrite) {
            try {
                afterWrite({result.fileName, data, result.downloadedAt,
                            QString::fromStdString(id.getFilteredCardNum()), driverSurnames(id),
                            driverFirstNames(id), result.cardPreviousDownload});
            } catch (const std::exception& error) {
                qCritical() << "Check after the archive write failed:" << error.what();
            }
        }
        // Only now that the file is safely stored may the card forget that it is due.
        stampCard(card, toTimePoint(result.downloadedAt));
    } catch (const std::exception& error) {
        result.error = QString::fromUtf8(error.what());
        if (result.error.isEmpty()) {
            result.error = "Card download failed";
        }
    }
    return result;
}

} // namespace tachyra
