#include "duestatus.h"

#include <QTest>

using namespace tachyra;

Q_DECLARE_METATYPE(tachyra::DueStatus)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {
const QDate kToday(2026, 12, 12);

QDateTime localDaysAgo(int days, QTime time = QTime(9, 30))
{
    return QDateTime(kToday.addDays(-days), time);
}
} // namespace

class TestDueStatus final : public QObject
{
    Q_OBJECT

private slots:
    void statusByDays_data()
    {
        QTest::addColumn<std::optional<int>>("days");
        QTest::addColumn<DueStatus>("status");
        QTest::newRow("day 0") << std::optional<int>(0) << DueStatus::Ok;
        QTest::newRow("day 21") << std::optional<int>(21) << DueStatus::Ok;
        QTest::newRow("day 22") << std::optional<int>(22) << DueStatus::DueSoon;
        QTest::newRow("day 28") << std::optional<int>(28) << DueStatus::DueSoon;
        QTest::newRow("day 29") << std::optional<int>(29) << DueStatus::Overdue;
        QTest::newRow("never downloaded") << std::optional<int>() << DueStatus::Overdue;
        QTest::newRow("stamp from the future") << std::optional<int>(-3) << DueStatus::Ok;
    }
    void statusByDays()
    {
        QFETCH(std::optional<int>, days);
        QFETCH(DueStatus, status);
        QCOMPARE(dueStatus(days), status);
    }

    // Days are calendar days where the user is, not 24-hour periods.
    void daysCountLocalCalendarDays_data()
    {
        QTest::addColumn<QDateTime>("download");
        QTest::addColumn<int>("days");
        QTest::newRow("late yesterday") << localDaysAgo(1, QTime(23, 55)) << 1;
        QTest::newRow("early today") << localDaysAgo(0, QTime(0, 5)) << 0;
        QTest::newRow("stored as UTC") << localDaysAgo(28, QTime(12, 0)).toUTC() << 28;
    }
    void daysCountLocalCalendarDays()
    {
        QFETCH(QDateTime, download);
        QFETCH(int, days);
        QCOMPARE(daysSince(download, kToday), std::optional<int>(days));
    }

    void nextDueIsTwentyEightDaysLater()
    {
        QCOMPARE(nextDueDate(QDateTime(QDate(2026, 12, 5), QTime(8, 0))), QDate(2027, 1, 2));
    }

    void lastDownloadLine_data()
    {
        QTest::addColumn<std::optional<QDateTime>>("cardTime");
        QTest::addColumn<QString>("text");
        QTest::addColumn<DueStatus>("status");
        QTest::newRow("a week") << std::optional(localDaysAgo(7))
                                << "Letzte Auslesung: 05.12.2026 (7 Tage)" << DueStatus::Ok;
        QTest::newRow("one day") << std::optional(localDaysAgo(1))
                                 << "Letzte Auslesung: 11.12.2026 (1 Tag)" << DueStatus::Ok;
        QTest::newRow("today") << std::optional(localDaysAgo(0))
                               << "Letzte Auslesung: 12.12.2026 (0 Tage)" << DueStatus::Ok;
        QTest::newRow("day 22") << std::optional(localDaysAgo(22))
                                << "Letzte Auslesung: 20.11.2026 (22 Tage)" << DueStatus::DueSoon;
        QTest::newRow("day 29") << std::optional(localDaysAgo(29))
                                << "Letzte Auslesung: 13.11.2026 (29 Tage)" << DueStatus::Overdue;
        QTest::newRow("future") << std::optional(localDaysAgo(-400))
                                << "Letzte Auslesung: 16.01.2028" << DueStatus::Ok;
    }
    void lastDownloadLine()
    {
        QFETCH(std::optional<QDateTime>, cardTime);
        QFETCH(QString, text);
        QFETCH(DueStatus, status);
        const auto line = tachyra::lastDownloadLine(cardTime, kToday);
        QVERIFY(line);
        QCOMPARE(line->text, text);
        QCOMPARE(line->status, status);
    }

    void noLineWithoutTime()
    {
        QVERIFY(!tachyra::lastDownloadLine(std::nullopt, kToday));
        QVERIFY(!tachyra::lastDownloadLine(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), kToday));
        QVERIFY(!tachyra::lastDownloadLine(QDateTime(), kToday));
    }
};

QTEST_GUILESS_MAIN(TestDueStatus)
#include "test_duestatus.moc"
