#include "duestatus.h"

namespace tachyra {

std::optional<int> daysSince(const QDateTime& download, const QDate& today)
{
    if (!download.isValid() || !today.isValid()) {
        return std::nullopt;
    }
    return static_cast<int>(download.toLocalTime().date().daysTo(today));
}

DueStatus dueStatus(std::optional<int> days)
{
    if (!days) {
        return DueStatus::Overdue;
    }
    if (*days > kDownloadIntervalDays) {
        return DueStatus::Overdue;
    }
    if (*days >= kDueSoonFromDay) {
        return DueStatus::DueSoon;
    }
    return DueStatus::Ok;
}

QDate nextDueDate(const QDateTime& download)
{
    return download.toLocalTime().date().addDays(kDownloadIntervalDays);
}

QString dueStatusText(DueStatus status)
{
    switch (status) {
    case DueStatus::Ok:
        return QStringLiteral("ok");
    case DueStatus::DueSoon:
        return QStringLiteral("bald fällig");
    case DueStatus::Overdue:
        break;
    }
    return QStringLiteral("überfällig");
}

QString daysText(int days)
{
    return days == 1 ? QStringLiteral("1 Tag") : QStringLiteral("%1 Tage").arg(days);
}

std::optional<LastDownloadLine> lastDownloadLine(const std::optional<QDateTime>& cardTime,
                                                 const QDate& today)
{
    // A card that was never downloaded holds zero.
    if (!cardTime || !cardTime->isValid() || cardTime->toSecsSinceEpoch() == 0) {
        return std::nullopt;
    }
    const QString date = cardTime->toLocalTime().date().toString(QStringLiteral("dd.MM.yyyy"));
    const std::optional<int> days = daysSince(*cardTime, today);
    if (!days || *days < 0) {
        // A stamp from the future (a wrong clock) has no sensible age to show.
        return LastDownloadLine{QStringLiteral("Letzte Auslesung: %1").arg(date), DueStatus::Ok};
    }
    return LastDownloadLine{QStringLiteral("Letzte Auslesung: %1 (%2)").arg(date, daysText(*days)),
                            dueStatus(days)};
}

} // namespace tachyra
