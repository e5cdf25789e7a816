#include "reminder.h"

namespace tachyra {

bool reminderDue(const std::optional<QDate>& lastShown, const QDate& today, int overdue)
{
    return overdue > 0 && (!lastShown || *lastShown != today);
}

QString reminderText(int overdue)
{
    return overdue == 1 ? QStringLiteral("1 Fahrerkarte ist überfällig")
                        : QStringLiteral("%1 Fahrerkarten sind überfällig").arg(overdue);
}

OverdueReminder::OverdueReminder(CountOverdue countOverdue, Today today, QObject* parent)
    : QObject(parent), m_countOverdue(std::move(countOverdue)), m_today(std::move(today))
{
    if (!m_today) {
        m_today = [] { return QDate::currentDate(); };
    }
    connect(&m_timer, &QTimer::timeout, this, &OverdueReminder::check);
}

void OverdueReminder::start(int intervalMs)
{
    m_timer.start(intervalMs);
    check();
}

void OverdueReminder::stop()
{
    m_timer.stop();
}

bool OverdueReminder::check()
{
    const QDate today = m_today();
    // Counting reads the journal: only done when a reminder could follow.
    if (m_lastShown && *m_lastShown == today) {
        return false;
    }
    const int overdue = m_countOverdue();
    if (!reminderDue(m_lastShown, today, overdue)) {
        return false;
    }
    m_lastShown = today;
    emit remind(reminderText(overdue));
    return true;
}

} // namespace tachyra
