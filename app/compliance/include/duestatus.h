#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tachyra {

// A driver card must be downloaded at least every 28 days. Days count in local calendar days:
// a card downloaded yesterday evening is one day old this morning.
inline constexpr int kDownloadIntervalDays = 28;
// From this day on the overview warns that the next download is near.
inline constexpr int kDueSoonFromDay = 22;

enum class DueStatus
{
    Ok,
    DueSoon,
    Overdue,
};

// Whole local calendar days from the download to today; negative when the download lies in the
// future (a wrong clock somewhere), nothing for an invalid time.
std::optional<int> daysSince(const QDateTime& download, const QDate& today);

// Day 0 to 21 ok, day 22 to 28 due soon, from day 29 overdue; a card without any download is
// overdue. A download "in the future" counts as fresh.
DueStatus dueStatus(std::optional<int> days);

// The last day on which the next download is still in time.
QDate nextDueDate(const QDateTime& download);

// "ok", "bald fällig", "überfällig".
QString dueStatusText(DueStatus status);

// "7 Tage", "1 Tag".
QString daysText(int days);

// The line under the driver's name at insertion: "Letzte Auslesung: 05.12.2026 (7 Tage)", with
// the status that colours it. Nothing when the card holds no time (zero or absent).
struct LastDownloadLine
{
    QString text;
    DueStatus status = DueStatus::Ok;
};
std::optional<LastDownloadLine> lastDownloadLine(const std::optional<QDateTime>& cardTime,
                                                 const QDate& today);

} // namespace tachyra
