#include "reminder.h"

#include <QSignalSpy>
#include <QTest>

using namespace tachyra;

class TestReminder final : public QObject
{
    Q_OBJECT

private slots:
    void decision_data()
    {
        QTest::addColumn<std::optional<QDate>>("lastShown");
        QTest::addColumn<int>("overdue");
        QTest::addColumn<bool>("due");
        const QDate today(2026, 12, 12);
        QTest::newRow("at start") << std::optional<QDate>() << 3 << true;
        QTest::newRow("already today") << std::optional(today) << 3 << false;
        QTest::newRow("yesterday") << std::optional(today.addDays(-1)) << 3 << true;
        QTest::newRow("nobody overdue") << std::optional<QDate>() << 0 << false;
    }
    void decision()
    {
        QFETCH(std::optional<QDate>, lastShown);
        QFETCH(int, overdue);
        QFETCH(bool, due);
        QCOMPARE(reminderDue(lastShown, QDate(2026, 12, 12), overdue), due);
    }

    void texts()
    {
        QCOMPARE(reminderText(3), QString("3 Fahrerkarten sind überfällig"));
        QCOMPARE(reminderText(1), QString("1 Fahrerkarte ist überfällig"));
    }

    void remindsAtStartAndOncePerDay()
    {
        QDate today(2026, 12, 12);
        int overdue = 2;
        int counted = 0;
        OverdueReminder reminder([&] { return ++counted, overdue; }, [&] { return today; });
        QSignalSpy reminded(&reminder, &OverdueReminder::remind);
        reminder.start(60000);
        QCOMPARE(reminded.size(), 1);
        QCOMPARE(reminded.at(0).at(0).toString(), QString("2 Fahrerkarten sind überfällig"));
        QVERIFY(!reminder.check());
        // The journal is not read again on the same day.
        QCOMPARE(counted, 1);
        today = today.addDays(1);
        overdue = 0;
        QVERIFY(!reminder.check());
        overdue = 1;
        QVERIFY(reminder.check());
        QCOMPARE(reminded.size(), 2);
        reminder.stop();
    }
};

QTEST_GUILESS_MAIN(TestReminder)
#include "test_reminder.moc"
