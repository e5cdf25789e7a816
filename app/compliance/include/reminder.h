#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace tachyra {

// Whether the overdue reminder is to be shown now: when drivers are overdue and it has not been
// shown today yet (so at start, then once per day).
bool reminderDue(const std::optional<QDate>& lastShown, const QDate& today, int overdue);

// "N Fahrerkarten sind überfällig" ("1 Fahrerkarte ist überfällig" for one).
QString reminderText(int overdue);

// Checks at start and then every hour whether the day's reminder is due, and emits it. The
// counting is handed in so the reminder knows nothing about where the drivers come from.
class OverdueReminder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverdueReminder)

public:
    using CountOverdue = std::function<int()>;
    using Today = std::function<QDate()>;

    explicit OverdueReminder(CountOverdue countOverdue, Today today = {},
                             QObject* parent = nullptr);

    // Checks once now and then on every timer tick; stop() ends the ticks.
    void start(int intervalMs = 60 * 60 * 1000);
    void stop();
    // One check; true when it reminded.
    bool check();

signals:
    void remind(const QString& text);

private:
    CountOverdue m_countOverdue;
    Today m_today;
    QTimer m_timer;
    std::optional<QDate> m_lastShown;
};

} // namespace tachyra
