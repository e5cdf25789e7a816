#include "overview.h"

#include <QTest>

using namespace tachyra;

namespace {
const QDate kToday(2026, 12, 12);

DriverSummary driver(const QString& surname, const QString& firstNames, const QString& card,
                     int daysAgo, int downloads = 1, const QString& verdict = "valid")
{
    DriverSummary row;
    row.surname = surname;
    row.firstNames = firstNames;
    row.cardNumber = card;
    row.lastDownload = QDateTime(kToday.addDays(-daysAgo), QTime(8, 15)).toUTC();
    row.downloads = downloads;
    row.lastVerdict = verdict;
    return row;
}

QStringList column(const QAbstractItemModel& model, int column)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.data(model.index(row, column)).toString());
    }
    return values;
}
} // namespace

class TestOverview final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_model.setRows(overviewRows(
            {
                driver("Van Dam", "Jan", "NL12345678901201", 3, 5),
                driver("Müller", "Anna", "DE00000000000101", 40, 2, "invalid-chain"),
                driver("Dampf", "Otto", "DE00000000000202", 25),
                driver("Öztürk", "Ali", "DE00000000000303", 100),
            },
            kToday));
        m_proxy.setSourceModel(&m_model);
        m_proxy.sort(-1);
        m_proxy.setNameFilter({});
    }

    void rowsCarryDeadlineAndStatus()
    {
        QCOMPARE(column(m_model, OverviewModel::DaysColumn), QStringList({"3", "40", "25", "100"}));
        QCOMPARE(column(m_model, OverviewModel::StatusColumn),
                 QStringList({"ok", "überfällig", "bald fällig", "überfällig"}));
        QCOMPARE(column(m_model, OverviewModel::NextDueColumn).first(), QString("06.01.2027"));
        QCOMPARE(overdueCount(
                     overviewRows({driver("A", "B", "C", 29), driver("D", "E", "F", 28)}, kToday)),
                 1);
    }

    // Numerically, not as text ("100" after "40").
    void sortsByDays()
    {
        m_proxy.sort(OverviewModel::DaysColumn, Qt::AscendingOrder);
        QCOMPARE(column(m_proxy, OverviewModel::DaysColumn), QStringList({"3", "25", "40", "100"}));
        m_proxy.sort(OverviewModel::DaysColumn, Qt::DescendingOrder);
        QCOMPARE(column(m_proxy, OverviewModel::NameColumn).first(), QString("Öztürk, Ali"));
    }

    void filtersByName_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("part of a surname") << "dam" << QStringList{"Van Dam, Jan", "Dampf, Otto"};
        QTest::newRow("case and umlauts") << "MÜLL" << QStringList{"Müller, Anna"};
        QTest::newRow("first name") << "anna" << QStringList{"Müller, Anna"};
        QTest::newRow("pattern characters are text") << "(" << QStringList{};
        QTest::newRow("blank shows all")
            << "  " << QStringList{"Van Dam, Jan", "Müller, Anna", "Dampf, Otto", "Öztürk, Ali"};
    }
    void filtersByName()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        m_proxy.setNameFilter(filter);
        QCOMPARE(column(m_proxy, OverviewModel::NameColumn), names);
    }

    void csvIsWhatTheTableShows()
    {
        std::vector<DriverSummary> drivers = {driver("Van Dam", "Jan", "NL12345678901201", 7, 3),
                                              driver("=cmd|x", "A;B", "X1", 30, 1, "")};
        drivers[0].lastUpload = QDateTime(QDate(2026, 12, 5), QTime(9, 0)).toUTC();
        OverviewModel model;
        model.setRows(overviewRows(drivers, kToday));
        const QByteArray csv = tableToCsv(model);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(csv.mid(3)).split("\r\n");
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("Name;Kartennummer;Letzte Auslesung;Tage seit Auslesung;"
                                   "Nächste Auslesung fällig;Status;Anzahl Auslesungen;"
                                   "Letzte Signaturprüfung;Letzter Upload"));
        QCOMPARE(lines[1], QString("Van Dam, Jan;NL12345678901201;05.12.2026 08:15;7;02.01.2027;"
                                   "ok;3;gültig;05.12.2026 09:00"));
        // A name a spreadsheet would run is defused, one with the separator quoted.
        QCOMPARE(lines[2],
                 QString("\"'=cmd|x, A;B\";X1;12.11.2026 08:15;30;10.12.2026;überfällig;1;;"));
        QCOMPARE(lines[3], QString());

        // Filtered and sorted as on screen.
        OverviewFilterModel proxy;
        proxy.setSourceModel(&model);
        proxy.setNameFilter("van");
        QCOMPARE(QString::fromUtf8(tableToCsv(proxy)).count("\r\n"), 2);
    }

private:
    OverviewModel m_model;
    OverviewFilterModel m_proxy;
};

QTEST_GUILESS_MAIN(TestOverview)
#include "test_overview.moc"
